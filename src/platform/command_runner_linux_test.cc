#include "platform/command_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/marks.h"
#include "testing/fakes.h"
#include "testing/process_state.h"

namespace qiv {
namespace {

using testing::file_exists;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(SpawnRunner, RunsAProgramWhateverItsExitStatus) {
  SpawnRunner runner;
  EXPECT_EQ(runner.run("/bin/true", {"/bin/true"}), 0);
  EXPECT_EQ(runner.run("/bin/false", {"/bin/false"}), 0);
}

TEST(SpawnRunner, IdleIsCalledEachSecondWhileAChildRunsAndAtItsEnd) {
  // A short child still gives one call (its end), so a chain of commands
  // that each end within the second keeps the watchdog fed; a long one
  // gives one a second, none once nothing runs.
  SpawnRunner runner;
  int calls = 0;
  runner.set_idle([&calls] { ++calls; });
  ASSERT_EQ(runner.run("/bin/true", {"/bin/true"}), 0);
  EXPECT_EQ(calls, 1);
  calls = 0;
  ASSERT_EQ(runner.run("/bin/sleep", {"sleep", "2.5"}), 0);
  EXPECT_GE(calls, 3);
  EXPECT_LE(calls, 4);
}

TEST(SpawnRunner, PassesTheArgumentsAsGivenAndWaitsForTheEnd) {
  TempDir dir;
  SpawnRunner runner;
  // One argument with blanks and a '>' stays one argument: no shell parses it.
  ASSERT_EQ(runner.run("/bin/cp", {"cp", "/dev/null", "a > b"}), 0);
  EXPECT_TRUE(file_exists("a > b"));
  EXPECT_FALSE(file_exists("b"));
}

TEST(SpawnRunner, ReportsWhyAProgramCannotStart) {
  TempDir dir;
  write_file("data", "touch ran\n");  // not executable
  write_file("script", "touch ran\n");  // executable, but no interpreter line
  ::chmod("script", 0755);
  ::mkdir("folder", 0755);
  struct Case {
    const char* program;
    int errno_value;
  };
  const Case cases[] = {
      {"./missing", ENOENT},
      {"./nodir/program", ENOENT},
      {"./data/program", ENOTDIR},
      {"./data", EACCES},
      {"./folder", EACCES},
      {"./script", ENOEXEC},
  };
  SpawnRunner runner;
  for (const Case& c : cases) EXPECT_EQ(runner.run(c.program, {c.program}), c.errno_value) << c.program;
  // A text without an interpreter line is never handed to a shell.
  EXPECT_FALSE(file_exists("ran"));
}

// The standard output of the commands goes to a file while the object lives.
class CapturedOutput {
 public:
  CapturedOutput() : saved_(::dup(1)) {
    const int fd = ::open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~CapturedOutput() {
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

// The bits of a "SigIgn:" or "SigBlk:" line of /proc/PID/status.
unsigned long long signal_set(const std::string& status, const std::string& label) {
  const size_t at = status.find(label);
  if (at == std::string::npos) return ~0ull;
  return std::stoull(status.substr(at + label.size()), nullptr, 16);
}

unsigned long long bit(int sig) { return 1ull << (sig - 1); }

TEST(SpawnRunner, TheCommandStartsWithDefaultSignalsAndNothingBlocked) {
  TempDir dir;
  struct sigaction ignore = {}, old_pipe, old_hup;
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  ::sigaction(SIGHUP, &ignore, &old_hup);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &block, &old_mask);
  {
    CapturedOutput capture;
    SpawnRunner runner;
    ASSERT_EQ(runner.run("/bin/cat", {"cat", "/proc/self/status"}), 0);
  }
  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGHUP, &old_hup, nullptr);

  const std::string status = read_file("out");
  const unsigned long long ignored = signal_set(status, "SigIgn:");
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) {
    EXPECT_EQ(ignored & bit(sig), 0u) << "signal " << sig << " ignored in the command";
  }
  EXPECT_EQ(signal_set(status, "SigBlk:"), 0u);
}

volatile sig_atomic_t g_caught = 0;
void catch_signal(int) { g_caught = g_caught + 1; }

// Installs catch_signal for `sig` (without SA_RESTART when `restart` is
// false) and puts the previous handling back when it goes.
class CaughtSignal {
 public:
  CaughtSignal(int sig, bool restart) : sig_(sig) {
    struct sigaction sa = {};
    sa.sa_handler = catch_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = restart ? SA_RESTART : 0;
    ::sigaction(sig_, &sa, &old_);
    g_caught = 0;
  }
  ~CaughtSignal() { ::sigaction(sig_, &old_, nullptr); }

