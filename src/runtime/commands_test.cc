#include "runtime/commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/marks.h"
#include "runtime/errors.h"
#include "testing/error_of.h"
#include "testing/fakes.h"
#include "testing/process_state.h"

namespace qiv {
namespace {

using testing::error_of;
using testing::FakeRunner;
using testing::FakeTerminal;

// Sets an environment variable for the test's length (nullptr: removes it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class CommandsTest : public ::testing::Test {
 protected:
  ScopedEnv comspec_{"COMSPEC", "/opt/station/qivcmd"};
  FakeRunner runner_;
  FakeTerminal terminal_;
  Screen screen_;
  Commands commands_{runner_, terminal_, screen_};
};

TEST_F(CommandsTest, HandsTheTextToTheInterpreterAsOneArgument) {
  commands_.run("copy ..\\local\\remote.sum ..\\sum");
  ASSERT_EQ(runner_.calls.size(), 1u);
  EXPECT_EQ(runner_.calls[0].program, "/opt/station/qivcmd");
  EXPECT_EQ(runner_.calls[0].argv,
            (std::vector<std::string>{"/opt/station/qivcmd", "/C",
                                      "copy ..\\local\\remote.sum ..\\sum"}));
}

TEST_F(CommandsTest, AnEmptyTextStartsTheInterpreterAlone) {
  commands_.run("");
  ASSERT_EQ(runner_.calls.size(), 1u);
  EXPECT_EQ(runner_.calls[0].argv, std::vector<std::string>{"/opt/station/qivcmd"});
}

TEST_F(CommandsTest, TheInterpreterIsTheValueFromItsFirstNonBlank) {
  ScopedEnv blanks("COMSPEC", "  \t/bin/qivcmd");
  commands_.run("heure");
  ASSERT_EQ(runner_.calls.size(), 1u);
  EXPECT_EQ(runner_.calls[0].program, "/bin/qivcmd");
}

TEST_F(CommandsTest, WithoutCOMSPECNothingRunsAndError5) {
  ScopedEnv none("COMSPEC", nullptr);
  // Only the exact name counts.
  ScopedEnv lower("comspec", "/bin/qivcmd");
  ScopedEnv longer("COMSPECX", "/bin/qivcmd");
  EXPECT_EQ(error_of([&] { commands_.run("heure"); }), err::kIllegalCall);
  EXPECT_TRUE(runner_.calls.empty());
  EXPECT_EQ(terminal_.draws + terminal_.suspends + terminal_.resumes, 0);
}

TEST_F(CommandsTest, TheCommandHasTheTerminalWhileItRuns) {
  screen_.place(12, 30);
  int draws = -1, suspends = -1, resumes = -1;
  runner_.on_run = [&](const std::string&) {
    draws = terminal_.draws;
    suspends = terminal_.suspends;
    resumes = terminal_.resumes;
  };
  commands_.run("heure");
  EXPECT_EQ(draws, 1);  // the screen as it stands, shown before handing over
  EXPECT_EQ(suspends, 1);
  EXPECT_EQ(resumes, 0);
  EXPECT_EQ(terminal_.resumes, 1);
  // The program's own cursor is unchanged by the command.
  EXPECT_EQ(screen_.row(), 12);
  EXPECT_EQ(screen_.col(), 30);
}

// The keys typed while a command runs are the command's (the runner passes
// Ctrl+C on as its break): the run goes on after it as after any command.
// A break marked before the command, the controller's, stays for the next
// shown item, which stops the run.
TEST_F(CommandsTest, TheRunGoesOnAfterACommandAndABreakMarkedBeforeStaysForTheScreen) {
  testing::CleanProcessState clean;
  marks::set_break();
  int runs = 0;
  runner_.on_run = [&runs](const std::string&) { ++runs; };
  EXPECT_NO_THROW(commands_.run("heure"));
  EXPECT_NO_THROW(commands_.run("..\\pgm\\remote -c 0 -d 7.0 -g 24.0 -s"));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(terminal_.resumes, terminal_.suspends);
  EXPECT_TRUE(marks::break_pending());
  std::optional<Stop::Cause> stopped;
  try {
    screen_.show("Vidage");
  } catch (const Stop& s) {
    stopped = s.cause;
  }
  EXPECT_EQ(stopped, std::optional(Stop::Cause::kBreak));
}

TEST_F(CommandsTest, AnInterpreterThatCannotStartRaisesAfterTheTerminalIsBack) {
  testing::TempDir dir;
  ::mkdir("bin", 0755);
  struct Case {
    const char* comspec;
    int errno_value;
    int error;
  };
  const Case cases[] = {
      {"bin/qivcmd", ENOENT, err::kFileNotFound},    {"nowhere/qivcmd", ENOENT, err::kPathNotFound},
      {"bin/qivcmd/x", ENOTDIR, err::kPathNotFound}, {"bin/qivcmd", ENOMEM, err::kOutOfMemory},
      {"bin/qivcmd", EACCES, err::kAccessDenied},    {"bin/qivcmd", ENOEXEC, err::kAccessDenied},
      {"bin/qivcmd", E2BIG, err::kInternal},
  };
  for (const Case& c : cases) {
    ScopedEnv comspec("COMSPEC", c.comspec);
    runner_.result = c.errno_value;
    const int resumes = terminal_.resumes;
    EXPECT_EQ(error_of([&] { commands_.run("heure"); }), c.error)
        << c.comspec << " " << c.errno_value;
    EXPECT_EQ(terminal_.resumes, resumes + 1);
  }
}

class CommandsCdTest : public CommandsTest {
 protected:
  void SetUp() override {
    ::mkdir("pgm", 0755);
    ::mkdir("local", 0755);
    ASSERT_EQ(::chdir("pgm"), 0);
    pgm_ = here();
    local_ = std::filesystem::path(pgm_).parent_path().string() + "/local";
  }
  static std::string here() { return std::filesystem::current_path().string(); }
  testing::TempDir dir_;
  std::string pgm_, local_;
};

TEST_F(CommandsCdTest, ACdCommandMovesThisProcessToo) {
  commands_.run("cd ..\\local");
  EXPECT_EQ(here(), local_);
  commands_.run("CD ..\\PGM");
  EXPECT_EQ(here(), pgm_);
  EXPECT_EQ(runner_.texts(), (std::vector<std::string>{"cd ..\\local", "CD ..\\PGM"}));
}

TEST_F(CommandsCdTest, OtherCommandsAndFailedCdLeaveTheDirectory) {
  const char* texts[] = {"cd ..\\nowhere", "cd", "cdx ..", "echo cd ..", "dir .."};
  for (const char* text : texts) {
    EXPECT_EQ(error_of([&] { commands_.run(text); }), 0) << text;
    EXPECT_EQ(here(), pgm_) << text;
  }
  // An interpreter that did not start changed nothing either.
  runner_.result = ENOENT;
  EXPECT_EQ(error_of([&] { commands_.run("cd ..\\local"); }), err::kPathNotFound);
  EXPECT_EQ(here(), pgm_);
}

// The checked cd: the run goes on only in the directory the command was to
// reach; otherwise error 76, after the command ran, and nothing moved.
TEST_F(CommandsCdTest, ACheckedCdEndsTheRunUnlessItArrived) {
  struct Case {
    const char* text;
    const char* directory;
    int error;
    const char* where;  // "local" or "pgm" afterwards
  };
  const Case cases[] = {
      {"cd ..\\local", "..\\local", 0, "local"},
      {"cd ..\\LOCAL", "..\\Local", 0, "local"},
      {"cd ..\\nowhere", "..\\nowhere", err::kPathNotFound, "pgm"},
      // A directory that is there, but not the one the command went to.
      {"cd .", "..\\local", err::kPathNotFound, "pgm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(::chdir(pgm_.c_str()), 0);
    runner_.calls.clear();
    EXPECT_EQ(error_of([&] { commands_.run_cd_checked(c.text, c.directory); }), c.error);
    EXPECT_EQ(runner_.texts(), std::vector<std::string>{c.text});
    EXPECT_EQ(here(), std::string(c.where) == "local" ? local_ : pgm_);
  }
}

}  // namespace
}  // namespace qiv
