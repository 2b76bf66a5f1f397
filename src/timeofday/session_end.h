// The end of a running session: the two tests the session step makes on
// each polling pass, the end test and then the midnight update.
//
// The midnight flag does double duty while a session runs. At the start it
// says whether the session crosses midnight (midnight_flag). While such a
// session runs, the flag stays 1 as long as every reading is at or after
// the session's start, and falls to 0 at the first reading below it:
// midnight has passed. A flag of 0 never rises again. The end test sees the
// flag as it was before the pass's update, so a session that crosses
// midnight ends at the earliest on the pass after the first one past
// midnight, and a session ends on the first pass whose reading is at or
// after its end: the end second is no longer part of the session.
#pragma once

#include "runtime/value_format.h"

namespace qiv {

// The end test of a pass whose reading is `t`: true when the session has
// ended, that is its end is at or before `t` and the midnight flag, as it
// stood before this pass's update, is 0. An end of 24:00:00 or later is
// never reached.
bool session_ended(Number end, Number midnight, Number t);

// The midnight update of a pass whose reading is `t`: the flag that stands
// after it, 1 when the flag was 1 and the session's start is at or before
// `t`, else 0.
Number midnight_update(Number start, Number midnight, Number t);

}  // namespace qiv
