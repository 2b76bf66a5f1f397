#include "timeofday/selection.h"

#include <algorithm>

#include "timeofday/time_of_day.h"

namespace qiv {

WindowFlags window_test(Number s, Number e, Number m, Number t) {
  WindowFlags w;
  if (s <= t && e > t && m == 0) w.plain = true;
  if (s <= t && 24 > t && m == 1) w.crossing = true;
  if (0 <= t && e > t && m == 1) w.crossing = true;
  return w;
}

int select_next_session(const SessionTable& table, Number t) {
  int chosen = 1;
  bool open_found = false;
  Number best_start = table.start[1];
  // A loaded table never holds more than its capacity; the bound keeps a
  // larger count from reading past the arrays.
  const int last = std::min(table.size(), SessionTable::kCapacity);
  for (int i = 1; i <= last; ++i) {
    const Number start = table.start[i];
    const Number end = table.end[i];
    const Number midnight = midnight_flag(start, end);
    if (open_found) continue;
    if (window_test(start, end, midnight, t).open()) {
      chosen = i;
      open_found = true;
      continue;
    }
    if (start > t) {
      // Equal starts replace (the highest index wins); a best start still
      // earlier than now (session 1 already begun) gives way to the first
      // later start met.
      if (best_start >= start || best_start < t) {
        best_start = start;
        chosen = i;
      }
    }
  }
  return chosen;
}

}  // namespace qiv
