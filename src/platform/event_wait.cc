#include "platform/event_wait.h"

#include <poll.h>
#include <sys/syscall.h>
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

constexpr long long kNsPerSecond = 1000000000LL;

int g_deadline_timer = -2;  // -2: not made yet; -1: none
// A descriptor standing for the deadline timer that is never armed, so it
// never fires (never_firing_deadline_timer_for_tests); -1: the real one.
int g_never_firing = -1;

// The timer that ends a wait at a moment of the wall clock: an absolute
// timer on the real-time clock, made at the first such wait.
int deadline_timer() {
  if (g_never_firing >= 0) return g_never_firing;
  if (g_deadline_timer == -2) {
    g_deadline_timer = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  }
  return g_deadline_timer;
}

// Arms the deadline timer for `epoch_ns` on the wall clock (the kernel
// clears an expiry left from an earlier wait). False when it cannot be.
bool arm_deadline_timer(int fd, long long epoch_ns) {
  if (fd == g_never_firing) return true;
  itimerspec at{};
  at.it_value.tv_sec = static_cast<time_t>(epoch_ns / kNsPerSecond);
  at.it_value.tv_nsec = static_cast<long>(epoch_ns % kNsPerSecond);
  return ::timerfd_settime(fd, TFD_TIMER_ABSTIME, &at, nullptr) == 0;
}

long long clock_ns(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<long long>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

// Milliseconds from now to `epoch_ns` on the wall clock, rounded up, so
// that a poll timeout never ends before it.
long long ms_until(long long epoch_ns) {
  const long long left_ns = epoch_ns - clock_ns(CLOCK_REALTIME);
  return left_ns <= 0 ? 0 : (left_ns + 999999) / 1000000;
}

// The monotonic clock from the kernel itself, past any library that would
// stand in for clock_gettime.
long long kernel_monotonic_ns() {
  timespec now{};
  ::syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

// The last stretch of a sharp wait: reads the wall clock until `epoch_ns`,
// for at most twice the lead on the kernel's monotonic clock, so a clock
// set back or held still meanwhile cannot hold it; once for each moment,
// so a clock that never gets there costs that once. Nothing when the
// moment is further off than that (the caller then waits again).
void reach_sharp(long long epoch_ns) {
  static long long last = -1;
  const long long bound_ns = 2 * kSharpLeadUs * 1000;
  if (epoch_ns == last || epoch_ns - clock_ns(CLOCK_REALTIME) > bound_ns) return;
  last = epoch_ns;
  const long long give_up = kernel_monotonic_ns() + bound_ns;
  while (clock_ns(CLOCK_REALTIME) < epoch_ns && kernel_monotonic_ns() < give_up) {
  }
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

Deadline Deadline::at_second_sharp(long long epoch_second) {
  Deadline d = at_second(epoch_second);
  d.sharp = true;
  return d;
}

// Declared for the tests in testing/process_state.h.
void never_firing_deadline_timer_for_tests(int fd) { g_never_firing = fd; }

Woken wait_for_wake(const WakeSources& sources, Deadline until) {
  // The deadline's timer sleeps to the wall clock's moment itself; a poll
  // timeout counts in whole milliseconds and the kernel lets a long one run
  // late by a thousandth of its length, so it is only the bound, a margin
  // past the moment, that holds should the timer not fire.
  int timer = -1;
  long long timeout_ms = until.ms;
  long long second_ns = -1, wake_ns = -1;
  if (until.epoch_second >= 0) {
    second_ns = until.epoch_second * kNsPerSecond;
    wake_ns = until.sharp ? second_ns - kSharpLeadUs * 1000 : second_ns;
    timer = deadline_timer();
    if (timer >= 0 && !arm_deadline_timer(timer, wake_ns)) timer = -1;
    timeout_ms = ms_until(wake_ns) + (timer >= 0 ? kDeadlineMarginMs : 0);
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
  const int n =
      ::poll(fds, kSlots, static_cast<int>(std::min(timeout_ms, static_cast<long long>(INT_MAX))));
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
  const bool marked = (fds[kMarks].revents & POLLIN) != 0;
  if (marked) marks::drain_wake();
  const bool stepped = (fds[kSteps].revents & POLLIN) != 0;
  if (stepped) note_clock_step();
  if (fds[kDeadline].revents & POLLIN) {
    std::uint64_t expirations;
    [[maybe_unused]] ssize_t r = ::read(timer, &expirations, sizeof expirations);
  }
  // Only the deadline reached goes on to the second itself: anything else
  // is for the caller to see at once.
  if (until.sharp && !marked && !stepped && !woken.input && !woken.input_gone && !woken.child)
    reach_sharp(second_ns);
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
