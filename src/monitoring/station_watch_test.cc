// The watch of the run, driven by hand: the events with their texts, the
// session windows judged, the disk floor and the clock check, and how
// often the files are written. The watch of a whole run of the controller
// is tested beside the supervisor.
#include "monitoring/station_watch.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>

#include "platform/sha256.h"
#include "runtime/errors.h"
#include "runtime/places.h"
#include "testing/fakes.h"
#include "testing/faulty_file_system.h"
#include "testing/json_match.h"
#include "testing/recording_sink.h"
#include "timeofday/time_of_day.h"

namespace qiv::monitoring {
namespace {

using nlohmann::json;
using testing::has;
using testing::read_file;
using testing::RecordingSink;
using testing::write_file;

// The parse result is dereferenced unchecked, so the text has to be a valid ISO UTC moment; the
// tests pass literals, or times just printed by iso_utc.
ClockReading at(const std::string& iso) { return reading_at_epoch(*parse_iso_utc(iso)); }

// Session bounds are decimal hours. The sum is worked out in Register and goes through store once,
// at the end, so 8:30 becomes 30/60 + 8 + 0 = 8.5. Hours of 24 and above pass unchecked, which the
// case of times beyond the day relies on.
Number hours(int h, int m, int s) { return store(Register(m) / 60 + h + Register(s) / 3600); }

// Bounds fall on whole minutes here. A test that needs a fraction of a second builds its
// SessionView itself.
SessionView session(int n, int h1, int m1, int h2, int m2) {
  return {n, hours(h1, m1, 0), hours(h2, m2, 0)};
}

// A watch driven by hand: its own time is `now`, the clock's answer `synced`.
struct Harness {
  // The three lambdas capture `this`, so a Harness has to stay where it was built: a copy or a
  // move would leave the watch reading the old object. The sources not given here, identity and
  // executable, keep their defaults. The clock is synchronised unless a test says otherwise, which
  // keeps clock-unsynced out of the expected events.
  explicit Harness(WatchSettings settings = {}, std::optional<bool> sync = true)
      : synced(sync),
        watch(std::move(settings),
              WatchSources{[this] { return now; }, [this] { return synced; },
                           [this](const std::string& l) { reports.push_back(l); }},
              &sink) {}
  // Moves the watch's time and hands it a reading of the same moment.
  ClockReading to(const std::string& iso) {
    // The time is moved before the reading is returned. In a call such as
    // `h.watch.pass(h.to(...))` the argument is evaluated first, so the watch finds its own time
    // and the reading in agreement when it runs.
    now = *parse_iso_utc(iso);
    return at(iso);
  }
  // Tests that never call to() run at this moment, an hour before the 08:00 session that many of
  // the tables hold.
  std::time_t now = *parse_iso_utc("2026-12-24T07:00:00Z");
  std::optional<bool> synced;
  std::vector<std::string> reports;
  RecordingSink sink;
  // Declared last on purpose: members are built in order and destroyed in reverse, so the time,
  // the clock's answer, the reports and the sink exist before the watch is made and outlive it.
  StationWatch watch;
};

// ---- Events with their texts --------------------------------------------

TEST(WatchEvents, EachEventWithItsText) {
  using Events = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::function<void(Harness&)> run;
    Events expected;
  };
  // Shared by the cases through reference captures; it lives as long as the loop that runs them.
  const std::vector<SessionView> table = {session(1, 8, 0, 9, 0)};
  // Brings a watch to the middle of session 1's dump: started, waited for, opened at 08:00:01,
  // first attempt at 09:00:05. The cases then differ just in the report they give to dump_ended.
  auto session_of_day = [&](Harness& h) {
    h.watch.started(table);
    h.watch.waiting(table[0], h.to("2026-12-24T07:00:00Z"));
    h.watch.session_started(table[0], h.to("2026-12-24T08:00:01Z"));
    h.watch.dump_attempt(1, h.to("2026-12-24T09:00:05Z"));
  };
  const std::vector<Case> cases = {
      {"dump passed",
       [&](Harness& h) {
         session_of_day(h);
         // The report's numbers run: passed, attempts, files listed, files archived, files
         // received but still held. Fields left out are zero, so with nothing held there is no
         // archive-incomplete.
         h.watch.dump_ended({true, 1, 12, 12, 0}, h.to("2026-12-24T09:00:40Z"));
       },
       {{"dump-ok",
         "session 1 : vidage réussi en 1 essai(s) à 09:00:40 TU, 12 fichier(s) listé(s), "
         "12 archivé(s)"}}},
      {"dump failed",
       [&](Harness& h) {
         session_of_day(h);
         // The one file listed does not appear in the text: a failed dump tells its attempts and
         // its time.
         h.watch.dump_ended({false, 3, 1, 0, 0}, h.to("2026-12-24T09:02:10Z"));
       },
       {{"dump-failed", "session 1 : vidage échoué après 3 essai(s) à 09:02:10 TU"}}},
      {"files held",
       [&](Harness& h) {
         session_of_day(h);
         // 5 listed, 2 archived, 3 held. The count held in garde is left at zero, so all 3 are
         // told as being in local. The dump still passed, so dump-ok comes first and
         // archive-incomplete follows.
         h.watch.dump_ended({true, 2, 5, 2, 3}, h.to("2026-12-24T09:01:00Z"));
       },
       {{"dump-ok",
         "session 1 : vidage réussi en 2 essai(s) à 09:01:00 TU, 5 fichier(s) listé(s), "
         "2 archivé(s)"},
        {"archive-incomplete",
         "session 1 : 3 fichier(s) reçu(s) pas encore archivé(s), gardé(s) dans local"}}},
      {"files held in local and garde",
       [&](Harness& h) {
         session_of_day(h);
         // The seventh number is the part of the held files that lies in garde. Of 5 held, 3 are
         // there, and the text gives local the rest, 5 - 3 = 2.
         h.watch.dump_ended({true, 1, 5, 0, 5, 0, 3}, h.to("2026-12-24T09:01:00Z"));
       },
       {{"dump-ok",
         "session 1 : vidage réussi en 1 essai(s) à 09:01:00 TU, 5 fichier(s) listé(s), "
         "0 archivé(s)"},
        {"archive-incomplete",
         "session 1 : 5 fichier(s) reçu(s) pas encore archivé(s) : 2 dans local, "
         "3 dans garde"}}},
      {"files set aside",
       [&](Harness& h) {
         session_of_day(h);
         // The sixth number counts files not received and set aside. They are apart from the held
         // ones: nothing is held here, yet archive-incomplete is still raised, with a wording of
         // its own.
         h.watch.dump_ended({false, 3, 1, 0, 0, 2}, h.to("2026-12-24T09:02:10Z"));
       },
       {{"dump-failed", "session 1 : vidage échoué après 3 essai(s) à 09:02:10 TU"},
        {"archive-incomplete",
         "session 1 : 2 fichier(s) non reçu(s) mis de côté dans garde, "
         "jamais archivé(s)"}}},
      {"files held and set aside",
       [&](Harness& h) {
         session_of_day(h);
         // Both kinds at once make one event, its two parts joined by a semicolon. The single held
         // file is in garde (1 of 1), so local, left with 0, is not named.
         h.watch.dump_ended({true, 1, 4, 3, 1, 1, 1}, h.to("2026-12-24T09:01:00Z"));
       },
       {{"dump-ok",
         "session 1 : vidage réussi en 1 essai(s) à 09:01:00 TU, 4 fichier(s) listé(s), "
         "3 archivé(s)"},
        {"archive-incomplete",
         "session 1 : 1 fichier(s) reçu(s) pas encore archivé(s), gardé(s) dans "
         "garde ; 1 fichier(s) non reçu(s) mis de côté dans garde, "
         "jamais archivé(s)"}}},
      {"session missed",
       [&](Harness& h) {
         h.to("2026-12-24T07:00:00Z");
         h.watch.started(table);
         h.watch.waiting(table[0], h.to("2026-12-24T07:00:00Z"));
         // The reading is exactly the window's end. The end is outside the window, so a session
         // not begun by 09:00:00 is missed at that very second.
         h.watch.pass(h.to("2026-12-24T09:00:00Z"));
       },
       {{"session-missed", "session 1 (08:00:00-09:00:00 TU) du 2026-12-24 non effectuée"}}},
      {"clock unsynchronised",
       [&](Harness& h) {
         // Set before started(), since that call asks for the clock's state.
         h.synced = false;
         h.watch.started(table);
       },
       {{"clock-unsynced", "horloge du système non synchronisée"}}},
      {"stopped by F1",
       [&](Harness& h) { h.watch.stopped(Stop{Stop::Cause::kF1}); },
       {{"stopped", "arrêt par la touche F1"}}},
      {"stopped by Ctrl+Break",
       [&](Harness& h) { h.watch.stopped(Stop{Stop::Cause::kBreak}); },
       {{"stopped", "arrêt par Ctrl+Break"}}},
      {"stopped by an error",
       [&](Harness& h) {
         // An error stop carries its code and the place where it arose, and both are in the text.
         // The expected text takes the place from the same constant, so renumbering the places
         // does not break the case.
         h.watch.stopped(Stop{Stop::Cause::kError, 61, places::dump::kSummaries});
       },
       {{"stopped",
         "arrêt sur Erreur 61 au cpt-pgm : " + std::to_string(places::dump::kSummaries)}}},
  };
  // A fresh watch per case, as counts and crossings are remembered from call to call. The whole
  // list of events is compared, so an extra event fails a case just as a missing one does.
  for (const Case& c : cases) {
    Harness h;
    c.run(h);
    EXPECT_EQ(h.sink.events, c.expected) << c.name;
  }
}

// The files a dump archived go with its dump-ok, for the hook's manifest;
// no other event archives any.
TEST(WatchEvents, TheFilesADumpArchivedGoWithItsEvent) {
  const std::vector<SessionView> table = {session(1, 8, 0, 9, 0)};
  // Name, size and path in the archive. The second file's path differs from its name, so the test
  // would notice if the path were dropped or rebuilt from the name.
  const std::vector<ArchivedFile> files = {
      {"r355a.obs", 5088, "r355a.obs"}, {"r355a.nav", 17, "versions/r355a.nav.20261224T090100Z"}};
  Harness h;
  h.watch.started(table);
  h.watch.waiting(table[0], h.to("2026-12-24T07:00:00Z"));
  h.watch.session_started(table[0], h.to("2026-12-24T08:00:01Z"));
  // The list of files is the last field of the report. This dump also leaves one file held, so it
  // raises a second event, which must come without files.
  h.watch.dump_ended({true, 1, 5, 2, 1, 0, 0, files}, h.to("2026-12-24T09:01:00Z"));
  h.watch.waiting(table[0], h.to("2026-12-24T09:02:00Z"));
  h.watch.session_started(table[0], h.to("2026-12-25T08:00:01Z"));
  h.watch.dump_ended({false, 3, 1, 0, 0, 0, 0}, h.to("2026-12-25T09:01:00Z"));
  // An ASSERT, because the checks below index `files` by the position of the event and would read
  // past its end if fewer had come.
  ASSERT_EQ(h.sink.names(),
            (std::vector<std::string>{"dump-ok", "archive-incomplete", "dump-failed"}));
  EXPECT_EQ(h.sink.files[0], files);
  EXPECT_TRUE(h.sink.files[1].empty());
  EXPECT_TRUE(h.sink.files[2].empty());
}

// ---- When the session waited for opens, or that it never will ------------

TEST(WatchNextSession, TheMomentTheControllerOpensItOrNone) {
  // `table` is what the run started with and `chosen` what the controller waits for. They are
  // given apart because an empty table still has a chosen session.
  struct Case {
    const char* name;
    std::vector<SessionView> table;
    SessionView chosen;  // as the controller's selection gave it
    const char* now;
    const char* starts_at;          // null: never
    std::pair<int, int> programme;  // sessions, can_open
    const char* event;              // the session-never-opens detail, or null
  };
  // What stands for the session waited for when the table is empty: number 1, with both bounds at
  // zero, so its window has no length.
  const SessionView empty_programme{1, 0, 0};
  // Opens at 08:00:00.5. Readings fall on whole seconds, so the first one inside the window is
  // 08:00:01, and that is the opening the status has to show.
  const SessionView half_second{1, decimal_hours(8, 0, 0.5L), hours(9, 0, 0)};
  // A window with a length, but from 24.0 to 25.0 hours, while the hour of a day stays below 24.
  // No reading falls in it, so it counts as one that cannot open.
  const SessionView beyond_the_day{1, hours(24, 0, 0), hours(25, 0, 0)};
  // The wording of the event depends on the whole table. With can_open at 0 it says that no
  // session can open; with {2, 1} session 2 could, so it says just that the chosen one cannot, and
  // that the controller waits for it without end.
  const std::vector<Case> cases = {
      {"later today",
       {session(1, 8, 0, 9, 0)},
       session(1, 8, 0, 9, 0),
       "2026-12-24T07:00:00Z",
       "2026-12-24T08:00:00Z",
       {1, 1},
       nullptr},
      {"open now: the first pass takes it",
       {session(1, 8, 0, 9, 0)},
       session(1, 8, 0, 9, 0),
       "2026-12-24T08:30:00Z",
       "2026-12-24T08:30:00Z",
       {1, 1},
       nullptr},
      {"over for today: tomorrow",
       {session(1, 8, 0, 9, 0)},
       session(1, 8, 0, 9, 0),
       "2026-12-24T09:00:00Z",
       "2026-12-25T08:00:00Z",
       {1, 1},
       nullptr},
      {"across midnight, in its morning part",
       {session(1, 22, 0, 2, 0)},
       session(1, 22, 0, 2, 0),
       "2026-12-25T01:00:00Z",
       "2026-12-25T01:00:00Z",
       {1, 1},
       nullptr},
      {"a start between two seconds opens at the next",
       {half_second},
       half_second,
       "2026-12-24T07:00:00Z",
       "2026-12-24T08:00:01Z",
       {1, 1},
       nullptr},
      {"an empty programme",
       {},
       empty_programme,
       "2026-12-24T07:00:00Z",
       nullptr,
       {0, 0},
       "aucune session ne peut s'ouvrir : le contrôleur attend sans fin la session 1 "
       "(00:00:00-00:00:00 TU)"},
      {"its end is its start",
       {session(1, 8, 0, 8, 0)},
       session(1, 8, 0, 8, 0),
       "2026-12-24T07:00:00Z",
       nullptr,
       {1, 0},
       "aucune session ne peut s'ouvrir : le contrôleur attend sans fin la session 1 "
       "(08:00:00-08:00:00 TU)"},
      {"times no reading reaches",
       {beyond_the_day},
       beyond_the_day,
       "2026-12-24T07:00:00Z",
       nullptr,
       {1, 0},
       "aucune session ne peut s'ouvrir : le contrôleur attend sans fin la session 1 "
       "(24:00:00-25:00:00 TU)"},
      {"the one chosen never opens, another could",
       {session(1, 8, 0, 8, 0), session(2, 10, 0, 11, 0)},
       session(1, 8, 0, 8, 0),
       "2026-12-24T07:00:00Z",
       nullptr,
       {2, 1},
       "la session 1 (08:00:00-08:00:00 TU) ne peut pas s'ouvrir : le contrôleur l'attend sans "
       "fin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.to(c.now);
    // Has to come before waiting(): the table given here yields the counts of sessions and of
    // those that can open, which settle the wording of session-never-opens.
    h.watch.started(c.table);
    h.watch.waiting(c.chosen, h.to(c.now));
    // A clock step makes the controller choose again: still one event.
    h.watch.waiting(c.chosen, h.to(c.now));
    const StationStatus& st = h.watch.status();
    ASSERT_TRUE(st.next_session);
    // Both sides are optionals, so a null `starts_at` demands an empty one. An opening that will
    // not come is shown as no time at all, while next_session itself is still there.
    EXPECT_EQ(st.next_session->starts_at,
              c.starts_at ? parse_iso_utc(c.starts_at) : std::optional<std::time_t>());
    ASSERT_TRUE(st.programme);
    EXPECT_EQ(std::make_pair(st.programme->sessions, st.programme->can_open), c.programme);
    std::vector<std::pair<std::string, std::string>> expected;
    // Cases with a session that can open expect an empty list, so a stray event of another kind
    // would fail them too.
    if (c.event) expected.emplace_back("session-never-opens", c.event);
    EXPECT_EQ(h.sink.events, expected);
  }
}

// A session from 22:00 to 02:00 begun at 00:30 on the 25th belongs to the stretch opened on the
// 24th. The status gives that opening, 22:00 the evening before, and not the moment the session
// was started.
TEST(WatchNextSession, TheSessionUnderWayOpenedAtItsStretchsStart) {
  Harness h;
  const SessionView night = session(1, 22, 0, 2, 0);
  h.to("2026-12-24T12:00:00Z");
  h.watch.started({night});
  h.watch.session_started(night, h.to("2026-12-25T00:30:00Z"));
  ASSERT_TRUE(h.watch.status().session);
  EXPECT_EQ(h.watch.status().session->starts_at, parse_iso_utc("2026-12-24T22:00:00Z"));
}

// ---- Session windows that passed without their session -------------------

TEST(WatchSessionMissed, WindowsJudged) {
  // Each `run` is handed the table of its own case, so its lambda needs no capture and the
  // sessions it starts are the ones the watch was given.
  struct Case {
    const char* name;
    std::vector<SessionView> table;
    std::function<void(Harness&, const std::vector<SessionView>&)> run;
    std::vector<std::string> expected;  // the details of the session-missed events
  };
  const std::vector<Case> cases = {
      {"a session run late in its window is not missed",
       {session(1, 8, 0, 9, 0)},
       [](Harness& h, const auto& t) {
         // The time is set before started() because judging begins from there: a window that ended
         // earlier belongs to no one in this run.
         h.to("2026-12-24T08:30:00Z");
         h.watch.started(t);
         h.watch.waiting(t[0], h.to("2026-12-24T08:30:00Z"));
         h.watch.session_started(t[0], h.to("2026-12-24T08:30:01Z"));
         // At 09:00:00 the window ends, but its opening was marked as run by the start at
         // 08:30:01. The later pass at noon must not bring it up again.
         h.watch.pass(h.to("2026-12-24T09:00:00Z"));
         h.watch.pass(h.to("2026-12-24T12:00:00Z"));
       },
       {}},
      {"a window over before the start is not judged; the next day's is",
       {session(1, 8, 0, 9, 0)},
       [](Harness& h, const auto& t) {
         // At 10:00 the window of the 24th is over, so it is not judged. That of the 25th is
         // judged at 09:00:00 and not at 08:59:59, which pins the end to the second.
         h.to("2026-12-24T10:00:00Z");
         h.watch.started(t);
         h.watch.waiting(t[0], h.to("2026-12-24T10:00:00Z"));
         h.watch.pass(h.to("2026-12-25T08:59:59Z"));
         h.watch.pass(h.to("2026-12-25T09:00:00Z"));
       },
       {"session 1 (08:00:00-09:00:00 TU) du 2026-12-25 non effectuée"}},
      {"a session inside the window of the one that ran",
       {session(1, 8, 0, 10, 0), session(2, 8, 30, 9, 0), session(3, 11, 0, 12, 0)},
       [](Harness& h, const auto& t) {
         h.to("2026-12-24T07:00:00Z");
         h.watch.started(t);
         h.watch.session_started(t[0], h.to("2026-12-24T08:00:00Z"));
         // Session 2's window, 08:30 to 09:00, went by while session 1 was under way. It is missed
         // all the same: running one session does not excuse another whose window lies inside its
         // own.
         h.watch.pass(h.to("2026-12-24T09:59:59Z"));
         h.watch.dump_attempt(1, h.to("2026-12-24T10:00:03Z"));
         h.watch.dump_ended({true, 1, 2, 2, 0}, h.to("2026-12-24T10:01:00Z"));
         // Session 3 starts on time, so its end at 12:00:00 adds nothing and session 2 stays the
         // one missed.
         h.watch.session_started(t[2], h.to("2026-12-24T11:00:00Z"));
         h.watch.pass(h.to("2026-12-24T12:00:00Z"));
       },
       {"session 2 (08:30:00-09:00:00 TU) du 2026-12-24 non effectuée"}},
      {"a dump that overran the next window",
       {session(1, 8, 0, 9, 0), session(2, 9, 5, 9, 10)},
       [](Harness& h, const auto& t) {
         h.to("2026-12-24T07:00:00Z");
         h.watch.started(t);
         h.watch.session_started(t[0], h.to("2026-12-24T08:00:00Z"));
         // From here to 09:15:00 the watch is not called. The window from 09:05 to 09:10 opens and
         // closes in that gap, so it has to be found from the stretch of time covered and not from
         // a reading inside it.
         h.watch.dump_attempt(1, h.to("2026-12-24T09:00:01Z"));
         // The dump program runs for a quarter of an hour; no pass meanwhile.
         h.watch.dump_ended({false, 3, 0, 0, 0}, h.to("2026-12-24T09:15:00Z"));
       },
       {"session 2 (09:05:00-09:10:00 TU) du 2026-12-24 non effectuée"}},
      {"a window across midnight bears the date it opened",
       {session(1, 23, 0, 1, 0)},
       [](Harness& h, const auto& t) {
         // The window opens at 23:00 on the 24th and ends at 01:00 on the 25th. It is judged on
         // the 25th but told under the 24th.
         h.to("2026-12-24T22:00:00Z");
         h.watch.started(t);
         h.watch.pass(h.to("2026-12-25T00:59:59Z"));
         h.watch.pass(h.to("2026-12-25T01:00:00Z"));
       },
       {"session 1 (23:00:00-01:00:00 TU) du 2026-12-24 non effectuée"}},
      {"a hold-up of days misses each day's window once",
       {session(1, 8, 0, 9, 0)},
       [](Harness& h, const auto& t) {
         h.to("2026-12-24T07:00:00Z");
         h.watch.started(t);
         // One pass covers three days. Windows ended at 09:00 on the 24th, 25th and 26th, so three
         // events come, oldest first; that of the 27th has not opened yet at 07:00. The pass a
         // second later adds none.
         h.watch.pass(h.to("2026-12-27T07:00:00Z"));
         h.watch.pass(h.to("2026-12-27T07:00:01Z"));
       },
       {"session 1 (08:00:00-09:00:00 TU) du 2026-12-24 non effectuée",
        "session 1 (08:00:00-09:00:00 TU) du 2026-12-25 non effectuée",
        "session 1 (08:00:00-09:00:00 TU) du 2026-12-26 non effectuée"}},
      {"the clock going back judges no window twice",
       {session(1, 8, 0, 9, 0)},
       [](Harness& h, const auto& t) {
         h.to("2026-12-24T07:00:00Z");
         h.watch.started(t);
         // The window that ended at 09:00 is judged here. The clock then falls back to 07:30 and
         // reaches 09:30:01 again, crossing the same end a second time; what has been judged stays
         // judged, so there is one event.
         h.watch.pass(h.to("2026-12-24T09:30:00Z"));
         h.watch.pass(h.to("2026-12-24T07:30:00Z"));
         h.watch.pass(h.to("2026-12-24T09:30:01Z"));
       },
       {"session 1 (08:00:00-09:00:00 TU) du 2026-12-24 non effectuée"}},
      {"an empty window never opens, so it is never missed",
       {session(1, 8, 0, 8, 0)},
       [](Harness& h, const auto& t) {
         // Start and end are both 08:00, so the window has no length. Two days go by without a
         // miss, as the controller could not have opened it.
         h.to("2026-12-24T07:00:00Z");
         h.watch.started(t);
         h.watch.pass(h.to("2026-12-26T07:00:00Z"));
       },
       {}},
  };
  for (const Case& c : cases) {
    Harness h;
    c.run(h, c.table);
    std::vector<std::string> details;
    // Other events, such as dump-ok, come along in these runs and are tested elsewhere; the order
    // of the misses is kept.
    for (const auto& [e, d] : h.sink.events)
      if (e == "session-missed") details.push_back(d);
    EXPECT_EQ(details, c.expected) << c.name;
    // The counter and the events have to agree: each window missed adds one to sessions_missed and
    // raises one event.
    EXPECT_EQ(h.watch.status().sessions_missed, long(c.expected.size())) << c.name;
  }
}

TEST(WatchSessionMissed, CountedSinceTheLastDumpThatPassed) {
  Harness h;
  const std::vector<SessionView> t = {session(1, 8, 0, 9, 0), session(2, 12, 0, 13, 0)};
  // The steps share one watch and build on each other, so their order matters. `missed` grows over
  // the whole run, while `since_ok` goes back to zero when a dump passes.
  struct Step {
    const char* name;
    std::function<void()> run;
    long missed, since_ok;
  };
  const std::vector<Step> steps = {
      {"start",
       [&] {
         h.to("2026-12-24T07:00:00Z");
         h.watch.started(t);
       },
       0, 0},
      {"session 1 missed", [&] { h.watch.pass(h.to("2026-12-24T09:00:00Z")); }, 1, 1},
      {"session 2 run, its dump failed",
       [&] {
         h.watch.session_started(t[1], h.to("2026-12-24T12:00:00Z"));
         // A failed dump leaves both counts alone. Session 2 itself is not missed, though its
         // window has ended by 13:05: it was run, and its failure is told by dump-failed.
         h.watch.dump_ended({false, 3, 0, 0, 0}, h.to("2026-12-24T13:05:00Z"));
       },
       1, 1},
      {"session 1 missed again", [&] { h.watch.pass(h.to("2026-12-25T09:00:00Z")); }, 2, 2},
      {"session 2 run, its dump passed",
       [&] {
         h.watch.session_started(t[1], h.to("2026-12-25T12:00:00Z"));
         // Both misses came before this session began, so the dump that passed clears since_ok
         // from 2 to 0. The total stays at 2.
         h.watch.dump_ended({true, 1, 3, 3, 0}, h.to("2026-12-25T13:01:00Z"));
       },
       2, 0},
  };
  for (const Step& s : steps) {
    s.run();
    EXPECT_EQ(h.watch.status().sessions_missed, s.missed) << s.name;
    EXPECT_EQ(h.watch.status().sessions_missed_since_ok, s.since_ok) << s.name;
  }
}

// A session whose window passes while the dump of the one before runs is
// missed at once, and still counts once that dump has passed: the dump
// made up for its own session only.
TEST(WatchSessionMissed, AWindowPassedDuringALongDumpCountsAfterTheDumpPassed) {
  Harness h;
  const std::vector<SessionView> t = {session(1, 8, 0, 9, 0), session(2, 9, 10, 9, 20)};
  h.to("2026-12-24T07:00:00Z");
  h.watch.started(t);
  h.watch.session_started(t[0], h.to("2026-12-24T08:00:00Z"));
  h.watch.dump_attempt(1, h.to("2026-12-24T09:00:01Z"));
  // The dump program runs past the next session's window.
  h.now = *parse_iso_utc("2026-12-24T09:20:00Z");
  // idle() brings no reading, so the watch goes by its own time, set just above to the second the
  // window of 09:10 to 09:20 ends. The miss is therefore seen while the dump is still running.
  h.watch.idle();
  EXPECT_EQ(h.watch.status().sessions_missed, 1);
  EXPECT_EQ(h.watch.status().sessions_missed_since_ok, 1);
  // Session 1 began with no miss on record and the miss came after. The watch remembers the count
  // at the session's start, and a dump that passes makes up for misses up to that count: 1 - 0 = 1
  // is left.
  h.watch.dump_ended({true, 1, 3, 3, 0}, h.to("2026-12-24T09:31:00Z"));
  EXPECT_EQ(h.watch.status().sessions_missed, 1);
  EXPECT_EQ(h.watch.status().sessions_missed_since_ok, 1);
  // The next dump that passes makes up for it.
  h.watch.session_started(t[0], h.to("2026-12-25T08:00:00Z"));
  // This time the miss was already on record when the session began, so 1 - 1 = 0 is left. At
  // 09:01 the day's second window has not opened yet, which keeps the total at 1.
  h.watch.dump_ended({true, 1, 3, 3, 0}, h.to("2026-12-25T09:01:00Z"));
  EXPECT_EQ(h.watch.status().sessions_missed, 1);
  EXPECT_EQ(h.watch.status().sessions_missed_since_ok, 0);
}

// ---- What waits outside the archive, retries, the stop --------------------

TEST(WatchDumps, UnarchivedFilesRetriesAndTheStop) {
  Harness h;
  const std::vector<SessionView> t = {session(1, 8, 0, 9, 0)};
  // Steps on one watch, in order. `unarchived` without a value means not counted yet, which is not
  // the same as two zeros.
  struct Step {
    const char* name;
    std::function<void()> run;
    std::optional<Unarchived> unarchived;
    long retried;
  };
  const std::vector<Step> steps = {
      {"started: not counted yet", [&] { h.watch.started(t); }, std::nullopt, 0},
      {"what an earlier run left", [&] { h.watch.unarchived(2, 3); }, Unarchived{2, 3}, 0},
      {"a dump that archived it all at its 2nd attempt",
       [&] {
         h.watch.session_started(t[0], h.to("2026-12-24T08:00:00Z"));
         h.watch.dump_attempt(2, h.to("2026-12-24T09:01:00Z"));
         // Checked inside the step, while the dump is under way, before dump_ended closes it.
         EXPECT_EQ(h.watch.status().dump_attempt, 2);
         // Nothing held replaces the 2 and 3 of the earlier run by zeros. Files archived can
         // outnumber those listed, 8 against 4 here. The dump passed at its second attempt, so it
         // counts as retried.
         h.watch.dump_ended({true, 2, 4, 8, 0}, h.to("2026-12-24T09:02:00Z"));
       },
       Unarchived{0, 0}, 1},
      {"a dump that failed after its three attempts, its files held",
       [&] {
         h.watch.session_started(t[0], h.to("2026-12-25T08:00:00Z"));
         // 4 held, of which 3 in garde, gives 1 in local and 3 in garde. Three attempts do not
         // make it a retried dump: that count is for dumps that passed after more than one
         // attempt, so it stays at 1.
         h.watch.dump_ended({false, 3, 1, 0, 4, 0, 3}, h.to("2026-12-25T09:05:00Z"));
       },
       Unarchived{1, 3}, 1},
  };
  for (const Step& s : steps) {
    s.run();
    EXPECT_EQ(h.watch.status().unarchived, s.unarchived) << s.name;
    EXPECT_EQ(h.watch.status().dumps_retried, s.retried) << s.name;
  }
  // A stop: no session waited for or under way any more.
  h.watch.waiting(t[0], h.to("2026-12-25T10:00:00Z"));
  // Makes sure there is a session waited for, so that its absence after the stop proves something.
  ASSERT_TRUE(h.watch.status().next_session);
  h.watch.stopped(Stop{Stop::Cause::kTerminate});
  EXPECT_FALSE(h.watch.status().next_session);
  EXPECT_FALSE(h.watch.status().session);
  // A stop ends the waiting, not the backlog: the files left outside the archive stay in the
  // status for whoever reads it after the run.
  EXPECT_EQ(h.watch.status().unarchived, (Unarchived{1, 3}));
}

// ---- The disk floor and the clock check -----------------------------------

// A file system whose local and DATA have the free space a test sets (in MiB).
struct TinyDisks : LinuxFileSystem {
  long local_mb = 1000, data_mb = 1000;
  bool fail = false;
  bool no_data = false;  // DATA absent
  int statvfs(const std::string& path, struct statvfs* st) override {
    // Failures come back as negative errno values, in the manner of this interface, and not
    // through errno.
    if (fail) return -EIO;
    if (no_data && path.ends_with("/DATA")) return -ENOENT;
    *st = {};
    st->f_frsize = 4096;
    const long mb = path.ends_with("/local") ? local_mb : data_mb;
    // 256 blocks of 4096 bytes make 1 MiB, so 500 becomes 128000 blocks, or 524288000 bytes, which
    // is exactly the floor of 500 << 20.
    st->f_bavail = fsblkcnt_t(mb) * 256;
    return 0;
  }
};

TEST(WatchDiskFloor, OneEventPerCrossingBeforeTheDumpOnly) {
  TinyDisks disks;
  // Put in place before the watch is made, and taken away after it is gone, as locals are
  // destroyed in reverse order.
  FileSystemOverride use(&disks);
  // An empty status directory: no files are written, and the test looks at the events and at
  // status() alone.
  Harness h(WatchSettings{"", "/station", 500LL << 20});
  h.watch.started({});
  // `low` and `local_mb` are compared for first attempts alone, since a later attempt measures
  // nothing and the status keeps the earlier figures.
  struct Step {
    long local_mb, data_mb;
    int attempt;
    bool event;
    bool low;
  };
  // The two disks cross the floor separately. With local already low at 300, DATA falling to 200
  // raises a new event; once both are back above, a later fall is told again. At exactly 500 the
  // disk is not low: the comparison is strict.
  const std::vector<Step> steps = {
      {600, 600, 1, false, false}, {499, 600, 2, false, false},  // a later attempt does not check
      {499, 600, 1, true, true},                                 // crossing: local below
      {300, 600, 1, false, true},                                // still below: no second event
      {300, 200, 1, true, true},                                 // DATA crosses too
      {600, 600, 1, false, false},                               // both back above
      {600, 500, 1, false, false},                               // exactly the floor is not below
      {600, 100, 1, true, true},
  };
  size_t events = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    disks.local_mb = steps[i].local_mb;
    disks.data_mb = steps[i].data_mb;
    h.watch.dump_attempt(steps[i].attempt, h.to("2026-12-24T09:00:00Z"));
    const size_t now = h.sink.events.size();
    // Counts what this step alone added, so an event raised by started() would show up at step 0.
    EXPECT_EQ(now - events, steps[i].event ? 1u : 0u) << "step " << i;
    events = now;
    if (steps[i].attempt == 1) {
      EXPECT_EQ(h.watch.status().disk_low, steps[i].low) << "step " << i;
      EXPECT_EQ(h.watch.status().disk_local, steps[i].local_mb << 20) << "step " << i;
    }
  }
  // The first event comes from the step with 499 and 600. The text gives both disks, whichever of
  // them crossed, and the floor.
  EXPECT_EQ(h.sink.events[0],
            (std::pair<std::string, std::string>{
                "disk-low",
                "espace disque bas : local 499 Mo libres, DATA 600 Mo libres (seuil 500 Mo)"}));
  // Unreadable: nothing known, no event.
  disks.fail = true;
  // The step before left DATA low. A reading that fails clears that and raises nothing: an unknown
  // amount is shown as unknown, with the name of the error, and not as low.
  h.watch.dump_attempt(1, h.to("2026-12-24T10:00:00Z"));
  EXPECT_EQ(h.sink.events.size(), events);
  EXPECT_FALSE(h.watch.status().disk_local);
  EXPECT_FALSE(h.watch.status().disk_low);
  EXPECT_EQ(h.watch.status().disk_local_error, "EIO");
  // An absent DATA is told as absent; local, read, has no error.
  disks.fail = false;
  disks.no_data = true;
  // The two directories are measured separately, so the failure of one does not hide the other.
  // The earlier error of local goes once it can be read again.
  h.watch.dump_attempt(1, h.to("2026-12-24T11:00:00Z"));
  EXPECT_EQ(h.watch.status().disk_local_error, "");
  EXPECT_EQ(h.watch.status().disk_data_error, "ENOENT");
  EXPECT_FALSE(h.watch.status().disk_data);
}

TEST(WatchDiskFloor, SettingsFromTheEnvironment) {
  std::vector<std::string> reports;
  const Report r = [&](const std::string& l) { reports.push_back(l); };
  ::unsetenv("QIV1_MIN_FREE_MB");
  EXPECT_EQ(settings_from_environment("/s", r).min_free_bytes, 500LL << 20);
  ::setenv("QIV1_MIN_FREE_MB", "2048", 1);
  // The value counts MiB: 2048 becomes 2048 << 20 bytes.
  EXPECT_EQ(settings_from_environment("/s", r).min_free_bytes, 2048LL << 20);
  ::setenv("QIV1_MIN_FREE_MB", "12x", 1);
  EXPECT_EQ(settings_from_environment("/s", r).min_free_bytes, 500LL << 20);
  // One report for the three calls together, so the unset variable and the valid 2048 told
  // nothing. The whole value has to be a number: 12x is refused and not read as 12.
  EXPECT_EQ(reports.size(), 1u);
  ::unsetenv("QIV1_MIN_FREE_MB");
}

TEST(WatchClock, OneEventPerCrossingAtStartAndSessionStarts) {
  Harness h;
  const std::vector<SessionView> table = {session(1, 8, 0, 9, 0)};
  // Events come at the second and fifth answers, where the clock goes from synchronised to not. No
  // answer is not a recovery: the last false, after false and then nothing, is no new crossing and
  // stays silent.
  const std::vector<std::optional<bool>> answers = {true,  false,        false, true,
                                                    false, std::nullopt, false};
  const std::vector<bool> event = {false, true, false, false, true, false, false};
  for (size_t i = 0; i < answers.size(); ++i) {
    h.synced = answers[i];
    const size_t before = h.sink.events.size();
    if (i == 0)
      h.watch.started(table);
    else
      h.watch.session_started(table[0], h.to("2026-12-24T08:00:00Z"));
    // The first answer is asked for by started(), the others by session_started(): the two calls
    // that look at the clock.
    EXPECT_EQ(h.sink.events.size() - before, event[i] ? 1u : 0u) << "answer " << i;
    EXPECT_EQ(h.watch.status().clock_synchronised, answers[i]) << "answer " << i;
  }
  // Nothing else asks the clock: a pass or a dump does not.
  h.synced = false;
  h.watch.pass(h.to("2026-12-24T08:00:01Z"));
  h.watch.dump_attempt(1, h.to("2026-12-24T09:00:01Z"));
  EXPECT_EQ(h.watch.status().clock_synchronised, std::optional<bool>(false));
}

// The watch is built by hand here, as the source has to count how often it is asked, which the
// Harness does not do. Its answer would be false, so a single question would also show as an
// event.
TEST(WatchClock, OffAsksTheKernelNothingAndKnowsNothing) {
  int asked = 0;
  RecordingSink sink;
  WatchSettings settings;
  settings.clock_check = ClockCheck::kOff;
  StationWatch watch(settings,
                     WatchSources{[] { return *parse_iso_utc("2026-12-24T07:00:00Z"); },
                                  [&] {
                                    ++asked;
                                    return std::optional<bool>(false);
                                  },
                                  [](const std::string&) {}},
                     &sink);
  const std::vector<SessionView> table = {session(1, 8, 0, 9, 0)};
  watch.started(table);
  watch.session_started(table[0], at("2026-12-24T08:00:00Z"));
  EXPECT_EQ(asked, 0);
  // Without a question there is no answer, so the value is absent and not false. The setting goes
  // into the status as well, which lets a reader tell a check turned off from a kernel that will
  // not say.
  EXPECT_FALSE(watch.status().clock_synchronised);
  EXPECT_EQ(watch.status().clock_check, ClockCheck::kOff);
  EXPECT_TRUE(sink.events.empty());
  EXPECT_EQ(json::parse(status_json(watch.status()))["clock_check"], "off");
}

TEST(WatchClock, TheSettingFromTheEnvironment) {
  struct Case {
    const char* value;  // null: unset
    ClockCheck expected;
    bool told;
  };
  // An empty value counts as unset. The words are taken letter for letter: OFF is refused, told,
  // and the kernel check stays on, so a slip in the setting does not turn the check off.
  const std::vector<Case> cases = {
      {nullptr, ClockCheck::kKernel, false},  {"", ClockCheck::kKernel, false},
      {"kernel", ClockCheck::kKernel, false}, {"off", ClockCheck::kOff, false},
      {"OFF", ClockCheck::kKernel, true},     {"ntp", ClockCheck::kKernel, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> reports;
    if (c.value)
      ::setenv("QIV1_CLOCK_CHECK", c.value, 1);
    else
      ::unsetenv("QIV1_CLOCK_CHECK");
    const WatchSettings s =
        settings_from_environment("/s", [&](const std::string& l) { reports.push_back(l); });
    EXPECT_EQ(s.clock_check, c.expected) << (c.value ? c.value : "unset");
    EXPECT_EQ(reports.size(), c.told ? 1u : 0u) << (c.value ? c.value : "unset");
  }
  ::unsetenv("QIV1_CLOCK_CHECK");
}

// ---- How often the files are written --------------------------------------

TEST(WatchWrites, AtEachChangeAtMostOncePerPassAndAtLeastOnceAMinute) {
  testing::TempDir dir;
  testing::FaultyFileSystem counting;  // no fault: counts the renames
  FileSystemOverride use(&counting);
  // The floor is 0 and the comparison strict, so the disks of the test machine cannot raise an
  // event, however full they are.
  Harness h(WatchSettings{dir.path(), dir.path(), 0});
  // A write replaces two files, qiv1.json and qiv1.prom, each by one rename, hence the division by
  // 2.
  auto writes = [&] { return counting.calls(testing::FsOp::kRename) / 2; };
  const std::vector<SessionView> table = {session(1, 8, 0, 9, 0)};
  h.watch.started(table);
  EXPECT_EQ(writes(), 1);
  // Three changes between two passes: the first is written at once, the
  // rest at the next pass, once.
  h.watch.waiting(table[0], h.to("2026-12-24T07:00:00Z"));
  h.watch.port_written(0);
  // The write made by started() has used up the one allowed between two passes, so both changes
  // are kept until the next pass.
  EXPECT_EQ(writes(), 1);
  h.watch.pass(h.to("2026-12-24T07:00:00Z"));
  EXPECT_EQ(writes(), 2);
  EXPECT_EQ(json::parse(read_file(dir.path() + "/qiv1.json"))["port"], 0);
  // No change: one write a minute, whatever the number of passes.
  for (int s = 1; s <= 150; ++s)
    h.watch.pass(h.to(iso_utc(*parse_iso_utc("2026-12-24T07:00:00Z") + s)));
  // The last write was at 07:00:00. Over the 150 seconds, writes fall at 07:01:00 and 07:02:00, so
  // 2 + 2 = 4.
  EXPECT_EQ(writes(), 4);
  // While a command runs, idle() keeps it up to date the same way.
  h.now += 61;
  h.watch.idle();
  // The last write was at 07:02:00 and it is now 07:03:31, more than a minute on. The second
  // idle() finds nothing changed and no time gone by, so it writes nothing.
  EXPECT_EQ(writes(), 5);
  h.watch.idle();
  EXPECT_EQ(writes(), 5);
  // The stop is always written.
  h.watch.stopped(Stop{Stop::Cause::kF1});
  // No pass comes after the stop, so the write cannot be put off to one: it has to happen inside
  // stopped().
  EXPECT_EQ(writes(), 6);
  EXPECT_EQ(json::parse(read_file(dir.path() + "/qiv1.json"))["state"], "stopped");
}

// Each write names the moment of the next one at the latest: a minute on,
// or sooner the opening of the session waited for; a stop names none. A
// clock set back is no reason to wait: the status is written at once.
TEST(WatchWrites, TheDeadlineOfTheNextWriteAndAClockSetBack) {
  testing::TempDir dir;
  Harness h(WatchSettings{dir.path(), dir.path(), 0});
  const std::vector<SessionView> t = {session(1, 8, 0, 9, 0)};
  // Reads the file again at each call, so the checks see what is on the disk and not what the
  // watch holds in memory.
  auto deadline = [&] { return json::parse(read_file(dir.path() + "/qiv1.json"))["deadline"]; };
  auto updated = [&] { return json::parse(read_file(dir.path() + "/qiv1.json"))["updated"]; };
  h.to("2026-12-24T07:00:00Z");
  h.watch.started(t);
  EXPECT_EQ(deadline(), "2026-12-24T07:01:00Z");
  h.watch.waiting(t[0], h.to("2026-12-24T07:59:30Z"));
  h.watch.pass(h.to("2026-12-24T07:59:30Z"));
  // A minute on would be 08:00:30, but session 1 opens at 08:00:00, which is sooner.
  EXPECT_EQ(deadline(), "2026-12-24T08:00:00Z");
  h.watch.session_started(t[0], h.to("2026-12-24T08:00:00Z"));
  h.watch.pass(h.to("2026-12-24T08:00:01Z"));
  // The session is under way, so no opening shortens the deadline: the write at 08:00:01 plus a
  // minute.
  EXPECT_EQ(deadline(), "2026-12-24T08:01:01Z");
  h.watch.pass(h.to("2026-12-24T08:00:30Z"));
  // 29 seconds after the last write and with nothing changed, the pass leaves the file as it was.
  EXPECT_EQ(updated(), "2026-12-24T08:00:01Z");
  h.watch.pass(h.to("2026-12-24T06:00:30Z"));
  // The clock is now two hours before the last write. Counting a minute from 08:00:01 would leave
  // the file untouched for two hours, so a time earlier than the last write is itself cause to
  // write.
  EXPECT_EQ(updated(), "2026-12-24T06:00:30Z");
  h.watch.stopped(Stop{Stop::Cause::kF1});
  EXPECT_TRUE(deadline().is_null());
}

TEST(WatchWrites, AFailingWriteIsToldOnceAndTheWatchGoesOn) {
  Harness h(WatchSettings{"/nonexistent-status-dir", "/", 0});
  // The status directory does not exist, so the writes of this run fail, that of the stop
  // included. No call throws, and one report is made for all of them.
  h.watch.started({});
  h.watch.pass(h.to("2026-12-24T07:00:00Z"));
  h.watch.stopped(Stop{Stop::Cause::kF1});
  ASSERT_EQ(h.reports.size(), 1u);
  EXPECT_NE(h.reports[0].find("QIV1_STATUS_DIR=/nonexistent-status-dir"), std::string::npos);
}

// A start refused before the run: the status no longer shows the previous
// run's stop as soon as this one begins, then shows the refusal with its
// message, and the hook hears of it.
TEST(WatchRefusal, TheStatusShowsThisRunAndItsRefusal) {
  testing::TempDir dir;
  // What a previous run left behind: a stop, with another process number. The test shows that it
  // is gone before anything else of the run is known.
  write_file(dir.path() + "/qiv1.json",
             R"({"state":"stopped","pid":1,"stop":{"cause":"sigterm"}})");
  Harness h(WatchSettings{dir.path(), dir.path(), 0});
  h.watch.starting();
  // Read right after starting(), with no pass between: the call writes by itself, as the port may
  // yet be refused. The port has no value yet, so it is null and not 0.
  json s = json::parse(read_file(dir.path() + "/qiv1.json"));
  EXPECT_TRUE(has(s, json::parse(R"({"state":"waiting","stop":null,"port":null})"))) << s.dump();
  EXPECT_EQ(s["pid"], ::getpid());
  const std::string why =
      "Ligne du port parallele inaccessible (QIV1_PORT=ppdev:/dev/parport0) : "
      "No such file or directory";
  h.watch.refused("port", why);
  s = json::parse(read_file(dir.path() + "/qiv1.json"));
  EXPECT_TRUE(has(s, json{{"state", "stopped"}, {"stop", {{"cause", "port"}, {"reason", why}}}}))
      << s.dump();
  // The newline on each side makes the search match a whole line, so a comment line that mentions
  // the series does not count.
  EXPECT_NE(read_file(dir.path() + "/qiv1.prom").find("\nqiv1_up 0\n"), std::string::npos);
  // The same message, unchanged, reaches the status and the hook, and as one event.
  EXPECT_EQ(h.sink.events, (std::vector<std::pair<std::string, std::string>>{{"stopped", why}}));
  // No other call follows a refused start, so refused() itself has to tell the sink to finish,
  // once.
  EXPECT_EQ(h.sink.finishes, 1);
}

// ---- The station, the programme, a restart and an upgrade -----------------

// The name and version as the settings give them, in the status and the
// info series; QIV1_STATION when it is a name, else the machine's.
TEST(WatchStation, NameAndVersionFromTheSettings) {
  WatchSettings settings;
  settings.station = "brest-1";
  settings.version = "1.4.0";
  Harness h(settings);
  // The name and the version are there as soon as the watch is made, before any call from the run.
  EXPECT_EQ(h.watch.status().station, "brest-1");
  EXPECT_EQ(h.watch.status().software_version, "1.4.0");
  EXPECT_NE(status_prom(h.watch.status())
                .find("\nqiv1_station_info{station=\"brest-1\",version=\"1.4.0\"} 1\n"),
            std::string::npos);

  // Zeroed and filled to one byte less than its size, so the name is terminated even if it was cut
  // short.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // Works out what the fallback must give on the machine at hand: its host name if that is a valid
  // station name, else the word station.
  const std::string machine = valid_station_name(host) ? host : "station";
  struct Case {
    const char* setting;  // null: unset
    std::string name;
    bool refused;
  };
  // An empty setting is treated as unset and falls back without a word. One that is set but is no
  // name, here because of its space, falls back too but is reported.
  for (const Case& c : {Case{"quimper.gps", "quimper.gps", false}, Case{nullptr, machine, false},
                        Case{"", machine, false}, Case{"saint malo", machine, true}}) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    if (c.setting)
      ::setenv("QIV1_STATION", c.setting, 1);
    else
      ::unsetenv("QIV1_STATION");
    std::vector<std::string> reports;
    const WatchSettings s =
        settings_from_environment("/s", [&](const std::string& l) { reports.push_back(l); });
    EXPECT_EQ(s.station, c.name);
    EXPECT_EQ(reports.size(), c.refused ? 1u : 0u);
  }
  ::unsetenv("QIV1_STATION");
}

// The programme's file as the loader found it (apart from letter case),
// its bytes' digest and the moment it was read; the table once started.
TEST(WatchProgramme, TheFileLoadedItsDigestAndTheTable) {
  testing::TempDir dir;  // the start directory
  // The digest is taken over the file's bytes as they stand, line ends (CR LF) included, so a
  // change in the line ends alone gives another digest.
  const std::string bytes = "Programme\r\nsess_01  debut  08:00:00  fin         09:00:00\r\n";
  write_file("SESSIONS.LST", bytes);
  Harness h;
  h.to("2026-12-24T06:00:00Z");
  // Comes before started(), as in a run: the file, its digest and the time of reading are noted
  // here, and the table is added when the run starts.
  h.watch.programme_read();
  h.to("2026-12-24T06:00:04Z");  // heure has run
  h.watch.started({session(1, 8, 0, 9, 0)});
  ASSERT_TRUE(h.watch.status().programme);
  const ProgrammeFacts& p = *h.watch.status().programme;
  EXPECT_EQ(p.file, dir.path() + "/SESSIONS.LST");
  EXPECT_EQ(p.digest, sha256_hex(bytes));
  // Stays at the moment of programme_read(), although started() came four seconds later.
  EXPECT_EQ(p.read, parse_iso_utc("2026-12-24T06:00:00Z"));
  // Bounds are turned from decimal hours into seconds of the day: 8.0 becomes 28800 and 9.0
  // becomes 32400.
  EXPECT_EQ(p.table, (std::vector<ProgrammeSession>{{1, 8 * 3600, 9 * 3600}}));
  EXPECT_EQ(p.sessions, 1);
  // A file that cannot be read again: its digest is unknown, nothing else.
  ::unlink("SESSIONS.LST");
  Harness gone;
  gone.watch.programme_read();
  gone.watch.started({});
  // An empty digest stands for unknown. The programme facts are still there, with a table of 0
  // sessions, so the lost file costs the digest alone.
  EXPECT_EQ(gone.watch.status().programme->digest, "");
  EXPECT_EQ(gone.watch.status().programme->sessions, 0);
}

// A restart asked for: pending with its moment, which may move while the
// request keeps its time; the stop for it is a stop of its own, and its
// event is "restart", not "stopped".
TEST(WatchRestart, PendingThenTheStopForIt) {
  Harness h;
  h.watch.started({session(1, 8, 0, 9, 0)});
  h.to("2026-12-24T08:30:00Z");
  h.watch.restart_pending(1);
  // The plan holds the moment of the request and the session after which the restart is due.
  EXPECT_EQ(h.watch.status().restart, (RestartPlan{*parse_iso_utc("2026-12-24T08:30:00Z"), 1}));
  h.to("2026-12-24T09:10:00Z");
  h.watch.restart_pending(2);
  // The session moves from 1 to 2 while the time stays at 08:30, so a reader sees how long the
  // restart has been pending and not when it was last put off.
  EXPECT_EQ(h.watch.status().restart, (RestartPlan{*parse_iso_utc("2026-12-24T08:30:00Z"), 2}));
  // Leaves the list to the events of the stop alone.
  h.sink.events.clear();
  h.watch.stopped(Stop{Stop::Cause::kReload});
  // The stop carries the restart out, so nothing is pending any more; the cause kept in the status
  // tells that it was asked for.
  EXPECT_FALSE(h.watch.status().restart);
  EXPECT_EQ(h.watch.status().stop, (StopMoment{"reload", 0, 0, {}}));
  EXPECT_EQ(h.sink.events, (std::vector<std::pair<std::string, std::string>>{
                               {"restart", "arrêt pour redémarrer (redémarrage demandé)"}}));
  EXPECT_NE(status_prom(h.watch.status()).find("\nqiv1_stop_info{cause=\"reload\"} 1\n"),
            std::string::npos);
}

// The program file replaced under the running controller (an upgrade) is
// seen at the next write of the status, and stays so.
TEST(WatchUpgrade, TheProgramFileReplacedIsSeenAtTheNextWrite) {
  testing::TempDir dir;
  write_file("qiv1", "version 1");
  struct stat st {};
  ASSERT_EQ(::stat("qiv1", &st), 0);
  // A program file is known by its path together with its device and inode, which is what lets a
  // new file under the old name be told from the one running.
  const ExecutableFile running{dir.path() + "/qiv1", st.st_dev, st.st_ino};
  std::time_t now = *parse_iso_utc("2026-12-24T07:00:00Z");
  WatchSources sources{[&] { return now; }, [] { return true; }, [](const std::string&) {}};
  sources.executable = [&] { return running; };
  // No event sink: a null one is allowed, and the status is kept as usual.
  StationWatch watch(WatchSettings{dir.path(), dir.path(), 0}, sources, nullptr);
  watch.started({});
  auto status = [&] { return json::parse(read_file(dir.path() + "/qiv1.json")); };
  EXPECT_EQ(
      status()["executable"],
      (json{{"path", dir.path() + "/qiv1"}, {"replaced", false}, {"replaced_since", nullptr}}));
  write_file("qiv1.new", "version 2");
  // The new file was written beside the old one, so it has an inode of its own, and the rename
  // puts it under the old name. Writing into qiv1 in place would keep the inode and would not show
  // as a replacement.
  ASSERT_EQ(::rename("qiv1.new", "qiv1"), 0);
  now += 30;
  watch.pass(reading_at_epoch(now));
  // Only 30 seconds after the last write and with nothing changed, the pass writes nothing, so the
  // name is not looked at again either.
  EXPECT_EQ(status()["executable"]["replaced"], false) << "not written again yet";
  now += 31;
  watch.pass(reading_at_epoch(now));
  EXPECT_EQ(status()["executable"]["replaced"], true);
  // At 61 seconds a write is due and the other inode is seen. The time given is that of this
  // write, when the change was noticed, and not that of the rename a minute before.
  EXPECT_EQ(status()["executable"]["replaced_since"], iso_utc(now));
  EXPECT_NE(read_file(dir.path() + "/qiv1.prom").find("\nqiv1_executable_replaced 1\n"),
            std::string::npos);
  watch.stopped(Stop{Stop::Cause::kF1});
  EXPECT_EQ(status()["executable"]["replaced_since"], iso_utc(now));
}

}  // namespace
}  // namespace qiv::monitoring
