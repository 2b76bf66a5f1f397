// The session step on a temporary station: when the loop sees the end, what
// the session screen shows, and what the step writes and runs.
#include "scheduling/session_step.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "display/exec_log.h"
#include "platform/marks.h"
#include "runtime/errors.h"
#include "testing/golden.h"
#include "testing/process_state.h"
#include "testing/rig.h"
#include "testing/station.h"
#include "timeofday/time_of_day.h"

namespace qiv {
namespace {

using testing::read_file;

class SessionStepTest : public ::testing::Test {
 protected:
  testing::CleanProcessState clean_;  // first made, last gone
  SessionStepTest() : rig_(&runner_) {
    rig_.clock.reading = {2026, 12, 21, 0, 0, 0, 0};
    rig_.terminal.on_wait = [this] {
      if (on_wait_) on_wait_();
      if (rig_.terminal.waits == 1) first_pause_screen_ = rig_.screen.render();
      rig_.clock.add_seconds(1);
      if (max_waits_ && rig_.terminal.waits >= max_waits_) marks::set_terminate();
    };
    rig_.files.open("qiv1.out", "O", execlog::kChannel);
  }
  void run(Number start, Number end, int h, int m, int s) {
    table_.count = 1;
    table_.start[1] = start;
    table_.end[1] = end;
    state_.chosen = 1;
    state_.midnight = midnight_flag(start, end);
    rig_.clock.set(h, m, s);
    session_step(rig_.s, table_, state_, dump_);
  }
  testing::Station station_;
  SpawnRunner runner_;
  testing::Rig rig_;
  SessionTable table_;
  SchedulingState state_;
  DumpState dump_;
  int max_waits_ = 0;
  std::function<void()> on_wait_;
  std::string first_pause_screen_;
};

TEST_F(SessionStepTest, LoopEndsOnTheFirstPassAtOrAfterTheEnd) {
  struct Case {
    const char* name;
    Number start, end;
    int h, m, s;  // clock on entry
    int passes;
  };
  const Case cases[] = {
      {"plain", 8, 10, 9, 59, 58, 3},
      // Entered after midnight: the first pass drops the flag.
      {"crossing, entered after midnight", 22, 2, 1, 59, 58, 3},
      // Ends at midnight: found on the second pass after it.
      {"crossing, ends at midnight", 22, 0, 23, 59, 58, 4},
      // Before midnight the end test is off although 2:00 is below every reading.
      {"crossing, through midnight", decimal_hours(23, 59, 59), decimal_hours(0, 0, 2), 23, 59, 59,
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.terminal.waits = 0;
    run(c.start, c.end, c.h, c.m, c.s);
    EXPECT_EQ(rig_.terminal.waits + 1, c.passes);
    EXPECT_EQ(dump_.data_back, 1);
  }
}

TEST_F(SessionStepTest, ClockSetBackEndsACrossingSession) {
  // Entered at 22:00:00; the next reading is 21:59:00: the flag falls on that
  // pass, and the session ends on the next, its end being below the reading.
  on_wait_ = [this] {
    if (rig_.terminal.waits == 1) rig_.clock.add_seconds(-61);
  };
  run(22, 2, 22, 0, 0);
  EXPECT_EQ(rig_.terminal.waits + 1, 3);
}

TEST_F(SessionStepTest, EndBeyondTheDayNeverComes) {
  max_waits_ = 4;
  EXPECT_THROW(run(8, 24, 8, 0, 0), Stop);
  EXPECT_EQ(rig_.port.writes, std::vector<int>{1});
  EXPECT_EQ(read_file(station_.path("pgm/qiv1.out")), "   - s/p sessions : -\r\n");
}

TEST_F(SessionStepTest, SessionScreenAndWhatTheStepRuns) {
  // At the golden screen's moment, for a session ending at its time; the
  // clock then jumps to just before the end.
  on_wait_ = [this] {
    if (rig_.terminal.waits == 1) rig_.clock.set(15, 59, 59);
  };
  run(14, 16, 14, 5, 33);
  // The session screen as the first pause showed it.
  EXPECT_EQ(first_pause_screen_, testing::golden("session.txt"));

  // Port line 1 for the session and again for the dump.
  EXPECT_EQ(rig_.port.writes, (std::vector<int>{1, 1}));
  // One log line of its own, before the dump's.
  std::string log = read_file(station_.path("pgm/qiv1.out"));
  EXPECT_EQ(log.rfind("   - s/p sessions : -\r\n   - vidage recepteur local : -\r\n", 0), 0u);
}

// The session screen's five rows are five places but one drawing: no
// command, wait or key check comes between them, so a key or a mark is only
// ever acted on with the session screen either not yet drawn or whole.
TEST(SessionScreen, IsWholeAtEveryWaitAndCommand) {
  testing::reset_process_state();
  testing::Station station;
  testing::Rig rig;
  rig.files.open("qiv1.out", "O", execlog::kChannel);
  rig.clock.reading = {2026, 12, 21, 15, 59, 57, 0};
  // Each row of the golden screen but the time (row 7).
  const std::vector<std::string> golden = testing::screen_rows(testing::golden("session.txt"));
  int looked = 0, drawn = 0;
  auto screen_whole = [&] {
    ++looked;
    const std::vector<std::string> shown = testing::screen_rows(rig.screen.render());
    if (shown.size() < 10 || shown[9] != golden.at(9)) return;  // row 10: "Session en cours"
    ++drawn;
    ASSERT_EQ(shown.size(), golden.size());
    for (size_t r = 0; r < golden.size(); ++r) {
      if (r != 6) {
        EXPECT_EQ(shown[r], golden[r]) << "row " << r + 1;
      }
    }
  };
  rig.terminal.on_wait = [&] {
    screen_whole();
    rig.clock.add_seconds(1);
  };
  rig.fake_runner.on_run = [&](const std::string&) { screen_whole(); };
  SessionTable table;
  table.count = 1;
  table.start[1] = 14;
  table.end[1] = 16;
  SchedulingState state;
  state.chosen = 1;
  DumpState dump;
  try {
    session_step(rig.s, table, state, dump);
  } catch (const Stop&) {
    // The dump's first "cd" does not move the controller under the fake runner.
  }
  EXPECT_GE(looked, 4);  // the first "heure", each pause of the session, the dump's commands
  EXPECT_EQ(drawn, 3);   // the session's pauses, 15:59:57 to 15:59:59
  testing::reset_process_state();
}

}  // namespace
}  // namespace qiv
