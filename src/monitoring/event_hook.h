// The event hook: a program of the operator's (QIV1_EVENT_HOOK) run at each
// event of the station, with QIV1_EVENT naming the event and QIV1_DETAIL a
// one-line French text, for alerts sent from elsewhere; and, so that a
// program can act on it, the event's id and time, the run it is, and for
// an event that archived files their manifest (monitoring/event_spool.h).
// An event the hook fails to take is kept in the station's spool and given
// to it again later, also after a restart.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "monitoring/event_spool.h"
#include "monitoring/report.h"
#include "runtime/observer.h"

namespace qiv::monitoring {

// One event of the station.
struct Event {
  std::string name;    // "dump-ok", "dump-failed", ...
  std::string detail;  // one French line, UTF-8
  // The files the event archived (a dump that passed): the hook gets their
  // manifest.
  std::vector<ArchivedFile> files;
};

// Where events go.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Takes the event; returns at once.
  virtual void post(const Event& event) = 0;
  // Called often (each polling pass, and while a command runs): looks after
  // what runs. Returns at once.
  virtual void poll() {}
  // At the program stop: lets what is queued run, for `seconds` at most.
  virtual void finish(double /*seconds*/) {}
};

// How a hook that fails (ends with a status other than 0, cannot be
// started, or hangs) is tried again: after `first_delay` seconds, then
// after twice as long each time, up to `longest_delay`, for `tries` runs
// in all; then the event is given up.
struct HookRetries {
  int tries = 30;
  double first_delay = 30;
  double longest_delay = 3600;  // with the defaults, tries go on for a day
};

// The seconds from the end of an event's `tries`th run (1 or more) to its
// next: `first_delay` doubled at each run, never above `longest_delay`.
double retry_delay(const HookRetries& retries, int tries);

// The hook's environment beyond the controller's own, each name given with
// its '=' (the controller writes them, never reads them).
inline constexpr const char* kEventVariable = "QIV1_EVENT=";
inline constexpr const char* kDetailVariable = "QIV1_DETAIL=";
inline constexpr const char* kEventIdVariable = "QIV1_EVENT_ID=";
inline constexpr const char* kEventTimeVariable = "QIV1_EVENT_TIME=";
inline constexpr const char* kEventTryVariable = "QIV1_EVENT_TRY=";
inline constexpr const char* kManifestVariable = "QIV1_MANIFEST=";

// Each run of the hook is made by a worker: a child of the controller (a
// copy of it, made by fork: the controller runs one thread) in a process
// group of its own, never waited for. The worker
//   1. keeps the event in the spool (`station_dir`/evenements, written and
//      flushed), on its first run;
//   2. for an event that archived files, writes its manifest there, once:
//      each file read under `station_dir`/DATA and hashed (SHA-256) by the
//      worker, so that no byte of it is read by the controller itself;
//   3. runs the hook program directly (posix_spawnp: a name without "/" is
//      looked for in PATH, a path is taken from the working directory),
//      never through a shell or the command interpreter, in `station_dir`,
//      with the controller's environment plus what add_environment gave,
//      QIV1_EVENT, QIV1_DETAIL,
//      QIV1_EVENT_ID (the same on every run of the event: a receiver that
//      gets it twice knows it), QIV1_EVENT_TIME (when it happened,
//      YYYY-MM-DDTHH:MM:SSZ), QIV1_EVENT_TRY (1 on the first run) and, for
//      an event that archived files, QIV1_MANIFEST (the manifest's path).
//      Its standard input and output are /dev/null; its standard error too
//      when ours is a terminal (the station's screen), else ours. It leads
//      a process group of its own, so keys typed at the station's terminal
//      never reach it, and is killed with its whole group once it has run
//      `hang_seconds`;
//   4. removes the event from the spool once the hook has ended with
//      status 0, or records the run and when the next one is due (none
//      after the last try).
// One worker at a time: events wait in a queue (in the order they came;
// past kSpoolEvents the oldest are dropped) and each starts from poll()
// when due. A hook that cannot be started, fails or hangs is reported once
// for each of these three kinds of trouble, through `report`, and so is a
// spool that cannot be written, an event given up or dropped, and spooled
// files that cannot be read; the events go on. At its making the hook
// takes back the events a previous run left in the spool, each when due.
// A delivery is at least once: an event whose hook ended well may be given
// again after a kill at the wrong moment.
class EventHook : public EventSink {
 public:
  EventHook(std::string program, std::string station_dir, Report report, double hang_seconds = 60,
            HookRetries retries = {});
  ~EventHook() override = default;  // a worker still running is left to end on its own
  void post(const Event& event) override;
  void poll() override;
  // Runs what is due for `seconds` at most, then keeps in the spool every
  // event that has not reached it yet (the controller is stopping).
  void finish(double seconds) override;
  // "NAME=value" for every run of the hook, in place of the controller's
  // own NAME (QIV1_STATION: the station's name, also when the setting is
  // not given).
  void add_environment(const std::string& entry);

  // The worker now running (for tests), or -1.
  pid_t running() const { return pid_; }
  // The events not yet taken (for tests).
  size_t waiting() const { return queue_.size(); }

 private:
  struct Pending {
    SpooledEvent event;
    double due = 0;        // monotonic seconds
    bool spooled = false;  // its file is in the spool
  };
  void reap();
  void start(Pending& p);
  Pending* next_due();
  void tell_once(bool* told, const std::string& line);

  std::string program_;
  std::string station_dir_;
  std::vector<std::string> environment_;  // add_environment's
  Spool spool_;
  Report report_;
  double hang_seconds_;
  HookRetries retries_;
  std::deque<Pending> queue_;
  unsigned long count_ = 0;  // events this process has named
  pid_t pid_ = -1;           // the worker
  int news_fd_ = -1;         // what the worker tells of its run
  std::string running_id_;
  double started_ = 0;  // monotonic seconds
  bool told_missing_ = false, told_failed_ = false, told_hung_ = false, told_dropped_ = false;
  bool told_spool_ = false, told_given_up_ = false, told_unreadable_ = false;
};

}  // namespace qiv::monitoring
