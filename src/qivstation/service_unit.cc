/*
 * Builds one picture of the service's settings from a unit file and its drop-ins, then answers
 * whether a path is writable under them. Each file's text goes through the same line reader in
 * order of application, so later values replace earlier ones and lists grow or are cleared. The
 * directory lists stay apart until all files are read, and only then are they merged into the
 * writable paths. The verdict on a path turns the settings into prefix rules and lets the longest
 * matching prefix decide. The messages for the operator come from the rule that decided.
 */
#include "qivstation/service_unit.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "platform/file_system.h"

namespace qiv::station_tool {
namespace {

constexpr const char* kUnit = "qiv1.service";

// `*ok` turns true only after the whole file has been read, which tells an empty file (true, "")
// from one that failed to open or broke off midway (false, "").
std::string file_text(const std::string& path, bool* ok) {
  *ok = false;
  const int fd = fs().open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char block[4096];
  for (;;) {
    const ssize_t n = read_fully(fd, block, sizeof block);
    if (n < 0) {
      fs().close(fd);
      return {};
    }
    text.append(block, size_t(n));
    // A block that isn't full marks the end of the file. A file of exactly 4096 bytes takes a
    // second round, which appends nothing and stops.
    if (n < ssize_t(sizeof block)) break;
  }
  fs().close(fd);
  *ok = true;
  return text;
}

bool is_regular(const std::string& path) {
  struct stat st {};
  return fs().stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// The unit's words: blank-separated, "..." and '...' quoting a word.
std::vector<std::string> words(const std::string& value) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    // Blanks at the end of the value must not add an empty word.
    if (i >= value.size()) break;
    std::string w;
    while (i < value.size() && value[i] != ' ' && value[i] != '\t') {
      // A quote may open in the middle of a word: a"b c"d gives the one word ab cd. The quotes are
      // dropped, an unclosed one runs to the end of the value, and "" alone gives an empty word.
      if (value[i] == '"' || value[i] == '\'') {
        const char q = value[i++];
        while (i < value.size() && value[i] != q) w += value[i++];
        if (i < value.size()) ++i;
      } else {
        w += value[i++];
      }
    }
    out.push_back(w);
  }
  return out;
}

// The specifiers a system unit's paths use.
std::string expand(const std::string& value) {
  static const std::map<char, std::string> kSpecifiers = {
      {'t', "/run"}, {'S', "/var/lib"}, {'C', "/var/cache"}, {'L', "/var/log"}, {'%', "%"}};
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // Both characters are consumed at once, so "%%t" gives "%t" and is not expanded a second time.
    // An unknown specifier, or a "%" at the very end, is copied as it stands.
    if (value[i] == '%' && i + 1 < value.size()) {
      const auto it = kSpecifiers.find(value[i + 1]);
      if (it != kSpecifiers.end()) {
        out += it->second;
        ++i;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

// A path of ReadWritePaths= or WorkingDirectory=: "-" (missing is no
// error) and "+" (under the unit's root directory, none here) set aside.
std::string unit_path(std::string w) {
  while (!w.empty() && (w[0] == '-' || w[0] == '+')) w.erase(0, 1);
  // Expansion follows the removal of the marks: "-%S/port/" becomes "/var/lib/port/", then loses
  // its last slash. under_path needs that, since it looks for the slash right after the prefix.
  // "/" alone is kept.
  w = expand(w);
  while (w.size() > 1 && w.back() == '/') w.pop_back();
  return w;
}

// The manager's reading of a boolean, or of a boolean that also takes words.
std::string yes_no(const std::string& v) {
  // Words that are not booleans, such as "strict" or "read-only", pass through unchanged, while an
  // empty value counts as "no".
  if (v == "1" || v == "yes" || v == "true" || v == "on") return "yes";
  if (v == "0" || v == "no" || v == "false" || v == "off" || v.empty()) return "no";
  return v;
}

// One line of CapabilityBoundingSet= or AmbientCapabilities=, as the
// manager reads it: an empty value empties the set and "~" alone fills it;
// the first line over the default replaces the set; later ones add to it
// ("~": take from it).
void assign_capabilities(const std::string& value, bool bounding, CapabilitySet* set) {
  const bool invert = value.starts_with("~");
  std::set<std::string> names;
  // Only the first "~" is special: it inverts the whole line, not the one word it touches.
  for (std::string w : words(invert ? value.substr(1) : value)) {
    for (char& c : w) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (w.starts_with("CAP_")) names.insert(w);
  }
  // The two sets start differently, so "still at the default" is told differently: the bounding
  // set by whether a line has assigned it, the ambient set by being empty and not inverted.
  const bool at_default = bounding ? !set->assigned : (!set->inverted && set->names.empty());
  if (names.empty() || at_default) {
    *set = {true, invert, names};
    return;
  }
  // Adding to an inverted set takes from what it leaves out, and so on.
  const bool add = invert == set->inverted;
  // Taking "~CAP_SYS_RAWIO" from the plain set {CAP_SYS_RAWIO, CAP_NET_RAW} erases the name and
  // leaves CAP_NET_RAW. On a set that is already inverted the same line inserts the name, adding
  // it to what is left out.
  for (const std::string& n : names) {
    if (add) {
      set->names.insert(n);
    } else {
      set->names.erase(n);
    }
  }
}

// The directory settings as written, one list per key, because an empty assignment such as
// "RuntimeDirectory=" must clear its own list and leave the others alone.
struct Directories {
  std::vector<std::string> rw, runtime, state, cache, logs;
};

// Lays one file's settings over what earlier files left in `u` and `d`. Call it for the unit first
// and then for each drop-in in order, since a plain setting keeps its last value.
void apply(const std::string& text, ServiceUnit* u, Directories* d) {
  // Lines joined where one ends with a backslash.
  std::vector<std::string> lines;
  std::string pending;
  size_t at = 0;
  // The `<=` gives text that ends in a newline one more, empty line, which brings out a
  // continuation still waiting in `pending`.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    if (!line.empty() && line.back() == '\\') {
      line.pop_back();
      // The backslash becomes a blank, so "%S/qiv1 \" followed by "%t/port" stays two words.
      pending += line + " ";
      continue;
    }
    lines.push_back(pending + line);
    pending.clear();
    if (end == text.size()) break;
  }
  // Starts false for each file: a drop-in needs its own [Service] header, and the section of the
  // previous file doesn't carry over.
  bool service = false;
  for (const std::string& raw : lines) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // Any other header switches reading off again, so a ReadWritePaths= under [Unit] has no
      // effect.
      service = line == "[Service]";
      continue;
    }
    if (!service) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    // List settings: each assignment adds; an empty one clears the list.
    auto list = [&](std::vector<std::string>* into) {
      // A drop-in with "ReadWritePaths=" and then "ReadWritePaths=/data" therefore leaves /data
      // alone, whatever the unit listed before.
      if (value.empty()) {
        into->clear();
        return;
      }
      for (const std::string& w : words(value)) into->push_back(unit_path(w));
    };
    if (key == "User")
      u->user = value;
    else if (key == "WorkingDirectory")
      u->working_directory = unit_path(value);
    else if (key == "ProtectSystem")
      u->protect_system = yes_no(value);
    else if (key == "ProtectHome")
      u->protect_home = yes_no(value);
    else if (key == "ProtectKernelTunables")
      u->protect_kernel_tunables = yes_no(value) == "yes";
    else if (key == "PrivateTmp")
      u->private_tmp = yes_no(value) == "yes";
    else if (key == "ReadWritePaths")
      list(&d->rw);
    else if (key == "RuntimeDirectory")
      list(&d->runtime);
    else if (key == "StateDirectory")
      list(&d->state);
    else if (key == "CacheDirectory")
      list(&d->cache);
    else if (key == "LogsDirectory")
      list(&d->logs);
    else if (key == "TTYPath")
      u->tty_path = unit_path(value);
    else if (key == "StandardInput")
      u->standard_input = value;
    else if (key == "StandardOutput")
      u->standard_output = value;
    else if (key == "CapabilityBoundingSet")
      assign_capabilities(value, true, &u->bounding);
    else if (key == "AmbientCapabilities")
      assign_capabilities(value, false, &u->ambient);
  }
}

