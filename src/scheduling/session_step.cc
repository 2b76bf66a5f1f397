#include "scheduling/session_step.h"

#include "display/exec_log.h"
#include "display/layout.h"
#include "retrieval/dump.h"
#include "scheduling/polling_pass.h"
#include "services/boundary.h"
#include "services/places.h"
#include "timeofday/time_of_day.h"

namespace qiv {
namespace {

using namespace places::session;

constexpr std::string_view kHeureCommand = "heure";
constexpr std::string_view kSessionRunning = "Session en cours";
constexpr std::string_view kRuleText = "-----------------------------";
constexpr std::string_view kNextDumpText = "Prochain vidage a ";
constexpr std::string_view kRateText = "PS : Je viderai les donn\x82" "es \x85 9600 bds";
constexpr std::string_view kPatienceText = " (dur\x82" "e 5mn)... Soyez patient, merci !";
constexpr std::string_view kClosing = " 30 secondes, Je ferme le fichier...!!!!";

}  // namespace

void session_step(Services& s, const SessionTable& table, SchedulingState& state,
                  DumpState& dump) {
  const Number start = table.start[state.chosen];
  const Number end = table.end[state.chosen];
  boundary(kLogLine);
  execlog::session_step(s.files);
  boundary(kPortOn);
  s.port.write(1);
  boundary(kHeure);
  s.commands.run(kHeureCommand);
  boundary(kTitle);
  const ClockReading began = s.clock.now();
  title_screen(s.screen, began);
  s.observers.session_started({state.chosen, start, end}, began);
  boundary(kEndText);
  const std::string end_text = time_text(end);
  boundary(kRunning);
  s.screen.place(10, 18);
  s.screen.show(kSessionRunning);
  s.screen.line_end();
  boundary(kRule);
  s.screen.place(11, 14);
  s.screen.show(kRuleText);
  s.screen.line_end();
  boundary(kNextDump);
  s.screen.place(12, 16);
  s.screen.show(kNextDumpText);
  s.screen.show(end_text);
  s.screen.line_end();
  boundary(kRate);
  s.screen.place(18, 1);
  s.screen.show(kRateText);
  s.screen.line_end();
  boundary(kPatience);
  // Does not fit from column 45: the wrap-before rule puts it on row 19.
  s.screen.place(18, 45);
  s.screen.show(kPatienceText);
  s.screen.line_end();
  boundary(kSetRunning);
  bool running = true;
  bool first = true;
  for (;;) {
    boundary(kLoopTest);
    if (!running) break;
    const ClockReading now = begin_pass(s, &first, kPause, kDateTime);
    boundary(kReadClock);
    const Number t = current_time(now);
    boundary(kEndTest);
    // The end test sees the midnight flag as it was before this pass's update.
    if (end <= t && state.midnight == 0) running = false;
    boundary(kMidnightUpdate);
    state.midnight = (start <= t && state.midnight == 1) ? 1 : 0;
  }
  boundary(kClear);
  s.screen.clear();
  s.screen.show(kClosing);
  s.screen.line_end();
  boundary(kDump);
  state.dumped = state.chosen;
  state.dumped_day = state.opened_day;
  vidagelocal(s, dump);
  boundary(kHeureAgain);
  s.commands.run(kHeureCommand);
  boundary(kReturn);
}

}  // namespace qiv
