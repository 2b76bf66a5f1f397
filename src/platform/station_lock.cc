/*
 * Tries the lock once on the opened file and replaces the contents with this process's pid only
 * after winning it, so a loser can still read the holder's.
 */
#include "platform/station_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_system.h"

namespace qiv {

int take_station_lock(const std::string& path, int* holder, int* error) {
  *holder = 0;
  *error = 0;
  // Opened without emptying: a second instance must change nothing.
  const int fd = fs().open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = -fd;
    return -2;
  }
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0 && errno != EWOULDBLOCK) {
    *error = errno;
    // The errno is stored before this close, which could overwrite it.
    fs().close(fd);
    return -2;
  }
  if (rc != 0) {
    // The last byte stays zero to end the string: "4321\n" gives 4321, an empty file leaves 0.
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n > 0) *holder = std::atoi(buf);
    fs().close(fd);
    return -1;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  [[maybe_unused]] int t = ::ftruncate(fd, 0);
  [[maybe_unused]] ssize_t w = ::pwrite(fd, pid.data(), pid.size(), 0);
  return fd;
}

}  // namespace qiv
