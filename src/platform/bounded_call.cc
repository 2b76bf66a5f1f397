#include "platform/bounded_call.h"

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qiv {
namespace {

// Only there to end the blocked call: a signal with a handler interrupts
// it, one ignored does not.
void on_tick(int) {}

long long monotonic_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// A tick that arrives before the call blocks is lost on it; the timer
// fires again every kRepeatMs after the deadline so the call still ends.
constexpr long kRepeatMs = 100;

timespec ms_to_timespec(long long ms) { return {time_t(ms / 1000), long(ms % 1000) * 1000000}; }

}  // namespace

int call_within(const std::function<int()>& call, int milliseconds) {
  struct sigaction tick {
  }, before{};
  tick.sa_handler = on_tick;
  sigemptyset(&tick.sa_mask);
  tick.sa_flags = 0;  // no SA_RESTART: the call ends with EINTR
  if (::sigaction(SIGALRM, &tick, &before) != 0) return -errno;
  sigset_t alarm, mask_before;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ::pthread_sigmask(SIG_UNBLOCK, &alarm, &mask_before);

  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = SIGALRM;
  ev._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
  timer_t timer{};
  int rc;
  if (::timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) {
    rc = -errno;
  } else {
    itimerspec when{};
    when.it_value = ms_to_timespec(milliseconds > 0 ? milliseconds : 1);
    when.it_interval = ms_to_timespec(kRepeatMs);
    const long long deadline = monotonic_ms() + milliseconds;
    ::timer_settime(timer, 0, &when, nullptr);
    rc = call();
    const int error = errno;
    ::timer_delete(timer);
    if (rc < 0) rc = (error == EINTR && monotonic_ms() >= deadline) ? -ETIMEDOUT : -error;
  }

  // A tick sent just before the timer went is taken here, while SIGALRM is
  // blocked, so the disposition put back never meets it.
  ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  const timespec now{};
  while (::sigtimedwait(&alarm, nullptr, &now) == SIGALRM) {
  }
  ::sigaction(SIGALRM, &before, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  return rc;
}

}  // namespace qiv
