#include "platform/safe_write.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/process_identity.h"

namespace qiv::safe_write {
namespace {

// The reads and writes of a copy the kernel does not make, and of a
// comparison: large, so a file of hundreds of megabytes costs few calls.
constexpr size_t kChunk = 1 << 20;
// What one kernel copy is asked for: a whole file of any usual size.
constexpr size_t kKernelChunk = 1 << 30;

// The number a text of at most nine digits stands for, or 0.
pid_t digits_value(std::string_view digits) {
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return 0;
  }
  return pid_t(std::atol(std::string(digits).c_str()));
}

constexpr size_t kBootDigits = 32;

bool is_boot_tag(std::string_view text) {
  return text.size() == kBootDigits &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "PID" or "PID-BOOT" as the owner they name; pid 0 for anything else.
Owner owner_of(std::string_view text) {
  const size_t dash = text.find('-');
  Owner o;
  if (dash == std::string_view::npos) {
    o.pid = digits_value(text);
  } else if (is_boot_tag(text.substr(dash + 1))) {
    o.pid = digits_value(text.substr(0, dash));
    if (o.pid != 0) o.boot = std::string(text.substr(dash + 1));
  }
  return o;
}

// "PID-BOOT", or "PID" when the boot cannot be told: what this process's
// working names carry.
std::string own_mark() {
  const std::string pid = std::to_string(::getpid());
  const std::string& boot = this_boot().tag;
  return boot.empty() ? pid : pid + "-" + boot;
}

// Six letters that no other temporary name of this thread has had lately.
std::string six_letters() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::uint64_t state =
      static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      static_cast<std::uint64_t>(std::hash<std::thread::id>()(std::this_thread::get_id()));
  std::string out;
  for (int i = 0; i < 6; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    out += kLetters[(state >> 33) % (sizeof kLetters - 1)];
  }
  return out;
}

// pread(2) through the seam, going on after EINTR.
ssize_t read_at(int fd, void* buffer, size_t size, off_t at) {
  for (;;) {
    const ssize_t n = fs().pread(fd, buffer, size, at);
    if (n != -EINTR) return n;
  }
}

// Gives `temp` the name `final` unless `final` is taken (-EEXIST). On a
// file system without the no-replace rename, a second name made with link
// (which never replaces either) and the temporary one removed; where even
// that is missing, a rename once the name is seen free.
int rename_noreplace(const std::string& temp, const std::string& final) {
  const int e = fs().rename_noreplace(temp, final);
  if (e != -EINVAL && e != -ENOSYS) return e;
  const int linked = fs().link(temp, final);
  if (linked == 0) {
    // Should the temporary name stay, it is a temporary file of this
    // process: a later run removes that name, the file keeps its other.
    fs().unlink(temp);
    return 0;
  }
  if (linked == -EEXIST) return linked;
  struct stat st;
  const int seen = fs().lstat(final, &st);
  if (seen == 0) return -EEXIST;
  return seen == -ENOENT ? fs().rename(temp, final) : seen;
}

// Writes what `fill` hands out into a temporary file and gives it the
// final name. `fill` writes into the descriptor it is given and answers
// the outcome of that (Step::kNone when all went in).
Outcome write_through(const std::string& final, const Rules& rules,
                      const std::function<Outcome(int)>& fill) {
  const std::string dir = parent_of(final);
  std::string temp;
  int fd;
  if (!rules.fixed_temporary.empty()) {
    temp = join(dir, rules.fixed_temporary);
    // O_TRUNC: one that a process killed while writing left is used again.
    fd = fs().open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, rules.mode);
  } else {
    const mode_t mode = rules.mode_after_writing ? 0600 : rules.mode;
    fd = create_temporary(dir, rules.temporary, mode, &temp);
  }
  if (fd < 0) return {fd, Step::kCreate};
  auto give_up = [&](Outcome o, bool open) {
    if (open) fs().close(fd);
    // One that cannot be removed now carries this process's id (or is the
    // fixed one, used again): a later run removes it.
    fs().unlink(temp);
    return o;
  };
  if (const Outcome filled = fill(fd); !filled.ok()) return give_up(filled, true);
  if (rules.mode_after_writing) fs().fchmod(fd, rules.mode);
  if (rules.times) fs().set_times(fd, rules.times);
  if (rules.flush) {
    if (const int e = fs().fsync(fd); e != 0) return give_up({e, Step::kFlush}, true);
  }
  if (const int e = fs().close(fd); e != 0) return give_up({e, Step::kClose}, false);
  // The look just before the rename: what stands under the name meanwhile
  // is judged as it is now.
  if (rules.may_replace && !rules.may_replace()) return give_up({-EPERM, Step::kRename}, false);
  const int e = rules.replace ? fs().rename(temp, final) : rename_noreplace(temp, final);
  if (e != 0) return give_up({e, Step::kRename}, false);
  if (rules.sync_folder) sync_directory(dir);
  return {};
}

}  // namespace

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool process_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

const Boot& this_boot() {
  static const Boot boot = [] {
    const ProcessIdentity id = own_identity();
    Boot b;
    for (const char c : id.boot_id) {
      if (c != '-') b.tag += c;
    }
    if (!is_boot_tag(b.tag)) b.tag.clear();
    b.began = id.boot_time;
    return b;
  }();
  return boot;
}

std::string delete_aside_folder(const std::string& dir) {
  return join(dir, std::string(kDeleteAside) + own_mark());
}

Owner delete_aside_owner(std::string_view name) {
  if (!name.starts_with(kDeleteAside)) return {};
  return owner_of(name.substr(kDeleteAside.size()));
}

