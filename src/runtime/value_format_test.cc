#include "runtime/value_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "runtime/errors.h"
#include "testing/error_of.h"

namespace qiv {
namespace {

using testing::error_of;

struct PrintCase {
  Number value;  // as stored in a variable
  const char* text;
};

// Each value goes through store() exactly as a variable would hold it.
TEST(PrintForm, StoredValues) {
  const PrintCase cases[] = {
      {store(0), " 0 "},
      {store(1), " 1 "},
      {store(5), " 5 "},
      {store(-5), "-5 "},
      {store(12), " 12 "},
      {store(12.5L), " 12.5 "},
      {store(8.25L), " 8.25 "},
      {store(9.5L), " 9.5 "},
      {store(0.5L), " .5 "},
      {store(-0.75L), "-.75 "},
      {store(1.0L / 3), " .3333333432674408 "},
      {store(23.99999L), " 23.99999046325684 "},
      {store(20.0L / 60 + 10), " 10.33333301544189 "},
      {store(20.0L / 60 + 14), " 14.33333301544189 "},
      {store((59.0L / 60 + 23) + 59.0L / 3600), " 23.99972152709961 "},
      {store(6.0L / 60), " .1000000014901161 "},
      {store(5.0L / 60), " 8.33333358168602E-002 "},
      {store(0.05L), " 5.000000074505806E-002 "},
      {store(1E7L), " 10000000 "},
      {store(123456789), " 123456792 "},
      {store(1E16L), " 1.000000027256422E+016 "},
      // Beyond the documented table: signs in the scientific layout, the
      // negative zero, the largest and a tiny value.
      {store(-0.0L), " 0 "},
      {store(-0.05L), "-5.000000074505806E-002 "},
      {store(-1E16L), "-1.000000027256422E+016 "},
      {store(100), " 100 "},
      {store(40.0L / 60 + 16), " 16.66666603088379 "},
      {store(1.0L / 3600), " 2.777777845039964E-004 "},
      {FLT_MAX, " 3.402823466385289E+038 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(print_form(c.value), c.text) << "value " << double(c.value);
    std::string without_blank = c.text;
    without_blank.pop_back();
    EXPECT_EQ(string_form(c.value), without_blank) << "value " << double(c.value);
  }
}

// Register values carry more digits than a float; the rounding to 16 digits
// must be that of the exact value, halfway cases to even, and a carry out
// of the 16th digit gives 17 digits.
TEST(PrintForm, ExtendedValuesRoundExactly) {
  const struct {
    Register value;
    const char* text;
  } cases[] = {
      {0.1L, " .1 "},
      {1234567890123456.5L, " 1234567890123456 "},
      {1234567890123457.5L, " 1234567890123458 "},
      {1234567890123456.50390625L, " 1234567890123457 "},
      {9999999999999999.5L, " 10000000000000000 "},
      {9999999999999998.5L, " 9999999999999998 "},
      {4503599627370496.0L, " 4503599627370496 "},  // 2^52, through the scaling step
      {9007199254740993.0L, " 9007199254740993 "},  // 2^53 + 1
      {123.0L + 0.25L, " 123.25 "},
      {1E20L, " 1E+020 "},
      {-1E-20L, "-1E-020 "},
      {0.1000000000000000055511151231257827L, " .1 "},
      {1.0L - 0x1p-60L, " 1 "},  // rounds up to 10^16 x 10^-16
      {1E300L, " 1E+300 "},
      {1E-300L, " 1E-300 "},
      {1E4000L, " 1E+4000 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(print_form(c.value), c.text) << "value " << double(c.value);
  }
}

TEST(NumberParser, Texts) {
  const struct {
    const char* text;
    Register value;
  } cases[] = {
      {"", 0},
      {"   ", 0},
      {"09", 9},
      {" 9", 9},
      {"9 ", 9},
      {"0 9", 0},
      {"-", 0},
      {"-.5", -0.5L},
      {"+5", 5},
      {"1.5E", 0},
      {"1E3", 1000},
      {"2d2", 200},
      {"12.5x", 12.5L},
      {"abc", 0},
      {"00000000000000000001", 0},  // 19 zeros and a 1
      {"&H1F", 31},
      {"&10", 8},
      // Skipped blanks are blank, tab and line feed, and only before the number.
      {"\t\n 7", 7},
      {"\r7", 0},
      {"- 5", 0},
      {"+-5", 0},
      {" 1 2", 1},
      {"8:", 8},
      {".", 0},
      {"5.", 5},
      {".5", 0.5L},
      {"1.2.3", 1.2L},
      {"1e-2", 1.0L / 100},
      {"1D+3", 1000},
      {"1E+", 0},
      {"1Ex", 0},
      {"1E0000000000000000003", 1000},                // exponent zeros do not count towards 324
      {"123456789012345678", 123456789012345678.0L},  // 18 digits, exact
      {"1234567890123456789", 0},
      {"00000000000.00000001", 0},  // 19 digits with the fraction
      {"1E324", 0},                 // beyond 306 once applied
      {"1E325", 0},                 // the exponent itself beyond 324
      {"1E4294967297", 0},          // accumulated digit by digit, stopped before it wraps
      {"1E-307", 0},
      {".5E-306", 0},
      {"-12.25", -12.25L},
      // Radix forms.
      {"&HFFFF", -1},
      {"&h7fff", 32767},
      {"&H8000", -32768},
      {"&B101", 5},
      {"&O17", 15},
      {"&q17", 15},
      {"&H", 0},
      {"&8", 0},
      {"&X1", 0},
      {"&H10000", 0},
      {"&H10001", 0},  // beyond 16 bits, not the value modulo 2^16
      {"&O177777", -1},
      {"&B11111111111111111", 0},
      {"&HFFG", 255},
      {"  &7", 7},
      {"&", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_number(c.text), c.value) << '"' << c.text << '"';
  }
}

// At the edges of the exponent range the value is a rounded power of ten;
// what matters is that it is read at all.
TEST(NumberParser, EffectiveExponentLimits) {
  const struct {
    const char* text;
    Register value;
  } cases[] = {
      {"1E306", 1E306L},
      {"1.5E307", 1.5E307L},  // effective exponent 306
      {"1E-306", 1E-306L},
      {"-25E-306", -2.5E-305L},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(double(parse_number(c.text) / c.value), 1.0, 1E-15) << c.text;
  }
}

TEST(Store, RoundsToSingleAndRaisesBeyondRange) {
  EXPECT_EQ(store(0.1L), 0.1f);
  EXPECT_EQ(store(FLT_MAX), FLT_MAX);
  EXPECT_EQ(store(-FLT_MAX), -FLT_MAX);
  // Ties go to even: 1 + 2^-24 lies halfway between 1 and the next float.
  EXPECT_EQ(store(1.0L + std::ldexp(1.0L, -24)), 1.0f);
  EXPECT_EQ(store(1.0L + 3 * std::ldexp(1.0L, -24)), 1.0f + 2 * std::ldexp(1.0f, -23));
  // One register ulp below the limit still rounds down to the largest float.
  EXPECT_EQ(store(0x1p128L - 0x1p103L - 0x1p64L), FLT_MAX);
  EXPECT_EQ(store(-(0x1p128L - 0x1p103L - 0x1p64L)), -FLT_MAX);
  EXPECT_EQ(error_of([] { store(0x1p128L - 0x1p103L); }), err::kOverflow);
  EXPECT_EQ(error_of([] { store(1E39L); }), err::kOverflow);
  EXPECT_EQ(error_of([] { store(-1E39L); }), err::kOverflow);
  EXPECT_EQ(error_of([] { store(parse_number("1E306")); }), err::kOverflow);
}

TEST(Whole, NearestEvenWithinSixteenBits) {
  const struct {
    Register value;
    int whole;
  } cases[] = {
      {0.5L, 0},         {1.5L, 2},        {2.5L, 2},           {3.5L, 4},
      {-2.5L, -2},       {-1.5L, -2},      {2.7L, 3},           {-0.4L, 0},
      {32767.4L, 32767}, {-32768, -32768}, {-32768.5L, -32768}, {0.49999999999999999L, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whole(c.value), c.whole) << double(c.value);
  }
  for (Register bad : {32768.0L, 32767.5L, -32769.0L, -32768.51L, 1E30L, Register(NAN)}) {
    EXPECT_EQ(error_of([bad] { whole(bad); }), err::kOverflow) << double(bad);
  }
}

TEST(Floor, TowardMinusInfinity) {
  EXPECT_EQ(floor_of(2.7L), 2);
  EXPECT_EQ(floor_of(-2.5L), -3);
  EXPECT_EQ(floor_of(-3), -3);
}

TEST(TextPieces, ClippedNeverPadded) {
  const std::string ten = "0123456789";
  EXPECT_EQ(middle_part(ten, 11, 7), "");
  EXPECT_EQ(middle_part(ten, 9, 7), "89");
  EXPECT_EQ(middle_part(ten, 1, 0), "");
  EXPECT_EQ(middle_part(ten, 3, 2), "23");
  EXPECT_EQ(left_part("abc", 5), "abc");
  EXPECT_EQ(left_part("abc", 0), "");
  EXPECT_EQ(left_part("abcdef", 5), "abcde");
  EXPECT_EQ(right_part("5", 2), "5");
  EXPECT_EQ(right_part(" 5", 2), " 5");
  EXPECT_EQ(right_part(" 123", 2), "23");
  EXPECT_EQ(right_part("abc", 0), "");
}

TEST(TextPieces, NegativeLengthOrPositionBelowOneIsError5) {
  EXPECT_EQ(error_of([] { left_part("abc", -1); }), err::kIllegalCall);
  EXPECT_EQ(error_of([] { right_part("abc", -1); }), err::kIllegalCall);
  EXPECT_EQ(error_of([] { middle_part("abc", 1, -1); }), err::kIllegalCall);
  EXPECT_EQ(error_of([] { middle_part("abc", 0, 1); }), err::kIllegalCall);
}

TEST(Join, LimitIs32767Bytes) {
  const std::string half(16384, 'x');
  EXPECT_EQ(join("ab", "cd"), "abcd");
  EXPECT_EQ(join(half, std::string(16383, 'y')).size(), 32767u);
  EXPECT_EQ(error_of([&] { join(half, half); }), err::kTextTooLong);
}

TEST(ClockAndDate, TwoDigitFieldsAndCentury) {
  const struct {
    ClockReading r;
    const char* clock;
    const char* date;
  } cases[] = {
      {{2000, 1, 1, 0, 0, 0, 0}, "00:00:00", "01-01-2000"},
      {{1999, 12, 31, 23, 59, 59, 999}, "23:59:59", "12-31-1999"},
      {{2024, 7, 4, 9, 5, 7, 500}, "09:05:07", "07-04-2024"},
      {{1980, 1, 1, 12, 0, 0, 0}, "12:00:00", "01-01-1980"},
      {{2099, 12, 31, 1, 2, 3, 0}, "01:02:03", "12-31-2099"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clock_text(c.r), c.clock);
    EXPECT_EQ(date_text(c.r), c.date);
  }
}

TEST(ZoneBlanks, UpToTheNextMultipleOf14) {
  EXPECT_EQ(zone_blanks(0), 14);
  EXPECT_EQ(zone_blanks(11), 3);  // after "transessai="
  EXPECT_EQ(zone_blanks(13), 1);
  EXPECT_EQ(zone_blanks(14), 14);
  EXPECT_EQ(zone_blanks(19), 9);
}

}  // namespace
}  // namespace qiv
