#include "platform/spawn.h"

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

using testing::read_file;
using testing::TempDir;

// The bits of a "SigIgn:" or "SigBlk:" line of /proc/PID/status.
unsigned long long signal_set(const std::string& status, const std::string& label) {
  const size_t at = status.find(label);
  if (at == std::string::npos) return ~0ull;
  return std::stoull(status.substr(at + label.size()), nullptr, 16);
}

// Whoever starts a child (the controller's runner in a group of its own,
// the interpreter's program runner in ours), it gets every signal back at
// its default and nothing blocked, whatever this process ignores or blocks.
TEST(Spawn, EveryChildStartsWithEverySignalAtItsDefault) {
  TempDir dir;
  struct sigaction ignore = {}, old_usr1, old_hup;
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR1, &ignore, &old_usr1);
  ::sigaction(SIGHUP, &ignore, &old_hup);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  ::sigprocmask(SIG_BLOCK, &block, &old_mask);
  for (bool own_group : {false, true}) {
    SCOPED_TRACE(own_group ? "own group" : "our group");
    const int out = ::open("status", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    SpawnRequest r;
    r.program = "/bin/cat";
    r.argv = {"cat", "/proc/self/status"};
    r.stdout_fd = out;
    r.own_group = own_group;
    WaitOutcome outcome;
    ASSERT_EQ(spawn_and_wait(r, WaitLimits{}, &outcome), 0);
    ::close(out);
    EXPECT_TRUE(outcome.reaped);
    EXPECT_EQ(exit_status(outcome.status), 0);
    const std::string status = read_file("status");
    // The C library keeps the signals above 31 below SIGRTMIN for itself.
    EXPECT_EQ(signal_set(status, "SigIgn:") & 0x7fffffffull, 0u);
    EXPECT_EQ(signal_set(status, "SigBlk:"), 0u);
  }
  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::sigaction(SIGHUP, &old_hup, nullptr);
}

// A child started without a wait (the event hook's way): its files, its
// directory, its group and its descriptors are as asked.
TEST(Spawn, AChildStartedWithoutWaitGetsItsFilesDirectoryAndGroup) {
  TempDir dir;
  ::mkdir("work", 0755);
  const int opened = ::open("stray", O_WRONLY | O_CREAT, 0644);
  const int stray = ::dup2(opened, 57);  // inherited unless closed
  ::close(opened);
  ASSERT_EQ(stray, 57);
  const std::string script =
      "pwd > where; ls /proc/self/fd > fds; cut -d' ' -f5 /proc/$$/stat > group; "
      "echo $$ > pid; cat > input";
  const std::vector<std::string> env = {"QIV_SPAWN=1"};
  SpawnRequest r;
  r.program = "sh";
  r.argv = {"sh", "-c", script};
  r.environment = &env;
  r.search_path = false;  // "sh" is not found without the search
  pid_t pid = -1;
  EXPECT_EQ(spawn_child(r, &pid), ENOENT);
  r.search_path = true;
  r.stdin_path = "/dev/null";
  r.workdir = "work";
  r.close_others = true;
  r.own_group = true;
  ASSERT_EQ(spawn_child(r, &pid), 0);
  const WaitOutcome outcome = wait_child(pid, WaitLimits{});
  ::close(stray);
  ASSERT_TRUE(outcome.reaped);
  EXPECT_EQ(exit_status(outcome.status), 0);
  EXPECT_EQ(read_file("work/input"), "") << "standard input from /dev/null";
  EXPECT_NE(read_file("work/where").find("/work\n"), std::string::npos);
  EXPECT_EQ(std::stol(read_file("work/group")), std::stol(read_file("work/pid")));
  EXPECT_EQ(read_file("work/fds").find("57\n"), std::string::npos) << read_file("work/fds");
}

TEST(Spawn, ExitStatusAsAShellGivesIt) {
  for (const auto& [script, status] : {std::pair{"exit 0", 0}, std::pair{"exit 3", 3},
                                       std::pair{"kill -TERM $$", 128 + SIGTERM}}) {
    SpawnRequest r;
    r.program = "/bin/sh";
    r.argv = {"sh", "-c", script};
    WaitOutcome outcome;
    ASSERT_EQ(spawn_and_wait(r, WaitLimits{}, &outcome), 0);
    EXPECT_EQ(exit_status(outcome.status), status) << script;
  }
}

}  // namespace
}  // namespace qiv
