/*
 * Carries one chosen session from raising the port line to the dump. Each pass of the loop feeds a
 * single clock reading to the end test and then to the midnight flag; the dump follows once the
 * loop ends. SchedulingState brings the choice in and takes the dump record out.
 */
#include "scheduling/session_step.h"

#include "display/exec_log.h"
#include "display/layout.h"
#include "retrieval/dump.h"
#include "runtime/boundary.h"
#include "runtime/places.h"
#include "scheduling/polling_pass.h"
#include "scheduling/restart_request.h"
#include "timeofday/session_end.h"
#include "timeofday/time_of_day.h"

namespace qiv {
namespace {

using namespace places::session;

constexpr std::string_view kHeureCommand = "heure";

}  // namespace

void session_step(Services& s, const SessionTable& table, SchedulingState& state, DumpState& dump) {
  const Number start = table.start[state.chosen];
  const Number end = table.end[state.chosen];
  state.under_way = state.chosen;
  boundary(kLogLine);
  execlog::session_step(s.files);
  boundary(kPortOn);
  s.port.write(1);
  boundary(kHeure);
  s.commands.run(kHeureCommand);
  boundary(kTitle);
  const ClockReading began = s.clock.now();
  title_screen(s.screen, began);
  s.observers.session_started({state.chosen, start, end}, began);
  boundary(kEndText);
  const std::string end_text = time_text(end);
  // The session screen's five rows are five steps, each with its place;
  // nothing between them can mark a key or end the run, so the five
  // boundaries stand before the one call.
  boundary(kRunning);
  boundary(kRule);
  boundary(kNextDump);
  boundary(kRate);
  boundary(kPatience);
  session_screen(s.screen, end_text);
  boundary(kSetRunning);
  bool running = true;
  bool first = true;
  for (;;) {
    boundary(kLoopTest);
    if (!running) break;
    const ClockReading now = begin_pass(s, &first, kPause, kDateTime);
    boundary(kReadClock);
    const Number t = current_time(now);
    boundary(kEndTest);
    // Tested with the flag the previous pass left: a session from 22 to 0 still runs at 0:00:00,
    // where the flag drops, and ends at 0:00:01.
    if (session_ended(end, state.midnight, t)) running = false;
    boundary(kMidnightUpdate);
    state.midnight = midnight_update(start, state.midnight, t);
    tell_restart_plan(s.observers, state, state.chosen);
  }
  boundary(kClear);
  dump_notice(s.screen);
  boundary(kDump);
  // Recorded before the dump starts, so the waiting step's check against repeating this window
  // holds even if a Stop cuts the dump short.
  state.dumped = state.chosen;
  state.dumped_day = state.opened_day;
  dump_receiver(s, dump);
  boundary(kHeureAgain);
  s.commands.run(kHeureCommand);
  boundary(kReturn);
  // Reached only on a normal return; a Stop leaves the session's number here.
  state.under_way = 0;
}

}  // namespace qiv
