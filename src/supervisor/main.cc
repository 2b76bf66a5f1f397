// qiv1: the station controller. Takes no arguments. Exits with 0 after every
// stop of a run and when another controller runs in the station; with 1
// when it refuses to start (the port line or the station lock cannot be had).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "display/layout.h"
#include "monitoring/event_hook.h"
#include "monitoring/report.h"
#include "monitoring/service_notifier.h"
#include "monitoring/station_watch.h"
#include "platform/clock.h"
#include "platform/clock_watch.h"
#include "platform/command_runner.h"
#include "platform/errno_text.h"
#include "platform/file_system.h"
#include "platform/journal_relay.h"
#include "platform/marks.h"
#include "platform/port.h"
#include "platform/station_lock.h"
#include "platform/terminal.h"
#include "runtime/observer.h"
#include "supervisor/controller.h"
#include "supervisor/restart_request_file.h"
#include "supervisor/stop_reason.h"

namespace {

constexpr int kRefused = 1;

// The station directory: the parent of the start directory (pgm).
std::string station_directory() {
  std::string path;
  // Unnamed, the station is still found from the start directory.
  return qiv::fs().real_path("..", &path) == 0 ? path : "..";
}

// The lock file's full path, for the message (the start directory's name
// may be all the operator lacks).
std::string lock_path() {
  std::string path;
  return qiv::fs().real_path(".", &path) == 0 ? path + "/" + qiv::kStationLockName
                                              : std::string(qiv::kStationLockName);
}

}  // namespace

int main() {
  // First, before any descriptor is opened: what goes to the journal goes
  // there as lines of UTF-8.
  qiv::relay_to_journal();
  qiv::marks::install_signal_handlers();
  // Those who watch the run from afar: the status files and the event hook,
  // made once the lock is settled (a second controller makes none: it
  // touches nothing), so that a lock that cannot be had is reported.
  const std::string station = station_directory();
  std::unique_ptr<qiv::monitoring::EventHook> hook;
  std::unique_ptr<qiv::monitoring::StationWatch> station_watch;
  auto watch_the_run = [&] {
    qiv::monitoring::WatchSettings settings =
        qiv::monitoring::settings_from_environment(station, qiv::monitoring::report_on_stderr);
    if (const char* program = std::getenv("QIV1_EVENT_HOOK"); program && *program) {
      hook = std::make_unique<qiv::monitoring::EventHook>(program, station,
                                                          qiv::monitoring::report_on_stderr);
      hook->add_environment("QIV1_STATION=" + settings.station);
    }
    if (hook || !settings.status_dir.empty())
      station_watch = std::make_unique<qiv::monitoring::StationWatch>(
          std::move(settings), qiv::monitoring::WatchSources{}, hook.get());
  };
  // The service manager, when it asked for news: made first, so that a
  // start that ends at once still tells it why.
  std::unique_ptr<qiv::monitoring::ServiceNotifier> notifier =
      qiv::monitoring::ServiceNotifier::from_environment({qiv::restart_plan_text});
  // A start that ends here says why on the screen (as it stands, no line
  // end) and in the journal (one line, "qiv1 : " and the message), and
  // gives it as the unit's status text.
  auto say = [&notifier](const std::string& message) {
    if (qiv::goes_to_journal(STDOUT_FILENO)) {
      qiv::report_line(STDOUT_FILENO, message);
    } else {
      std::fputs(message.c_str(), stdout);
      std::fflush(stdout);
    }
    qiv::report_refusal_outside_terminal(message, STDERR_FILENO);
    if (notifier) notifier->refused(message);
  };
  // A refused start also says it in the status files, and ends with a
  // status that is not 0 so the service manager reports a failure.
  auto refuse = [&](const char* cause, const std::string& message) {
    say(message);
    if (station_watch) station_watch->refused(cause, message);
    return kRefused;
  };

  // One controller per station: a second one stops here, before the port
  // (whose driver may be claimed by the first) and before any file. The
  // lock's descriptor stays open until the process ends.
  int holder = 0, lock_error = 0;
  const int lock = qiv::take_station_lock(qiv::kStationLockName, &holder, &lock_error);
  if (lock == -1) {
    say(qiv::already_running_message(holder));
    return 0;
  }
  watch_the_run();
  if (lock < 0)
    return refuse("lock",
                  qiv::lock_refusal_message(lock_path(), qiv::errno_text_ascii(lock_error)));
  if (station_watch) station_watch->starting();

  // Start-up check: a port line that cannot be written ends the run before
  // any station file is opened, with one message and no line end.
  qiv::PortRefusal why;
  std::unique_ptr<qiv::Port> port = qiv::open_port_from_environment(&why);
  if (!port) return refuse("port", qiv::port_refusal_message(why));

  // Those who watch the run: the service manager, when it asked for news.
  qiv::Observers observers;
  if (notifier) observers.add(notifier.get());
  if (station_watch) observers.add(station_watch.get());

  qiv::SystemClock clock;
  qiv::SpawnRunner runner(qiv::command_limits_from_environment());
  std::unique_ptr<qiv::Terminal> terminal = qiv::open_terminal();
  qiv::SystemClockWatch watch;
  qiv::Stop ended;
  const int status =
      qiv::run_controller(clock, *port, *terminal, runner, &observers, &watch, &ended);
  // A run ended for a restart asked for: the service starts it again at
  // once (its ExecStopPost= takes the request).
  if (ended.cause == qiv::Stop::Cause::kReload) qiv::leave_restart_request();
  return status;
}
