// Starting a child program and waiting for it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/terminal.h"

namespace qiv {

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Starts `program` with `argv` (argv[0] included) and the current
  // environment, never through a shell, and waits for it to end. Returns 0
  // once it has run, whatever its exit status (also when it had to be ended,
  // see SpawnRunner); else the errno that kept it from starting (ENOENT,
  // ENOTDIR, EACCES, ENOMEM, ...).
  virtual int run(const std::string& program, const std::vector<std::string>& argv) = 0;

  // `idle` is called at least once a second while a child runs (the service
  // watchdog is fed from there), and never while nothing runs. It must
  // return at once.
  void set_idle(std::function<void()> idle) { idle_ = std::move(idle); }

  // The terminal whose keys are read while a child runs (Terminal::key_fd
  // and take_keys); null: none.
  void set_terminal(Terminal* terminal) { terminal_ = terminal; }

 protected:
  void idle() {
    if (idle_) idle_();
  }
  Terminal* terminal() const { return terminal_; }

 private:
  std::function<void()> idle_;
  Terminal* terminal_ = nullptr;
};

// Milliseconds a command may run when QIV1_COMMAND_TIMEOUT does not say.
inline constexpr long long kDefaultCommandTimeoutMs = 3600 * 1000LL;

// How long a command may run, and how it is ended when it must be.
struct CommandLimits {
  // Milliseconds a command may run before it is ended; 0: no bound. The
  // setting gives whole seconds; a test may give a bound shorter than one.
  long long timeout_ms = kDefaultCommandTimeoutMs;
  // Milliseconds between SIGTERM and SIGKILL to the command's process group.
  int grace_ms = 3000;
};

// The bound from QIV1_COMMAND_TIMEOUT: a whole number of seconds, 0 for
// none. Absent, empty or not a whole number: the default of CommandLimits.
CommandLimits command_limits_from_environment();

// spawn_and_wait (spawn.h). The terminal stays this process's: the child
// starts in a session of its own (so also a group of its own), with default
// signal handling and an empty signal mask, its standard input on /dev/null,
// and its standard output and error where this process's standard output
// goes (a terminal opened afresh for writing only, when it can be). It can
// write on the terminal but never read its keys, nor be stopped by it. The
// keys typed meanwhile are read by this process (set_terminal) and are the
// command's: F1 and every other key are dropped, no mark is set, and Ctrl+C
// is the command's break: SIGINT to its whole group, then, while it still
// runs, SIGTERM after the grace period and SIGKILL after another. The
// group is ended (SIGTERM, then SIGKILL after the grace period) when the
// time bound passes, or at once when SIGTERM has reached this process (the
// terminate mark of marks.h, which stays set for the program to act on).
// run() then returns 0 as for a command that ended by itself.
class SpawnRunner : public CommandRunner {
 public:
  SpawnRunner() = default;
  explicit SpawnRunner(CommandLimits limits) : limits_(limits) {}
  int run(const std::string& program, const std::vector<std::string>& argv) override;

  // Whether the last run's command had to be ended (time bound, SIGTERM or
  // Ctrl+C).
  bool last_was_ended() const { return last_was_ended_; }

 private:
  CommandLimits limits_;
  bool last_was_ended_ = false;
};

}  // namespace qiv
