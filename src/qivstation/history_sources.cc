/*
 * Collects what a station's folders can tell about its past runs: the kept and current logs, the
 * outcomes in transfer.sum, the files archived, held or shipped, the status file, and who holds a
 * lock. File contents come in through `read_bytes`, and folder contents become indexes of name and
 * size to be asked about a log's listed files. Names are put through `cmd::display_name` first, so
 * that they compare with names as the log lists them. A source that cannot be read does not stop
 * the others: it shows as a remark, a state, an unset `readable` flag or an empty result. The logs
 * must be handled oldest first, with the current one last, because each takes its start from the
 * keeping of the one before.
 */
#include "qivstation/history_sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/cp437.h"
#include "platform/dos_path.h"
#include "platform/errno_text.h"
#include "platform/file_system.h"
#include "qivcmd/listing.h"
#include "qivstation/keep_log.h"
#include "qivstation/ship_ledger.h"

namespace qiv::station_tool {
namespace {

constexpr const char* kLogName = "qiv1.out";
// Opened under exactly this name, whereas the log is looked up through `station_name`, which also
// accepts another spelling.
constexpr const char* kStatusName = "qiv1.json";
// No status file of the controller's is larger.
constexpr size_t kLargestStatus = 65536;
// Lines of one log named at most in the remarks; the rest are counted.
constexpr size_t kFaultsNamed = 5;

// The file's bytes (a regular file, never through a final link, never
// waiting on a FIFO), or -errno; at most `limit` bytes (-EFBIG beyond).
int read_bytes(const std::string& path, std::string* bytes, size_t limit = size_t(-1)) {
  // O_NOFOLLOW makes the open fail on a final symbolic link, and O_NONBLOCK makes it return at
  // once on a FIFO with no writer. The FIFO is then refused by the type check below.
  const int fd = fs().open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fd;
  struct stat st {};
  // The type is checked on the open descriptor, not on the path, so the file checked is the file
  // read. Its size is not used: files under /proc, which are also read here, report 0.
  if (const int e = fs().fstat(fd, &st); e != 0 || !S_ISREG(st.st_mode)) {
    fs().close(fd);
    return e != 0 ? e : -EINVAL;
  }
  bytes->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read_fully(fd, buffer, sizeof buffer);
    if (n < 0) {
      fs().close(fd);
      return int(n);
    }
    bytes->append(buffer, size_t(n));
    // The limit is tested after each block is added, so `bytes` can briefly exceed it by up to one
    // buffer. The default limit is the largest `size_t` and is never exceeded.
    if (bytes->size() > limit) {
      fs().close(fd);
      return -EFBIG;
    }
    // A short block marks the end of the file. A file of exactly 65536 bytes takes a second pass,
    // which reads 0 bytes and stops.
    if (size_t(n) < sizeof buffer) break;
  }
  fs().close(fd);
  return 0;
}

std::string why(int negative_errno) { return errno_text(-negative_errno); }

// The remarks of one log read: the lines left out, the cut of its tail.
void say_what_was_left_out(const LogSource& s, std::vector<std::string>* remarks) {
  const std::vector<LogFault>& faults = s.run.faults;
  for (size_t i = 0; i < faults.size() && i < kFaultsNamed; ++i)
    remarks->push_back(s.shown.name + ", ligne " + std::to_string(faults[i].line) + " : " +
                       faults[i].why + " : ligne laissée de côté");
  // With 7 faults, the first 5 are named one by one and this line reports the other 2.
  if (faults.size() > kFaultsNamed)
    remarks->push_back(s.shown.name + " : " + std::to_string(faults.size() - kFaultsNamed) +
                       " autre(s) ligne(s) inutilisable(s) laissée(s) de côté");
  if (s.run.nul_tail > 0)
    remarks->push_back(
        s.shown.name + " se termine par " + std::to_string(s.run.nul_tail) +
        " octet(s) nul(s), des lignes perdues à une coupure de courant : lu comme coupé à "
        "l'octet " +
        std::to_string(s.run.read_to) +
        (s.run.unterminated ? ", sa dernière ligne, incomplète, laissée de côté" : ""));
}

}  // namespace

