/*
 * Looks ahead for a session's opening and tells observers a restart plan only when it changes.
 */
#include "scheduling/restart_request.h"

#include "platform/marks.h"
#include "timeofday/selection.h"
#include "timeofday/time_of_day.h"

namespace qiv {

bool opens_within_restart_lead(Number start, Number end, Number midnight, const ClockReading& now) {
  const long long at = epoch_seconds(now);
  // The present second is left out: for a 14:00:00 opening, 13:59:00 matches at k = 60, 13:58:59
  // never.
  for (int k = 1; k <= kRestartLeadSeconds; ++k)
    if (window_test(start, end, midnight, current_time(reading_at_epoch(at + k))).open())
      return true;
  return false;
}

void tell_restart_plan(Observer& observers, SchedulingState& state, int after_session) {
  if (!marks::reload_pending() || state.restart_told == after_session) return;
  state.restart_told = after_session;
  observers.restart_pending(after_session);
}

}  // namespace qiv
