// qivstation status [DIR]: the controller's state as its status file tells
// it, in a few French lines, with the exit status of a monitoring plugin:
//   0 running, and the last dump (if any) passed;
//   1 the last dump failed, the disk is low or the clock unsynchronised;
//   2 the controller has stopped, or the status is older than three minutes;
//   3 no status to read.
// DIR is the status directory: by default QIV1_STATUS_DIR, else the
// service's runtime directory /run/qiv1.
#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "monitoring/station_status.h"
#include "platform/file_system.h"
#include "qivstation/tool.h"

namespace qiv::station_tool {
namespace {

constexpr const char* kDefaultDir = "/run/qiv1";
constexpr std::time_t kStaleSeconds = 180;

enum Code { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };
constexpr const char* kCodeName[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

using Json = nlohmann::json;

// The file's bytes, or -errno.
int read_whole(const std::string& path, std::string* bytes) {
  const int fd = fs().open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fd;
  char buffer[65536];
  const ssize_t n = read_fully(fd, buffer, sizeof buffer);
  fs().close(fd);
  if (n < 0) return int(n);
  bytes->assign(buffer, size_t(n));
  return 0;
}

// The member `key` of `j`, or null when `j` is no object or has no such
// member (a file of any shape can be read: a missing member of a constant
// object cannot be indexed).
const Json& member(const Json& j, const char* key) {
  static const Json kNull;
  if (!j.is_object()) return kNull;
  const auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}

// A whole number's digits; "?" for anything else (a fraction, a number too
// big for 64 bits, which could not be converted).
std::string whole_text(const Json& v) {
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  return "?";
}

std::string text(const Json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "?";
}

std::string number(const Json& j, const char* key) { return whole_text(member(j, key)); }

std::string megabytes(const Json& v) {
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>() / (1024 * 1024)) + " Mo";
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>() / (1024 * 1024)) + " Mo";
  return "inconnu";
}

std::string session_text(const Json& s) {
  return "session " + number(s, "number") + " de " + text(s, "start") + " a " + text(s, "end") + " TU";
}

std::string stop_text(const Json& stop) {
  const std::string cause = text(stop, "cause");
  if (cause == "f1") return "arrete par F1";
  if (cause == "break") return "arrete par Ctrl+Break";
  if (cause == "sigterm") return "arrete par SIGTERM";
  if (cause == "error")
    return "arrete sur l'erreur " + number(stop, "error") + " au cpt-pgm " + number(stop, "place");
  return "arrete";
}

int report(int code, const std::string& summary, const std::string& details = "") {
  std::printf("QIV1 %s - %s\n%s", kCodeName[code], summary.c_str(), details.c_str());
  return code;
}

}  // namespace

int status(const Args& args) {
  if (args.size() > 1) {
    std::fputs("usage : qivstation status [REP]\n", stderr);
    return kUnknown;
  }
  std::string dir = kDefaultDir;
  if (const char* env = std::getenv("QIV1_STATUS_DIR"); env && *env) dir = env;
  if (!args.empty()) dir = args[0];

  std::string bytes;
  const std::string path = dir + "/qiv1.json";
  if (int rc = read_whole(path, &bytes); rc != 0)
    return report(kUnknown, "pas d'etat a lire : " + path + " : " + std::strerror(-rc));
  const Json j = Json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("state"))
    return report(kUnknown, "etat illisible : " + path);

  const std::string state = text(j, "state");
  const auto updated = monitoring::parse_iso_utc(text(j, "updated"));
  const std::time_t now = std::time(nullptr);
  const long age = updated ? long(now - *updated) : -1;

  // The details, whatever the verdict.
  std::string d;
  if (member(j, "next_session").is_object())
    d += "prochaine session : " + session_text(member(j, "next_session")) + ", ouverture " +
         text(member(j, "next_session"), "starts_at") + "\n";
  if (member(j, "session").is_object())
    d += "session en cours : " + session_text(member(j, "session")) + "\n";
  const Json& dump = j.contains("last_dump") ? j["last_dump"] : Json();
  const bool dump_failed = dump.is_object() && text(dump, "outcome") != "ok";
  if (dump.is_object())
    d += "dernier vidage : " + std::string(dump_failed ? "echoue" : "reussi") + " en " +
         number(dump, "attempts") + " essai(s), fin " + text(dump, "ended") + ", " +
         number(dump, "listed") + " fichier(s) listes, " + number(dump, "archived") + " archives, " +
         number(dump, "held") + " gardes dans local\n";
  else
    d += "dernier vidage : aucun depuis le demarrage\n";
  d += "sessions : " + number(j, "sessions_done") + " faites, " + number(j, "dumps_failed") +
       " vidage(s) echoue(s), " + number(j, "sessions_missed") + " manquee(s)\n";
  const Json& disk = j.contains("disk") ? j["disk"] : Json();
  const bool disk_low = disk.is_object() && member(disk, "low") == Json(true);
  if (disk.is_object())
    d += "disque libre : local " + megabytes(member(disk, "local")) + ", DATA " +
         megabytes(member(disk, "DATA")) + " (seuil " + megabytes(member(disk, "min_free")) + ")\n";
  const Json& sync = j.contains("clock_synchronised") ? j["clock_synchronised"] : Json();
  const bool unsynced = sync.is_boolean() && !sync.get<bool>();
  d += std::string("horloge : ") +
       (sync.is_boolean() ? (unsynced ? "non synchronisee" : "synchronisee") : "etat inconnu") + "\n";
  d += "mise a jour : " + text(j, "updated") + (age >= 0 ? " (il y a " + std::to_string(age) + " s)" : "") +
       ", pid " + number(j, "pid") + "\n";

  if (state == "stopped") {
    const Json& stop = member(j, "stop");
    return report(kCritical, "controleur " + (stop.is_object() ? stop_text(stop) : "arrete"), d);
  }
  if (!updated || age > kStaleSeconds)
    return report(kCritical, "etat perime : pas de mise a jour depuis " +
                                 (updated ? std::to_string(age) + " s" : "une date illisible"), d);

  std::string where;
  if (state == "waiting" && member(j, "next_session").is_object())
    where = "en attente de la " + session_text(member(j, "next_session"));
  else if (state == "session" && member(j, "session").is_object())
    where = session_text(member(j, "session")) + " en cours";
  else if (state == "dump")
    where = "vidage en cours";
  else
    where = "en marche";

  std::string trouble;
  if (dump_failed) trouble += ", dernier vidage echoue";
  if (disk_low) trouble += ", espace disque bas";
  if (unsynced) trouble += ", horloge non synchronisee";
  if (!trouble.empty()) return report(kWarning, where + trouble, d);
  return report(kOk, where + (dump.is_object() ? ", dernier vidage reussi" : ""), d);
}

}  // namespace qiv::station_tool
