// The station lock: free, held by another controller, and impossible to
// take; only the free lock changes the file.
#include "platform/station_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "testing/fakes.h"

namespace qiv {
namespace {

using testing::read_file;
using testing::write_file;

TEST(StationLock, FreeHeldOrImpossible) {
  struct Case {
    const char* what;
    std::function<int()> setup;  // a descriptor holding the lock, or -1
    const char* path;
    int result;  // -1 held, -2 impossible, 0 taken (a descriptor)
    int error;   // for -2
    bool holder_known;
  };
  const std::vector<Case> cases = {
      {"free", [] { return -1; }, "qiv1.lock", 0, 0, false},
      {"held by another, who wrote its pid",
       [] {
         write_file("qiv1.lock", "4321\n");
         const int fd = ::open("qiv1.lock", O_RDWR | O_CLOEXEC);
         ::flock(fd, LOCK_EX);
         return fd;
       },
       "qiv1.lock", -1, 0, true},
      {"a directory where the file goes",
       [] {
         ::mkdir("qiv1.lock", 0755);
         return -1;
       },
       "qiv1.lock", -2, EISDIR, false},
      {"a start directory that is gone", [] { return -1; }, "nowhere/qiv1.lock", -2, ENOENT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const int other = c.setup();
    int holder = -7, error = -7;
    const int fd = take_station_lock(c.path, &holder, &error);
    if (c.result == 0) {
      EXPECT_GE(fd, 0);
      EXPECT_EQ(read_file(c.path), std::to_string(::getpid()) + "\n");
      EXPECT_EQ(error, 0);
      ::close(fd);
    } else {
      EXPECT_EQ(fd, c.result);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(holder, c.holder_known ? 4321 : 0);
    }
    if (c.holder_known) {
      EXPECT_EQ(read_file(c.path), "4321\n") << "the holder's file is untouched";
    }
    if (other >= 0) ::close(other);
  }
}

// Who holds the lock, read without taking it: a controller starting
// meanwhile must never find it taken by the reader.
TEST(StationLock, TheHolderIsReadWithoutTakingTheLock) {
  testing::TempDir dir;
  EXPECT_EQ(station_lock_holder("qiv1.lock"), 0) << "no file";
  write_file("qiv1.lock", "4321\n");
  EXPECT_EQ(station_lock_holder("qiv1.lock"), 0) << "a file nobody locks";
  int holder = 0, error = 0;
  const int fd = take_station_lock("qiv1.lock", &holder, &error);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(station_lock_holder("qiv1.lock"), ::getpid());
  // While it is read, the lock stays free for nobody else: a second taker
  // still finds it held, and the reader took nothing of it.
  EXPECT_EQ(take_station_lock("qiv1.lock", &holder, &error), -1);
  ::close(fd);
  EXPECT_EQ(station_lock_holder("qiv1.lock"), 0);
  // Held by a process that wrote no pid: the kernel's table names it.
  write_file("qiv1.lock", "");
  const int bare = ::open("qiv1.lock", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(bare, LOCK_EX), 0);
  EXPECT_EQ(station_lock_holder("qiv1.lock"), ::getpid());
  ::close(bare);
}

}  // namespace
}  // namespace qiv
