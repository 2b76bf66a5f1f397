// The system clock is read as Universal Time whatever the time zone says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/clock.h"

namespace qiv {
namespace {

TEST(SystemClock, ReadsUniversalTimeWhateverTheZone) {
  for (const char* zone : {"UTC0", "JST-9", "NPT-5:45", "HST10"}) {
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone, 1);
    ::tzset();
    SystemClock clock;
    const std::time_t before = std::time(nullptr);
    const ClockReading r = clock.now();
    const std::time_t after = std::time(nullptr);
    const std::time_t read = std::time_t(epoch_seconds(r));
    // time() may read a coarser clock that turns its second a few
    // milliseconds late, so the reading may stand one second past it.
    EXPECT_GE(read, before);
    EXPECT_LE(read, after + 1);
    EXPECT_GE(r.millisecond, 0);
    EXPECT_LE(r.millisecond, 999);
  }
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace qiv
