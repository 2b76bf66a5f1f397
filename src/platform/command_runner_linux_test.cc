#include "platform/command_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/marks.h"
#include "testing/fakes.h"
#include "testing/process_state.h"
#include "testing/pty_child.h"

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
  write_file("data", "touch ran\n");    // not executable
  write_file("script", "touch ran\n");  // executable, but no interpreter line
  ::chmod("script", 0755);
  ::mkdir("folder", 0755);
  struct Case {
    const char* program;
    int errno_value;
  };
  const Case cases[] = {
      {"./missing", ENOENT}, {"./nodir/program", ENOENT}, {"./data/program", ENOTDIR},
      {"./data", EACCES},    {"./folder", EACCES},        {"./script", ENOEXEC},
  };
  SpawnRunner runner;
  for (const Case& c : cases)
    EXPECT_EQ(runner.run(c.program, {c.program}), c.errno_value) << c.program;
  // A text without an interpreter line is never handed to a shell.
  EXPECT_FALSE(file_exists("ran"));
}

// This process's standard output (or `fd`) goes to a file while the object
// lives.
class CapturedOutput {
 public:
  explicit CapturedOutput(int fd = 1, const char* path = "out") : fd_(fd), saved_(::dup(fd)) {
    const int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(file, fd_);
    ::close(file);
  }
  ~CapturedOutput() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

// The command writes where the controller's standard output goes, its
// standard error too (the controller's own, the journal under the service,
// holds only the controller's lines); it reads nothing (standard input is
// /dev/null) and leads a session of its own.
TEST(SpawnRunner, TheCommandWritesWhereTheControllerWritesAndReadsNothing) {
  TempDir dir;
  {
    CapturedOutput out(1, "out");
    CapturedOutput err(2, "err");
    SpawnRunner runner;
    ASSERT_EQ(runner.run("/bin/sh", {"sh", "-c",
                                     "echo to-out; echo to-err >&2;"
                                     "if read x; then echo read; else echo nothing; fi;"
                                     "ps -o sid= -p $$ > sid; echo $$ > pid"}),
              0);
  }
  EXPECT_EQ(read_file("out"), "to-out\nto-err\nnothing\n");
  EXPECT_EQ(read_file("err"), "");
  std::string sid = read_file("sid");
  sid.erase(0, sid.find_first_not_of(' '));
  EXPECT_EQ(sid, read_file("pid"));
}

// On a terminal the command writes, never stopped whatever the terminal's
// settings (TOSTOP stops a background job that writes), but has nothing to
// read keys from: not /dev/tty (it has no controlling terminal), nor its
// standard output or error (the terminal opened for writing only). Each
// read fails at once; none waits for a key.
TEST(SpawnRunner, OnATerminalTheCommandWritesButReadsNoKey) {
  testing::PtyChild child({}, [](const testing::Pacer& p) {
    termios tio{};
    ::tcgetattr(STDIN_FILENO, &tio);
    tio.c_lflag |= TOSTOP;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &tio);
    SpawnRunner runner(CommandLimits{10000, 200});
    const int rc = runner.run(
        "/bin/sh",
        {"sh", "-c",
         "echo hello; (read x < /dev/tty) 2>/dev/null && echo tty-read;"
         "read y <&1 2>/dev/null && echo out-read; read z <&2 2>/dev/null && echo err-read;"
         "echo done"});
    p.say(rc == 0 && !runner.last_was_ended() ? 'D' : 'x');
    return 0;
  });
  ASSERT_TRUE(child.await('D')) << "the command was held up";
  const std::string shown = child.take_output();
  EXPECT_NE(shown.find("hello"), std::string::npos) << shown;
  EXPECT_NE(shown.find("done"), std::string::npos) << shown;
  for (const char* read : {"tty-read", "out-read", "err-read"}) {
    EXPECT_EQ(shown.find(read), std::string::npos) << read;
  }
  EXPECT_EQ(child.exit_status(), 0);
}

