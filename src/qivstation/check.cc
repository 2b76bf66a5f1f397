/*
 * Examines a station directory and turns each finding into a line marked OK, ATTENTION or ERREUR,
 * whose text usually carries its own remedy. check() wraps run_check(), which has check_station()
 * gather the lines, then derives both the printed text and the exit status from that one list.
 * Locating the station comes first, since later checks use its paths, and the service unit is
 * matched next because directory, port and status checks are judged against its sandbox. Answers
 * from the machine mostly come through CheckSources so that they can be replaced, while the QIV1_*
 * settings are read straight from the environment. The programme comes last, and the comparison
 * with a running controller needs it readable.
 */
#include "qivstation/check.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
// Set where ioperm() exists. Without it, io_permission and probe_io below answer -ENOSYS, so both
// lambdas keep the same signature on other processors.
#define QIV_HAS_PORT_IO 1
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "monitoring/station_watch.h"
#include "platform/clock_sync.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/port_setting.h"
#include "platform/sha256.h"
#include "platform/station_lock.h"
#include "qivcmd/environment.h"
#include "qivcmd/programs.h"
#include "qivstation/init.h"
#include "qivstation/interpreter_check.h"
#include "qivstation/plan.h"
#include "qivstation/port_check.h"
#include "qivstation/programme.h"
#include "qivstation/running_controller.h"
#include "qivstation/service_unit.h"
#include "qivstation/status.h"
#include "qivstation/timeline.h"
#include "runtime/value_format.h"
#include "version.h"

// POSIX leaves this declaration to the program. program_check() hands it to the interpreter's
// environment, so the lookup sees the PATH this process was given.
extern char** environ;

