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
    int result;       // -1 held, -2 impossible, 0 taken (a descriptor)
    int error;        // for -2
    bool holder_known;
  };
  const std::vector<Case> cases = {
      {"free", [] { return -1; }, "qiv1.lock", 0, 0, false},
      {"held by another, who wrote its pid",
       [] {
         write_file("qiv1.lock", "4321\n");
         // A flock lock belongs to the open file description, so this descriptor blocks the
         // separate open in take_station_lock even within one process, just as another
         // controller's would.
         const int fd = ::open("qiv1.lock", O_RDWR | O_CLOEXEC);
         ::flock(fd, LOCK_EX);
         return fd;
       },
       "qiv1.lock", -1, 0, true},
      {"a directory where the file goes", [] { ::mkdir("qiv1.lock", 0755); return -1; }, "qiv1.lock", -2,
       EISDIR, false},
      {"a start directory that is gone", [] { return -1; }, "nowhere/qiv1.lock", -2, ENOENT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made before setup runs, because the setups and the call use relative paths meant for this
    // case's own directory.
    testing::TempDir dir;
    const int other = c.setup();
    // -7 is neither a pid nor an errno expected here, so the checks below show that the call
    // overwrote it.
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
      // Both -2 cases give 0, since the holder is reset before the open; the held case parses 4321
      // from the file.
      EXPECT_EQ(holder, c.holder_known ? 4321 : 0);
    }
    if (c.holder_known) {
      EXPECT_EQ(read_file(c.path), "4321\n") << "the holder's file is untouched";
    }
    // Closed only now: an earlier close would release the lock and turn the held case into a free
    // one.
    if (other >= 0) ::close(other);
  }
}

}  // namespace
}  // namespace qiv
