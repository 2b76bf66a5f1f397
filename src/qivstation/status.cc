#include "qivstation/status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "monitoring/station_status.h"
#include "platform/errno_text.h"
#include "platform/file_system.h"
#include "platform/process_identity.h"
#include "platform/sha256.h"
#include "qivstation/running_controller.h"
#include "qivstation/ship_status.h"
#include "runtime/observer.h"
#include "version.h"

namespace qiv::station_tool {
namespace {

using monitoring::ClockCheck;
using monitoring::SessionMoment;
using monitoring::StationStatus;

constexpr std::time_t kStaleSeconds = monitoring::kStatusSilentSeconds;
// Past the deadline the status names, this long without an update is a
// hung controller (a pass or a step may take some seconds).
constexpr std::time_t kHungGraceSeconds = 30;
constexpr size_t kLargestStatus = 65536;
// A programme file larger than this is not read for its digest.
constexpr size_t kLargestProgramme = 1 << 20;
// A run ended for a restart starts again within seconds; one not started
// again by then is a stopped controller.
constexpr std::time_t kRestartGraceSeconds = 120;
// An upgrade waits for an idle moment; one not applied after a day is
// something to look at.
constexpr std::time_t kUpgradeGraceSeconds = 86400;

enum Code {
  kOk = kStatusOk,
  kWarning = kStatusWarning,
  kCritical = kStatusCritical,
  kUnknown = kStatusUnknown
};
constexpr const char* kCodeName[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// Why a status file could not be read, in French (a monitoring line
// carries no English text of the system's): errno_text, but for the
// refusals read_status_file gives its own meaning.
std::string read_refusal(int e) {
  switch (e) {
    case EACCES:
    case EPERM: return "lecture refusée";
    case EFBIG: return "fichier de plus de 64 Kio";
    case ENXIO:
    case EINVAL: return "ce n'est pas un fichier ordinaire";
  }
  return errno_text(e);
}

// The file's bytes, or -errno (-EINVAL: not a regular file, -EFBIG: larger
// than any status file). Never waits on a FIFO left under the name.
int read_status_file(const std::string& path, std::string* bytes, size_t largest = kLargestStatus) {
  const int fd = fs().open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fd;
  struct stat st {};
  int rc = fs().fstat(fd, &st);
  if (rc == 0 && !S_ISREG(st.st_mode)) rc = -EINVAL;
  if (rc == 0) {
    std::string buffer(largest + 1, '\0');
    const ssize_t n = read_fully(fd, buffer.data(), buffer.size());
    if (n < 0)
      rc = int(n);
    else if (size_t(n) > largest)
      rc = -EFBIG;
    else
      bytes->assign(buffer.data(), size_t(n));
  }
  fs().close(fd);
  return rc;
}

std::string megabytes(std::int64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " Mo"; }

// A free space, or why it is unknown.
std::string space_text(const std::optional<std::int64_t>& bytes, const std::string& error) {
  if (bytes) return megabytes(*bytes);
  if (error.empty()) return "non mesuré";  // before the start-up's first look
  if (error == "ENOENT") return "absent";
  if (error == "ENOTDIR") return "n'est pas un répertoire";
  if (error == "EACCES" || error == "EPERM") return "inaccessible (accès refusé)";
  return "illisible (" + error + ")";
}

// "1er", "2e", "3e".
std::string ordinal(int n) { return n == 1 ? "1er" : std::to_string(n) + "e"; }

// Where the received files outside the archive wait: "3 dans garde",
// "1 dans local, 3 dans garde".
std::string places_text(const monitoring::Unarchived& u) {
  std::string t;
  if (u.local > 0) t = std::to_string(u.local) + " dans local";
  if (u.garde > 0) t += (t.empty() ? "" : ", ") + std::to_string(u.garde) + " dans garde";
  return t;
}

std::string session_text(const SessionMoment& s) {
  return "session " + std::to_string(s.number) + " de " + monitoring::hms(s.start_second) + " à " +
         monitoring::hms(s.end_second) + " TU";
}

// Whether the programme file the controller loaded now holds other bytes:
// nothing when that cannot be told (no digest, the file unreadable).
std::optional<bool> programme_changed(const StationStatus& st, std::string* why) {
  if (!st.programme || st.programme->file.empty() || st.programme->digest.empty())
    return std::nullopt;
  std::string bytes;
  if (const int rc = read_status_file(st.programme->file, &bytes, kLargestProgramme); rc != 0) {
    // Removed since: the next start stops on it (error 53), so say it.
    if (rc == -ENOENT) return true;
    *why = read_refusal(-rc);
    return std::nullopt;
  }
  return sha256_hex(bytes) != st.programme->digest;
}

// When a restart asked for comes: after the session named (whose end the
// status gives, when it is the one under way or waited for), or at the
// next moment of waiting that allows it.
std::string restart_text(const StationStatus& st) {
  const monitoring::RestartPlan& r = *st.restart;
  std::string end_note;
  for (const std::optional<SessionMoment>& s : {st.session, st.next_session})
    if (r.after_session > 0 && s && s->number == r.after_session) {
      end_note = " (fin " + monitoring::hms(s->end_second) + " TU)";
      break;
    }
  return "redémarrage demandé le " + monitoring::iso_utc(r.requested) + " : " +
         restart_when(r.after_session, end_note);
}

// The lines after the first, whatever the verdict.
std::string details(const StationStatus& st, std::time_t age, std::optional<bool> changed,
                    const std::string& unread) {
  const bool stopped = st.state == "stopped";
  std::string d;
  if (!st.station.empty())
    d += "station : " + st.station +
         (st.software_version.empty() ? std::string() : ", qiv1 " + st.software_version) + "\n";
  if (st.programme) {
    const monitoring::ProgrammeFacts& p = *st.programme;
    d += "programme : " + std::to_string(p.sessions) + " session(s) lue(s), " +
         std::to_string(p.can_open) + " pouvant s'ouvrir" +
         (p.read ? ", lu le " + monitoring::iso_utc(*p.read) : "") +
         (p.digest.empty() ? "" : " (sha256 " + p.digest + ")") + "\n";
    if (changed == true)
      d += "programme modifié, pas encore appliqué : " + p.file +
           " n'est plus celui que le contrôleur a lu\n";
    else if (!unread.empty() && !stopped)
      d += "programme : " + p.file + " illisible (" + unread +
           "), pas comparé à celui que le contrôleur a lu\n";
  }
  if (st.restart && !stopped) d += restart_text(st) + "\n";
  if (st.executable && st.executable->replaced && !stopped)
    d += "mise à jour pas encore appliquée : " + st.executable->path + " remplacé" +
         (st.executable->replaced_since
              ? " le " + monitoring::iso_utc(*st.executable->replaced_since)
              : "") +
         (st.software_version.empty() || st.software_version == kVersion
              ? std::string()
              : ", le contrôleur tourne en version " + st.software_version +
                    ", qivstation est en " + kVersion) +
         "\n";
  // A stopped controller waits for no session (an older writer kept it).
  if (st.next_session && !stopped)
    d += "prochaine session : " + session_text(*st.next_session) +
         (st.next_session->starts_at
              ? ", ouverture " + monitoring::iso_utc(*st.next_session->starts_at)
              : ", ne s'ouvre jamais") +
         "\n";
  if (st.session && !stopped) d += "session en cours : " + session_text(*st.session) + "\n";
  if (st.state == "dump" && st.dump_attempt > 0)
    d += "vidage en cours : essai " + std::to_string(st.dump_attempt) + " sur " +
         std::to_string(kDumpAttempts) + "\n";
  if (const auto& dump = st.last_dump)
    d += "dernier vidage : " + std::string(dump->ok ? "réussi" : "échoué") + " en " +
         std::to_string(dump->attempts) + " essai(s), fin " + monitoring::iso_utc(dump->ended) +
         ", " + std::to_string(dump->listed) + " fichier(s) listés, " +
         std::to_string(dump->archived) + " archivés, " + std::to_string(dump->held) +
         " gardés non archivés" +
         (dump->set_aside > 0 ? ", " + std::to_string(dump->set_aside) + " non reçu(s) mis de côté"
                              : "") +
         "\n";
  else
    d += "dernier vidage : aucun depuis le démarrage\n";
  if (st.unarchived)
    d += "fichiers reçus hors de l'archive : " + std::to_string(st.unarchived->local) +
         " dans local, " + std::to_string(st.unarchived->garde) + " dans garde\n";
  d += "sessions : " + std::to_string(st.sessions_done) + " faites, " +
       std::to_string(st.dumps_failed) + " vidage(s) échoué(s), " +
       std::to_string(st.dumps_retried) + " réussi(s) après plus d'un essai, " +
       std::to_string(st.sessions_missed) + " manquée(s) (" +
       std::to_string(st.sessions_missed_since_ok) + " depuis le dernier vidage réussi)\n";
  d += "disque libre : local " + space_text(st.disk_local, st.disk_local_error) + ", DATA " +
       space_text(st.disk_data, st.disk_data_error) + " (seuil " + megabytes(st.disk_floor) + ")\n";
  const bool refused = stopped && st.stop && (st.stop->cause == "port" || st.stop->cause == "lock");
  if (st.clock_check == ClockCheck::kOff)
    d += "horloge : tenue par les programmes de la station (QIV1_CLOCK_CHECK=off), le noyau n'est "
         "pas interrogé\n";
  else if (refused)
    d += "horloge : non demandée au noyau (démarrage refusé)\n";
  else if (!st.programme)
    // The kernel is asked once the programme is read.
    d += std::string("horloge : pas encore demandée au noyau (") +
         (stopped ? "arrêt avant la lecture du programme" : "démarrage en cours") + ")\n";
  else if (!st.clock_synchronised)
    d += "horloge : état inconnu (le noyau ne le dit pas)\n";
  else
    d += std::string("horloge : ") +
         (*st.clock_synchronised ? "synchronisée" : "non synchronisée") + "\n";
  d += "mise à jour : " + monitoring::iso_utc(st.updated) + " (il y a " + std::to_string(age) +
       " s), pid " + std::to_string(st.pid) +
       (st.deadline && !stopped ? ", la suivante avant " + monitoring::iso_utc(*st.deadline) : "") +
       "\n";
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

std::time_t (*status_clock)() = [] { return std::time(nullptr); };

std::string restart_when(int after_session, const std::string& end_note) {
  if (after_session <= 0) return "à la prochaine attente qui le permet";
  return "après la session " + std::to_string(after_session) + end_note + " et son vidage";
}

int status(const Args& args) {
  if (args.size() > 1 || (args.size() == 1 && args[0].starts_with("-")))
    return report(kUnknown, "usage : qivstation status [REP]");
  std::string dir = status_directory();
  if (!args.empty()) dir = args[0];

  std::string bytes;
  const std::string path = dir + "/qiv1.json";
  if (int rc = read_status_file(path, &bytes); rc != 0)
    return report(kUnknown, "pas d'état à lire : " + path + " : " + read_refusal(-rc));
  std::string why;
  const std::optional<StationStatus> read = monitoring::parse_status_json(bytes, &why);
  if (!read) return report(kUnknown, "état illisible : " + path + " : " + why);
  const StationStatus& st = *read;

  const std::time_t now = status_clock();
  const std::time_t age = now - st.updated;
  // Shipping to the centre, when its status stands beside the controller's.
  const ShipReport ship = ship_report(dir, now);
  std::string unread;
  const std::optional<bool> changed =
      st.state == "stopped" ? std::nullopt : programme_changed(st, &unread);
  const std::string more = details(st, age, changed, unread) + ship.lines;

  // A run ended for a restart: started again within seconds, normally.
  if (st.state == "stopped" && st.stop->cause == "reload" && age <= kRestartGraceSeconds)
    return report(kOk,
                  "redémarrage en cours (arrêté pour redémarrer il y a " +
                      std::to_string(std::max<std::time_t>(age, 0)) + " s)",
                  more);
  if (st.state == "stopped")
    return report(kCritical, monitoring::recorded_stop_words(*st.stop), more);
  if (controller_gone(st))
    return report(kCritical, "le contrôleur (pid " + std::to_string(st.pid) + ") ne tourne plus",
                  more);
  if (age > kStaleSeconds)
    return report(kCritical,
                  "état périmé : pas de mise à jour depuis " + std::to_string(age) + " s", more);
  // The controller rewrites its status at least once a minute with this
  // machine's clock: a date well ahead is not today's news either.
  if (age < -kStaleSeconds)
    return report(kCritical, "état daté de " + std::to_string(-age) + " s dans le futur", more);
  // Stopped in its tracks (SIGSTOP, a step that never returns): the
  // moment it said it would write again is well past.
  if (st.deadline && now > *st.deadline + kHungGraceSeconds)
    return report(kCritical,
                  "contrôleur bloqué : pas de mise à jour depuis " + std::to_string(age) +
                      " s, attendue avant " +
                      monitoring::hms(int((*st.deadline % 86400 + 86400) % 86400)) + " TU",
                  more);

  std::string where = "en marche";
  if (st.state == "waiting" && st.next_session)
    where = "en attente de la " + session_text(*st.next_session);
  else if (st.state == "session" && st.session)
    where = session_text(*st.session) + " en cours";
  else if (st.state == "dump")
    where = std::string("vidage") +
            (st.session ? " de la session " + std::to_string(st.session->number) : "") +
            " en cours" +
            (st.dump_attempt > 0 ? ", essai " + std::to_string(st.dump_attempt) + " sur " +
                                       std::to_string(kDumpAttempts)
                                 : "");

  std::string trouble;
  if (st.programme && st.programme->can_open == 0)
    trouble += ", aucune session ne peut s'ouvrir";
  else if (st.state == "waiting" && st.next_session && !st.next_session->starts_at)
    trouble += ", cette session ne peut pas s'ouvrir (attente sans fin)";
  if (st.state == "dump" && st.dump_attempt == 2) trouble += ", le 1er essai n'a rien reçu";
  if (st.state == "dump" && st.dump_attempt > 2)
    trouble += ", les " + std::to_string(st.dump_attempt - 1) + " premiers essais n'ont rien reçu";
  const bool dump_ok = st.last_dump && st.last_dump->ok;
  if (st.last_dump && !st.last_dump->ok) trouble += ", dernier vidage échoué";
  if (dump_ok && st.last_dump->attempts > 1)
    trouble += ", dernier vidage réussi au " + ordinal(st.last_dump->attempts) + " essai";
  // Counted at the start and at each dump's end; an older writer gave
  // only the last dump's count.
  if (st.unarchived && st.unarchived->local + st.unarchived->garde > 0)
    trouble += ", " + std::to_string(st.unarchived->local + st.unarchived->garde) +
               " fichier(s) reçu(s) pas encore archivé(s) (" + places_text(*st.unarchived) + ")";
  else if (!st.unarchived && st.last_dump && st.last_dump->held > 0)
    trouble +=
        ", " + std::to_string(st.last_dump->held) + " fichier(s) reçu(s) pas encore archivé(s)";
  if (st.last_dump && st.last_dump->set_aside > 0)
    trouble += ", " + std::to_string(st.last_dump->set_aside) +
               " fichier(s) non reçu(s) mis de côté dans garde";
  if (st.sessions_missed_since_ok > 0)
    trouble += ", " + std::to_string(st.sessions_missed_since_ok) + " session(s) manquée(s)" +
               (dump_ok ? " depuis le dernier vidage réussi" : "");
  if (!st.disk_local_error.empty())
    trouble += ", local " + space_text(std::nullopt, st.disk_local_error);
  if (!st.disk_data_error.empty())
    trouble +=
        ", DATA " + space_text(std::nullopt, st.disk_data_error) + " : rien ne peut être archivé";
  if (st.disk_low) trouble += ", espace disque bas" + ship.disk_hint;
  if (st.clock_check == ClockCheck::kKernel && st.clock_synchronised == false)
    trouble += ", horloge non synchronisée";
  trouble += ship.warnings;
  // A programme written but not applied: the station runs another one.
  if (changed == true && !st.restart) trouble += ", programme modifié, pas encore appliqué";
  if (st.executable && st.executable->replaced && st.executable->replaced_since &&
      now - *st.executable->replaced_since > kUpgradeGraceSeconds)
    trouble += ", mise à jour installée depuis plus d'un jour, pas encore appliquée";
  if (!trouble.empty()) return report(kWarning, where + trouble, more);
  return report(kOk, where + (dump_ok ? ", dernier vidage réussi" : ""), more);
}

}  // namespace qiv::station_tool
