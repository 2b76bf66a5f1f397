// qivstation status [DIR]: the controller's state as its status file tells
// it, in a few French lines, with the exit status of a monitoring plugin:
//   0 running, and nothing to look at;
//   1 running, with something to look at: no session can open, the last
//     dump failed or kept files unarchived, a session was missed since the
//     last dump that passed, the disk is low, the clock unsynchronised;
//   2 the controller has stopped (or refused to start), is no longer running, or its status is
//     more than three minutes off;
//   3 no status to read, or one that cannot be trusted (the reason is said).
// The first line is always "QIV1 <verdict> - <summary>", also for a usage
// error, so that a monitoring system always has something to show.
// DIR is the status directory: by default QIV1_STATUS_DIR, else the
// service's runtime directory /run/qiv1.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "monitoring/station_status.h"
#include "platform/file_system.h"
#include "platform/process_identity.h"
#include "qivstation/ship_status.h"
#include "qivstation/tool.h"

namespace qiv::station_tool {
namespace {

using monitoring::ClockCheck;
using monitoring::SessionMoment;
using monitoring::StationStatus;

constexpr const char* kDefaultDir = "/run/qiv1";
constexpr std::time_t kStaleSeconds = 180;
constexpr size_t kLargestStatus = 65536;

enum Code { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };
constexpr const char* kCodeName[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// Why a file could not be read, in French (a monitoring line carries no
// English text of the system's).
std::string read_refusal(int e) {
  switch (e) {
    case ENOENT: return "il n'existe pas";
    case EACCES:
    case EPERM: return "lecture refusée";
    case ENOTDIR: return "un élément du chemin n'est pas un répertoire";
    case EISDIR: return "c'est un répertoire";
    case ELOOP: return "trop de liens symboliques";
    case ENAMETOOLONG: return "nom trop long";
    case EIO: return "erreur d'entrée-sortie du disque";
    case EMFILE:
    case ENFILE: return "trop de fichiers ouverts";
    case ENOMEM: return "mémoire insuffisante";
    case EFBIG: return "fichier de plus de 64 Kio";
    case ENXIO:
    case EINVAL: return "ce n'est pas un fichier ordinaire";
  }
  return "erreur système " + std::to_string(e);
}

// The file's bytes, or -errno (-EINVAL: not a regular file, -EFBIG: larger
// than any status file). Never waits on a FIFO left under the name.
int read_status_file(const std::string& path, std::string* bytes) {
  const int fd = fs().open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fd;
  struct stat st {};
  int rc = fs().fstat(fd, &st);
  if (rc == 0 && !S_ISREG(st.st_mode)) rc = -EINVAL;
  if (rc == 0) {
    std::string buffer(kLargestStatus + 1, '\0');
    const ssize_t n = read_fully(fd, buffer.data(), buffer.size());
    if (n < 0) rc = int(n);
    else if (size_t(n) > kLargestStatus) rc = -EFBIG;
    else bytes->assign(buffer.data(), size_t(n));
  }
  fs().close(fd);
  return rc;
}

std::string megabytes(std::int64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " Mo"; }
std::string megabytes(const std::optional<std::int64_t>& bytes) {
  return bytes ? megabytes(*bytes) : "inconnu";
}

std::string session_text(const SessionMoment& s) {
  return "session " + std::to_string(s.number) + " de " + monitoring::hms(s.start_second) + " à " +
         monitoring::hms(s.end_second) + " TU";
}

std::string stop_text(const monitoring::StopMoment& stop) {
  if (stop.cause == "f1") return "arrêté par F1";
  if (stop.cause == "break") return "arrêté par Ctrl+Break";
  if (stop.cause == "sigterm") return "arrêté par SIGTERM";
  if (stop.cause == "error")
    return "arrêté sur l'erreur " + std::to_string(stop.error) + " au cpt-pgm " + std::to_string(stop.place);
  // A refused start: the port line or the station lock could not be had.
  if (stop.cause == "port" || stop.cause == "lock") {
    std::string reason = stop.reason;
    if (reason.empty()) reason = stop.cause == "port" ? "ligne du port inaccessible" : "verrou inaccessible";
    // The first line stays one line whatever the setting held.
    for (char& c : reason)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return "arrêté au démarrage : " + reason;
  }
  return "arrêté (" + stop.cause + ")";
}

// The lines after the first, whatever the verdict.
std::string details(const StationStatus& st, std::time_t age) {
  std::string d;
  if (st.programme)
    d += "programme : " + std::to_string(st.programme->sessions) + " session(s) lue(s), " +
         std::to_string(st.programme->can_open) + " pouvant s'ouvrir\n";
  if (st.next_session)
    d += "prochaine session : " + session_text(*st.next_session) +
         (st.next_session->starts_at ? ", ouverture " + monitoring::iso_utc(*st.next_session->starts_at)
                                     : ", ne s'ouvre jamais") +
         "\n";
  if (st.session) d += "session en cours : " + session_text(*st.session) + "\n";
  if (const auto& dump = st.last_dump)
    d += "dernier vidage : " + std::string(dump->ok ? "réussi" : "échoué") + " en " +
         std::to_string(dump->attempts) + " essai(s), fin " + monitoring::iso_utc(dump->ended) + ", " +
         std::to_string(dump->listed) + " fichier(s) listés, " + std::to_string(dump->archived) +
         " archivés, " + std::to_string(dump->held) + " gardés non archivés" +
         (dump->set_aside > 0 ? ", " + std::to_string(dump->set_aside) + " non reçu(s) mis de côté" : "") + "\n";
  else
    d += "dernier vidage : aucun depuis le démarrage\n";
  d += "sessions : " + std::to_string(st.sessions_done) + " faites, " + std::to_string(st.dumps_failed) +
       " vidage(s) échoué(s), " + std::to_string(st.sessions_missed) + " manquée(s) (" +
       std::to_string(st.sessions_missed_since_ok) + " depuis le dernier vidage réussi)\n";
  d += "disque libre : local " + megabytes(st.disk_local) + ", DATA " + megabytes(st.disk_data) +
       " (seuil " + megabytes(st.disk_floor) + ")\n";
  if (st.clock_check == ClockCheck::kOff)
    d += "horloge : tenue par les programmes de la station (QIV1_CLOCK_CHECK=off), le noyau n'est "
         "pas interrogé\n";
  else if (!st.clock_synchronised)
    d += "horloge : état inconnu (le noyau ne le dit pas)\n";
  else
    d += std::string("horloge : ") + (*st.clock_synchronised ? "synchronisée" : "non synchronisée") + "\n";
  d += "mise à jour : " + monitoring::iso_utc(st.updated) + " (il y a " + std::to_string(age) +
       " s), pid " + std::to_string(st.pid) + "\n";
  return d;
}

// True when the status names a process of this machine, as this process
// sees pids, that is no longer running. A status from another boot or
// another pid namespace, or without the process's identity, says nothing.
bool controller_gone(const StationStatus& st) {
  if (st.process.boot_id.empty() && !st.process.boot_time) return false;
  const ProcessIdentity mine = own_identity();
  if (!same_boot(mine, st.process)) return false;
  if (!st.process.pid_namespace.empty() && !mine.pid_namespace.empty() &&
      st.process.pid_namespace != mine.pid_namespace)
    return false;
  return process_life(st.pid, st.process.start_time) == ProcessLife::kGone;
}

int report(int code, const std::string& summary, const std::string& more = "") {
  std::printf("QIV1 %s - %s\n%s", kCodeName[code], summary.c_str(), more.c_str());
  return code;
}

}  // namespace

int status(const Args& args) {
  if (args.size() > 1 || (args.size() == 1 && args[0].starts_with("-")))
    return report(kUnknown, "usage : qivstation status [REP]");
  std::string dir = kDefaultDir;
  if (const char* env = std::getenv("QIV1_STATUS_DIR"); env && *env) dir = env;
  if (!args.empty()) dir = args[0];

  std::string bytes;
  const std::string path = dir + "/qiv1.json";
  if (int rc = read_status_file(path, &bytes); rc != 0)
    return report(kUnknown, "pas d'état à lire : " + path + " : " + read_refusal(-rc));
  std::string why;
  const std::optional<StationStatus> read = monitoring::parse_status_json(bytes, &why);
  if (!read) return report(kUnknown, "état illisible : " + path + " : " + why);
  const StationStatus& st = *read;

  const std::time_t age = std::time(nullptr) - st.updated;
  // Shipping to the centre, when its status stands beside the controller's.
  const ShipReport ship = ship_report(dir, std::time(nullptr));
  const std::string more = details(st, age) + ship.lines;

  if (st.state == "stopped") return report(kCritical, "contrôleur " + stop_text(*st.stop), more);
  if (controller_gone(st))
    return report(kCritical, "le contrôleur (pid " + std::to_string(st.pid) + ") ne tourne plus", more);
  if (age > kStaleSeconds)
    return report(kCritical, "état périmé : pas de mise à jour depuis " + std::to_string(age) + " s", more);
  // The controller rewrites its status at least once a minute with this
  // machine's clock: a date well ahead is not today's news either.
  if (age < -kStaleSeconds)
    return report(kCritical, "état daté de " + std::to_string(-age) + " s dans le futur", more);

  std::string where = "en marche";
  if (st.state == "waiting" && st.next_session)
    where = "en attente de la " + session_text(*st.next_session);
  else if (st.state == "session" && st.session)
    where = session_text(*st.session) + " en cours";
  else if (st.state == "dump")
    where = "vidage en cours";

  std::string trouble;
  if (st.programme && st.programme->can_open == 0)
    trouble += ", aucune session ne peut s'ouvrir";
  else if (st.state == "waiting" && st.next_session && !st.next_session->starts_at)
    trouble += ", cette session ne peut pas s'ouvrir (attente sans fin)";
  const bool dump_ok = st.last_dump && st.last_dump->ok;
  if (st.last_dump && !st.last_dump->ok) trouble += ", dernier vidage échoué";
  if (st.last_dump && st.last_dump->held > 0)
    trouble += ", " + std::to_string(st.last_dump->held) + " fichier(s) gardés, non archivés";
  if (st.last_dump && st.last_dump->set_aside > 0)
    trouble += ", " + std::to_string(st.last_dump->set_aside) + " fichier(s) non reçu(s) mis de côté dans garde";
  if (st.sessions_missed_since_ok > 0)
    trouble += ", " + std::to_string(st.sessions_missed_since_ok) + " session(s) manquée(s)" +
               (dump_ok ? " depuis le dernier vidage réussi" : "");
  if (st.disk_low) trouble += ", espace disque bas" + ship.disk_hint;
  if (st.clock_check == ClockCheck::kKernel && st.clock_synchronised == false)
    trouble += ", horloge non synchronisée";
  trouble += ship.warnings;
  if (!trouble.empty()) return report(kWarning, where + trouble, more);
  return report(kOk, where + (dump_ok ? ", dernier vidage réussi" : ""), more);
}

}  // namespace qiv::station_tool
