// The timeline against the controller itself: the controller's waiting step
// and session step run on a temporary station under a fake clock that moves
// one second per pause, the dump counted as the tool counts it (the clock
// moved on by the same time when the dump ends).
#include "qivstation/timeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/exec_log.h"
#include "platform/marks.h"
#include "runtime/boundary.h"
#include "runtime/errors.h"
#include "scheduling/session_step.h"
#include "scheduling/waiting_step.h"
#include "testing/process_state.h"
#include "testing/rig.h"
#include "testing/station.h"
#include "timeofday/time_of_day.h"

namespace qiv::station_tool {
namespace {

// Checks the predicted timeline of a session table in two ways. The fixture tests compare it, as
// text, with fixed expectations and with runs recorded while the real waiting and session steps
// execute. The model tests need no controller: they check a session without end, the division of
// the day into start ranges and the strict reading of dates. In the fixture, time passes only
// through the pause hook and the recorder, so a simulated day costs no real waiting. A date that
// fails to parse is reported here but does not stop the test.
Moment at(const char* text) {
  Moment m = 0;
  EXPECT_TRUE(parse_moment(text, &m)) << text;
  return m;
}

// Holds bare pointers: the tables below give it string literals, which outlive every use.
struct Window {
  const char* start;
  const char* end;
};

SessionTable table_of(const std::vector<Window>& sessions) {
  SessionTable t;
  for (const Window& w : sessions) {
    // The count is raised first so that size() already names the new slot: sessions are numbered
    // from 1, and the first window goes to index 1.
    t.count = t.count + 1;
    // Reads fixed columns 0-1, 3-4 and 6-7, so every field needs two digits. No range is checked,
    // which lets "24:00:00" through as hour 24; the test of a session that never ends relies on
    // that.
    auto hours = [](const char* hms) {
      return decimal_hours(std::stoi(std::string(hms, 2)), std::stoi(std::string(hms + 3, 2)),
                           std::stoi(std::string(hms + 6, 2)));
    };
    t.start[t.size()] = hours(w.start);
    t.end[t.size()] = hours(w.end);
  }
  return t;
}

// What the controller did: each session begun and the pass that saw its end.
class Recorder : public Observer {
 public:
  explicit Recorder(testing::FakeClock& clock) : clock_(clock) {}
  void session_started(const SessionView& v, const ClockReading& now) override {
    // The end stays 0 until the dump begins; the two flags stay false, since a recorded session
    // did open.
    runs.push_back({v.number, epoch_seconds(now), 0, false, false});
  }
  void dump_attempt(int attempt, const ClockReading& now) override {
    // The first dump attempt marks the moment the end was seen. Later attempts must not move it,
    // and back() needs a session to have started before.
    if (attempt == 1) runs.back().end = epoch_seconds(now);
  }
  void dump_ended(const DumpReport&, const ClockReading&) override {
    // The clock moves only after the end has been recorded, so the dump delays the next start
    // without lengthening the session just closed.
    clock_.add_seconds(kDumpSeconds);
  }
  std::vector<SessionRun> runs;

 private:
  testing::FakeClock& clock_;
};

class TimelineTest : public ::testing::Test {
 protected:
  testing::CleanProcessState clean_;  // first made, last gone
  TimelineTest() : rig_(&runner_), recorder_(rig_.clock) {
    // Each pause is one second of fake time, and without this hook the waiting loops would see the
    // same time for ever. Past the limit the terminate mark is set, which brings a wait without
    // end back to controller() as a Stop.
    rig_.terminal.on_wait = [this] {
      rig_.clock.add_seconds(1);
      if (++waits_since_start_ > wait_limit_) marks::set_terminate();
    };
    rig_.s.observers.add(&recorder_);
    rig_.files.open("qiv1.out", "O", execlog::kChannel);
  }

  // The controller's cycle from `from` for `count` sessions.
  std::vector<SessionRun> controller(const SessionTable& table, Moment from, int count) {
    recorder_.runs.clear();
    rig_.clock.reading = reading_at_epoch(from);
    // Fresh states for each call, so that no case inherits the session chosen or the dump progress
    // of the one before.
    SchedulingState state;
    DumpState dump;
    try {
      // A run is added when its session starts, but the count is looked at only after session_step
      // returns, so the last run has gone through its dump too.
      while (int(recorder_.runs.size()) < count) {
        // The limit applies to one wait and session together, not to the whole simulation, which
        // may cover several days.
        waits_since_start_ = 0;
        waiting_step(rig_.s, table, state);
        session_step(rig_.s, table, state, dump);
      }
    } catch (const Stop&) {
      // Stopped after waiting longer than a tool's run can take.
      testing::reset_process_state();
    }
    return recorder_.runs;
  }

