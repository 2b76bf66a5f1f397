// A process told apart from others: this one, a child gone, a zombie, and
// a pid whose start time is not the recorded one.
#include "platform/process_identity.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <regex>

namespace qiv {
namespace {

TEST(ProcessIdentity, OwnIdentityIsTheKernels) {
  const ProcessIdentity id = own_identity();
  EXPECT_TRUE(std::regex_match(
      id.boot_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << id.boot_id;
  ASSERT_TRUE(id.start_time);
  EXPECT_EQ(process_start_time(long(::getpid())), id.start_time);
  EXPECT_TRUE(std::regex_match(id.pid_namespace, std::regex("pid:\\[[0-9]+\\]")))
      << id.pid_namespace;
  EXPECT_EQ(own_identity().boot_id, id.boot_id);
  ASSERT_TRUE(id.boot_time);
  EXPECT_LE(*id.boot_time, std::time(nullptr));
}

TEST(ProcessIdentity, SameBoot) {
  const ProcessIdentity here{"b1", 100, "pid:[7]", 1000};
  struct Case {
    const char* name;
    ProcessIdentity other;
    bool same;
  };
  const std::vector<Case> cases = {
      {"the same boot id", {"b1", 5, "pid:[9]", std::nullopt}, true},
      {"another boot id, another boot moment", {"b2", 5, "pid:[7]", 5000}, false},
      // A sandboxed service in a container sees the kernel's boot id, the
      // container's own processes the one laid over it.
      {"another boot id, the same boot moment and pid namespace", {"b2", 5, "pid:[7]", 1001}, true},
      {"the same boot moment in another pid namespace", {"b2", 5, "pid:[8]", 1000}, false},
      {"the same boot moment, no pid namespace known", {"b2", 5, "", 1000}, false},
      {"another boot id, no boot moment known", {"b2", 5, "pid:[7]", std::nullopt}, false},
      {"nothing known", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_boot(here, c.other), c.same) << c.name;
    EXPECT_EQ(same_boot(c.other, here), c.same) << c.name << " (the other way)";
  }
}

TEST(ProcessIdentity, LifeOfAProcess) {
  const long self = long(::getpid());
  const std::optional<long long> started = process_start_time(self);
  ASSERT_TRUE(started);

  // A child that has exited and been waited for; one that has exited and
  // not been (a zombie).
  const pid_t reaped = ::fork();
  if (reaped == 0) ::_exit(0);
  const std::optional<long long> reaped_start = process_start_time(reaped);
  ::waitpid(reaped, nullptr, 0);
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  const std::optional<long long> zombie_start = process_start_time(zombie);
  // Its exit is over once its stat line says so.
  for (int i = 0; i < 1000; ++i) {
    siginfo_t info{};
    if (::waitid(P_PID, id_t(zombie), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == zombie)
      break;
    ::usleep(1000);
  }

  struct Case {
    const char* name;
    long pid;
    std::optional<long long> start_time;
    ProcessLife expected;
  };
  const std::vector<Case> cases = {
      {"this process", self, started, ProcessLife::kRunning},
      {"this process, start time not recorded", self, std::nullopt, ProcessLife::kRunning},
      {"this pid, another start time", self, *started + 1, ProcessLife::kGone},
      {"a child gone", long(reaped), reaped_start, ProcessLife::kGone},
      {"a zombie", long(zombie), zombie_start, ProcessLife::kGone},
      {"pid 1 (perhaps another user's), its own start time", 1, process_start_time(1),
       ProcessLife::kRunning},
      {"pid 0 names a process group", 0, std::nullopt, ProcessLife::kUnknown},
      {"a negative pid names every process", -1, std::nullopt, ProcessLife::kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(process_life(c.pid, c.start_time), c.expected) << c.name;
  ::waitpid(zombie, nullptr, 0);
}

// The program file as it stood, against what an upgrade does to its name:
// a file renamed over it, or its removal. The file written again in place
// is the same file (the kernel refuses to write a running program anyway).
TEST(ProcessIdentity, ExecutableReplacedOrRemoved) {
  const ExecutableFile self = own_executable();
  ASSERT_FALSE(self.path.empty());
  EXPECT_EQ(executable_replaced(self), false) << self.path;
  char dir_template[] = "/tmp/qiv-exe.XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template, program = dir + "/qiv1", next = dir + "/qiv1.new";
  auto make = [](const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("program", f);
    std::fclose(f);
  };
  auto as_it_stands = [&] {
    struct stat st {};
    ::stat(program.c_str(), &st);
    return ExecutableFile{program, st.st_dev, st.st_ino};
  };
  make(program);
  ExecutableFile installed = as_it_stands();
  EXPECT_EQ(executable_replaced(installed), false);
  make(program);  // the same file, written again
  EXPECT_EQ(executable_replaced(installed), false);
  make(next);
  ASSERT_EQ(::rename(next.c_str(), program.c_str()), 0);
  EXPECT_EQ(executable_replaced(installed), true) << "another file renamed over it";
  installed = as_it_stands();
  ::unlink(program.c_str());
  EXPECT_EQ(executable_replaced(installed), true) << "removed";
  EXPECT_EQ(executable_replaced(ExecutableFile{}), std::nullopt);
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace qiv
