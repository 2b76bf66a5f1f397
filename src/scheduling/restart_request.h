// A restart asked for (systemctl reload qiv1, qivstation apply: the reload
// mark of marks.h) ends the run at the first moment that cuts nothing: in
// the waiting step, while the session waited for opens no sooner than
// kRestartLeadSeconds from now. Never during a session, a dump or a
// command: a request that comes then, or while the next session is about
// to open, waits for that session and its dump. The run ends as after
// SIGTERM, with a cause of its own (Stop::Cause::kReload), and the service
// manager starts the controller again at once, with the programme and the
// program installed by then.
#pragma once

#include "platform/clock.h"
#include "runtime/observer.h"
#include "runtime/value_format.h"
#include "scheduling/scheduling_state.h"

namespace qiv {

// How long before a session opens the run may still end for a restart:
// the time the service manager takes to start the controller again, with
// room to spare.
inline constexpr int kRestartLeadSeconds = 60;

// Whether the window of the session `start`-`end` (its midnight flag
// `midnight`) opens at one of the kRestartLeadSeconds clock readings after
// `now`, by the window test the waiting step applies.
bool opens_within_restart_lead(Number start, Number end, Number midnight, const ClockReading& now);

// When a restart has been asked for: tells `observers` when it will come,
// once for each change: `after_session` 0 at the next moment of waiting
// that allows it, N after session N and its dump. Nothing when none has
// been asked for.
void tell_restart_plan(Observer& observers, SchedulingState& state, int after_session);

}  // namespace qiv
