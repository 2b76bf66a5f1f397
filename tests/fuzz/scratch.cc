/*
 * Moves the whole process into a temporary directory, so relative names land there, then moves
 * back and deletes the tree. Nested FreshDir objects must therefore end in reverse order. Setup
 * and write failures abort, while removal errors are ignored.
 */
#include "scratch.h"

#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qiv::fuzz {
namespace {

[[noreturn]] void fail(const char* what, const std::string& path) {
  std::perror((std::string("fuzz scratch: ") + what + " " + path).c_str());
  std::abort();
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  // Zero keeps nftw walking past an entry that could not be removed.
  return 0;
}

std::string current_directory() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) fail("getcwd", "");
  return buf;
}

}  // namespace

FreshDir::FreshDir() : previous_(current_directory()) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qiv-fuzz.XXXXXX";
  if (!::mkdtemp(pattern.data())) fail("mkdtemp", pattern);
  char* real = ::realpath(pattern.c_str(), nullptr);
  if (!real) fail("realpath", pattern);
  path_ = real;
  std::free(real);
  if (::chdir(path_.c_str()) != 0) fail("chdir", path_);
}

FreshDir::~FreshDir() {
  // Leaves first, since getcwd in the next FreshDir would fail from a deleted directory.
  if (::chdir(previous_.c_str()) != 0) fail("chdir", previous_);
  remove_tree(path_);
}

void write_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) fail("open", path);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) fail("write", path);
    // After a short write of 3 bytes out of 10, the next pass writes the other 7.
    bytes.remove_prefix(size_t(n));
  }
  ::close(fd);
}

// FTW_DEPTH visits children before their directory, which remove can delete only once empty.
void remove_tree(const std::string& path) {
  ::nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

}  // namespace qiv::fuzz
