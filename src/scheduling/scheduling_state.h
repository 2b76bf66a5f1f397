// What the waiting step hands to the session step.
#pragma once

#include "services/value_format.h"

namespace qiv {

struct SchedulingState {
  int chosen = 1;        // index of the chosen session
  Number midnight = 0;   // its midnight flag; the session step updates it
};

}  // namespace qiv
