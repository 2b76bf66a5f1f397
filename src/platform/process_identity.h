// What tells a process apart on this machine over time. A pid alone is
// reused once its process is gone; within one boot, a pid together with
// the moment its process started is not. The status files carry the three
// below so that a reader can tell a running controller from a dead one.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace qiv {

struct ProcessIdentity {
  std::string boot_id;                  // the kernel's id of this boot; empty: unknown
  std::optional<long long> start_time;  // clock ticks from boot to the process's start
  std::string pid_namespace;  // "pid:[N]": where the pid means this process; empty: unknown
  std::optional<long long>
      boot_time;  // the boot's moment, seconds since 1970 (btime of /proc/stat)
  bool operator==(const ProcessIdentity&) const = default;
};

// The calling process's identity (/proc/sys/kernel/random/boot_id,
// /proc/self/stat, /proc/self/ns/pid, /proc/stat); a part the kernel will
// not give is left unknown.
ProcessIdentity own_identity();

// Whether two identities were taken during one boot of one machine, so that
// their pids can be compared: the same boot id; or, where a sandbox shows
// its processes another boot id than the machine's (a service with
// ProtectKernelTunables= in a container, whose manager lays its own boot id
// over the kernel's), the same boot moment (within 2 s) in the same pid
// namespace. The boot moment moves when the clock is stepped: then the two
// are not taken as one boot, which only loses the quick answer.
bool same_boot(const ProcessIdentity& a, const ProcessIdentity& b);

// The start time of process `pid` (field 22 of /proc/PID/stat), or nothing
// when it cannot be read.
std::optional<long long> process_start_time(long pid);

enum class ProcessLife {
  kRunning,  // the pid is in use, by the same process as far as can be told
  kGone,     // no such process, a zombie, or the pid now names a later process
  kUnknown,  // cannot be told (a pid out of range)
};

// Whether the process of `pid` that started at `start_time` still runs, as
// seen from the calling process's pid namespace. A process that exists but
// whose /proc entry is hidden counts as running.
ProcessLife process_life(long pid, std::optional<long long> start_time);

// The program file a process runs, as it stood when the process looked:
// where it was installed and which file (device and inode) that was.
struct ExecutableFile {
  std::string path;  // empty: unknown
  dev_t device = 0;
  ino_t inode = 0;
};

// The calling process's program file (/proc/self/exe: the file it runs,
// even once its name has gone).
ExecutableFile own_executable();

// Whether `file.path` no longer holds the file the process runs: another
// file stands under the name (an upgrade installed it) or none does.
// Nothing when `file` is unknown.
std::optional<bool> executable_replaced(const ExecutableFile& file);

}  // namespace qiv