namespace qiv::station_tool {
namespace {

constexpr long long kMiB = 1024LL * 1024;
// In MiB, unlike the value free_space_floor() returns, which is in bytes.
constexpr long long kDefaultFloorMiB = 500;

// An empty or "." directory adds no prefix, so a station checked from inside shows
// "pgm/sessions.lst" rather than "./pgm/sessions.lst".
std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A station directory: found as the controller finds "..\local" (letter
// case aside).
std::string station_path(const std::string& root, const std::string& name) {
  return dospath::resolve(join_path(root, name));
}

// "12 345".
std::string grouped(long long n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A space goes in wherever a multiple of three digits is left: for "12345" that is at i = 2,
    // with three to come. The test on i keeps "123" from starting with a space.
    if (i && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

// The effective user, the same identity that the access test uses. An account without a passwd
// entry is shown by its number.
std::string current_user() {
  const struct passwd* pw = ::getpwuid(::geteuid());
  return pw ? pw->pw_name : std::to_string(::geteuid());
}

std::string absolute_text(const std::string& path) {
  std::error_code ec;
  // Normalising "." inside /srv/st/pgm leaves "/srv/st/pgm/". The slash is then removed, otherwise
  // filename() in looks_like_pgm() would be empty; the size test keeps "/" itself.
  std::string p = std::filesystem::absolute(path, ec).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The station's directories, as check_station found them.
struct Station {
  // Paths stay relative when the given directory was, so they hold only while the working
  // directory is the one check_station() started in.
  std::string root, pgm, local, data, sum;
  std::string init;  // "qivstation init ROOT", the fix of what is missing
};

// A program directory: it holds the controller's files, or its parent holds
// the other station directories, or it is named pgm.
bool looks_like_pgm(const std::string& dir) {
  for (const char* name : {"sessions.lst", "remote", "qiv1.out"})
    if (!dospath::find_entry(dir, name).empty()) return true;
  const std::string parent = join_path(dir, "..");
  for (const char* name : {"local", "DATA", "sum"})
    if (is_directory(station_path(parent, name))) return true;
  // Last resort, for a pgm directory still empty and without neighbours: its absolute name
  // decides, so "." works too.
  return dospath::lower(std::filesystem::path(absolute_text(dir)).filename().string()) == "pgm";
}

// The station at `dir`, or the one ERREUR line saying there is none.
bool find_station(const std::string& dir, Station* s, CheckLine* none) {
  // On success fills every field of `*s` and leaves `*none` alone. On failure `*none` is the whole
  // report, and `*s` may be partly filled and must not be used.
  struct stat st {};
  const int rc = fs().stat(dir, &st);
  const std::string where = absolute_text(dir);
  const std::string fix = " ; qivstation init " + where +
                          " prépare une station (puis écrivez "
                          "pgm/sessions.lst et installez pgm/remote)";
  if (rc != 0 || !S_ISDIR(st.st_mode)) {
    *none = {Level::kError,
             "aucune station : " + where + " : " +
                 (rc != 0 ? errno_text(-rc) : std::string("ce n'est pas un répertoire")) + fix};
    return false;
  }
  s->root = dir;
  s->pgm = station_path(dir, "pgm");
  if (!is_directory(s->pgm)) {
    // There is no pgm inside, so `dir` may itself be the pgm directory. Only then is its parent
    // taken as the root; any other directory is refused instead of having its parent examined.
    if (!looks_like_pgm(dir)) {
      *none = {Level::kError, "aucune station dans " + where +
                                  " : ni répertoire pgm, ni programme "
                                  "sessions.lst ou programme de vidage remote" +
                                  fix};
      return false;
    }
    s->pgm = dir.empty() ? "." : dir;
    // Run from inside pgm, "." gives the root ".." and then "../local", "../DATA" and "../sum".
    s->root = join_path(s->pgm, "..");
  }
  s->local = station_path(s->root, "local");
  s->data = station_path(s->root, "DATA");
  s->sum = station_path(s->root, "sum");
  s->init = "qivstation init " + absolute_text(s->root);
  return true;
}

// What the controller does without the directory.
std::string without(const std::string& name) {
  // DATA is set apart because its loss stops only the archiving, while the loss of local or sum
  // ends the controller at a dump.
  if (name == "DATA")
    return " ; le contrôleur continue mais n'archive rien (les fichiers reçus restent dans local "
           "et garde)";
  if (name == "pgm") return "";
  return " ; le contrôleur s'arrête au premier vidage (erreur 76)";
}

// The tests go from the most basic cause to the most particular and the first failure is returned,
// so each directory yields exactly one line with the remedy for that cause.
CheckLine directory_check(const std::string& name, const std::string& path, const Station& station,
                          const ServiceUnit* service, const CheckSources& src) {
  const std::string head = "répertoire " + name + " (" + path + ") : ";
  struct stat st {};
  const int rc = fs().stat(path, &st);
  if (rc == -ENOENT)
    return {Level::kError, head + errno_text(ENOENT) + without(name) + " ; " + station.init +
                               " ajoute ce qui manque sans toucher au reste"};
  if (rc != 0) return {Level::kError, head + errno_text(-rc)};
  if (!S_ISDIR(st.st_mode))
    return {Level::kError, head + "ce n'est pas un répertoire" + without(name) +
                               " ; déplacez ce fichier, puis " + station.init};
  struct statvfs vfs {};
  // Comes before the access test, which would also fail on a read-only file system but would then
  // advise a chown that cures nothing. If statvfs itself fails, the access test decides.
  if (fs().statvfs(path, &vfs) == 0 && (vfs.f_flag & ST_RDONLY))
    return {Level::kError,
            head + "système de fichiers en lecture seule ; remontez-le en lecture-écriture"};
  // Creating or renaming a file in a directory takes both write and search permission, hence the
  // two bits.
  const int w = src.access(path, W_OK | X_OK);
  if (w != 0) {
    return {Level::kError, head + "écriture refusée à l'utilisateur " + current_user() + " : " +
                               errno_text(-w) + " ; chown qiv1: " + absolute_text(path) +
                               " (le service tourne sous qiv1)"};
  }
  // Ordinary permissions can be right while the unit's sandbox still forbids writing. An empty
  // answer means no objection; `service` is null when no unit runs this station.
  if (const std::string no = sandbox_refusal(service, path); !no.empty())
    return {Level::kError, head + no};
  return {Level::kOk, "répertoire " + name + " (" + path + ") présent, écriture permise"};
}

// A program or batch file as the interpreter finds it, from pgm.
CheckLine program_check(const std::string& pgm, const std::string& word, const std::string& what,
                        bool batch_only, const std::string& if_missing) {
  // The lookup depends on the working directory, so the whole process moves to pgm for its
  // duration. Nothing else may resolve relative paths meanwhile. The descriptor is kept because it
  // leads back whatever the starting directory was called.
  const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (::chdir(pgm.c_str()) != 0) {
    if (here >= 0) ::close(here);
    return {Level::kError, what + " : répertoire pgm inaccessible"};
  }
  const cmd::ProgramLookup found = cmd::find_program(word, cmd::Environment::from(environ));
  if (here >= 0) {
    // Needed before anything else is checked: the station's other paths may be relative to the
    // starting directory.
    [[maybe_unused]] int rc = ::fchdir(here);
    ::close(here);
  }
  auto shown = [&](std::string path) {
    // A relative result was found from pgm and means nothing to the reader elsewhere: with pgm
    // "st/pgm", "../pgm/remote" becomes "st/pgm/remote".
    if (!path.empty() && path[0] != '/')
      path = std::filesystem::path(join_path(pgm, path)).lexically_normal().string();
    return path;
  };
  using Kind = cmd::ProgramLookup::Kind;
  if (found.kind == Kind::kNone) {
    // A file that is there but not executable gets its own message, since the cure is chmod and
    // not an installation.
    if (!found.without_run_bit.empty()) {
      const std::string path = shown(found.without_run_bit);
      return {Level::kError,
              what + " : " + path + " n'a pas le droit d'exécution ; chmod +x " + path};
    }
    return {Level::kError,
            what + " introuvable (dans pgm" +
                std::string(word.find('\\') == std::string::npos ? " ni dans PATH" : "") + ") ; " +
                if_missing};
  }
  // A program of the right name is still refused where the caller requires a batch file.
  if (batch_only && found.kind != Kind::kBatch)
    return {Level::kError, what + " : " + found.path + " n'est pas un fichier de commandes"};
  return {Level::kOk, what + " : " + shown(found.path)};
}

// `floor` is in bytes, and the comparison is made in bytes; MiB serve only for the text.
CheckLine free_space_check(const std::string& name, const std::string& path, long long floor) {
  struct statvfs st {};
  const int rc = fs().statvfs(path, &st);
  if (rc != 0)
    return {Level::kError, "espace libre de " + name + " non mesurable : " + errno_text(-rc)};
  // statvfs counts blocks in units of f_frsize, with f_bsize used when that is zero. 131072
  // available blocks of 4096 bytes make 512 MiB. f_bavail leaves out the blocks reserved for root,
  // which the station's user cannot fill.
  const long long unit = st.f_frsize ? (long long)st.f_frsize : (long long)st.f_bsize;
  const long long free_mib = (long long)st.f_bavail * unit / kMiB;
  const std::string text = "espace libre de " + name + " : " + grouped(free_mib) + " Mo (seuil " +
                           grouped(floor / kMiB) + " Mo, QIV1_MIN_FREE_MB)";
  // The controller goes on below the floor (its status says WARNING and
  // it sends disk-low): so does this check.
  if ((long long)st.f_bavail * unit < floor)
    return {Level::kWarning, text +
                                 " : sous le seuil ; le contrôleur continue, son état dit WARNING "
                                 "(disk-low) ; libérez de la place, dans l'archive DATA d'abord"};
  return {Level::kOk, text};
}

CheckLine clock_check(const CheckSources& src) {
  // The controller's own reading of QIV1_CLOCK_CHECK: with off, the
  // station's programs keep the clock and the kernel is never asked.
  std::string refusal;
  const monitoring::WatchSettings settings =
      monitoring::settings_from_environment("", [&](const std::string& line) {
        // The callback may be told of other settings too; only the line about the clock belongs to
        // this check and the rest are dropped.
        if (line.starts_with("QIV1_CLOCK_CHECK=")) refusal = line;
      });
  if (settings.clock_check == monitoring::ClockCheck::kOff)
    return {Level::kOk,
            "horloge : tenue par les programmes de la station (QIV1_CLOCK_CHECK=off), "
            "le noyau n'est pas interrogé"};
  // A refused value is reported alone, without asking the kernel, because the setting has to be
  // corrected first.
  if (!refusal.empty()) return {Level::kWarning, refusal + " ; écrivez kernel ou off"};
  // Three answers: no value when the kernel's state is unknown, false when unsynchronised, true
  // when synchronised. The first two are both remarks, with different words.
  const std::optional<bool> sync = src.clock_synchronised();
  // Either way the fix is a time service, or the setting that says the
  // station's own programs keep the clock.
  const std::string fix =
      " ; démarrez un service de temps (timedatectl set-ntp true, ou chrony) ou, si les "
      "programmes de la station tiennent l'horloge, mettez QIV1_CLOCK_CHECK=off";
  if (!sync)
    return {Level::kWarning, "horloge : le noyau ne dit pas si elle est synchronisée" + fix};
  if (!*sync)
    return {Level::kWarning,
            "horloge non synchronisée : les sessions s'ouvrent à l'heure que "
            "donne l'horloge du PC, qui peut dériver" +
                fix};
  return {Level::kOk, "horloge synchronisée"};
}

// QIV1_STATUS_DIR, when set: the controller writes its status files there
// at each change and goes on when it cannot.
CheckLine status_dir_check(const ServiceUnit* service, const CheckSources& src) {
  // The caller must have seen the variable set and not empty: a null pointer cannot make a string,
  // and the first character is examined below.
  const std::string value = std::getenv("QIV1_STATUS_DIR");
  const std::string head = "fichiers d'état (QIV1_STATUS_DIR=" + value + ") : ";
  const std::string goes_on =
      " ; le contrôleur continue sans écrire son état (qivstation status dit UNKNOWN)";
  // Refused before any stat: a relative path could exist from here and still name another place
  // once the controller changes directory.
  if (value[0] != '/')
    return {Level::kWarning,
            head +
                "chemin relatif, pris du répertoire courant du contrôleur, qui passe "
                "de pgm à local pendant chaque vidage ; donnez un chemin absolu"};
  struct stat st {};
  const int rc = fs().stat(value, &st);
  // A directory missing now is normal if the unit creates it at start. The match is on the exact
  // text, so the setting must be written as in the unit's list.
  if (rc == -ENOENT && service) {
    for (const std::string& d : service->runtime_directories)
      if (d == value)
        return {Level::kOk, head + "créé par le service à son démarrage (RuntimeDirectory=)"};
  }
  if (rc != 0)
    return {Level::kWarning,
            head + errno_text(-rc) + goes_on + " ; mkdir -p " + value + " && chown qiv1: " + value};
  if (!S_ISDIR(st.st_mode)) return {Level::kWarning, head + "ce n'est pas un répertoire" + goes_on};
  const int w = src.access(value, W_OK | X_OK);
  if (w != 0)
    return {Level::kWarning, head + "écriture refusée à l'utilisateur " + current_user() + " : " +
                                 errno_text(-w) + goes_on + " ; chown qiv1: " + value};
  // Still only a remark, unlike the same refusal for a station directory, because the controller
  // runs on without its status files.
  if (const std::string no = sandbox_refusal(service, value); !no.empty())
    return {Level::kWarning, head + no};
  return {Level::kOk, head + "présent, écriture permise"};
}

// QIV1_EVENT_HOOK, when set: started directly, a name through PATH, a
// path from the station's root (the hook's working directory).
CheckLine hook_check(const Station& station, const CheckSources& src) {
  // As for the status directory, the caller guarantees a value that is set and not empty.
  const std::string value = std::getenv("QIV1_EVENT_HOOK");
  const std::string head = "programme d'événement (QIV1_EVENT_HOOK=" + value + ") : ";
  const std::string lost = " ; le contrôleur continue, mais aucune alerte ne part";
  std::string path;
  if (value.find('/') != std::string::npos) {
    // From the root /srv/st, "hooks/alert" is looked for as /srv/st/hooks/alert, not from the
    // directory where check was started.
    path = value[0] == '/' ? value : join_path(station.root, value);
  } else {
    const char* env_path = std::getenv("PATH");
    std::string dirs = env_path ? env_path : "/usr/local/bin:/usr/bin:/bin";
    size_t at = 0;
    // The "<=" lets a trailing colon yield one last, empty element. An empty element means the
    // current directory, as PATH has it: "/a::/b" tries /a, then the bare name, then /b.
    while (path.empty() && at <= dirs.size()) {
      size_t end = dirs.find(':', at);
      if (end == std::string::npos) end = dirs.size();
      const std::string candidate = join_path(dirs.substr(at, end - at), value);
      struct stat st {};
      if (fs().stat(candidate, &st) == 0 && S_ISREG(st.st_mode)) path = candidate;
      at = end + 1;
    }
    if (path.empty())
      return {Level::kWarning,
              head + "introuvable dans PATH" + lost + " ; donnez son chemin absolu"};
  }
  struct stat st {};
  const int rc = fs().stat(path, &st);
  if (rc != 0) return {Level::kWarning, head + path + " : " + errno_text(-rc) + lost};
  if (!S_ISREG(st.st_mode)) return {Level::kWarning, head + path + " n'est pas un fichier" + lost};
  if (src.access(path, X_OK) != 0)
    return {Level::kWarning,
            head + path + " n'a pas le droit d'exécution" + lost + " ; chmod +x " + path};
  return {Level::kOk, head + path + " exécutable"};
}

// The station's name as the controller takes it, and this tool's version.
CheckLine station_check() {
  std::string refusal;
  const std::string name = monitoring::station_from_environment(&refusal);
  if (!refusal.empty())
    return {Level::kWarning,
            refusal + " ; écrivez un nom de 1 à 64 lettres, chiffres, « . », « _ » ou « - »"};
  // A variable set but empty counts as unset, so the text credits the name to the machine.
  const char* set = std::getenv("QIV1_STATION");
  return {Level::kOk, "station " + name +
                          (set && *set ? " (QIV1_STATION)"
                                       : " (le nom de la machine ; QIV1_STATION le change)") +
                          ", qiv1 " + kVersion};
}

// What the running controller runs, against what is on disk: the
// programme it loaded, the program it was started from.
void running_checks(const Station& station, const Programme& p, const CheckSources& src,
                    std::vector<CheckLine>* lines) {
  // Each missing piece ends the comparison without a line: no status directory, no way to find the
  // controller, none running, or no status for that pid. A stopped controller is not a fault of
  // the station.
  if (src.status_dir.empty() || !src.controller_pid) return;
  const int pid = src.controller_pid(station.pgm);
  if (pid <= 0) return;
  const std::optional<monitoring::StationStatus> st = status_of_controller(pid, src.status_dir);
  if (!st) return;
  const std::string who = "le contrôleur (pid " + std::to_string(pid) + ")";
  // Once a restart has been asked for, both differences below become OK lines ending with this
  // text, since nothing is left for the user to do.
  const std::string restart =
      st->restart ? " ; un redémarrage est demandé, " + restart_when(st->restart->after_session)
                  : std::string();
  if (st->programme && !st->programme->digest.empty() && p.readable) {
    const monitoring::ProgrammeFacts& loaded = *st->programme;
    const std::string read =
        loaded.read ? " lu le " + monitoring::iso_utc(*loaded.read) : " chargé";
    // The digest is taken over the file's bytes, so even an edit that changes no session time
    // counts as a modified programme.
    if (sha256_hex(p.bytes) == loaded.digest)
      lines->push_back({Level::kOk, "programme " + p.file + " : celui que " + who + " a" + read});
    else
      lines->push_back({st->restart ? Level::kOk : Level::kWarning,
                        "programme modifié, pas encore appliqué : " + who +
                            " tourne avec le programme" + read +
                            (st->restart ? restart
                                         : " ; qivstation apply " + p.file +
                                               " le lui fait prendre à son prochain moment libre "
                                               "(ou systemctl reload qiv1)")});
  }
  if (st->executable && st->executable->replaced)
    lines->push_back(
        {st->restart ? Level::kOk : Level::kWarning,
         "mise à jour installée, pas encore appliquée : " + who + " tourne avec l'ancien " +
             st->executable->path +
             (st->software_version.empty() ? "" : " (version " + st->software_version + ")") +
             (st->restart ? restart
                          : " ; systemctl reload qiv1 le redémarre à son prochain moment libre")});
}

// The unit that runs this station, and whether it can start.
void service_checks(const std::optional<ServiceUnit>& unit, std::vector<CheckLine>* lines) {
  // `unit` must hold a value: it is dereferenced untested, and check_station() calls this only for
  // an installed unit that runs this station.
  std::string file = unit->file;
  if (!unit->drop_ins.empty())
    file += " et " + std::to_string(unit->drop_ins.size()) + " complément(s)";
  lines->push_back({Level::kOk, "service qiv1.service (" + file +
                                    ") : il fait tourner cette station et "
                                    "n'y écrit que sous " +
                                    writable_paths_text(*unit)});
  // Without a console there is no TTYPath to look for, so the check ends on an OK line.
  if (!unit->uses_tty()) {
    lines->push_back(
        {Level::kOk, "service sans console (StandardInput=" + unit->standard_input + ")"});
    return;
  }
  struct stat st {};
  const std::string head = "console du service (TTYPath=" + unit->tty_path + ") : ";
  if (fs().stat(unit->tty_path, &st) == 0) {
    lines->push_back({Level::kOk, head + "présente"});
    return;
  }
  lines->push_back(
      {Level::kError,
       head +
           "absente : le service ne démarre pas (status=208/STDIN) ; "
           "pour une station sans console : copiez " +
           default_sample_dirs().texts +
           "/headless.conf dans /etc/systemd/system/qiv1.service.d/headless.conf "
           "(mkdir -p /etc/systemd/system/qiv1.service.d), puis systemctl daemon-reload"});
}

}  // namespace

// What stops the station's cycle for good: nothing when the controller,
// started at any moment of the day, keeps running sessions.
std::string cycle_stop(const Programme& p) {
  // Two stages: first whether any session can open at all, then whether the cycle, followed from
  // several starting moments, runs into one it cannot get past. An empty table fails the first. An
  // empty result means that no stop was found.
  const SessionTable& t = p.table;
  const int n = t.size();
  bool any = false;
  for (int i = 1; i <= n && !any; ++i) any = ever_opens(t, i);
  if (!any)
    return "aucune session ne peut s'ouvrir : le contrôleur attend sans fin et la station ne "
           "mesure jamais";
  auto line_of = [&](int i) {
    // Gives the line in the file beside the session number; if no session carries that number,
    // nothing is added.
    for (const ProgrammeSession& s : p.sessions)
      if (s.number == i) return " (ligne " + std::to_string(s.line) + ")";
    return std::string();
  };
  // Started at midnight, and at each session's start and end.
  constexpr Moment kDayOne = 946684800;  // 2000-01-01 00:00:00
  std::vector<int> seconds = {0};
  for (int i = 1; i <= n; ++i) {
    for (Number v : {t.start[i], t.end[i]}) {
      // Hours become whole seconds of a day, rounded to the nearest: 9.5 gives 34200, and 24 gives
      // 86400, which wraps to 0. A negative time leaves a negative remainder, brought back into
      // the day on the next line: -1 hour gives 82800.
      long long sec = (long long)floor_of(Register(v) * 3600 + 0.5L) % 86400;
      seconds.push_back(int(sec < 0 ? sec + 86400 : sec));
    }
  }
  for (int second : seconds) {
    // The length asked for grows with the table, 6 for two sessions, so that a cycle has room to
    // come round. Only the last run is examined, which relies on timeline() ending its list at a
    // run that never opens or never ends.
    const std::vector<SessionRun> runs = timeline(t, kDayOne + second, 2 * (n + 1));
    if (runs.empty()) continue;
    const SessionRun& last = runs.back();
    const std::string session =
        "la session " + std::to_string(last.session) + line_of(last.session);
    if (last.never_opens)
      return "le cycle s'arrête pour de bon : le contrôleur en vient à choisir " + session +
             ", qui ne s'ouvre jamais, et l'attend sans fin";
    if (last.never_ends)
      return "le cycle s'arrête pour de bon : " + session +
             " ne se termine jamais : la ligne du port reste à 1 et aucun vidage n'a lieu";
  }
  return {};
}

// Returns bytes. `*remark` is written only when the variable is set to something unusable, in
// which case the default applies; unset or empty means the default without a remark.
long long free_space_floor(std::string* remark) {
  const char* mb = std::getenv("QIV1_MIN_FREE_MB");
  if (mb && *mb) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(mb, &end, 10);
    // The whole text must be a number, so "500MB" is refused. The upper bound keeps the product in
    // range: 2^40 MiB is 2^60 bytes, below the 2^63 limit of long long.
    if (errno == 0 && end && *end == '\0' && v >= 0 && v <= (1LL << 40)) return v * kMiB;
    *remark =
        std::string("QIV1_MIN_FREE_MB=") + mb + " n'est pas un nombre de Mo : seuil de 500 Mo";
  }
  return kDefaultFloorMiB * kMiB;
}

CheckSources CheckSources::system() {
  CheckSources s;
  s.clock_synchronised = [] { return qiv::clock_synchronised(); };
  s.access = [](const std::string& path, int mode) {
    // AT_EACCESS tests the effective user, the one current_user() names; plain access() would test
    // the real one.
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : -errno;
  };
  s.io_permission = [] {
#ifdef QIV_HAS_PORT_IO
    // Asks for the right to one port and gives it back at once: only the answer matters here, not
    // keeping the access.
    if (::ioperm(kIoPortAddress, 1, 1) != 0) return -errno;
    ::ioperm(kIoPortAddress, 1, 0);
    return 0;
#else
    return -ENOSYS;
#endif
  };
  s.parallel_ports = [] { return machine_parallel_ports(); };
  s.device_files = [](const std::string& prefix) { return qiv::device_files(prefix); };
  s.claim_port = [](const std::string& device, std::string* holder) {
    // The port is really claimed, for a bounded wait, then released at once so that the check does
    // not hold it against the controller.
    const int fd = claim_parallel_port(device, kClaimMilliseconds);
    if (fd >= 0) {
      release_parallel_port(fd);
      return 0;
    }
    // Only a timeout means someone else has the port, and a holder can be looked up only for a
    // numbered one. Otherwise `*holder` is left as it was.
    if (const int n = parallel_port_number(device); fd == -ETIMEDOUT && n >= 0)
      *holder = parallel_port_holder(unsigned(n));
    return fd;
  };
  s.probe_io = [] {
#ifdef QIV_HAS_PORT_IO
    if (::ioperm(kIoPortAddress, 1, 1) != 0) return -errno;
    // The access right must be held during the probe and is returned whatever the result: 1 when
    // the register answers, 0 when not, -errno when access was refused.
    const bool answers = data_register_answers(machine_io_ports(), kIoPortAddress);
    ::ioperm(kIoPortAddress, 1, 0);
    return answers ? 1 : 0;
#else
    return -ENOSYS;
#endif
  };
  s.controller_pid = [](const std::string& pgm) {
    return station_lock_holder(join_path(pgm, kStationLockName));
  };
  // Read once, when the sources are built, unlike the lambdas, which ask the machine at each call.
  s.status_dir = status_directory();
  s.unit_directories = system_unit_directories();
  s.gpio_line_info = [](const std::string& chip, unsigned offset, gpio_v2_line_info* info) {
    const int fd = fs().open(chip, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fd;
    *info = {};
    // The structure is cleared before the offset is set, because the kernel rejects this request
    // when its padding is not zero.
    info->offset = offset;
    // errno is taken before the close, which could overwrite it.
    const int rc = ::ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, info) == 0 ? 0 : -errno;
    fs().close(fd);
    return rc;
  };
  return s;
}

std::vector<CheckLine> check_station(const std::string& dir, const CheckSources& src) {
  Station st;
  CheckLine none;
  if (!find_station(dir, &st, &none)) return {none};

  // The service that runs this station, when one does: installed, or as
  // the package ships it for the station it names.
  const std::optional<ServiceUnit> installed = read_service_unit(src.unit_directories);
  // Compares the directories themselves, not their spelling, so a link or a relative path still
  // matches. A path that does not exist sets `ec` and counts as no match.
  auto runs_here = [&](const ServiceUnit& u) {
    std::error_code ec;
    return !u.working_directory.empty() &&
           std::filesystem::equivalent(u.working_directory, st.pgm, ec);
  };
  const ServiceUnit* service = nullptr;
  // An installed unit takes precedence even when it runs another station: the shipped one is then
  // not considered and `service` stays null. The pointer refers into `installed` or `src`, which
  // must both outlive its use.
  if (installed) {
    if (runs_here(*installed)) service = &*installed;
  } else if (runs_here(src.shipped)) {
    service = &src.shipped;
  }

  std::vector<CheckLine> lines;
  std::vector<std::string> unusable;  // directories whose check failed
  for (const auto& [name, path] : {std::pair<std::string, std::string>{"pgm", st.pgm},
                                   {"local", st.local},
                                   {"DATA", st.data},
                                   {"sum", st.sum}}) {
    lines.push_back(directory_check(name, path, st, service, src));
    if (lines.back().level != Level::kOk) unusable.push_back(name);
  }
  lines.push_back(check_interpreter(st.pgm, st.local, src));
  lines.push_back(program_check(st.pgm, "..\\pgm\\remote", "programme de vidage « remote »", false,
                                "installez le programme de vidage du récepteur sous pgm/remote "
                                "(qivstation init n'en fournit pas)"));
  lines.push_back(program_check(st.pgm, "heure", "« heure »", false, st.init + " y met l'exemple"));
  lines.push_back(program_check(st.pgm, "r2rin_iq.bat", "« r2rin_iq.bat »", true,
                                st.init + " y met l'exemple"));
  lines.push_back(check_port(std::getenv("QIV1_PORT"), st.pgm, service, src));
  std::string remark;
  const long long floor = free_space_floor(&remark);
  if (!remark.empty()) lines.push_back({Level::kWarning, remark});
  for (const auto& [name, path] :
       {std::pair<std::string, std::string>{"local", st.local}, {"DATA", st.data}}) {
    // A directory already reported is not measured as well, which would give a second error for
    // the same cause.
    if (std::find(unusable.begin(), unusable.end(), name) == unusable.end())
      lines.push_back(free_space_check(name, path, floor));
  }
  lines.push_back(clock_check(src));
  lines.push_back(station_check());
  if (const char* d = std::getenv("QIV1_STATUS_DIR"); d && *d)
    lines.push_back(status_dir_check(service, src));
  if (const char* h = std::getenv("QIV1_EVENT_HOOK"); h && *h) lines.push_back(hook_check(st, src));
  // A unit that is only shipped guides the sandbox checks above but gets no lines of its own,
  // since it is not installed.
  if (installed && service) service_checks(installed, &lines);

  const std::string programme = join_path(st.pgm, "sessions.lst");
  const Programme p = read_programme(programme);
  if (!p.readable) {
    std::string fix;
    // Recognises the reason by its text, so this wording must stay identical to the one
    // read_programme() gives, or the advice disappears.
    if (p.why == "fichier introuvable")
      fix = " ; écrivez-le (modèle : sessions.lst.example ; qivstation plan le relit)" +
            std::string(service ? ", le service ne démarre pas sans lui" : "");
    lines.push_back({Level::kError, "programme " + programme + " : " + p.why + fix});
    return lines;
  }
  // A stopped cycle is one error and the remarks still follow it. The OK line appears only when
  // there is neither a stop nor a remark.
  if (const std::string stop = cycle_stop(p); !stop.empty()) {
    lines.push_back({Level::kError, "programme " + programme + " : " + stop +
                                        " ; qivstation plan " + programme +
                                        " dit ce que le contrôleur lit de chaque ligne"});
  } else if (p.warnings.empty()) {
    lines.push_back({Level::kOk, "programme " + programme + " : " + std::to_string(p.table.size()) +
                                     " session(s), aucune remarque"});
  }
  for (const Warning& w : p.warnings)
    lines.push_back({Level::kWarning, "programme : " + warning_text(w)});
  running_checks(st, p, src, &lines);
  return lines;
}

std::string check_text(const std::vector<CheckLine>& lines) {
  std::string out;
  for (const CheckLine& l : lines) {
    const char* tag = l.level == Level::kOk        ? "OK"
                      : l.level == Level::kWarning ? "ATTENTION"
                                                   : "ERREUR";
    char head[16];
    // The tag is padded to ten columns and a space follows, so each text starts at the twelfth.
    // With the final zero that takes 12 of the 16 bytes; a tag longer than 14 characters would be
    // cut.
    std::snprintf(head, sizeof head, "%-10s ", tag);
    out += head + l.text + "\n";
  }
  return out;
}

int check_status(const std::vector<CheckLine>& lines) {
  int status = kNothingToSay;
  for (const CheckLine& l : lines) {
    // One error settles the status wherever it stands in the list, while a remark only raises it
    // and the search goes on.
    if (l.level == Level::kError) return kUnreadable;
    if (l.level == Level::kWarning) status = kWarnings;
  }
  return status;
}

int run_check(const Args& args, const CheckSources& sources, std::string* out, std::string* err) {
  // No argument means the current directory. Any option is refused, since check has none, and the
  // usage goes to `*err` with nothing examined.
  if (args.size() > 1 || (!args.empty() && !args[0].empty() && args[0][0] == '-')) {
    *err += "usage : qivstation check [REP]\n";
    return kUnreadable;
  }
  const std::vector<CheckLine> lines = check_station(args.empty() ? "." : args[0], sources);
  *out += check_text(lines);
  return check_status(lines);
}

// The report is built in full before any of it is printed, with complaints kept apart on stderr.
int check(const Args& args) {
  std::string out, err;
  const int status = run_check(args, CheckSources::system(), &out, &err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return status;
}

}  // namespace qiv::station_tool
