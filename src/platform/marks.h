// Marks set asynchronously by key presses and signals, acted on by the
// program at its own steps. Setting and taking a mark are single atomic
// operations, safe from a signal handler.
#pragma once

namespace qiv::marks {

// The F1 trap: once armed, a press of F1 (any modifier) sets the pending
// mark; before that F1 is an ordinary key and is ignored.
void arm_f1();
bool f1_armed();
void set_f1();
// Clears the pending F1 mark and says whether it was set.
bool take_f1();
// Whether the F1 mark is set, leaving it set.
bool f1_pending();

// Ctrl+Break (Ctrl+C in the terminal, or SIGINT): the break mark.
void set_break();
bool take_break();
// Whether the break mark is set, leaving it set.
bool break_pending();

// SIGTERM: end the run through the program stop at the next step.
void set_terminate();
bool take_terminate();
// Whether the terminate mark is set, leaving it set.
bool terminate_pending();

// SIGHUP sent by a process (systemctl reload, qivstation apply): a restart
// at the run's next idle moment is asked for. The mark stays set until the
// run ends; the waiting step looks at it (scheduling/restart_request.h).
void set_reload();
// Whether a restart has been asked for.
bool reload_pending();

// A file descriptor that becomes readable whenever a mark is set from a
// signal handler, so the event wait (event_wait.h) wakes at it. Each set
// writes one byte; drain_wake() empties it.
int wake_fd();
void drain_wake();

// Installs the handlers: SIGINT sets the break mark, SIGTERM the terminate
// mark, SIGHUP sent by a process (kill(2), whatever its sender) the reload
// mark, while the kernel's SIGHUP of a terminal that went away is ignored
// (the run goes on); so are SIGPIPE and the job-control stops SIGTSTP, SIGTTIN and SIGTTOU: nothing
// typed or done at a terminal stops the run, and a read of a terminal this
// process does not hold fails (EIO) instead of stopping it. Called once at
// start; every child gets these signals back at their default (spawn.h).
void install_signal_handlers();

}  // namespace qiv::marks
