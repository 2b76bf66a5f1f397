// naive_wait: the waiting loop written the straightforward way, as the
// yardstick of bench/run. It draws the same waiting screen through the same
// layout, time-of-day, selection, screen and curses terminal code as qiv1,
// and drives the same Port, but its polling loop never pauses: every pass
// redraws the date and time, hands the screen to the terminal, looks at the
// keys and reads the clock again. When the chosen session opens it raises
// the port line, spins the same way until the session's window closes, and
// starts waiting again; there is no dump, log or command.
//
// Run from a directory holding "sessions.lst", with QIV1_PORT naming the
// port (as for qiv1). F1, Ctrl+C or SIGTERM ends it with status 0; a port
// that cannot be opened, or a session file that cannot be read, with 1.

#include <cstdio>
#include <memory>
#include <string>

#include "display/layout.h"
#include "platform/clock.h"
#include "platform/marks.h"
#include "platform/port.h"
#include "platform/terminal.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/screen.h"
#include "runtime/value_format.h"
#include "timeofday/selection.h"
#include "timeofday/session_table.h"
#include "timeofday/time_of_day.h"

namespace {

using qiv::Number;

constexpr int kChannel = 2;

// The session table from "sessions.lst", read as the controller reads it:
// lines beginning with "sess_", the start in columns 17-24, the end in 39-46,
// at most ten sessions. Raises the run-time error of a failed read.
qiv::SessionTable load_sessions() {
  qiv::SessionTable table;
  qiv::Files files;
  files.open("sessions.lst", "I", kChannel);
  int n = 0;
  while (!files.at_end(kChannel)) {
    const std::string a = files.read_line(kChannel);
    if (qiv::left_part(a, 5) != "sess_" || n == qiv::SessionTable::kCapacity) continue;
    ++n;
    auto field = [&a](int col) { return qiv::parse_number(qiv::middle_part(a, col, 2)); };
    table.start[n] = qiv::decimal_hours(field(17), field(20), field(23));
    table.end[n] = qiv::decimal_hours(field(39), field(42), field(45));
  }
  files.close(kChannel);
  table.count = static_cast<Number>(n);
  return table;
}

// Ends the run (through Stop, as the controller's own stop) when F1, Ctrl+C
// or SIGTERM has been marked.
void stop_if_asked() {
  if (qiv::marks::take_f1() || qiv::marks::take_break() || qiv::marks::take_terminate()) {
    throw qiv::Stop{qiv::Stop::Cause::kF1};
  }
}

// One pass of a spinning loop: the date and time lines, the screen to the
// terminal, the keys already typed. Returns the time read, in decimal hours.
Number pass(qiv::Screen& screen, qiv::Terminal& terminal, qiv::Clock& clock) {
  const qiv::ClockReading now = clock.now();
  qiv::date_time_lines(screen, now);
  screen.line_end();
  terminal.draw(screen.cells(), screen.row(), screen.col());
  terminal.wait(qiv::Deadline::after_ms(0));
  stop_if_asked();
  return qiv::current_time(now);
}

// Row 8: the chosen session's start and estimated duration.
void announce(qiv::Screen& screen, Number start, Number end, Number midnight) {
  qiv::next_session_announcement(screen, qiv::time_text(start),
                                 qiv::duration_text(qiv::estimated_duration(start, end, midnight)));
}

}  // namespace

int main() {
  qiv::marks::install_signal_handlers();
  qiv::marks::arm_f1();
  qiv::PortRefusal why;
  std::unique_ptr<qiv::Port> port = qiv::open_port_from_environment(&why);
  if (!port) {
    std::fprintf(stderr, "%s\n", qiv::port_refusal_message(why).c_str());
    return 1;
  }
  qiv::SessionTable table;
  try {
    table = load_sessions();
  } catch (const qiv::Stop& stop) {
    std::fprintf(stderr, "naive_wait: sessions.lst: erreur %d\n", stop.error);
    return 1;
  }

  qiv::SystemClock clock;
  std::unique_ptr<qiv::Terminal> terminal = qiv::open_terminal();
  qiv::Screen screen;
  try {
    for (;;) {
      port->write(0);
      qiv::title_screen(screen, clock.now());
      qiv::session_list(screen, table);
      const int chosen = qiv::select_next_session(table, qiv::current_time(clock.now()));
      const Number start = table.start[chosen];
      const Number end = table.end[chosen];
      const Number midnight = qiv::midnight_flag(start, end);
      announce(screen, start, end, midnight);
      qiv::WindowFlags flags;
      while (!flags.open()) {
        const qiv::WindowFlags w =
            qiv::window_test(start, end, midnight, pass(screen, *terminal, clock));
        flags.plain = flags.plain || w.plain;
        flags.crossing = flags.crossing || w.crossing;
      }
      port->write(1);
      while (qiv::window_test(start, end, midnight, pass(screen, *terminal, clock)).open()) {
      }
    }
  } catch (const qiv::Stop&) {
  }
  screen.clear();
  terminal->draw(screen.cells(), screen.row(), screen.col());
  terminal->finish();
  return 0;
}
