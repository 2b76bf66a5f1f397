// When a session of the programme is open, in whole seconds of the day, as
// the controller itself finds it: its polling passes read the clock to the
// second and apply the window test to the decimal hours of each reading.
// Those hours grow with the second, so the readings that find a session
// open make one stretch of the day (which may run over midnight), the
// whole day, or none at all: a window whose end is its start, an end at or
// before a start that no reading reaches (24:00:00 and later), an empty
// programme's session 1.
#pragma once

#include <ctime>
#include <optional>

#include "runtime/value_format.h"

namespace qiv::monitoring {

struct DailyWindow {
  int first = 0;   // the second of the day its stretch begins, 0 to 86399
  int length = 0;  // seconds, 1 to 86400 (86400: every reading finds it open)
  bool operator==(const DailyWindow&) const = default;
};

// The open stretch of a session with these start and end times (decimal
// hours, as the table holds them), or nothing when no reading of any day
// finds it open.
std::optional<DailyWindow> daily_window(Number start, Number end);

// The moment the stretch that holds `t` began, or nothing when `t` is
// outside the window. A window open all day began at `t` as far as anyone
// can tell.
std::optional<std::time_t> stretch_opening(const DailyWindow& w, std::time_t t);

// The first whole second at or after `t` whose reading finds the window
// open: `t` itself when it is open.
std::time_t next_open_second(const DailyWindow& w, std::time_t t);

}  // namespace qiv::monitoring