// The terminal whose keys the runner reads while a command runs: a pipe
// stands for its input, take_keys() reports a 'C' as Ctrl+C.
class PipeKeys : public testing::FakeTerminal {
 public:
  PipeKeys() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      in_ = fds[0];
      typed_ = fds[1];
    }
  }
  ~PipeKeys() override {
    for (int fd : {in_, typed_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  int key_fd() const override { return in_; }
  keys::Taken take_keys() override {
    ++takes;
    char buf[16];
    const ssize_t n = ::read(in_, buf, sizeof buf);
    if (n < 0) return {errno == EAGAIN, false};  // nothing typed yet
    if (n == 0) return {false, false};           // the writer has gone
    return {true, std::string(buf, static_cast<size_t>(n)).find('C') != std::string::npos};
  }
  void type(const char* keys) const {
    [[maybe_unused]] ssize_t n = ::write(typed_, keys, std::strlen(keys));
  }
  void hang_up() {
    ::close(typed_);
    typed_ = -1;
  }
  int takes = 0;

 private:
  int in_ = -1;
  int typed_ = -1;
};

// The state letter of process `pid` (field 3 of /proc/PID/stat), or 0.
char state_of(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : 0;
}

long long now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// What the world outside the controller does while a command runs (a key
// typed, a signal sent): `act`, from a thread of its own, once the command
// has written its pid and a line end to "ready" in the current directory
// and, when `stopped`, that process has stopped. It never acts on a
// guess of how long the command takes to start.
class WhenReady {
 public:
  WhenReady(std::function<void()> act, bool stopped = false)
      : thread_([this, act = std::move(act), stopped] {
          const bool ready = testing::eventually([&] {
            const std::string pid = read_file("ready");
            if (pid.empty() || pid.back() != '\n') return false;
            return !stopped || state_of(std::stoi(pid)) == 'T';
          });
          if (!ready) return;
          at_ms_ = now_ms();
          act();
        }) {}
  ~WhenReady() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // When it acted (CLOCK_MONOTONIC, ms), -1 if the command never got ready.
  long long at_ms() {
    join();
    return at_ms_;
  }

 private:
  std::atomic<long long> at_ms_{-1};
  std::thread thread_;
};

// Keys are taken as they come while a command runs: Ctrl+C interrupts the
// command at once, and is no mark of the controller's. A terminal that has
// gone is no longer watched, and the command runs to its end.
TEST(SpawnRunner, TakesTheKeysTypedWhileTheCommandRuns) {
  testing::CleanProcessState clean;
  TempDir dir;
  marks::arm_f1();
  {
    PipeKeys keys;
    SpawnRunner runner(CommandLimits{20000, 200});
    runner.set_terminal(&keys);
    WhenReady typed([&keys] { keys.type("abC"); });
    ASSERT_EQ(runner.run("/bin/sh", {"sh", "-c", "echo $$ > ready; sleep 30"}), 0);
    EXPECT_GE(typed.at_ms(), 0);
    EXPECT_TRUE(runner.last_was_ended());
    EXPECT_GE(keys.takes, 1);
    EXPECT_FALSE(marks::break_pending());
  }
  {
    PipeKeys keys;
    keys.hang_up();
    SpawnRunner runner(CommandLimits{20000, 200});
    runner.set_terminal(&keys);
    ASSERT_EQ(runner.run("/bin/sleep", {"sleep", "0.3"}), 0);
    EXPECT_FALSE(runner.last_was_ended());
    EXPECT_EQ(keys.takes, 1) << "a terminal that has gone was read again";
  }
}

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

// A command that does not end by itself is ended with its whole process
// group: at the time bound, or as soon as SIGTERM has reached the parent.
// Ctrl+C typed meanwhile is the command's break: SIGINT to its group, then
// SIGTERM and SIGKILL a grace period apart while it still runs. A
// grandchild left in the group ("left" holds its pid) goes too. The
// controller's own marks of F1 and Ctrl+C never end it: they stay for the
// program to act on once it has ended. Bounds and grace periods are
// milliseconds; what reaches the controller comes once the command has
// said it is ready (its pid in "ready", its traps set), and, for a command
// that stops itself, once it has stopped.
TEST(SpawnRunner, EndsTheCommandsWholeGroupAtTheBoundOnSigtermOrAtItsBreak) {
  enum class Stop { kNone, kSigterm, kCtrlC, kMarks };
  constexpr long long kBound = 200, kGrace = 100;
  struct Case {
    const char* name;
    long long timeout_ms;
    const char* script;
    Stop stop;
    bool ended;
    // Counted from the stop for a command ended by it, else from the start.
    long long at_least_ms, at_most_ms;
  };
  const Case cases[] = {
      {"sleeps past the bound", kBound, "sleep 30", Stop::kNone, true, kBound, 5000},
      {"ignores SIGTERM: killed after the grace", kBound,
       "trap '' TERM; echo $$ > ready; sleep 30; sleep 30", Stop::kNone, true, kBound + kGrace,
       6000},
      {"a grandchild in the group goes too", kBound, "sleep 30 & echo $! > left; sleep 30",
       Stop::kNone, true, kBound, 5000},
      {"SIGTERM to the controller", 0, "echo $$ > ready; sleep 30", Stop::kSigterm, true, 0, 5000},
      {"SIGTERM, command ignoring it", 0, "trap '' TERM; echo $$ > ready; sleep 30; sleep 30",
       Stop::kSigterm, true, kGrace, 6000},
      {"a stopped command", kBound, "kill -STOP $$; sleep 30", Stop::kNone, true, kBound, 5000},
      {"Ctrl+C typed: SIGINT, and what is left of the group goes with it", 0,
       "sleep 30 & echo $! > left; echo $$ > ready; sleep 30", Stop::kCtrlC, true, 0, 5000},
      {"Ctrl+C typed, command ignoring SIGINT: SIGTERM after the grace", 0,
       "trap '' INT; echo $$ > ready; sleep 30; sleep 30", Stop::kCtrlC, true, kGrace, 6000},
      {"Ctrl+C typed, command ignoring SIGINT and SIGTERM: killed", 0,
       "trap '' INT TERM; echo $$ > ready; sleep 30; sleep 30", Stop::kCtrlC, true, 2 * kGrace,
       7000},
      {"Ctrl+C typed, command stopped", 0, "echo $$ > ready; kill -STOP $$; sleep 30", Stop::kCtrlC,
       true, 0, 5000},
      {"the controller's F1 and break marks: runs to its end", 0, "echo $$ > ready; sleep 0.3",
       Stop::kMarks, false, 300, 6000},
  };
  marks::install_signal_handlers();
  for (const Case& c : cases) {
    TempDir dir;
    testing::reset_process_state();
    marks::arm_f1();
    PipeKeys keys;
    SpawnRunner runner(CommandLimits{c.timeout_ms, kGrace});
    runner.set_terminal(&keys);
    int wakes = 0;
    runner.set_idle([&] { ++wakes; });
    const long long started = now_ms();
    std::optional<WhenReady> outside;
    if (c.stop != Stop::kNone) {
      outside.emplace(
          [&] {
            if (c.stop == Stop::kSigterm) ::kill(::getpid(), SIGTERM);
            if (c.stop == Stop::kCtrlC) keys.type("C");
            if (c.stop == Stop::kMarks) {
              marks::set_f1();
              marks::set_break();
              keys.type("x");  // a key: the wait wakes with the marks standing
            }
          },
          std::strstr(c.script, "kill -STOP") != nullptr);
    }
    ASSERT_EQ(runner.run("/bin/sh", {"sh", "-c", c.script}), 0) << c.name;
    const long long ended_at = now_ms();
    const long long stopped_at = outside ? outside->at_ms() : started;
    ASSERT_GE(stopped_at, 0) << c.name << ": the command never said it was ready";
    const long long took = ended_at - (c.ended ? stopped_at : started);
    EXPECT_EQ(runner.last_was_ended(), c.ended) << c.name;
    EXPECT_GE(took, c.at_least_ms) << c.name;
    EXPECT_LT(took, c.at_most_ms) << c.name;
    EXPECT_GE(wakes, 1) << c.name;
    // The marks stay for the program to act on; Ctrl+C typed during the
    // command sets none.
    EXPECT_EQ(marks::terminate_pending(), c.stop == Stop::kSigterm) << c.name;
    EXPECT_EQ(marks::f1_pending(), c.stop == Stop::kMarks) << c.name;
    EXPECT_EQ(marks::break_pending(), c.stop == Stop::kMarks) << c.name;
    if (file_exists("left")) {
      const int left = std::stoi(read_file("left"));
      EXPECT_TRUE(testing::eventually([&] { return gone(left); }, 5)) << c.name;
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << c.name;
  }
  testing::reset_process_state();
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGTERM, SIGINT, SIGTSTP, SIGTTIN, SIGTTOU}) ::sigaction(sig, &dfl, nullptr);
}

TEST(SpawnRunner, ACommandThatEndsInTimeIsLeftAlone) {
  TempDir dir;
  testing::reset_process_state();
  SpawnRunner runner(CommandLimits{1500, 200});
  int wakes = 0;
  runner.set_idle([&] { ++wakes; });
  ASSERT_EQ(runner.run("/bin/sh", {"sh", "-c", "sleep 1.2; : > done"}), 0);
  EXPECT_FALSE(runner.last_was_ended());
  EXPECT_TRUE(file_exists("done"));
  // Once a second at least while it ran, and at its end.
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
    long long ms;
  };
  const Case cases[] = {
      {nullptr, 3600000}, {"", 3600000},   {"0", 0},       {"90", 90000},
      {"-5", 3600000},    {"1x", 3600000}, {"x", 3600000}, {"99999999999999999999", 3600000}};
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv("QIV1_COMMAND_TIMEOUT", c.value, 1);
    } else {
      ::unsetenv("QIV1_COMMAND_TIMEOUT");
    }
    EXPECT_EQ(command_limits_from_environment().timeout_ms, c.ms)
        << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("QIV1_COMMAND_TIMEOUT");
}

}  // namespace
}  // namespace qiv
