// The operating system's time of day and date, read as Universal Time.
#pragma once

namespace qiv {

// One reading of the clock. Universal Time whatever the time zone setting.
struct ClockReading {
  int year = 1980;      // four digits
  int month = 1;        // 1 to 12
  int day = 1;          // 1 to 31
  int hour = 0;         // 0 to 23
  int minute = 0;       // 0 to 59
  int second = 0;       // 0 to 59
  int millisecond = 0;  // 0 to 999: only to know how long the second lasts
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Reads the clock once.
  virtual ClockReading now() = 0;
};

// The calendar of readings: the proleptic Gregorian calendar, in Universal
// Time, counted from 1970-01-01 00:00:00 (the epoch). Every conversion of
// a reading to or from seconds goes through these.

// Seconds since the epoch of `r`, its milliseconds left out. Fields out of
// their ranges carry over as timegm(3) carries them (month 13 is January of
// the next year, day 0 the last day of the month before, second 60 the next
// minute).
long long epoch_seconds(const ClockReading& r);
// Milliseconds since the epoch of `r`, its milliseconds included.
long long epoch_ms(const ClockReading& r);
// Days since 1970-01-01 of `r`'s date.
long long day_number(const ClockReading& r);
// The reading `seconds` after the epoch (negative: before it), millisecond 0.
ClockReading reading_at_epoch(long long seconds);

// The system clock (CLOCK_REALTIME) broken down as UTC.
class SystemClock : public Clock {
 public:
  ClockReading now() override;
};

}  // namespace qiv
