#include "runtime/services.h"

namespace qiv {

void Services::pause_until_next_second(bool sharp) {
  terminal.draw(screen.cells(), screen.row(), screen.col());
  // The pause ends as the next second of the wall clock begins, so the pass
  // that reads a session's start second runs right at it.
  const ClockReading r = clock.now();
  const long long next = epoch_seconds(r) + 1;
  terminal.wait(sharp ? Deadline::at_second_sharp(next) : Deadline::at_second(next));
}

}  // namespace qiv
