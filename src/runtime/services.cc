#include "runtime/services.h"

namespace qiv {

void Services::pause_until_next_second() {
  terminal.draw(screen.cells(), screen.row(), screen.col());
  // The pause ends as the next second of the wall clock begins, so the pass
  // that reads a session's start second runs right at it.
  const ClockReading r = clock.now();
  terminal.wait(Deadline::at_second(epoch_seconds(r) + 1));
}

}  // namespace qiv
