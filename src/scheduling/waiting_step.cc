#include "scheduling/waiting_step.h"

#include "display/layout.h"
#include "platform/marks.h"
#include "runtime/boundary.h"
#include "runtime/errors.h"
#include "runtime/places.h"
#include "scheduling/polling_pass.h"
#include "scheduling/restart_request.h"
#include "timeofday/selection.h"
#include "timeofday/time_of_day.h"

namespace qiv {
namespace {

using namespace places::waiting;

// The UT day on which the window that is open at `t` (read at `at`)
// opened: the day before for the part of a crossing window after midnight.
long long window_opening_day(const ClockReading& at, Number t, Number start, Number midnight) {
  return day_number(at) - ((midnight == 1 && t < start) ? 1 : 0);
}

// One waiting step from the port line on. True once the chosen session is
// open; false to start again (the clock jumped, or the already dumped
// window it waited out has closed).
bool wait_once(Services& s, const SessionTable& table, SchedulingState& state) {
  boundary(kPortOff);
  s.port.write(0);
  boundary(kTitle);
  title_screen(s.screen, s.clock.now());
  boundary(kList);
  session_list(s.screen, table);
  boundary(kSelect);
  const ClockReading at = s.clock.now();
  state.chosen = select_next_session(table, current_time(at));
  const Number start = table.start[state.chosen];
  const Number end = table.end[state.chosen];
  s.observers.waiting({state.chosen, start, end}, at);
  if (s.watch) s.watch->start(at);
  boundary(kMidnight);
  state.midnight = midnight_flag(start, end);
  // Only a clock set back finds the session just dumped open again.
  const bool dumped_window =
      state.dumped == state.chosen &&
      window_test(start, end, state.midnight, current_time(at)).open() &&
      window_opening_day(at, current_time(at), start, state.midnight) == state.dumped_day;
  boundary(kStartText);
  const std::string start_text = time_text(start);
  boundary(kDuration);
  const std::string duration = duration_text(estimated_duration(start, end, state.midnight));
  // The announcement's two parts are two steps, each with its place; nothing
  // between them can mark a key or end the run, so both boundaries stand
  // before the one call.
  boundary(kAnnounceStart);
  boundary(kAnnounceDuration);
  next_session_announcement(s.screen, start_text, duration);
  boundary(kClearFlags);
  WindowFlags flags;
  bool first = true;
  bool opens_next = false;
  for (;;) {
    boundary(kLoopTest);
    if (flags.open()) break;
    // One pass per second of the clock: every second is still shown and the
    // opening second still seen, without keeping a core busy; the pause
    // before the opening second reaches it sharp.
    const ClockReading now = begin_pass(s, &first, kPause, kDateTime, opens_next);
    if (s.watch && s.watch->jumped(now)) return false;
    boundary(kExtraLineEnd);
    s.screen.line_end();
    boundary(kReadClock);
    const Number t = current_time(now);
    boundary(kWindowTest);
    // Nothing inside the loop clears a flag.
    WindowFlags w = window_test(start, end, state.midnight, t);
    if (dumped_window) {
      if (!w.open()) return false;
      continue;
    }
    flags.plain = flags.plain || w.plain;
    flags.crossing = flags.crossing || w.crossing;
    if (flags.open()) state.opened_day = window_opening_day(now, t, start, state.midnight);
    opens_next = window_test(start, end, state.midnight,
                             current_time(reading_at_epoch(epoch_seconds(now) + 1)))
                     .open();
    // A restart asked for is taken here, waiting, when the session does
    // not open within the lead; else after that session and its dump.
    if (!flags.open() && marks::reload_pending()) {
      if (!opens_within_restart_lead(start, end, state.midnight, now))
        throw Stop{Stop::Cause::kReload, 0, current_place()};
      tell_restart_plan(s.observers, state, state.chosen);
    }
  }
  boundary(kReturn);
  return true;
}

}  // namespace

void waiting_step(Services& s, const SessionTable& table, SchedulingState& state) {
  while (!wait_once(s, table, state)) {
  }
}

}  // namespace qiv
