/*
 * Settles, before anything is sent, whether the shipping settings can be used. read_ship_settings
 * takes them from the environment, parse_destination tells an absolute path from an rclone remote,
 * and check_rclone_config starts from that remote's name and follows the configuration file from
 * section to section, refusing those that would expose credentials or skip the server's identity.
 * The first two explain a refusal in `*why`, the last in the ConfigCheck it returns. The messages
 * are meant for the station's operator and say how to put the setting right.
 */
#include "qivstation/ship_settings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/dos_path.h"
#include "platform/errno_text.h"
#include "platform/file_system.h"

namespace qiv::station_tool {
namespace {

constexpr size_t kLargestConfig = 1 << 20;
// Wrappers lead to another remote; past this many the chain is refused.
constexpr int kDeepestChain = 8;

// Both limits are included. The whole text must be the number: "60s" stops from_chars before the
// end and is refused, as are an empty text and a value too large for an int.
std::optional<int> whole_in(const char* text, int least, int most) {
  int n = 0;
  const char* end = text + std::strlen(text);
  const auto [p, ec] = std::from_chars(text, end, n);
  if (ec != std::errc() || p != end || n < least || n > most) return std::nullopt;
  return n;
}

// rclone's bandwidth forms: "off", "512k", "10M:100k", a timetable
// "08:00,512k 19:00,off" or "Mon-08:00,1M Sat-00:00,off".
bool bandwidth_form(std::string_view v) {
  // A value beginning with '-' could pass for an option on a command line.
  if (v.empty() || v.size() > 256 || v.front() == '-' || v.front() == ' ') return false;
  // Checks the characters, not the grammar: a word such as "fast" passes here and is left for
  // rclone to judge.
  return std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == ',' || c == ':' || c == '-' || c == ' ';
  });
}

// One row of the table in read_ship_settings: the variable's name, the field it fills, the limits
// (both included) and the words for the refusal.
struct Bound {
  const char* name;
  int* value;
  int least;
  int most;
  const char* expected;
};

using Section = std::map<std::string, std::string>;

// The sections of an rclone configuration file (an INI file).
std::map<std::string, Section> sections_of(std::string_view text) {
  std::map<std::string, Section> out;
  // Null until the first [section] line, so that a key standing before any section is ignored.
  Section* current = nullptr;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = dospath::trim(text.substr(start, end - start));
    // The '\r' of a CRLF file must go before the test for ']', or no section line would be
    // recognised.
    if (!line.empty() && line.back() == '\r') line = dospath::trim(line.substr(0, line.size() - 1));
    start = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      // A section named twice is one entry, its later keys replacing earlier ones. The pointer
      // stays valid as sections are added, because a std::map does not move its elements.
      current = &out[std::string(dospath::trim(line.substr(1, line.size() - 2)))];
      continue;
    }
    // The first '=' divides the line, so a value may contain others.
    const size_t eq = line.find('=');
    if (current && eq != std::string_view::npos)
      (*current)[dospath::lower(dospath::trim(line.substr(0, eq)))] =
          std::string(dospath::trim(line.substr(eq + 1)));
  }
  return out;
}

bool starts_with_nocase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && dospath::same_name(text.substr(0, start.size()), start);
}

bool true_value(const Section& s, const char* key) {
  const auto it = s.find(key);
  return it != s.end() && (dospath::same_name(it->second, "true") || it->second == "1");
}

// A missing key and an empty value look the same to the caller, so a blank known_hosts_file is
// refused just like an absent one.
std::string value(const Section& s, const char* key) {
  const auto it = s.find(key);
  return it == s.end() ? std::string() : it->second;
}

}  // namespace

