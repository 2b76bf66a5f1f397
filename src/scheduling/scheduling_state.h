// What the waiting step hands to the session step.
#pragma once

#include "runtime/value_format.h"

namespace qiv {

struct SchedulingState {
  int chosen = 1;       // index of the chosen session
  Number midnight = 0;  // its midnight flag; the session step updates it
  // The UT day (day_number) on which the chosen session's window opened,
  // set when the waiting step returns.
  long long opened_day = 0;
  // The last session dumped (0: none yet) and the UT day its window opened:
  // a clock set back into that same window does not dump it again.
  int dumped = 0;
  long long dumped_day = 0;
  // The session whose step (its session and its dump) is under way, 0
  // between two of them.
  int under_way = 0;
  // The moment of a restart asked for, as last told to the observers
  // (restart_request.h): -1 nothing told yet.
  int restart_told = -1;
};

}  // namespace qiv
