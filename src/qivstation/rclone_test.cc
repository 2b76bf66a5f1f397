// What `qivstation ship` reads of rclone's output: the destination's
// listing, a check's verdict per file and the hash it compared, and the
// one line of a failure.
#include "qivstation/rclone.h"

#include <gtest/gtest.h>

namespace qiv::station_tool {
namespace {

TEST(RcloneOutput, ListingGivesEachFileItsSize) {
  std::map<std::string, std::uint64_t> files;
  std::string why;
  // Three entries in the array: a plain file, a directory whose size is -1, and a file whose Path
  // holds an escaped tab.
  ASSERT_TRUE(parse_listing(
      "[\n{\"Path\":\"r001.dat\",\"Name\":\"r001.dat\",\"Size\":8,\"IsDir\":false},\n"
      "{\"Path\":\"versions\",\"Name\":\"versions\",\"Size\":-1,\"IsDir\":true},\n"
      "{\"Path\":\"versions/r\\tx\",\"Name\":\"r\\tx\",\"Size\":0,\"IsDir\":false}\n]",
      &files, &why));
  // The directory is left out, and its -1 never reaches the unsigned size. The key comes from
  // Path, not Name, so the nested file keeps "versions/", and the JSON escape has become a real
  // tab.
  EXPECT_EQ(files, (std::map<std::string, std::uint64_t>{{"r001.dat", 8}, {"versions/r\tx", 0}}));
  // An array that lacks its closing bracket fails even though its one entry is complete, so a
  // listing cut short can't pass for a shorter one. An object in place of the array fails too.
  EXPECT_FALSE(parse_listing("[{\"Path\":\"r1\",\"Size\":8}", &files, &why));
  EXPECT_FALSE(parse_listing("{}", &files, &why));
}

TEST(RcloneOutput, CheckSaysOfEachFile) {
  // Only the mark and one blank are cut from the front, so the blank that ends the r003 name must
  // survive. The line with an unknown mark and the one without a blank after its mark give no
  // entry.
  const std::map<std::string, char> v = parse_combined(
      "= r001.dat\n* r002.dat\n+ versions/r003 with blanks \n- r004\n! r005\n? odd\n=nospace\n");
  EXPECT_EQ(v, (std::map<std::string, char>{{"r001.dat", '='},
                                            {"r002.dat", '*'},
                                            {"versions/r003 with blanks ", '+'},
                                            {"r004", '-'},
                                            {"r005", '!'}}));
  EXPECT_EQ(hash_compared("2027/01/03 11:50:44 INFO  : Using md5 for hash comparisons\n"), "md5");
  EXPECT_EQ(hash_compared(
                "2027/01/03 11:50:50 ERROR : No common hash found - not using a hash for checks\n"),
            "");
}

TEST(RcloneOutput, FailureIsItsLastErrorLineWithoutItsDate) {
  RcloneRun run;
  run.started = true;
  run.exit = 1;
  run.log =
      "2027/01/03 11:50:51 NOTICE: Config file not found\n"
      "2027/01/03 11:50:51 ERROR : r1: sizes differ\n"
      "2027/01/03 11:50:51 Failed to create file system for \"centre:z\": couldn't connect SSH: "
      "connection refused\n";
  EXPECT_EQ(
      failure_line(run),
      "Failed to create file system for \"centre:z\": couldn't connect SSH: connection refused");
  // The log's own text can hold terminal escapes and run to any length; the line given back must
  // drop the escape byte and stay bounded.
  run.log = "2027/01/03 11:50:51 ERROR : \x1b[2J" + std::string(500, 'x') + "\n";
  const std::string line = failure_line(run);
  EXPECT_LE(line.size(), 303u);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  // With nothing in the log, a run marked as ended is explained by the time limit's variable
  // instead.
  run.log.clear();
  run.ended = true;
  EXPECT_NE(failure_line(run).find("QIV1_SHIP_MAX_SECONDS"), std::string::npos);
  RcloneRun missing;
  missing.start_error = ENOENT;
  EXPECT_NE(failure_line(missing).find("rclone"), std::string::npos);
}

}  // namespace
}  // namespace qiv::station_tool
