// The station watched from afar: an observer of the run that keeps the
// status files (qiv1.json, qiv1.prom) and raises the events of the station
// (dump-ok, dump-failed, archive-incomplete, session-missed,
// session-never-opens, disk-low, clock-unsynced, stopped) for the event
// hook. It looks only: it never changes what the run does, never throws,
// and every call returns at once.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitoring/event_hook.h"
#include "monitoring/report.h"
#include "monitoring/session_window.h"
#include "monitoring/station_status.h"
#include "platform/process_identity.h"
#include "runtime/observer.h"

namespace qiv::monitoring {

struct WatchSettings {
  std::string status_dir;   // where qiv1.json and qiv1.prom go; empty: none
  std::string station_dir;  // the parent of pgm: holds local and DATA
  std::int64_t min_free_bytes = 500LL * 1024 * 1024;
  ClockCheck clock_check = ClockCheck::kKernel;  // kOff: the kernel is never asked
  std::string station = {};  // the station's name (QIV1_STATION, else the host's)
  std::string version = {};  // the controller's version
};

// The watch's own sources, apart from the steps' clock (which it never
// reads: the steps' readings are theirs). Tests put their own in place.
struct WatchSources {
  // The time now, UTC seconds.
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
  // Whether the kernel keeps the clock synchronised (nothing: it will not say).
  std::function<std::optional<bool>()> clock_synchronised;
  // Where trouble of the watch's own is told.
  Report report = report_on_stderr;
  // Which process this is (read once, when the watch is made).
  std::function<ProcessIdentity()> identity = [] { return own_identity(); };
  // The program file this process runs, as it stood at the start (read
  // once, when the watch is made); its name is looked at again at each
  // write of the status.
  std::function<ExecutableFile()> executable = [] { return own_executable(); };
};

class StationWatch : public Observer {
 public:
  // `events` may be null (no hook). `sources.clock_synchronised` and
  // `sources.identity` empty mean the kernel's answers.
  StationWatch(WatchSettings settings, WatchSources sources, EventSink* events);

  // The run begins, before the port line is opened: the status files show
  // this run (and no longer a previous run's stop).
  void starting();
  // The run is refused before it begins: `cause` "port" or "lock", `reason`
  // the one-line start-up message. The status files show the stop, and
  // the "stopped" event carries the reason.
  void refused(const std::string& cause, const std::string& reason);

  void programme_read() override;
  void started(const std::vector<SessionView>& table) override;
  void unarchived(int in_local, int in_holding) override;
  void waiting(const SessionView& next, const ClockReading& now) override;
  void session_started(const SessionView& session, const ClockReading& now) override;
  void dump_attempt(int attempt, const ClockReading& now) override;
  void dump_ended(const DumpReport& report, const ClockReading& now) override;
  void port_written(int value) override;
  void pass(const ClockReading& now) override;
  void idle() override;
  void restart_pending(int after_session) override;
  void stopped(const Stop& stop) override;

  // What the status files show now (for tests).
  const StationStatus& status() const { return status_; }

 private:
  // A session's open stretch, for the windows that can pass by.
  struct Window {
    int number;
    DailyWindow open;  // length below a day
  };
  void changed();
  void tick();
  void write();
  void measure_disk();
  void check_disk_floor();
  void check_clock();
  void check_executable();
  void look_for_missed(std::time_t now);
  void never_opens(const SessionView& v);
  void event(const std::string& name, const std::string& detail,
             const std::vector<ArchivedFile>& files = {});
  template <typename F>
  void guarded(F&& f);

  WatchSettings settings_;
  WatchSources sources_;
  EventSink* events_;
  StationStatus status_;
  ExecutableFile executable_;
  std::vector<Window> windows_;
  std::vector<std::time_t> last_run_opening_;  // per window, the opening last run
  std::time_t watched_until_ = 0;              // session windows ended up to here are judged
  long missed_before_session_ = 0;             // sessions_missed when the session under way began
  bool dirty_ = false;
  bool written_since_tick_ = false;
  std::time_t last_write_ = 0;
  bool low_local_ = false, low_data_ = false;
  bool unsynced_ = false;
  bool told_never_opens_ = false;  // until a session starts
  bool told_write_failed_ = false;
};

// Settings from the environment: QIV1_STATUS_DIR, QIV1_STATION (see
// station_from_environment), QIV1_MIN_FREE_MB (a whole number of MiB;
// default 500), QIV1_CLOCK_CHECK (kernel, the default, or off); a value out
// of its kind is told through `report` and the default kept. The version
// is this program's. `station_dir` is the parent of the start directory.
WatchSettings settings_from_environment(const std::string& station_dir, const Report& report);

// The station's name: QIV1_STATION when it is one (valid_station_name),
// else the host's name (gethostname) when it is one, else
// "station". When QIV1_STATION is set but no name, `*refusal` says so in
// French (the host's name is taken).
std::string station_from_environment(std::string* refusal = nullptr);

}  // namespace qiv::monitoring
