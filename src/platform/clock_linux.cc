#include <time.h>

#include "platform/clock.h"

namespace qiv {

// gmtime_r, not localtime_r: the station keeps Universal Time, and a TZ
// setting on the machine must not move the sessions. The reading is taken
// once, so the date and the time of day always belong to the same instant.
ClockReading SystemClock::now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  ::gmtime_r(&ts.tv_sec, &t);
  ClockReading r;
  r.year = t.tm_year + 1900;
  r.month = t.tm_mon + 1;
  r.day = t.tm_mday;
  r.hour = t.tm_hour;
  r.minute = t.tm_min;
  // A leap second (60) is shown as the last second of its minute: the time
  // of day stays inside [0, 24) as every reading must.
  r.second = t.tm_sec > 59 ? 59 : t.tm_sec;
  r.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return r;
}

}  // namespace qiv
