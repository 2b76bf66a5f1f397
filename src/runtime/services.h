// What every step of the program works with: the screen, the channels, the
// clock, the port line, the command runner and the terminal.
#pragma once

#include "platform/clock.h"
#include "platform/clock_watch.h"
#include "platform/port.h"
#include "platform/terminal.h"
#include "runtime/commands.h"
#include "runtime/files.h"
#include "runtime/observer.h"
#include "runtime/screen.h"

namespace qiv {

struct Services {
  Screen& screen;
  Files& files;
  Clock& clock;
  Port& port;
  Terminal& terminal;
  Commands& commands;
  // Those who watch the run from outside; they see, never steer.
  Observers observers;
  // Notices steps of the clock and hold-ups between two passes of the
  // waiting step; none: the time of day is taken to run on evenly.
  ClockWatch* watch = nullptr;

  // Draws the screen, then blocks until the clock's next whole second
  // begins, a key, a signal or a setting of the clock: the pause between two
  // passes of a polling loop. With `sharp`, that second is reached sharp
  // (Deadline::at_second_sharp): for the second at which a session opens,
  // so that the port line rises as it begins.
  void pause_until_next_second(bool sharp = false);
};

}  // namespace qiv
