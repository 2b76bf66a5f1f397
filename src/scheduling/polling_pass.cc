/*
 * Paces a polling loop to one pass per clock second, handing the same reading to the observers,
 * the screen and the caller.
 */
#include "scheduling/polling_pass.h"

#include "display/layout.h"
#include "runtime/boundary.h"

namespace qiv {

ClockReading begin_pass(Services& s, bool* first, int pause_place, int draw_place, bool sharp) {
  if (!*first) {
    boundary(pause_place);
    s.pause_until_next_second(sharp);
  }
  *first = false;
  const ClockReading now = s.clock.now();
  s.observers.pass(now);
  boundary(draw_place);
  date_time_lines(s.screen, now);
  return now;
}

}  // namespace qiv