Owner temporary_owner(std::string_view name, std::string_view start) {
  if (!name.starts_with(start)) return {};
  const std::string_view rest = name.substr(start.size());
  // The six letters after the last dash; before it, the owner.
  const size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos) return {};
  return owner_of(rest.substr(0, dash));
}

bool left_by_the_dead(const std::string& path, const Owner& owner, const Boot& boot) {
  if (owner.pid <= 0) return false;
  if (process_gone(owner.pid)) return true;
  if (!owner.boot.empty()) return !boot.tag.empty() && owner.boot != boot.tag;
  // Named without the boot: of an earlier boot when it last changed before
  // this one began (a time no process of this boot can give it).
  struct stat st;
  return boot.began && fs().lstat(path, &st) == 0 && st.st_ctime < *boot.began;
}

void remove_stale_temporaries(const std::string& dir, std::string_view start) {
  std::vector<std::string> names;
  if (fs().list(dir.empty() ? "." : dir, &names) != 0) return;
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string path = join(dir, n);
    if (!left_by_the_dead(path, temporary_owner(n, start))) continue;
    // Never a received file: only a regular file under a temporary name.
    if (is_regular_no_follow(path)) fs().unlink(path);
  }
}

void sync_directory(const std::string& dir) {
  const int fd = fs().open(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fs().fsync(fd);
  fs().close(fd);
}

int create_temporary(const std::string& dir, std::string_view start, mode_t mode,
                     std::string* path) {
  const std::string prefix = std::string(start) + own_mark() + "-";
  // A name already taken is one that an earlier process of the same id
  // left (its id came round again): another name is tried.
  for (int attempt = 0; attempt < 100; ++attempt) {
    *path = join(dir, prefix + six_letters());
    const int fd = fs().open(*path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd != -EEXIST) return fd;
  }
  return -EEXIST;
}

int open_regular(const std::string& path, struct stat* st) {
  const int fd = fs().open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fd;
  const int e = fs().fstat(fd, st);
  if (e != 0 || !S_ISREG(st->st_mode)) {
    fs().close(fd);
    return e != 0 ? e : -EINVAL;
  }
  return fd;
}

int compare(int a, int b) {
  struct stat sa, sb;
  // Sizes that differ settle it; sizes that cannot be told leave it to the
  // bytes.
  if (fs().fstat(a, &sa) == 0 && fs().fstat(b, &sb) == 0 && sa.st_size != sb.st_size) return 0;
  // Each file is read once, in large reads side by side.
  const auto bytes_a = std::make_unique_for_overwrite<char[]>(kChunk);
  const auto bytes_b = std::make_unique_for_overwrite<char[]>(kChunk);
  for (off_t at = 0;;) {
    const ssize_t n = read_at(a, bytes_a.get(), kChunk, at);
    if (n < 0) return int(n);
    if (n == 0) {
      // The end of `a`: the same only when `b` ends here too.
      const ssize_t more = read_at(b, bytes_b.get(), 1, at);
      return more < 0 ? int(more) : more == 0 ? 1 : 0;
    }
    ssize_t m = 0;
    while (m < n) {
      const ssize_t k = read_at(b, bytes_b.get() + m, size_t(n - m), at + m);
      if (k < 0) return int(k);
      if (k == 0) return 0;  // `b` ends first
      m += k;
    }
    if (std::memcmp(bytes_a.get(), bytes_b.get(), size_t(n)) != 0) return 0;
    at += n;
  }
}

int compare(int fd, const std::string& path) {
  struct stat st;
  const int other = open_regular(path, &st);
  if (other < 0) return 0;
  const int same = compare(fd, other);
  fs().close(other);
  return same;
}

bool same_bytes(const std::string& a, const std::string& b) {
  struct stat st;
  const int fa = open_regular(a, &st);
  if (fa < 0) return false;
  const int same = compare(fa, b);
  fs().close(fa);
  return same == 1;
}

Outcome write(std::string_view bytes, const std::string& final, const Rules& rules) {
  return write_through(final, rules, [bytes](int fd) -> Outcome {
    const int e = write_all(fd, bytes);
    return {e, e != 0 ? Step::kWrite : Step::kNone};
  });
}

Outcome copy(int source, const std::string& final, const Rules& rules) {
  return write_through(final, rules, [source](int fd) -> Outcome {
    // The kernel copies while it will, no byte passing through this
    // process; whatever it leaves (a file system or kernel that will not,
    // a fault, a file system that copies nothing) goes through reads and
    // writes from where both descriptors stand, and a fault there is the
    // copy's.
    for (;;) {
      const ssize_t n = fs().copy_range(source, fd, kKernelChunk);
      if (n == -EINTR) continue;
      if (n <= 0) break;
    }
    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    for (;;) {
      const ssize_t n = read_fully(source, buffer.get(), kChunk);
      if (n < 0) return {int(n), Step::kRead};
      if (n == 0) return {};
      if (const int e = write_all(fd, std::string_view(buffer.get(), size_t(n))); e != 0)
        return {e, Step::kWrite};
    }
  });
}

int replace_file(const std::string& dir, const std::string& name, std::string_view bytes) {
  Rules rules;
  rules.replace = true;
  // One writer for each status file, so one temporary name serves.
  rules.fixed_temporary = "." + name + ".tmp";
  rules.mode = 0644;
  rules.flush = rules.sync_folder = false;
  return write(bytes, dir + "/" + name, rules).error;
}

}  // namespace qiv::safe_write
