// The event hook: a program of the operator's (QIV1_EVENT_HOOK) run at each
// event of the station, with QIV1_EVENT naming the event and QIV1_DETAIL a
// one-line French text, for alerts sent from elsewhere.
#pragma once

#include <sys/types.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "monitoring/report.h"

namespace qiv::monitoring {

// Where events go.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Takes `event` ("dump-ok", "dump-failed", ...) and its detail; returns
  // at once.
  virtual void post(const std::string& event, const std::string& detail) = 0;
  // Called often (each polling pass, and while a command runs): looks after
  // what runs. Returns at once.
  virtual void poll() {}
  // At the program stop: lets what is queued run, for `seconds` at most.
  virtual void finish(double /*seconds*/) {}
};

// Runs the hook program directly (posix_spawnp: a name without "/" is
// looked for in PATH, a path is taken from the working directory), never
// through a shell or the command interpreter, in `workdir`, with the
// controller's environment plus QIV1_EVENT and QIV1_DETAIL (and what
// add_environment gave). Its standard
// input and output are /dev/null; its standard error too when ours is a
// terminal (the station's screen), else ours. It runs in a process group of
// its own, so keys typed at the station's terminal never reach it.
//
// One hook at a time: events that come while one runs wait in a queue (the
// oldest are dropped past 32) and run in order, each started from poll().
// A hook is never waited for: poll() reaps it once it has ended. One still
// running after `hang_seconds` is killed (its whole group). A hook that
// cannot be started, ends in failure or hangs is reported once for each of
// these three kinds of trouble, through `report`; the events go on.
class EventHook : public EventSink {
 public:
  EventHook(std::string program, std::string workdir, Report report, double hang_seconds = 60);
  ~EventHook() override = default;  // a hook still running is left to end on its own
  void post(const std::string& event, const std::string& detail) override;
  void poll() override;
  void finish(double seconds) override;
  // "NAME=value" for every hook, in place of the controller's own NAME
  // (QIV1_STATION: the station's name, also when the setting is not given).
  void add_environment(const std::string& entry);

  // The hook now running (for tests), or -1.
  pid_t running() const { return pid_; }

 private:
  void reap();
  void start_next();

  std::string program_;
  std::string workdir_;
  std::vector<std::string> environment_;  // add_environment's
  Report report_;
  double hang_seconds_;
  std::deque<std::pair<std::string, std::string>> queue_;
  pid_t pid_ = -1;
  double started_ = 0;  // monotonic seconds
  bool killed_ = false;
  bool told_missing_ = false, told_failed_ = false, told_hung_ = false, told_dropped_ = false;
};

}  // namespace qiv::monitoring
