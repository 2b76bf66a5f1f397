// The second half of the supervision cycle: follow the session to its end,
// then dump the receiver.
#pragma once

#include "retrieval/dump_state.h"
#include "runtime/services.h"
#include "scheduling/scheduling_state.h"
#include "timeofday/session_table.h"

namespace qiv {

// Log line, port line 1, "heure", the session screen, one pass per second
// until the session has ended, then the screen cleared, the dump and
// "heure" again.
void session_step(Services& s, const SessionTable& table, SchedulingState& state, DumpState& dump);

}  // namespace qiv
