#include "supervisor/controller.h"

#include <unistd.h>

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "display/exec_log.h"
#include "display/layout.h"
#include "platform/file_system.h"
#include "platform/journal_relay.h"
#include "retrieval/archive.h"
#include "retrieval/dump_state.h"
#include "runtime/boundary.h"
#include "runtime/commands.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/observer.h"
#include "runtime/places.h"
#include "runtime/screen.h"
#include "runtime/services.h"
#include "scheduling/restart_request.h"
#include "scheduling/scheduling_state.h"
#include "scheduling/session_step.h"
#include "scheduling/waiting_step.h"
#include "supervisor/stop_reason.h"
#include "timeofday/session_table.h"
#include "timeofday/session_table_file.h"

namespace qiv {
namespace {

using namespace places::start;

constexpr std::string_view kHeure = "heure";

void startup(Services& s, SessionTable& table) {
  boundary(kOpenLog);
  s.files.open(execlog::kFileName, "O", execlog::kChannel);
  boundary(kLogTitle);
  execlog::title(s.files);
  boundary(kLogHeading);
  execlog::sessions_heading(s.files);
  boundary(kLoadTable);
  load_session_table(s, table);
  s.observers.programme_read();
  boundary(kLogTable);
  execlog::session_table(s.files, table);
  boundary(kArmF1);
  bind_f1([&s] {
    // The F1 handler: clear the screen, then the program stop.
    s.screen.clear();
    throw Stop{Stop::Cause::kF1};
  });
  switch_f1_on();
  boundary(kRunHeure);
  s.commands.run(kHeure);
}

// The port line as the steps see it: every write also goes to the
// observers, who report the line's state.
class ObservedPort : public Port {
 public:
  ObservedPort(Port& port, Observer& observer) : port_(port), observer_(observer) {}
  void write(std::uint8_t value) override {
    port_.write(value);
    observer_.port_written(value);
  }

 private:
  Port& port_;
  Observer& observer_;
};

// A restart asked for, said on standard error where that is no terminal
// (the service's journal), once for each moment it is put off to.
class RestartReport : public Observer {
 public:
  void restart_pending(int after_session) override {
    report_line_outside_terminal(restart_plan_text(after_session), STDERR_FILENO);
  }
};

// What an earlier run left outside the archive (a dump cut by a stop, a
// kill or a power cut), for those who watch: it waits for the next dump,
// and nobody should read "nothing held" meanwhile. Only reads; whatever
// goes wrong here is no fault of the run.
void tell_unarchived(Observer& observers) {
  try {
    const archive::Unarchived left = archive::count_unarchived(archive::kReceiving);
    observers.unarchived(left.in_local, left.in_holding);
  } catch (...) {
  }
}

}  // namespace

int run_controller(Clock& clock, Port& raw_port, Terminal& terminal, CommandRunner& runner,
                   Observer* observer, ClockWatch* watch, Stop* ended) {
  Screen screen;
  screen.set_beep([&terminal] { terminal.beep(); });
  // The screen as found: the model's cursor starts at the terminal's.
  int start_row = 1, start_col = 1;
  terminal.start_cursor(&start_row, &start_col);
  screen.place(std::clamp(start_row, 1, 25), std::clamp(start_col, 1, 80));
  screen.set_on_clear([&terminal] { terminal.model_cleared(); });
  Files files;
  Commands commands(runner, terminal, screen);
  // The log reaches the disk before each command: a power cut then loses
  // at most the lines of the step it lands in, never a run of them (a file
  // whose size grew before its bytes were written reads back as zeros).
  // The waiting loop writes no line, so it never flushes.
  commands.set_before_each([&files] { files.sync_written(execlog::kChannel); });
  Observers observers;
  if (observer) observers.add(observer);
  RestartReport restart_report;
  observers.add(&restart_report);
  ObservedPort port(raw_port, observers);
  Services s{screen, files, clock, port, terminal, commands, observers};
  s.watch = watch;
  SessionTable table;
  SchedulingState scheduling;
  DumpState dump;
  runner.set_idle([&observers, &scheduling] {
    observers.idle();
    // A restart asked for while a command runs comes after the session
    // under way and its dump, or at the first wait.
    tell_restart_plan(observers, scheduling, scheduling.under_way);
  });
  runner.set_terminal(&terminal);

  std::optional<Stop> stop;
  try {
    try {
      startup(s, table);
      std::vector<SessionView> programme;
      for (int i = 1; i <= table.size(); ++i)
        programme.push_back({i, table.start[i], table.end[i]});
      observers.started(programme);
      tell_unarchived(observers);
      for (;;) {
        boundary(kWaitingStep);
        waiting_step(s, table, scheduling);
        boundary(kSessionStep);
        session_step(s, table, scheduling, dump);
      }
    } catch (const std::bad_alloc&) {
      raise_error(err::kOutOfMemory);
    } catch (const std::exception&) {
      raise_error(err::kInternal);
    }
  } catch (const Stop& st) {
    stop = st;
  }
  if (stop && stop->cause == Stop::Cause::kError) error_report(screen, stop->error, stop->place);
  // Every stop lowers the port line: a receiver never goes on measuring
  // for a controller that is gone (the register, and a file or GPIO line,
  // would keep a 1 after the process exits). The observers see it before
  // the stop, so the status files show 0.
  port.write(0);
  runner.set_idle({});
  runner.set_terminal(nullptr);
  observers.stopped(stop.value_or(Stop{}));
  // The cause also goes to standard error when that is no terminal (the
  // service's journal), where it outlives the screen.
  report_stop_outside_terminal(stop.value_or(Stop{}), STDERR_FILENO);
  if (ended) *ended = stop.value_or(Stop{});

  // The program stop: the log's last lines on disk, every channel closed,
  // the terminal given back, and the last screen left readable as text: on
  // a terminal or in a file, never in the journal, where the line of the
  // stop says it.
  files.sync_written(execlog::kChannel);
  files.close_all();
  terminal.draw(screen.cells(), screen.row(), screen.col());
  terminal.finish();
  if (!goes_to_journal(STDOUT_FILENO)) write_all(STDOUT_FILENO, screen.render_nonblank());
  return 0;
}

}  // namespace qiv
