#include "qivcmd/wildcard.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/fakes.h"

namespace qiv::cmd {
namespace {

TEST(WildcardMatch, NameAndExtensionRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.*", "remote.sum", true},
      {"*.*", "f_dir", true},  // no dot at all
      {"*.*", ".", true},
      {"*.*", ".profile", true},
      {"r*.*", "rinex.obs", true},
      {"r*.*", "R240101A.OBS", true},
      {"r*.*", "r", true},
      {"r*.*", "remote.sum", true},
      {"r*.*", "f_dir", false},
      {"r*.*", "xr.obs", false},
      {"r*.*", "rinex.2024.obs", true},  // long names are matched whole
      {"*.obs", "rinex.2024.obs", true},
      {"*.2024", "rinex.2024.obs", false},
      {"r*", "remote", true},
      {"r*", "remote.sum", false},  // no dot in the pattern: no extension
      {"r*.", "remote", true},
      {"r*.", "remote.sum", false},
      {"remote.sum", "REMOTE.SUM", true},
      {"remote.sum", "remote.su", false},
      {"r?.txt", "r1.txt", true},
      {"r?.txt", "r.txt", true},  // '?' may match nothing at the end of a part
      {"r?.txt", "r12.txt", false},
      {"?x", "x", false},
      {"*.?", "a.b", true},
      {"*.?", "a", true},
      {"*s*.sum", "transfer.sum", true},
      {"*.*", "nom avec blancs", true},
      // Runs of stars are one star; '?' and stars mixed.
      {"**r**.**", "remote.sum", true},
      {"*?*?*", "ab", true},
      {"*?*?*x", "abx", true},
      {"a*b*c", "abcbc", true},
      {"a*b*c", "abcb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches);
  }
}

// A pattern full of stars against a long name that it does not match: the
// matcher must answer at once, not after trying every way to split it.
TEST(WildcardMatch, RunsOfStarsStayCheap) {
  const std::string name(44, 'a');
  for (const char* pattern :
       {"**********x.*", "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", "?*?*?*?*?*?*?*?*?*?*x"}) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(wildcard_match(pattern, name));
    EXPECT_FALSE(wildcard_match(pattern, name + ".obs"));
  }
  EXPECT_TRUE(wildcard_match("**********a.*", name + ".obs"));
}

TEST(SplitPath, CutsBeforeTheLastComponent) {
  struct Case {
    const char* written;
    const char* written_dir;
    const char* dir;
    const char* last;
  };
  const Case cases[] = {
      {"r*.*", "", ".", "r*.*"},
      {"..\\DATA\\r*.*", "..\\DATA\\", "../DATA", "r*.*"},
      {"..\\sum\\", "..\\sum\\", "../sum", ""},
      {"\\tmp", "\\", "/", "tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const PathPattern p = split_path(c.written);
    EXPECT_EQ(p.written_dir, c.written_dir);
    EXPECT_EQ(p.dir, c.dir);
    EXPECT_EQ(p.last, c.last);
  }
}

class DirectoryLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"remote.sum", "REMOTE.SUM", "Remote.Sum", "rinex.obs", "f_dir"}) {
      testing::write_file(n, "x");
    }
    ::mkdir("rdir", 0755);
  }
  testing::TempDir dir_;
};

TEST_F(DirectoryLookup, MatchingEntries) {
  int error = -1;
  EXPECT_EQ(
      matching_entries(".", "r*.*", false, &error),
      (std::vector<std::string>{"REMOTE.SUM", "Remote.Sum", "rdir", "remote.sum", "rinex.obs"}));
  EXPECT_EQ(error, 0);
  // Without wildcards a name designates one entry only.
  EXPECT_EQ(matching_entries(".", "REMOTE.SUM", false, &error),
            (std::vector<std::string>{"REMOTE.SUM"}));
  EXPECT_EQ(matching_entries(".", "*.*", true, &error).front(), ".");
  EXPECT_TRUE(matching_entries(".", "r*.*", true, &error).front() != ".");
  EXPECT_TRUE(matching_entries("no-such-dir", "*.*", true, &error).empty());
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace qiv::cmd
