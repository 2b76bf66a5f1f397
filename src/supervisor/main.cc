// qiv1: the station controller. Takes no arguments; always exits with 0.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "display/layout.h"
#include "monitoring/event_hook.h"
#include "monitoring/report.h"
#include "monitoring/station_watch.h"
#include "platform/clock.h"
#include "platform/clock_watch.h"
#include "platform/command_runner.h"
#include "platform/file_system.h"
#include "platform/marks.h"
#include "platform/port.h"
#include "platform/station_lock.h"
#include "platform/terminal.h"
#include "services/observer.h"
#include "supervisor/controller.h"
#include "supervisor/service_notifier.h"

namespace {

// The station directory: the parent of the start directory (pgm).
std::string station_directory() {
  std::string path;
  // Unnamed, the station is still found from the start directory.
  return qiv::fs().real_path("..", &path) == 0 ? path : "..";
}

}  // namespace

int main() {
  qiv::marks::install_signal_handlers();
  // One controller per station: a second one stops here, before the port
  // (whose driver may be claimed by the first) and before any file. The
  // lock's descriptor stays open until the process ends.
  int holder = 0;
  if (qiv::take_station_lock(qiv::kStationLockName, &holder) == -1) {
    std::fputs(qiv::already_running_message(holder).c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  // Start-up check: a port line that cannot be written ends the run before
  // anything is opened, with one message and no line end.
  qiv::PortRefusal why;
  std::unique_ptr<qiv::Port> port = qiv::open_port_from_environment(&why);
  if (!port) {
    std::fputs(qiv::port_refusal_message(why).c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  // Those who watch the run: the service manager, when it asked for news.
  qiv::Observers observers;
  std::unique_ptr<qiv::ServiceNotifier> notifier = qiv::ServiceNotifier::from_environment();
  if (notifier) observers.add(notifier.get());

  qiv::SystemClock clock;
  qiv::SpawnRunner runner(qiv::command_limits_from_environment());

  // Those who watch the run from afar: the status files and the event hook.
  const std::string station = station_directory();
  std::unique_ptr<qiv::monitoring::EventHook> hook;
  if (const char* program = std::getenv("QIV1_EVENT_HOOK"); program && *program)
    hook = std::make_unique<qiv::monitoring::EventHook>(program, station,
                                                        qiv::monitoring::report_on_stderr);
  qiv::monitoring::WatchSettings settings =
      qiv::monitoring::settings_from_environment(station, qiv::monitoring::report_on_stderr);
  std::unique_ptr<qiv::monitoring::StationWatch> station_watch;
  if (hook || !settings.status_dir.empty()) {
    station_watch = std::make_unique<qiv::monitoring::StationWatch>(
        std::move(settings), qiv::monitoring::WatchSources{}, hook.get());
    observers.add(station_watch.get());
  }

  std::unique_ptr<qiv::Terminal> terminal = qiv::open_terminal();
  qiv::SystemClockWatch watch;
  return qiv::run_controller(clock, *port, *terminal, runner, &observers, &watch);
}