// Turns the finished lists into absolute paths, explicit paths first and then runtime, state,
// cache and logs. It must follow the last apply(), because a later file may still clear a list.
// Both results are rebuilt from scratch rather than added to.
void settle(ServiceUnit* u, const Directories& d) {
  u->read_write_paths = d.rw;
  auto under = [&](const std::vector<std::string>& names, const std::string& base,
                   std::vector<std::string>* also) {
    for (const std::string& n : names) {
      // "qiv1" under /run becomes "/run/qiv1"; a name that is already absolute is kept.
      const std::string p = n.starts_with("/") ? n : base + "/" + n;
      u->read_write_paths.push_back(p);
      if (also) also->push_back(p);
    }
  };
  u->runtime_directories.clear();
  under(d.runtime, "/run", &u->runtime_directories);
  under(d.state, "/var/lib", nullptr);
  under(d.cache, "/var/cache", nullptr);
  under(d.logs, "/var/log", nullptr);
}

bool under_path(const std::string& path, const std::string& prefix) {
  // "/" needs its own answer: in "/srv" the character after that prefix is "s", not a slash, so
  // the general test would refuse it.
  if (prefix == "/") return true;
  // The slash keeps siblings apart: "/var/lib/qiv10/x" starts with "/var/lib/qiv1" but goes on
  // with "0". The index is in range, because a path that starts with the prefix and isn't equal to
  // it is longer.
  return path == prefix || (path.starts_with(prefix) && path[prefix.size()] == '/');
}

}  // namespace

