// The station controller's run: start-up, the supervision cycle for ever,
// and the program stop.
#pragma once

#include "platform/command_runner.h"
#include "platform/port.h"
#include "platform/terminal.h"
#include "platform/clock.h"

namespace qiv {

// Runs the controller until F1, Ctrl+Break, SIGTERM or a run-time error,
// then reports an error on the screen and closes every channel. Returns the
// exit status, always 0. `finish` is called once with the final screen
// (rendered as the non-blank rows, UTF-8) after the terminal is left.
int run_controller(Clock& clock, Port& port, Terminal& terminal, CommandRunner& runner);

}  // namespace qiv
