/*
 * Carries file operations to the kernel and turns its -1 and errno into one negative result.
 * Callers reach the current implementation through fs(), which follows a single process-wide
 * pointer that FileSystemOverride swaps and puts back. The helpers at the end go through fs() too,
 * so a replacement sees their reads, writes and lookups as well.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_system.h"

namespace qiv {
namespace {

// A result of 0 or more passes unchanged, which keeps the descriptor from open and the value from
// fcntl. errno is read straight after the call, before anything else can change it.
int result(int rc) { return rc < 0 ? -errno : rc; }

LinuxFileSystem g_linux;
// Not owned: a replacement must outlive the time it is installed.
FileSystem* g_current = &g_linux;

}  // namespace

int LinuxFileSystem::open(const std::string& path, int flags, mode_t mode) {
  return result(::open(path.c_str(), flags, mode));
}
ssize_t LinuxFileSystem::read(int fd, void* buffer, size_t size) {
  const ssize_t n = ::read(fd, buffer, size);
  return n < 0 ? -errno : n;
}
ssize_t LinuxFileSystem::write(int fd, const void* buffer, size_t size) {
  const ssize_t n = ::write(fd, buffer, size);
  return n < 0 ? -errno : n;
}
ssize_t LinuxFileSystem::pread(int fd, void* buffer, size_t size, off_t offset) {
  const ssize_t n = ::pread(fd, buffer, size, offset);
  return n < 0 ? -errno : n;
}
ssize_t LinuxFileSystem::copy_range(int in, int out, size_t size) {
  // Null offsets make the kernel use both descriptors' own positions and advance them.
  const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size, 0);
  return n < 0 ? -errno : n;
}
int LinuxFileSystem::fsync(int fd) { return result(::fsync(fd)); }
int LinuxFileSystem::fchmod(int fd, mode_t mode) { return result(::fchmod(fd, mode)); }
int LinuxFileSystem::fcntl(int fd, int command, long argument) {
  return result(::fcntl(fd, command, argument));
}
int LinuxFileSystem::close(int fd) { return result(::close(fd)); }
off_t LinuxFileSystem::seek_end(int fd) {
  const off_t at = ::lseek(fd, 0, SEEK_END);
  return at < 0 ? -errno : at;
}
int LinuxFileSystem::fstat(int fd, struct stat* st) { return result(::fstat(fd, st)); }
int LinuxFileSystem::set_times(int fd, const struct timespec times[2]) {
  return result(::futimens(fd, times));
}
int LinuxFileSystem::stat(const std::string& path, struct stat* st) {
  return result(::stat(path.c_str(), st));
}
int LinuxFileSystem::lstat(const std::string& path, struct stat* st) {
  return result(::lstat(path.c_str(), st));
}
int LinuxFileSystem::statvfs(const std::string& path, struct statvfs* st) {
  return result(::statvfs(path.c_str(), st));
}
int LinuxFileSystem::rename(const std::string& from, const std::string& to) {
  return result(::rename(from.c_str(), to.c_str()));
}
int LinuxFileSystem::rename_noreplace(const std::string& from, const std::string& to) {
  // AT_FDCWD resolves relative paths against the current directory, as plain rename does.
  return result(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}
int LinuxFileSystem::link(const std::string& from, const std::string& to) {
  return result(::link(from.c_str(), to.c_str()));
}
int LinuxFileSystem::unlink(const std::string& path) { return result(::unlink(path.c_str())); }
int LinuxFileSystem::mkdir(const std::string& path, mode_t mode) {
  return result(::mkdir(path.c_str(), mode));
}
int LinuxFileSystem::rmdir(const std::string& path) { return result(::rmdir(path.c_str())); }
int LinuxFileSystem::access(const std::string& path, int mode) {
  return result(::access(path.c_str(), mode));
}
int LinuxFileSystem::chdir(const std::string& path) { return result(::chdir(path.c_str())); }
int LinuxFileSystem::list(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return -errno;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it must
  // be zero before each call.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(name);
    // Building and storing the name may have changed errno.
    errno = 0;
  }
  // Saved first, since closedir may overwrite it. After an error, `*names` keeps the entries read
  // so far.
  const int e = errno;
  ::closedir(d);
  return e ? -e : 0;
}
int LinuxFileSystem::real_path(const std::string& path, std::string* out) {
  // With a null buffer realpath allocates the result, which has to be released with free.
  char* real = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
  if (!real) return -errno;
  *out = real;
  std::free(real);
  return 0;
}

FileSystem& fs() { return *g_current; }

// The old pointer is saved before the body replaces it. Nested guards must go in reverse order, or
// an earlier file system comes back too soon.
FileSystemOverride::FileSystemOverride(FileSystem* replacement) : previous_(g_current) {
  g_current = replacement ? replacement : &g_linux;
}
FileSystemOverride::~FileSystemOverride() { g_current = previous_; }

// Declared for the tests in testing/process_state.h.
void reset_file_system_for_tests() { g_current = &g_linux; }

int write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // If 10 bytes are asked for and 4 are taken, the next turn writes the 6 left from offset 4.
    // After a failure the bytes already written stay in the file, and the caller isn't told how
    // many.
    const ssize_t n = fs().write(fd, bytes.data() + done, bytes.size() - done);
    if (n == -EINTR) continue;
    if (n < 0) return int(n);
    // Going on after 0 could loop forever, as `done` would not move.
    if (n == 0) return -ENOSPC;
    done += size_t(n);
  }
  return 0;
}

ssize_t read_fully(int fd, void* buffer, size_t size) {
  size_t done = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (done < size) {
    const ssize_t n = fs().read(fd, bytes + done, size - done);
    if (n == -EINTR) continue;
    // An error after some data hides the count, though the buffer and the file position have
    // already changed.
    if (n < 0) return n;
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

// A link whose target is gone still counts as there; any lstat failure, not just a missing name,
// gives false.
bool exists_no_follow(const std::string& path) {
  struct stat st;
  return fs().lstat(path, &st) == 0;
}
bool is_directory(const std::string& path) {
  struct stat st;
  // `st` is filled only on success, so the mode is tested after the call's result.
  return fs().stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
bool is_regular_file(const std::string& path) {
  struct stat st;
  return fs().stat(path, &st) == 0 && S_ISREG(st.st_mode);
}
// A link to a regular file gives false here but true from is_regular_file.
bool is_regular_no_follow(const std::string& path) {
  struct stat st;
  return fs().lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace qiv
