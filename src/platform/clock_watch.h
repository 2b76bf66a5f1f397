// Noticing that the time of day did not simply run on: the system clock was
// set (a step when time synchronisation arrives), or this process was held
// up (a suspend, a stall) between two readings.
#pragma once

#include <functional>

#include "platform/clock.h"

namespace qiv {

class ClockWatch {
 public:
  virtual ~ClockWatch() = default;
  // Starts watching from `now`, the reading a choice was made on: a step
  // noticed before it is forgotten, the choice already saw its outcome.
  virtual void start(const ClockReading& now) = 0;
  // `now` is the reading of the next pass. True when, since the previous
  // reading, the system clock was set, the readings moved far from the time
  // that really passed, or more than a few seconds passed between them.
  // Watching goes on from `now`.
  virtual bool jumped(const ClockReading& now) = 0;
};

// Readings compared with a monotonic clock (CLOCK_MONOTONIC unless one is
// given, in milliseconds), and the kernel's notice of a setting of the
// clock (clock_step_fd). Costs one monotonic reading per pass.
class SystemClockWatch : public ClockWatch {
 public:
  // More than this between the real-time and the monotonic distance of two
  // readings is a step; more than kHoldUpMs between them is a hold-up.
  static constexpr long long kStepMs = 2000;
  static constexpr long long kHoldUpMs = 5000;

  explicit SystemClockWatch(std::function<long long()> monotonic_ms = {});
  void start(const ClockReading& now) override;
  bool jumped(const ClockReading& now) override;

 private:
  long long monotonic() const;
  std::function<long long()> monotonic_ms_;
  long long real_ = 0;  // the previous reading, ms since 1970 (UT)
  long long mono_ = 0;  // the monotonic clock at that reading
};

// A timer descriptor that becomes readable as soon as the real-time clock
// is set (timerfd, TFD_TIMER_CANCEL_ON_SET), or -1 without one. The pause
// of a pass looks at it (event_wait.h); when it is readable the wait calls
// note_clock_step(), which takes the notice, arms the timer again and sets
// the step mark.
int clock_step_fd();
void note_clock_step();
// Clears the step mark and says whether it was set.
bool take_clock_step();
// Forgets every setting of the clock so far, also one the timer holds that
// no wait has seen yet (a step during a command).
void forget_clock_steps();

}  // namespace qiv
