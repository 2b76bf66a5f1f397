// qivstation history on stations whose runs the controller's own writers
// and dump made (testing/station_runs.h): which session each log's steps
// were, when they began and were filed, what was missed, day by day, and the
// exit status.
#include "qivstation/history.h"

#include <unistd.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "qivstation/history_html.h"
#include "qivstation/history_json.h"
#include "qivstation/history_text.h"
#include "qivstation/ship_ledger.h"
#include "testing/fakes.h"
#include "testing/station_runs.h"

namespace qiv::station_tool {
namespace {

using testing::StationRuns;

// Seconds since 1970 of a time written "YYYY-MM-DD HH:MM:SS", the form in which the cases below
// give their times.
Moment moment(const std::string& when) { return epoch_seconds(StationRuns::at(when)); }
// Days since 1970, from the seconds at midnight: 2026-12-01 is 1796083200 / 86400 = 20788, with no
// remainder to lose.
Day day(const std::string& date) { return moment(date + " 00:00:00") / 86400; }

// The machine's answers: a controller holding the station (pid 4242) or
// none, nothing else known.
HistorySources running(bool up) {
  // The path asked for is ignored, so the same answer serves whatever temporary station a test
  // builds. Tests that need more, such as a status folder or a suspended process, set those fields
  // on the copy they get.
  HistorySources s;
  s.lock_holder = [up](const std::string&) {
    return up ? std::optional<long>(4242) : std::nullopt;
  };
  s.suspended = [](long) { return false; };
  return s;
}

// A row as the tests spell it: "DATE sN KIND BEGIN FILED".
std::string row_text(const HistoryRow& r) {
  // A missed session has no beginning and no filing, so its row ends with the opening of its
  // window instead. In the other rows "*" marks an estimated beginning, "?" an unknown one and "-"
  // a dump with no filing known.
  std::string t = day_text(r.day) + " s" + std::to_string(r.session) + " " + kind_text(r);
  if (r.kind == RowKind::kMissed) return t + " " + clock_of(r.window);
  // Times are spelled relative to the row's day, so a beginning ten seconds after the next
  // midnight reads "00:00:10 +1j".
  t += " " + (r.began >= 0 ? clock_on(r.began, r.day) + (r.began_estimated ? "*" : "")
                           : std::string("?"));
  // The suffix keeps apart a filing time found in transfer.sum from one found in the log; without
  // it a test could not tell which record was used.
  t += " " + (r.filed >= 0
                  ? clock_on(r.filed, r.day) + (r.filed_from_history ? " (transfer.sum)" : "")
                  : std::string("-"));
  if (r.resumed > 0) t += " (reprise " + clock_on(r.resumed_at, r.day) + ")";
  return t;
}

// A day as the tests spell it: "DATE planned/done/missed/failed/held/cut",
// "DATE ?" when nothing is known of it.
std::string day_counts(const HistoryDay& d) {
  // An unknown day must not look like an idle one: "?" means that nothing is known, while
  // 0/0/0/0/0/0 means a known day on which no session was due.
  if (!d.known) return day_text(d.day) + " ?";
  return day_text(d.day) + " " + std::to_string(d.planned) + "/" + std::to_string(d.done) + "/" +
         std::to_string(d.missed) + "/" + std::to_string(d.failed) + "/" + std::to_string(d.held) +
         "/" + std::to_string(d.cut);
}

// The usual programme of these tests. A session's number is the place of its window in the list,
// so s1 opens at 08:00 and s2 at 14:00.
const StationRuns::Windows kTwo = {{"08:00:00", "10:00:00"}, {"14:00:00", "16:00:00"}};

// One station and what the history must say of it. The first fields build the station and choose
// what is read; the last three are the expected rows, day counts and exit status.
struct Case {
  const char* name;
  // Plays the controller's life in order of time on an empty station; the times of the calls are
  // those the controller acted at.
  std::function<void(StationRuns&)> runs;
  const char* first;  // the period
  // Length of the period, its first day included: 1 reads `first` alone, 2 reads the day after as
  // well.
  int days;
  // When the history is read. A window that opens later is not counted as planned: read at 12:00,
  // a day of windows at 08:00 and 14:00 has one session planned, not two.
  const char* now;
  // Whether pid 4242 holds the lock, handed to running(). It tells a controller at work from none
  // at all.
  bool controller_running;
  // In the spelling of row_text, in the order the history gives them.
  std::vector<std::string> rows;
  // In the spelling of day_counts, one for each day of the period, days with no row included.
  std::vector<std::string> day_lines;
  // In these cases a missed session or a failed dump gives 1, while a cut dump, a session under
  // way or an unknown day leaves it at 0.
  int status;
};

// Runs each case through the same steps: build a station, read its history, then compare the rows,
// the day counts and the exit status.
TEST(HistoryTest, SessionsAndDaysOfStations) {
  const Case cases[] = {
      {"a good day",
       [](StationRuns& r) {
         r.start("2026-11-30 20:00:00", kTwo);  // an earlier run: this one's start is known
         // The start of a run is read from the keep of the log before it. With this second start
         // the first session's beginning is known and carries no "*", unlike in the first-run case
         // further down.
         r.start("2026-12-01 06:00:00", kTwo);
         // The times are the beginning and the end of the session. The dump follows and is filed
         // 20 seconds after the end, hence the 10:00:20 expected.
         r.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
         r.session("2026-12-01 14:00:00", "2026-12-01 16:00:00");
       },
       "2026-12-01",
       1,
       "2026-12-01 23:00:00",
       false,
       {"2026-12-01 s1 réussi 08:00:00 10:00:20", "2026-12-01 s2 réussi 14:00:00 16:00:20"},
       {"2026-12-01 2/2/0/0/0/0"},
       0},

      {"a failed dump",
       [](StationRuns& r) {
         r.start("2026-11-30 20:00:00", kTwo);
         r.start("2026-12-01 06:00:00", kTwo);
         r.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
         // A failing dump is filed a minute after the end, at 16:01:00. The session itself took
         // place, so it counts both as done and as failed: 2/2/0/1/0/0.
         r.session("2026-12-01 14:00:00", "2026-12-01 16:00:00", /*fails=*/true);
       },
       "2026-12-01",
       1,
       "2026-12-01 23:00:00",
       false,
       {"2026-12-01 s1 réussi 08:00:00 10:00:20", "2026-12-01 s2 échoué 14:00:00 16:01:00"},
       {"2026-12-01 2/2/0/1/0/0"},
       1},

      {"a session missed while the controller was stopped",
       [](StationRuns& r) {
         r.start("2026-11-30 20:00:00", kTwo);
         r.start("2026-12-01 06:00:00", kTwo);
         r.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
         // Stopped at noon, started again after the second window.
         r.start("2026-12-01 16:30:00", kTwo);
         // The second day is read at 12:00, before its 14:00 window opens, which makes it 1/1 and
         // not 2/1.
         r.session("2026-12-02 08:00:00", "2026-12-02 10:00:00");
       },
       "2026-12-01",
       2,
       "2026-12-02 12:00:00",
       false,
       {"2026-12-01 s1 réussi 08:00:00 10:00:20",
        "2026-12-01 s2 manquée (contrôleur arrêté) 14:00:00",
        "2026-12-02 s1 réussi 08:00:00 10:00:20"},
       {"2026-12-01 2/1/1/0/0/0", "2026-12-02 1/1/0/0/0/0"},
       1},

      {"a session missed while the controller ran another",
       [](StationRuns& r) {
         // The second window lies wholly inside the first. The controller is busy until 10:00:20,
         // and by then a window closing at 09:30 is over, so the session is missed although the
         // controller was running.
         const StationRuns::Windows inside = {{"08:00:00", "10:00:00"}, {"09:00:00", "09:30:00"}};
         r.start("2026-11-30 20:00:00", inside);
         r.start("2026-12-01 06:00:00", inside);
         r.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
       },
       "2026-12-01",
       1,
       "2026-12-01 23:00:00",
       true,
       {"2026-12-01 s1 réussi 08:00:00 10:00:20",
        "2026-12-01 s2 manquée (contrôleur en marche) 09:00:00"},
       {"2026-12-01 2/1/1/0/0/0"},
       1},

      {"a log cut by a kill in a dump",
       [](StationRuns& r) {
         r.start("2026-11-30 20:00:00", kTwo);
         r.start("2026-12-01 06:00:00", kTwo);
         r.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
         // This session reaches its dump, so once the log is cut it still counts as planned and
         // done, with one cut and no filing time: 2/2/0/0/0/1.
         r.session("2026-12-01 14:00:00", "2026-12-01 16:00:00");
         // Killed in the second dump's listing; it never reached transfer.sum.
         r.cut_after("Date :", 2, "2026-12-01 16:00:05", 1);
         r.start("2026-12-01 16:01:00", kTwo);
         r.session("2026-12-02 08:00:00", "2026-12-02 10:00:00");
       },
       "2026-12-01",
       2,
       "2026-12-02 12:00:00",
       false,
       {"2026-12-01 s1 réussi 08:00:00 10:00:20", "2026-12-01 s2 coupé (vidage) 14:00:00 -",
        "2026-12-02 s1 réussi 08:00:00 10:00:20"},
       {"2026-12-01 2/2/0/0/0/1", "2026-12-02 1/1/0/0/0/0"},
       0},

      {"a log cut by a power cut after transfer.sum was written",
       [](StationRuns& r) {
         r.start("2026-11-30 20:00:00", kTwo);
         r.start("2026-12-01 06:00:00", kTwo);
         r.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
         // The failure and its time, 16:01:00, have to come from transfer.sum, since the log ends
         // before them. An outcome found there makes the session failed rather than cut, hence 0
         // in the last count and status 1.
         r.session("2026-12-01 14:00:00", "2026-12-01 16:00:00", /*fails=*/true);
         // The log's last lines never reached the disk; the history's did.
         r.cut_after("infolocal$=", 3, "2026-12-01 16:00:40");
         r.start("2026-12-01 16:05:00", kTwo);
       },
       "2026-12-01",
       1,
       "2026-12-01 23:00:00",
       false,
       {"2026-12-01 s1 réussi 08:00:00 10:00:20",
        "2026-12-01 s2 échoué 14:00:00 16:01:00 (transfer.sum)"},
       {"2026-12-01 2/2/0/1/0/0"},
       1},

      {"a session stopped in its step, then one under way",
       [](StationRuns& r) {
         r.start("2026-11-30 20:00:00", kTwo);
         r.start("2026-12-01 06:00:00", kTwo);
         r.begun("2026-12-01 08:00:00");
         r.start("2026-12-01 09:00:00", kTwo);  // stopped at 08:50; begins again at once
         // At 09:00 the window of 08:00 to 10:00 is still open, so this takes up session 1 again.
         // Counting both beginnings would give 2 done of 1 planned.
         r.begun("2026-12-01 09:00:00");
       },
       "2026-12-01",
       1,
       "2026-12-01 09:30:00",
       true,
       // One session, counted once, from its first beginning.
       {"2026-12-01 s1 en cours 08:00:00 - (reprise 09:00:00)"},
       {"2026-12-01 1/1/0/0/0/0"},
       0},

      {"midnight: a dump filed the next day and a window crossing it",
       [](StationRuns& r) {
         // The windows overlap and the second crosses midnight. Session 1 ends at 23:59:50 and its
         // dump is filed 20 seconds later, at 00:00:10, which is when the controller is free to
         // begin session 2.
         const StationRuns::Windows late = {{"12:00:00", "23:59:50"}, {"23:00:00", "00:30:00"}};
         r.start("2026-11-30 20:00:00", late);
         r.start("2026-12-01 06:00:00", late);
         r.session("2026-12-01 12:00:00", "2026-12-01 23:59:50");
         // Its window opened at 23:00: the controller begins it at once.
         r.session("2026-12-02 00:00:10", "2026-12-02 00:30:00");
       },
       "2026-12-01",
       2,
       "2026-12-02 11:00:00",
       false,
       {"2026-12-01 s1 réussi 12:00:00 00:00:10 +1j",
        "2026-12-01 s2 réussi 00:00:10 +1j 00:30:20 +1j"},
       {"2026-12-01 2/2/0/0/0/0", "2026-12-02 0/0/0/0/0/0"},
       0},

      {"a programme changed between runs, and after the last",
       [](StationRuns& r) {
         // Session numbers belong to a programme: `a` and `b` each have an s1, and so the first
         // day shows two rows of that number.
         const StationRuns::Windows a = {{"08:00:00", "10:00:00"}};
         const StationRuns::Windows b = {{"11:00:00", "12:00:00"}, {"20:00:00", "21:00:00"}};
         r.start("2026-11-30 20:00:00", a);
         r.start("2026-12-01 06:00:00", a);
         r.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
         // Nothing held the station between the last dump at 10:00:20 and this start. The window
         // of 11:00 to 12:00 is judged by the programme this run loaded, and is therefore missed.
         r.start("2026-12-01 12:30:00", b);  // after b's first window
         r.session("2026-12-01 20:00:00", "2026-12-01 21:00:00");
         // No start follows, so no log shows this programme. It rules the day after the last run:
         // 13:00 on the 2nd is planned and missed, and the windows of `b` do not count there.
         r.programme({{"13:00:00", "13:30:00"}});  // for the next start
       },
       "2026-12-01",
       2,
       "2026-12-02 15:00:00",
       false,
       // Each day's windows are those of the programme in force: the run's,
       // before a run the one it loaded, after the last run the file's.
       {"2026-12-01 s1 réussi 08:00:00 10:00:20",
        "2026-12-01 s1 manquée (contrôleur arrêté) 11:00:00",
        "2026-12-01 s2 réussi 20:00:00 21:00:20",
        "2026-12-02 s1 manquée (contrôleur arrêté) 13:00:00"},
       {"2026-12-01 3/2/1/0/0/0", "2026-12-02 1/0/1/0/0/0"},
       1},

      {"a log cut after the outcome, before the history",
       [](StationRuns& r) {
         r.start("2026-11-30 20:00:00", kTwo);
         r.start("2026-12-01 06:00:00", kTwo);
         r.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
         // Same cut as in the power cut case above, at the third such line of the log, but here
         // transfer.sum lacks the dump's outcome. The session must then stay cut, with "-" for its
         // filing.
         r.session("2026-12-01 14:00:00", "2026-12-01 16:00:00");
         // The same message as the dump before, which is no reason to take
         // that dump's line for this one's.
         r.cut_after("infolocal$=", 3, "2026-12-01 16:00:10", 1);
         r.start("2026-12-01 16:05:00", kTwo);
       },
       "2026-12-01",
       1,
       "2026-12-01 23:00:00",
       false,
       {"2026-12-01 s1 réussi 08:00:00 10:00:20", "2026-12-01 s2 coupé (vidage) 14:00:00 -"},
       {"2026-12-01 2/2/0/0/0/1"},
       0},

      {"a log kept by hand hours before the controller started",
       [](StationRuns& r) {
         r.start("2026-11-30 20:00:00", kTwo);
         r.start("2026-12-01 06:00:00", kTwo);  // started only at 15:00
         // The log was kept at 06:00, yet this session begins an hour into its window. Taking
         // 06:00 for the start would make the controller present, and at fault, at 08:00. The
         // history cannot see 15:00 either: it shows the window's opening, 14:00:00, marked "*" as
         // an estimate.
         r.session("2026-12-01 15:00:00", "2026-12-01 16:00:00");
       },
       "2026-12-01",
       1,
       "2026-12-01 23:00:00",
       false,
       // Its start unknown; the station stood still since the earlier run.
       {"2026-12-01 s1 manquée (contrôleur arrêté) 08:00:00",
        "2026-12-01 s2 réussi 14:00:00* 16:00:20"},
       {"2026-12-01 2/1/1/0/0/0"},
       1},

      {"the first run: its start unknown",
       [](StationRuns& r) {
         // With a single start there is no kept log to date the run by. The first session's
         // beginning is then estimated from its window and marked "*"; the second one does not
         // depend on the run's start and has no mark.
         r.start("2026-12-01 06:00:00", kTwo);
         r.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
         r.session("2026-12-01 14:00:00", "2026-12-01 16:00:00");
       },
       "2026-12-01",
       1,
       "2026-12-01 23:00:00",
       false,
       {"2026-12-01 s1 réussi 08:00:00* 10:00:20", "2026-12-01 s2 réussi 14:00:00 16:00:20"},
       {"2026-12-01 2/2/0/0/0/0"},
       0},

      {"days before the first log are unknown, not silent",
       [](StationRuns& r) {
         // The period begins two days before this start. Those days read "?" and not as missed
         // sessions, and they leave the exit status at 0.
         r.start("2026-12-01 06:00:00", kTwo);
         r.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
       },
       "2026-11-29",
       3,
       "2026-12-01 12:00:00",
       false,
       {"2026-12-01 s1 réussi 08:00:00* 10:00:20"},
       {"2026-11-29 ?", "2026-11-30 ?", "2026-12-01 1/1/0/0/0/0"},
       0},

      {"a retried dump, and a stop that is no loss",
       [](StationRuns& r) {
         r.start("2026-11-30 20:00:00", kTwo);
         r.start("2026-12-01 06:00:00", kTwo);
         StationRuns::Dump retried;
         // Two attempts get no answer and the third succeeds, so the filing comes at 10:01:00
         // instead of 10:00:20. The dump counts as a plain success, with nothing failed and status
         // 0.
         retried.silent_attempts = 2;
         r.session("2026-12-01 08:00:00", "2026-12-01 10:00:00", retried);
         r.start("2026-12-01 11:00:00", kTwo);  // stopped while waiting, started again at once
         r.session("2026-12-01 14:00:00", "2026-12-01 16:00:00");
       },
       "2026-12-01",
       1,
       "2026-12-01 23:00:00",
       false,
       {"2026-12-01 s1 réussi 08:00:00 10:01:00", "2026-12-01 s2 réussi 14:00:00 16:00:20"},
       {"2026-12-01 2/2/0/0/0/0"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new station for each case, so that no log or archive of one reaches the next.
    StationRuns runs;
    c.runs(runs);
    // The last day is part of the period, hence the -1: one day from 1 December is read from the
    // 1st to the 1st.
    const History h = read_history(runs.root(), day(c.first), day(c.first) + c.days - 1,
                                   moment(c.now), running(c.controller_running));
    std::vector<std::string> rows, days;
    for (const HistoryRow& r : h.rows) rows.push_back(row_text(r));
    for (const HistoryDay& d : h.days) days.push_back(day_counts(d));
    // The whole report is printed on a mismatch, as the rows alone seldom show which record misled
    // the history.
    EXPECT_EQ(rows, c.rows) << history_text(h);
    EXPECT_EQ(days, c.day_lines);
    EXPECT_EQ(history_status(h), c.status);
  }
}

// The counts of each dump, and the archive checked against the logs: the
// listing's count (f_dir and the receiver's remote.sum in it) apart from
// the data files, archived and held.
TEST(HistoryTest, FilesListedArchivedHeldAndChecked) {
  StationRuns runs;
  runs.start("2026-12-01 06:00:00", kTwo);
  runs.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
  // The failed dump brings no file. It stands here to show that the counts of the first are not
  // spread over the day.
  runs.session("2026-12-01 14:00:00", "2026-12-01 16:00:00", /*fails=*/true);
  const History before = read_history(runs.root(), day("2026-12-01"), day("2026-12-01"),
                                      moment("2026-12-01 23:00:00"), running(false));
  // The rows are taken by index below, so a wrong count has to end the test here.
  ASSERT_EQ(before.rows.size(), 2u);
  const HistoryRow& ok = before.rows[0];
  const HistoryRow& failed = before.rows[1];
  EXPECT_EQ(ok.attempts, 1);
  // The base of the counts below: 3 data files, 3 + 2 = 5 listed, 3 archived and none held.
  EXPECT_EQ(ok.data, 3) << "the sample receiver's three data files";
  EXPECT_EQ(ok.listed, ok.data + 2) << "the count includes f_dir and remote.sum";
  EXPECT_EQ(ok.summary, 1);
  EXPECT_EQ(ok.archived, ok.data);
  EXPECT_EQ(ok.held, 0);
  std::uint64_t bytes = 0;
  std::vector<std::string> names;
  // The bytes are counted again from the disk, independently of the history. The walk stays at the
  // top of DATA and skips remote.sum, which the history counts apart as the summary.
  for (const auto& e : std::filesystem::directory_iterator(runs.path("DATA"))) {
    if (!e.is_regular_file() || e.path().filename() == "remote.sum") continue;
    bytes += e.file_size();
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(ok.bytes, bytes) << "the data files' bytes, not the summary's";
  // Three attempts were made and nothing was received, so the counts are zero rather than unknown.
  EXPECT_EQ(failed.attempts, 3);
  EXPECT_EQ(failed.data, 0);
  EXPECT_EQ(failed.summary, 0);
  EXPECT_EQ(failed.archived, 0);
  EXPECT_EQ(failed.bytes, 0u);
  for (const std::string& r : before.remarks) EXPECT_EQ(r.find("absent"), std::string::npos) << r;

  // A file the log says was archived is gone from the archive: said.
  ASSERT_FALSE(names.empty());
  // The size is taken before the file goes, as the last part of the test subtracts it from the
  // bytes.
  const std::uint64_t removed_size = std::filesystem::file_size(runs.path("DATA/" + names[0]));
  std::filesystem::remove(runs.path("DATA/" + names[0]));
  const History after = read_history(runs.root(), day("2026-12-01"), day("2026-12-01"),
                                     moment("2026-12-01 23:00:00"), running(false));
  // Stays empty when no such remark is made, and the search for the file's name then fails as it
  // should.
  std::string said;
  for (const std::string& r : after.remarks)
    if (r.find("absent(s) de DATA") != std::string::npos) said = r;
  EXPECT_NE(said.find(names[0]), std::string::npos) << history_text(after);

  // The log says the filing left files unarchived: the dump held those
  // the archive lacks.
  const std::string log_path = runs.path("pgm/qiv1.out");
  std::string log = testing::read_file(log_path);
  // Must match the controller's line to the byte, two blanks and CR LF included. The first match
  // is session 1's, the one dump of this log that succeeded.
  const std::string outcome = "infolocal$=   le transfert du GPS local a reussi en  1 essai(s)\r\n";
  ASSERT_NE(log.find(outcome), std::string::npos);
  // The line goes right after the outcome, so that it is read as part of this dump's filing and
  // not of the next one's.
  log.insert(
      log.find(outcome) + outcome.size(),
      "   - archivage incomplet : 2 fichier(s) gardes dans ..\\local, 0 dans ..\\garde -\r\n");
  testing::write_file(log_path, log);
  const History held = read_history(runs.root(), day("2026-12-01"), day("2026-12-01"),
                                    moment("2026-12-01 23:00:00"), running(false));
  ASSERT_EQ(held.rows.size(), 2u);
  EXPECT_EQ(held.rows[0].kind, RowKind::kHeld);
  // Of the 3 data files DATA still has 2, so one is held. The log speaks of 2 files left because
  // it counts remote.sum too.
  EXPECT_EQ(held.rows[0].held, 1) << "two received files left, remote.sum one of them";
  // The file deleted above now counts as held and no longer as archived: 3 - 1 = 2. The log
  // explains its absence, so the remark about absent files must be gone as well.
  EXPECT_EQ(held.rows[0].archived, ok.archived - 1);
  EXPECT_EQ(held.rows[0].bytes, bytes - removed_size);
  for (const std::string& r : held.remarks) EXPECT_EQ(r.find("absent"), std::string::npos) << r;
}

// A dump whose archive was missing holds its files; the next good dump
// archives them, and they count with the session they came from.
TEST(HistoryTest, HeldFilesCountWithTheirSessionAndTheDumpThatArchivedThem) {
  StationRuns runs;
  runs.start("2026-11-30 20:00:00", kTwo);
  runs.start("2026-12-01 06:00:00", kTwo);
  StationRuns::Dump no_archive;
  // The dump receives its files but finds no archive to file them in. Reception succeeds, filing
  // does not, which is what kHeld stands for.
  no_archive.archive_missing = true;
  runs.session("2026-12-01 08:00:00", "2026-12-01 10:00:00", no_archive);
  // Read at noon, between the two sessions, while the files are still waiting.
  const History waiting = read_history(runs.root(), day("2026-12-01"), day("2026-12-01"),
                                       moment("2026-12-01 12:00:00"), running(true));
  ASSERT_EQ(waiting.rows.size(), 1u) << history_text(waiting);
  EXPECT_EQ(waiting.rows[0].kind, RowKind::kHeld);
  EXPECT_EQ(kind_text(waiting.rows[0]), "réussi, gardés");
  EXPECT_EQ(waiting.rows[0].data, 3);
  EXPECT_EQ(waiting.rows[0].archived, 0);
  EXPECT_EQ(waiting.rows[0].held, 3);
  // Zero for now: it becomes 3 once a later dump has filed them, and the exit status follows it.
  EXPECT_EQ(waiting.rows[0].archived_later, 0);
  EXPECT_EQ(waiting.days[0].held, 1);
  EXPECT_EQ(history_status(waiting), 1) << "files still outside the archive";

  // The archive is back for this dump, which files its own three files and the three that waited.
  runs.session("2026-12-01 14:00:00", "2026-12-01 16:00:00");
  const History h = read_history(runs.root(), day("2026-12-01"), day("2026-12-01"),
                                 moment("2026-12-01 23:00:00"), running(true));
  ASSERT_EQ(h.rows.size(), 2u) << history_text(h);
  const HistoryRow& first = h.rows[0];
  EXPECT_EQ(first.kind, RowKind::kHeld);
  // Held keeps saying what the dump left behind, even after the files are archived; archived_later
  // tells how many have since been filed. 3 held with 3 archived later leaves nothing outside, and
  // the status falls back to 0.
  EXPECT_EQ(first.held, 3);
  EXPECT_EQ(first.archived_later, 3);
  EXPECT_EQ(first.later_session, 2);
  EXPECT_EQ(first.later_day, day("2026-12-01"));
  EXPECT_GT(first.bytes, 0u) << "its bytes are in the archive now";
  // The remark is the last cell of a row.
  EXPECT_EQ(session_cells(first).back(), "3 archivé(s) plus tard, à la session 2 du 2026-12-01");
  EXPECT_EQ(h.rows[1].kind, RowKind::kOk);
  // Six data files were filed by this dump, but the three from session 1 are counted on that
  // session's row and not a second time here.
  EXPECT_EQ(h.rows[1].archived, 3) << "its own files only";
  EXPECT_EQ(history_status(h), 0);
  EXPECT_NE(
      summary_line(h).find("1 aux fichiers gardés (3 fichier(s), dont 3 archivé(s) plus tard)"),
      std::string::npos)
      << summary_line(h);
}

// The data files of DATA now, by name and size (the receiver's summary
// apart).
std::vector<std::pair<std::string, std::uint64_t>> data_files(const StationRuns& runs) {
  // Reads the disk at the moment of the call, so it has to be called before a test removes
  // anything from DATA.
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& e : std::filesystem::directory_iterator(runs.path("DATA")))
    if (e.is_regular_file() && e.path().filename() != "remote.sum")
      out.emplace_back(e.path().filename().string(), e.file_size());
  // The order in which a directory is walked is unspecified. Sorting lets callers pick files[0] or
  // files[1] and mean the same file throughout the test.
  std::sort(out.begin(), out.end());
  return out;
}

// The ledger of qivstation ship, holding `files` as checked at the centre
// at `when`.
void shipped(const StationRuns& runs,
             const std::vector<std::pair<std::string, std::uint64_t>>& files,
             const std::string& when = "2026-12-03 12:00:00") {
  // Starts from the ledger already on disk, so a second call builds on the first. The first call
  // finds none, and reading must then still return 0.
  Ledger ledger;
  ASSERT_EQ(read_ledger(ledger_path(runs.root()), &ledger), 0);
  for (const auto& [name, size] : files)
    ledger.put(
        {name, size, std::string(64, '0'), 0, 0, "centre:stations/essai", moment(when), "md5"});
  ::mkdir(runs.path(kShipFolder).c_str(), 0755);
  // The folder has to exist by now. The result of mkdir is ignored because on a second call the
  // folder is already there.
  ASSERT_EQ(write_ledger(ledger_path(runs.root()), ledger), 0);
}

// Per session, the data files that reached the data centre (the shipping
// ledger): unknown on a station that ships nothing; a file retention
// removed from DATA once the centre held it is still archived, not missing.
TEST(HistoryTest, WhatReachedTheCentre) {
  StationRuns runs;
  runs.start("2026-12-01 06:00:00", kTwo);
  runs.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
  runs.session("2026-12-01 14:00:00", "2026-12-01 16:00:00", /*fails=*/true);
  const auto files = data_files(runs);
  ASSERT_EQ(files.size(), 3u);
  // Reads the station afresh at each call, so that what the test changed on disk in between is
  // seen. The moment of reading stays the same.
  auto read = [&] {
    return read_history(runs.root(), day("2026-12-01"), day("2026-12-01"),
                        moment("2026-12-01 23:00:00"), running(false));
  };
  const History none = read();
  ASSERT_EQ(none.rows.size(), 2u);
  EXPECT_FALSE(none.ledger);
  // -1 means that no ledger exists to ask, which the report prints as "-". A 0 would claim that
  // nothing arrived.
  EXPECT_EQ(none.rows[0].shipped, -1);
  // Third from the end: the bytes and the remark come after it. Counting from the end keeps the
  // index right if columns are added in front.
  const size_t column = session_heading().size() - 3;
  EXPECT_EQ(session_heading()[column], "envoyés");
  EXPECT_EQ(session_cells(none.rows[0])[column], "-");

  // Files of its names and sizes checked at the centre before it was
  // filed are an earlier dump's: not its own.
  shipped(runs, {files[0], files[2]}, "2026-12-01 09:00:00");
  // The name and size match, but the check at 09:00 comes before the filing at 10:00:20. The
  // station has a ledger now, so the answer is 0 and no longer -1.
  EXPECT_EQ(read().rows[0].shipped, 0);
  // Two of its three files reached the centre; the failed dump sent none.
  shipped(runs, {files[0], files[2]}, "2026-12-01 12:00:00");
  // A check at 12:00 comes after the filing, so the two files count. files[1] is left out on
  // purpose: the end of the test needs one file the centre does not hold.
  const History h = read();
  EXPECT_TRUE(h.ledger);
  EXPECT_EQ(h.rows[0].shipped, 2);
  EXPECT_EQ(session_cells(h.rows[0])[column], "2");
  EXPECT_EQ(h.rows[1].shipped, 0);
  EXPECT_NE(history_text(h).find("archivés  gardés  envoyés  "), std::string::npos)
      << history_text(h);

  // Retention removed the shipped ones from DATA: archived still, not
  // missing; the one the centre does not hold is missing once gone.
  for (const size_t k : {size_t(0), size_t(2)})
    std::filesystem::remove(runs.path("DATA/" + files[k].first));
  const History later = read();
  EXPECT_EQ(later.rows[0].kind, RowKind::kOk);
  // One file is still in DATA and two are known through the ledger: 1 + 2 = 3. The bytes of the
  // two come from the ledger as well, so the total does not move.
  EXPECT_EQ(later.rows[0].archived, 3);
  EXPECT_EQ(later.rows[0].bytes, h.rows[0].bytes);
  for (const std::string& r : later.remarks) EXPECT_EQ(r.find("absent"), std::string::npos) << r;
  EXPECT_EQ(history_status(later), 1) << "the failed dump";
  std::filesystem::remove(runs.path("DATA/" + files[1].first));
  // The remark must count 1 and not 3: the two shipped files are gone from DATA too, but the
  // ledger answers for them.
  std::string said;
  for (const std::string& r : read().remarks)
    if (r.find("absent(s) de DATA") != std::string::npos) said = r;
  EXPECT_TRUE(said.starts_with("1 fichier(s)")) << said;

  // A line of the ledger that reads as no record is said and left out.
  std::string bytes = testing::read_file(ledger_path(runs.root()));
  // Placed after the first line and before the records, so the test also shows that reading goes
  // on past a damaged line: the two shipped files are still counted.
  bytes.insert(bytes.find('\n') + 1, "pas une ligne du registre\n");
  testing::write_file(ledger_path(runs.root()), bytes);
  const History damaged = read();
  EXPECT_EQ(damaged.rows[0].shipped, 2);
  EXPECT_TRUE(std::any_of(damaged.remarks.begin(), damaged.remarks.end(), [](const std::string& r) {
    return r.starts_with("envoi/registre.tsv : 1 ligne(s) illisible(s)");
  })) << history_text(damaged);
}

TEST(HistoryTest, NothingToReadIsStatusTwo) {
  // The relative names below land in this directory, which is the one run_history is then given by
  // its full path.
  testing::TempDir dir;
  // A station by its folders, but without a log: there is nothing to report on, which is status 2
  // and not the 1 of a fault found.
  for (const char* d : {"pgm", "sum", "DATA"}) ::mkdir(d, 0755);
  std::string out, err;
  EXPECT_EQ(run_history({dir.path()}, moment("2026-12-01 12:00:00"), running(false), &out, &err),
            2);
  EXPECT_NE(out.find("Aucun journal lisible"), std::string::npos) << out;
  // The log of some other program is no log of the controller.
  testing::write_file("pgm/qiv1.out", "bonjour\r\n");
  // Emptied before the next run, so that the words looked for can only come from that run.
  out.clear();
  EXPECT_EQ(run_history({dir.path()}, moment("2026-12-01 12:00:00"), running(false), &out, &err),
            2);
  EXPECT_NE(out.find("pas un journal du contrôleur"), std::string::npos) << out;
  out.clear();
  // A directory that does not exist is told in the report, in `out`, with the same status 2.
  EXPECT_EQ(run_history({dir.path() + "/nulle-part"}, moment("2026-12-01 12:00:00"), running(false),
                        &out, &err),
            2);
  EXPECT_NE(out.find("nulle-part : pas de répertoire de station ici"), std::string::npos) << out;
}

// The report's columns line up under their headings, whatever the accents
// of the texts before them.
TEST(HistoryTest, TheReportsColumnsLineUp) {
  // One success, one failure and one missed session give the table both shapes of row: those that
  // reach the bytes and those that stop at the result.
  StationRuns runs;
  runs.start("2026-11-30 20:00:00", kTwo);
  runs.start("2026-12-01 06:00:00", kTwo);
  runs.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
  runs.session("2026-12-01 14:00:00", "2026-12-01 16:00:00", /*fails=*/true);
  const History h = read_history(runs.root(), day("2026-12-01"), day("2026-12-02"),
                                 moment("2026-12-02 12:00:00"), running(false));
  const std::string text = history_text(h);
  // Columns counted in characters, not bytes.
  auto width = [](const std::string& s) {
    // Counts the bytes that begin a UTF-8 character by skipping those of the form 10xxxxxx. "é" is
    // C3 A9: C3 counts, A9 does not, so it is one column wide.
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  std::vector<std::string> lines;
  // Cuts the report at its newlines; empty lines are kept, as they end the tables looked at below.
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  auto heading = std::find_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.starts_with("date        n°"); });
  ASSERT_NE(heading, lines.end()) << text;
  // Numbers are set flush right, so the end of the word "octets" is where a row with bytes and no
  // remark must end.
  const size_t octets_end =
      width(heading->substr(0, heading->find("octets") + std::string("octets").size()));
  // The result is set flush left: its first letter stands under the first letter of its heading.
  const size_t result_at = width(heading->substr(0, heading->find("résultat")));
  int rows = 0;
  // Stops at the first line that does not begin with a date. `rows` moves with the lines and
  // points at the same session in h.rows.
  for (auto it = heading + 1; it != lines.end() && it->starts_with("2026-"); ++it, ++rows) {
    // A missed session has no files, so its row ends at the result and its full width means
    // nothing.
    if (it->find("manquée") != std::string::npos) {
      EXPECT_EQ(width(it->substr(0, it->find("manquée"))), result_at) << *it;
    } else {
      EXPECT_EQ(width(*it), octets_end) << *it;
      EXPECT_EQ(width(it->substr(0, it->find(kind_text(h.rows[size_t(rows)])))), result_at) << *it;
    }
  }
  EXPECT_EQ(rows, 3) << text;  // the two sessions and the next day's first, missed
  auto days = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("date         prévues");
  });
  ASSERT_NE(days, lines.end());
  // Every line down to the empty one must be as wide as the heading, which holds when the last
  // column is set flush right under it.
  for (auto it = days + 1; it != lines.end() && !it->empty(); ++it)
    EXPECT_EQ(width(*it), width(*days)) << *it;
}

// Reads one small station with various arguments, at noon on 1 December, and looks for a telling
// piece of the answer.
TEST(HistoryTest, ArgumentsAndTheDirectoryGiven) {
  StationRuns runs;
  runs.start("2026-12-01 06:00:00", kTwo);
  runs.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
  struct Case {
    std::vector<std::string> args;
    // 0 when the history was read, 2 when the arguments were refused.
    int status;
    const char* said;  // in the report, or in the complaint
  };
  // Without --from the period ends today: 14 days up to 1 December begin on 18 November. With
  // --from it runs forward, 3 days from 30 November reaching 2 December, although that is still to
  // come. 30 February is refused rather than moved into March.
  const Case cases[] = {
      {{runs.root()}, 0, "du 2026-11-18 au 2026-12-01"},                      // 14 days up to today
      {{runs.path("pgm"), "--days", "1"}, 0, "du 2026-12-01 au 2026-12-01"},  // pgm given
      {{runs.root(), "--from", "2026-11-30", "--days", "3"}, 0, "du 2026-11-30 au 2026-12-02"},
      {{runs.root(), "--days", "0"}, 2, "--days attend"},
      {{runs.root(), "--days"}, 2, "demande une valeur"},
      {{runs.root(), "--from", "2026-02-30"}, 2, "--from attend"},
      {{runs.root(), "--days", "1", "--json"}, 0, "\"from\": \"2026-12-01\""},
      {{runs.root(), "--bavard"}, 2, "option inconnue"},
      {{runs.root(), runs.root()}, 2, "un seul répertoire"},
  };
  for (const Case& c : cases) {
    std::string out, err;
    EXPECT_EQ(run_history(c.args, moment("2026-12-01 12:00:00"), running(false), &out, &err),
              c.status)
        << c.said;
    // Reports go to `out` and complaints to `err`. Both are searched here, and the status checked
    // above says which was meant.
    EXPECT_NE((out + err).find(c.said), std::string::npos) << out << err;
  }
}

TEST(HistoryTest, ThePageIsWrittenWhereAsked) {
  StationRuns runs;
  runs.start("2026-12-01 06:00:00", kTwo);
  runs.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
  const std::string page = runs.path("page.html");
  std::string out, err;
  // --html takes the path of the page. One day and one good session leave nothing to complain of,
  // hence 0.
  EXPECT_EQ(run_history({runs.root(), "--days", "1", "--html", page}, moment("2026-12-01 12:00:00"),
                        running(false), &out, &err),
            0)
      << err;
  EXPECT_NE(testing::read_file(page).find("<svg"), std::string::npos);
  // The folder "none" does not exist, so the page cannot be written. That alone gives status 2,
  // though the station reads well.
  EXPECT_EQ(run_history({runs.root(), "--html", runs.path("none/page.html")},
                        moment("2026-12-01 12:00:00"), running(false), &out, &err),
            2);
  EXPECT_NE(err.find("impossible d'écrire"), std::string::npos) << err;
}

// The controller now, as the station's lock and the status file tell it: a
// running one, a hung one (stopped by a signal, or silent), a stopped one
// whose status records its stop, and a status that is some other run's.
TEST(HistoryTest, TheControllerRunningHungOrStopped) {
  using monitoring::StationStatus;
  // The status a controller of pid 4242, the lock's holder in running(), writes between the
  // sessions. The last dump's time, 10:00:20, and its attempt agree with the log the loop below
  // makes. SessionMoment takes seconds of the day: 14 * 3600 = 50400 is 14:00:00.
  auto waiting = [](const char* updated) {
    StationStatus st;
    st.pid = 4242;
    st.updated = std::time_t(moment(updated));
    st.state = "waiting";
    st.next_session = monitoring::SessionMoment{2, 14 * 3600, 16 * 3600, std::nullopt};
    st.sessions_done = 1;
    st.last_dump =
        monitoring::LastDump{std::time_t(moment("2026-12-01 10:00:20")), true, 1, 5, 4, 0, 0};
    return st;
  };
  // The same controller after a stop by F1 at 12:30. `done` decides whether the file is believed:
  // 1 equals the ended sessions of the log, 5 does not.
  auto stopped = [&](long done) {
    StationStatus st = waiting("2026-12-01 12:30:00");
    st.state = "stopped";
    st.next_session.reset();
    st.sessions_done = done;
    st.stop = monitoring::StopMoment{"f1", 0, 0, {}};
    return st;
  };
  struct Case {
    const char* name;
    const char* now;
    bool held;       // a process holds the station's lock
    bool suspended;  // it is stopped by a signal
    // When nothing is given, no status file is written at all.
    std::optional<StationStatus> status;
    const char* controller;  // the report's first line
    std::vector<std::string> rows;
    const char* log;  // the current log's line, in part
    int exit_status;
  };
  // Used where nobody holds the lock. There its state, "waiting", is what rules it out: without a
  // holder, a file is believed if it says "stopped".
  StationStatus other = waiting("2026-12-01 17:59:00");
  other.pid = 999;
  // Silence is measured from the last update: 120 seconds up to 11:02 still pass for running,
  // seven hours up to 18:00 do not. Where no status can be believed, the log's last sign, the dump
  // filed at 10:00:20, stands in for the moment the controller hung or stopped.
  const Case cases[] = {
      {"running, its status fresh",
       "2026-12-01 12:00:00",
       true,
       false,
       waiting("2026-12-01 11:59:30"),
       "Contrôleur : en marche (pid 4242), en attente de la session 2 (14:00:00 TU)",
       {"2026-12-01 s1 réussi 08:00:00 10:00:20"},
       "en cours",
       0},
      {"hung: stopped by a signal",
       "2026-12-01 18:00:00",
       true,
       true,
       waiting("2026-12-01 11:00:00"),
       "Contrôleur : bloqué (pid 4242, suspendu par un signal) depuis le 2026-12-01 11:00:00 TU",
       {"2026-12-01 s1 réussi 08:00:00 10:00:20",
        "2026-12-01 s2 manquée (contrôleur bloqué) 14:00:00"},
       "bloqué depuis le 2026-12-01 11:00:00",
       1},
      {"hung: silent past the bound of its rewrites",
       "2026-12-01 18:00:00",
       true,
       false,
       waiting("2026-12-01 11:00:00"),
       "Contrôleur : bloqué (pid 4242, état muet) depuis le 2026-12-01 11:00:00 TU",
       {"2026-12-01 s1 réussi 08:00:00 10:00:20",
        "2026-12-01 s2 manquée (contrôleur bloqué) 14:00:00"},
       "bloqué depuis",
       1},
      {"running, a little silent",
       "2026-12-01 11:02:00",
       true,
       false,
       waiting("2026-12-01 11:00:00"),
       "Contrôleur : en marche (pid 4242), en attente",
       {"2026-12-01 s1 réussi 08:00:00 10:00:20"},
       "en cours",
       0},
      {"hung, with no status to tell since when",
       "2026-12-01 18:00:00",
       true,
       true,
       std::nullopt,
       "Contrôleur : bloqué (pid 4242, suspendu par un signal) :",
       {"2026-12-01 s1 réussi 08:00:00 10:00:20",
        "2026-12-01 s2 manquée (contrôleur bloqué) 14:00:00"},
       "bloqué depuis le 2026-12-01 10:00:20",
       1},
      {"stopped, the stop in its status",
       "2026-12-01 18:00:00",
       false,
       false,
       stopped(1),
       "Contrôleur : arrêté le 2026-12-01 12:30:00 TU (arrêt par la touche F1)",
       {"2026-12-01 s1 réussi 08:00:00 10:00:20",
        "2026-12-01 s2 manquée (contrôleur arrêté) 14:00:00"},
       "jusqu'au 2026-12-01 12:30:00 (arrêt par la touche F1)",
       1},
      {"stopped, the status another controller's",
       "2026-12-01 18:00:00",
       false,
       false,
       other,
       "Contrôleur : arrêté (aucun contrôleur ne tient la station)",
       {"2026-12-01 s1 réussi 08:00:00 10:00:20",
        "2026-12-01 s2 manquée (contrôleur arrêté) 14:00:00"},
       "jusqu'au 2026-12-01 10:00:20",
       1},
      {"stopped, the status another run's",
       "2026-12-01 18:00:00",
       false,
       false,
       stopped(5),
       "Contrôleur : arrêté (aucun contrôleur ne tient la station)",
       {"2026-12-01 s1 réussi 08:00:00 10:00:20",
        "2026-12-01 s2 manquée (contrôleur arrêté) 14:00:00"},
       "jusqu'au 2026-12-01 10:00:20",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationRuns runs;
    runs.start("2026-11-30 20:00:00", kTwo);
    runs.start("2026-12-01 06:00:00", kTwo);
    runs.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
    const std::string status_dir = runs.path("run");
    ::mkdir(status_dir.c_str(), 0755);
    // The name and folder have to be those read_status_file looks for, and the text is made by the
    // controller's own writer, so the test follows the real format.
    if (c.status)
      testing::write_file(status_dir + "/qiv1.json", monitoring::status_json(*c.status));
    HistorySources sources = running(c.held);
    // Answers for pid 4242 alone, so a hung verdict also shows that the question was put about the
    // lock's holder. `c` is held by reference, which is sound because `sources` ends with the turn
    // of the loop.
    sources.suspended = [&c](long pid) { return pid == 4242 && c.suspended; };
    sources.status_dir = status_dir;
    const History h =
        read_history(runs.root(), day("2026-12-01"), day("2026-12-01"), moment(c.now), sources);
    std::vector<std::string> rows;
    for (const HistoryRow& r : h.rows) rows.push_back(row_text(r));
    EXPECT_EQ(rows, c.rows) << history_text(h);
    // Compared by its beginning: some cases leave out the end of the line, which adds details they
    // do not test.
    EXPECT_TRUE(controller_line(h).starts_with(c.controller)) << controller_line(h);
    // back() on an empty list is undefined, so the test stops here. The current log is the last
    // one, after the kept logs.
    ASSERT_FALSE(h.logs.empty());
    EXPECT_NE(log_line(h.logs.back()).find(c.log), std::string::npos) << log_line(h.logs.back());
    EXPECT_EQ(history_status(h), c.exit_status);
  }
  // The station's name: its controller's status's, else the settings'.
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "its controller's status" : "another's");
    StationRuns runs;
    runs.start("2026-12-01 06:00:00", kTwo);
    ::mkdir(runs.path("run").c_str(), 0755);
    StationStatus named = waiting("2026-12-01 11:59:30");
    named.station = "brest-1";
    testing::write_file(runs.path("run/qiv1.json"), monitoring::status_json(named));
    HistorySources sources = running(held);
    sources.status_dir = runs.path("run");
    sources.station = "from-the-settings";
    const History h = read_history(runs.root(), day("2026-12-01"), day("2026-12-01"),
                                   moment("2026-12-01 12:00:00"), sources);
    EXPECT_EQ(h.name, held ? "brest-1" : "from-the-settings");
  }
  // A damaged status file is said, and left out.
  StationRuns runs;
  runs.start("2026-12-01 06:00:00", kTwo);
  ::mkdir(runs.path("run").c_str(), 0755);
  // A number far beyond what a pid can hold, in otherwise well-formed JSON. The file has to be
  // refused with a remark, and not cut down to some pid or allowed to end the program.
  testing::write_file(runs.path("run/qiv1.json"), "{\"version\": 1, \"pid\": 1E+99}");
  HistorySources sources = running(false);
  sources.status_dir = runs.path("run");
  const History h = read_history(runs.root(), day("2026-12-01"), day("2026-12-01"),
                                 moment("2026-12-01 07:00:00"), sources);
  EXPECT_NE(history_text(h).find("état du contrôleur illisible, laissé de côté : " +
                                 runs.path("run/qiv1.json")),
            std::string::npos)
      << history_text(h);
}

