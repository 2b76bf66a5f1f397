#include "platform/event_wait.h"

#include <poll.h>

#include <cerrno>

#include "platform/clock_watch.h"
#include "platform/marks.h"

namespace qiv {

Woken wait_for_wake(const WakeSources& sources, int timeout_ms) {
  // A slot whose descriptor is -1 (a source not looked at, or one this
  // machine lacks) is skipped by poll.
  enum { kInput, kChild, kMarks, kSteps, kSlots };
  pollfd fds[kSlots] = {
      {sources.input, POLLIN, 0},
      {sources.child, POLLIN, 0},
      {sources.marks ? marks::wake_fd() : -1, POLLIN, 0},
      {sources.clock_steps ? clock_step_fd() : -1, POLLIN, 0},
  };
  Woken woken;
  const int n = ::poll(fds, kSlots, timeout_ms < 0 ? 0 : timeout_ms);
  if (n < 0) {
    const int e = errno;
    woken.interrupted = e == EINTR || e == EAGAIN;
    woken.failed = !woken.interrupted;
    // The byte a signal left is spent with it.
    if (sources.marks) marks::drain_wake();
    errno = e;
    return woken;
  }
  if (fds[kInput].revents & (POLLHUP | POLLERR | POLLNVAL)) {
    woken.input_gone = true;
  } else if (fds[kInput].revents & POLLIN) {
    woken.input = true;
  }
  woken.child = (fds[kChild].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  if (fds[kMarks].revents & POLLIN) marks::drain_wake();
  if (fds[kSteps].revents & POLLIN) note_clock_step();
  return woken;
}

}  // namespace qiv
