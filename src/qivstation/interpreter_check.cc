/*
 * Checks that COMSPEC names a program that answers as the station's interpreter does.
 * check_interpreter goes from the variable to the file, then to a trial run, and returns at the
 * first fault with a suggested setting. ask makes the trial: it runs the program on a listing
 * command in a scratch directory, with a time bound, and keeps what came out. summary_line then
 * reads that output with the controller's own file code, so the verdict follows the controller's
 * reading rules.
 */
#include "qivstation/interpreter_check.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/cp437.h"
#include "platform/file_system.h"
#include "platform/spawn.h"
#include "runtime/dump_texts.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/places.h"
#include "runtime/value_format.h"

namespace qiv::station_tool {
namespace {

// The controller's own words for the listing and its summary line.
constexpr const char* kLine = "dir";

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

struct Answer {
  int start_error = 0;  // errno that kept it from starting
  bool ended = false;   // still running at the bound: ended
  std::string summary;  // the summary line, when one was read
  bool wrote = false;   // something came on its standard output
  std::string said;     // its first line (standard error first), UTF-8
};

// Empty lines are skipped, so "\r\n\r\nErreur" gives "Erreur". The cut at 120 comes before the
// conversion: in code page 437 a character is one byte, so none is split, though the UTF-8 result
// may be longer than 120 bytes.
std::string first_line(const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string::npos) end = bytes.size();
    if (end > at) {
      std::string line = bytes.substr(at, std::min<size_t>(end - at, 120));
      return cp437::to_utf8(line);
    }
    at = end + 1;
  }
  return {};
}

// A file that cannot be opened gives an empty string, and a read error keeps what came before it.
std::string whole_file(const std::string& path) {
  std::string bytes;
  const int fd = fs().open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char block[4096];
  for (;;) {
    const ssize_t n = read_fully(fd, block, sizeof block);
    if (n <= 0) break;
    bytes.append(block, size_t(n));
    // A short block means the end of the file. The size is tested after each append, so the result
    // can pass 65536 by up to one block.
    if (n < ssize_t(sizeof block) || bytes.size() > 65536) break;
  }
  fs().close(fd);
  return bytes;
}

// The listing scanned as the presence test scans "f_dir": line by line as
// the controller reads a file, a line start whose columns 11 to 17 are
// "fichier" ending the scan.
bool summary_line(const std::string& listing, std::string* summary) {
  try {
    Files files;
    files.open(listing, "I", 2);
    bool line_start = true;
    for (;;) {
      // Asked before read_line, because it tells whether the line about to be read is cut. The
      // piece after a cut line is not a line start, so "fichier" in its columns 11 to 17 does not
      // count.
      const bool continued = files.line_cut(2);
      const std::string a = files.read_line(2);
      if (line_start && is_summary_line(a)) {
        *summary = a;
        return true;
      }
      line_start = !continued;
    }
  } catch (const Stop&) {
    return false;  // read past its end: the controller's error 62
  }
}

// Runs `program` once with `argv0` as its own name. When start_error is set, the other fields keep
// their defaults, so the caller must look at it first.
Answer ask(const std::string& program, const std::string& argv0, int seconds) {
  Answer a;
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/qivstation-check-XXXXXX";
  // mkdtemp replaces the X's inside the string itself, so `dir` holds the real name from here on.
  if (!::mkdtemp(dir.data())) {
    a.start_error = errno;
    return a;
  }
  // The program runs in an empty directory of its own, with the output files beside it, so that
  // they do not appear in the listing.
  const std::string run = dir + "/vide", out = dir + "/f_dir", err = dir + "/err";
  ::mkdir(run.c_str(), 0700);
  for (const std::string& f : {out, err}) {
    const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  SpawnRequest request;
  request.program = program;
  // The program sees COMSPEC as it was written, while `program` must be absolute: the run starts
  // in the scratch directory, where a relative path would lead elsewhere.
  request.argv = {argv0, "/C", kLine};
  request.stdin_path = "/dev/null";
  request.stdout_path = out;
  request.stderr_path = err;
  request.workdir = run;
  request.close_others = true;
  request.own_group = true;
  WaitLimits limits;
  limits.timeout_ms = seconds * 1000LL;
  limits.grace_ms = 1000;
  WaitOutcome outcome;
  a.start_error = spawn_and_wait(request, limits, &outcome);
  if (a.start_error == 0) {
    a.ended = outcome.ended;
    const std::string listing = whole_file(out);
    a.wrote = !listing.empty();
    // A program stopped at the bound is not searched for a summary, but its first words are still
    // kept for the message.
    if (!a.ended) summary_line(out, &a.summary);
    a.said = first_line(whole_file(err));
    if (a.said.empty()) a.said = first_line(listing);
  }
  std::error_code ec;
  // The program may have changed the mode of its working directory; the owner's rights are given
  // back so that it can be emptied. Errors go to `ec`, so a failed cleanup neither throws nor
  // alters the answer.
  std::filesystem::permissions(run, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(dir, ec);
  return a;
}

}  // namespace

std::string suggested_interpreter() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, size_t(n));
    dir = dir.substr(0, dir.rfind('/'));
    // For /usr/bin/qivstation this tries /usr/bin/qivcmd, and falls back on the directory set at
    // build time when that is not executable.
    const std::string beside = dir + "/qivcmd";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return QIV_BINDIR "/qivcmd";
}

