// The waiting step against a fake clock that moves one second per pause.
#include "scheduling/waiting_step.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock_watch.h"
#include "platform/marks.h"
#include "runtime/errors.h"
#include "testing/process_state.h"
#include "testing/rig.h"
#include "timeofday/time_of_day.h"

namespace qiv {
namespace {

using testing::Rig;

class WaitingStepTest : public ::testing::Test {
 protected:
  testing::CleanProcessState clean_;  // first made, last gone
  WaitingStepTest() {
    rig_.clock.reading = {2026, 12, 21, 0, 0, 0, 0};
    rig_.terminal.on_wait = [this] {
      rig_.clock.add_seconds(1);
      if (max_waits_ && rig_.terminal.waits >= max_waits_) marks::set_terminate();
    };
  }
  void add(int i, Number start, Number end) {
    table_.start[i] = start;
    table_.end[i] = end;
    table_.count = Number(i);
  }
  Rig rig_;
  SessionTable table_;
  SchedulingState state_;
  int max_waits_ = 0;
};

// The pause before the opening second, and only that one, reaches its
// second sharp (the port line rises right after it).
TEST_F(WaitingStepTest, ReturnsOnThePassThatFindsTheSessionOpen) {
  struct Case {
    const char* name;
    int h, m, s;  // clock at entry
    Number start, end;
    const char* pauses;  // one letter per pause: 's' sharp, '.' not
    const char* row8;
  };
  const Case cases[] = {
      {"opens two seconds later", 13, 59, 58, decimal_hours(14, 0, 0), decimal_hours(16, 30, 0),
       ".s",
       "Prochaine session a 14: 0: 0  ( dur\x82"
       "e estim\x82"
       "e \x85  2 heure(s) 30 minute(s) )"},
      {"already open", 9, 0, 0, 8, 10, "",
       "Prochaine session a  8: 0: 0  ( dur\x82"
       "e estim\x82"
       "e \x85  2 heure(s)  0 minute(s) )"},
      {"crossing, after midnight", 1, 0, 0, 22, 2, "",
       "Prochaine session a 22: 0: 0  ( dur\x82"
       "e estim\x82"
       "e \x85  4 heure(s)  0 minute(s) )"},
      {"crossing, before its start", 21, 59, 59, 22, 2, "s",
       "Prochaine session a 22: 0: 0  ( dur\x82"
       "e estim\x82"
       "e \x85  4 heure(s)  0 minute(s) )"},
      // Every session past: session 1 tomorrow, through midnight.
      {"through midnight", 23, 59, 58, decimal_hours(0, 0, 1), decimal_hours(1, 0, 0), "..s",
       "Prochaine session a  0: 0: 1  ( dur\x82"
       "e estim\x82"
       "e \x85  0 heure(s) 59 minute(s) )"},
  };
  std::string pauses;
  rig_.terminal.on_wait = [this, &pauses, wait = rig_.terminal.on_wait] {
    pauses += rig_.terminal.until.sharp ? 's' : '.';
    wait();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.clock.set(c.h, c.m, c.s);
    rig_.terminal.waits = 0;
    pauses.clear();
    table_ = {};
    add(1, c.start, c.end);
    waiting_step(rig_.s, table_, state_);
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(state_.chosen, 1);
    EXPECT_EQ(state_.midnight, c.end < c.start ? 1 : 0);
    std::string row8 = rig_.screen.row_text(8);
    EXPECT_EQ(row8.substr(0, row8.find_last_not_of(' ') + 1), c.row8);
    EXPECT_EQ(rig_.port.writes.back(), 0);
  }
}

// The announcement's two parts are two places but one drawing: no command,
// wait or key check comes between them, so a key or a mark is only ever
// acted on with row 8 either not yet announced or whole.
TEST_F(WaitingStepTest, TheAnnouncementIsWholeAtEveryWaitAndCommand) {
  max_waits_ = 3;
  rig_.clock.set(12, 0, 0);
  add(1, decimal_hours(14, 0, 0), decimal_hours(15, 0, 0));
  int looked = 0;
  auto row8_whole = [this, &looked] {
    ++looked;
    const std::string row8 = rig_.screen.row_text(8);
    if (row8.find("Prochaine session a ") != std::string::npos) {
      EXPECT_NE(row8.find(" minute(s) )"), std::string::npos) << row8;
    }
  };
  rig_.terminal.on_wait = [row8_whole, wait = rig_.terminal.on_wait] {
    row8_whole();
    wait();
  };
  rig_.fake_runner.on_run = [row8_whole](const std::string&) { row8_whole(); };
  EXPECT_THROW(waiting_step(rig_.s, table_, state_), Stop);
  EXPECT_EQ(looked, 3);
}

TEST_F(WaitingStepTest, DateAndTimeFollowTheClockOnEveryPass) {
  rig_.clock.set(10, 0, 0);
  add(1, decimal_hours(10, 0, 5), decimal_hours(11, 0, 0));
  waiting_step(rig_.s, table_, state_);
  // The last pass read 10:00:05.
  EXPECT_EQ(rig_.screen.row_text(6).substr(0, 24), "Date :        12-21-2026");
  EXPECT_EQ(rig_.screen.row_text(7).substr(0, 18), "Heure TU: 10:00:05");
  // Each pass ends one row below the time line.
  EXPECT_EQ(rig_.screen.row(), 9);
  EXPECT_EQ(rig_.terminal.draws, 5);  // drawn before each pause
}

TEST_F(WaitingStepTest, EmptyTableWaitsForeverOnSessionOne) {
  max_waits_ = 5;
  rig_.clock.set(12, 0, 0);
  EXPECT_THROW(waiting_step(rig_.s, table_, state_), Stop);
  EXPECT_EQ(rig_.terminal.waits, 5);
  std::string row8 = rig_.screen.row_text(8);
  EXPECT_EQ(row8.substr(0, 74),
            "Prochaine session a  0: 0: 0  ( dur\x82"
            "e estim\x82"
            "e \x85  0 heure(s)  0 minute(s) )");
  EXPECT_EQ(rig_.port.writes, std::vector<int>{0});
}

TEST_F(WaitingStepTest, ChoiceIsMadeOnceEvenWhenTheWindowHasJustClosed) {
  // Chosen as open in its last second; by the first pass it has closed, so
  // the step waits for the same session's next opening.
  max_waits_ = 3;
  rig_.clock.set(9, 59, 59);
  add(1, 8, 10);
  add(2, 11, 12);
  int reads = 0;
  rig_.clock.advance = [&](ClockReading& r) {
    if (++reads == 2) r.hour = 10, r.minute = 0, r.second = 0;  // after the selection's reading
  };
  EXPECT_THROW(waiting_step(rig_.s, table_, state_), Stop);
  EXPECT_EQ(state_.chosen, 1);
}

// The clock steps or the controller is held up while it waits: the step
// chooses again at the new time. Sessions: 1 at 10:00-11:00, 2 at
// 12:00-13:00, 3 at 14:00-14:05. The monotonic clock moves one second per
// pause; at pause `at_wait` the clock is moved by `step` seconds (and the
// monotonic clock too by `held` seconds, for a hold-up).
TEST_F(WaitingStepTest, AStepOfTheClockOrAHoldUpChoosesAgain) {
  struct Case {
    const char* name;
    int h, m, s;  // at entry
    int at_wait;
    long step, held;
    int chosen;            // the session the step returns with
    const char* returned;  // the time of the pass that found it open
  };
  const Case cases[] = {
      {"forward over session 1: session 2 next, not 1 tomorrow", 9, 59, 50, 3, 5400, 0, 2,
       "12:00:00"},
      {"forward into session 1: it starts at once", 9, 59, 50, 3, 1800, 0, 1, "10:29:53"},
      {"forward into session 2, over 1", 9, 59, 50, 3, 9000, 0, 2, "12:29:53"},
      {"held up for 70 minutes past session 1", 9, 59, 50, 3, 4200, 4200, 2, "12:00:00"},
      {"held up 9 minutes over session 3 (a short one)", 13, 59, 0, 3, 540, 540, 1, "10:00:00"},
      {"back from session 3's eve to session 1's", 13, 59, 58, 1, -4 * 3600 - 50, 0, 1, "10:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    long long mono = 0;
    SystemClockWatch watch([&] { return mono; });
    rig_.s.watch = &watch;
    table_ = {};
    add(1, 10, 11);
    add(2, 12, 13);
    add(3, 14, decimal_hours(14, 5, 0));
    rig_.clock.reading = {2026, 12, 21, c.h, c.m, c.s, 0};
    rig_.terminal.waits = 0;
    rig_.terminal.on_wait = [&] {
      mono += 1000;
      rig_.clock.add_seconds(1);
      if (rig_.terminal.waits == c.at_wait) {
        rig_.clock.add_seconds(c.step);
        mono += 1000LL * c.held;
      }
      if (rig_.terminal.waits > 100000) marks::set_terminate();
    };
    state_ = {};
    waiting_step(rig_.s, table_, state_);
    EXPECT_EQ(state_.chosen, c.chosen);
    const ClockReading& r = rig_.clock.reading;
    EXPECT_EQ(rig_.screen.row_text(7).substr(10, 8), c.returned);
    std::string row8 = rig_.screen.row_text(8);
    EXPECT_EQ(row8.substr(0, 20), "Prochaine session a ");
    EXPECT_EQ(state_.opened_day, day_number(rig_.clock.reading) - (r.hour < 1 ? 1 : 0));
  }
  rig_.s.watch = nullptr;
}

// The clock set back into the window of the session just dumped: it is
// not dumped again. The step waits for that window to close, then
// announces the next session. A window of another day is another one.
TEST_F(WaitingStepTest, TheWindowLastDumpedIsNotTakenAgain) {
  struct Case {
    const char* name;
    int day;  // of the clock at entry (21st of December), set back to 10:30
    int chosen;
  };
  const Case cases[] = {
      {"same day: session 2 after session 1 closes", 21, 2},
      {"the next day: session 1 is that day's", 22, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    long long mono = 0;
    SystemClockWatch watch([&] { return mono; });
    rig_.s.watch = &watch;
    table_ = {};
    add(1, 10, 11);
    add(2, 12, 13);
    rig_.clock.reading = {2026, 12, c.day, 10, 30, 0, 0};
    rig_.terminal.on_wait = [&] {
      mono += 1000;
      rig_.clock.add_seconds(1);
      if (rig_.terminal.waits > 100000) marks::set_terminate();
    };
    state_ = {};
    state_.dumped = 1;
    state_.dumped_day = day_number(ClockReading{2026, 12, 21, 11, 0, 0, 0});
    waiting_step(rig_.s, table_, state_);
    EXPECT_EQ(state_.chosen, c.chosen);
    if (c.chosen == 2) {
      EXPECT_EQ(rig_.screen.row_text(7).substr(10, 8), "12:00:00");
    } else {
      EXPECT_EQ(rig_.screen.row_text(7).substr(10, 8), "10:30:00");
    }
  }
  rig_.s.watch = nullptr;
}

// A restart asked for ends the wait at a pass that finds the session
// waited for (14:00-15:00) neither open nor opening within the next
// minute; otherwise the session is run, and the observers hear that the
// restart comes after it. `ask_at` is the pause at which it is asked for
// (0: before the step).
TEST_F(WaitingStepTest, ARestartAskedForEndsTheWaitOnlyFarFromTheSession) {
  struct Plans : Observer {
    std::vector<int> told;
    void restart_pending(int after_session) override { told.push_back(after_session); }
  };
  struct Case {
    const char* name;
    int h, m, s;
    int ask_at;
    bool empty_table;
    bool ends;              // the run ends (else the session is returned with)
    const char* last_pass;  // the time the last pass read
    std::vector<int> told;  // the restart's moments told
  };
  const Case cases[] = {
      {"two hours before", 12, 0, 0, 0, false, true, "12:00:00", {}},
      {"61 s before", 13, 58, 59, 0, false, true, "13:58:59", {}},
      {"60 s before: the session first", 13, 59, 0, 0, false, false, "14:00:00", {1}},
      {"asked for while waiting, 65 s before", 13, 58, 50, 5, false, true, "13:58:55", {}},
      {"asked for while waiting, 50 s before", 13, 58, 50, 20, false, false, "14:00:00", {1}},
      // Told by the session step's first pass.
      {"open already: the session first", 14, 30, 0, 0, false, false, "14:30:00", {}},
      {"a session that never opens", 12, 0, 0, 3, true, true, "12:00:03", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    marks::reset_for_tests();
    Plans plans;
    Rig rig;
    rig.s.observers.add(&plans);
    rig.clock.reading = {2026, 12, 21, c.h, c.m, c.s, 0};
    rig.terminal.on_wait = [&] {
      rig.clock.add_seconds(1);
      if (rig.terminal.waits == c.ask_at) marks::set_reload();
    };
    if (c.ask_at == 0) marks::set_reload();
    table_ = {};
    if (!c.empty_table) add(1, 14, 15);
    state_ = {};
    bool ended = false;
    try {
      waiting_step(rig.s, table_, state_);
    } catch (const Stop& stop) {
      ended = true;
      EXPECT_EQ(stop.cause, Stop::Cause::kReload);
    }
    EXPECT_EQ(ended, c.ends);
    EXPECT_EQ(rig.screen.row_text(7).substr(10, 8), c.last_pass);
    EXPECT_EQ(rig.port.writes, std::vector<int>{0});
    EXPECT_EQ(plans.told, c.told);
  }
}

}  // namespace
}  // namespace qiv
