/*
 * Confines a file system to one directory tree and caps the bytes written through it. Each
 * override first checks its path, or its size or mode, and either returns a negative errno or
 * hands the call to LinuxFileSystem. Path checks compare normalised text with the root resolved at
 * construction, so a relative name is judged from the current directory of that moment. write and
 * copy_range draw on one shared budget, which deleting files does not refill.
 */
#include "jail.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qiv::fuzz {
namespace {

constexpr const char* kNull = "/dev/null";

// `path` made absolute from the current directory, with ".", ".." and
// repeated '/' taken out as the kernel reads them ("/.." is "/"); empty
// when the current directory cannot be read.
std::string lexically_absolute(const std::string& path) {
  // From "/tmp/x/pgm", "../DATA/a" is joined to "/tmp/x/pgm/../DATA/a"; ".." drops "pgm", leaving
  // "/tmp/x/DATA/a".
  std::string joined = path;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return {};
    joined = std::string(cwd) + "/" + path;
  }
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= joined.size()) {
    size_t end = joined.find('/', at);
    if (end == std::string::npos) end = joined.size();
    const std::string part = joined.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

}  // namespace

// The root is resolved through its links because getcwd, used for relative paths, also returns a
// resolved path; otherwise the two prefixes could differ. realpath allocates the result, hence the
// free.
Jail::Jail(const std::string& root, std::size_t write_bound) : write_left_(write_bound) {
  char* real = ::realpath(root.c_str(), nullptr);
  if (!real) std::abort();  // no root, no confinement: never run unconfined
  root_ = real;
  std::free(real);
}

bool Jail::inside(const std::string& path) const {
  // The kernel would stop reading the name at a NUL byte, this check not.
  if (path.find('\0') != std::string::npos) return false;
  const std::string p = lexically_absolute(path);
  if (p.empty()) return false;
  // The '/' after the prefix keeps siblings out: with root "/tmp/a", "/tmp/ab" shares six
  // characters but has 'b' next. The size test comes first so that this index is valid.
  return p == root_ || (p.size() > root_.size() && p.compare(0, root_.size(), root_) == 0 &&
                        p[root_.size()] == '/');
}

// Only the exact spelling "/dev/null" passes; "/dev/./null" goes on to inside().
bool Jail::allowed(const std::string& path) const { return path == kNull || inside(path); }

int Jail::open(const std::string& path, int flags, mode_t mode) {
  if (!allowed(path)) return -EACCES;
  // The mask drops execute and special bits: 0755 becomes 0644.
  return LinuxFileSystem::open(path, flags, mode & 0666);
}

ssize_t Jail::write(int fd, const void* buffer, size_t size) {
  // An oversized write is refused whole and costs nothing: with 10 bytes left, a request for 12
  // fails and 10 remain. Otherwise only the bytes really written are counted.
  if (size > write_left_) return -ENOSPC;
  const ssize_t n = LinuxFileSystem::write(fd, buffer, size);
  if (n > 0) write_left_ -= size_t(n);
  return n;
}

ssize_t Jail::copy_range(int in, int out, size_t size) {
  // The kernel's copy writes too: within the same bound.
  if (write_left_ == 0) return -ENOSPC;
  // Unlike write, a long request is shortened: 50 asked with 10 left copies at most 10.
  const ssize_t n = LinuxFileSystem::copy_range(in, out, size < write_left_ ? size : write_left_);
  if (n > 0) write_left_ -= size_t(n);
  return n;
}

int Jail::fchmod(int fd, mode_t mode) {
  // Any execute bit refuses the call, where open just masks it.
  if (mode & 0111) return -EPERM;
  return LinuxFileSystem::fchmod(fd, mode);
}

int Jail::stat(const std::string& path, struct stat* st) {
  return allowed(path) ? LinuxFileSystem::stat(path, st) : -EACCES;
}
int Jail::lstat(const std::string& path, struct stat* st) {
  return allowed(path) ? LinuxFileSystem::lstat(path, st) : -EACCES;
}
int Jail::statvfs(const std::string& path, struct statvfs* st) {
  return inside(path) ? LinuxFileSystem::statvfs(path, st) : -EACCES;
}
int Jail::rename(const std::string& from, const std::string& to) {
  return inside(from) && inside(to) ? LinuxFileSystem::rename(from, to) : -EACCES;
}
int Jail::rename_noreplace(const std::string& from, const std::string& to) {
  return inside(from) && inside(to) ? LinuxFileSystem::rename_noreplace(from, to) : -EACCES;
}
int Jail::link(const std::string& from, const std::string& to) {
  return inside(from) && inside(to) ? LinuxFileSystem::link(from, to) : -EACCES;
}
int Jail::unlink(const std::string& path) {
  return inside(path) ? LinuxFileSystem::unlink(path) : -EACCES;
}
int Jail::mkdir(const std::string& path, mode_t mode) {
  return inside(path) ? LinuxFileSystem::mkdir(path, mode) : -EACCES;
}
// Comparing the normalised path also catches the root under another spelling, such as "pgm/..".
int Jail::rmdir(const std::string& path) {
  // The root itself stays: the harness removes it.
  return inside(path) && lexically_absolute(path) != root_ ? LinuxFileSystem::rmdir(path) : -EACCES;
}
int Jail::access(const std::string& path, int mode) {
  // Execute permission is denied whatever the path.
  if (mode & X_OK) return -EACCES;
  return allowed(path) ? LinuxFileSystem::access(path, mode) : -EACCES;
}
int Jail::chdir(const std::string& path) {
  return inside(path) ? LinuxFileSystem::chdir(path) : -EACCES;
}
int Jail::list(const std::string& dir, std::vector<std::string>* names) {
  return inside(dir) ? LinuxFileSystem::list(dir, names) : -EACCES;
}
int Jail::real_path(const std::string& path, std::string* out) {
  return inside(path) ? LinuxFileSystem::real_path(path, out) : -EACCES;
}

}  // namespace qiv::fuzz
