#include "qivcmd/command_line.h"

#include <gtest/gtest.h>

namespace qiv::cmd {
namespace {

using Kind = Redirection::Kind;

// Expected pieces of one line. In both readings the tail keeps its leading blank, so "cd ..\local"
// has the tail " ..\local".
struct LineCase {
  const char* line;
  const char* name;
  const char* after_name;
  const char* program;
  const char* after_program;
  bool quiet;
};

// Each row checks both cuts: "r2rin_iq.bat" is the name "r2rin_iq" with tail ".bat", but one whole
// program word.
TEST(ParseCommandLine, NameEndsAtBlankBackslashSlashDotAndAngles) {
  const LineCase cases[] = {
      {"cd..", "cd", "..", "cd..", "", false},
      {"cd ..\\local", "cd", " ..\\local", "cd", " ..\\local", false},
      {"CD\\pgm", "CD", "\\pgm", "CD\\pgm", "", false},
      {"dir/w", "dir", "/w", "dir", "/w", false},
      {"echo.", "echo", ".", "echo.", "", false},
      {"  @ECHO OFF", "ECHO", " OFF", "ECHO", " OFF", true},
      {"..\\pgm\\remote -c 0 -d 7.0 -g 24.0 -s", "", "..\\pgm\\remote -c 0 -d 7.0 -g 24.0 -s",
       "..\\pgm\\remote", " -c 0 -d 7.0 -g 24.0 -s", false},
      {"r2rin_iq.bat", "r2rin_iq", ".bat", "r2rin_iq.bat", "", false},
      {"heure", "heure", "", "heure", "", false},
      {"\t del r*.*", "del", " r*.*", "del", " r*.*", false},
      {"\"my prog\" a", "\"my", " prog\" a", "my prog", " a", false},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    const CommandLine cl = parse_command_line(c.line);
    EXPECT_EQ(cl.error, "");
    EXPECT_EQ(cl.name, c.name);
    EXPECT_EQ(cl.after_name, c.after_name);
    EXPECT_EQ(cl.program, c.program);
    EXPECT_EQ(cl.after_program, c.after_program);
    EXPECT_EQ(cl.quiet, c.quiet);
    EXPECT_TRUE(cl.redirections.empty());
  }
}

struct RedirectionCase {
  const char* line;
  const char* text;  // what is left to run
  std::vector<std::pair<Kind, std::string>> redirections;
};

TEST(ParseCommandLine, RedirectionsAreTakenOutAnywhereInTheLine) {
  const RedirectionCase cases[] = {
      {"dir > f_dir", "dir ", {{Kind::kOutput, "f_dir"}}},
      {"dir>f_dir", "dir", {{Kind::kOutput, "f_dir"}}},
      {"> f_dir dir", "dir", {{Kind::kOutput, "f_dir"}}},
      {"type x >> ..\\sum\\log", "type x ", {{Kind::kAppend, "..\\sum\\log"}}},
      {"prog <in.txt >out.txt arg",
       "prog   arg",
       {{Kind::kInput, "in.txt"}, {Kind::kOutput, "out.txt"}}},
      {"echo a>f b", "echo a b", {{Kind::kOutput, "f"}}},
      {"echo \"a > b\" > \"x y\"", "echo \"a > b\" ", {{Kind::kOutput, "x y"}}},
  };
  for (const RedirectionCase& c : cases) {
    SCOPED_TRACE(c.line);
    const CommandLine cl = parse_command_line(c.line);
    EXPECT_EQ(cl.error, "");
    EXPECT_EQ(cl.text, c.text);
    ASSERT_EQ(cl.redirections.size(), c.redirections.size());
    for (std::size_t i = 0; i < c.redirections.size(); ++i) {
      EXPECT_EQ(cl.redirections[i].kind, c.redirections[i].first);
      EXPECT_EQ(cl.redirections[i].target, c.redirections[i].second);
    }
  }
}

TEST(ParseCommandLine, MissingTargetAndPipesAreErrors) {
  for (const char* line : {"dir >", "dir >>  ", "prog <", "dir | more", "echo a > | b"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(parse_command_line(line).error, "");
  }
}

TEST(SplitWords, SwitchesStartAtSlashAndQuotesGroup) {
  struct Case {
    const char* tail;
    std::vector<std::pair<std::string, bool>> words;
  };
  // A '/' inside quotes starts no switch, and an empty pair of quotes still counts as a word.
  const Case cases[] = {
      {" r*.* ..\\DATA", {{"r*.*", false}, {"..\\DATA", false}}},
      {"/w", {{"/w", true}}},
      {" r*.*/y x", {{"r*.*", false}, {"/y", true}, {"x", false}}},
      {"/W/P", {{"/W", true}, {"/P", true}}},
      {" \"a b/c\" d", {{"a b/c", false}, {"d", false}}},
      {" \"\" x", {{"", false}, {"x", false}}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    const std::vector<Word> words = split_words(c.tail);
    ASSERT_EQ(words.size(), c.words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i].text, c.words[i].first);
      EXPECT_EQ(words[i].is_switch, c.words[i].second);
    }
  }
}

TEST(SplitArguments, ProgramsGetBlankSeparatedWordsWithSlashesIntact) {
  EXPECT_EQ(split_arguments(" -c 0 -d 7.0 -g 24.0 -s"),
            (std::vector<std::string>{"-c", "0", "-d", "7.0", "-g", "24.0", "-s"}));
  EXPECT_EQ(split_arguments(" /x a/b\t\"c d\"e"), (std::vector<std::string>{"/x", "a/b", "c de"}));
  EXPECT_EQ(split_arguments(" \"\" ; $HOME `x`"),
            (std::vector<std::string>{"", ";", "$HOME", "`x`"}));
}

}  // namespace
}  // namespace qiv::cmd
