// The port setting QIV1_PORT opened as the controller's start opens it
// (from pgm, its start directory), without moving the line where the
// backend allows: what is tried and what is not is said in the line's text,
// and a refusal names its fix.
#pragma once

#include "qivstation/check.h"

namespace qiv::station_tool {

// `value` is QIV1_PORT (null when unset); a relative file: path is taken
// from `pgm`. `service`: the unit that runs the station, whose sandbox a
// file: path must allow writing (null: none).
CheckLine check_port(const char* value, const std::string& pgm, const ServiceUnit* service,
                     const CheckSources& sources);

}  // namespace qiv::station_tool
