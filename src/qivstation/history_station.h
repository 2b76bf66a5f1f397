// What `qivstation history` finds of the station now, beside its records:
// the controller (the station's lock, its holder, the status file) and the
// machine it stands on (the free space of local and DATA, the clock).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "monitoring/station_status.h"
#include "qivstation/history.h"
#include "qivstation/history_sources.h"

namespace qiv::station_tool {

// The controller now, through `sources`: running (the lock's holder, with
// what its status file says it is doing), hung (stopped by a signal, or
// its status silent too long), or stopped with the stop its status file
// recorded when that file is `current`'s run (the current log, nullptr
// when there is none; `last_keep` the latest keep of a log). The status
// file read, when it is the controller's, goes to `*status`; what could
// not be read of it becomes a line of `*remarks`.
HistoryController controller_now(const std::string& pgm, const HistorySources& sources,
                                 const LogSource* current, Moment last_keep, Moment now,
                                 std::vector<std::string>* remarks,
                                 std::optional<monitoring::StationStatus>* status);

// What the station under `root` stands on: the free space of local and
// DATA against the floor, and the clock, as the controller's `status` saw
// it when there is one, else as `sources` tell.
HistoryMachine machine_now(const std::string& root, const HistorySources& sources,
                           const std::optional<monitoring::StationStatus>& status);

}  // namespace qiv::station_tool
