// Writing files so that nothing is lost: a new file is written under a
// temporary name in its final folder and takes its name only once it is
// whole (and, unless told otherwise, on the disk), so a reader, a kill or a
// power cut finds the old file or the whole new one, never a part. Also the
// byte comparison that decides whether a received file may go, the removal
// of temporary files that dead processes left, and the names that the
// controller and the interpreter share.
//
// Every operation goes through the file-system seam (fs()); nothing throws.
// Errors are answered as -errno, as the seam answers them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qiv::safe_write {

// The environment variable through which the controller tells the
// interpreter's DEL the archive it checks every file against.
inline constexpr const char* kDeleteGuard = "QIVCMD_DEL_ARCHIVE";
// The folder ".qivdel-PID-BOOT" in which the guarded DEL of process PID
// (of the boot BOOT, this_boot()) keeps a file while it checks it, beside
// the file.
inline constexpr std::string_view kDeleteAside = ".qivdel-";
// The environment variable through which the controller tells the
// interpreter's DEL to move what it would remove into a folder, for the
// controller to hold ("del remote.sum" after a failed presence test).
inline constexpr const char* kDeleteHold = "QIVCMD_DEL_HOLD";
// The folder the holding DEL moves files into, beside them (begins like the
// guarded DEL's folders, so it is a working name too).
inline constexpr std::string_view kDeleteHeld = ".qivdel-held";
// The environment variable under which the interpreter's COPY never
// replaces a destination file with other bytes (the controller's "copy
// r*.* ..\DATA").
inline constexpr const char* kCopyKeep = "QIVCMD_COPY_KEEP";

// The starts of the temporary files' names: "START" PID "-" BOOT "-" six
// letters, named after the process that writes them and its boot
// (this_boot()), so that a later run can tell an abandoned one from one
// still being written, also after a restart of the machine has given the
// pid to another process. (Names written without the boot, "START" PID "-"
// six letters, as earlier versions wrote them, are still known.)
inline constexpr std::string_view kControllerTemporary = ".qiv1-";
inline constexpr std::string_view kCopyTemporary = ".qivcmd-";
inline constexpr std::string_view kToolTemporary = ".qivstation-";

// `dir`/`name` (one slash between them); `name` alone when `dir` is "" or
// ".".
std::string join(const std::string& dir, const std::string& name);
// The folder part of `path`: "." when it has none, "/" for the root's.
std::string parent_of(const std::string& path);

// True when no process `pid` exists (pid > 0).
bool process_gone(pid_t pid);

// A boot of the machine as a process sees it: the kernel's boot id
// (/proc/sys/kernel/random/boot_id) as 32 lower-case hexadecimal digits,
// "" when it cannot be read; and the boot's moment, in seconds since 1970
// (btime of /proc/stat), none when unknown.
struct Boot {
  std::string tag;
  std::optional<long long> began;
};
// This boot, read once (a process lives within one).
const Boot& this_boot();

// Whose a working name is: the process, and the boot it ran in ("" for a
// name that does not say, as earlier versions named them).
struct Owner {
  pid_t pid = 0;  // 0: not a working name of that make
  std::string boot;
  bool operator==(const Owner&) const = default;
};

// The guarded DEL's folder for this process in `dir` (".qivdel-PID-BOOT",
// or ".qivdel-PID" when the boot cannot be told).
std::string delete_aside_folder(const std::string& dir);
// Whose guarded DEL's folder `name` is (".qivdel-PID-BOOT" or
// ".qivdel-PID"); pid 0 for a name of any other make.
Owner delete_aside_owner(std::string_view name);

// Whose temporary file of `start` `name` is ("START" PID "-" BOOT "-" ...,
// or "START" PID "-" ...); pid 0 for a name of any other make.
Owner temporary_owner(std::string_view name, std::string_view start);

// True when the entry `path`, a working name of `owner`, was left by a
// process that no longer runs: no process has the pid, or the name gives
// another boot than `boot` (the pid may be a later process's), or, named
// without the boot, the entry last changed (its status change time, which
// no process can set) before `boot` began.
bool left_by_the_dead(const std::string& path, const Owner& owner, const Boot& boot = this_boot());

// Removes from `dir` the regular files whose names are temporary ones of
// `start` left by processes no longer alive (left_by_the_dead). Nothing
// else is touched; one that cannot be removed now is tried again at the
// next call.
void remove_stale_temporaries(const std::string& dir, std::string_view start);

// Flushes the names of `dir` ("" is the current directory) to the disk.
// A failure is passed over: the files themselves are flushed before they
// take their names, so a name lost in a power cut costs a copy made again
// (each caller checks the bytes again), never a file.
void sync_directory(const std::string& dir);

