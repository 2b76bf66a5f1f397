// The port setting QIV1_PORT opened as the controller's start opens it,
// without moving the line where the backend allows: what is tried and what
// is not is said in the line's text.
#pragma once

#include "qivstation/check.h"

namespace qiv::station_tool {

// `value` is QIV1_PORT (null when unset).
CheckLine check_port(const char* value, const CheckSources& sources);

}  // namespace qiv::station_tool
