/*
 * Checks the calendar conversions against the C library. For chosen second counts gmtime_r
 * supplies the fields, which must convert to the same count and back. For fields out of range
 * timegm supplies the expected count.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <time.h>

namespace qiv {
namespace {

// The calendar agrees with the C library's, day boundaries, leap days and
// century years included, both ways.
TEST(Calendar, CountsAsTheCalendarDoes) {
  for (long long s : {0LL, 86399LL, 86400LL, -1LL, -86401LL, 951782400LL /* 2000-02-29 */,
                      1798675199LL, 4102444800LL /* 2100-01-01 */, 4107542399LL}) {
    const time_t t = static_cast<time_t>(s);
    tm u{};
    ::gmtime_r(&t, &u);
    // The 250 ms must show in epoch_ms alone: epoch_seconds drops them and the way back gives 0.
    const ClockReading r{u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, u.tm_hour,
                         u.tm_min,         u.tm_sec,     250};
    EXPECT_EQ(epoch_seconds(r), s) << s;
    EXPECT_EQ(epoch_ms(r), s * 1000 + 250) << s;
    // Days round down before the epoch: for -86401 this is -((86401 + 86399) / 86400) = -2, where
    // plain division would give -1.
    EXPECT_EQ(day_number(r), s >= 0 ? s / 86400 : -((-s + 86399) / 86400)) << s;
    const ClockReading back = reading_at_epoch(s);
    EXPECT_EQ(back.year, r.year) << s;
    EXPECT_EQ(back.month, r.month) << s;
    EXPECT_EQ(back.day, r.day) << s;
    EXPECT_EQ(back.hour, r.hour) << s;
    EXPECT_EQ(back.minute, r.minute) << s;
    EXPECT_EQ(back.second, r.second) << s;
    EXPECT_EQ(back.millisecond, 0) << s;
  }
}

// Fields out of their ranges carry over as timegm carries them.
TEST(Calendar, CarriesFieldsOutOfRangeAsTimegmDoes) {
  // The last case carries twice: month -14 of 2026 is October 2024, and day 40 of that is 9
  // November.
  const ClockReading cases[] = {
      {2026, 13, 1, 0, 0, 0, 0},   {2026, 0, 1, 0, 0, 0, 0},      {2026, 3, 0, 0, 0, 0, 0},
      {2024, 2, 30, 0, 0, 0, 0},   {2026, 12, 31, 23, 59, 60, 0}, {2026, 1, 1, 25, 61, -1, 0},
      {2026, -14, 40, 0, 0, 0, 0},
  };
  for (const ClockReading& r : cases) {
    tm u{};
    u.tm_year = r.year - 1900;
    u.tm_mon = r.month - 1;
    u.tm_mday = r.day;
    u.tm_hour = r.hour;
    u.tm_min = r.minute;
    u.tm_sec = r.second;
    EXPECT_EQ(epoch_seconds(r), static_cast<long long>(::timegm(&u)))
        << r.year << "-" << r.month << "-" << r.day << " " << r.hour << ":" << r.minute << ":"
        << r.second;
  }
}

}  // namespace
}  // namespace qiv
