#include "platform/clock_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>

namespace qiv {
namespace {

ClockReading reading_at(long long epoch_ms_value) {
  const time_t t = static_cast<time_t>(epoch_ms_value / 1000);
  tm u{};
  ::gmtime_r(&t, &u);
  return {u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec,
          static_cast<int>(epoch_ms_value % 1000)};
}

TEST(ClockWatch, DatesCountAsTheCalendarDoes) {
  for (long long s : {0LL, 86399LL, 86400LL, 951782400LL /* 2000-02-29 */, 1798675199LL,
                      4102444800LL /* 2100-01-01 */}) {
    const ClockReading r = reading_at(s * 1000 + 250);
    EXPECT_EQ(epoch_ms(r), s * 1000 + 250) << s;
    EXPECT_EQ(day_number(r), s / 86400) << s;
  }
}

// Two readings, and the monotonic time between them: a step or a hold-up
// is noticed, the ordinary second between two passes is not.
TEST(ClockWatch, TellsAStepOrAHoldUpFromTheTimeRunningOn) {
  struct Case {
    const char* name;
    long long real_gap_ms, mono_gap_ms;
    bool stepped_mark;
    bool jumped;
  };
  const Case cases[] = {
      {"one second, as between two passes", 1000, 1000, false, false},
      {"a late wake-up", 1400, 1100, false, false},
      {"the clock read as the second turns", 998, 1003, false, false},
      {"clock set forward an hour", 3600 * 1000 + 1000, 1000, false, true},
      {"clock set back ten minutes", -600 * 1000, 1000, false, true},
      {"clock set forward three seconds", 4000, 1000, false, true},
      {"suspended for an hour (monotonic stood still)", 3600 * 1000, 900, false, true},
      {"held up twenty seconds", 20 * 1000, 20 * 1000, false, true},
      {"the kernel said the clock was set", 1000, 1000, true, true},
  };
  for (const Case& c : cases) {
    long long mono = 50000;
    SystemClockWatch watch([&] { return mono; });
    const long long t0 = 1798675100LL * 1000 + 120;
    watch.start(reading_at(t0));
    mono += 1000;
    EXPECT_FALSE(watch.jumped(reading_at(t0 + 1000))) << c.name;
    mono += c.mono_gap_ms;
    if (c.stepped_mark) note_clock_step();
    EXPECT_EQ(watch.jumped(reading_at(t0 + 1000 + c.real_gap_ms)), c.jumped) << c.name;
    // Watching goes on from there.
    mono += 1000;
    EXPECT_FALSE(watch.jumped(reading_at(t0 + 2000 + c.real_gap_ms))) << c.name;
  }
}

TEST(ClockWatch, AStepNoticedBeforeTheStartIsForgotten) {
  long long mono = 0;
  SystemClockWatch watch([&] { return mono; });
  note_clock_step();
  watch.start(reading_at(1000000));
  mono += 1000;
  EXPECT_FALSE(watch.jumped(reading_at(1001000)));
}

// The kernel's notice: the timer never fires by itself.
TEST(ClockWatch, TheStepTimerStaysQuietWhileTheClockRunsOn) {
  const int fd = clock_step_fd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(clock_step_fd(), fd);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 50), 0);
  EXPECT_FALSE(take_clock_step());
}

}  // namespace
}  // namespace qiv
