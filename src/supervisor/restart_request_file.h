// What a run that ended for a restart asked for leaves to the service
// manager: the file kRestartRequestName in the unit's runtime directory
// (RUNTIME_DIRECTORY, /run/qiv1), which the unit's ExecStopPost= takes away
// as it asks for the controller's start at once, instead of after
// RestartSec= (qiv1.service). Any other stop leaves none, so a start that
// fails still waits its RestartSec=.
#pragma once

namespace qiv {

inline constexpr char kRestartRequestName[] = "qiv1.restart";

// Leaves the request (the pid inside, for who reads it) in the first
// directory RUNTIME_DIRECTORY names; nothing when it names none (the
// controller does not run under the service). A request that cannot be
// left is said on standard error: the service manager then starts the
// controller again after RestartSec=.
void leave_restart_request();

}  // namespace qiv
