#include "platform/clock_watch.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace qiv {
namespace {

std::atomic<bool> g_step{false};
int g_timer = -2;  // -2: not made yet; -1: none

// An absolute timer on the real-time clock, as far away as it goes: it
// never expires, it is only cancelled by a setting of the clock.
void arm(int fd) {
  itimerspec far_off{};
  far_off.it_value.tv_sec = static_cast<time_t>(8000000000LL);  // in the year 2223
  ::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far_off, nullptr);
}

}  // namespace

SystemClockWatch::SystemClockWatch(std::function<long long()> monotonic_ms)
    : monotonic_ms_(std::move(monotonic_ms)) {}

long long SystemClockWatch::monotonic() const {
  if (monotonic_ms_) return monotonic_ms_();
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SystemClockWatch::start(const ClockReading& now) {
  forget_clock_steps();
  real_ = epoch_ms(now);
  mono_ = monotonic();
}

bool SystemClockWatch::jumped(const ClockReading& now) {
  const long long real = epoch_ms(now);
  const long long mono = monotonic();
  const long long real_gap = real - real_;
  const long long mono_gap = mono - mono_;
  real_ = real;
  mono_ = mono;
  const bool stepped = take_clock_step();
  return stepped || std::llabs(real_gap - mono_gap) > kStepMs || mono_gap > kHoldUpMs;
}

int clock_step_fd() {
  if (g_timer == -2) {
    g_timer = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (g_timer >= 0) arm(g_timer);
  }
  return g_timer;
}

void note_clock_step() {
  g_step = true;
  if (g_timer < 0) return;
  std::uint64_t expirations;
  // ECANCELED: the clock was set. Read or not, the timer is armed afresh.
  [[maybe_unused]] ssize_t n = ::read(g_timer, &expirations, sizeof expirations);
  arm(g_timer);
}

bool take_clock_step() { return g_step.exchange(false); }

void forget_clock_steps() {
  const int fd = clock_step_fd();
  if (fd >= 0) {
    std::uint64_t expirations;
    // Not waiting: EAGAIN when the clock was not set since the timer was armed.
    if (::read(fd, &expirations, sizeof expirations) < 0 && errno == ECANCELED) arm(fd);
  }
  g_step = false;
}

}  // namespace qiv
