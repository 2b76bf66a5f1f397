// The window test and the choice of the session to work on next.
#pragma once

#include "runtime/value_format.h"
#include "timeofday/session_table.h"

namespace qiv {

struct WindowFlags {
  bool plain = false;     // start <= t < end, midnight flag 0
  bool crossing = false;  // midnight flag 1 and (start <= t or t < end)
  bool open() const { return plain || crossing; }
};

// The window test of a session with start `s`, end `e`, midnight flag `m`
// at time `t`.
WindowFlags window_test(Number s, Number e, Number m, Number t);

// The next-session selection at time `t`: the first open session, else the
// earliest later start (equal starts: the highest index), else session 1.
// Best start begins as session 1's start. Returns 1 for an empty table.
int select_next_session(const SessionTable& table, Number t);

}  // namespace qiv
