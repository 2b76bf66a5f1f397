#include "runtime/services.h"

namespace qiv {

void Services::pause_until_next_second() {
  terminal.draw(screen.cells(), screen.row(), screen.col());
  ClockReading r = clock.now();
  // Wake just after the second turns, so the next pass reads the new second.
  int ms = 1000 - r.millisecond + 2;
  terminal.wait(ms);
}

}  // namespace qiv
