#include "platform/command_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testing/fakes.h"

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

}  // namespace
}  // namespace qiv
