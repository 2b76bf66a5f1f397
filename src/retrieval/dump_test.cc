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

// The log lines of one attempt, numbered `k`, whose listing of local shows
// f_dir and `received` (name and size, in the listing's order) and ends
// with the summary line `summary` (42 characters); `passed`: its presence
// test found files.
std::vector<testing::Expect> attempt_lines(const std::string& local, int k,
                                           const std::vector<std::pair<std::string, int>>& received,
                                           const std::string& summary, bool passed) {
  using testing::exact;
  using testing::pattern;
  const std::string when = "[0-9]{2}/[0-9]{2}/[0-9]{4}  [0-9]{2}:[0-9]{2} ";
  std::vector<testing::Expect> lines = {
      exact("Date :        12-21-2026"),      exact("   - s/p transpresent : -"),
      exact(" --- s/p transpresent: ---"),    exact("   - test presence fichier en retour: -"),
      exact(" R\x82pertoire de " + local),    exact(""),
      pattern(when + "<REP>          \\."),   pattern(when + "<REP>          \\.\\."),
      pattern(when + "             0 f_dir"),
  };
  for (const auto& [name, size] : received) {
    const std::string digits = std::to_string(size);
    lines.push_back(pattern(when + std::string(14 - digits.size(), ' ') + digits + " " + name));
  }
  const std::string n = std::to_string(k), r = passed ? "1" : "0";
  for (testing::Expect e : {
           exact(summary),
           exact("OK test trouve              " + summary),
           // Column 9 of the summary is the presence test's count (qiv1); the
           // zones after a summary of 42 characters.
           exact("a$=           " + summary + "qiv1=          " + summary.substr(8, 1) +
                 " qiv2=       0 "),
           exact("   -   fin s/p transpresent: -"),
           exact("transessai=    " + n + "  transresult=             " + r + "  gpslocal=  " + r +
                 " "),
       })
    lines.push_back(e);
  return lines;
}

// The whole log of a dump whose three attempts find nothing, the summaries
// and the archive after it.
TEST_F(DumpTest, NothingReceivedMeansThreeAttemptsAndTheFailureMessage) {
  ::setenv("QIV_REMOTE_MODE", "empty", 1);
  const std::string log = dump();
  EXPECT_EQ(d_.attempts, 3);
  EXPECT_EQ(d_.data_back, 0);
  const std::string failed = " le Transfert du GPS local a echou\x82 ";
  const std::string info = failed + " \x85 14:05:33";
  EXPECT_EQ(d_.outcome, info);
  EXPECT_EQ(read_file(station_.path("sum/transfer.sum")), info + "\r\n" + kStars + "\r\n");
  EXPECT_EQ(read_file(station_.path("sum/remote.sum")), info + "\r\n" + kStars + "\r\n");
  EXPECT_TRUE(r_files(station_.path("DATA")).empty());

  const std::string nothing = "        1 fichier(s)              0 octets";
  std::vector<testing::Expect> expected = {testing::exact("   - vidage recepteur local : -")};
  for (int k = 1; k <= 3; ++k) {
    for (const auto& e : attempt_lines(station_.path("local"), k, {}, nothing, false))
      expected.push_back(e);
  }
  for (const std::string& l : {"infolocal$=   " + failed, "infolocal$=   " + info,
                               std::string("   - mise a jour fichier transfert : -"), info, kStars})
    expected.push_back(testing::exact(l));
  EXPECT_EQ(testing::match_log(log, expected), "") << log;
}

// The whole log of a dump whose first attempt finds nothing and whose
// second receives files: two attempts, then the success and the filing.
TEST_F(DumpTest, ASecondAttemptThatReceivesFilesEndsTheDump) {
  // A dump program that receives nothing on its first run, then two files
  // of known sizes.
  write_file("remote",
             "#!/bin/sh\n"
             "[ -e ../first-run ] || { : > ../first-run; exit 0; }\n"
             "printf 'obs 355\\r\\n' > r355a.obs\n"
             "printf 'summary of 355\\r\\n' > remote.sum\n");
  ::chmod("remote", 0755);
  const std::string log = dump();
  EXPECT_EQ(d_.attempts, 2);
  EXPECT_EQ(d_.data_back, 1);
  const std::string passed = "le transfert du GPS local a reussi en  2 essai(s)";
  const std::string info = passed + " \x85 14:05:33";
  EXPECT_EQ(d_.outcome, info);
  EXPECT_EQ(read_file(station_.path("sum/transfer.sum")), info + "\r\n" + kStars + "\r\n");
  EXPECT_EQ(read_file(station_.path("DATA/r355a.obs")), "obs 355\r\n");
  EXPECT_EQ(read_file(station_.path("DATA/remote.sum")), "summary of 355\r\n");
  EXPECT_TRUE(r_files(station_.path("local")).empty());

  const std::string local = station_.path("local");
  std::vector<testing::Expect> expected = {testing::exact("   - vidage recepteur local : -")};
  for (const auto& e :
       attempt_lines(local, 1, {}, "        1 fichier(s)              0 octets", false))
    expected.push_back(e);
  for (const auto& e : attempt_lines(local, 2, {{"r355a.obs", 9}, {"remote.sum", 16}},
                                     "        3 fichier(s)             25 octets", true))
    expected.push_back(e);
  for (const std::string& l : {"infolocal$=   " + passed, "infolocal$=   " + info,
                               std::string("   - mise a jour fichier transfert : -"), info, kStars})
    expected.push_back(testing::exact(l));
  EXPECT_EQ(testing::match_log(log, expected), "") << log;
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
  EXPECT_EQ(read_file(station_.path("local/remote.sum")), d_.outcome + "\r\n" + kStars + "\r\n");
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
