// The log and transfer.sum readers on files the controller's own writers
// and dump made (testing/station_runs.h), whole and cut.
#include "qivstation/history_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testing/fakes.h"
#include "testing/station_runs.h"
#include "timeofday/time_of_day.h"

namespace qiv::station_tool {
namespace {

using testing::read_file;
using testing::StationRuns;

// Turns a written time into the day number that attempt dates use, days since 1970-01-01. The
// tests pass midnight, since an attempt's date has no time of day to compare.
Day day_of(const std::string& when) { return day_number(StationRuns::at(when)); }

// Gives the scale of `filed_second`: 10:00:20 is 10 * 3600 + 0 * 60 + 20 = 36020. Nothing is
// checked here, so the caller must keep the parts in range.
int seconds(int h, int m, int s) { return h * 3600 + m * 60 + s; }

TEST(HistoryLogTest, ReadsARunWithAGoodAndAFailedDump) {
  StationRuns runs;
  // Three windows are programmed but only two sessions are run below, so the table must come back
  // with 3 entries and `sessions` with 2.
  runs.start("2026-12-01 06:00:00",
             {{"08:00:00", "10:00:00"}, {"14:20:00", "16:40:00"}, {"22:30:00", "00:15:00"}});
  runs.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
  // A failing dump makes three attempts 20 seconds apart, which is where the outcome time of
  // 16:41:00 checked below comes from: 16:40:00 plus 3 times 20 seconds.
  runs.session("2026-12-01 14:20:00", "2026-12-01 16:40:00", /*fails=*/true);
  const LoggedRun run = read_log(read_file(runs.path("pgm/qiv1.out")));

  ASSERT_TRUE(run.is_log);
  EXPECT_TRUE(run.table_read);
  EXPECT_FALSE(run.unterminated);
  EXPECT_FALSE(run.ends_inside());
  // The table exactly as the controller held it.
  ASSERT_EQ(run.table.size(), 3);
  // The table counts its sessions from 1 while `run.sessions` counts from 0, so `start[2]` belongs
  // with `sessions[1]`. The comparison is exact: the value read back must round just as
  // `decimal_hours` does.
  EXPECT_EQ(run.table.start[2], decimal_hours(14, 20, 0));
  EXPECT_EQ(run.table.end[2], decimal_hours(16, 40, 0));
  // A window that ends after midnight keeps its plain end time, 0.25 for 00:15, although that is
  // below its start of 22.5. The reader must not add 24 hours.
  EXPECT_EQ(run.table.end[3], decimal_hours(0, 15, 0));
  ASSERT_EQ(run.sessions.size(), 2u);

  const LoggedDump& ok = run.sessions[0].dump;
  EXPECT_TRUE(run.sessions[0].dump_started);
  EXPECT_EQ(ok.result, DumpResult::kOk);
  EXPECT_EQ(ok.attempts_made, 1);
  ASSERT_EQ(ok.attempts.size(), 1u);
  EXPECT_EQ(ok.attempts[0].date, day_of("2026-12-01 00:00:00"));
  EXPECT_TRUE(ok.attempts[0].counted);
  EXPECT_EQ(ok.filed_second, seconds(10, 0, 20));
  // The byte \x85 is "à" in code page 437. The space after it also ends the hexadecimal escape,
  // which would otherwise take in any hexadecimal digits that followed.
  EXPECT_EQ(ok.timed_message, "le transfert du GPS local a reussi en  1 essai(s) \x85 10:00:20");
  EXPECT_FALSE(ok.incomplete);
  EXPECT_TRUE(ok.summary_copied);
  // The received files as listed: the archive holds each, same size.
  const LoggedAttempt& a = ok.attempts[0];
  // At least 2 means f_dir and one received file. The log's count takes in f_dir, but `received`
  // does not, as its name does not begin with "r"; hence the + 1 in the next check.
  EXPECT_GE(a.listed, 2);
  EXPECT_EQ(size_t(a.listed), a.received.size() + 1) << "the count includes f_dir";
  ASSERT_FALSE(a.received.empty());
  for (const ListedFile& f : a.received) {
    EXPECT_EQ(read_file(runs.path("DATA/" + f.name)).size(), f.size) << f.name;
  }

  const LoggedDump& failed = run.sessions[1].dump;
  EXPECT_EQ(failed.result, DumpResult::kFailed);
  EXPECT_EQ(failed.attempts_made, 3);
  EXPECT_EQ(failed.attempts.size(), 3u);
  EXPECT_EQ(failed.filed_second, seconds(16, 41, 0));
  for (const LoggedAttempt& t : failed.attempts) {
    // Each failed attempt still ran its presence test, so `listed` is 1 and not the -1 that stands
    // for a summary line never reached.
    EXPECT_EQ(t.listed, 1) << "f_dir alone";
    EXPECT_TRUE(t.received.empty());
  }
}

TEST(HistoryLogTest, DatesOfADumpAcrossMidnight) {
  StationRuns runs;
  runs.start("2026-12-31 06:00:00", {{"12:00:00", "23:59:30"}});
  // The dump starts 30 seconds before midnight on the last day of the year, so its attempts fall
  // on two days, in two months and two years.
  runs.session("2026-12-31 12:00:00", "2026-12-31 23:59:30", /*fails=*/true);
  const LoggedRun run = read_log(read_file(runs.path("pgm/qiv1.out")));
  ASSERT_EQ(run.sessions.size(), 1u);
  const LoggedDump& d = run.sessions[0].dump;
  ASSERT_EQ(d.attempts.size(), 3u);
  // 23:59:30, 23:59:50, then 00:00:10 of the new year.
  EXPECT_EQ(d.attempts[0].date, day_of("2026-12-31 00:00:00"));
  EXPECT_EQ(d.attempts[1].date, day_of("2026-12-31 00:00:00"));
  EXPECT_EQ(d.attempts[2].date, day_of("2027-01-01 00:00:00"));
  // The outcome time is a bare time of day: it drops to 30 although the first attempt began at
  // second 86370. Only the attempts' dates show that the day has changed.
  EXPECT_EQ(d.filed_second, seconds(0, 0, 30));
}

// Each kind of cut reads as far as it goes.
TEST(HistoryLogTest, CutLogsAreReadAsFarAsTheyGo) {
  // `nth` counts over the whole log, the good first dump included. That dump has one presence
  // test, so the third is the failed dump's second attempt. Each dump writes "infolocal$=" twice,
  // without and then with the time, so the third and fourth belong to the failed dump.
  struct Case {
    const char* name;
    const char* after;  // the log ends after this line...
    int nth;            // ...its n-th occurrence
    size_t sessions;
    bool dump_started;
    size_t attempts;
    DumpResult result;
    int filed_second;
  };
  const Case cases[] = {
      {"in the session step", "   - s/p sessions : -", 2, 2, false, 0, DumpResult::kUnknown, -1},
      {"in the second attempt's listing", "   - test presence fichier en retour: -", 3, 2, true, 2,
       DumpResult::kUnknown, -1},
      {"after the outcome, before its time", "infolocal$=", 3, 2, true, 3, DumpResult::kFailed, -1},
      {"after the timed outcome", "infolocal$=", 4, 2, true, 3, DumpResult::kFailed,
       seconds(16, 41, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The runs are made anew for each case, because the cut changes the log file itself and would
    // otherwise carry over into the next case.
    StationRuns runs;
    runs.start("2026-12-01 06:00:00", {{"08:00:00", "10:00:00"}, {"14:20:00", "16:40:00"}});
    runs.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
    runs.session("2026-12-01 14:20:00", "2026-12-01 16:40:00", /*fails=*/true);
    runs.cut_after(c.after, c.nth, "2026-12-01 16:40:30");
    const LoggedRun run = read_log(read_file(runs.path("pgm/qiv1.out")));
    ASSERT_EQ(run.sessions.size(), c.sessions);
    EXPECT_TRUE(run.sessions[0].ended());
    // Every cut in the table falls before the second dump's summary is copied, the one event that
    // ends a session, so even a log that already has its timed outcome counts as still inside.
    EXPECT_TRUE(run.ends_inside());
    const LoggedSession& last = run.sessions.back();
    EXPECT_EQ(last.dump_started, c.dump_started);
    EXPECT_EQ(last.dump.attempts.size(), c.attempts);
    EXPECT_EQ(last.dump.result, c.result);
    EXPECT_EQ(last.dump.filed_second, c.filed_second);
  }
}

TEST(HistoryLogTest, AHalfWrittenLastLineIsLeftOut) {
  StationRuns runs;
  runs.start("2026-12-01 06:00:00", {{"08:00:00", "10:00:00"}});
  runs.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
  std::string log = read_file(runs.path("pgm/qiv1.out"));
  // A kill in the middle of the next session step's line.
  const LoggedRun whole = read_log(log + "   - s/p ses");
  EXPECT_TRUE(whole.unterminated);
  // Had the half-written line been taken for a session step, there would be 2 sessions here and
  // the run would seem to end inside the second.
  EXPECT_EQ(whole.sessions.size(), 1u);
  EXPECT_FALSE(whole.ends_inside());
}

// Lines the reader does not know (such as other "   - ... -" lines after an
// outcome) are passed over; the held files' line is read.
TEST(HistoryLogTest, UnknownLinesArePassedOverAndHeldFilesRead) {
  StationRuns runs;
  runs.start("2026-12-01 06:00:00", {{"08:00:00", "10:00:00"}});
  runs.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
  std::string log = read_file(runs.path("pgm/qiv1.out"));
  // The CR LF right after the message makes this match the first outcome line, the one without a
  // time. The timed line goes on with \x85 at that point.
  const std::string outcome = "infolocal$=   le transfert du GPS local a reussi en  1 essai(s)\r\n";
  const size_t at = log.find(outcome);
  ASSERT_NE(at, std::string::npos);
  // The extra lines land between the untimed and the timed outcome, so the checks on
  // `filed_second` and `summary_copied` prove that the reader picks up the dump again after lines
  // it does not know.
  log.insert(at + outcome.size(),
             "   - archivage incomplet : 2 fichier(s) gardes dans ..\\local, 1 dans ..\\garde -\r\n"
             "   - mis de c\x93t\x82 : r001a.obs -\r\n"
             "   - une ligne d'un autre genre -\r\n");
  const LoggedRun run = read_log(log);
  ASSERT_EQ(run.sessions.size(), 1u);
  const LoggedDump& d = run.sessions[0].dump;
  EXPECT_EQ(d.result, DumpResult::kOk);
  EXPECT_TRUE(d.incomplete);
  EXPECT_EQ(d.held_local, 2);
  EXPECT_EQ(d.held_holding, 1);
  EXPECT_EQ(d.filed_second, seconds(10, 0, 20));
  EXPECT_TRUE(d.summary_copied);
}

// A damaged line is named once (its line, why) and left out, whatever its
// bytes; the rest of the log is read. No number is converted out of range.
TEST(HistoryLogTest, DamagedLinesAreNamedAndLeftOut) {
  // This is an array and not a pointer so that `sizeof` sees past the NUL bytes inside it. The
  // table takes `sizeof` less 1, leaving out the closing NUL; a string built from a plain `const
  // char*` would stop at the first one.
  static constexpr char kNulLine[] = "   - s/p \0\0\0 : -";
  StationRuns runs;
  runs.start("2026-12-01 06:00:00", {{"08:00:00", "10:00:00"}, {"14:20:00", "16:40:00"}});
  runs.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
  const std::string log = read_file(runs.path("pgm/qiv1.out"));
  // `line` may be just part of a log line, and its first occurrence is the one replaced. `damaged`
  // has to be a `std::string` because one case holds NUL bytes. `attempts_made` is 0 where the
  // damaged line is the counter itself, as a refused count leaves the field at its start value.
  struct Case {
    const char* name;
    const char* line;     // a line of the log...
    std::string damaged;  // ...replaced by this one
    const char* why;      // in the fault
    int table_size;       // the table read
    int attempts_made;
  };
  const Case cases[] = {
      {"a session time beyond single precision", " 8             10 ", " 5E+99         10 ",
       "nombre hors limites « 5E+99 » dans le programme (la fenêtre de la session 1 est inconnue)",
       2, 1},
      {"a session line that is no numbers", " 8             10 ", "huit heures",
       "ligne du programme illisible « huit heures » (la fenêtre de la session 1 est inconnue)", 2,
       1},
      {"attempts out of range", "transessai=    1 ", "transessai=   1E+30 ",
       "compte d'essais hors de 0 à 3 « 1E+30 »", 2, 0},
      {"attempts not whole", "transessai=    1 ", "transessai=    1.5 ",
       "compte d'essais hors de 0 à 3 « 1.5 »", 2, 0},
      {"a date that is none", "Date :        12-01-2026", "Date :        13-45-2026",
       "date illisible « 13-45-2026 »", 2, 1},
      {"an outcome of no kind", "infolocal$=   le transfert du GPS local a reussi en  1 essai(s)\r",
       "infolocal$=   le transfert du GPS local a reussi en  9 essai(s)\r",
       "compte rendu inconnu « le transfert du GPS loca... »", 2, 1},
      {"NUL bytes in a line", "   - s/p transpresent : -",
       std::string(kNulLine, sizeof kNulLine - 1), "octets nuls dans la ligne", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = log;
    const std::string line = c.line;
    const size_t at = damaged.find(line);
    ASSERT_NE(at, std::string::npos);
    damaged.replace(at, line.size(), c.damaged);
    // Faults count lines from 1, so the expected number is the count of line feeds before the
    // damage, plus 1. The replacement starts at `at`, which leaves everything before it unchanged.
    const size_t line_number =
        size_t(std::count(damaged.begin(), damaged.begin() + long(at), '\n')) + 1;
    const LoggedRun run = read_log(damaged);
    ASSERT_TRUE(run.is_log);
    // Exactly one fault shows that the damage does not spread: the lines after it are still
    // understood in their place.
    ASSERT_EQ(run.faults.size(), 1u);
    EXPECT_EQ(run.faults[0].line, long(line_number));
    EXPECT_EQ(run.faults[0].why, c.why);
    EXPECT_EQ(run.table.size(), c.table_size) << "a damaged session keeps its place";
    ASSERT_EQ(run.sessions.size(), 1u);
    EXPECT_EQ(run.sessions[0].dump.attempts_made, c.attempts_made);
    // The copied summary still ends the session, even when the counters, the date or the untimed
    // outcome of its dump was refused.
    EXPECT_TRUE(run.sessions[0].ended());
  }
  // The damaged session's window never opens; the next keeps its number.
  std::string first_bad = log;
  // The loop above has already asserted that this text is in the log, so `find` cannot fail here.
  // 18 is the length of the text searched for.
  first_bad.replace(first_bad.find(" 8             10 "), 18, " 5E+99         10 ");
  const LoggedRun run = read_log(first_bad);
  EXPECT_EQ(run.table.start[1], 0);
  EXPECT_EQ(run.table.end[1], 0);
  EXPECT_EQ(run.table.start[2], decimal_hours(14, 20, 0));
}

// A power cut can leave the lines written since the last flush as NUL
// bytes: the log is read as cut where they begin, and says so.
TEST(HistoryLogTest, ANulTailIsTheCut) {
  StationRuns runs;
  runs.start("2026-12-01 06:00:00", {{"08:00:00", "10:00:00"}, {"14:20:00", "16:40:00"}});
  runs.session("2026-12-01 08:00:00", "2026-12-01 10:00:00");
  runs.session("2026-12-01 14:20:00", "2026-12-01 16:40:00");
  const std::string log = read_file(runs.path("pgm/qiv1.out"));
  // The search from the end finds the second session's step, and the first "Date :" after it opens
  // that session's dump attempt. Adding 2 steps over the CR LF, so the cut falls exactly between
  // two lines and `unterminated` must stay false.
  const size_t second = log.rfind("   - s/p sessions : -\r\n");
  const size_t cut = log.find("\r\n", log.find("Date :", second)) + 2;
  // The lines after the first attempt's date came back as zeros.
  const std::string zeroed = log.substr(0, cut) + std::string(log.size() - cut, '\0');
  const LoggedRun run = read_log(zeroed);
  EXPECT_EQ(run.nul_tail, log.size() - cut);
  EXPECT_EQ(run.read_to, cut);
  EXPECT_TRUE(run.faults.empty()) << "the cut is no damaged line";
  EXPECT_FALSE(run.unterminated);
  ASSERT_EQ(run.sessions.size(), 2u);
  EXPECT_TRUE(run.ends_inside());
  // An attempt exists from its date line on, so it is counted although its listing and counters
  // were lost.
  EXPECT_EQ(run.sessions[1].dump.attempts.size(), 1u);
  // Cut inside a line: the part before the zeros is a half-written line.
  const LoggedRun mid = read_log(log.substr(0, cut + 5) + std::string(40, '\0'));
  EXPECT_EQ(mid.nul_tail, 40u);
  EXPECT_TRUE(mid.unterminated);
  EXPECT_EQ(nul_tail(log), 0u) << "a whole log has none";
}

TEST(HistoryLogTest, OnlyTheControllersLogIsALog) {
  // The cases are an empty file, a title line cut short, and the right title on the second line
  // instead of the first.
  for (const char* bytes :
       {"", "-- Compte rendu\r\n", "bonjour\r\n-- Compte rendu execution qiv1.exe ----\r\n"}) {
    EXPECT_FALSE(read_log(bytes).is_log) << bytes;
  }
  // The title line alone makes a log. With no session at all, `ends_inside` must answer false
  // without looking at a last session.
  const LoggedRun empty = read_log("-- Compte rendu execution qiv1.exe ----\r\n");
  EXPECT_TRUE(empty.is_log);
  EXPECT_FALSE(empty.table_read);
  EXPECT_FALSE(empty.ends_inside());
}

TEST(HistoryLogTest, OutcomesOfTransferSum) {
  const std::string stars(70, '*');
  // The failure line has a leading space, a capital T and a second space before its time, and must
  // still be recognised. The text ends inside a third outcome, which has no CR LF.
  const std::string sum = "le transfert du GPS local a reussi en  1 essai(s) \x85 14:05:33\r\n" +
                          stars + "\r\n le Transfert du GPS local a echou\x82  \x85 02:10:00\r\n" +
                          stars + "\r\nle transfert du GPS local a re";
  const std::vector<std::string> outcomes = read_outcomes(sum);
  ASSERT_EQ(outcomes.size(), 2u) << "the asterisks and the half-written line left out";
  std::string message;
  // `outcome_time` goes first because `outcome_result` expects the message with its time already
  // taken off.
  EXPECT_EQ(outcome_time(outcomes[0], &message), seconds(14, 5, 33));
  EXPECT_EQ(outcome_result(message), DumpResult::kOk);
  EXPECT_EQ(outcome_time(outcomes[1], &message), seconds(2, 10, 0));
  EXPECT_EQ(outcome_result(message), DumpResult::kFailed);

  struct Case {
    const char* line;
    int second;
  };
  // The refused forms are an hour of 24, a minute of 60, a letter other than \x85, a one-digit
  // hour, and a time mark without the space before it.
  const Case times[] = {
      {"x \x85 23:59:59", seconds(23, 59, 59)},
      {"x \x85 24:00:00", -1},
      {"x \x85 12:60:00", -1},
      {"x a 12:00:00", -1},
      {"x \x85 1:00:00", -1},
      {"\x85 12:00:00", -1},
  };
  // Passing a null `message` asks for the time alone, so `outcome_time` must accept it.
  for (const Case& c : times) EXPECT_EQ(outcome_time(c.line, nullptr), c.second) << c.line;
  // Four attempts are more than the three a dump makes, so the sentence is not taken for a
  // success, though its wording fits.
  EXPECT_EQ(outcome_result("le transfert du GPS local a reussi en  4 essai(s)"),
            DumpResult::kUnknown);
}

}  // namespace
}  // namespace qiv::station_tool
