/*
 * Lays out a station directory and reports what it did. init reads the command line, picks where
 * the samples come from, hands both to init_station, then prints the collected lines, the errors
 * and what is left to the operator. init_station makes the directories first and copies the
 * samples into pgm afterwards, adding to one InitResult as it goes. A failure is recorded and the
 * work continues, unless the station itself or pgm could not be made, since the later steps need
 * them.
 */
#include "qivstation/init.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/errno_text.h"
#include "platform/file_system.h"
#include "platform/safe_write.h"
#include "qivstation/tool.h"

namespace qiv::station_tool {
namespace {

// The fs() calls return errno negated, while errno_text takes it positive.
std::string why(int negative_errno) { return errno_text(-negative_errno); }

// The name in `dir` equal to `name` apart from case, or "".
std::string present(const std::string& dir, const std::string& name) {
  std::vector<std::string> names;
  // A directory that cannot be listed counts as holding no match; the mkdir or copy that follows
  // then reports the real error.
  if (fs().list(dir, &names)) return {};
  // Sorting makes the choice independent of the listing's order when several names differ only in
  // case: "DATA" sorts before "Data", so it is the one returned.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (dospath::same_name(n, name)) return n;
  }
  return {};
}

// Copies `from` to the new file `to` through a temporary file: 0, -EEXIST
// when `to` appeared meanwhile, or -errno (the temporary file removed).
int copy_new(const std::string& from, const std::string& to) {
  struct stat st;
  const int e = fs().stat(from, &st);
  if (e) return e;
  const int in = fs().open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return in;
  safe_write::Rules rules;
  rules.temporary = safe_write::kToolTemporary;
  // The copy keeps the sample's permission bits, so a 0755 program stays executable; the mask
  // drops the file type and the set-id bits.
  rules.mode = st.st_mode & 0777;
  const safe_write::Outcome copied = safe_write::copy(in, to, rules);
  fs().close(in);
  return copied.error;
}

}  // namespace

InitResult init_station(const std::string& station, const SampleDirs& samples) {
  InitResult r;
  // True when the directory is there afterwards, whether made now or before. mkdir answers EEXIST
  // for a plain file too, hence the is_directory test before calling it existing.
  auto make_dir = [&r](const std::string& path) {
    const int e = fs().mkdir(path, 0755);
    if (!e) {
      r.lines.push_back("cree      " + path);
    } else if (e == -EEXIST && is_directory(path)) {
      r.lines.push_back("existe    " + path);
    } else {
      r.ok = false;
      r.errors.push_back("impossible de creer " + path + " : " +
                         (e == -EEXIST ? std::string("un fichier porte ce nom") : why(e)));
      return false;
    }
    return true;
  };
  if (!make_dir(station)) return r;
  bool pgm_ok = true;
  for (const char* d : {"pgm", "local", "DATA", "sum"}) {
    // The station's own names are matched without regard to case, as the
    // controller and the interpreter do: "Data" is the archive already.
    const std::string there = present(station, d);
    // An exact match falls through to make_dir, which reports it as existing. A directory "Data"
    // is kept here, so no second "DATA" is made beside it.
    if (!there.empty() && there != d && is_directory(station + "/" + there)) {
      r.lines.push_back("existe    " + station + "/" + there);
      continue;
    }
    // Only a missing pgm stops the copies; a failure on the others still clears r.ok through
    // make_dir.
    if (!make_dir(station + "/" + d) && std::strcmp(d, "pgm") == 0) pgm_ok = false;
  }
  if (!pgm_ok) return r;
  // Uses the spelling found on disk: with "PGM" there, the samples go to station/PGM.
  const std::string pgm =
      station + "/" + (present(station, "pgm").empty() ? "pgm" : present(station, "pgm"));
  safe_write::remove_stale_temporaries(pgm, safe_write::kToolTemporary);
  for (const auto& [name, program] : kSampleFiles) {
    const std::string from = (program ? samples.programs : samples.texts) + "/" + name;
    const std::string there = present(pgm, name);
    if (!there.empty()) {
      r.lines.push_back("existe    " + pgm + "/" + there + " (laisse tel quel)");
      continue;
    }
    const std::string to = pgm + "/" + name;
    const int e = copy_new(from, to);
    // The name appeared between the look in present() and the copy; it is kept and does not count
    // as a failure.
    if (e == -EEXIST) {
      r.lines.push_back("existe    " + to + " (laisse tel quel)");
    } else if (e) {
      r.ok = false;
      r.errors.push_back("impossible de copier " + from + " vers " + to + " : " + why(e));
    } else {
      r.lines.push_back("cree      " + to);
    }
  }
  return r;
}

SampleDirs default_sample_dirs() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {"/usr/lib/qiv1", "/usr/share/qiv1"};
  // readlink does not end its result with a null byte, so the length must be given. From
  // /usr/bin/qivstation, dir becomes /usr/bin and prefix /usr, giving /usr/lib/qiv1 and
  // /usr/share/qiv1.
  std::string dir(exe, size_t(n));
  dir = dir.substr(0, dir.rfind('/'));
  const std::string prefix = dir.substr(0, dir.rfind('/'));
  return {prefix + "/lib/qiv1", prefix + "/share/qiv1"};
}

int init(const Args& args) {
  std::string station;
  SampleDirs samples;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--samples" && i + 1 < args.size()) {
      // One directory holding every sample, programs and texts alike.
      samples.programs = samples.texts = args[++i];
    } else if (station.empty() && !args[i].starts_with("--")) {
      station = args[i];
    } else {
      // An empty station stands for bad usage below. A second directory, an unknown option, or
      // --samples without a value all end here.
      station.clear();
      break;
    }
  }
  if (station.empty()) {
    std::fputs("usage : qivstation init REP [--samples REP_EXEMPLES]\n", stderr);
    return 2;
  }
  if (samples.programs.empty()) samples = default_sample_dirs();
  const InitResult r = init_station(station, samples);
  std::printf("qivstation init %s\n", station.c_str());
  for (const std::string& l : r.lines) std::printf("  %s\n", l.c_str());
  for (const std::string& e : r.errors) std::fprintf(stderr, "qivstation init : %s\n", e.c_str());
  std::printf(
      "A faire par l'operateur :\n"
      "  - installer le programme de vidage du recepteur sous %s/pgm/remote : aucun n'est\n"
      "    fourni (%s/remote n'est qu'un recepteur simule, pour essayer)\n"
      "  - ecrire le programme des sessions dans %s/pgm/sessions.lst (voir\n"
      "    sessions.lst.example) ; tant qu'il manque, le service qiv1 ne demarre pas\n",
      station.c_str(), samples.programs.c_str(), station.c_str());
  return r.ok ? 0 : 1;
}

}  // namespace qiv::station_tool