// An empty folder or "." adds no prefix, so "." and "qiv1.out" give "qiv1.out", not "./qiv1.out".
std::string join_path(const std::string& dir, const std::string& name) {
  return dir.empty() || dir == "." ? name : dir + "/" + name;
}

// Finds the name a file really has in `dir`. An exact match wins; otherwise the first match in
// byte order does, and the sort keeps that choice independent of the order the folder is listed
// in. The result is empty both when nothing matches and when the folder cannot be listed.
std::string station_name(const std::string& dir, const std::string& name) {
  std::vector<std::string> names;
  if (fs().list(dir, &names) != 0) return {};
  std::sort(names.begin(), names.end());
  if (std::find(names.begin(), names.end(), name) != names.end()) return name;
  for (const std::string& n : names)
    if (dospath::same_name(n, name)) return n;
  return {};
}

std::vector<LogSource> read_logs(const std::string& root, const std::string& pgm,
                                 std::vector<std::string>* remarks) {
  std::vector<LogSource> logs;
  const std::string history_dir = join_path(root, kHistoryFolder);
  std::vector<std::string> names;
  // A history folder that cannot be listed counts as one without kept logs, and no remark is made.
  if (fs().list(history_dir, &names) == 0) {
    std::vector<std::pair<KeptLogName, std::string>> kept;
    for (const std::string& n : names)
      if (const std::optional<KeptLogName> k = kept_log_name(n)) kept.emplace_back(*k, n);
    // The sequence number orders logs that were kept at the same time.
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
      return a.first.time != b.first.time ? a.first.time < b.first.time
                                          : a.first.sequence < b.first.sequence;
    });
    for (const auto& [k, n] : kept) {
      LogSource s;
      s.shown.name = std::string(kHistoryFolder) + "/" + n;
      s.path = join_path(history_dir, n);
      s.kept = Moment(k.time);
      logs.push_back(std::move(s));
    }
  }
  const std::string current = station_name(pgm, kLogName);
  if (!current.empty()) {
    LogSource s;
    s.shown.name = "pgm/" + current;
    s.path = join_path(pgm, current);
    s.shown.current = true;
    logs.push_back(std::move(s));
  }
  std::vector<LogSource> read;
  Moment previous_keep = -1;
  for (LogSource& s : logs) {
    // The keep time moves on before the log is read, so a log that proves unreadable still bounds
    // the next one. With logs kept at 100 and 200 and then the current one, the starts are -1, 100
    // and 200, even if the second cannot be read.
    const Moment started = previous_keep;
    if (s.kept >= 0) previous_keep = s.kept;
    std::string bytes;
    const int e = read_bytes(s.path, &bytes);
    if (e == -ENOENT && s.kept >= 0) continue;  // removed meanwhile by the history's bounds
    if (e != 0) {
      remarks->push_back(s.shown.name + " : illisible (" + why(e) + ")");
      continue;
    }
    s.run = read_log(bytes);
    if (!s.run.is_log) {
      remarks->push_back(s.shown.name + " : pas un journal du contrôleur, laissé de côté");
      continue;
    }
    s.shown.started = started;
    say_what_was_left_out(s, remarks);
    read.push_back(std::move(s));
  }
  return read;
}

TransferSum read_transfer(const std::string& sum_dir) {
  TransferSum t;
  const std::string name = station_name(sum_dir, "transfer.sum");
  if (name.empty()) return t;
  std::string bytes;
  if (const int e = read_bytes(join_path(sum_dir, name), &bytes); e != 0) {
    // The name was in the listing a moment ago, so ENOENT here means that the file went away in
    // between. That is reported as missing, not as unreadable.
    t.state = e == -ENOENT ? TransferState::kMissing : TransferState::kUnreadable;
    t.why = why(e);
    return t;
  }
  t.state = TransferState::kRead;
  t.outcomes = read_outcomes(bytes);
  return t;
}

