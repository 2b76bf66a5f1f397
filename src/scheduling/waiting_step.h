// The first half of the supervision cycle: wait for the chosen session.
#pragma once

#include "scheduling/scheduling_state.h"
#include "scheduling/session_table.h"
#include "services/services.h"

namespace qiv {

// Port line 0, title screen, session list, selection, row 8 announcement,
// then one pass per second (date and time redrawn, clock read, window test)
// until the chosen session is open. Leaves the choice in `state`.
void waiting_step(Services& s, const SessionTable& table, SchedulingState& state);

}  // namespace qiv