// A variable that is unset leaves its field as the caller had it, and so does an empty one, except
// QIV1_SHIP_TO, whose empty value is stored. Fields are filled as they are read: after a false
// return `*s` may be partly changed.
bool read_ship_settings(ShipSettings* s, std::string* why) {
  if (const char* v = std::getenv("QIV1_SHIP_TO")) s->to = v;
  if (const char* v = std::getenv("QIV1_SHIP_RCLONE_CONFIG"); v && *v) s->rclone_config = v;
  if (const char* v = std::getenv("QIV1_SHIP_BWLIMIT"); v && *v) {
    if (!bandwidth_form(v)) {
      *why = std::string("QIV1_SHIP_BWLIMIT=\"") + v +
             "\" : débit d'rclone attendu (512k, 2M, \"08:00,512k 19:00,off\")";
      return false;
    }
    s->bwlimit = v;
  }
  const Bound bounds[] = {
      {"QIV1_SHIP_MAX_SECONDS", &s->max_seconds, 10, 86400, "un nombre de secondes de 10 à 86400"},
      {"QIV1_SHIP_MAX_AGE_HOURS", &s->max_age_hours, 1, 8760, "un nombre d'heures de 1 à 8760"},
      {"QIV1_SHIP_CHECK_HOURS", &s->check_hours, 0, 8760, "un nombre d'heures de 0 à 8760"},
  };
  for (const Bound& b : bounds) {
    const char* v = std::getenv(b.name);
    if (!v || !*v) continue;
    const std::optional<int> n = whole_in(v, b.least, b.most);
    if (!n) {
      *why = std::string(b.name) + "=\"" + v + "\" : " + b.expected + " attendu";
      return false;
    }
    *b.value = *n;
  }
  // Zero is a value of its own here, distinct from no setting, with which everything is kept.
  if (const char* v = std::getenv("QIV1_KEEP_DAYS"); v && *v) {
    const std::optional<int> n = whole_in(v, 0, 36500);
    if (!n) {
      *why = std::string("QIV1_KEEP_DAYS=\"") + v +
             "\" : un nombre de jours de 0 à 36500 attendu (sans réglage, tout est gardé)";
      return false;
    }
    s->keep_days = *n;
  }
  return true;
}

std::optional<Destination> parse_destination(std::string_view to, std::string* why) {
  const std::string shown = "QIV1_SHIP_TO=\"" + std::string(to) + "\"";
  // This refusal comes first and does not repeat the value, so control bytes are not echoed in a
  // message. The cast matters where char is signed: the bytes of an accented letter would be
  // negative and count as below 0x20.
  if (std::any_of(to.begin(), to.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    *why = "QIV1_SHIP_TO contient un caractère de contrôle";
    return std::nullopt;
  }
  Destination d;
  // Comes before the search for a colon, so "/mnt/a:b" is a local path and not a remote.
  if (!to.empty() && to.front() == '/') {
    d.local = true;
    return d;
  }
  // The first colon ends the name: "centre:stations/z" gives "centre". The path after it is not
  // kept in Destination.
  const size_t colon = to.find(':');
  if (colon == std::string_view::npos) {
    *why = shown + " : une destination d'rclone « NOM:chemin » ou un chemin absolu attendu";
    return std::nullopt;
  }
  const std::string_view name = to.substr(0, colon);
  if (name.empty()) {
    *why = shown +
           " : une destination « :type: » porterait ses réglages, secrets compris, sur la ligne "
           "de commande ; nommez-la dans le fichier de configuration d'rclone "
           "(QIV1_SHIP_RCLONE_CONFIG) et donnez « NOM:chemin »";
    return std::nullopt;
  }
  // Looks at the name alone: "centre,user=x:dir" is refused, while a comma after the colon belongs
  // to the path and passes.
  if (name.find(',') != std::string_view::npos) {
    *why = shown +
           " : des paramètres sur la ligne (« NOM,clé=valeur: ») passeraient des secrets en "
           "clair ; mettez-les dans le fichier de configuration d'rclone";
    return std::nullopt;
  }
  // front() needs a name that is not empty, which the test above has ensured.
  const bool name_ok = name.front() != '-' && name.front() != ' ' &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                                (c >= 'A' && c <= 'Z') || c == '_' || c == '-' || c == '.' ||
                                c == '+' || c == '@' || c == ' ';
                       });
  if (!name_ok) {
    *why =
        shown + " : nom de destination d'rclone incorrect (lettres, chiffres, _ - . + @ et espace)";
    return std::nullopt;
  }
  d.remote = std::string(name);
  return d;
}

