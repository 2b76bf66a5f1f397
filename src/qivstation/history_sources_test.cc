// What the machine says of the controller: the holder of the station's
// lock, read from the kernel's list of locks without taking it, and whether
// a process is stopped by a signal.
#include "qivstation/history_sources.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/fakes.h"

namespace qiv::station_tool {
namespace {

// Whether a controller holds the lock, and its pid, are read from the
// kernel's list of locks, without taking it.
TEST(HistorySources, TheLockIsLookedAtNotTakenAndAStoppedProcessSeen) {
  testing::TempDir dir;
  testing::write_file("qiv1.lock", "1\n");
  const HistorySources system = HistorySources::system();
  EXPECT_FALSE(system.lock_holder(dir.path() + "/qiv1.lock"));
  const int fd = ::open("qiv1.lock", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(system.lock_holder(dir.path() + "/qiv1.lock"), std::optional<long>(::getpid()));
  // Still free for the holder to keep: another descriptor cannot take it.
  const int other = ::open("qiv1.lock", O_RDWR | O_CLOEXEC);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  ::close(fd);
  EXPECT_FALSE(system.lock_holder(dir.path() + "/qiv1.lock"));
  EXPECT_FALSE(system.lock_holder(dir.path() + "/nowhere/qiv1.lock"));
  // This process runs; a child stopped by SIGSTOP is suspended.
  EXPECT_FALSE(system.suspended(::getpid()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ::kill(child, SIGSTOP);
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(st));
  EXPECT_TRUE(process_suspended(child));
  ::kill(child, SIGKILL);
  ::waitpid(child, &st, 0);
  EXPECT_FALSE(process_suspended(child)) << "gone";
}

}  // namespace
}  // namespace qiv::station_tool