// A copy of the station made with cp -r (every file time the copy's) tells
// the same story: no file time is read.
TEST(HistoryTest, ACopyOfTheStationTellsTheSame) {
  StationRuns runs;
  runs.start("2026-11-30 20:00:00", kTwo);
  runs.start("2026-12-01 06:00:00", kTwo);
  runs.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
  runs.begun("2026-12-01 14:00:00");  // stopped in its session
  // The window of 14:00 to 16:00 is still open here, so the station also carries an interrupted
  // session through the copy.
  runs.start("2026-12-01 14:30:00", kTwo);
  runs.session("2026-12-02 08:00:00", "2026-12-02 10:00:00");
  testing::TempDir elsewhere;
  const std::string copy = elsewhere.path() + "/copie";
  std::filesystem::copy(runs.root(), copy, std::filesystem::copy_options::recursive);
  // Copied in the evening, read the next day.
  const struct timespec copied[2] = {{moment("2026-12-02 20:00:00"), 0},
                                     {moment("2026-12-02 20:00:00"), 0}};
  // Every entry below the copy gets that time; a symbolic link would get it itself rather than its
  // target.
  for (const auto& e : std::filesystem::recursive_directory_iterator(copy))
    ::utimensat(AT_FDCWD, e.path().c_str(), copied, AT_SYMLINK_NOFOLLOW);
  auto told = [](const std::string& station) {
    const History h = read_history(station, day("2026-12-01"), day("2026-12-03"),
                                   moment("2026-12-03 12:00:00"), running(false));
    // The first line holds the directory, which has to differ between the two, so the comparison
    // starts after the first newline.
    const std::string text = history_text(h);
    return text.substr(text.find('\n') + 1);  // past the line that names the station
  };
  const std::string original = told(runs.root());
  EXPECT_EQ(told(copy), original);
  // Two reports could agree by both being empty, so one line is checked in full. The last sign on
  // the 2nd is at 10:00:20 and nobody holds the station: the 14:00 window is missed with the
  // controller stopped. A file time of 20:00 would have suggested otherwise.
  EXPECT_NE(original.find(
                "2026-12-02   2  14:00:00-16:00:00  -             -                   -  manquée "
                "(contrôleur arrêté)"),
            std::string::npos)
      << original;
}

