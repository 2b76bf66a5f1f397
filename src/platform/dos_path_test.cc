/*
 * Checks the lookup rules against real files, and the pure string helpers without any. The
 * StationDir tests start inside pgm with sibling directories of mixed case, so many of their names
 * climb out through "..", while DirectoryLookup puts three spellings of one name side by side,
 * which needs a file system that distinguishes case. Both fixtures write through relative names
 * and so depend on the current directory, which the whole process shares.
 */
#include "platform/dos_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/fakes.h"

namespace qiv::dospath {
namespace {

using qiv::testing::TempDir;
using qiv::testing::write_file;

std::string cwd() { return std::filesystem::current_path().string(); }

// A station laid out as the controller finds it, entered at "pgm".
class StationDir : public ::testing::Test {
 protected:
  // The chdir comes last because the names before it are relative to the parent of pgm.
  void SetUp() override {
    ::mkdir("pgm", 0755);
    ::mkdir("local", 0755);
    ::mkdir("DATA", 0755);
    write_file("pgm/QIV1.OUT", "old log");
    write_file("local/Remote.Sum", "summary");
    ASSERT_EQ(::chdir("pgm"), 0);
  }
  TempDir dir_;
};

TEST_F(StationDir, ResolvesComponentsWithoutRegardToCase) {
  struct Case {
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"qiv1.out", "QIV1.OUT"},  // existing file reused
      {"QIV1.OUT", "QIV1.OUT"},
      {"new.txt", "new.txt"},  // new name keeps its case
      {"New.TXT", "New.TXT"},
      {"..\\local", "../local"},
      {"..\\LOCAL\\remote.sum", "../local/Remote.Sum"},
      {"../local/REMOTE.SUM", "../local/Remote.Sum"},  // '/' also separates
      {"..\\data", "../DATA"},
      {"..\\nowhere\\File.x", "../nowhere/File.x"},  // below a missing directory
      {".\\qiv1.out", "./QIV1.OUT"},
      {"..\\local\\", "../local/"},
      {"..\\\\local", "../local"},  // doubled separator
      {"", ""},
  };
  // resolve creates nothing, so new.txt and New.TXT both go on matching no entry throughout the
  // loop.
  for (const Case& c : cases) EXPECT_EQ(resolve(c.name), c.path) << c.name;
}

TEST_F(StationDir, ExactMatchWinsThenFirstInByteOrder) {
  // Remote.Sum already exists from SetUp, so three spellings now compete. The last query,
  // REMOTE.sum, equals none of them and falls to the byte-order rule.
  write_file("../local/remote.sum", "exact");
  write_file("../local/REMOTE.SUM", "upper");
  EXPECT_EQ(resolve("..\\local\\remote.sum"), "../local/remote.sum");
  EXPECT_EQ(resolve("..\\local\\Remote.Sum"), "../local/Remote.Sum");
  // "REMOTE.SUM" < "Remote.Sum" < "remote.sum" in byte order.
  EXPECT_EQ(resolve("..\\local\\REMOTE.sum"), "../local/REMOTE.SUM");
}

TEST_F(StationDir, AbsolutePathsStartAtTheRoot) {
  EXPECT_EQ(resolve("\\"), "/");
  EXPECT_EQ(resolve("/"), "/");
  // Uses the machine's own root: DEV and NULL have no exact match there, so the listings of / and
  // /dev supply the lower case.
  EXPECT_EQ(resolve("\\DEV\\NULL"), "/dev/null");
  EXPECT_EQ(resolve(cwd() + "/qiv1.out"), cwd() + "/QIV1.OUT");
}

TEST(SameName, IgnoresTheCaseOfAsciiLettersOnly) {
  EXPECT_TRUE(same_name("Remote.Sum", "REMOTE.SUM"));
  EXPECT_TRUE(same_name("", ""));
  EXPECT_FALSE(same_name("remote.sum", "remote.su"));
  EXPECT_FALSE(same_name("r\x82sum", "r\x90sum"));  // é and É differ
  // [ is 0x5B and { is 0x7B, 32 apart just like the two cases of a letter, so folding by that
  // difference without a range check would make these equal.
  EXPECT_FALSE(same_name("a[", "A{"));              // not letters
}

TEST(HasDrive, LetterAndColonOnly) {
  EXPECT_TRUE(has_drive("C:"));
  EXPECT_TRUE(has_drive("a:\\x"));
  EXPECT_FALSE(has_drive("1:"));
  EXPECT_FALSE(has_drive("C"));
  EXPECT_FALSE(has_drive("..\\C:"));
  EXPECT_FALSE(has_drive(""));
}

TEST_F(StationDir, ChangeDirectoryFollowsTheResolvedName) {
  const std::string pgm = cwd();
  EXPECT_EQ(change_directory("  ..\\LOCAL  "), 0);
  EXPECT_EQ(cwd(), std::filesystem::path(pgm).parent_path().string() + "/local");
  // This name is relative to local, so it also relies on the first change having taken effect.
  EXPECT_EQ(change_directory("..\\pgm"), 0);
  EXPECT_EQ(cwd(), pgm);
}

TEST_F(StationDir, ChangeDirectoryFailureLeavesTheDirectory) {
  const std::string pgm = cwd();
  EXPECT_EQ(change_directory("..\\sum"), ENOENT);
  // The name resolves to the regular file QIV1.OUT, so the lookup succeeds and it is the change of
  // directory itself that is refused.
  EXPECT_EQ(change_directory("qiv1.out"), ENOTDIR);
  EXPECT_EQ(cwd(), pgm);
}

TEST(ParseCd, RecognisesCdAndChdir) {
  struct Case {
    const char* line;
    bool is_cd;
    const char* arg;
  };
  const Case cases[] = {
      {"cd ..\\local", true, "..\\local"},
      {"CD ..\\pgm", true, "..\\pgm"},
      {"Chdir  x  ", true, "x"},
      {"  @cd dir", true, "dir"},
      {"@ @ CD dir", true, "dir"},
      {"cd..", true, ".."},
      {"cd.", true, "."},
      {"cd\\", true, "\\"},
      {"cd\\x", true, "\\x"},
      {"cd", true, ""},
      {"cd   ", true, ""},
      {"chdir", true, ""},
      {"cd\tdir", true, "dir"},
      {"cdx", false, ""},
      {"chdirx", false, ""},
      {"cd/x", false, ""},
      {"dir", false, ""},
      {"echo cd x", false, ""},
      {"", false, ""},
      {"c", false, ""},
  };
  for (const Case& c : cases) {
    // A value that no case expects: for "cd" alone, the comparison with an empty argument passes
    // only if parse_cd really wrote to arg.
    std::string arg = "untouched";
    EXPECT_EQ(parse_cd(c.line, &arg), c.is_cd) << c.line;
    if (c.is_cd) {
      EXPECT_EQ(arg, c.arg) << c.line;
    }
  }
}

class DirectoryLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"remote.sum", "REMOTE.SUM", "Remote.Sum", "rinex.obs", "f_dir"}) {
      write_file(n, "x");
    }
  }
  TempDir dir_;
};

