// The common start of a pass of the waiting and session loops.
#pragma once

#include "platform/clock.h"
#include "runtime/services.h"

namespace qiv {

// Every pass but the first (`*first` true, then cleared) begins with the
// pause until the clock's next whole second (boundary `pause_place`),
// reached sharp when `sharp` (Services::pause_until_next_second). Then the
// clock is read once and the date and time lines are redrawn from that
// reading (boundary `draw_place`), which the pass goes on to use.
ClockReading begin_pass(Services& s, bool* first, int pause_place, int draw_place,
                        bool sharp = false);

}  // namespace qiv