// One name can stand for several sizes, such as a file and its older versions, so every entry
// under the name is tried before the answer is no.
bool FileIndex::holds(const ListedFile& f) const {
  auto [a, b] = sizes.equal_range(f.name);
  for (auto it = a; it != b; ++it)
    if (it->second == f.size) return true;
  return false;
}

namespace {

// Adds the regular file `path` under the listing's name of `name`.
bool index_file(FileIndex* idx, const std::string& path, const std::string& name) {
  struct stat st {};
  // `lstat` does not follow links, so a symbolic link is left out even if it points to a regular
  // file, and so are folders.
  if (fs().lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  idx->sizes.emplace(cmd::display_name(name), std::uint64_t(st.st_size));
  return true;
}

}  // namespace

// `readable` tells an empty folder from one that could not be listed. `count` covers regular files
// only, so a subfolder does not add to it.
FileIndex read_folder(const std::string& dir) {
  FileIndex idx;
  std::vector<std::string> names;
  if (fs().list(dir, &names) != 0) return idx;
  idx.readable = true;
  for (const std::string& n : names)
    if (index_file(&idx, join_path(dir, n), n)) ++idx.count;
  return idx;
}

namespace {

// The name a file of the versions folder was received under
// (NAME.YYYYMMDDTHHMMSSZ[-K]), or "" for a name of another make.
std::string version_of(const std::string& v) {
  // The last dot separates the received name from the time added to it:
  // "r001a.obs.20261201T100020Z-1" gives "r001a.obs". Plain "r001a.obs" has no T after its last
  // dot and gives "".
  const size_t dot = v.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  if (v.find('T', dot) == std::string::npos) return {};
  return v.substr(0, dot);
}

}  // namespace

// Older versions are indexed under the name they were received under, so `holds` finds a file that
// was since replaced by another of the same name. They do not add to `count`, which stays the
// number of files directly in `data`.
FileIndex read_archive(const std::string& data) {
  FileIndex idx = read_folder(data);
  if (!idx.readable) return idx;
  std::vector<std::string> versions;
  const std::string vdir = join_path(data, "versions");
  if (fs().list(vdir, &versions) == 0) {
    for (const std::string& v : versions)
      if (const std::string name = version_of(v); !name.empty())
        index_file(&idx, join_path(vdir, v), name);
  }
  return idx;
}

// Name and size alone are not enough: the record must also date from `since` or later, so an
// earlier shipment of a file with the same name and size does not count. One at exactly `since`
// does.
bool ShippedIndex::holds(const ListedFile& f, Moment since) const {
  auto [a, b] = checked.equal_range(f.name);
  for (auto it = a; it != b; ++it)
    if (it->second.first == f.size && it->second.second >= since) return true;
  return false;
}

ShippedIndex read_shipped(const std::string& root, std::vector<std::string>* remarks) {
  ShippedIndex idx;
  const std::string path = ledger_path(root);
  // Without a ledger the index comes back with `readable` unset and no remark; a ledger that
  // exists but cannot be read gets one.
  if (!exists_no_follow(path)) return idx;
  Ledger ledger;
  const std::string shown = std::string(kShipFolder) + "/" + kLedgerName;
  if (const int e = read_ledger(path, &ledger); e != 0) {
    remarks->push_back(shown + " illisible (" + why(e) +
                       ") : ce qui a atteint le centre n'est pas connu");
    return idx;
  }
  idx.readable = true;
  if (ledger.unreadable_lines() > 0)
    remarks->push_back(
        shown + " : " + std::to_string(ledger.unreadable_lines()) +
        " ligne(s) illisible(s) laissée(s) de côté, leurs fichiers comptés comme non envoyés");
  constexpr std::string_view kVersionsPart = "versions/";
  for (const LedgerRecord* r : ledger.all()) {
    std::string name = r->path;
    // A shipped version is filed under its received name, so "versions/r001a.obs.20261201T100020Z"
    // becomes "r001a.obs". Names that give nothing, and paths that still contain a folder, are
    // skipped on the next line.
    if (name.starts_with(kVersionsPart)) name = version_of(name.substr(kVersionsPart.size()));
    if (name.empty() || name.find('/') != std::string::npos) continue;
    idx.checked.emplace(cmd::display_name(name), std::make_pair(r->size, Moment(r->when)));
  }
  return idx;
}

// Files are looked for exactly one level down, in the folders inside `holding`. An entry that
// cannot be listed is passed over, and `count` is the total over all the folders.
FileIndex read_holding(const std::string& holding) {
  FileIndex idx;
  std::vector<std::string> folders;
  if (fs().list(holding, &folders) != 0) return idx;
  idx.readable = true;
  for (const std::string& f : folders) {
    std::vector<std::string> names;
    if (fs().list(join_path(holding, f), &names) != 0) continue;
    for (const std::string& n : names)
      if (index_file(&idx, join_path(join_path(holding, f), n), n)) ++idx.count;
  }
  return idx;
}

// No result with an empty `why_not` means that no folder was given or that the file does not
// exist. A file that is there but cannot be read, is too large or does not parse leaves its reason
// in `why_not`.
std::optional<monitoring::StationStatus> read_status_file(const std::string& status_dir,
                                                          std::string* why_not) {
  why_not->clear();
  if (status_dir.empty()) return std::nullopt;
  std::string bytes;
  const std::string path = join_path(status_dir, kStatusName);
  if (const int e = read_bytes(path, &bytes, kLargestStatus); e != 0) {
    if (e != -ENOENT) *why_not = path + " : " + why(e);
    return std::nullopt;
  }
  std::string problem;
  std::optional<monitoring::StationStatus> st = monitoring::parse_status_json(bytes, &problem);
  if (!st) *why_not = path + " : " + problem;
  return st;
}

// No value means that no lock was found or that it could not be looked up. A value of 0 means that
// the file is locked but the holder's process number is not known.
std::optional<long> lock_holder_of(const std::string& path) {
  struct stat st {};
  if (fs().stat(path, &st) != 0) return std::nullopt;
  std::string locks;
  if (read_bytes("/proc/locks", &locks) != 0) return std::nullopt;
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter has "->"
  // after its number. The device is MAJOR:MINOR in hexadecimal.
  size_t from = 0;
  while (from < locks.size()) {
    size_t end = locks.find('\n', from);
    if (end == std::string::npos) end = locks.size();
    const std::string line = locks.substr(from, end - from);
    from = end + 1;
    // A waiter's line names the same file, so without this skip a process still waiting could be
    // returned as the holder.
    if (line.find("->") != std::string::npos) continue;
    unsigned major_no = 0, minor_no = 0;
    unsigned long long inode = 0;
    char kind[16] = {};
    long pid = 0;
    // The sample line above gives FLOCK, 1234, 8, 1 and 5678. Device numbers are read as
    // hexadecimal, so "08:10" is minor 16. A line that does not yield all five values is skipped.
    // `kind` is read but not compared, so a lock of any kind on the file counts.
    if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &pid, &major_no,
                    &minor_no, &inode) != 5)
      continue;
    // The kernel shows -1 as the process of an open file description lock; such a number is turned
    // into 0.
    if (major_no == major(st.st_dev) && minor_no == minor(st.st_dev) && inode == st.st_ino)
      return pid > 0 ? pid : 0;
  }
  return std::nullopt;
}

// Answers false whenever the state cannot be learnt, which includes a process that has already
// ended.
bool process_suspended(long pid) {
  if (pid <= 0) return false;
  std::string stat;
  if (read_bytes("/proc/" + std::to_string(pid) + "/stat", &stat) != 0) return false;
  // "PID (COMM) S ...": the state follows the last ')', as COMM may hold any.
  const size_t close = stat.rfind(')');
  // The state letter stands two places after the parenthesis, past a space, so text that ends
  // before it is refused. For "1234 (a) b) T 1" the search from the end gives T.
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  // T is a process stopped by a signal, and t one stopped by a tracer.
  return state == 'T' || state == 't';
}

}  // namespace qiv::station_tool
