#include "qivcmd/listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qivcmd/command_line.h"
#include "qivcmd/interpreter.h"
#include "testing/fakes.h"

extern char** environ;

namespace qiv::cmd {
namespace {

// An empty line gives an empty element, and nothing is added after the last CR LF. A tail without
// CR LF fails the test and is dropped.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    // Searching for the pair leaves a lone CR or LF inside its line, where the checks can see it.
    const std::size_t end = bytes.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
    if (end == std::string::npos) break;
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Columns 11 to 17, as the presence test reads them.
std::string columns_11_to_17(const std::string& line) {
  // Column 11 is index 10. The size test is needed for the blank second line, where substr(10)
  // would throw.
  return line.size() < 11 ? std::string() : line.substr(10, 7);
}

struct Listed {
  int status;
  std::vector<std::string> lines;
  std::string err;
};

// Each call makes a new interpreter, so no interpreter state passes from one listing to the next.
Listed list(const std::string& args = "") {
  StringOutput out, err;
  Interpreter shell(out, err, Environment::from(environ));
  const int status = shell.run_line("DIR " + args);
  return {status, lines_of(out.bytes), err.bytes};
}

// The one line with "fichier" in columns 11 to 17.
std::string summary_of(const Listed& l) {
  // Without a match this stays empty: substr(0, 9) on the result is then harmless, but substr(10,
  // ...) would throw.
  std::string found;
  int count = 0;
  for (const std::string& line : l.lines) {
    if (columns_11_to_17(line) == "fichier") {
      found = line;
      ++count;
    }
  }
  EXPECT_EQ(count, 1) << "exactly one summary line";
  return found;
}

class DirListing : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(DirListing, SummaryCountEndsInColumnNine) {
  struct Case {
    int files;
    const char* columns_1_to_10;
  };
  const Case cases[] = {
      {0, "        0 "},  {1, "        1 "},  {9, "        9 "},
      {10, "       10 "}, {11, "       11 "}, {100, "      100 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    testing::TempDir d;
    ::mkdir("sub", 0755);  // directories never count as files
    for (int i = 0; i < c.files; ++i) testing::write_file("r" + std::to_string(i) + ".obs", "abc");
    const Listed l = list();
    EXPECT_EQ(l.status, 0);
    const std::string summary = summary_of(l);
    EXPECT_EQ(summary.substr(0, 10), c.columns_1_to_10);
    EXPECT_EQ(summary.substr(10, 10), "fichier(s)");
    EXPECT_NE(summary.find(" " + group_digits(3u * static_cast<unsigned>(c.files)) + " octets"),
              std::string::npos)
        << summary;
    // Header, blank line, ".", "..", "sub", the files, the two summary lines.
    EXPECT_EQ(l.lines.size(), static_cast<std::size_t>(c.files) + 7);
    EXPECT_EQ(l.lines.back().substr(0, 24), "        3 r\x82pertoire(s) ");
  }
}

TEST_F(DirListing, NoNameCanPutTheWordWhereTheSummaryIs) {
  const std::vector<std::string> names = {
      "abcdefghijfichier",                   // "fichier" in columns 11 to 17 if names came first
      "        9 fichier(s)",                // a whole fake summary line
      "x\r\n        9 fichier(s) 0 octets",  // and one that would start a new line
      "fichier",
      "fichiers.txt",
      "0123456789fichier.obs",
  };
  for (const std::string& n : names) testing::write_file(n, "");
  const Listed l = list();
  const std::string summary = summary_of(l);
  EXPECT_EQ(summary.substr(0, 9), "        6");
  // Every entry line holds its whole name at its end, shown safely.
  EXPECT_EQ(l.lines.size(), names.size() + 6);
  bool found = false;
  for (const std::string& line : l.lines) {
    if (line.find("x??        9 fichier(s) 0 octets") != std::string::npos) found = true;
  }
  EXPECT_TRUE(found) << "CR and LF in a name are shown as '?'";
}

// A 255-byte name ending in a fake summary, and a deep directory: no line
// is long enough to reach the reader in two pieces, so no tail of a line
// can be read as the summary line.
TEST_F(DirListing, NoLineIsLongerThan255Bytes) {
  // The false summary takes 20 bytes and the name 235 + 20 = 255. Uncut, its entry line would be
  // 33 + 255 = 288 bytes long.
  const std::string fake = "        7 fichier(s)";
  const std::string name = std::string(255 - fake.size(), 'r') + fake;
  testing::write_file(name, "");
  // The same path is built twice, with '/' for mkdir and with '\' for DIR. Its 30 levels add 410
  // bytes to the current directory, far more than the 240 that fit after the heading.
  std::string deep = ".", written;
  for (int i = 0; i < 30; ++i) {
    deep += "/repertoire_" + std::to_string(i);
    written += (i ? "\\repertoire_" : "repertoire_") + std::to_string(i);
    ::mkdir(deep.c_str(), 0755);
  }
  for (const std::string& where : {std::string(), written}) {
    const Listed l = list(where);
    for (const std::string& line : l.lines) EXPECT_LE(line.size(), 255u) << line;
  }
  const Listed l = list();
  // The count must be the real 1, not the 7 in the name.
  EXPECT_EQ(summary_of(l).substr(0, 9), "        1");
  bool cut = false;
  // 219 bytes of the name are kept, all of them from its 235 leading 'r', so the false summary is
  // cut off entirely.
  for (const std::string& line : l.lines) cut = cut || line.ends_with(std::string(10, 'r') + "...");
  EXPECT_TRUE(cut) << "the long name is shown cut, with its mark";
  const Listed inner = list(written);
  // front() on an empty vector is undefined, so the test has to stop here if nothing was listed.
  ASSERT_FALSE(inner.lines.empty()) << inner.err;
  EXPECT_NE(inner.lines.front().find("..."), std::string::npos) << inner.lines.front();
}

TEST_F(DirListing, EntryLinesDateFirstNameLastSortedDotsFirst) {
  testing::write_file("b.txt", std::string(1234, 'x'));
  testing::write_file("A.TXT", "");
  ::mkdir("DATA", 0755);
  ::symlink("b.txt", "lien");
  ::mkfifo("rfifo", 0644);
  // Only the modification time is set, which lets the whole line of b.txt be compared. The zone
  // must be UTC for "12:00", and tzset makes the change take effect, since localtime_r need not
  // read TZ itself.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1704110400, 0}};  // 2024-01-01 12:00:00 UTC
  ::utimensat(AT_FDCWD, "b.txt", times, AT_SYMLINK_NOFOLLOW);
  ::setenv("TZ", "UTC", 1);
  ::tzset();

  const Listed l = list();
  // Heading, blank line, seven entries and two summary lines. The fixed indexes below depend on
  // this count, hence ASSERT.
  ASSERT_EQ(l.lines.size(), 11u);
  char* real = ::realpath(".", nullptr);
  EXPECT_EQ(l.lines[0], std::string(" R\x82pertoire de ") + real);
  std::free(real);
  EXPECT_EQ(l.lines[1], "");
  // Byte order would put "DATA" before "b.txt"; the comparison without case puts it after.
  const std::vector<std::string> order = {".", "..", "A.TXT", "b.txt", "DATA", "lien", "rfifo"};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string& line = l.lines[2 + i];
    // The blank before the name is compared too, so the line for ".." cannot pass for ".".
    EXPECT_EQ(line.substr(line.size() - order[i].size() - 1), " " + order[i]);
    EXPECT_EQ(line[2], '/');
    EXPECT_EQ(line[5], '/');
    EXPECT_EQ(line[14], ':');
  }
  EXPECT_EQ(l.lines[5], "01/01/2024  12:00          1 234 b.txt");
  EXPECT_NE(l.lines[6].find("<REP>"), std::string::npos);
  EXPECT_NE(l.lines[7].find("<LIEN>"), std::string::npos);
  EXPECT_NE(l.lines[8].find("<AUTRE>"), std::string::npos);
  // Only the two regular files count, links and FIFOs do not.
  EXPECT_EQ(l.lines[9].substr(0, 21), "        2 fichier(s) ");
  // A.TXT is empty and the link adds nothing, so the total is that of b.txt alone.
  EXPECT_NE(l.lines[9].find(" 1 234 octets"), std::string::npos);
  EXPECT_EQ(l.lines[10].substr(0, 10), "        3 ");
}

TEST_F(DirListing, PatternsAndDirectoriesAsArguments) {
  ::mkdir("DATA", 0755);
  testing::write_file("DATA/remote.sum", "12");
  testing::write_file("DATA/rinex.obs", "1");
  // A name without a dot, which "*.*" must still match: the first listing below counts 3 files.
  testing::write_file("DATA/f_dir", "");
  ::chdir("DATA");
  ::mkdir("../pgm", 0755);
  ::chdir("../pgm");

  Listed l = list("..\\data");  // case does not matter
  EXPECT_EQ(l.status, 0);
  EXPECT_EQ(summary_of(l).substr(0, 9), "        3");
  // The argument was typed in lower case, but the heading shows the name as it is on disk.
  EXPECT_NE(l.lines[0].find("/DATA"), std::string::npos);

  l = list("..\\DATA\\r*");  // no dot: any extension
  EXPECT_EQ(summary_of(l).substr(0, 9), "        2");
  // Heading, blank line, remote.sum, rinex.obs and two summary lines.
  EXPECT_EQ(l.lines.size(), 6u) << "no . nor .. for r*";

  l = list("..\\DATA\\*.sum /w");
  EXPECT_EQ(summary_of(l).substr(0, 9), "        1");

  l = list("..\\DATA\\x*.*");
  EXPECT_EQ(l.status, 1);
  EXPECT_EQ(summary_of(l).substr(0, 9), "        0") << "summary even when nothing matches";
  EXPECT_NE(l.err.find("Fichier introuvable"), std::string::npos);
}

TEST_F(DirListing, RefusesWhatItCannotList) {
  struct Case {
    const char* args;
    const char* message;
  };
  // The wildcard in the first case skips the directory test, so the missing directory is found out
  // when its entries are read. dir_command looks at no name after the first, so the second word of
  // "a b" has to be refused before it runs.
  const Case cases[] = {
      {"nowhere\\*.*", "Chemin d'acc\x8as introuvable"},
      {"C:\\DATA", "lecteur"},
      {"/X", "Param\x8atre non valide - /X"},
      {"a b", "Trop de param\x8atres"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Listed l = list(c.args);
    EXPECT_EQ(l.status, 1);
    EXPECT_NE(l.err.find(c.message), std::string::npos) << l.err;
  }
}

TEST(DisplayName, CodePage437OrQuestionMarks) {
  EXPECT_EQ(display_name("remote.sum"), "remote.sum");
  EXPECT_EQ(display_name("donn\xc3\xa9"
                         "es"),
            "donn\x82"
            "es");                               // é in UTF-8
  EXPECT_EQ(display_name("\xe2\x82\xac"), "?");  // € has no code page 437 form
  EXPECT_EQ(display_name("a\xff"
                         "b"),
            "a?b");  // not UTF-8
  // Glyphs whose code page 437 bytes are control bytes: ♪ (0x0D), → (0x1A).
  EXPECT_EQ(display_name("\xe2\x99\xaa\xe2\x86\x92"), "??");
  EXPECT_EQ(display_name("a\tb\x7f"), "a?b?");
}

TEST(GroupDigits, BlankBetweenThousands) {
  EXPECT_EQ(group_digits(0), "0");
  EXPECT_EQ(group_digits(999), "999");
  EXPECT_EQ(group_digits(1000), "1 000");
  EXPECT_EQ(group_digits(1234567), "1 234 567");
  // With six digits the first group is full, and no blank may come before it.
  EXPECT_EQ(group_digits(100000), "100 000");
  EXPECT_EQ(group_digits(12345), "12 345");
  // Larger than 32 bits can hold, so the value must stay 64 bits wide all the way.
  EXPECT_EQ(group_digits(85089325056), "85 089 325 056");
}

}  // namespace
}  // namespace qiv::cmd
