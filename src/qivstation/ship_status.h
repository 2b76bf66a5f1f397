// What `qivstation ship` tells of the archive's way to the centre: how
// the last run went, the backlog (the archive's files not yet checked at
// the destination) and what retention did, as three files of one layout:
//   envoi/etat.json            beside the ledger, the memory of the runs
//                              (the last success, since when shipping
//                              fails, when every shipped file was last
//                              checked again), kept across boots;
//   STATUS_DIR/qiv1-ship.json  the same, for people and scripts;
//   STATUS_DIR/qiv1-ship.prom  its metrics, for the node exporter's
//                              textfile collector.
// qiv1-ship.json is read back here by `qivstation status`, which adds its
// lines and warnings to the controller's.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiv::station_tool {

inline constexpr int kShipStatusVersion = 1;
inline constexpr const char* kShipStateName = "etat.json";  // in envoi/
inline constexpr const char* kShipStatusJson = "qiv1-ship.json";
inline constexpr const char* kShipStatusProm = "qiv1-ship.prom";
// Shipping that has failed this long warns.
inline constexpr std::time_t kShipFailingWarns = 3600;
// A status of a configured shipping this old warns: the timer runs it
// every few minutes.
inline constexpr std::time_t kShipStatusStale = 3600;

// The outcomes of a run, in the order of kShipOutcomes.
enum class ShipOutcome { kOk, kPartial, kFailed };
inline constexpr std::string_view kShipOutcomes[] = {"ok", "partial", "failed"};

struct ShipStatus {
  std::time_t updated = 0;
  bool configured = false;
  std::string destination;  // QIV1_SHIP_TO
  ShipOutcome outcome =
      ShipOutcome::kOk;  // ok: nothing left; partial: the time bound left some; failed
  std::optional<std::time_t>
      last_success;  // the last run that reached the destination without error
  std::optional<std::time_t> failing_since;  // the first failed run since then
  std::string last_error;                    // one line ("" none), from rclone or the tool
  std::optional<std::time_t> last_check;     // every shipped file's hash last checked again
  long backlog_files = 0;                    // the archive's files not checked at the destination
  std::int64_t backlog_bytes = 0;
  std::optional<std::time_t> backlog_oldest;  // the oldest of them (its modification time)
  std::int64_t backlog_max_age = 6 * 3600;    // QIV1_SHIP_MAX_AGE_HOURS, in seconds
  long verified_files = 0;                    // the archive's files checked at the destination
  std::int64_t verified_bytes = 0;            // what retention could free
  long shipped_files = 0;                     // by the last run
  std::int64_t shipped_bytes = 0;
  long removed_files = 0;  // by the last run's retention
  std::int64_t removed_bytes = 0;
  std::optional<int> keep_days;  // QIV1_KEEP_DAYS
  bool operator==(const ShipStatus&) const = default;
};

// The JSON file: one object, two-space indentation, a final line end.
std::string ship_status_json(const ShipStatus& status);
// The metrics (qiv1_ship_*), # HELP and # TYPE before each; a value not
// known has no sample.
std::string ship_status_prom(const ShipStatus& status);
// The JSON read back, whatever its bytes: the status, or nothing with
// `*why` naming what is wrong (in French). Never throws.
std::optional<ShipStatus> parse_ship_status(std::string_view bytes, std::string* why);

// What `qivstation status` adds for shipping, read from `status_dir` at
// `now`: its detail lines (each ending with a line end), the warnings
// (each ", ..." to follow the summary) and, for a low disk, how much
// retention could free. All empty when shipping has no status there.
struct ShipReport {
  std::string lines;
  std::string warnings;
  std::string disk_hint;
};
ShipReport ship_report(const std::string& status_dir, std::time_t now);

}  // namespace qiv::station_tool
