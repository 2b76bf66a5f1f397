// The file system the interpreter's fuzzers run under: the kernel's,
// confined to one directory, so that no command line, however it is
// written, reaches a file of the machine or starts a program.
//
//   - A path that leads outside the directory (absolute, or through "..",
//     from the current directory) is refused with EACCES before the kernel
//     sees it; so is a change of directory out of it. "/dev/null" (NUL) is
//     the one name outside that may be opened.
//   - Nothing is ever found runnable (access with X_OK is refused) and no
//     file can be given a run bit, so the interpreter starts no program:
//     it starts only what its program search finds runnable.
//   - The bytes written are bounded (by write and by the kernel's copy
//     alike): past the bound a write fails as on a full disk, so a batch
//     file that doubles a file in a loop stays small.
//
// The confinement is exact while the directory holds no symbolic link: the
// interpreter cannot make one (the seam has no symlink), and the harnesses
// make none.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace qiv::fuzz {

class Jail : public LinuxFileSystem {
 public:
  // `root`: an existing directory (resolved here, links and all);
  // `write_bound`: the bytes that may be written in all.
  Jail(const std::string& root, std::size_t write_bound);

  // True when `path`, taken from the current directory, names `root` or
  // something below it.
  bool inside(const std::string& path) const;

  int open(const std::string& path, int flags, mode_t mode = 0666) override;
  ssize_t write(int fd, const void* buffer, size_t size) override;
  ssize_t copy_range(int in, int out, size_t size) override;
  int fchmod(int fd, mode_t mode) override;
  int stat(const std::string& path, struct stat* st) override;
  int lstat(const std::string& path, struct stat* st) override;
  int statvfs(const std::string& path, struct statvfs* st) override;
  int rename(const std::string& from, const std::string& to) override;
  int rename_noreplace(const std::string& from, const std::string& to) override;
  int link(const std::string& from, const std::string& to) override;
  int unlink(const std::string& path) override;
  int mkdir(const std::string& path, mode_t mode = 0777) override;
  int rmdir(const std::string& path) override;
  int access(const std::string& path, int mode) override;
  int chdir(const std::string& path) override;
  int list(const std::string& dir, std::vector<std::string>* names) override;
  int real_path(const std::string& path, std::string* out) override;

 private:
  bool allowed(const std::string& path) const;  // inside, or /dev/null
  std::string root_;
  std::size_t write_left_;
};

}  // namespace qiv::fuzz
