/*
 * Reads from /proc what tells one process from another, and judges whether two identities share a
 * boot, whether a pid still means the same process and whether a program file was replaced.
 * own_identity, process_start_time and process_life take start times through the same stat parser,
 * so the values are in one unit and compare directly. What cannot be read is left empty instead of
 * raising an error.
 */
#include "platform/process_identity.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qiv {
namespace {

// The first bytes of a small kernel file, or nothing.
std::optional<std::string> read_small(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[4096];
  size_t used = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer + used, sizeof buffer - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += size_t(n);
    if (used == sizeof buffer) break;
  }
  ::close(fd);
  return std::string(buffer, used);
}

struct StatLine {
  char state = 0;
  long long start_time = 0;
};

// /proc/PID/stat: "pid (comm) state ppid ..."; the command name may hold
// blanks and parentheses, so the fields are counted from the last ')'.
std::optional<StatLine> read_stat(const std::string& path) {
  const std::optional<std::string> text = read_small(path);
  if (!text) return std::nullopt;
  const size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  StatLine line;
  // Counting starts at 2 because the first value after the ')' is field 3. In "7 (a) b) S 1", the
  // last ')' makes S field 3 and 1 field 4.
  int field = 2;  // the one the ')' ends
  size_t i = close + 1;
  while (i < text->size()) {
    while (i < text->size() && (*text)[i] == ' ') ++i;
    const size_t begin = i;
    while (i < text->size() && (*text)[i] != ' ' && (*text)[i] != '\n') ++i;
    // At the newline no character is taken and i would stand still, so an empty value ends the
    // scan. A line with fewer than 22 fields yields nothing.
    if (begin == i) break;
    ++field;
    const std::string value = text->substr(begin, i - begin);
    if (field == 3) line.state = value[0];
    if (field == 22) {
      char* end = nullptr;
      // strtoll reports overflow through errno and does not clear it on success, so an old error
      // must be wiped first.
      errno = 0;
      line.start_time = std::strtoll(value.c_str(), &end, 10);
      if (errno != 0 || *end != '\0' || line.start_time < 0) return std::nullopt;
      return line;
    }
  }
  return std::nullopt;
}

}  // namespace

ProcessIdentity own_identity() {
  ProcessIdentity id;
  if (std::optional<std::string> boot = read_small("/proc/sys/kernel/random/boot_id")) {
    while (!boot->empty() && (boot->back() == '\n' || boot->back() == ' ')) boot->pop_back();
    id.boot_id = *boot;
  }
  if (std::optional<StatLine> stat = read_stat("/proc/self/stat")) id.start_time = stat->start_time;
  char link[128];
  // readlink adds no terminating zero, so the text is taken by the returned length.
  const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
  if (n > 0) id.pid_namespace.assign(link, size_t(n));
  if (std::optional<std::string> stat = read_small("/proc/stat")) {
    const size_t at = stat->find("\nbtime ");
    if (at != std::string::npos) {
      char* end = nullptr;
      errno = 0;
      const long long t = std::strtoll(stat->c_str() + at + 7, &end, 10);
      if (errno == 0 && end != stat->c_str() + at + 7 && t > 0) id.boot_time = t;
    }
  }
  return id;
}

bool same_boot(const ProcessIdentity& a, const ProcessIdentity& b) {
  // Two unknown boot ids are both empty and would compare equal, hence the test for empty first.
  if (!a.boot_id.empty() && a.boot_id == b.boot_id) return true;
  if (!a.boot_time || !b.boot_time || a.pid_namespace.empty() || a.pid_namespace != b.pid_namespace)
    return false;
  const long long apart = *a.boot_time - *b.boot_time;
  // The difference is signed, so both bounds are needed for the same answer either way round: 1000
  // against 1001 gives -1 and passes, 1000 against 5000 gives -4000 and fails.
  return apart >= -2 && apart <= 2;
}

std::optional<long long> process_start_time(long pid) {
  if (pid <= 0) return std::nullopt;
  const std::optional<StatLine> stat = read_stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  return stat->start_time;
}

ProcessLife process_life(long pid, std::optional<long long> start_time) {
  // kill(0) would reach a whole process group, kill(-1) every process.
  if (pid <= 0 || pid > 0x7fffffffL) return ProcessLife::kUnknown;
  // Signal 0 delivers nothing and only asks whether the pid exists.
  if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return ProcessLife::kGone;
  // It exists (EPERM: another user's). Its /proc entry, when visible, says
  // whether it is a zombie and whether it is the same process.
  const std::optional<StatLine> stat = read_stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return ProcessLife::kRunning;
  // A zombie keeps its pid until its parent waits for it, so kill still finds it and only the
  // state letter shows that it has ended.
  if (stat->state == 'Z' || stat->state == 'X') return ProcessLife::kGone;
  // With 100 recorded and 101 found, the pid has passed to a later process. Without a recorded
  // time this test is skipped, and a live process under the pid counts as running.
  if (start_time && stat->start_time != *start_time) return ProcessLife::kGone;
  return ProcessLife::kRunning;
}

ExecutableFile own_executable() {
  ExecutableFile f;
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  struct stat st {};
  // The running file itself, whatever its name has become since.
  if (n <= 0 || ::stat("/proc/self/exe", &st) != 0) return f;
  f.path.assign(path, size_t(n));
  f.device = st.st_dev;
  f.inode = st.st_ino;
  return f;
}

std::optional<bool> executable_replaced(const ExecutableFile& file) {
  if (file.path.empty() || file.path[0] != '/') return std::nullopt;
  struct stat st {};
  // A missing name, or a parent that is no directory, counts as replaced; other errors, such as
  // EACCES, answer false.
  if (::stat(file.path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  // An inode number is unique only within its device, so both are compared. Writing the file again
  // in place keeps both, while renaming another file over it changes the inode.
  return st.st_dev != file.device || st.st_ino != file.inode;
}

}  // namespace qiv
