// What the controller tells the outside world about itself: the state of
// the run as the status files show it, and its two renderings, qiv1.json
// (for people and scripts) and qiv1.prom (the Prometheus text format, for
// the node exporter's textfile collector).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace qiv::monitoring {

// Version of the qiv1.json layout: raised when a field changes meaning.
inline constexpr int kStatusVersion = 1;

// A session as the status shows it.
struct SessionMoment {
  int number = 0;         // 1 to 10
  int start_second = 0;   // second of the day, UTC
  int end_second = 0;
  std::time_t starts_at = 0;  // the UTC moment its window opens (opened)
};

struct LastDump {
  std::time_t ended = 0;
  bool ok = false;
  int attempts = 0;
  long listed = 0;   // the file count the presence test read
  int archived = 0;
  int held = 0;      // received files kept in local, not archived
};

struct StopMoment {
  std::string cause;  // "f1", "break", "sigterm", "error"; "port" or "lock" for a refused start
  int error = 0;      // for "error"
  int place = 0;
  std::string reason;  // for "port" and "lock": the start-up message (ASCII)
};

struct StationStatus {
  long pid = 0;
  std::time_t updated = 0;
  std::string state = "waiting";  // "waiting", "session", "dump", "stopped"
  std::optional<SessionMoment> next_session;
  std::optional<SessionMoment> session;
  int dump_attempt = 0;          // 1 to 3 while a dump runs, else 0
  std::optional<int> port;       // unknown until first written
  std::optional<LastDump> last_dump;
  long sessions_done = 0;        // sessions whose dump has ended
  long dumps_failed = 0;
  long sessions_missed = 0;
  std::optional<std::int64_t> disk_local;  // free bytes, unknown when unreadable
  std::optional<std::int64_t> disk_data;
  std::int64_t disk_floor = 0;   // QIV1_MIN_FREE_MB in bytes
  bool disk_low = false;         // local or DATA below the floor at the last check
  std::optional<bool> clock_synchronised;  // unknown when the kernel will not say
  std::optional<StopMoment> stop;
};

// "HH:MM:SS" of a second of the day.
std::string hms(int second_of_day);
// "YYYY-MM-DDTHH:MM:SSZ".
std::string iso_utc(std::time_t t);
// The time ISO text back (the same form only), or nothing.
std::optional<std::time_t> parse_iso_utc(const std::string& text);

// qiv1.json: one object, two-space indentation, a final line end.
std::string status_json(const StationStatus& status);
// qiv1.prom: # HELP and # TYPE before each metric; a metric whose value is
// not known has no sample.
std::string status_prom(const StationStatus& status);

}  // namespace qiv::monitoring
