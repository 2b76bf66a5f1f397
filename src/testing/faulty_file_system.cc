/*
 * Puts a decision in front of the kernel's file operations. An override hands check() its kind of
 * operation and the path or paths it works on; a nonzero answer is returned negated, and otherwise
 * the call goes on to LinuxFileSystem. Calls that carry only a descriptor get their path from
 * open_, which open() fills and close() empties, so faults limited to a path reach them too.
 * Except in close(), the decision comes before the kernel is asked, so a failed call changes
 * nothing on disk.
 */
#include "testing/faulty_file_system.h"

#include <algorithm>
#include <cerrno>

namespace qiv::testing {

const char* op_name(FsOp op) {
  switch (op) {
    case FsOp::kOpen: return "open";
    case FsOp::kRead: return "read";
    case FsOp::kWrite: return "write";
    case FsOp::kFsync: return "fsync";
    case FsOp::kClose: return "close";
    case FsOp::kStat: return "stat";
    case FsOp::kStatvfs: return "statvfs";
    case FsOp::kRename: return "rename";
    case FsOp::kLink: return "link";
    case FsOp::kUnlink: return "unlink";
    case FsOp::kMkdir: return "mkdir";
    case FsOp::kRmdir: return "rmdir";
    case FsOp::kList: return "list";
    case FsOp::kRealPath: return "real_path";
    case FsOp::kSetTimes: return "set_times";
    case FsOp::kChmod: return "fchmod";
    case FsOp::kCopy: return "copy_range";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

void FaultyFileSystem::fail(FsOp op, int nth, int error, bool persistent, std::string path_has) {
  // The fault's own count starts at 0, so calls made before it was set do not bring it nearer.
  faults_.push_back({op, nth, error, persistent, std::move(path_has), 0});
}

int FaultyFileSystem::calls(FsOp op) const { return calls_[size_t(op)]; }

int FaultyFileSystem::check(FsOp op, const std::string& path) {
  // Counted before any fault is looked at, so failed calls are included. The enumerator's value is
  // the index.
  ++calls_[size_t(op)];
  for (Fault& f : faults_) {
    if (f.op != op) continue;
    if (!f.path_has.empty() && path.find(f.path_has) == std::string::npos) continue;
    // Only calls that match both operation and path move the count. With nth 3, calls 1 and 2 pass
    // and call 3 fails; call 4 passes again unless the fault is persistent.
    ++f.seen;
    if (f.seen == f.nth || (f.persistent && f.seen > f.nth)) {
      ++failed_;
      // The first fault that applies answers, and those set after it do not see this call.
      return f.error;
    }
  }
  return 0;
}

std::string FaultyFileSystem::path_of(int fd) const {
  for (const auto& [open_fd, path] : open_)
    if (open_fd == fd) return path;
  // A descriptor not opened through this object has an empty path: only faults without a path text
  // can match it.
  return {};
}

int FaultyFileSystem::open(const std::string& path, int flags, mode_t mode) {
  if (int e = check(FsOp::kOpen, path)) return -e;
  const int fd = LinuxFileSystem::open(path, flags, mode);
  // Only a successful open is recorded, since a negative answer is no descriptor.
  if (fd >= 0) open_.emplace_back(fd, path);
  return fd;
}
ssize_t FaultyFileSystem::read(int fd, void* buffer, size_t size) {
  if (int e = check(FsOp::kRead, path_of(fd))) return -e;
  return LinuxFileSystem::read(fd, buffer, size);
}
// Shares its count with read(): after one read, a fault on the second kRead fails this call.
ssize_t FaultyFileSystem::pread(int fd, void* buffer, size_t size, off_t offset) {
  if (int e = check(FsOp::kRead, path_of(fd))) return -e;
  return LinuxFileSystem::pread(fd, buffer, size, offset);
}
ssize_t FaultyFileSystem::copy_range(int in, int out, size_t size) {
  if (int e = check(FsOp::kCopy, path_of(in) + "\n" + path_of(out))) return -e;
  // Comes after check(), so the refused call still counts in calls(), and a fault set for kCopy
  // answers with its own errno first.
  if (!kernel_copy) return -EXDEV;
  return LinuxFileSystem::copy_range(in, out, size);
}
ssize_t FaultyFileSystem::write(int fd, const void* buffer, size_t size) {
  if (int e = check(FsOp::kWrite, path_of(fd))) return -e;
  return LinuxFileSystem::write(fd, buffer, size);
}
int FaultyFileSystem::fsync(int fd) {
  if (int e = check(FsOp::kFsync, path_of(fd))) return -e;
  // check() has already run, so faults and counts work the same when the disk is skipped.
  return reach_the_disk ? LinuxFileSystem::fsync(fd) : 0;
}
int FaultyFileSystem::close(int fd) {
  // Looked up before the entry goes, because check() below still needs it.
  const std::string path = path_of(fd);
  // The kernel hands descriptor numbers out again; a stale entry would be found first and give the
  // new file the old path.
  open_.erase(
      std::remove_if(open_.begin(), open_.end(), [fd](const auto& p) { return p.first == fd; }),
      open_.end());
  // The descriptor is closed whatever is answered, as the kernel does.
  const int rc = LinuxFileSystem::close(fd);
  if (int e = check(FsOp::kClose, path)) return -e;
  return rc;
}
int FaultyFileSystem::fstat(int fd, struct stat* st) {
  if (int e = check(FsOp::kStat, path_of(fd))) return -e;
  return LinuxFileSystem::fstat(fd, st);
}
int FaultyFileSystem::fchmod(int fd, mode_t mode) {
  if (int e = check(FsOp::kChmod, path_of(fd))) return -e;
  return LinuxFileSystem::fchmod(fd, mode);
}
int FaultyFileSystem::set_times(int fd, const struct timespec times[2]) {
  if (int e = check(FsOp::kSetTimes, path_of(fd))) return -e;
  return LinuxFileSystem::set_times(fd, times);
}
int FaultyFileSystem::stat(const std::string& path, struct stat* st) {
  if (int e = check(FsOp::kStat, path)) return -e;
  return LinuxFileSystem::stat(path, st);
}
int FaultyFileSystem::lstat(const std::string& path, struct stat* st) {
  if (int e = check(FsOp::kStat, path)) return -e;
  return LinuxFileSystem::lstat(path, st);
}
int FaultyFileSystem::statvfs(const std::string& path, struct statvfs* st) {
  if (int e = check(FsOp::kStatvfs, path)) return -e;
  return LinuxFileSystem::statvfs(path, st);
}
int FaultyFileSystem::rename(const std::string& from, const std::string& to) {
  // Both names are joined by a newline, so a path text may match either one.
  if (int e = check(FsOp::kRename, from + "\n" + to)) return -e;
  return LinuxFileSystem::rename(from, to);
}
int FaultyFileSystem::rename_noreplace(const std::string& from, const std::string& to) {
  if (int e = check(FsOp::kRename, from + "\n" + to)) return -e;
  return LinuxFileSystem::rename_noreplace(from, to);
}
int FaultyFileSystem::link(const std::string& from, const std::string& to) {
  if (int e = check(FsOp::kLink, from + "\n" + to)) return -e;
  return LinuxFileSystem::link(from, to);
}
int FaultyFileSystem::unlink(const std::string& path) {
  if (int e = check(FsOp::kUnlink, path)) return -e;
  return LinuxFileSystem::unlink(path);
}
int FaultyFileSystem::mkdir(const std::string& path, mode_t mode) {
  if (int e = check(FsOp::kMkdir, path)) return -e;
  return LinuxFileSystem::mkdir(path, mode);
}
int FaultyFileSystem::rmdir(const std::string& path) {
  if (int e = check(FsOp::kRmdir, path)) return -e;
  return LinuxFileSystem::rmdir(path);
}
// On a fault `names` is left as the caller passed it.
int FaultyFileSystem::list(const std::string& dir, std::vector<std::string>* names) {
  if (int e = check(FsOp::kList, dir)) return -e;
  return LinuxFileSystem::list(dir, names);
}
int FaultyFileSystem::real_path(const std::string& path, std::string* out) {
  if (int e = check(FsOp::kRealPath, path)) return -e;
  return LinuxFileSystem::real_path(path, out);
}

}  // namespace qiv::testing
