// Where the watchers of the run say that something of theirs went wrong (a
// status file that cannot be written, a hook that cannot be run): one line
// each, on standard error, never on the station's screen.
#pragma once

#include <functional>
#include <string>

namespace qiv::monitoring {

// Takes one line, without its line end.
using Report = std::function<void(const std::string& line)>;

// Writes "qiv1 : " + line + "\n" to standard error, unless standard error is
// the terminal that shows the station's screen (then the line is dropped:
// the screen is the controller's alone).
void report_on_stderr(const std::string& line);

}  // namespace qiv::monitoring
