/*
 * Drives SystemClockWatch with made-up readings and a monotonic clock held in a local variable, so
 * an hour passes without waiting. The step mark and the timer behind clock_step_fd belong to the
 * whole process, not to one watch: start() clears the mark and jumped() takes it, which keeps one
 * case from disturbing the next.
 */
#include "platform/clock_watch.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace qiv {
namespace {

ClockReading reading_at(long long epoch_ms_value) {
  // Meant for values from 0 up: a negative remainder would give a negative millisecond.
  ClockReading r = reading_at_epoch(epoch_ms_value / 1000);
  r.millisecond = static_cast<int>(epoch_ms_value % 1000);
  return r;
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
  // Three seconds forward differs by 4000 - 1000 = 3000 ms, past kStepMs (2000); twenty seconds
  // held up differs by 0, but 20000 is past kHoldUpMs (5000).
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
    // Marked after start(), which would forget it. Both gaps are 1000 in that case, so the mark
    // alone makes jumped() true.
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
  // The timer is made once and then kept, so a second call returns the same descriptor.
  EXPECT_EQ(clock_step_fd(), fd);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 50), 0);
  EXPECT_FALSE(take_clock_step());
}

}  // namespace
}  // namespace qiv