// A result with no refusal lets the configuration through; a remark alone does not refuse it. A
// local destination has no remote to look up, so the file is not even opened.
ConfigCheck check_rclone_config(const std::string& path, const Destination& destination) {
  ConfigCheck c;
  if (destination.local) return c;
  const std::string named = "la configuration d'rclone " + path + " (QIV1_SHIP_RCLONE_CONFIG)";
  // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO; the S_ISREG test
  // then refuses it.
  const int fd = fs().open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    c.refusal = named + " ne s'ouvre pas : " + errno_text(-fd);
    return c;
  }
  struct stat st {};
  std::string text;
  int rc = fs().fstat(fd, &st);
  if (rc == 0 && !S_ISREG(st.st_mode)) rc = -EINVAL;
  if (rc == 0) {
    // One byte more than the limit, so that a file too large shows itself: 1048576 bytes pass,
    // 1048577 give -EFBIG.
    text.assign(kLargestConfig + 1, '\0');
    const ssize_t n = read_fully(fd, text.data(), text.size());
    if (n < 0)
      rc = int(n);
    else if (size_t(n) > kLargestConfig)
      rc = -EFBIG;
    else
      text.resize(size_t(n));
  }
  fs().close(fd);
  if (rc != 0) {
    c.refusal = named + " ne se lit pas : " + errno_text(-rc);
    return c;
  }
  // The mode comes from the descriptor that was read, not from a second look at the path. 0644 is
  // refused for its read bit, 0640 passes.
  if (st.st_mode & (S_IROTH | S_IWOTH)) {
    c.refusal = named +
                " est lisible ou modifiable par tous les utilisateurs alors qu'elle tient les "
                "secrets de connexion : chown root:qiv1 " +
                path + " && chmod 640 " + path;
    return c;
  }
  // An encrypted file has no sections to read here, hence a remark and not a refusal. The mode has
  // been checked by then, so it holds for encrypted files too.
  if (text.find("RCLONE_ENCRYPT_V0:") != std::string::npos) {
    c.remark = named + " est chiffrée : la vérification du serveur n'y est pas lue";
    return c;
  }
  const std::map<std::string, Section> sections = sections_of(text);
  std::string remote = destination.remote;
  // Each pass judges one section, then moves to the one its `remote` names: a crypt section with
  // remote = centre:dir is followed by [centre], where the connection itself is set.
  for (int depth = 0;; ++depth) {
    const auto it = sections.find(remote);
    if (it == sections.end()) {
      c.refusal = named + " n'a pas de destination [" + remote + "]";
      return c;
    }
    const Section& s = it->second;
    const std::string type = dospath::lower(value(s, "type"));
    const std::string where = "[" + remote + "] de " + path;
    if (type == "sftp" && value(s, "known_hosts_file").empty()) {
      c.refusal = where +
                  " : la clé du serveur SFTP n'est pas vérifiée (known_hosts_file manque) ; "
                  "ssh-keyscan -p PORT HOTE > /etc/qiv1/known_hosts, vérifiez-la, puis "
                  "known_hosts_file = /etc/qiv1/known_hosts";
      return c;
    }
    // Either key is enough: `tls` encrypts from the first byte, `explicit_tls` upgrades a plain
    // connection.
    if (type == "ftp" && !true_value(s, "tls") && !true_value(s, "explicit_tls")) {
      c.refusal = where +
                  " : FTP sans TLS passerait le mot de passe et les données en clair ; "
                  "explicit_tls = true (ou tls = true)";
      return c;
    }
    for (const char* key : {"url", "endpoint"}) {
      if (starts_with_nocase(value(s, key), "http://")) {
        c.refusal = where + " : " + key +
                    " en http:// passerait l'identifiant et les données en "
                    "clair ; https:// attendu";
        return c;
      }
    }
    // alias, crypt, chunker, compress, hasher... lead to another remote.
    const std::string next = value(s, "remote");
    const size_t colon = next.find(':');
    // No `remote`, an absolute path or a value naming no section ends the walk, with no refusal
    // from the sections passed.
    if (next.empty() || next.front() == '/' || colon == std::string::npos || colon == 0) return c;
    // Also ends a loop: a section whose `remote` leads back to itself is refused on the ninth
    // pass, when depth reaches 8.
    if (depth >= kDeepestChain) {
      c.refusal = where + " : trop de destinations enchaînées (remote =)";
      return c;
    }
    remote = next.substr(0, colon);
  }
}

}  // namespace qiv::station_tool
