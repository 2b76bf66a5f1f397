#include <time.h>

#include "platform/clock.h"

namespace qiv {

// Broken down as UTC, never as local time: the station keeps Universal
// Time, and a TZ setting on the machine must not move the sessions. The
// reading is taken once, so the date and the time of day always belong to
// the same instant; the kernel's seconds count no leap second, so the
// second stays within 0 to 59 and the time of day inside [0, 24).
ClockReading SystemClock::now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  ClockReading r = reading_at_epoch(static_cast<long long>(ts.tv_sec));
  r.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return r;
}

}  // namespace qiv