CheckLine check_interpreter(const std::string& pgm, const std::string& local,
                            const CheckSources& src) {
  // Begins with " ; " so it can be added to any message; the chmod message below drops its first
  // two characters to follow "ou" instead.
  const std::string fix = " ; mettez COMSPEC=" + suggested_interpreter();
  // COMSPEC as the controller reads it: the entry named exactly so, from
  // its first non-blank byte.
  const char* raw = std::getenv("COMSPEC");
  if (!raw)
    return {Level::kError,
            "COMSPEC non défini : le contrôleur s'arrête à sa première commande (erreur 5)" + fix};
  std::string value = raw;
  const size_t first = value.find_first_not_of(" \t");
  // Only leading blanks are dropped; trailing ones stay part of the name.
  value = first == std::string::npos ? "" : value.substr(first);
  if (value.empty())
    return {Level::kError, "COMSPEC vide : le contrôleur s'arrête à sa première commande" + fix};
  const std::string head = "COMSPEC=" + value + " : ";
  const bool absolute = value[0] == '/';

  // Started by path from pgm, and from local, where the dump runs its
  // commands.
  std::vector<std::string> from = {pgm};
  // A relative value leads to a different file from each directory: "qivcmd" must exist as both
  // pgm/qivcmd and local/qivcmd. An absolute one needs a single look.
  if (!absolute) from.push_back(local);
  for (const std::string& dir : from) {
    const std::string path = absolute ? value : join_path(dir, value);
    struct stat st {};
    const int rc = fs().stat(path, &st);
    const std::string where = absolute ? "" : " depuis " + dir;
    if (rc != 0)
      return {Level::kError, head + "introuvable" + where + " : " + errno_text(-rc) + fix};
    // A directory can pass the X_OK test below, so the file type is checked first.
    if (!S_ISREG(st.st_mode)) return {Level::kError, head + "n'est pas un fichier" + where + fix};
    const int x = src.access(path, X_OK);
    if (x != 0) {
      return {Level::kError, head + "non exécutable" + where + " : " + errno_text(-x) +
                                 " ; chmod +x " + path + " ou" + fix.substr(2)};
    }
  }

  // Only the file reached from pgm is run; the one reached from local was checked above but is not
  // started.
  const std::string program =
      std::filesystem::absolute(absolute ? value : join_path(pgm, value)).string();
  const Answer a = ask(program, value, src.interpreter_seconds);
  const std::string said = a.said.empty() ? "" : " (il dit : « " + a.said + " »)";
  // These tests keep this order because a program that did not start, or was ended, also has an
  // empty summary and would get the wrong message.
  if (a.start_error != 0)
    return {Level::kError, head + "ne se lance pas : " + errno_text(a.start_error) + fix};
  if (a.ended) {
    return {Level::kError, head + "« /C " + kLine + " » ne rend pas la main en " +
                               std::to_string(src.interpreter_seconds) +
                               " s : ce n'est pas l'interpréteur de la station" + fix};
  }
  if (a.summary.empty()) {
    // The controller's presence test opens the listing the line
    // "dir > f_dir" should have written, then reads it to its summary line.
    const int place = a.wrote ? places::presence::kReadLine : places::presence::kOpenListing;
    // Goes with `place`: some output without a summary line means reading past the end, no output
    // at all means a listing that is not found.
    const int error = a.wrote ? err::kInputPastEnd : err::kFileNotFound;
    return {Level::kError,
            head + "ne répond pas comme l'interpréteur de la station : « /C " + kLine +
                " » ne donne pas la ligne de total de la liste (« fichier » en "
                "colonnes 11 à 17)" +
                said + " ; le contrôleur s'arrêterait au premier vidage (Erreur " +
                std::to_string(error) + " au cpt-pgm : " + std::to_string(place) + ")" + fix};
  }
  return {Level::kOk, head + "exécutable" +
                          (absolute ? std::string() : " depuis pgm et depuis local") +
                          ", répond à « /C " + kLine + " » par sa ligne de total"};
}

}  // namespace qiv::station_tool
