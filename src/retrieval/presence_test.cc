// The presence test on listings of known content: what it decides, what it
// deletes, and what it writes to the log and the screen.
#include "retrieval/presence.h"

#include <gtest/gtest.h>

#include <string>

#include "display/exec_log.h"
#include "runtime/errors.h"
#include "testing/rig.h"

namespace qiv {
namespace {

using testing::file_exists;
using testing::read_file;
using testing::Rig;
using testing::TempDir;
using testing::write_file;

// A summary line with `count` right-aligned so its last digit is in column 9.
std::string summary(int count) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%9d fichier(s)       1234 octets", count);
  return buf;
}

class PresenceTest : public ::testing::Test {
 protected:
  PresenceTest() {
    ::setenv("COMSPEC", "/qivcmd", 1);
    rig_.fake_runner.on_run = [this](const std::string& text) {
      if (text == "dir > f_dir") write_file("f_dir", listing_);
    };
    rig_.files.open("qiv1.out", "O", execlog::kChannel);
  }
  // Runs the test on `listing`; returns the log's bytes.
  std::string run(const std::string& listing) {
    listing_ = listing;
    test_presence(rig_.s, d_);
    rig_.files.close(execlog::kChannel);
    return read_file("qiv1.out");
  }
  TempDir dir_;
  Rig rig_;
  DumpState d_;
  std::string listing_;
};

TEST_F(PresenceTest, WholeCountDecides) {
  struct Case {
    int count;
    Number result, column9;
  };
  // The count of columns 1 to 9 decides; column9 still shows column 9 alone.
  const Case cases[] = {{0, 0, 0},  {1, 0, 1},  {2, 1, 2},  {3, 1, 3},  {9, 1, 9},
                        {10, 1, 0}, {11, 1, 1}, {20, 1, 0}, {21, 1, 1}, {100, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    TempDir dir;
    Rig rig;
    rig.fake_runner.on_run = [&](const std::string& text) {
      if (text == "dir > f_dir")
        write_file("f_dir", " Repertoire de /x\r\n\r\n" + summary(c.count) + "\r\n");
    };
    rig.files.open("qiv1.out", "O", execlog::kChannel);
    DumpState d;
    test_presence(rig.s, d);
    EXPECT_EQ(d.test_result, c.result);
    EXPECT_EQ(d.column9, c.column9);
    EXPECT_EQ(d.column10, 0);
    EXPECT_EQ(d.summary_line, summary(c.count));
    // A failed test deletes the dump summary; every test deletes the listing.
    std::vector<std::string> expected = {"dir > f_dir"};
    if (c.result == 0) expected.push_back("del remote.sum");
    expected.push_back("del f_dir");
    EXPECT_EQ(rig.fake_runner.texts(), expected);
  }
}

TEST_F(PresenceTest, LogHoldsTheSummaryLineThreeTimes) {
  const std::string s = summary(3);
  std::string log = run("entete\r\n\r\n" + s + "\r\n   1 rep(s)\r\n");
  EXPECT_EQ(log,
            " --- s/p transpresent: ---\r\n"
            "   - test presence fichier en retour: -\r\n"
            "entete\r\n"
            "\r\n" +
                s + "\r\n" +                                            // scanned
                "OK test trouve" + std::string(14, ' ') + s + "\r\n" +  // found
                "a$=" + std::string(11, ' ') + s + "qiv1=" + std::string(13, ' ') + " 3 qiv2=" +
                std::string(6, ' ') + " 0 \r\n" + "   -   fin s/p transpresent: -\r\n");
}

TEST_F(PresenceTest, FirstLineMayBeTheSummary) {
  run(summary(5) + "\r\n");
  EXPECT_EQ(d_.test_result, 1);
  // Shown once while scanning, once after "OK test trouvé".
  EXPECT_EQ(rig_.screen.row_text(1).substr(0, 38), summary(5));
  EXPECT_EQ(rig_.screen.row_text(2).substr(0, 14), "OK test trouv\x82");
}

TEST_F(PresenceTest, NearMissesDoNotStopTheScan) {
  // "Fichier" with a capital, and a 16-character line ending in "fichie".
  run("        1 Fichier(s)\r\n123456789 fichie\r\n" + summary(4) + "\r\n");
  EXPECT_EQ(d_.summary_line, summary(4));
  EXPECT_EQ(d_.test_result, 1);
}

TEST_F(PresenceTest, TheTailOfALongLineIsNeverTheSummary) {
  // An entry line of 255 bytes and more whose tail reads like a summary
  // line with 7 files: the real summary further down decides.
  const std::string entry = "24/12/2026  06:00            12 " + std::string(223, 'r');
  ASSERT_EQ(entry.size(), 255u);
  run(entry + summary(7) + "\r\n" + summary(1) + "\r\n");
  EXPECT_EQ(d_.summary_line, summary(1));
  EXPECT_EQ(d_.test_result, 0);
  EXPECT_EQ(d_.listed, 1);
}

TEST_F(PresenceTest, ListingWithoutSummaryEndsWithReadPastEnd) {
  try {
    run("Liste en anglais\r\n     3 file(s)\r\n");
    FAIL() << "no error";
  } catch (const Stop& stop) {
    EXPECT_EQ(stop.error, err::kInputPastEnd);
  }
  EXPECT_TRUE(file_exists("f_dir"));  // left for the operator to read
}

TEST_F(PresenceTest, MissingListingIsError53) {
  rig_.fake_runner.on_run = nullptr;
  try {
    test_presence(rig_.s, d_);
    FAIL() << "no error";
  } catch (const Stop& stop) {
    EXPECT_EQ(stop.error, err::kFileNotFound);
  }
}

}  // namespace
}  // namespace qiv
