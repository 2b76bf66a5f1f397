// A file system that passes every operation to the kernel's, except those a
// test has chosen to fail: the n-th call of one kind of operation (counted
// from 1 since the fault was set), optionally only on paths holding a given
// text, answered with a chosen errno, once or from then on.
#pragma once

#include <iterator>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace qiv::testing {

// read and pread are kRead; stat, lstat and fstat are kStat; rename and
// rename_noreplace are kRename; copy_range (the kernel's copy) is kCopy.
enum class FsOp {
  kOpen,
  kRead,
  kWrite,
  kFsync,
  kClose,
  kStat,
  kStatvfs,
  kRename,
  kLink,
  kUnlink,
  kMkdir,
  kRmdir,
  kList,
  kRealPath,
  kSetTimes,
  kChmod,
  kCopy
};

// Every operation a FaultyFileSystem can fail, for a test that fails each
// in turn.
inline constexpr FsOp kEveryFsOp[] = {
    FsOp::kOpen,    FsOp::kRead,     FsOp::kWrite,    FsOp::kFsync,  FsOp::kClose, FsOp::kStat,
    FsOp::kStatvfs, FsOp::kRename,   FsOp::kLink,     FsOp::kUnlink, FsOp::kMkdir, FsOp::kRmdir,
    FsOp::kList,    FsOp::kRealPath, FsOp::kSetTimes, FsOp::kChmod,  FsOp::kCopy};

// The operation's name, for a test's messages ("open", "rename", ...).
const char* op_name(FsOp op);

class FaultyFileSystem : public LinuxFileSystem {
 public:
  struct Fault {
    FsOp op;
    int nth = 1;              // the n-th matching call fails
    int error = 5;            // errno returned (EIO by default)
    bool persistent = false;  // every matching call from the n-th on fails
    std::string path_has;     // only calls whose path holds this (empty: any;
                              // for fd operations, the path the fd was opened with)
    int seen = 0;
  };
  // Adds a fault; several may be set at once.
  void fail(FsOp op, int nth, int error, bool persistent = false, std::string path_has = {});
  void clear() { faults_.clear(); }
  // How many calls of `op` were made (whatever their outcome).
  int calls(FsOp op) const;
  // How many calls were failed on purpose.
  int failed() const { return failed_; }
  // When false, an fsync that is not failed answers 0 without reaching the
  // disk: for tests that look only at names and bytes, run many times over.
  bool reach_the_disk = true;
  // When false, the kernel's copy is refused as a file system without it
  // refuses it (copy_range answers -EXDEV, no fault counted), so every byte
  // copied goes through read and write.
  bool kernel_copy = true;

  int open(const std::string& path, int flags, mode_t mode = 0666) override;
  ssize_t read(int fd, void* buffer, size_t size) override;
  ssize_t write(int fd, const void* buffer, size_t size) override;
  ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override;  // a kRead
  // A kCopy, on the paths of `in` and `out` ("IN\nOUT").
  ssize_t copy_range(int in, int out, size_t size) override;
  int fsync(int fd) override;
  int close(int fd) override;
  int fstat(int fd, struct stat* st) override;
  int fchmod(int fd, mode_t mode) override;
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
  int list(const std::string& dir, std::vector<std::string>* names) override;
  int real_path(const std::string& path, std::string* out) override;

 private:
  // 0 to go ahead, else the errno to answer with.
  int check(FsOp op, const std::string& path);
  std::string path_of(int fd) const;

  std::vector<Fault> faults_;
  std::vector<int> calls_ = std::vector<int>(std::size(kEveryFsOp), 0);
  std::vector<std::pair<int, std::string>> open_;  // fd -> path
  int failed_ = 0;
};

}  // namespace qiv::testing
