// The file-system seam: every file operation of the controller and of the
// interpreter goes through one FileSystem, so a test can make any one of
// them fail (the n-th write, fsync, rename, ...) and check what is left.
//
// Conventions: operations that the kernel answers with -1 and errno answer
// here with -errno instead (0 or a count on success); nothing throws. Paths
// are Linux paths, already resolved from station names.
//
// Callers close a descriptor that was only read, or one they give up after
// an earlier failure (the one they report), without looking at the answer:
// no written byte can be lost there. Every other answer is looked at, or
// the caller says beside it why it may pass.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace qiv {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // open(2): the descriptor, or -errno.
  virtual int open(const std::string& path, int flags, mode_t mode = 0666) = 0;
  // read(2) and write(2): the count, or -errno. EINTR is returned as is.
  virtual ssize_t read(int fd, void* buffer, size_t size) = 0;
  virtual ssize_t write(int fd, const void* buffer, size_t size) = 0;
  // pread(2): reads at `offset`, leaving the file position alone.
  virtual ssize_t pread(int fd, void* buffer, size_t size, off_t offset) = 0;
  // copy_file_range(2) from `in`'s position to `out`'s, both moved on by
  // what was copied: up to `size` bytes copied in the kernel, never through
  // this process. The count (0 at the end of `in`, or where the file system
  // copies nothing), or -errno: EXDEV, EINVAL, ENOSYS, EOPNOTSUPP where the
  // kernel or the file systems will not copy so; EINTR is returned as is.
  virtual ssize_t copy_range(int in, int out, size_t size) = 0;
  // 0 or -errno.
  virtual int fsync(int fd) = 0;
  virtual int fchmod(int fd, mode_t mode) = 0;
  // fcntl(2) with an integer argument (F_GETFL, F_SETFL, F_SETLEASE, ...):
  // its result, or -errno.
  virtual int fcntl(int fd, int command, long argument) = 0;
  virtual int close(int fd) = 0;
  virtual off_t seek_end(int fd) = 0;  // lseek(fd, 0, SEEK_END), or -errno
  virtual int fstat(int fd, struct stat* st) = 0;
  // futimens(2): the access and modification times of `fd`; 0 or -errno.
  virtual int set_times(int fd, const struct timespec times[2]) = 0;
  virtual int stat(const std::string& path, struct stat* st) = 0;
  virtual int lstat(const std::string& path, struct stat* st) = 0;
  virtual int statvfs(const std::string& path, struct statvfs* st) = 0;
  // rename(2), and renameat2 with RENAME_NOREPLACE (-EEXIST when `to` exists).
  virtual int rename(const std::string& from, const std::string& to) = 0;
  virtual int rename_noreplace(const std::string& from, const std::string& to) = 0;
  virtual int link(const std::string& from, const std::string& to) = 0;
  virtual int unlink(const std::string& path) = 0;
  virtual int mkdir(const std::string& path, mode_t mode = 0777) = 0;
  virtual int rmdir(const std::string& path) = 0;
  // access(2) and chdir(2): 0 or -errno.
  virtual int access(const std::string& path, int mode) = 0;
  virtual int chdir(const std::string& path) = 0;
  // The names in `dir` ("." and ".." left out) in the order the directory
  // gives them; 0 or -errno.
  virtual int list(const std::string& dir, std::vector<std::string>* names) = 0;
  // realpath(3): the absolute path of `path` with every link and "." or
  // ".." resolved, into `*out`; 0 or -errno (nothing of `*out` is then
  // promised). real_path(".") is the current directory.
  virtual int real_path(const std::string& path, std::string* out) = 0;
};

// The kernel's file system.
class LinuxFileSystem : public FileSystem {
 public:
  int open(const std::string& path, int flags, mode_t mode = 0666) override;
  ssize_t read(int fd, void* buffer, size_t size) override;
  ssize_t write(int fd, const void* buffer, size_t size) override;
  ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override;
  ssize_t copy_range(int in, int out, size_t size) override;
  int fsync(int fd) override;
  int fchmod(int fd, mode_t mode) override;
  int fcntl(int fd, int command, long argument) override;
  int close(int fd) override;
  off_t seek_end(int fd) override;
  int fstat(int fd, struct stat* st) override;
  int set_times(int fd, const struct timespec times[2]) override;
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
};

// The file system every part of the process uses: the kernel's unless a
// test has put another in its place.
FileSystem& fs();

// Puts `replacement` in place of the process's file system until the
// returned guard goes; null puts the kernel's back. Not thread-safe: set it
// before the work starts.
class FileSystemOverride {
 public:
  explicit FileSystemOverride(FileSystem* replacement);
  ~FileSystemOverride();
  FileSystemOverride(const FileSystemOverride&) = delete;
  FileSystemOverride& operator=(const FileSystemOverride&) = delete;

 private:
  FileSystem* previous_;
};

// Writes all of `bytes` to `fd` through fs(), going on after short writes
// and EINTR. 0, or -errno of the write that failed (a write of 0 bytes
// counts as -ENOSPC).
int write_all(int fd, std::string_view bytes);

// Reads up to `size` bytes through fs(), going on after short reads and
// EINTR, so a short count means the end of the file. The count, or -errno.
ssize_t read_fully(int fd, void* buffer, size_t size);

// Small tests on a path (not following a final link): is it there, a
// directory, a regular file.
bool exists_no_follow(const std::string& path);
bool is_directory(const std::string& path);     // follows links
bool is_regular_file(const std::string& path);  // follows links
bool is_regular_no_follow(const std::string& path);

}  // namespace qiv