// A station whose transfer.sum is not written yet says so, with no fault;
// one that cannot be read is said.
TEST(HistoryTest, TransferSumNotYetWritten) {
  StationRuns runs;
  runs.start("2026-12-01 06:00:00", kTwo);
  const History fresh = read_history(runs.root(), day("2026-12-01"), day("2026-12-01"),
                                     moment("2026-12-01 07:00:00"), running(true));
  // Found at position 0, that is, the line begins with these words.
  EXPECT_EQ(records_line(fresh).find("sum/transfer.sum : pas encore écrit"), 0u)
      << records_line(fresh);
  for (const std::string& r : fresh.remarks)
    EXPECT_EQ(r.find("transfer.sum"), std::string::npos) << r;
  ::mkdir(runs.path("sum/transfer.sum").c_str(), 0755);
  // A directory now stands where the file should be: it exists, so it is not "not yet written",
  // but it cannot be read as a file.
  const History odd = read_history(runs.root(), day("2026-12-01"), day("2026-12-01"),
                                   moment("2026-12-01 07:00:00"), running(true));
  EXPECT_EQ(records_line(odd).find("sum/transfer.sum : illisible"), 0u) << records_line(odd);
}

// The page, the text and the JSON say the same: each line of the text's
// tables is the cells of a row of the page's, and the values of an object
// of the JSON's, written as the text writes them; the first lines, the
// remarks and the logs stand in all three; on a station with a held, a
// retried, a failed and a resumed session, a missed one, files that
// reached the centre, unknown days and a hung controller.
TEST(HistoryTest, ThePageTheTextAndTheJsonSayTheSame) {
  StationRuns runs;
  runs.start("2026-12-01 06:00:00", kTwo);
  StationRuns::Dump retried, no_archive;
  // One attempt goes unanswered and the second succeeds, which is what the summary counts as
  // retried.
  retried.silent_attempts = 1;
  no_archive.archive_missing = true;
  runs.session("2026-12-01 08:00:00", "2026-12-01 10:00:00", retried);
  runs.session("2026-12-01 14:00:00", "2026-12-01 16:00:00", no_archive);
  runs.begun("2026-12-02 08:00:00");
  runs.start("2026-12-02 09:00:00", kTwo);
  // Takes up session 1 of the 2nd, begun at 08:00, in the new run, and then fails: a single row is
  // both resumed and failed.
  runs.session("2026-12-02 09:00:00", "2026-12-02 10:00:00", /*fails=*/true);
  // A good dump with the archive back, which can file what the second session had to hold.
  runs.session("2026-12-02 14:00:00", "2026-12-02 16:00:00");
  const auto files = data_files(runs);
  ASSERT_FALSE(files.empty());
  // Checked at the default time, noon on the 3rd, after every dump above, so the record is not
  // refused as too early.
  shipped(runs, {files[0]});
  HistorySources sources = running(true);
  sources.suspended = [](long) { return true; };
  sources.station = "essai-1";
  // From a day before the first log, which is unknown, to the 3rd, whose 08:00 window is past at
  // noon with no session to show for it.
  const History h = read_history(runs.root(), day("2026-11-30"), day("2026-12-03"),
                                 moment("2026-12-03 12:00:00"), sources);
  const std::string text = history_text(h);
  const std::string page = history_html(h);
  // Throws on text that is not JSON, which fails the test.
  const nlohmann::json json = nlohmann::json::parse(history_json(h));
  // What this station shows, so the comparison covers it.
  std::vector<RowKind> kinds;
  // Guards the comparison itself: if the station stopped showing one of these kinds, the tables
  // could agree without that kind being compared.
  for (const HistoryRow& r : h.rows) kinds.push_back(r.kind);
  for (RowKind k : {RowKind::kOk, RowKind::kHeld, RowKind::kFailed, RowKind::kMissed})
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), k), kinds.end()) << text;
  EXPECT_EQ(h.controller.state, ControllerState::kHung);
  EXPECT_FALSE(h.days.front().known);

  auto unescape = [](std::string t) {
    // "&amp;" has to come last. Replaced first, it would turn "&amp;lt;" into "&lt;" and then into
    // "<", where the page meant the four characters "&lt;".
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
      for (size_t at; (at = t.find(from)) != std::string::npos;) t.replace(at, from.size(), to);
    return t;
  };
  // Blanks of any length as one, none at the ends.
  auto words = [](const std::string& t) {
    // The text pads its columns with blanks and the page does not; squeezed this way, both can be
    // compared as plain strings.
    std::string out;
    for (char c : t) {
      if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
      out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  };
  // The rows of the page's table `id`, each its cells joined by a blank.
  auto page_rows = [&](const std::string& id) {
    std::vector<std::string> rows;
    const size_t from = page.find("<table id=\"" + id + "\">");
    const size_t to = page.find("</table>", from);
    // The dot does not match a newline, so a row is found when it stands on one line of the page.
    // The lazy ".*?" stops at the first closing tag instead of running on to the last row.
    const std::regex row("<tr[^>]*>(.*?)</tr>"), cell("<t[dh][^>]*>(.*?)</t[dh]>");
    const std::string table = page.substr(from, to - from);
    for (auto r = std::sregex_iterator(table.begin(), table.end(), row);
         r != std::sregex_iterator(); ++r) {
      // A named copy on purpose: the iterators below point into this string, and a temporary would
      // be gone while they are in use.
      const std::string inside = (*r)[1];
      std::string joined;
      for (auto c = std::sregex_iterator(inside.begin(), inside.end(), cell);
           c != std::sregex_iterator(); ++c)
        joined += " " + unescape((*c)[1]);
      // Drops the blank put before the first cell. A row without cells would throw here, so an
      // empty row in the page does not pass unseen.
      rows.push_back(words(joined.substr(1)));
    }
    return rows;
  };
  // The lines of the text's block after `heading`, up to an empty line.
  auto text_rows = [&](const std::string& heading) {
    std::vector<std::string> rows;
    // The newlines on both sides make sure that a line of its own is found, and not the word
    // inside a sentence. They are also the 2 added to skip past the heading.
    size_t at = text.find("\n" + heading + "\n");
    EXPECT_NE(at, std::string::npos) << heading;
    at += heading.size() + 2;
    // An empty line has its newline right at `at`, so end > at fails and the block is over.
    for (size_t end; (end = text.find('\n', at)) != std::string::npos && end > at; at = end + 1) {
      const std::string line = text.substr(at, end - at);
      // Lines that open with a bracket are notes on the table, not rows of it, and the page's
      // table has none.
      if (!line.starts_with("  (")) rows.push_back(words(line));
    }
    return rows;
  };
  EXPECT_EQ(page_rows("sessions"), text_rows("Sessions"));
  EXPECT_EQ(page_rows("days"), text_rows("Par jour"));
  // One more than the sessions, for the heading. This also fails when both tables come out empty,
  // which the comparison above would let pass.
  EXPECT_EQ(page_rows("sessions").size(), h.rows.size() + 1);
  for (const std::string& line :
       {controller_line(h), summary_line(h), station_line(h), records_line(h)}) {
    // The newline and the two angle brackets require the line to end where expected and, in the
    // page, to be the whole text of an element.
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << line;
    EXPECT_NE(page.find(">" + line + "<"), std::string::npos)
        << line;  // none holds a character to escape
  }
  // An empty list would make the loop below check nothing.
  ASSERT_FALSE(h.remarks.empty());
  for (const std::string& r : h.remarks) {
    EXPECT_NE(text.find("  - " + r + "\n"), std::string::npos) << r;
    EXPECT_NE(page.find("<li>" + r + "</li>"), std::string::npos) << r;
  }
  for (const HistoryLog& l : h.logs) {
    EXPECT_NE(text.find("  " + log_line(l) + "\n"), std::string::npos) << log_line(l);
    EXPECT_NE(page.find("<li>" + log_line(l) + "</li>"), std::string::npos) << log_line(l);
  }
  EXPECT_TRUE(
      text.starts_with("Historique de la station essai-1 (" + runs.root() + ") du 2026-11-30 au "))
      << text.substr(0, 120);
  EXPECT_NE(page.find("<title>Historique de la station essai-1</title>"), std::string::npos);

  // The JSON's values, written as the text writes them.
  auto value = [](const nlohmann::json& v) -> std::string {
    // The text writes "-" for what is unknown, so a null becomes one. Places where the text has
    // "?" instead are handled where they occur.
    if (v.is_null()) return "-";
    if (v.is_boolean()) return v.get<bool>() ? "oui" : "non";
    if (v.is_number()) return std::to_string(v.get<long long>());
    return v.get<std::string>();
  };
  // Turns a time of the JSON back into seconds. One that does not parse has no value to take, so
  // the times must be written in the ISO form in UTC.
  auto at = [](const nlohmann::json& v) {
    return Moment(*monitoring::parse_iso_utc(v.get<std::string>()));
  };
  // The JSON has no headings, so the first line is borrowed from the text. What is truly compared
  // begins with the second.
  std::vector<std::string> json_sessions = {words(text_rows("Sessions").front())};
  // Compared first, so that a lost or doubled session is reported as a count and not as a long
  // list of differences.
  ASSERT_EQ(json["sessions"].size(), h.rows.size());
  for (const nlohmann::json& r : json["sessions"]) {
    const Day d = day(r["date"].get<std::string>());
    // An unknown session number reads "?" in the text, not the "-" that value() gives for a null.
    std::vector<std::string> cells = {r["date"],
                                      value(r["session"]) == "-" ? "?" : value(r["session"])};
    cells.push_back(r["window"].is_null() ? "?"
                                          : clock_of(at(r["window"]["opens"])) + "-" +
                                                clock_of(at(r["window"]["closes"])));
    // The text's row of a missed session ends with its result. The three dashes stand for the
    // beginning, the filing and the attempts, and the reason must be in the JSON as well.
    if (r["result"] == "missed") {
      for (const char* dash : {"-", "-", "-"}) cells.push_back(dash);
      cells.push_back(r["result_text"]);
      EXPECT_FALSE(r["missed_while"].is_null());
    } else {
      // The star comes from a field of its own in the JSON, where the text glues it to the time.
      // clock_on adds the "+1j" for a time past the row's day.
      cells.push_back(r["began"].is_null()
                          ? "?"
                          : clock_on(at(r["began"]), d) + (r["began_estimated"] ? "*" : ""));
      cells.push_back(r["dump_filed"].is_null() ? "-" : clock_on(at(r["dump_filed"]), d));
      cells.push_back(value(r["attempts"]));
      cells.push_back(r["result_text"]);
      // In the order of the text's columns, since the cells are compared as one string.
      for (const char* key : {"listed", "data", "remote_sum", "archived", "held", "shipped"})
        cells.push_back(value(r[key]));
      // The JSON holds a plain number; the text groups its digits, so the same function is applied
      // here.
      cells.push_back(r["bytes"].is_null() ? "-" : grouped(r["bytes"].get<std::uint64_t>()));
      cells.push_back(r["remark"]);
    }
    std::string joined;
    for (const std::string& c : cells) joined += c + " ";
    // An empty remark leaves only blanks at the end, which words() removes, as it does on the
    // text's side.
    json_sessions.push_back(words(joined));
  }
  EXPECT_EQ(json_sessions, text_rows("Sessions"));
  std::vector<std::string> json_days = {words(text_rows("Par jour").front())};
  // A copy, because the total is appended below.
  std::vector<nlohmann::json> days(json["days"].begin(), json["days"].end());
  nlohmann::json total = json["total"];
  // The JSON keeps the total apart from the days, while the text has it as the last line of the
  // same table. With this name in place of a date it can go through the same loop.
  total["date"] = "total";
  days.push_back(total);
  for (const nlohmann::json& d : days) {
    std::string joined = d["date"].get<std::string>();
    // The counts of an unknown day are null and read "?" here, so value(), which would say "-", is
    // not asked.
    for (const char* key : {"planned", "done", "missed", "failed", "held", "cut"})
      joined += " " + (d[key].is_null() ? std::string("?") : value(d[key]));
    json_days.push_back(words(joined));
  }
  EXPECT_EQ(json_days, text_rows("Par jour"));
  const nlohmann::json& sum = json["summary"];
  // The sentence is rebuilt from the numbers alone, so a count that is in the sentence but wrong
  // or absent in the JSON is caught.
  EXPECT_EQ(summary_line(h),
            "Bilan : " + value(sum["done"]) + " session(s) faite(s) sur " + value(sum["planned"]) +
                " prévue(s) ; " + value(sum["missed"]) + " manquée(s) ; " + value(sum["failed"]) +
                " vidage(s) échoué(s) ; " + value(sum["retried"]) +
                " réussi(s) après plus d'un essai ; " + value(sum["held_sessions"]) +
                " aux fichiers gardés (" + value(sum["held_files"]) + " fichier(s), dont " +
                value(sum["archived_later"]) + " archivé(s) plus tard)");
  EXPECT_EQ(json["controller"]["text"], controller_line(h));
  EXPECT_EQ(json["controller"]["state"], "hung");
  EXPECT_EQ(json["machine"]["text"], station_line(h));
  EXPECT_EQ(json["records"]["text"], records_line(h));
  EXPECT_EQ(json["remarks"].get<std::vector<std::string>>(), h.remarks);
  // Sizes first: the loop below walks the JSON's runs and would not notice one too few.
  ASSERT_EQ(json["runs"].size(), h.logs.size());
  // A run's name and its number of sessions have to stand together in the text, just as log_line
  // writes them.
  for (const nlohmann::json& l : json["runs"])
    EXPECT_NE(text.find("  " + l["log"].get<std::string>() + " : " + value(l["sessions"]) +
                        " session(s)"),
              std::string::npos)
        << l.dump();
  EXPECT_EQ(json["station"], "essai-1");
  EXPECT_EQ(json["directory"], runs.root());
  // The program's exit status is repeated inside the JSON for readers that have only the file.
  EXPECT_EQ(json["status"], history_status(h));
  EXPECT_EQ(json["version"], 1);
}

}  // namespace
}  // namespace qiv::station_tool
