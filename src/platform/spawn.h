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

#include "platform/keys.h"

namespace qiv {

struct SpawnRequest {
  std::string program;            // the file to run
  std::vector<std::string> argv;  // argv[0] included
  // The child's environment; null: this process's own.
  const std::vector<std::string>* environment = nullptr;
  // A program name without '/' is looked for in PATH (posix_spawnp).
  bool search_path = false;
  // Descriptors made the child's standard input, output and error; -1
  // keeps ours.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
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
  // Instead: the child leads a session of its own, and so a group of its
  // own too. It has no controlling terminal: a terminal it is given to
  // write on never stops it (no job control applies to it), /dev/tty is
  // not there for it to open, and a hang-up of ours does not reach it.
  bool own_session = false;
};

// Starts the child. 0 and `*pid`, or the errno that kept it from starting
// (ENOENT, ENOTDIR, EACCES, ENOEXEC, ENOMEM, ...).
int spawn_child(const SpawnRequest& request, pid_t* pid);

// Runs `work` in a worker: a child that is a copy of this process (fork;
// for a program of one thread, whose work in the child needs no lock
// another thread could hold), leading a process group of its own, with
// every signal at its default handling and none blocked, its standard
// input and output /dev/null, its standard error ours (or /dev/null when
// ours is a terminal), and no descriptor of ours open but `keep` (-1:
// none), which becomes its descriptor 3. So the worker holds no lock, log
// or terminal of ours, and keys typed at our terminal never reach it. It
// ends with _exit(0) once `work` returns: no handler of ours runs then and
// no buffer of ours is written twice. 0 and `*pid`, or the errno of fork.
int fork_worker(const std::function<void()>& work, int keep, pid_t* pid);

// How a wait goes on.
struct WaitLimits {
  // Milliseconds the child may run before its group is ended; 0: no bound.
  long long timeout_ms = 0;
  // Milliseconds between SIGTERM and SIGKILL when the group is ended.
  int grace_ms = 3000;
  // The group is also ended as soon as SIGTERM has reached this process
  // (the terminate mark of marks.h, which stays set).
  bool end_on_terminate = false;
  // The group is also ended as soon as SIGINT has reached this process (the
  // break mark, which stays set): for an operator's tool whose child stands
  // in a group of its own, out of reach of the terminal's Ctrl+C.
  bool end_on_break = false;
  // Called at least once a second while the child runs and once at its
  // end; must return at once. Empty: nothing is called.
  std::function<void()> idle;
  // Keys read while the child runs, which are the child's: `key_fd` is
  // watched, and `take_keys` called whenever it has bytes or has gone, and
  // at least once a second; it must not wait. Once it says the terminal has
  // gone, nothing more is read there. Each Ctrl+C it reports interrupts the
  // child: SIGINT to its group, then, while it still runs, SIGTERM after
  // the grace period and SIGKILL after another. -1: no keys are read.
  int key_fd = -1;
  std::function<keys::Taken()> take_keys;
};

struct WaitOutcome {
  bool reaped = false;  // false: waitpid failed (`error` says why)
  int status = 0;       // the wait status, when reaped
  int error = 0;
  bool ended = false;        // the group had to be ended (bound, SIGTERM or Ctrl+C)
  bool interrupted = false;  // Ctrl+C was typed: the group had SIGINT
};

// Waits for the child `pid` to end, in the one wait of event_wait.h. Ending
// it needs the child to lead its own group: SIGTERM then SIGCONT to the
// group, SIGKILL after the grace period, and SIGKILL once more to what is
// left of the group when the leader has gone. An interrupt (Ctrl+C) sends
// SIGINT then SIGCONT first, and the SIGTERM a grace period later; the time
// bound or SIGTERM to this process meanwhile sends it at once.
WaitOutcome wait_child(pid_t pid, const WaitLimits& limits);

// spawn_child, then wait_child. This process ignores SIGINT and SIGQUIT
// from just before the start until the end, then has its previous handling
// back: an interrupt meant for the child (Ctrl+C at an interpreter's prompt
// reaches the whole foreground group) does not end the one waiting for it.
// 0 once the child has run (`*outcome` says how it ended), else the errno
// of spawn_child.
int spawn_and_wait(const SpawnRequest& request, const WaitLimits& limits, WaitOutcome* outcome);

// The exit status of a wait status as a shell gives it: the exit code, or
// 128 + the signal number when a signal ended the child; -1 otherwise.
int exit_status(int wait_status);

}  // namespace qiv
