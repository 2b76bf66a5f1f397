// The one way the controller's thread sleeps: a single poll() on every
// source that can end a wait early, so that a key, a signal's mark, a
// setting of the system clock or the end of a child wakes it at once and
// nothing else does before the timeout. The terminal's waits and the wait
// for a command both sleep here.
#pragma once

namespace qiv {

// What a wait looks at; -1 and false: not looked at.
struct WakeSources {
  int input = -1;            // the terminal's keys: readable, or gone
  int child = -1;            // a child's pidfd: readable once it has ended
  bool marks = true;         // the wake pipe of the marks (marks.h)
  bool clock_steps = false;  // the clock-step timer (clock_watch.h)
};

// Why a wait ended; none set: the timeout passed.
struct Woken {
  bool input = false;        // the input has bytes to read
  bool input_gone = false;   // the input hung up or failed
  bool child = false;        // the child has ended
  bool interrupted = false;  // a signal came in the middle (EINTR)
  bool failed = false;       // poll itself failed; errno says why
};

// Sleeps until a source is ready or `timeout_ms` has passed (0: only looks,
// below 0 counts as 0). The wake pipe's bytes are drained whenever it is
// looked at: the marks the signals set stay for the program to take. A
// setting of the clock seen here is noted (note_clock_step).
Woken wait_for_wake(const WakeSources& sources, int timeout_ms);

}  // namespace qiv
