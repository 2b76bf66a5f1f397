// Starting a child program and waiting for it: the one place where the
// controller's command runner, the interpreter's program runner and the
// event hook start programs.
//
// Every child starts as a fresh program would: each signal at its default
// handling (all but SIGKILL and SIGSTOP, which no program can change) and
// none blocked, whatever this process catches, ignores or blocks. So a
// command never inherits the SIGINT ignored while it runs, nor a SIGHUP or
// SIGPIPE its parent was started with ignored. A program is always started
// directly from its argument vector, never through a shell.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qiv {

struct SpawnRequest {
  std::string program;            // the file to run
  std::vector<std::string> argv;  // argv[0] included
  // The child's environment; null: this process's own.
  const std::vector<std::string>* environment = nullptr;
  // A program name without '/' is looked for in PATH (posix_spawnp).
  bool search_path = false;
  // Descriptors made the child's standard input and output; -1 keeps ours.
  int stdin_fd = -1;
  int stdout_fd = -1;
  // Files opened in the child as its standard input (read), output and
  // error (write); "" keeps what it has.
  std::string stdin_path, stdout_path, stderr_path;
  // The child's working directory; "": ours.
  std::string workdir;
  // Every descriptor from 3 on is closed in the child.
  bool close_others = false;
  // The child leads a process group of its own (so its whole group can be
  // ended, and keys typed at our terminal do not reach it).
  bool own_group = false;
  // With own_group: while it runs, its group is the terminal's foreground
  // job, when this process is the foreground job of the terminal on its
  // standard input; spawn_and_wait gives the terminal back afterwards.
  bool foreground = false;
};

// Starts the child. 0 and `*pid`, or the errno that kept it from starting
// (ENOENT, ENOTDIR, EACCES, ENOEXEC, ENOMEM, ...).
int spawn_child(const SpawnRequest& request, pid_t* pid);

// How a wait goes on.
struct WaitLimits {
  // Seconds the child may run before its group is ended; 0: no bound.
  int timeout_seconds = 0;
  // Milliseconds between SIGTERM and SIGKILL when the group is ended.
  int grace_ms = 3000;
  // The group is also ended as soon as SIGTERM has reached this process
  // (the terminate mark of marks.h, which stays set).
  bool end_on_terminate = false;
  // Called at least once a second while the child runs and once at its
  // end; must return at once. Empty: nothing is called.
  std::function<void()> idle;
};

struct WaitOutcome {
  bool reaped = false;  // false: waitpid failed (`error` says why)
  int status = 0;       // the wait status, when reaped
  int error = 0;
  bool ended = false;   // the group had to be ended (bound or SIGTERM)
};

// Waits for the child `pid` to end. Ending it needs the child to lead its
// own group: SIGTERM then SIGCONT to the group, SIGKILL after the grace
// period, and SIGKILL once more to what is left of the group when the
// leader has gone.
WaitOutcome wait_child(pid_t pid, const WaitLimits& limits);

// spawn_child, then wait_child. This process ignores SIGINT and SIGQUIT
// from just before the start until the end (Ctrl+C and Ctrl+\ belong to
// the child), then has its previous handling back. 0 once the child has
// run (`*outcome` says how it ended), else the errno of spawn_child.
int spawn_and_wait(const SpawnRequest& request, const WaitLimits& limits, WaitOutcome* outcome);

// The exit status of a wait status as a shell gives it: the exit code, or
// 128 + the signal number when a signal ended the child; -1 otherwise.
int exit_status(int wait_status);

}  // namespace qiv
