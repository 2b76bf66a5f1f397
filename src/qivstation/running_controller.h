// The controller that runs a station now, as the station's lock and the
// controller's status file tell it, for the tools that compare what runs
// with what is on disk (check, apply). Only reads.
#pragma once

#include <optional>
#include <string>

#include "monitoring/station_status.h"

namespace qiv::station_tool {

// The status directory the tools read: QIV1_STATUS_DIR, else the service's
// runtime directory /run/qiv1.
std::string status_directory();

struct RunningController {
  long pid = 0;  // the holder of the station's lock: 0 none, -1 held by no pid known
  // Its status, when the status file is that process's and says it runs.
  std::optional<monitoring::StationStatus> status;
  // It runs in a unit of the service manager (its control group names a
  // ".service" as its last part), which starts it again when its run ends.
  bool under_service = false;
};

// The controller of the station whose program directory is `pgm`, with
// the status file of `status_dir` ("" none).
RunningController running_controller(const std::string& pgm, const std::string& status_dir);

// The status file of `status_dir` when it is the running process `pid`'s.
std::optional<monitoring::StationStatus> status_of_controller(long pid,
                                                              const std::string& status_dir);

// Whether process `pid` runs in a unit of the service manager:
// /proc/PID/cgroup names a control group whose last part ends in ".service".
bool runs_under_service(long pid);

}  // namespace qiv::station_tool
