// The operating system's time of day and date, read as Universal Time.
#pragma once

namespace qiv {

// One reading of the clock. Universal Time whatever the time zone setting.
struct ClockReading {
  int year = 1980;    // four digits
  int month = 1;      // 1 to 12
  int day = 1;        // 1 to 31
  int hour = 0;       // 0 to 23
  int minute = 0;     // 0 to 59
  int second = 0;     // 0 to 59
  int millisecond = 0;  // 0 to 999: only to know how long the second lasts
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Reads the clock once.
  virtual ClockReading now() = 0;
};

// The system clock (CLOCK_REALTIME) broken down as UTC.
class SystemClock : public Clock {
 public:
  ClockReading now() override;
};

}  // namespace qiv
