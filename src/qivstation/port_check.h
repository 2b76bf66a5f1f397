// The port setting QIV1_PORT judged as the controller's start will meet it
// (from pgm, its start directory, under the unit that runs the station),
// one check per backend: what is tried and what is not is said in the
// line's text, and a refusal names its fix. The line does not move: a
// ppdev claim moves no data line, and the io data register is tried only
// by a process that may (root) while no controller of this station runs,
// D0 low for its two writes and then as found.
#pragma once

#include "qivstation/check.h"

namespace qiv::station_tool {

// `value` is QIV1_PORT (null when unset); a relative file: path is taken
// from `pgm`. `service`: the unit that runs the station, whose sandbox a
// file: path must allow writing (null: none).
CheckLine check_port(const char* value, const std::string& pgm, const ServiceUnit* service,
                     const CheckSources& sources);

}  // namespace qiv::station_tool
