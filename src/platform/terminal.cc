#include "platform/terminal.h"

namespace qiv {

// Both terminals pause the same way: the sources are the event wait's, the
// keys the terminal's.
void Terminal::wait(Deadline until) {
  const int keys = shown_key_fd();
  const Woken woken = wait_for_pass(keys, until);
  if (keys >= 0) take_shown_keys(woken);
}

}  // namespace qiv
