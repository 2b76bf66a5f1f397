#include "platform/station_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

int station_lock_holder(const std::string& path) {
  struct stat st {};
  if (fs().stat(path, &st) != 0) return 0;
  // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:567890 0 EOF"; a line "1: -> ..."
  // is a process waiting for the lock, not holding it.
  std::ifstream locks("/proc/locks");
  std::string line;
  int kernel_pid = 0;
  bool held = false;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string number, kind, mode, access, where;
    long pid = 0;
    if (!(words >> number >> kind >> mode >> access >> pid >> where) || kind != "FLOCK") continue;
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3)
      continue;
    if (inode != st.st_ino) continue;
    // A file system that shows stat() another device than its own (btrfs)
    // is matched by the pid the holder wrote.
    held = major_number == major(st.st_dev) && minor_number == minor(st.st_dev);
    kernel_pid = int(pid);
    if (held) break;
  }
  char buf[32] = {};
  const int fd = fs().open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t n = fs().pread(fd, buf, sizeof buf - 1, 0);
    fs().close(fd);
  }
  const int written = std::atoi(buf);
  if (!held && (kernel_pid == 0 || kernel_pid != written)) return 0;
  if (written > 0) return written;
  return kernel_pid > 0 ? kernel_pid : -1;
}

}  // namespace qiv
