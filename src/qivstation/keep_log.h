// Keeping the previous run's execution log before the controller starts
// again and empties it: "qiv1.out" of the station's pgm moves into the
// station's history folder under the UTC time it was kept, and the history
// is held to a number of logs and an age. All file work goes through fs().
#pragma once

#include <ctime>
#include <string>

namespace qiv::station_tool {

// The station's history folder, beside pgm.
inline constexpr const char* kHistoryFolder = "historique";

struct KeepLogSettings {
  std::string pgm;     // the station's program directory (holds qiv1.out)
  std::string history; // the history folder (made when missing)
  int keep_count = 50; // kept logs held at most (the one just kept counts; at least 1)
  int keep_days = 90;  // kept logs older than this many days go (0: no age bound)
};

struct KeepLogResult {
  bool ok = true;         // false: something went wrong (said in `error`)
  std::string kept;       // the name given to the kept log, "" when none was kept
  int removed = 0;        // older kept logs removed by the bounds
  std::string message;    // what was done
  std::string error;      // why it went wrong, for standard error
};

// Moves the previous log (found as the controller finds it, whatever the
// case of its name) into the history as "qiv1-YYYYMMDD-HHMMSSZ.out" for
// time `now`, then removes the oldest kept logs beyond the bounds. The log
// is renamed when it can be, else copied (then flushed) and only then
// removed, so no failure ever loses it: on any failure it stays where it
// was, or both copies stay. The log just kept is never removed by the
// bounds. No previous log is no error.
KeepLogResult keep_previous_log(const KeepLogSettings& settings, std::time_t now);

// The UTC time a kept log's name holds, or -1 when the name is not one of
// a kept log.
std::time_t kept_log_time(const std::string& name);

}  // namespace qiv::station_tool