TEST_F(DirectoryLookup, ExactNameWinsThenFirstInByteOrder) {
  EXPECT_EQ(find_entry(".", "remote.sum"), "remote.sum");
  EXPECT_EQ(find_entry(".", "REMOTE.sum"), "REMOTE.SUM");  // "REMOTE.SUM" < "Remote.Sum"
  EXPECT_EQ(find_entry("", "remote.SUM"), "REMOTE.SUM");
  EXPECT_EQ(find_entry(".", "none"), "");
  // Here the listing itself fails, which gives the same empty result as a name without a match.
  EXPECT_EQ(find_entry("no-such-dir", "f_dir"), "");
  EXPECT_EQ(named_entries(".", "Remote.Sum"),
            (std::vector<std::string>{"Remote.Sum", "REMOTE.SUM", "remote.sum"}));
  // The same rule over a list in any order, and for the paths resolved.
  EXPECT_EQ(choose_entry({"remote.sum", "Remote.Sum", "REMOTE.SUM"}, "REMOTE.sum"), "REMOTE.SUM");
  // remote.sum comes first in the list and matches loosely, but the scan goes on and the exact
  // name wins.
  EXPECT_EQ(choose_entry({"remote.sum", "Remote.Sum"}, "Remote.Sum"), "Remote.Sum");
  EXPECT_EQ(resolve("REMOTE.sum"), "REMOTE.SUM");
  EXPECT_EQ(resolve("F_DIR"), "f_dir");
}

TEST(AsciiRules, OnlyAsciiLettersHaveACase) {
  // The byte 0x82 lies outside both letter ranges and passes through unchanged.
  EXPECT_EQ(upper("r2rin_iq.bat \x82"), "R2RIN_IQ.BAT \x82");
  EXPECT_EQ(lower("QIV1.OUT \x90"), "qiv1.out \x90");
  EXPECT_EQ(trim(" \tcd ..\t "), "cd ..");
  EXPECT_TRUE(is_blank('\t'));
  EXPECT_FALSE(is_blank('\r'));
}

}  // namespace
}  // namespace qiv::dospath
