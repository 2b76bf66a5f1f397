/*
 * Decides by plain comparisons whether a session has ended and whether its midnight flag stands,
 * keeping no state.
 */
#include "timeofday/session_end.h"

namespace qiv {

bool session_ended(Number end, Number midnight, Number t) { return end <= t && midnight == 0; }

Number midnight_update(Number start, Number midnight, Number t) {
  return (start <= t && midnight == 1) ? 1 : 0;
}

}  // namespace qiv