 private:
  int sig_;
  struct sigaction old_;
};

TEST(SpawnRunner, IgnoresInterruptAndQuitOnlyWhileTheCommandRuns) {
  const std::string self = std::to_string(::getpid());
  SpawnRunner runner;
  for (int sig : {SIGINT, SIGQUIT}) {
    CaughtSignal caught(sig, true);
    const std::string name = sig == SIGINT ? "-INT" : "-QUIT";
    ASSERT_EQ(runner.run("/bin/kill", {"kill", name, self}), 0);
    EXPECT_EQ(g_caught, 0) << name << " reached the parent while the command ran";
    // The previous handling is back afterwards.
    struct sigaction now;
    ::sigaction(sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &catch_signal);
    ::raise(sig);
    EXPECT_EQ(g_caught, 1);
  }
}

TEST(SpawnRunner, WaitsOnWhenASignalInterruptsTheWait) {
  TempDir dir;
  CaughtSignal caught(SIGUSR1, false);
  SpawnRunner runner;
  // The child interrupts the parent's wait, then goes on a little before it
  // leaves its mark: the run must still end only after the child has.
  ASSERT_EQ(runner.run("/bin/sh", {"sh", "-c", "kill -USR1 $PPID; sleep 0.2; : > done"}), 0);
  EXPECT_EQ(g_caught, 1);
  EXPECT_TRUE(file_exists("done"));
  // No child is left behind unreaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// True when process `pid` has ended (gone, or a zombie nobody reaped yet).
bool gone(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

long long now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// A command that does not end by itself is ended with its whole process
// group: at the time bound, or as soon as SIGTERM has reached the parent.
// A grandchild left in the group ("left" holds its pid) goes too.
TEST(SpawnRunner, EndsTheCommandsWholeGroupAtTheBoundOrOnSigterm) {
  struct Case {
    const char* name;
    int timeout_seconds;
    const char* script;
    bool sigterm_to_parent;  // SIGTERM to this process 300 ms after the start
    long long at_least_ms, at_most_ms;
  };
  const Case cases[] = {
      {"sleeps past the bound", 1, "sleep 30", false, 900, 5000},
      {"ignores SIGTERM: killed after the grace", 1, "trap '' TERM; sleep 30; sleep 30", false,
       1100, 6000},
      {"a grandchild in the group goes too", 1, "sleep 30 & echo $! > left; sleep 30", false, 900, 5000},
      {"SIGTERM to the controller", 0, "sleep 30", true, 250, 5000},
      {"SIGTERM, command ignoring it", 0, "trap '' TERM; sleep 30; sleep 30", true, 450, 6000},
      {"a stopped command", 1, "kill -STOP $$; sleep 30", false, 900, 5000},
  };
  marks::install_signal_handlers();
  for (const Case& c : cases) {
    TempDir dir;
    testing::reset_process_state();
    SpawnRunner runner(CommandLimits{c.timeout_seconds, 200});
    int wakes = 0;
    long long started = now_ms();
    runner.set_idle([&] {
      ++wakes;
      if (c.sigterm_to_parent && now_ms() - started >= 300 && !marks::terminate_pending()) {
        ::kill(::getpid(), SIGTERM);
      }
    });
    // A SIGTERM sent before the first wake would come too early; the
    // runner's first wake is at most a second away.
    ASSERT_EQ(runner.run("/bin/sh", {"sh", "-c", c.script}), 0) << c.name;
    const long long took = now_ms() - started;
    EXPECT_TRUE(runner.last_was_ended()) << c.name;
    EXPECT_GE(took, c.at_least_ms) << c.name;
    EXPECT_LT(took, c.at_most_ms) << c.name;
    EXPECT_GE(wakes, 1) << c.name;
    // The mark stays for the program to stop on.
    EXPECT_EQ(marks::terminate_pending(), c.sigterm_to_parent) << c.name;
    if (file_exists("left")) {
      const int left = std::stoi(read_file("left"));
      EXPECT_TRUE(testing::eventually([&] { return gone(left); }, 5)) << c.name;
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << c.name;
  }
  testing::reset_process_state();
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGTERM, &dfl, nullptr);
  ::sigaction(SIGINT, &dfl, nullptr);
}

TEST(SpawnRunner, ACommandThatEndsInTimeIsLeftAlone) {
  TempDir dir;
  testing::reset_process_state();
  SpawnRunner runner(CommandLimits{5, 200});
  int wakes = 0;
  runner.set_idle([&] { ++wakes; });
  ASSERT_EQ(runner.run("/bin/sh", {"sh", "-c", "sleep 2.5; : > done"}), 0);
  EXPECT_FALSE(runner.last_was_ended());
  EXPECT_TRUE(file_exists("done"));
  // Once a second at least while it ran.
  EXPECT_GE(wakes, 2);
}

TEST(SpawnRunner, TheCommandLeadsAProcessGroupOfItsOwn) {
  TempDir dir;
  SpawnRunner runner;
  ASSERT_EQ(runner.run("/bin/sh", {"sh", "-c", "ps -o pgid= -p $$ > pgid; echo $$ > pid"}), 0);
  const std::string pid = read_file("pid");
  std::string pgid = read_file("pgid");
  pgid.erase(0, pgid.find_first_not_of(' '));
  EXPECT_EQ(pgid, pid);
  EXPECT_NE(std::stoi(pid), ::getpgrp());
}

TEST(CommandLimits, TakesTheBoundFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    int seconds;
  };
  const Case cases[] = {{nullptr, 3600}, {"", 3600}, {"0", 0},     {"90", 90},
                        {"-5", 3600},    {"1x", 3600}, {"x", 3600}, {"99999999999999999999", 3600}};
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv("QIV1_COMMAND_TIMEOUT", c.value, 1);
    } else {
      ::unsetenv("QIV1_COMMAND_TIMEOUT");
    }
    EXPECT_EQ(command_limits_from_environment().timeout_seconds, c.seconds)
        << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("QIV1_COMMAND_TIMEOUT");
}

}  // namespace
}  // namespace qiv