  testing::Station station_;
  SpawnRunner runner_;
  testing::Rig rig_;
  Recorder recorder_;
  long waits_since_start_ = 0;
  // Two days and ten seconds, 172810 pauses: more than any wait for a session that opens daily, so
  // only a hopeless wait reaches it.
  long wait_limit_ = 2L * 86400 + 10;
};

std::string show(const std::vector<SessionRun>& runs) {
  std::string out;
  for (const SessionRun& r : runs) {
    out += "session " + std::to_string(r.session) + " ";
    // A run that never opens has no times worth printing.
    if (r.never_opens) {
      out += "never opens\n";
      continue;
    }
    out += moment_text(r.start) + " -> " + (r.never_ends ? "never" : moment_text(r.end)) + "\n";
  }
  return out;
}

TEST_F(TimelineTest, AgreesWithTheControllersOwnSteps) {
  struct Case {
    const char* name;
    std::vector<Window> table;
    const char* from;
    int count;
    const char* expected;  // the tool's timeline, also checked against the controller
  };
  // The dump's length shows in the expected times: with windows 08:00-09:00 and 09:02-10:00, the
  // first ends at 09:00:00, the dump runs to 09:05:00, and the second starts then instead of at
  // 09:02:00. A window of 09:01-09:03 is over by that time and is passed by.
  const Case cases[] = {
      {"a start during a session, then the day in order",
       {{"00:30:00", "02:30:00"}, {"04:30:00", "06:30:00"}, {"08:30:00", "10:30:00"}},
       "2026-12-24 06:10:00",
       3,
       "session 2 2026-12-24 06:10:00 -> 2026-12-24 06:30:00\n"
       "session 3 2026-12-24 08:30:00 -> 2026-12-24 10:30:00\n"
       "session 1 2026-12-25 00:30:00 -> 2026-12-25 02:30:00\n"},
      {"across midnight, and across the year",
       {{"22:00:00", "02:00:00"}, {"03:00:00", "04:00:00"}},
       "2026-12-31 21:00:00",
       3,
       "session 1 2026-12-31 22:00:00 -> 2027-01-01 02:00:00\n"
       "session 2 2027-01-01 03:00:00 -> 2027-01-01 04:00:00\n"
       "session 1 2027-01-01 22:00:00 -> 2027-01-02 02:00:00\n"},
      {"a crossing session entered after midnight",
       {{"22:00:00", "02:00:00"}},
       "2026-12-24 01:00:00",
       2,
       "session 1 2026-12-24 01:00:00 -> 2026-12-24 02:00:00\n"
       "session 1 2026-12-24 22:00:00 -> 2026-12-25 02:00:00\n"},
      {"ending at midnight: seen on the second pass after it",
       {{"22:00:00", "00:00:00"}},
       "2026-12-24 21:59:58",
       1,
       "session 1 2026-12-24 22:00:00 -> 2026-12-25 00:00:01\n"},
      {"equal starts: the higher index first, the other late",
       {{"08:00:00", "09:00:00"}, {"08:00:00", "08:30:00"}},
       "2026-12-24 07:00:00",
       2,
       "session 2 2026-12-24 08:00:00 -> 2026-12-24 08:30:00\n"
       "session 1 2026-12-24 08:35:00 -> 2026-12-24 09:00:00\n"},
      {"overlap: the open session with the lowest index wins",
       {{"08:00:00", "10:00:00"}, {"09:30:00", "11:00:00"}},
       "2026-12-24 09:45:00",
       2,
       "session 1 2026-12-24 09:45:00 -> 2026-12-24 10:00:00\n"
       "session 2 2026-12-24 10:05:00 -> 2026-12-24 11:00:00\n"},
      {"a gap shorter than the dump delays the next start",
       {{"08:00:00", "09:00:00"}, {"09:02:00", "10:00:00"}},
       "2026-12-24 07:00:00",
       2,
       "session 1 2026-12-24 08:00:00 -> 2026-12-24 09:00:00\n"
       "session 2 2026-12-24 09:05:00 -> 2026-12-24 10:00:00\n"},
      {"a session shorter than the dump before it is left out",
       {{"08:00:00", "09:00:00"}, {"09:01:00", "09:03:00"}, {"10:00:00", "11:00:00"}},
       "2026-12-24 07:00:00",
       2,
       "session 1 2026-12-24 08:00:00 -> 2026-12-24 09:00:00\n"
       "session 3 2026-12-24 10:00:00 -> 2026-12-24 11:00:00\n"},
      {"not in time order: once the day is past, session 1 comes next",
       {{"12:00:00", "13:00:00"}, {"06:00:00", "07:00:00"}},
       "2026-12-24 14:00:00",
       2,
       "session 1 2026-12-25 12:00:00 -> 2026-12-25 13:00:00\n"
       "session 1 2026-12-26 12:00:00 -> 2026-12-26 13:00:00\n"},
      {"start equal to end, chosen next: waits for ever",
       {{"08:00:00", "09:00:00"}, {"10:00:00", "10:00:00"}},
       "2026-12-24 09:30:00",
       1,
       "session 2 never opens\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SessionTable table = table_of(c.table);
    const std::vector<SessionRun> tool = timeline(table, at(c.from), c.count);
    EXPECT_EQ(show(tool), c.expected);
    std::vector<SessionRun> seen = controller(table, at(c.from), c.count);
    // A session that never opens leaves nothing for the recorder, so the texts would differ; an
    // empty recording is the agreement here.
    if (!tool.empty() && tool.back().never_opens) {
      // The controller chose it and was still waiting two days on.
      EXPECT_TRUE(seen.empty());
      continue;
    }
    EXPECT_EQ(show(seen), show(tool));
  }
}

TEST(TimelineModel, ASessionThatNeverEnds) {
  // The time of day stays below 24 hours, so an end at 24:00:00 is never reached. Five runs are
  // asked for, but the list stops at the endless one.
  const SessionTable table = table_of({{"08:00:00", "24:00:00"}});
  const std::vector<SessionRun> runs = timeline(table, at("2026-12-24 07:00:00"), 5);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(moment_text(runs[0].start), "2026-12-24 08:00:00");
  EXPECT_TRUE(runs[0].never_ends);
  EXPECT_FALSE(always_ends(table, 1));
  EXPECT_TRUE(ever_opens(table, 1));
}

// Every start second of a range is followed by the range's runs, then by
// the steady cycle; the ranges cover the day.
TEST(TimelineModel, StartRangesHoldForEverySecondOfTheirRange) {
  const std::vector<std::vector<Window>> tables = {
      {{"12:00:00", "13:00:00"}, {"06:00:00", "07:00:00"}},
      {{"08:00:00", "09:00:00"}, {"08:00:00", "08:30:00"}},
      {{"08:00:00", "10:00:00"}, {"09:30:00", "10:03:00"}},
      {{"08:00:00", "09:00:00"}, {"09:02:30", "10:00:00"}},
      {{"20:00:00", "10:00:00"}, {"08:00:00", "22:00:00"}},
      {{"00:00:00", "06:00:00"}, {"20:00:00", "00:00:00"}},
  };
  // The ranges' run times are compared below without shifting, so the start moments must lie on
  // this same day.
  constexpr Moment kDay2000 = 946684800;  // 2000-01-01 00:00:00
  // The second modulo keeps the result within 0 to 86399 for negative moments too: -1 gives 86399.
  auto second_of = [](Moment m) { return int(((m % 86400) + 86400) % 86400); };
  for (const std::vector<Window>& w : tables) {
    const SessionTable table = table_of(w);
    SCOPED_TRACE(std::string(w[0].start) + " " + w[1].start);
    const std::vector<SessionRun> day = daily_runs(table);
    const std::vector<StartRange> ranges = start_ranges(table);
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.front().first, 0);
    EXPECT_EQ(ranges.back().last, 86399);
    // With the first and last bounds checked above, this leaves no gap and no overlap between
    // ranges.
    for (size_t k = 1; k < ranges.size(); ++k) EXPECT_EQ(ranges[k].first, ranges[k - 1].last + 1);
    for (const StartRange& r : ranges) {
      // Both ends catch a boundary that is off by one second; the middle stands for the inside.
      for (int s : {r.first, (r.first + r.last) / 2, r.last}) {
        SCOPED_TRACE(s);
        const Moment from = kDay2000 + s;
        // One run more than the range lists: the extra one must already belong to the steady
        // cycle.
        const std::vector<SessionRun> runs = timeline(table, from, int(r.runs.size()) + 1);
        ASSERT_EQ(runs.size(), r.runs.size() + 1);
        for (size_t k = 0; k < r.runs.size(); ++k) {
          EXPECT_EQ(runs[k].session, r.runs[k].session);
          // When the start falls inside an open session, the first run begins at that very second
          // and so varies over the range; its end and the later runs do not.
          const Moment start = (k == 0 && r.at_start) ? from : r.runs[k].start;
          EXPECT_EQ(runs[k].start, start);
          EXPECT_EQ(runs[k].end, r.runs[k].end);
        }
        const SessionRun& next = runs.back();
        bool steady = false;
        // Dates differ between the two lists, so a run matches by session number and by the time
        // of day of its start and end.
        for (const SessionRun& d : day) {
          steady =
              steady || (d.session == next.session && second_of(d.start) == second_of(next.start) &&
                         second_of(d.end) == second_of(next.end));
        }
        EXPECT_TRUE(steady) << show({next});
      }
    }
  }
}

TEST(TimelineModel, MomentsAreReadStrictly) {
  Moment m = 0;
  EXPECT_TRUE(parse_moment("2028-02-29 23:59:59", &m));
  EXPECT_EQ(moment_text(m), "2028-02-29 23:59:59");
  // Each text has one defect: no such leap day, hour 24, a one-digit hour, a T as separator, month
  // 13, nothing at all. Hour 24 is refused here although a session table accepts it.
  for (const char* bad : {"2027-02-29 00:00:00", "2026-12-24 24:00:00", "2026-12-24 8:00:00",
                          "2026-12-24T08:00:00", "2026-13-01 00:00:00", ""}) {
    EXPECT_FALSE(parse_moment(bad, &m)) << bad;
  }
}

}  // namespace
}  // namespace qiv::station_tool
