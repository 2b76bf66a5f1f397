#include "qivcmd/batch.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/fakes.h"

namespace qiv::cmd {
namespace {

TEST(BatchLines, CrLfAndLfEndsAndTheEndMark) {
  EXPECT_EQ(batch_lines("@ECHO OFF\r\nREM x\r\nECHO a"),
            (std::vector<std::string>{"@ECHO OFF", "REM x", "ECHO a"}));
  EXPECT_EQ(batch_lines("a\nb\n\nc\n"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(batch_lines("a\r\nb\r\n\x1a"
                        "ECHO never\r\n"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(batch_lines("a\rb\r\n"), (std::vector<std::string>{"a\rb"})) << "a lone CR is data";
  EXPECT_TRUE(batch_lines("").empty());
}

TEST(ExpandParameters, PositionalEnvironmentAndPercent) {
  Environment env;
  env.set("DEST", "..\\DATA");
  env.set("Path", "/bin");
  // With shift 1, %0 reads params[1] ("un"), %1 reads params[2] ("deux") and %2 falls past the
  // end, so that row's expected text ends in a blank.
  const std::vector<std::string> params = {"conv.bat", "un", "deux"};
  struct Case {
    const char* line;
    std::size_t shift;
    const char* expanded;
  };
  const Case cases[] = {
      {"ECHO %0 %1 %2 %3", 0, "ECHO conv.bat un deux "},
      {"ECHO %0 %1 %2", 1, "ECHO un deux "},  // after one SHIFT
      {"COPY r*.* %DEST%", 0, "COPY r*.* ..\\DATA"},
      {"ECHO %dest%-%PATH%", 0, "ECHO ..\\DATA-/bin"},
      {"ECHO %UNDEFINED%x", 0, "ECHO x"},
      {"ECHO 100%% sur %1", 0, "ECHO 100% sur un"},
      {"ECHO 50% reste", 0, "ECHO 50% reste"},  // no closing '%'
      {"ECHO fin %", 0, "ECHO fin %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(expand_parameters(c.line, params, c.shift, env), c.expanded);
  }
}

TEST(Labels, FoundWithoutCaseAndWithOptionalColon) {
  // Two lines define fin, so an answer of 2 rather than 3 shows that the first one wins.
  const std::vector<std::string> lines = {"ECHO a", "  :Liste  commentaire", ":fin", ":fin"};
  EXPECT_EQ(find_label(lines, "liste"), 1u);
  EXPECT_EQ(find_label(lines, " :FIN"), 2u);
  EXPECT_EQ(find_label(lines, "fin x"), 2u);
  EXPECT_EQ(find_label(lines, "absent"), std::nullopt);
  EXPECT_EQ(find_label(lines, ""), std::nullopt);
  EXPECT_EQ(label_of("ECHO :x"), std::nullopt);
}

TEST(ParseIf, Conditions) {
  using T = IfLine::Test;
  struct Case {
    const char* tail;
    bool negated;
    T test;
    const char* left;
    const char* right;
    const char* command;
  };
  // NOT negates only as a word of its own: in " NOT==NOT ECHO oui" it is the left text, and
  // negated stays false.
  const Case cases[] = {
      {" EXIST ..\\DATA\\remote.sum GOTO liste", false, T::kExist, "..\\DATA\\remote.sum", "",
       "GOTO liste"},
      {" not exist f_dir echo absent", true, T::kExist, "f_dir", "", "echo absent"},
      {" ERRORLEVEL 2 GOTO erreur", false, T::kErrorlevel, "2", "", "GOTO erreur"},
      {" NOT ERRORLEVEL 1 ECHO ok", true, T::kErrorlevel, "1", "", "ECHO ok"},
      {" %1==x ECHO x", false, T::kEqual, "%1", "x", "ECHO x"},
      {" \"\"==\"\" ECHO vide", false, T::kEqual, "\"\"", "\"\"", "ECHO vide"},
      {" a == b ECHO diff", false, T::kEqual, "a", "b", "ECHO diff"},
      {" NOT a==a ECHO non", true, T::kEqual, "a", "a", "ECHO non"},
      {" NOT==NOT ECHO oui", false, T::kEqual, "NOT", "NOT", "ECHO oui"},
      {" \"a b\"==\"a b\" ECHO q", false, T::kEqual, "\"a b\"", "\"a b\"", "ECHO q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    const std::optional<IfLine> i = parse_if(c.tail);
    // Stops the test here on a failed parse, since the checks below dereference the optional.
    ASSERT_TRUE(i.has_value());
    EXPECT_EQ(i->negated, c.negated);
    EXPECT_EQ(i->test, c.test);
    EXPECT_EQ(i->left, c.left);
    EXPECT_EQ(i->right, c.right);
    EXPECT_EQ(i->command, c.command);
  }
  for (const char* bad : {"", " EXIST", " EXIST f", " ERRORLEVEL x ECHO", " a==b", " a b==c ECHO",
                          " NOT", " x ECHO"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_if(bad).has_value());
  }
}

TEST(Exists, FilesDirectoriesPatternsAndNul) {
  testing::TempDir dir;
  ::mkdir("DATA", 0755);
  testing::write_file("DATA/remote.sum", "");
  EXPECT_TRUE(exists("data\\REMOTE.SUM"));
  EXPECT_TRUE(exists("DATA"));
  EXPECT_TRUE(exists("DATA\\NUL"));
  EXPECT_TRUE(exists("DATA\\r*.*"));
  EXPECT_TRUE(exists(".."));
  EXPECT_FALSE(exists("DATA\\x*.*"));
  // No directory sum exists here, so the NUL ending alone does not make a name exist.
  EXPECT_FALSE(exists("sum\\NUL"));
  EXPECT_FALSE(exists("DATA\\remote.su"));
}

}  // namespace
}  // namespace qiv::cmd
