// The whole dump on a temporary station, with the real interpreter and the
// sample dump program: attempts, outcome, archive, summaries, and the guards
// that keep received files and summaries from being lost.
#include "retrieval/dump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "display/exec_log.h"
#include "runtime/errors.h"
#include "runtime/places.h"
#include "testing/log_match.h"
#include "testing/rig.h"
#include "testing/station.h"

namespace qiv {
namespace {

namespace fs = std::filesystem;
using testing::file_exists;
using testing::read_file;
using testing::write_file;

const std::string kStars(70, '*');

// The regular files of a directory whose names begin with "r", sorted.
std::vector<std::string> r_files(const std::string& dir) {
  std::vector<std::string> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if ((n[0] == 'r' || n[0] == 'R') && e.is_regular_file()) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class DumpTest : public ::testing::Test {
 protected:
  DumpTest() : rig_(&runner_) {
    rig_.clock.reading = {2026, 12, 21, 14, 5, 33, 0};
    rig_.files.open("qiv1.out", "O", execlog::kChannel);
  }
  // One dump; returns the log's bytes.
  std::string dump() {
    dump_receiver(rig_.s, d_);
    return read_file(station_.path("pgm/qiv1.out"));
  }
  testing::Station station_;
  SpawnRunner runner_;
  testing::Rig rig_;
  DumpState d_;
};

TEST_F(DumpTest, FirstAttemptPassesAndFilesTheData) {
  const std::string log = dump();
  EXPECT_EQ(d_.attempts, 1);
  EXPECT_EQ(d_.data_back, 1);
  const std::string info = "le transfert du GPS local a reussi en  1 essai(s) \x85 14:05:33";
  EXPECT_EQ(d_.outcome, info);

  // Everything received is in the archive and nothing is left behind.
  auto archived = r_files(station_.path("DATA"));
  EXPECT_GE(archived.size(), 2u);
  EXPECT_TRUE(std::count(archived.begin(), archived.end(), "remote.sum"));
  EXPECT_TRUE(r_files(station_.path("local")).empty());
  EXPECT_FALSE(file_exists(station_.path("local/f_dir")));

  // The summary files hold the outcome and the asterisks, with CR LF.
  const std::string lines = info + "\r\n" + kStars + "\r\n";
  EXPECT_EQ(read_file(station_.path("sum/remote.sum")), lines);
  EXPECT_EQ(read_file(station_.path("sum/transfer.sum")), lines);

  // The log: lines 5 to 18 in order, the listing up to its summary line.
  using testing::exact;
  const std::vector<testing::Expect> expected = {
      exact("   - vidage recepteur local : -"),
      exact("Date :        12-21-2026"),
      exact("   - s/p transpresent : -"),
      exact(" --- s/p transpresent: ---"),
      exact("   - test presence fichier en retour: -"),
      testing::listing_until(" +[0-9]+ fichier.*"),
      exact("OK test trouve" + std::string(14, ' ') + "{S}"),
      testing::pattern("a\\$= {11} +[0-9]+ fichier.*qiv1= +[0-9] qiv2= +0 "),
      exact("   -   fin s/p transpresent: -"),
      exact("transessai=    1  transresult=             1  gpslocal=  1 "),
      exact("infolocal$=   le transfert du GPS local a reussi en  1 essai(s)"),
      exact("infolocal$=   " + info),
      exact("   - mise a jour fichier transfert : -"),
      exact(info),
      exact(kStars),
  };
  EXPECT_EQ(testing::match_log(log, expected), "") << log;

  // Back in the program directory.
  EXPECT_EQ(fs::current_path().filename(), "pgm");
  EXPECT_EQ(rig_.port.writes, std::vector<int>{1});
}

TEST_F(DumpTest, NothingReceivedMeansThreeAttemptsAndTheFailureMessage) {
  ::setenv("QIV_REMOTE_MODE", "empty", 1);
  const std::string log = dump();
  EXPECT_EQ(d_.attempts, 3);
  EXPECT_EQ(d_.data_back, 0);
  const std::string info = " le Transfert du GPS local a echou\x82  \x85 14:05:33";
  EXPECT_EQ(read_file(station_.path("sum/transfer.sum")), info + "\r\n" + kStars + "\r\n");
  EXPECT_TRUE(r_files(station_.path("DATA")).empty());
  // Three groups, each with its counters.
  for (const char* n : {"1", "2", "3"}) {
    EXPECT_NE(log.find(std::string("transessai=    ") + n + "  transresult=             0  gpslocal=  0 \r\n"),
              std::string::npos);
  }
  EXPECT_NE(log.find("infolocal$=   " + info + "\r\n"), std::string::npos);
}

TEST_F(DumpTest, TenReceivedFilesPassAndAreAllArchived) {
  ::setenv("QIV_REMOTE_MODE", "count:10", 1);
  dump();
  EXPECT_EQ(d_.data_back, 1);
  EXPECT_EQ(d_.attempts, 1);
  EXPECT_EQ(r_files(station_.path("DATA")).size(), 11u);  // ten files and remote.sum
  EXPECT_TRUE(r_files(station_.path("local")).empty());
}

TEST_F(DumpTest, FilesStayInLocalUntilTheArchiveTakesThem) {
  // The archive is missing: the copy fails, so nothing may be deleted.
  fs::remove(station_.path("DATA"));
  dump();
  EXPECT_EQ(d_.data_back, 1);
  auto kept = r_files(station_.path("local"));
  ASSERT_GE(kept.size(), 2u);
  // The receiver's own summary is kept as it was, not mixed with this dump's.
  EXPECT_EQ(read_file(station_.path("sum/remote.sum")).size(), d_.outcome.size() + 2 + 72);

  // Once the archive is back, the next dump archives the old files with its own.
  ::mkdir(station_.path("DATA").c_str(), 0755);
  rig_.clock.add_seconds(3600);
  dump();
  auto archived = r_files(station_.path("DATA"));
  for (const auto& f : kept) {
    if (f == "remote.sum") continue;
    EXPECT_TRUE(std::count(archived.begin(), archived.end(), f)) << f;
  }
  EXPECT_TRUE(r_files(station_.path("local")).empty());
  // Two dumps, two lines each.
  std::string history = read_file(station_.path("sum/transfer.sum"));
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 4);
}

TEST_F(DumpTest, MissingReceivingDirectoryStopsBeforeAnyDeletion) {
  fs::remove_all(station_.path("local"));
  try {
    dump();
    FAIL() << "no error";
  } catch (const Stop& stop) {
    EXPECT_EQ(stop.error, err::kPathNotFound);
    EXPECT_EQ(stop.place, places::dump::kIntoLocal);
  }
  // The program directory's "r" files are untouched.
  EXPECT_TRUE(file_exists(station_.path("pgm/remote")));
  EXPECT_TRUE(file_exists(station_.path("pgm/r2rin_iq.bat")));
}

TEST_F(DumpTest, MissingSummaryDirectoryStopsBeforeTheSummaryIsDeleted) {
  fs::remove_all(station_.path("sum"));
  try {
    dump();
    FAIL() << "no error";
  } catch (const Stop& stop) {
    EXPECT_EQ(stop.error, err::kPathNotFound);
  }
  // This dump's summary survives in local.
  EXPECT_EQ(read_file(station_.path("local/remote.sum")),
            d_.outcome + "\r\n" + kStars + "\r\n");
}

TEST_F(DumpTest, StaleSummaryIsNeverAppendedTwice) {
  // "..\sum\remote.sum" cannot be replaced: a directory stands in its place.
  ::mkdir(station_.path("sum/remote.sum").c_str(), 0755);
  EXPECT_THROW(dump(), Stop);
  EXPECT_FALSE(file_exists(station_.path("sum/transfer.sum")));
  EXPECT_TRUE(file_exists(station_.path("local/remote.sum")));
}

}  // namespace
}  // namespace qiv
