/*
 * Converts between calendar fields and seconds from the epoch in integer arithmetic. Going out,
 * day_number folds the months into the year, days_from_civil counts the days, and the epoch
 * functions add the time of day. Coming back, reading_at_epoch splits off whole days and undoes
 * those steps. Both ways use 400-year eras of 146097 days and years that start in March.
 */
#include "platform/clock.h"

namespace qiv {
namespace {

long long floor_div(long long a, long long b) {
  // Division truncates toward zero, so an inexact negative quotient is lowered by one: -1 over
  // 86400 gives -1, not 0.
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// Days from the civil date to 1970-01-01, for a month already in 1 to 12
// and any day (carried over linearly).
long long days_from_civil(long long y, int month, long long day) {
  y -= month <= 2 ? 1 : 0;
  const long long era = floor_div(y, 400);
  const long long yoe = y - era * 400;
  // March is 0 and February 11, so a leap day ends the year and shifts no later month.
  const long long mp = (month + 9) % 12;
  const long long doy = (153 * mp + 2) / 5 + day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

long long day_number(const ClockReading& r) {
  const long long months = static_cast<long long>(r.year) * 12 + (r.month - 1);
  const long long year = floor_div(months, 12);
  const int month = static_cast<int>(months - year * 12) + 1;
  return days_from_civil(year, month, r.day);
}

long long epoch_seconds(const ClockReading& r) {
  return day_number(r) * 86400 + static_cast<long long>(r.hour) * 3600 +
         static_cast<long long>(r.minute) * 60 + r.second;
}

long long epoch_ms(const ClockReading& r) { return epoch_seconds(r) * 1000 + r.millisecond; }

ClockReading reading_at_epoch(long long seconds) {
  const long long days = floor_div(seconds, 86400);
  const long long in_day = seconds - days * 86400;
  // Civil date from the day count (the inverse of days_from_civil).
  const long long z = days + 719468;
  const long long era = floor_div(z, 146097);
  const long long doe = z - era * 146097;
  // Takes out the leap days before dividing; the last term keeps the era's final day, 146096, in
  // year 399 rather than 400.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  ClockReading r;
  r.year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  r.month = static_cast<int>(month);
  r.day = static_cast<int>(day);
  r.hour = static_cast<int>(in_day / 3600);
  r.minute = static_cast<int>(in_day / 60 % 60);
  r.second = static_cast<int>(in_day % 60);
  r.millisecond = 0;
  return r;
}

}  // namespace qiv
