#include "runtime/services.h"

#include <gtest/gtest.h>

#include "testing/rig.h"

namespace qiv {
namespace {

// The pause draws the screen, then sleeps to the start of the second after
// the one the clock shows, whatever part of it has gone: a pass woken a
// second late, or within the same second, would skip or repeat a second
// of the screen and see a session's start second late.
TEST(Pause, SleepsToTheStartOfTheNextSecond) {
  const struct {
    const char* name;
    ClockReading at;
  } cases[] = {
      {"at the start of a second", {2026, 3, 14, 9, 26, 53, 0}},
      {"in the middle of a second", {2026, 3, 14, 9, 26, 53, 500}},
      {"at its very end", {2026, 3, 14, 9, 26, 53, 999}},
      {"the last second of a year", {2026, 12, 31, 23, 59, 59, 998}},
  };
  for (const auto& c : cases) {
    testing::Rig rig;
    rig.clock.reading = c.at;
    int drawn_before = -1;
    rig.terminal.on_wait = [&] { drawn_before = rig.terminal.draws; };
    rig.s.pause_until_next_second();
    EXPECT_EQ(rig.terminal.waits, 1) << c.name;
    EXPECT_EQ(drawn_before, 1) << c.name << ": the screen is not drawn before the pause";
    EXPECT_EQ(rig.terminal.until.epoch_second, epoch_seconds(c.at) + 1) << c.name;
    EXPECT_EQ(rig.clock.reads, 1) << c.name;
  }
}

}  // namespace
}  // namespace qiv