bool ServiceUnit::has_capability(const std::string& name) const {
  // The user may be given by name or by number, and the text is compared as written.
  const bool root = user == "root" || user == "0";
  return bounding.contains(name) && (root || ambient.contains(name));
}

bool ServiceUnit::uses_tty() const {
  // The prefix also covers the variants "tty-force" and "tty-fail". An output left unset follows
  // the input, so a terminal input settles the question by itself.
  if (standard_input.starts_with("tty")) return true;
  if (standard_output == "tty") return true;
  return false;
}

std::vector<std::string> system_unit_directories() {
  return {"/etc/systemd/system", "/run/systemd/system", "/usr/local/lib/systemd/system",
          "/usr/lib/systemd/system", "/lib/systemd/system"};
}

std::optional<ServiceUnit> read_service_unit(const std::vector<std::string>& dirs) {
  ServiceUnit u;
  Directories d;
  std::string text;
  // A directory whose unit is not a regular file or can't be read is passed over, and the search
  // goes on to the next one.
  for (const std::string& dir : dirs) {
    const std::string path = dir + "/" + kUnit;
    bool ok = false;
    if (!is_regular(path)) continue;
    text = file_text(path, &ok);
    if (!ok) continue;
    u.file = path;
    break;
  }
  // Drop-ins without a unit make no service, so they are not looked at.
  if (u.file.empty()) return std::nullopt;
  apply(text, &u, &d);

  // Drop-ins: one name met first hides the same name in later directories.
  std::map<std::string, std::string> drop_ins;  // name -> path, in name order
  // All directories are searched, including those before and after the one that held the unit.
  for (const std::string& dir : dirs) {
    const std::string d_dir = dir + "/" + kUnit + ".d";
    std::vector<std::string> names;
    if (fs().list(d_dir, &names) != 0) continue;
    for (const std::string& n : names) {
      // The name is claimed only once a regular file is found under it, so a directory called
      // "x.conf" does not hide a real x.conf further down.
      if (!n.ends_with(".conf") || drop_ins.count(n)) continue;
      if (is_regular(d_dir + "/" + n)) drop_ins[n] = d_dir + "/" + n;
    }
  }
  // The map orders by file name across directories: a.conf from the last directory is applied
  // before b.conf from the first, and b.conf has the last word.
  for (const auto& [name, path] : drop_ins) {
    bool ok = false;
    const std::string t = file_text(path, &ok);
    if (!ok) continue;
    apply(t, &u, &d);
    u.drop_ins.push_back(path);
  }
  settle(&u, d);
  return u;
}

// These values repeat the packaged unit by hand, and a test compares them with the built one;
// change both together. The user is left at the struct's default, and settle() adds /run/qiv1 as
// it does for a unit that was read.
ServiceUnit shipped_service_unit() {
  ServiceUnit u;
  u.working_directory = QIV_STATION_DIR "/pgm";
  u.protect_system = "strict";
  u.protect_home = "yes";
  u.protect_kernel_tunables = true;
  u.private_tmp = true;
  u.tty_path = "/dev/tty1";
  u.standard_input = "tty";
  u.standard_output = "tty";
  u.bounding = {true, false, {}};  // CapabilityBoundingSet= : none
  Directories d;
  d.rw = {QIV_STATION_DIR};
  d.runtime = {"qiv1"};
  settle(&u, d);
  return u;
}

