#include "platform/event_wait.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/clock_watch.h"
#include "platform/marks.h"

namespace qiv {
namespace {

int g_deadline_timer = -2;  // -2: not made yet; -1: none

// The timer that ends a wait at a second of the wall clock: an absolute
// timer on the real-time clock, made at the first such wait.
int deadline_timer() {
  if (g_deadline_timer == -2) {
    g_deadline_timer = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  }
  return g_deadline_timer;
}

// Arms the deadline timer for the start of `epoch_second` (the kernel
// clears an expiry left from an earlier wait). False when it cannot be.
bool arm_deadline_timer(int fd, long long epoch_second) {
  itimerspec at{};
  at.it_value.tv_sec = static_cast<time_t>(epoch_second);
  return ::timerfd_settime(fd, TFD_TIMER_ABSTIME, &at, nullptr) == 0;
}

// Milliseconds from now to the start of `epoch_second`, rounded up, so that
// a poll timeout never ends before it: the way without a timer.
int ms_until_second(long long epoch_second) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long long left_ns =
      (epoch_second - static_cast<long long>(now.tv_sec)) * 1000000000LL - now.tv_nsec;
  if (left_ns <= 0) return 0;
  return static_cast<int>(std::min<long long>((left_ns + 999999) / 1000000, INT_MAX));
}

}  // namespace

Deadline Deadline::after_ms(long long ms) {
  Deadline d;
  d.ms = std::max(ms, 0LL);
  return d;
}

Deadline Deadline::at_second(long long epoch_second) {
  Deadline d;
  d.epoch_second = std::max(epoch_second, 0LL);
  return d;
}

Woken wait_for_wake(const WakeSources& sources, Deadline until) {
  // The deadline's timer sleeps to the wall clock's second itself; a poll
  // timeout counts in whole milliseconds and the kernel lets a long one run
  // late by a thousandth of its length.
  int timer = -1;
  int timeout_ms = static_cast<int>(std::min(until.ms, static_cast<long long>(INT_MAX)));
  if (until.epoch_second >= 0) {
    timer = deadline_timer();
    if (timer >= 0 && !arm_deadline_timer(timer, until.epoch_second)) timer = -1;
    timeout_ms = timer >= 0 ? -1 : ms_until_second(until.epoch_second);
  }
  // A slot whose descriptor is -1 (a source not looked at, or one this
  // machine lacks) is skipped by poll.
  enum { kInput, kChild, kMarks, kSteps, kDeadline, kSlots };
  pollfd fds[kSlots] = {
      {sources.input, POLLIN, 0},
      {sources.child, POLLIN, 0},
      {sources.marks ? marks::wake_fd() : -1, POLLIN, 0},
      {sources.clock_steps ? clock_step_fd() : -1, POLLIN, 0},
      {timer, POLLIN, 0},
  };
  Woken woken;
  const int n = ::poll(fds, kSlots, timeout_ms);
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
  if (fds[kDeadline].revents & POLLIN) {
    std::uint64_t expirations;
    [[maybe_unused]] ssize_t r = ::read(timer, &expirations, sizeof expirations);
  }
  return woken;
}

Woken wait_for_pass(int key_fd, Deadline until) {
  WakeSources sources;
  sources.input = key_fd;
  // A setting of the system clock ends the pause too: the next pass reads
  // the new time at once.
  sources.clock_steps = true;
  return wait_for_wake(sources, until);
}

Woken wait_for_child(int pidfd, int key_fd, bool marks, Deadline until) {
  WakeSources sources;
  sources.child = pidfd;
  sources.input = key_fd;
  sources.marks = marks;
  return wait_for_wake(sources, until);
}

Woken wait_for_input(int fd, Deadline until) {
  WakeSources sources;
  sources.input = fd;
  sources.marks = false;
  return wait_for_wake(sources, until);
}

}  // namespace qiv
