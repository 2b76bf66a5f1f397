#include "monitoring/session_window.h"

#include "timeofday/time_of_day.h"

namespace qiv::monitoring {
namespace {

constexpr int kDay = 86400;

// The controller's decimal hours of a reading at second `s` of the day.
Number reading_at(int s) {
  ClockReading r;
  r.hour = s / 3600;
  r.minute = s / 60 % 60;
  r.second = s % 60;
  return current_time(r);
}

// The first second of the day whose reading is at or after `x` (kDay when
// none is): readings grow with the second, so a binary search finds it.
int first_reading_from(Number x) {
  int low = 0, high = kDay;
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (reading_at(mid) >= x)
      high = mid;
    else
      low = mid + 1;
  }
  return low;
}

int second_of_day(std::time_t t) {
  const long long s = (long long)(t % kDay);
  return int(s < 0 ? s + kDay : s);
}

// Seconds from the stretch's first second to `s`, going forward.
int offset_in(const DailyWindow& w, int s) { return ((s - w.first) % kDay + kDay) % kDay; }

}  // namespace

std::optional<DailyWindow> daily_window(Number start, Number end) {
  const int from = first_reading_from(start);  // first reading at or after the start
  const int to = first_reading_from(end);      // first reading at or after the end
  if (midnight_flag(start, end) == 0) {
    // Open on start <= t < end.
    if (from >= to) return std::nullopt;
    return DailyWindow{from, to - from};
  }
  // Open on start <= t, and on t < end.
  if (from == kDay && to == 0) return std::nullopt;
  if (to >= from) return DailyWindow{0, kDay};
  if (from == kDay) return DailyWindow{0, to};
  return DailyWindow{from, kDay - from + to};
}

std::optional<std::time_t> stretch_opening(const DailyWindow& w, std::time_t t) {
  if (w.length >= kDay) return t;
  const int offset = offset_in(w, second_of_day(t));
  if (offset >= w.length) return std::nullopt;
  return t - offset;
}

std::time_t next_open_second(const DailyWindow& w, std::time_t t) {
  if (stretch_opening(w, t)) return t;
  return t + (kDay - offset_in(w, second_of_day(t)));
}

}  // namespace qiv::monitoring