// Creates a new temporary file of `start` for this process in `dir`, with
// the permission bits `mode` (less the umask), and sets `*path` to it: the
// descriptor (open for writing), or -errno (-EEXIST when a hundred names
// were all taken).
int create_temporary(const std::string& dir, std::string_view start, mode_t mode,
                     std::string* path);

// Opens the regular file `path` for reading without following a final link
// and without waiting on a FIFO, and fills `*st`: the descriptor, or -errno
// (-EINVAL for an entry that is not a regular file).
int open_regular(const std::string& path, struct stat* st);

// The comparison is one loop; what each caller compares is opened by its
// own rules, which differ on purpose: the archive and the guarded DEL take
// only a regular file and never follow a final link (open_regular), and
// say only "same" or "not"; the summary check opens station names as the
// program's files open them (a link followed, a directory, FIFO or socket
// refused) and tells why not as a run-time error; COPY compares only a
// destination of the source's size.
//
// Compares the bytes of the files open on `a` and `b`, each from its start
// (pread: the descriptors' positions are left as they are): 1 when they
// hold the same bytes, 0 when they differ, -errno of the read that failed.
// A fault never makes two different files compare the same.
int compare(int a, int b);
// The same, for the file open on `fd` and the regular file `path` (not
// followed when a link): anything else under the name, or a name that
// cannot be opened, is not the same (0).
int compare(int fd, const std::string& path);
// True when the regular files `a` and `b` (neither followed when a link)
// hold the same bytes; false for anything else, a fault included.
bool same_bytes(const std::string& a, const std::string& b);

// How a file is written and takes its name. The callers' rules: the
// archive never replaces, keeps its source's bits (less the umask) and
// times; COPY replaces (what it refuses to replace it looks at itself),
// keeps the bits exactly and the times; the controller's summary replaces
// only a regular file of one name, looked at again at the rename; the
// operator tool's copies (init's samples, keep-log's log) never replace;
// the status files replace through one temporary name, unflushed.
struct Rules {
  // Replace what stands under the final name (a rename over it); else never
  // replace: a name taken at the rename answers -EEXIST (also on a file
  // system without the no-replace rename).
  bool replace = false;
  // The start of the temporary file's name, in the final name's folder.
  std::string_view temporary = kControllerTemporary;
  // Instead, this one name in the final name's folder, emptied and used
  // again: for a folder that one process alone writes, so nothing stale
  // can pile up there.
  std::string fixed_temporary;
  // The new file's permission bits: at its creation (less the umask), or,
  // with `mode_after_writing`, created 0600 and given exactly `mode` once
  // written (as a copy keeps its source's bits; a failure there is passed
  // over, the bytes are what counts).
  mode_t mode = 0644;
  bool mode_after_writing = false;
  // The access and modification times to give the new file once written
  // (none: the writing's); a failure is passed over.
  const struct timespec* times = nullptr;
  // Flushed to the disk before it takes the name (fsync); the folder's
  // names too once it has.
  bool flush = true;
  bool sync_folder = true;
  // Asked just before the rename; false keeps the name as it is (-EPERM):
  // for a caller that replaces only some kinds of entry, looked at again
  // at the last moment.
  std::function<bool()> may_replace;
};

// The step of a write that failed.
enum class Step { kNone, kCreate, kRead, kWrite, kFlush, kClose, kRename };

struct Outcome {
  int error = 0;  // -errno, 0 when the final name holds the new file
  Step step = Step::kNone;
  bool ok() const { return error == 0; }
};

// Makes `final` hold exactly `bytes`, by the rules. After a failure the
// temporary file is gone and `final` is as it was (a temporary file that
// cannot be removed carries this process's id, so a later run removes it).
Outcome write(std::string_view bytes, const std::string& final, const Rules& rules);
// The same with the bytes of the file open on `source`, read from where it
// stands to its end (a read that fails answers Step::kRead). The caller
// opens `source` and closes it.
Outcome copy(int source, const std::string& final, const Rules& rules);

// The preset of the status files (qiv1.json, qiv1.prom, the shipping's and
// the history's page, keep-log's note): writes `bytes` to `dir`/`name`,
// replacing it, through the one temporary name "."+name+".tmp" (hidden, and
// not ending like the name, so a collector reading "*.prom" never picks it
// up; one that a killed write left is simply used again), mode 0644. No
// fsync: the files are rewritten within a minute, or made again from what
// they show. 0, or -errno of the step that failed; after a failure the
// temporary file is gone and the old file, if any, is untouched.
int replace_file(const std::string& dir, const std::string& name, std::string_view bytes);

}  // namespace qiv::safe_write
