// The one way the controller's thread sleeps: a single poll() on every
// source that can end a wait early, so that a key, a signal's mark, a
// setting of the system clock or the end of a child wakes it at once and
// nothing else does before its deadline. Which sources each kind of wait
// looks at is said here once: the pause of a polling pass
// (wait_for_pass), the wait for a command (wait_for_child), a look at a
// terminal's input alone (wait_for_input). Like redis' event loop, a pass
// sleeps to its nearest timer, and that timer is the wall clock's next
// whole second itself (Deadline::at_second): the pass after the pause runs
// as that second begins. Every wait also ends, whatever its timer does, a
// little after its deadline measured on the monotonic clock (the poll's own
// timeout, kDeadlineMarginMs past it): a timer that never fires, a clock
// that jumps or a library that fakes the time can make a pass late by that
// margin at most.
#pragma once

namespace qiv {

// When a wait ends at the latest, whatever else comes: a length of time
// from now, or the moment the wall clock (CLOCK_REALTIME) reaches a whole
// second.
struct Deadline {
  // `ms` milliseconds from now; below 0 counts as 0 (the wait only looks).
  static Deadline after_ms(long long ms);
  // The start of second `epoch_second` (seconds since 1970-01-01 00:00:00
  // UT) on the wall clock; one already begun ends the wait at once. A
  // timer on the real-time clock ends the wait there to within the
  // kernel's wake-up, so a reading taken just after shows that second.
  static Deadline at_second(long long epoch_second);
  // The same second, reached sharp, for a moment that must not wait for the
  // kernel's wake-up (a session's start: the port line rises right after):
  // the timer wakes the wait kSharpLeadUs before the second, and the wait
  // reads the clock until the second has begun (for at most twice that
  // lead on the kernel's monotonic clock, and once for each second). It
  // costs no more wake-ups than at_second, and under a millisecond of the
  // processor. A key, a mark, a step of the clock or a child's end ends it
  // at once, as any wait.
  static Deadline at_second_sharp(long long epoch_second);

  long long ms = 0;             // the length, for after_ms
  long long epoch_second = -1;  // the second, for at_second; -1: a length
  bool sharp = false;           // at_second_sharp
};

// How far past its deadline a wait ends at the latest, whatever its timer
// does (the poll's timeout, on the monotonic clock).
inline constexpr long long kDeadlineMarginMs = 20;
// How long before its second a sharp wait wakes.
inline constexpr long long kSharpLeadUs = 500;

// What a wait looks at; -1 and false: not looked at.
struct WakeSources {
  int input = -1;            // the terminal's keys: readable, or gone
  int child = -1;            // a child's pidfd: readable once it has ended
  bool marks = true;         // the wake pipe of the marks (marks.h)
  bool clock_steps = false;  // the clock-step timer (clock_watch.h)
};

// Why a wait ended; none set: the deadline came.
struct Woken {
  bool input = false;        // the input has bytes to read
  bool input_gone = false;   // the input hung up or failed
  bool child = false;        // the child has ended
  bool interrupted = false;  // a signal came in the middle (EINTR)
  bool failed = false;       // poll itself failed; errno says why
};

// Sleeps until a source is ready or `until` has come. The wake pipe's bytes
// are drained whenever it is looked at: the marks the signals set stay for
// the program to take. A setting of the clock seen here is noted
// (note_clock_step). The waits below are the ones the program makes.
Woken wait_for_wake(const WakeSources& sources, Deadline until);

// The pause between two passes of a polling loop (Terminal::wait): the
// terminal's keys (`key_fd`, -1: none), the wake pipe and the clock-step
// timer.
Woken wait_for_pass(int key_fd, Deadline until);

// The wait for a command (spawn.h): its end (`pidfd`, -1: none, the caller
// then looks at it itself), the keys typed meanwhile (`key_fd`, -1: none)
// and, when `marks`, the wake pipe; never the clock, whose settings are
// for the next pass to see.
Woken wait_for_child(int pidfd, int key_fd, bool marks, Deadline until);

// A terminal's input `fd` alone: the marks and the clock stay for the next
// pass (the wake pipe keeps its bytes). Deadline::after_ms(0) only looks.
Woken wait_for_input(int fd, Deadline until);

}  // namespace qiv
