// The first half of the supervision cycle: wait for the chosen session.
#pragma once

#include "runtime/services.h"
#include "scheduling/scheduling_state.h"
#include "timeofday/session_table.h"

namespace qiv {

// Port line 0, title screen, session list, selection, row 8 announcement,
// then one pass per second (date and time redrawn, clock read, window test)
// until the chosen session is open. Leaves the choice in `state`, with the
// UT day its window opened.
// When `s.watch` notices a step of the clock or a hold-up between two
// readings, the step starts again from the port line: a fresh selection at
// the new time, so a window jumped over is not waited for until the next
// day and one stepped into starts at once. The window in which the session
// last dumped stands (the clock set back into it) is not taken again: the
// step waits until it has closed, then starts again.
// A restart asked for (restart_request.h) ends the run at a pass that does
// not find the session open, when it does not open within
// kRestartLeadSeconds either (Stop::Cause::kReload); otherwise the
// observers are told it comes after that session.
void waiting_step(Services& s, const SessionTable& table, SchedulingState& state);

}  // namespace qiv
