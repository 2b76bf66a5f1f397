// The open stretch of a session against the controller's own window test
// applied to every reading of a day, for programmes whose sessions open,
// open all day, or never open.
#include "monitoring/session_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "timeofday/selection.h"
#include "timeofday/time_of_day.h"

namespace qiv::monitoring {
namespace {

constexpr int kDay = 86400;

// The fields may lie outside a clock's ranges: the cases count on decimal_hours carrying them, so
// that 10:75:00 stands for 11.25 hours, second 40500 of the day.
Number hours(Register h, Register m, Register s) { return decimal_hours(h, m, s); }

// The readings of a day, second by second, as the polling passes see them.
const std::vector<Number>& day_of_readings() {
  // Built on the first call and kept, so a sweep in each case costs comparisons rather than
  // another 86400 conversions.
  static const std::vector<Number> readings = [] {
    std::vector<Number> v(kDay);
    for (int s = 0; s < kDay; ++s) {
      ClockReading r;
      r.hour = s / 3600;
      r.minute = s / 60 % 60;
      r.second = s % 60;
      v[s] = current_time(r);
    }
    return v;
  }();
  return readings;
}

// The window test of the shorter form: distance forward from the stretch's start, below its
// length. The remainder takes the sign of its left side, hence the added kDay. For 22:00 plus 4
// hours at 01:00, 3600 - 79200 = -75600 becomes 10800, below 14400, so it is inside.
bool in_stretch(const std::optional<DailyWindow>& w, int s) {
  if (!w) return false;
  return ((s - w->first) % kDay + kDay) % kDay < w->length;
}

// Each case is held to two things: the stretch written by hand, and the controller's own
// window_test swept over the whole day. The second catches a hand-written value that is itself
// wrong.
TEST(DailyWindow, AgreesWithTheWindowTestAtEveryReading) {
  struct Case {
    const char* name;
    Number start, end;
    std::optional<DailyWindow> expected;
  };
  // Comparisons with NaN are false, so both searches in daily_window run to kDay and the start is
  // not below the end.
  const Number nan = std::numeric_limits<Number>::quiet_NaN();
  // Lengths across midnight are the evening part plus the morning part: 12:00:00 to 11:59:59 gives
  // 86400 - 43200 + 43199 = 86399.
  const std::vector<Case> cases = {
      {"a morning session", hours(8, 0, 0), hours(9, 0, 0), DailyWindow{8 * 3600, 3600}},
      {"across midnight", hours(22, 0, 0), hours(2, 0, 0), DailyWindow{22 * 3600, 4 * 3600}},
      {"up to midnight", hours(22, 0, 0), hours(0, 0, 0), DailyWindow{22 * 3600, 2 * 3600}},
      {"its last second only", hours(23, 59, 59), hours(0, 0, 0), DailyWindow{86399, 1}},
      {"all day but its last second", hours(0, 0, 0), hours(23, 59, 59), DailyWindow{0, 86399}},
      {"all day but one second, across midnight", hours(12, 0, 0), hours(11, 59, 59),
       DailyWindow{12 * 3600, 86399}},
      {"end just below the start: no reading between, open all day", 1.0f,
       std::nextafter(1.0f, 0.0f), DailyWindow{0, kDay}},
      {"a start between two seconds opens at the next", hours(8, 0, 0.5L), hours(9, 0, 0),
       DailyWindow{8 * 3600 + 1, 3599}},
      {"minutes 75 carry into the hour", hours(10, 75, 0), hours(12, 0, 0),
       DailyWindow{40500, 2700}},
      {"a start before midnight's reading opens at 00:00:00", hours(-1, 0, 0), hours(1, 0, 0),
       DailyWindow{0, 3600}},
      {"a start no reading reaches, across midnight: only its morning", hours(25, 0, 0),
       hours(1, 0, 0), DailyWindow{0, 3600}},
      {"an end below every reading, across midnight: only its evening", hours(23, 0, 0),
       hours(-1, 0, 0), DailyWindow{23 * 3600, 3600}},
      {"end equal to start", hours(8, 0, 0), hours(8, 0, 0), std::nullopt},
      {"an empty programme's session 1", 0, 0, std::nullopt},
      {"24:00:00 to 25:00:00", hours(24, 0, 0), hours(25, 0, 0), std::nullopt},
      {"25:00:00 to -01:00:00", hours(25, 0, 0), hours(-1, 0, 0), std::nullopt},
      {"not a number", nan, nan, std::nullopt},
  };
  const std::vector<Number>& readings = day_of_readings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<DailyWindow> w = daily_window(c.start, c.end);
    EXPECT_EQ(w, c.expected);
    const Number m = midnight_flag(c.start, c.end);
    // Mismatches are counted and checked once, so a wrong window gives one failure instead of
    // thousands.
    int differ = 0;
    for (int s = 0; s < kDay; ++s)
      if (window_test(c.start, c.end, m, readings[s]).open() != in_stretch(w, s)) ++differ;
    EXPECT_EQ(differ, 0);
  }
}

TEST(DailyWindow, OpeningOfTheStretchAndNextOpenSecond) {
  // A whole multiple of 86400 (20812 days), so day + n is second n of its day.
  const std::time_t day = 1798156800;  // 2026-12-25T00:00:00Z
  struct Case {
    const char* name;
    DailyWindow w;
    std::time_t t;
    std::optional<std::time_t> opening;
    std::time_t next;
  };
  const DailyWindow morning{8 * 3600, 3600}, night{22 * 3600, 4 * 3600}, all_day{0, kDay};
  // The case before 1970 has a negative remainder: -61200 must become second 25200, which is
  // 07:00:00.
  const std::vector<Case> cases = {
      {"before it, the same day", morning, day + 7 * 3600, std::nullopt, day + 8 * 3600},
      {"its first second", morning, day + 8 * 3600, day + 8 * 3600, day + 8 * 3600},
      {"its last second", morning, day + 9 * 3600 - 1, day + 8 * 3600, day + 9 * 3600 - 1},
      {"its end: the next day's", morning, day + 9 * 3600, std::nullopt, day + kDay + 8 * 3600},
      {"after midnight, a stretch that began the day before", night, day + 3600, day - 2 * 3600,
       day + 3600},
      {"after its end, the evening", night, day + 2 * 3600, std::nullopt, day + 22 * 3600},
      {"open all day", all_day, day + 12345, day + 12345, day + 12345},
      {"before 1970", morning, -kDay + 7 * 3600, std::nullopt, -kDay + 8 * 3600},
  };
  for (const Case& c : cases) {
    // The two answers go together: next equals t just where an opening exists, and lies later
    // where there is none.
    EXPECT_EQ(stretch_opening(c.w, c.t), c.opening) << c.name;
    EXPECT_EQ(next_open_second(c.w, c.t), c.next) << c.name;
  }
}

}  // namespace
}  // namespace qiv::monitoring
