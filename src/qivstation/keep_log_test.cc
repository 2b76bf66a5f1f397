// Keeping the previous log: no log, one, a name of another case, many over
// the bounds, and each way the file system can fail on the way (a full
// disk, an unusable or unreadable history), none of which loses the log.
#include "qivstation/keep_log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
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
const std::string kStamp = "qiv1-20261224-061200Z.out";
const std::string kLog = "-- Compte rendu execution qiv1.exe ----\r\nErreur 61\r\n";

std::vector<std::string> history() {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory("historique")) return {"<none>"};
  for (const auto& e : std::filesystem::directory_iterator("historique"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Case {
  const char* what;
  std::function<void()> setup;                    // the station before the keep
  std::function<void(FaultyFileSystem&)> faults;  // failures of the file system
  int count = 50, days = 90;
  bool ok;
  std::string kept;                 // the name the log got
  std::vector<std::string> after;   // the history folder afterwards (<none>: no folder)
  std::string log_left;             // what pgm/<log> holds afterwards ("" when gone)
  std::string left_name = "qiv1.out";
  std::string said = "";            // a piece of the error text
};

void previous_log() { write_file("pgm/qiv1.out", kLog); }
void make_history(const std::vector<std::string>& names) {
  ::mkdir("historique", 0755);
  for (const auto& n : names) write_file("historique/" + n, n);
}

TEST(KeepLogTest, Cases) {
  const std::vector<std::string> five_old = {
      "qiv1-20261220-000000Z.out", "qiv1-20261221-000000Z.out", "qiv1-20261222-000000Z.out",
      "qiv1-20261223-000000Z.out", "qiv1-20261223-120000Z.out"};
  const std::vector<Case> cases = {
      {"no previous log", [] {}, nullptr, 50, 90, true, "", {"<none>"}, ""},
      {"one log, no history yet", previous_log, nullptr, 50, 90, true, kStamp, {kStamp}, ""},
      {"a log whose name has another case",
       [] { write_file("pgm/QIV1.OUT", kLog); }, nullptr, 50, 90, true, kStamp, {kStamp}, "",
       "QIV1.OUT"},
      {"many over the count: the newest stay, the operator's files too",
       [&] {
         previous_log();
         make_history(five_old);
         write_file("historique/notes.txt", "a moi");
       },
       nullptr, 3, 0, true, kStamp,
       {"notes.txt", "qiv1-20261223-000000Z.out", "qiv1-20261223-120000Z.out", kStamp}, ""},
      {"a count of 1 keeps only the log just kept",
       [&] { previous_log(); make_history(five_old); }, nullptr, 1, 0, true, kStamp, {kStamp}, ""},
      {"over the age",
       [] {
         previous_log();
         make_history({"qiv1-20260901-000000Z.out", "qiv1-20261210-000000Z.out"});
       },
       nullptr, 50, 90, true, kStamp, {"qiv1-20261210-000000Z.out", kStamp}, ""},
      {"kept twice in the same second",
       [] { previous_log(); make_history({kStamp}); }, nullptr, 50, 90, true,
       "qiv1-20261224-061200Z-1.out", {"qiv1-20261224-061200Z-1.out", kStamp}, ""},
      {"another file system: copied, flushed, then removed",
       previous_log, [](FaultyFileSystem& f) { f.fail(FsOp::kRename, 1, EXDEV); }, 50, 90, true,
       kStamp, {kStamp}, ""},
      {"full disk while copying to another file system",
       previous_log,
       [](FaultyFileSystem& f) {
         f.fail(FsOp::kRename, 1, EXDEV);
         f.fail(FsOp::kWrite, 1, ENOSPC);
       },
       50, 90, false, "", {}, kLog, "qiv1.out", "No space left"},
      {"flush fails while copying",
       previous_log,
       [](FaultyFileSystem& f) {
         f.fail(FsOp::kRename, 1, EXDEV);
         f.fail(FsOp::kFsync, 1, EIO);
       },
       50, 90, false, "", {}, kLog, "qiv1.out", "Input/output error"},
      {"the copy is made but the original cannot be removed: both stay",
       previous_log,
       [](FaultyFileSystem& f) {
         f.fail(FsOp::kRename, 1, EXDEV);
         f.fail(FsOp::kUnlink, 1, EACCES, false, "pgm");
       },
       50, 90, false, kStamp, {kStamp}, kLog, "qiv1.out", "Permission denied"},
      {"full disk on the rename",
       previous_log, [](FaultyFileSystem& f) { f.fail(FsOp::kRename, 1, ENOSPC); }, 50, 90, false,
       "", {}, kLog, "qiv1.out", "No space left"},
      {"the history cannot be made",
       previous_log, [](FaultyFileSystem& f) { f.fail(FsOp::kMkdir, 1, EACCES); }, 50, 90, false,
       "", {"<none>"}, kLog, "qiv1.out", "Permission denied"},
      {"a file stands where the history goes",
       [] { previous_log(); write_file("historique", "x"); }, nullptr, 50, 90, false, "",
       {"<none>"}, kLog, "qiv1.out", "n'est pas un repertoire"},
      {"pgm cannot be read",
       previous_log, [](FaultyFileSystem& f) { f.fail(FsOp::kList, 1, EACCES, false, "pgm"); },
       50, 90, false, "", {"<none>"}, kLog, "qiv1.out", "Permission denied"},
      {"the history cannot be read after the keep: the log is kept all the same",
       [&] { previous_log(); make_history(five_old); },
       [](FaultyFileSystem& f) { f.fail(FsOp::kList, 1, EACCES, false, "historique"); }, 1, 0,
       false, kStamp, [&] { auto v = five_old; v.push_back(kStamp); std::sort(v.begin(), v.end()); return v; }(),
       "", "qiv1.out", "Permission denied"},
      {"a directory named like the log is left alone",
       [] { ::mkdir("pgm/qiv1.out", 0755); }, nullptr, 50, 90, false, "", {"<none>"}, "",
       "qiv1.out", "n'est pas un fichier ordinaire"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    ::mkdir("pgm", 0755);
    c.setup();
    FaultyFileSystem faulty;
    if (c.faults) c.faults(faulty);
    KeepLogResult r;
    {
      FileSystemOverride use(&faulty);
      r = keep_previous_log({"pgm", "historique", c.count, c.days}, kNow);
    }
    EXPECT_EQ(r.ok, c.ok) << r.error;
    EXPECT_EQ(r.kept, c.kept);
    if (!c.ok) {
      EXPECT_NE(r.error.find(c.said), std::string::npos) << r.error;
    }
    EXPECT_EQ(history(), c.after);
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
  EXPECT_EQ(kept_log_time(kStamp), kNow);
  EXPECT_EQ(kept_log_time("qiv1-20261224-061200Z-3.out"), kNow);
  for (const char* other : {"qiv1.out", "notes.txt", "qiv1-2026122x-061200Z.out",
                            "qiv1-20261224-061200Z.txt", "qiv1-20261224_061200Z.out"}) {
    EXPECT_EQ(kept_log_time(other), -1) << other;
  }
}

TEST(KeepLogTest, TheToolRunInPgmKeepsIntoTheStationsHistory) {
  testing::TempDir dir;
  ::mkdir("pgm", 0755);
  previous_log();
  const auto r = testing::run_process({std::string(QIV_BIN_DIR) + "/qivstation", "keep-log"},
                                      dir.path() + "/pgm", {"QIV1_HISTORY_COUNT=5"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("qiv1.out garde sous ../historique/qiv1-"), std::string::npos) << r.output;
  EXPECT_FALSE(file_exists("pgm/qiv1.out"));
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(read_file("historique/" + history()[0]), kLog);
  // A station directory given; a bad bound is refused before anything is done.
  previous_log();
  EXPECT_EQ(testing::run_process({std::string(QIV_BIN_DIR) + "/qivstation", "keep-log", dir.path(),
                                  "--count", "0"}, "/", {}).status, 2);
  EXPECT_TRUE(file_exists("pgm/qiv1.out"));
  const auto again = testing::run_process(
      {std::string(QIV_BIN_DIR) + "/qivstation", "keep-log", dir.path(), "--count", "1"}, "/", {});
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(history().size(), 1u) << "the bound of 1 leaves only the log just kept";
  // Nothing on standard output: under the service that is the station's
  // screen, before the controller draws it.
  previous_log();
  const auto quiet = testing::run_process(
      {"/bin/sh", "-c", std::string(QIV_BIN_DIR) + "/qivstation keep-log 2>/dev/null"},
      dir.path() + "/pgm", {});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.output, "");
  EXPECT_FALSE(file_exists("pgm/qiv1.out"));
}

}  // namespace
}  // namespace qiv::station_tool
