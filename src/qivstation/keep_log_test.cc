// Keeping the previous log: no log, one, a name of another case, many over
// the bounds, and each way the file system can fail on the way (a full
// disk, an unusable or unreadable history), none of which loses the log.
#include "qivstation/keep_log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/fakes.h"
#include "testing/faulty_file_system.h"

namespace qiv::station_tool {
namespace {

using testing::FaultyFileSystem;
using testing::file_exists;
using testing::FsOp;
using testing::read_file;
using testing::write_file;

// 2026-12-24 06:12:00 UTC.
constexpr std::time_t kNow = 1798092720;
// The name keep_previous_log() builds from kNow: "qiv1-", the UTC time down to the second,
// "Z.out". The two constants must change together.
const std::string kStamp = "qiv1-20261224-061200Z.out";
// This log holds no session step line, so hold_to_bounds() counts it as a start that stopped
// before its first session. Keeping it twice in a row therefore makes a run of identical logs,
// with a note.
const std::string kLog = "-- Compte rendu execution qiv1.exe ----\r\nErreur 61\r\n";

// The folder's names in byte order, since a directory iterator promises no order. In that order
// "-" comes before ".", so "...Z-1.out" stands ahead of "...Z.out" in the expected lists although
// it was kept later.
std::vector<std::string> history() {
  std::vector<std::string> names;
  // The marker tells a folder that was never made from an empty one, which gives an empty list. A
  // plain file called "historique" gives the marker too.
  if (!std::filesystem::is_directory("historique")) return {"<none>"};
  for (const auto& e : std::filesystem::directory_iterator("historique"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The rows are filled by position, so the order of the members matters. `count` and `days` have
// defaults, but `ok` comes after them and has none, so each row spells them out.
struct Case {
  const char* what;
  std::function<void()> setup;                    // the station before the keep
  // A row that passes nullptr gets an empty function, which must not be called; the loop tests for
  // it first.
  std::function<void(FaultyFileSystem&)> faults;  // failures of the file system
  int count = 50, days = 90;
  bool ok;
  std::string kept;                // the name the log got
  std::vector<std::string> after;  // the history folder afterwards (<none>: no folder)
  std::string log_left;            // what pgm/<log> holds afterwards ("" when gone)
  std::string left_name = "qiv1.out";
  // Looked for only when `ok` is false. Left empty it would be found in whatever error text came
  // back, so each failing row gives one.
  std::string said = "";  // a piece of the error text
};

void previous_log() { write_file("pgm/qiv1.out", kLog); }
// Each file holds its own name as its bytes. No two are then alike and none has a session step
// line: they all count as failed starts, are bounded together with kLog, and never form a run of
// identical logs. The result of mkdir is ignored, so a second call adds to the same folder.
void make_history(const std::vector<std::string>& names) {
  ::mkdir("historique", 0755);
  for (const auto& n : names) write_file("historique/" + n, n);
}

TEST(KeepLogTest, Cases) {
  // Oldest first. The rows that use it capture it by reference, so it has to outlive the table.
  const std::vector<std::string> five_old = {
      "qiv1-20261220-000000Z.out", "qiv1-20261221-000000Z.out", "qiv1-20261222-000000Z.out",
      "qiv1-20261223-000000Z.out", "qiv1-20261223-120000Z.out"};
  const std::vector<Case> cases = {
      {"no previous log", [] {}, nullptr, 50, 90, true, "", {"<none>"}, ""},
      {"one log, no history yet", previous_log, nullptr, 50, 90, true, kStamp, {kStamp}, ""},
      {"a log whose name has another case",
       [] { write_file("pgm/QIV1.OUT", kLog); },
       nullptr,
       50,
       90,
       true,
       kStamp,
       {kStamp},
       "",
       "QIV1.OUT"},
      {"many over the count: the newest stay, the operator's files too",
       [&] {
         // With a count of 3, the log just kept takes one place and leaves room for 2. Going from
         // the newest, the two logs of 23 December stay and those of 22, 21 and 20 December go.
         // notes.txt is no kept log's name, so it is neither counted nor removed.
         previous_log();
         make_history(five_old);
         write_file("historique/notes.txt", "a moi");
       },
       nullptr,
       3,
       0,
       true,
       kStamp,
       {"notes.txt", "qiv1-20261223-000000Z.out", "qiv1-20261223-120000Z.out", kStamp},
       ""},
      {"a count of 1 keeps only the log just kept",
       [&] {
         // The log just kept uses up the only place: the room is 1 - 1 = 0, and all five older
         // logs go.
         previous_log();
         make_history(five_old);
       },
       nullptr,
       1,
       0,
       true,
       kStamp,
       {kStamp},
       ""},
      {"over the age",
       [] {
         // Ninety days before kNow is 25 September 2026, 06:12. The log of 1 September is past it
         // and goes; the one of 10 December is 14 days old and stays.
         previous_log();
         make_history({"qiv1-20260901-000000Z.out", "qiv1-20261210-000000Z.out"});
       },
       nullptr,
       50,
       90,
       true,
       kStamp,
       {"qiv1-20261210-000000Z.out", kStamp},
       ""},
      {"kept twice in the same second",
       [] {
         // The rename that never replaces answers EEXIST for the plain name, so the loop goes on
         // to "-1". The log already there holds other bytes than kLog, so no run and no note come
         // of it.
         previous_log();
         make_history({kStamp});
       },
       nullptr,
       50,
       90,
       true,
       "qiv1-20261224-061200Z-1.out",
       {"qiv1-20261224-061200Z-1.out", kStamp},
       ""},
      {"another file system: copied, flushed, then removed",
       previous_log,
       [](FaultyFileSystem& f) { f.fail(FsOp::kRename, 1, EXDEV); },
       50,
       90,
       true,
       kStamp,
       {kStamp},
       ""},
      {"full disk while copying to another file system",
       previous_log,
       [](FaultyFileSystem& f) {
         // EXDEV on the rename is what sends the keep down the copying path. Both the copy and the
         // write are made to fail, so the disk is full whichever of them carries the bytes. The
         // folder is expected to be there but empty: it is made before the rename is tried, and no
         // partial file may stay in it.
         f.fail(FsOp::kRename, 1, EXDEV);
         f.fail(FsOp::kCopy, 1, ENOSPC);
         f.fail(FsOp::kWrite, 1, ENOSPC);
       },
       50,
       90,
       false,
       "",
       {},
       kLog,
       "qiv1.out",
       "disque plein"},
      {"flush fails while copying",
       previous_log,
       [](FaultyFileSystem& f) {
         // The original may be removed only once the copy is on the disk, so a failed flush has to
         // end the keep with pgm/qiv1.out untouched and nothing under the new name.
         f.fail(FsOp::kRename, 1, EXDEV);
         f.fail(FsOp::kFsync, 1, EIO);
       },
       50,
       90,
       false,
       "",
       {},
       kLog,
       "qiv1.out",
       "erreur d'entrée-sortie"},
      {"the copy is made but the original cannot be removed: both stay",
       previous_log,
       [](FaultyFileSystem& f) {
         // Only the removal in pgm is to fail, after a good copy. The result then has `ok` false
         // and yet a `kept` name, because the copy stands; a caller can't take a failure to mean
         // that nothing was kept.
         f.fail(FsOp::kRename, 1, EXDEV);
         f.fail(FsOp::kUnlink, 1, EACCES, false, "pgm");
       },
       50,
       90,
       false,
       kStamp,
       {kStamp},
       kLog,
       "qiv1.out",
       "accès refusé"},
      {"full disk on the rename",
       previous_log,
       [](FaultyFileSystem& f) { f.fail(FsOp::kRename, 1, ENOSPC); },
       50,
       90,
       false,
       "",
       {},
       kLog,
       "qiv1.out",
       "disque plein"},
      {"the history cannot be made",
       previous_log,
       [](FaultyFileSystem& f) { f.fail(FsOp::kMkdir, 1, EACCES); },
       50,
       90,
       false,
       "",
       {"<none>"},
       kLog,
       "qiv1.out",
       "accès refusé"},
      {"a file stands where the history goes",
       [] {
         // mkdir answers EEXIST for a plain file as it does for a folder, and the keep lets that
         // error pass. It is the is_directory() test after it that refuses, before the log is
         // touched.
         previous_log();
         write_file("historique", "x");
       },
       nullptr,
       50,
       90,
       false,
       "",
       {"<none>"},
       kLog,
       "qiv1.out",
       "n'est pas un repertoire"},
      {"pgm cannot be read",
       previous_log,
       [](FaultyFileSystem& f) { f.fail(FsOp::kList, 1, EACCES, false, "pgm"); },
       50,
       90,
       false,
       "",
       {"<none>"},
       kLog,
       "qiv1.out",
       "accès refusé"},
      {"the history cannot be read after the keep: the log is kept all the same",
       [&] {
         // The bounds of this row, 1 and 0, would remove all five old logs. Since the folder can't
         // be listed, hold_to_bounds() returns before removing anything, and all six are expected.
         previous_log();
         make_history(five_old);
       },
       [](FaultyFileSystem& f) { f.fail(FsOp::kList, 1, EACCES, false, "historique"); }, 1, 0,
       false, kStamp,
       [&] {
         auto v = five_old;
         v.push_back(kStamp);
         std::sort(v.begin(), v.end());
         return v;
       }(),
       "", "qiv1.out", "accès refusé"},
      {"a directory named like the log is left alone",
       [] { ::mkdir("pgm/qiv1.out", 0755); },
       nullptr,
       50,
       90,
       false,
       "",
       {"<none>"},
       "",
       "qiv1.out",
       "n'est pas un fichier ordinaire"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The paths of the test are relative, so each case depends on running inside a temporary
    // directory of its own.
    testing::TempDir dir;
    ::mkdir("pgm", 0755);
    // The station is set up before the faulty file system is put in place, so the first call of
    // each kind that it sees is one made by the keep.
    c.setup();
    FaultyFileSystem faulty;
    if (c.faults) c.faults(faulty);
    KeepLogResult r;
    {
      // The override lives only as long as this block: the checks below look at what is really on
      // the disk, without the faults.
      FileSystemOverride use(&faulty);
      r = keep_previous_log({"pgm", "historique", c.count, c.days}, kNow);
    }
    EXPECT_EQ(r.ok, c.ok) << r.error;
    EXPECT_EQ(r.kept, c.kept);
    if (!c.ok) {
      EXPECT_NE(r.error.find(c.said), std::string::npos) << r.error;
    }
    EXPECT_EQ(history(), c.after);
    // An empty `log_left` asks only that no regular file is left, which also fits the row where a
    // directory bears the log's name and stays.
    if (c.log_left.empty()) {
      EXPECT_FALSE(std::filesystem::is_regular_file("pgm/" + c.left_name));
    } else {
      EXPECT_EQ(read_file("pgm/" + c.left_name), c.log_left);
    }
    if (!c.kept.empty()) {
      EXPECT_EQ(read_file("historique/" + c.kept), kLog);
    }
  }
}

TEST(KeepLogTest, KeptLogNamesAndTheirTimes) {
  struct Name {
    const char* name;
    std::time_t time;  // -1: not a kept log
  };
  // The length of what follows the "Z" settles many rows: "-999.out" has 8 characters and passes,
  // "-1000.out" has 9 and is refused, "-.out" has 5 and is too short. Impossible moments fail
  // because the time made from the fields does not give the same fields back. The row of 1 January
  // 1970 shows that time 0 is a valid answer, apart from the -1 of a refusal.
  const std::vector<Name> names = {
      {"qiv1-20261224-061200Z.out", kNow},
      {"qiv1-20261224-061200Z-3.out", kNow},
      {"qiv1-20261224-061200Z-999.out", kNow},
      {"qiv1-20240229-235959Z.out", 1709251199},  // a leap day
      {"qiv1-19700101-000000Z.out", 0},
      // The operator's files, whatever they look like.
      {"qiv1-20250101-000000Z-notes.out", -1},
      {"qiv1-20250101-000000Z.out.bak.out", -1},
      {"qiv1-20250101-000000Z.repetitions", -1},
      {"qiv1-20250101-000000Z-.out", -1},
      {"qiv1-20250101-000000Z-01.out", -1},
      {"qiv1-20250101-000000Z-1000.out", -1},
      {"qiv1-20250101-000000Z-1a.out", -1},
      {"qiv1-20250101-000000Z.OUT", -1},
      {"QIV1-20250101-000000Z.out", -1},
      // Impossible moments.
      {"qiv1-20251301-999999Z.out", -1},
      {"qiv1-20250230-000000Z.out", -1},
      {"qiv1-20250229-000000Z.out", -1},
      {"qiv1-20250100-000000Z.out", -1},
      {"qiv1-20250101-240000Z.out", -1},
      {"qiv1-20250101-006000Z.out", -1},
      {"qiv1-20250101-000060Z.out", -1},
      {"qiv1-19691231-235959Z.out", -1},
      // Other shapes.
      {"qiv1.out", -1},
      {"notes.txt", -1},
      {"qiv1-2026122x-061200Z.out", -1},
      {"qiv1-20261224-061200Z.txt", -1},
      {"qiv1-20261224_061200Z.out", -1},
      {"qiv1-20261224-061200.out", -1},
      {"qiv1-20261224-061200Z", -1},
  };
  for (const Name& n : names) {
    EXPECT_EQ(kept_log_time(n.name), n.time) << n.name;
  }
  // The sequence is compared as a number when logs of one second are ordered, so 12 comes after 3,
  // which the order of the names would not give. A name without "-N" is the first of its second
  // and has 0.
  EXPECT_EQ(kept_log_name("qiv1-20261224-061200Z-12.out")->sequence, 12);
  EXPECT_EQ(kept_log_name(kStamp)->sequence, 0);
}

// keep-log removes only what it kept: the operator's files named nearly
// like kept logs stay whatever their age, real kept logs past it go.
TEST(KeepLogTest, TheAgeBoundRemovesOnlyKeptLogs) {
  testing::TempDir dir;
  ::mkdir("pgm", 0755);
  previous_log();
  // Each is refused on its own ground: text instead of a number after the "-", something other
  // than "-N" before the last ".out", and a month 13.
  const std::vector<std::string> operators = {"qiv1-20250101-000000Z-notes.out",
                                              "qiv1-20250101-000000Z.out.bak.out",
                                              "qiv1-20251301-999999Z.out"};
  make_history(operators);
  make_history({"qiv1-20250101-000000Z.out", "qiv1-20250101-000000Z-1.out"});
  const KeepLogResult r = keep_previous_log({"pgm", "historique", 50, 30}, kNow);
  EXPECT_TRUE(r.ok) << r.error;
  // Only the two real kept logs count as removed, the one with "-1" included; both are nearly two
  // years old against a bound of 30 days.
  EXPECT_EQ(r.removed, 2);
  std::vector<std::string> after = operators;
  after.push_back(kStamp);
  std::sort(after.begin(), after.end());
  EXPECT_EQ(history(), after);
}

// The log of a run that began a session, and of one that did not.
const std::string kHeader =
    "-- Compte rendu execution qiv1.exe ----\r\n   - sessions : d\xE9"
    "but et fin : -\r\n"
    " 8             10 \r\n";
// The step line must stand whole on a line of its own to mark a session. The header's line also
// speaks of sessions but is not that line, so kHeader alone stays a failed start. The literal of
// kHeader is split after \xE9 because the "b" that follows would be read as another hexadecimal
// digit.
const std::string kMeasured =
    kHeader + "   - s/p sessions : -\r\n   - vidage recepteur local : -\r\n";
const std::string kFailedStart = kHeader;

// The history's names and contents, for a table of cases.
using History = std::vector<std::pair<std::string, std::string>>;

// Every row keeps its log at kNow and none starts with a log of that name, so the kept name is
// kStamp throughout.
TEST(KeepLogTest, EachKindOfLogIsBoundedOnItsOwn) {
  struct BoundCase {
    const char* what;
    History before;   // the history before the keep
    std::string log;  // the log kept now, at kNow
    int count, days;
    std::vector<std::string> after;
    // 0 when the log just kept ends no run of identical failed starts.
    int repeated = 0;
  };
  // Still a failed start, but with other bytes than kFailedStart, so it shares the bound of that
  // kind and yet breaks or starts no run with it.
  const std::string other = kHeader + " 11             12 \r\n";  // another programme
  // In the first row the bound is 2 and the new log is a failed start: that kind has room for 1
  // more, so the log of 06:00 stays and the one of 05:00 goes, while the measured log is counted
  // apart. In the row of the same second, sequences 0, 1 and 2 put the measured log first, so the
  // run begins at "-1"; "-2" is removed and the count is 2 + 1 = 3.
  const std::vector<BoundCase> cases = {
      {"failed starts do not count against the measured runs",
       {{"qiv1-20261223-000000Z.out", kMeasured},
        {"qiv1-20261224-050000Z.out", kFailedStart},
        {"qiv1-20261224-060000Z.out", other}},
       kFailedStart,
       2,
       0,
       {"qiv1-20261223-000000Z.out", "qiv1-20261224-060000Z.out", kStamp}},
      {"measured runs are bounded among themselves",
       {{"qiv1-20261221-000000Z.out", kMeasured},
        {"qiv1-20261222-000000Z.out", kMeasured},
        {"qiv1-20261223-000000Z.out", kFailedStart},
        {"qiv1-20261223-100000Z.out", other}},
       kMeasured,
       2,
       0,
       {"qiv1-20261222-000000Z.out", "qiv1-20261223-000000Z.out", "qiv1-20261223-100000Z.out",
        kStamp}},
      {"the age bound holds for both kinds",
       {{"qiv1-20260901-000000Z.out", kMeasured},
        {"qiv1-20260902-000000Z.out", kFailedStart},
        {"qiv1-20261220-000000Z.out", kMeasured}},
       other,
       50,
       90,
       {"qiv1-20261220-000000Z.out", kStamp}},
      {"a repeated failed start: the first and the latest stay, with a note",
       {{"qiv1-20261223-000000Z.out", kMeasured},
        {"qiv1-20261224-060000Z.out", kFailedStart},
        {"qiv1-20261224-060030Z.out", kFailedStart}},
       kFailedStart,
       50,
       90,
       {"qiv1-20261223-000000Z.out", "qiv1-20261224-060000Z.out",
        "qiv1-20261224-060000Z.repetitions", kStamp},
       3},
      {"the second of a run: both stay",
       {{"qiv1-20261224-060000Z.out", kFailedStart}},
       kFailedStart,
       50,
       90,
       {"qiv1-20261224-060000Z.out", "qiv1-20261224-060000Z.repetitions", kStamp},
       2},
      {"a measured run between breaks the run of identical logs",
       {{"qiv1-20261224-050000Z.out", kFailedStart},
        {"qiv1-20261224-053000Z.out", kFailedStart},
        {"qiv1-20261224-060000Z.out", kMeasured}},
       kFailedStart,
       50,
       90,
       {"qiv1-20261224-050000Z.out", "qiv1-20261224-053000Z.out", "qiv1-20261224-060000Z.out",
        kStamp}},
      {"different failed starts are all kept",
       {{"qiv1-20261224-060000Z.out", other}},
       kFailedStart,
       50,
       90,
       {"qiv1-20261224-060000Z.out", kStamp}},
      {"a measured run identical to the one before is kept",
       {{"qiv1-20261224-050000Z.out", kMeasured}, {"qiv1-20261224-060000Z.out", kMeasured}},
       kMeasured,
       50,
       90,
       {"qiv1-20261224-050000Z.out", "qiv1-20261224-060000Z.out", kStamp}},
      {"the same second's logs are in the order they were kept",
       {{"qiv1-20261224-060000Z.out", kMeasured},
        {"qiv1-20261224-060000Z-1.out", kFailedStart},
        {"qiv1-20261224-060000Z-2.out", kFailedStart}},
       kFailedStart,
       50,
       90,
       {"qiv1-20261224-060000Z-1.out", "qiv1-20261224-060000Z-1.repetitions",
        "qiv1-20261224-060000Z.out", kStamp},
       3},
      {"the note of a first log gone by the bounds goes with it",
       {{"qiv1-20260901-000000Z.out", kFailedStart},
        {"qiv1-20260901-000000Z.repetitions", "7 lancements\n"},
        {"qiv1-20260902-000000Z.out", kFailedStart},
        {"qiv1-20261224-000000Z.out", kMeasured}},
       kFailedStart,
       50,
       90,
       {"qiv1-20261224-000000Z.out", kStamp}},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    ::mkdir("pgm", 0755);
    ::mkdir("historique", 0755);
    for (const auto& [name, bytes] : c.before) write_file("historique/" + name, bytes);
    write_file("pgm/qiv1.out", c.log);
    const KeepLogResult r = keep_previous_log({"pgm", "historique", c.count, c.days}, kNow);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.kept, kStamp);
    EXPECT_EQ(history(), c.after);
    EXPECT_EQ(r.repeated, c.repeated);
    for (const auto& [name, bytes] : c.before) {
      // A log that stays must keep its bytes. Notes are left out because the keep may rewrite
      // them.
      if (std::filesystem::exists("historique/" + name) && !name.ends_with(".repetitions")) {
        EXPECT_EQ(read_file("historique/" + name), bytes) << name;
      }
    }
  }
}

// A station that fails at every start, restarted every 30 s: the log of
// the last run that measured stays, however long the loop, and the failing
// starts leave their first log, their latest one and a count.
TEST(KeepLogTest, ARestartLoopNeverCostsTheHistory) {
  testing::TempDir dir;
  ::mkdir("pgm", 0755);
  write_file("pgm/qiv1.out", kMeasured);
  std::time_t t = kNow;
  ASSERT_TRUE(keep_previous_log({"pgm", "historique", 3, 90}, t).ok);
  // Only one log has been kept so far, so the first name is the measured run's.
  const std::string measured = history()[0];
  for (int start = 1; start <= 10; ++start) {
    // A later second for each start gives each log a plain name without "-N", which the names
    // expected below rely on.
    t += 30;
    write_file("pgm/qiv1.out", kFailedStart);
    const KeepLogResult r = keep_previous_log({"pgm", "historique", 3, 90}, t);
    ASSERT_TRUE(r.ok) << r.error;
    // At the first start the newest kept log is the measured one, so there is no run and the count
    // is 0. At the second, one identical log stands and there is no note: 1 + 1 = 2. From the
    // fourth on, only two logs stand for all the earlier starts, so the count has to come from the
    // note: it says 3, and the result is 4.
    EXPECT_EQ(r.repeated, start == 1 ? 0 : start);
  }
  // The first failing log was kept at 06:12:00 + 30 s and the tenth at + 300 s, which is 06:17:00.
  // The eight between them are gone.
  EXPECT_EQ(history(), (std::vector<std::string>{measured, "qiv1-20261224-061230Z.out",
                                                 "qiv1-20261224-061230Z.repetitions",
                                                 "qiv1-20261224-061700Z.out"}));
  EXPECT_EQ(read_file("historique/" + measured), kMeasured);
  EXPECT_EQ(read_file("historique/qiv1-20261224-061230Z.repetitions"),
            "10 lancements de suite arretes avant leur premiere session, aux journaux identiques, "
            "gardes du 2026-12-24 06:12:30 au 2026-12-24 06:17:00 TU : seuls le premier "
            "(qiv1-20261224-061230Z.out) et le dernier (qiv1-20261224-061700Z.out) restent\n");
  // The next measuring run's log starts the count afresh.
  write_file("pgm/qiv1.out", kMeasured);
  // A log with a session never ends a run, whatever stands before it. The failed start kept next
  // finds this measured log as the newest one, so it begins a new run and also gives 0.
  EXPECT_EQ(keep_previous_log({"pgm", "historique", 3, 90}, t + 30).repeated, 0);
  write_file("pgm/qiv1.out", kFailedStart);
  EXPECT_EQ(keep_previous_log({"pgm", "historique", 3, 90}, t + 60).repeated, 0);
}

TEST(KeepLogTest, TheToolRunInPgmKeepsIntoTheStationsHistory) {
  testing::TempDir dir;
  ::mkdir("pgm", 0755);
  previous_log();
  // Run inside pgm without a directory argument, the tool takes "." as pgm and "../historique" as
  // the history, which is why the message shows a relative path.
  const auto r = testing::run_process({std::string(QIV_BIN_DIR) + "/qivstation", "keep-log"},
                                      dir.path() + "/pgm", {"QIV1_HISTORY_COUNT=5"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("qiv1.out garde sous ../historique/qiv1-"), std::string::npos)
      << r.output;
  EXPECT_FALSE(file_exists("pgm/qiv1.out"));
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(read_file("historique/" + history()[0]), kLog);
  // A station directory given; a bad bound is refused before anything is done.
  previous_log();
  // 0 is below the least count of 1. The options are all read before the keep begins, so the exit
  // status is 2 and the log is still in pgm.
  EXPECT_EQ(testing::run_process(
                {std::string(QIV_BIN_DIR) + "/qivstation", "keep-log", dir.path(), "--count", "0"},
                "/", {})
                .status,
            2);
  EXPECT_TRUE(file_exists("pgm/qiv1.out"));
  const auto again = testing::run_process(
      {std::string(QIV_BIN_DIR) + "/qivstation", "keep-log", dir.path(), "--count", "1"}, "/", {});
  EXPECT_EQ(again.status, 0) << again.output;
  // The two logs are identical failed starts, so they form a run of 2. The bound then removes its
  // first log, and a note is written only while that log stays: one file is left, not two.
  EXPECT_EQ(history().size(), 1u) << "the bound of 1 leaves only the log just kept";
  // Nothing on standard output: under the service that is the station's
  // screen, before the controller draws it.
  previous_log();
  // The output captured above includes standard error, where the tool's messages go. With that
  // sent to /dev/null, anything left would have come from standard output.
  const auto quiet = testing::run_process(
      {"/bin/sh", "-c", std::string(QIV_BIN_DIR) + "/qivstation keep-log 2>/dev/null"},
      dir.path() + "/pgm", {});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.output, "");
  // The log is gone from pgm, so the silence above is not that of a tool that did nothing.
  EXPECT_FALSE(file_exists("pgm/qiv1.out"));
}

// The real controller failing at every start (no COMSPEC: error 5 at its
// first command), each start preceded by keep-log as the service does it,
// after a run that measured: that run's log outlives ten failing starts
// with a history of 3.
TEST(KeepLogTest, TheRealControllersRestartLoopKeepsTheMeasuredRunsLog) {
  testing::TempDir dir;
  for (const char* d : {"pgm", "local", "DATA", "sum"}) ::mkdir(d, 0755);
  const std::string pgm = dir.path() + "/pgm";
  // The UTC time of day, as HH:MM:SS, that many seconds from now.
  auto hms_in = [](long seconds) {
    const std::time_t t = std::time(nullptr) + seconds;
    std::tm u{};
    ::gmtime_r(&t, &u);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", u.tm_hour, u.tm_min, u.tm_sec);
    return std::string(buf);
  };
  // The session began a minute ago and lasts another hour, so a controller started now is inside
  // it at once.
  write_file("pgm/sessions.lst", testing::session_line(hms_in(-60), hms_in(3600)));
  const std::vector<std::string> station = {"COMSPEC=" + std::string(QIV_BIN_DIR) + "/qivcmd",
                                            "QIV1_PORT=file:" + dir.path() + "/port", "TERM",
                                            "QIV1_HISTORY_COUNT=3"};
  const std::string qiv1 = std::string(QIV_BIN_DIR) + "/qiv1";
  const std::vector<std::string> keep = {std::string(QIV_BIN_DIR) + "/qivstation", "keep-log",
                                         dir.path()};
  testing::run_process({qiv1}, pgm, station, [&](int pid) {
    // Stopping the controller before the port shows 1 could leave a log without the session step
    // line.
    EXPECT_TRUE(testing::eventually([&] { return read_file("port") == "1\n"; }));
    ::kill(pid, SIGTERM);
  });
  const std::string measured = read_file("pgm/qiv1.out");
  // Without this line the log would count as a failed start, and the rest of the test would prove
  // nothing about measured runs.
  ASSERT_NE(measured.find("   - s/p sessions : -\r\n"), std::string::npos) << measured;
  std::vector<std::string> failing = station;
  // Put after the entry that sets the variable, the bare name is there to leave these starts
  // without it.
  failing.push_back("COMSPEC");
  std::string said;
  for (int start = 0; start < 10; ++start) {
    said = testing::run_process(keep, "/", station).output;
    testing::run_process({qiv1}, pgm, failing);
  }
  // Each keep in the loop takes the log of the run before it: first the measured one, then failing
  // logs 1 to 9. The tenth is still in pgm and needs this last keep.
  said = testing::run_process(keep, "/", station).output;
  EXPECT_NE(said.find("10 lancements de suite"), std::string::npos) << said;
  // The measured run's log, the first and the latest failing ones, the note.
  const std::vector<std::string> names = history();
  EXPECT_EQ(names.size(), 4u) << ::testing::PrintToString(names);
  int measured_logs = 0, failing_logs = 0;
  for (const std::string& n : names) {
    const std::string bytes = read_file("historique/" + n);
    if (n.ends_with(".repetitions")) {
      EXPECT_EQ(bytes.substr(0, 14), "10 lancements ") << bytes;
    } else {
      // The comparisons add 1 when true. The measured log must be there byte for byte, exactly
      // once.
      measured_logs += bytes == measured;
      failing_logs += bytes.find("s/p sessions") == std::string::npos;
    }
  }
  EXPECT_EQ(measured_logs, 1);
  EXPECT_EQ(failing_logs, 2);
}

// A running controller's log is its current log: keep-log leaves it where
// it is and says so, whoever runs it (the service's ExecStartPre while
// another controller holds the station, or an operator by hand). A lock
// file no process holds is no running controller.
TEST(KeepLogTest, NeverTheLogOfARunningController) {
  testing::TempDir dir;
  ::mkdir("pgm", 0755);
  previous_log();
  write_file("pgm/qiv1.lock", "4242\n");
  // A flock belongs to the open file description, not to the process. The keep opens the file
  // again for itself, so the lock held here stops it even within the same process, and the test
  // can play the controller.
  const int held = ::open("pgm/qiv1.lock", O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const KeepLogResult r = keep_previous_log({"pgm", "historique", 50, 90}, kNow);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.kept, "");
  // The pid comes from the lock file; reading stops at the first character that is not a digit,
  // here the line break.
  EXPECT_EQ(r.message,
            "pgm/qiv1.out laisse en place : un controleur (pid 4242) tient la station et l'ecrit");
  EXPECT_EQ(read_file("pgm/qiv1.out"), kLog);
  // The lock is tried before the history folder is made, so a refused keep leaves no trace at all.
  EXPECT_EQ(history(), std::vector<std::string>{"<none>"});
  ::close(held);
  // Once it is gone, the log is kept.
  EXPECT_EQ(keep_previous_log({"pgm", "historique", 50, 90}, kNow).kept, kStamp);

  // The real controller, running, and keep-log run beside it.
  for (const char* d : {"local", "DATA", "sum"}) ::mkdir(d, 0755);
  // A session of one second at midnight leaves the controller running outside any session nearly
  // all day, with the port at 0.
  write_file("pgm/sessions.lst", testing::session_line("00:00:00", "00:00:01"));
  const std::vector<std::string> station = {"COMSPEC=" + std::string(QIV_BIN_DIR) + "/qivcmd",
                                            "QIV1_PORT=file:" + dir.path() + "/port", "TERM"};
  testing::run_process(
      {std::string(QIV_BIN_DIR) + "/qiv1"}, dir.path() + "/pgm", station, [&](int pid) {
        ASSERT_TRUE(testing::eventually([&] { return read_file("port") == "0\n"; }));
        const std::string live = read_file("pgm/qiv1.out");
        const auto keep = testing::run_process(
            {std::string(QIV_BIN_DIR) + "/qivstation", "keep-log", dir.path()}, "/", station);
        EXPECT_EQ(keep.status, 0) << keep.output;
        EXPECT_NE(keep.output.find("qiv1.out laisse en place : un controleur (pid " +
                                   std::to_string(pid) + ")"),
                  std::string::npos)
            << keep.output;
        // The same bytes before and after show that the log was neither moved nor emptied under
        // the controller.
        EXPECT_EQ(read_file("pgm/qiv1.out"), live);
        ::kill(pid, SIGTERM);
      });
  EXPECT_EQ(history(), std::vector<std::string>{kStamp}) << "only the log kept before";
}

// A log that ends in NUL bytes (the lines a power cut lost) is kept without
// them, the cut said; a log with none keeps every byte.
TEST(KeepLogTest, ALogEndingInNulBytesIsKeptWithoutThem) {
  testing::TempDir dir;
  ::mkdir("pgm", 0755);
  const std::string lines = kLog + "   - s/p sessions : -\r\n";
  // 9000 NUL bytes span several of the 4096-byte blocks read from the end. The file has 75 + 9000
  // = 9075 bytes: two full blocks give 8192, and the last one, of 883 bytes, gives 808 more before
  // it meets the text, 9000 in all. The cut is at byte 75.
  write_file("pgm/qiv1.out", lines + std::string(9000, '\0'));
  const KeepLogResult r = keep_previous_log({"pgm", "historique", 50, 90}, kNow);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.kept, kStamp);
  EXPECT_EQ(read_file("historique/" + kStamp), lines);
  EXPECT_FALSE(file_exists("pgm/qiv1.out"));
  EXPECT_NE(
      r.message.find("il finissait par 9000 octet(s) nul(s), des lignes perdues a une coupure de "
                     "courant : garde sans eux, coupe a l'octet " +
                     std::to_string(lines.size())),
      std::string::npos)
      << r.message;
  // A NUL byte inside is no cut: the log is kept as it is.
  const std::string inside = kLog + std::string(3, '\0') + "apres\r\n";
  write_file("pgm/qiv1.out", inside);
  // This log ends in a line break, so its tail of NUL bytes is 0 and it is renamed whole instead
  // of being written anew.
  const KeepLogResult whole = keep_previous_log({"pgm", "historique", 50, 90}, kNow + 1);
  EXPECT_EQ(read_file("historique/" + whole.kept), inside);
  EXPECT_EQ(whole.message.find("nul"), std::string::npos) << whole.message;
}

// A note whose count is out of range is refused, and the run counted again
// from the logs that stand for it.
TEST(KeepLogTest, ANoteOutOfRangeIsRefused) {
  testing::TempDir dir;
  ::mkdir("pgm", 0755);
  // Three identical failed starts leave the first and the third log and a note that counts 3.
  for (int i = 0; i < 3; ++i) {
    previous_log();
    keep_previous_log({"pgm", "historique", 50, 90}, kNow + i);
  }
  std::string note;
  for (const std::string& n : history())
    if (n.ends_with(".repetitions")) note = n;
  ASSERT_NE(note, "");
  // The number is above the 10^9 a note may hold, so note_count() answers -1 and the count starts
  // again from the logs.
  write_file("historique/" + note, "2147483647 lancements de suite\n");
  previous_log();
  const KeepLogResult r = keep_previous_log({"pgm", "historique", 50, 90}, kNow + 10);
  // The first and the latest log stand for the run, with this one.
  EXPECT_EQ(r.repeated, 3) << r.message;
  EXPECT_NE(r.message.find(note + " illisible (nombre hors limites), compte repris des journaux"),
            std::string::npos)
      << r.message;
  // The damaged note is replaced under the same name, because the run still has the same first
  // log, so the next keep can count on from 3.
  EXPECT_EQ(read_file("historique/" + note).substr(0, 16), "3 lancements de ");
}

}  // namespace
}  // namespace qiv::station_tool
