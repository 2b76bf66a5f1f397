// The station controller's run: start-up, the supervision cycle for ever,
// and the program stop.
#pragma once

#include "platform/clock.h"
#include "platform/clock_watch.h"
#include "platform/command_runner.h"
#include "platform/port.h"
#include "platform/terminal.h"
#include "runtime/errors.h"
#include "runtime/observer.h"

namespace qiv {

// Runs the controller until F1, Ctrl+Break, SIGTERM or a run-time error,
// then reports an error on the screen, writes 0 to the port line and closes
// every channel. Returns the exit status, always 0. After the stop the terminal is left and the
// last screen's non-blank rows are written to standard output as UTF-8 text, so an error report
// stays readable. `observer`, when given, is told of each change of state (see observer.h); it
// never changes what the run does. `watch`, when given, notices steps of the clock and hold-ups
// while the waiting step polls (see waiting_step.h). `ended`, when given, receives the stop that
// ended the run.
int run_controller(Clock& clock, Port& port, Terminal& terminal, CommandRunner& runner,
                   Observer* observer = nullptr, ClockWatch* watch = nullptr,
                   Stop* ended = nullptr);

}  // namespace qiv