// `*why` and `*remedy` are written only when the answer is false. The path must already be
// absolute and normal, since the rules compare text and know nothing of links or "..".
bool writable_under(const ServiceUnit& unit, const std::string& path, std::string* why,
                    std::string* remedy) {
  struct Rule {
    std::string prefix;
    bool writable;
    std::string setting;
  };
  std::vector<Rule> rules;
  if (unit.protect_system == "strict") {
    rules.push_back({"/", false, "ProtectSystem=strict"});
    // These three trees stay writable under "strict" unless a later rule closes them.
    for (const char* api : {"/dev", "/proc", "/sys"}) rules.push_back({api, true, ""});
  } else if (unit.protect_system == "full" || unit.protect_system == "yes") {
    const std::string setting = "ProtectSystem=" + unit.protect_system;
    for (const char* p : {"/usr", "/boot", "/efi"}) rules.push_back({p, false, setting});
    if (unit.protect_system == "full") rules.push_back({"/etc", false, setting});
  }
  // Must come after the rules of "strict": both name "/sys", and between equal prefixes the later
  // one wins, which makes it read-only here.
  if (unit.protect_kernel_tunables) {
    for (const char* p : {"/sys", "/proc/sys"})
      rules.push_back({p, false, "ProtectKernelTunables=yes"});
  }
  // Any word but "no" closes the home directories, and the word itself is kept for the message.
  if (unit.protect_home != "no") {
    for (const char* p : {"/home", "/root", "/run/user"})
      rules.push_back({p, false, "ProtectHome=" + unit.protect_home});
  }
  // Writable, but the unit's own: what is written there no other program
  // sees, and it goes at the stop.
  if (unit.private_tmp) {
    for (const char* p : {"/tmp", "/var/tmp"}) rules.push_back({p, false, "PrivateTmp=yes"});
  }
  // Added last so that an explicit path also wins against a protection of the very same path.
  for (const std::string& p : unit.read_write_paths) rules.push_back({p, true, ""});
  // The most specific path decides, as the manager mounts the deeper path
  // over the shallower; of equal ones, the later setting.
  const Rule* decides = nullptr;
  // Take "/sys/class/gpio/gpio17/value" with that gpio17 directory in ReadWritePaths=: "/", both
  // "/sys" rules and the directory match, and the longest one makes it writable. For gpio18 only
  // the first three match, and the later "/sys" rule forbids it. `decides` points into `rules`,
  // which must not grow from here on.
  for (const Rule& r : rules) {
    if (!under_path(path, r.prefix)) continue;
    if (!decides || r.prefix.size() >= decides->prefix.size()) decides = &r;
  }
  // No match means that no setting restricts the path, as for "/srv" under "full".
  if (!decides || decides->writable) return true;
  // Handled apart because the write itself would succeed; the general message, that the service
  // can't write there, would be false.
  if (decides->setting == "PrivateTmp=yes") {
    *why = "le service y écrit dans son propre " + decides->prefix +
           " (PrivateTmp=yes), qu'aucun autre programme ne voit et qui disparaît à son arrêt";
    *remedy = "choisissez un chemin hors de /tmp et de /var/tmp";
    return false;
  }
  *why = "le service ne peut pas y écrire (" + decides->setting + " ; il n'écrit que sous " +
         writable_paths_text(unit) + ")";
  *remedy = "ajoutez ReadWritePaths=" + path;
  if (decides->setting.starts_with("ProtectKernelTunables"))
    *remedy += " et ProtectKernelTunables=no";
  // Each addition goes between the path and the closing words, giving "ajoutez
  // ReadWritePaths=/home/op/x et ProtectHome=no dans un complément (...)".
  if (decides->setting.starts_with("ProtectHome")) *remedy += " et ProtectHome=no";
  *remedy += " dans un complément (systemctl edit qiv1)";
  return false;
}

std::string writable_paths_text(const ServiceUnit& unit) {
  std::string out;
  for (const std::string& p : unit.read_write_paths) out += (out.empty() ? "" : ", ") + p;
  return out.empty() ? "aucun" : out;
}

std::string sandbox_refusal(const ServiceUnit* unit, const std::string& path) {
  if (!unit) return {};
  std::error_code ec;
  // Links are resolved first so that a link inside a writable directory is judged by where it
  // leads. weakly_canonical accepts a tail that doesn't exist yet, which suits a file still to be
  // created.
  std::filesystem::path real =
      std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  // When resolving fails, the path is only tidied as text and its links are left as they are.
  if (ec) real = std::filesystem::absolute(path, ec).lexically_normal();
  std::string p = real.string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::string why, remedy;
  if (writable_under(*unit, p, &why, &remedy)) return {};
  return why + " ; " + remedy;
}

}  // namespace qiv::station_tool
