#include "timeofday/time_of_day.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace qiv {
namespace {

// Whether `f` is the float nearest to seconds / 3600, decided with integers
// only: f must lie between the midpoints to its neighbours, and on a
// midpoint only with an even significand.
bool is_nearest_float(float f, std::int64_t seconds) {
  if (seconds == 0) return f == 0;
  if (!(f > 0)) return false;
  // Every float of a whole second of the day lies in [2^-12, 24), so its
  // ulp is at least 2^-35: scaled by 2^36 it and its neighbours are whole
  // numbers, and the sums of two of them are twice the midpoints.
  constexpr int kScale = 36;
  const auto scaled = [](float g) { return static_cast<__int128>(std::ldexp(double(g), kScale)); };
  const __int128 here = scaled(f);
  const __int128 below = scaled(std::nextafter(f, 0.0f));
  const __int128 above = scaled(std::nextafter(f, 100.0f));
  // x = seconds / 3600, so 2 x 2^36 x 3600 = seconds x 2^37.
  const __int128 target = static_cast<__int128>(seconds) << (kScale + 1);
  const __int128 low = (here + below) * 3600;
  const __int128 high = (here + above) * 3600;
  int exp = 0;
  const bool even = (static_cast<std::int64_t>(std::ldexp(std::frexp(f, &exp), 24)) & 1) == 0;
  if (target < low || target > high) return false;
  if (target == low || target == high) return even;
  return true;
}

TEST(DecimalHours, NearestFloatForEverySecondOfTheDay) {
  // The checker itself must reject a neighbour of the right answer.
  const float ten_twenty = decimal_hours(10, 20, 0);
  ASSERT_TRUE(is_nearest_float(ten_twenty, 10 * 3600 + 20 * 60));
  ASSERT_FALSE(is_nearest_float(std::nextafter(ten_twenty, 0.0f), 10 * 3600 + 20 * 60));
  ASSERT_FALSE(is_nearest_float(std::nextafter(ten_twenty, 100.0f), 10 * 3600 + 20 * 60));

  int wrong = 0;
  for (int h = 0; h < 24; ++h) {
    for (int m = 0; m < 60; ++m) {
      for (int s = 0; s < 60; ++s) {
        const float f = decimal_hours(h, m, s);
        if (!is_nearest_float(f, 3600 * h + 60 * m + s)) {
          if (++wrong <= 5) ADD_FAILURE() << h << ":" << m << ":" << s << " gives " << f;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(DecimalHours, KnownValues) {
  EXPECT_EQ(decimal_hours(14, 20, 0), 14.33333301544189453125f);
  EXPECT_EQ(decimal_hours(8, 30, 0), 8.5f);
  EXPECT_EQ(decimal_hours(10, 75, 0), 11.25f);  // fields are not range checked
  EXPECT_EQ(decimal_hours(0, 0.5L, 0), store(0.5L / 60));
}

TEST(CurrentTime, ReadsTheFieldsOfOneClockText) {
  const struct {
    int h, m, s;
  } cases[] = {{0, 0, 0}, {8, 30, 15}, {10, 59, 59}, {11, 0, 0}, {23, 59, 59}, {14, 20, 0}};
  for (const auto& c : cases) {
    ClockReading r{2024, 3, 9, c.h, c.m, c.s, 731};
    EXPECT_EQ(current_time(r), decimal_hours(c.h, c.m, c.s)) << c.h << ":" << c.m << ":" << c.s;
  }
  EXPECT_LT(current_time({2024, 3, 9, 23, 59, 59, 999}), 24.0f);
  EXPECT_EQ(current_time({2024, 3, 10, 0, 0, 0, 0}), 0.0f);
}

TEST(TwoCharField, LastTwoCharactersOfTheStringForm) {
  const struct {
    Register n;
    const char* field;
  } cases[] = {
      {0, " 0"},   {5, " 5"},  {9, " 9"},  {10, "10"},  {59, "59"},   {100, "00"},
      {123, "23"}, {-1, "-1"}, {-9, "-9"}, {-10, "10"}, {-123, "23"},
  };
  for (const auto& c : cases) EXPECT_EQ(two_char_field(c.n), c.field) << double(c.n);
}

TEST(TimeText, SessionTimes) {
  const struct {
    Register h, m, s;
    const char* text;
  } cases[] = {
      {0, 0, 0, " 0: 0: 0"},
      {0, 0, 9, " 0: 0: 9"},
      {6, 0, 0, " 6: 0: 0"},
      {7, 45, 0, " 7:45: 0"},
      {8, 0, 30, " 8: 0:30"},
      {8, 5, 0, " 8: 5: 0"},
      {10, 30, 0, "10:30: 0"},
      {14, 20, 0, "14:20: 0"},
      {18, 0, 1, "18: 0: 1"},
      {23, 59, 59, "23:59:59"},
      {24, 0, 0, "24: 0: 0"},
      // Out of a day: the fields show what the rules give, uncorrected.
      {99, 59, 59, "99:59:59"},
      {123, 4, 5, "23: 4: 5"},
      {-1, 0, 0, "-1: 0: 0"},
      {0, -5, 0, "-1:55: 0"},
      {0, 0, -3, "-1:59:57"},
      {10, 75, 0, "11:15: 0"},
      {-9, 0, 0, "-9: 0: 0"},
      {-10, 0, 0, "10: 0: 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(time_text(decimal_hours(c.h, c.m, c.s)), c.text)
        << double(c.h) << ":" << double(c.m) << ":" << double(c.s);
  }
}

// 1/32 hour is 112.5 seconds exactly: the halfway case goes up, also below 0.
TEST(TimeText, HalfwaySecondsGoUp) {
  EXPECT_EQ(time_text(0.03125f), " 0: 1:53");
  EXPECT_EQ(time_text(-0.03125f), "-1:58: 8");
}

TEST(Duration, ExactDifferenceStored) {
  const Number start = decimal_hours(8, 30, 15);
  const Number end = decimal_hours(9, 0, 0);
  EXPECT_EQ(estimated_duration(start, end, 0), store(Register(end) - start));
  EXPECT_EQ(estimated_duration(end, start, 1), store((24 - Register(end)) + start));
}

}  // namespace
}  // namespace qiv
