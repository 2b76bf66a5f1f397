// Keeping the previous run's execution log before the controller starts
// again and empties it: "qiv1.out" of the station's pgm moves into the
// station's history folder under the UTC time it was kept, and the history
// is held to a number of logs and an age. All file work goes through fs().
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace qiv::station_tool {

// The station's history folder, beside pgm.
inline constexpr const char* kHistoryFolder = "historique";

struct KeepLogSettings {
  std::string pgm;      // the station's program directory (holds qiv1.out)
  std::string history;  // the history folder (made when missing)
  int keep_count =
      50;              // kept logs of each kind held at most (the one just kept counts; at least 1)
  int keep_days = 90;  // kept logs older than this many days go (0: no age bound)
};

struct KeepLogResult {
  bool ok = true;       // false: something went wrong (said in `error`)
  std::string kept;     // the name given to the kept log, "" when none was kept
  int removed = 0;      // older kept logs removed by the bounds
  int repeated = 0;     // starts in the run of identical logs without a session
                        // the log just kept ends (0: it ends none); the run's
                        // note is read up to 10^9 (beyond: damaged, counted
                        // again from its logs)
  std::string message;  // what was done
  std::string error;    // why it went wrong, for standard error
};

// Moves the previous log (found as the controller finds it, whatever the
// case of its name) into the history as "qiv1-YYYYMMDD-HHMMSSZ.out" for
// time `now`, then holds the history to its bounds. The log is renamed
// when it can be, else copied (then flushed) and only then removed, so no
// failure ever loses it: on any failure it stays where it was, or both
// copies stay. No previous log is no error.
//
// The log of a controller that holds the station's lock (pgm/qiv1.lock) is
// its current log: it stays where it is, and the message says so (no
// error). keep-log holds that lock itself while it moves the log, so no
// controller starting meanwhile empties it; it never makes the lock file.
//
// A log that ends in NUL bytes (a power cut keeps the lines written since
// the last flush as zeros of their length) is kept without them: its bytes
// up to the cut are written anew (flushed), then the original removed, and
// the message says where it was cut. Every other log keeps every byte.
//
// The history holds two kinds of kept logs, each bounded on its own, so
// that a run of failing starts never pushes out the record of the last
// measuring run:
//   - the log of a run that began at least one session (it holds the
//     session step's line) goes only when more than `keep_count` such logs
//     are newer or it is older than `keep_days`;
//   - the log of a run that stopped before its first session goes the same
//     way among such logs; besides, of each run of consecutive logs of this
//     kind with the same bytes, only the first and the latest stay, and the
//     note "<first's name without .out>.repetitions" says how many starts
//     the run holds and when it began and ended.
// A log that cannot be read counts as one that began a session. The log
// just kept is never removed. Only names that kept_log_name() accepts, and
// the notes of such names, are ever removed: every other file of the
// history is the operator's.
KeepLogResult keep_previous_log(const KeepLogSettings& settings, std::time_t now);

// A kept log's name: exactly "qiv1-YYYYMMDD-HHMMSSZ.out", or with "-N"
// (1 to 999, no leading zero) before ".out" for the N-th further log kept
// in the same second, with a real date and time of day (UTC).
struct KeptLogName {
  std::time_t time = 0;  // the UTC time the name holds
  int sequence = 0;      // N, 0 without it
};
std::optional<KeptLogName> kept_log_name(const std::string& name);

// The UTC time a kept log's name holds, or -1 when the name is not one of
// a kept log (kept_log_name()).
std::time_t kept_log_time(const std::string& name);

}  // namespace qiv::station_tool
