/*
 * Sends a station's archived files to an rclone destination, records in a ledger what a check
 * there confirmed, and frees old files on the station once that proof holds. ship() reads the
 * arguments and Shipper::run() fixes the order: settings, lock, ledger and destination listing
 * come first, then sort_out() splits the archive into verified and pending files, ship_all() sends
 * the pending ones in batches, and retain() comes last. These steps share the ledger, the
 * destination's listing and one deadline. Removal relies on the listing taken before shipping, so
 * a file sent by one run stays until a later one.
 */
#include "qivstation/ship.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "monitoring/station_status.h"
#include "platform/dos_path.h"
#include "platform/errno_text.h"
#include "platform/file_digest.h"
#include "platform/file_system.h"
#include "platform/marks.h"
#include "platform/safe_write.h"
#include "platform/station_lock.h"
#include "qivcmd/listing.h"
#include "qivstation/rclone.h"
#include "qivstation/ship_ledger.h"
#include "qivstation/ship_settings.h"
#include "qivstation/ship_status.h"
#include "qivstation/tool.h"

namespace qiv::station_tool {
namespace {

using safe_write::join;

constexpr const char* kUsage = "usage : qivstation ship [REP] [--dry-run]";
constexpr const char* kArchiveName = "DATA";
constexpr const char* kVersionsName = "versions";
// A batch: the files one copy and one check carry, so that a cut run
// loses at most one batch's records and the ledger is written after each.
constexpr size_t kBatchFiles = 64;
// 268,435,456 bytes. The limit is tested only when the batch already holds a file, so a larger
// file still travels, alone in its batch.
constexpr std::uint64_t kBatchBytes = std::uint64_t(256) << 20;
// Below this many seconds left, no new batch is begun.
constexpr int kLeastSeconds = 10;
// New files archived during the run are looked for this many times.
constexpr int kRounds = 5;

// The command's exit codes. kLeft means an error or files still waiting, kRefused bad arguments or
// a setup that refuse() turned down. A run that finds another one at work ends with kDone.
enum Exit { kDone = 0, kLeft = 1, kRefused = 2 };

// The first letter alone decides, in either case. The test for an empty name must come before n[0]
// is read.
bool received_name(std::string_view n) { return !n.empty() && (n[0] == 'r' || n[0] == 'R'); }

// A name rclone carries as it is: valid UTF-8 without control bytes
// (rclone shows those, and bytes that are not UTF-8, as other characters
// in its lists, so the check after a transfer could not name the file).
bool carried_as_is(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
    // such as 0xA9 in this place matches nothing and gives 0, refused below along with a sequence
    // cut off by the end of the name.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > name.size()) return false;
    // The lead byte's payload bits start the code point and each later byte adds six: C3 A9 gives
    // 3, then (3 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(name[i + k]);
      if ((d >> 6) != 0x2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The least code point each length may carry, indexed by n. It turns down overlong forms: C0
    // AF decodes to 0x2F, below the 0x80 that two bytes need. Surrogates and values above 0x10FFFF
    // are not valid UTF-8 either.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// A name as it may be printed: control bytes shown as '?'.
std::string shown(std::string_view name) {
  // Bytes from 0x80 up are kept, so accented names stay readable, while a newline in a name cannot
  // split an output line.
  std::string s(name);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

std::string bytes_text(std::uint64_t n) {
  return cmd::group_digits(n) + (n == 1 ? " octet" : " octets");
}

// Whole seconds are taken from the nanoseconds and shown in UTC, not in the station's zone; the
// "TU" at the end says so.
std::string local_time_text(std::int64_t mtime_ns) {
  const std::time_t t = std::time_t(mtime_ns / 1000000000);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf) + " TU";
}

// UTC in a fixed width of digits and letters, fit for the end of a file name; stamps sort by time
// as plain text.
std::string stamp(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Seconds on a clock that setting the date does not move, so the run's deadline holds even if the
// station's time is corrected meanwhile.
long long monotonic_s() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

// The destination's path of `rel`.
std::string at_destination(const std::string& to, const std::string& rel) {
  // A bare remote takes the path directly: "centre:" and "R1" give "centre:R1", while "centre:a"
  // gives "centre:a/R1".
  if (to.ends_with(":") || to.ends_with("/")) return to + rel;
  return to + "/" + rel;
}

// Flushed line by line, so that progress shows at once even when stdout is a pipe or a file.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// One level deep only: a subfolder is not entered, and its presence makes the final rmdir fail and
// leaves the folder in place.
void remove_folder(const std::string& dir) {
  std::vector<std::string> names;
  if (fs().list(dir, &names) == 0)
    for (const std::string& n : names) fs().unlink(join(dir, n));
  fs().rmdir(dir);
}

// A folder of the tool's own for rclone's lists and output, gone at the
// end: "qivstation-ship-PID.XXXXXX" in TMPDIR, so the folders of runs that
// were killed are known and removed by the next.
class WorkFolder {
 public:
  WorkFolder() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    constexpr std::string_view kStart = "qivstation-ship-";
    std::vector<std::string> names;
    if (fs().list(base, &names) == 0) {
      for (const std::string& n : names) {
        if (!n.starts_with(kStart)) continue;
        // atol stops at the dot: "qivstation-ship-4242.Ab12Cd" gives 4242. A name without a number
        // gives 0, which the test below passes over.
        const pid_t owner = pid_t(std::atol(n.c_str() + kStart.size()));
        // Removal asks for a dead owner, a real folder (lstat does not follow a link) and this
        // user's ownership, since a shared temporary folder may hold look-alikes of other users.
        struct stat st {};
        if (owner > 0 && safe_write::process_gone(owner) && fs().lstat(join(base, n), &st) == 0 &&
            S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
          remove_folder(join(base, n));
      }
    }
    std::string pattern = base + "/" + std::string(kStart) + std::to_string(::getpid()) + ".XXXXXX";
    // mkdtemp fills in the X's within the string and creates the folder for this user alone. On
    // failure path_ stays empty, which run() tests and the destructor respects.
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~WorkFolder() {
    if (!path_.empty()) remove_folder(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool write_list(const std::string& path, const std::vector<std::string>& names) {
  std::string text;
  // One name a line, read back by rclone as it stands. This works because scan_archive() keeps
  // names with control bytes, newlines included, out of the shipped files.
  for (const std::string& n : names) text += n + "\n";
  safe_write::Rules rules;
  rules.replace = true;
  rules.temporary = safe_write::kToolTemporary;
  // The list only serves the rclone run that follows, so it need not survive a power cut and the
  // cost of syncing is saved.
  rules.flush = false;
  rules.sync_folder = false;
  rules.mode = 0600;
  return safe_write::write(text, path, rules).ok();
}

// A file's bytes read as shipping checks them: its SHA-256, with what the
// open file was as it was read.
struct Digest {
  std::string sha256;
  struct stat st {};
};
std::optional<Digest> digest_of(const std::string& full) {
  Digest d;
  // The attributes come from the opened file, not from a second look at its path, so digest and
  // attributes describe the same file even if the name is taken over meanwhile.
  const int fd = safe_write::open_regular(full, &d.st);
  if (fd < 0) return std::nullopt;
  const int rc = sha256_of(fd, &d.sha256);
  struct stat after {};
  const int rs = fs().fstat(fd, &after);
  fs().close(fd);
  // A file written while it was read is not what it was: looked at later.
  if (rc != 0 || rs != 0 || after.st_size != d.st.st_size ||
      after.st_mtim.tv_sec != d.st.st_mtim.tv_sec || after.st_mtim.tv_nsec != d.st.st_mtim.tv_nsec)
    return std::nullopt;
  return d;
}

std::int64_t mtime_ns_of(const struct stat& st) {
  return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Compares a file with its scan inside one run, device included. The comparisons with ledger
// records use size, time and inode only.
bool same_file(const ArchiveFile& f, const struct stat& st) {
  return std::uint64_t(st.st_ino) == f.inode && std::uint64_t(st.st_dev) == f.device &&
         std::uint64_t(st.st_size) == f.size && mtime_ns_of(st) == f.mtime_ns;
}

// The retention folder's name for `rel` (one component: '/' escaped too).
std::string aside_name(const std::string& rel) {
  std::string out;
  // "versions/R1" becomes "versions%2FR1", a single name in a flat folder; settle_aside() undoes
  // it with ledger_unescape() to learn where the file belongs.
  for (const char c : ledger_escape(rel)) {
    if (c == '/')
      out += "%2F";
    else
      out += c;
  }
  return out;
}

// A file waiting to be shipped. An empty sha256 means its bytes could not be read steadily: it
// counts in the backlog, but ship_all() does not send it.
struct Pending {
  ArchiveFile file;
  std::string sha256;
};

// One run of the command, made for a single call of run(). The steps pass their results on through
// the members, so their order in run() matters.
class Shipper {
 public:
  Shipper(std::string station, bool dry_run) : station_arg_(std::move(station)), dry_(dry_run) {}
  int run();

 private:
  int refuse(const std::string& why);
  void recall();
  void finish_status(bool configured);
  bool locate();
  void settle_aside();
  bool list_destination();
  void reconcile();
  void check_again();
  RcloneRun check_at_centre(const std::string& list, const std::string& combined,
                            std::string* text);
  void sort_out(const std::vector<ArchiveFile>& files);
  void ship_all();
  bool ship_batch(const std::vector<Pending>& batch);
  bool keep_older(const Pending& p);
  // Polled between steps, so a signal ends the run at a point where the ledger can still be saved.
  bool interrupted() const { return marks::terminate_pending() || marks::break_pending(); }
  void retain();
  bool save_ledger();
  // Falls to zero or below once the deadline has passed; it also serves as the time limit of each
  // rclone run.
  int seconds_left() const { return int(deadline_ - monotonic_s()); }
  // The run's error, the first; a run stopped by a signal has none of its
  // own (the destination is not said to fail for it).
  void failed(const std::string& why) {
    if (interrupted())
      stopped_ = true;
    else if (error_.empty())
      error_ = why;
  }

  std::string station_arg_;
  bool dry_;
  std::time_t now_ = 0;
  long long deadline_ = 0;
  ShipSettings settings_;
  std::string root_, data_, ship_dir_, ledger_file_, state_file_;
  // Filled by recall() only when the saved state names the same destination; otherwise
  // have_previous_ stays false.
  ShipStatus previous_;
  bool have_previous_ = false;
  Ledger ledger_;
  // Set when ledger_ differs from the file on disk; save_ledger() writes only then.
  bool ledger_dirty_ = false;
  // Once set it stays set for the run: no further batch is sent and retain() removes nothing,
  // since removal needs a ledger that can be trusted to be on disk.
  bool ledger_failed_ = false;
  RcloneSetup rclone_;
  std::unique_ptr<WorkFolder> work_;
  int lock_fd_ = -1;

  // Whether the destination answered, an absent folder included. Shipping and removal both depend
  // on it.
  bool listed_ = false;
  std::map<std::string, std::uint64_t> listing_;      // the destination as the run found it
  std::map<std::string, std::uint64_t> listing_now_;  // and as the run left it
  std::vector<Pending> pending_;
  std::set<std::string> tried_;  // paths a batch carried
  std::set<std::string> fresh_;  // paths recorded by this run
  // Digests taken by this run, by path, with the file's attributes then.
  std::map<std::string, std::pair<Digest, ArchiveFile>> digests_;
  // Files whose names rclone would not carry unchanged; they count as backlog and keep the outcome
  // at partial.
  std::vector<ArchiveFile> unlisted_;
  // The totals of files the station holds and the centre has confirmed. sort_out() recounts them
  // from zero, ship_batch() adds to them and retain() subtracts.
  long verified_files_ = 0;
  std::int64_t verified_bytes_ = 0;
  long shipped_files_ = 0;
  std::int64_t shipped_bytes_ = 0;
  long removed_files_ = 0;
  std::int64_t removed_bytes_ = 0;
  bool time_up_ = false;
  bool stopped_ = false;
  // Set when check_again() reached a verdict, or had nothing to check; only then does the date of
  // the last check move forward.
  bool checked_ = false;
  std::string error_;
};

// Ends a run that cannot begin. The status is still written, so that monitoring sees the refusal
// and not just an old success.
int Shipper::refuse(const std::string& why) {
  say("Envoi impossible : " + why);
  error_ = why;
  finish_status(!settings_.to.empty());
  return kRefused;
}

// The ledger on the disk, or the run's error.
bool Shipper::save_ledger() {
  // A dry run changes ledger_ in memory, as reconcile() and sort_out() do in both modes, but
  // reports success here without touching the disk.
  if (!ledger_dirty_ || dry_) return true;
  if (const int rc = write_ledger(ledger_file_, ledger_); rc != 0) {
    ledger_failed_ = true;
    failed("le registre " + ledger_file_ + " ne s'écrit pas : " + errno_text(-rc));
    say("  " + error_);
    return false;
  }
  ledger_dirty_ = false;
  return true;
}

bool Shipper::locate() {
  std::string dir = station_arg_.empty() ? "." : station_arg_;
  // The station's root holds pgm; or `dir` is pgm itself.
  std::string real;
  if (fs().real_path(dir, &real) != 0) return false;
  // The parent is taken only when `dir` has no DATA, the parent has one, and the last component of
  // `dir` is pgm; a folder that holds DATA itself always wins.
  if (dospath::find_entry(real, kArchiveName).empty() &&
      !dospath::find_entry(safe_write::parent_of(real), kArchiveName).empty() &&
      dospath::same_name(real.substr(real.rfind('/') + 1), "pgm"))
    real = safe_write::parent_of(real);
  root_ = real;
  const std::string data = dospath::find_entry(root_, kArchiveName);
  if (data.empty() || !is_directory(join(root_, data))) return false;
  data_ = join(root_, data);
  // Only the paths are worked out here. The folder itself is made by run(), and not in a dry run.
  ship_dir_ = join(root_, kShipFolder);
  ledger_file_ = ledger_path(root_);
  state_file_ = join(ship_dir_, kShipStateName);
  return true;
}

void Shipper::finish_status(bool configured) {
  if (dry_) return;
  ShipStatus s;
  s.updated = std::time(nullptr);
  s.configured = configured;
  s.destination = settings_.to;
  s.backlog_max_age = std::int64_t(settings_.max_age_hours) * 3600;
  s.keep_days = settings_.keep_days;
  // Carried over first, so that a run which fails or is refused does not wipe out the date of the
  // last success.
  if (have_previous_) {
    s.last_success = previous_.last_success;
    s.failing_since = previous_.failing_since;
    s.last_error = previous_.last_error;
    s.last_check = previous_.last_check;
  }
  if (checked_) s.last_check = now_;
  if (configured) {
    std::uint64_t bytes = 0;
    std::optional<std::int64_t> oldest;
    // Adds up the backlog and keeps the smallest modification time. With no file waiting, `oldest`
    // stays unset and the status has no oldest date.
    auto count = [&](const ArchiveFile& f) {
      bytes += f.size;
      if (!oldest || f.mtime_ns < *oldest) oldest = f.mtime_ns;
    };
    for (const Pending& p : pending_) count(p.file);
    for (const ArchiveFile& f : unlisted_) count(f);
    s.backlog_files = long(pending_.size() + unlisted_.size());
    s.backlog_bytes = std::int64_t(bytes);
    if (oldest) s.backlog_oldest = std::time_t(*oldest / 1000000000);
    s.verified_files = verified_files_;
    s.verified_bytes = verified_bytes_;
    s.shipped_files = shipped_files_;
    s.shipped_bytes = shipped_bytes_;
    s.removed_files = removed_files_;
    s.removed_bytes = removed_bytes_;
    if (!error_.empty()) {
      s.outcome = ShipOutcome::kFailed;
      s.last_error = error_;
      // The start of a row of failures is kept: if runs fail at 10:00 and at 11:00, it stays at
      // 10:00 until a run without error resets it.
      if (!s.failing_since) s.failing_since = now_;
    } else {
      s.outcome = pending_.empty() && unlisted_.empty() ? ShipOutcome::kOk : ShipOutcome::kPartial;
      s.last_success = now_;
      s.failing_since.reset();
    }
  }
  const std::string json = ship_status_json(s);
  // The folder may be absent, as when no archive was found or shipping was never set up; the state
  // file is then left out, and nothing is created for it.
  if (!ship_dir_.empty() && is_directory(ship_dir_)) {
    safe_write::Rules rules;
    rules.replace = true;
    rules.temporary = safe_write::kToolTemporary;
    if (const int rc = safe_write::write(json, state_file_, rules).error; rc != 0)
      say("  l'état " + state_file_ + " ne s'écrit pas : " + errno_text(-rc));
  }
  // The second copy goes where monitoring reads it, whether or not the state file could be
  // written. The Prometheus text is tried only after the JSON succeeded.
  if (const char* dir = std::getenv("QIV1_STATUS_DIR"); dir && *dir) {
    int rc = safe_write::replace_file(dir, kShipStatusJson, json);
    if (rc == 0) rc = safe_write::replace_file(dir, kShipStatusProm, ship_status_prom(s));
    if (rc != 0)
      say("  les fichiers d'état de " + std::string(dir) +
          " (QIV1_STATUS_DIR) ne s'écrivent pas : " + errno_text(-rc));
  }
}

// What a run cut while removing a file left in the retention folder: it
// goes when it is still the checked file the ledger holds, else back.
void Shipper::settle_aside() {
  const std::string aside = join(data_, kRetentionAside);
  std::vector<std::string> names;
  if (fs().list(aside, &names) != 0) return;
  for (const std::string& n : names) {
    // Only what retention puts there: a name of DATA or of DATA/versions.
    std::string rel;
    if (!ledger_unescape(n, &rel)) continue;
    // The nine characters of "versions/" are dropped and what remains must be one plain component.
    // "a/b" or ".." is passed over, so that the rename below cannot land outside the two folders.
    const std::string base = rel.starts_with("versions/") ? rel.substr(9) : rel;
    if (base.empty() || base.find('/') != std::string::npos || base == "." || base == "..")
      continue;
    const std::string full = join(aside, n);
    const std::optional<Digest> d = digest_of(full);
    // A file that cannot be read steadily stays where it is, for a later run to settle.
    if (!d) continue;
    const LedgerRecord* r = ledger_.find(settings_.to, rel);
    const auto listed = listing_.find(rel);
    // Removal is finished only if ledger, bytes on disk and the fresh listing all agree. If one
    // does not, or the unlink fails, the file is put back below.
    if (r && r->sha256 == d->sha256 && r->size == std::uint64_t(d->st.st_size) &&
        listed != listing_.end() && listed->second == r->size && fs().unlink(full) == 0) {
      say("  retiré (retrait interrompu repris) : " + shown(rel));
      continue;
    }
    int rc = fs().rename_noreplace(full, join(data_, rel));
    // The name is in use again, by a newer file that must not be overwritten; the older one goes
    // to versions/ with the run's stamp added.
    if (rc == -EEXIST) {
      rc = fs().rename_noreplace(full, join(join(data_, kVersionsName), base + "." + stamp(now_)));
    }
    say(rc == 0
            ? "  remis dans DATA (retrait interrompu) : " + shown(rel)
            : "  ATTENTION : " + shown(full) + " reste à remettre dans DATA : " + errno_text(-rc));
  }
  // Succeeds only on an empty folder, so files that could not be settled keep it in place.
  fs().rmdir(aside);
}

bool Shipper::list_destination() {
  // A local destination is a disk mounted there: never made by the
  // shipping, so a disk that is not mounted is not filled in its place.
  if (settings_.to.front() == '/' && !is_directory(settings_.to)) {
    failed("la destination " + settings_.to +
           " n'est pas là (disque non monté ?) ; créez-la une fois");
    say("  " + error_);
    return false;
  }
  // Names and sizes are enough for the comparisons made here, so types and times are not asked
  // for, which can spare requests on some remotes.
  const RcloneRun r = run_rclone(rclone_,
                                 {"lsjson", "-R", "--files-only", "--no-mimetype", "--no-modtime",
                                  "--fast-list", settings_.to},
                                 seconds_left());
  // rclone's 3: the destination's folder is not there yet (nothing shipped).
  if (r.started && r.exit == 3) {
    // listing_ stays empty, so reconcile() drops each record of this destination and the whole
    // archive counts as still to be sent.
    listed_ = true;
    return true;
  }
  std::string why;
  if (!r.ok() || !parse_listing(r.out, &listing_, &why)) {
    failed(r.ok() ? why : failure_line(r));
    say("  la destination ne se liste pas : " + error_);
    return false;
  }
  listed_ = true;
  // From here the two maps part: listing_ stays as found and guards removals, while listing_now_
  // follows the copies and moves of this run.
  listing_now_ = listing_;
  return true;
}

// Records of files the destination no longer lists at their size go: the
// file is shipped again while the station holds it.
void Shipper::reconcile() {
  // Paths are gathered first and erased after the loop, since the loop still walks pointers to the
  // records.
  std::vector<std::string> gone;
  for (const LedgerRecord* r : ledger_.at(settings_.to)) {
    const auto it = listing_.find(r->path);
    if (it != listing_.end() && it->second == r->size) continue;
    gone.push_back(r->path);
    // Decides the wording: a file still on the station can be sent again, while one that retention
    // already removed is lost at both ends and gets a warning.
    const bool here = exists_no_follow(join(data_, r->path));
    say(std::string(here ? "  " : "  ATTENTION : ") + shown(r->path) +
        (it == listing_.end() ? " n'est plus au centre" : " n'a plus sa taille au centre") +
        (here ? ", envoyé de nouveau" : " et la station ne l'a plus"));
  }
  for (const std::string& p : gone) ledger_.erase(settings_.to, p);
  if (!gone.empty()) ledger_dirty_ = true;
}

// rclone's one-way check of the files named in `list` against the
// destination: its combined report (one "= path", "* path", "+ path" line
// a file) read into `*text` when rclone ran to its end, the report's file
// `combined` removed either way.
RcloneRun Shipper::check_at_centre(const std::string& list, const std::string& combined,
                                   std::string* text) {
  // One-way, so files that only the centre has, such as those retention removed here, are not
  // differences. The INFO log is needed for hash_compared() to find which hash was used.
  const RcloneRun r = run_rclone(rclone_,
                                 {"check", "--one-way", "--files-from-raw", list, "--combined",
                                  combined, "--log-level", "INFO", data_, settings_.to},
                                 seconds_left());
  // Exit 1 is accepted with 0, because rclone also uses it when the check finds differences, and
  // the report then says which files.
  if (r.started && (r.exit == 0 || r.exit == 1) && !r.ended) {
    const int fd = fs().open(combined, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[65536];
      ssize_t n;
      while ((n = fs().read(fd, buf, sizeof buf)) > 0) text->append(buf, size_t(n));
      fs().close(fd);
    }
  }
  fs().unlink(combined);
  return r;
}

// Every shipped file the station still holds unchanged, its hash compared
// again at the destination (QIV1_SHIP_CHECK_HOURS).
void Shipper::check_again() {
  // With check_hours at 24, a check made 23 hours ago is still good. Zero, or no known earlier
  // check, means the comparison is made now.
  if (have_previous_ && previous_.last_check && settings_.check_hours > 0 &&
      now_ - *previous_.last_check < std::time_t(settings_.check_hours) * 3600)
    return;
  std::vector<std::string> paths;
  std::vector<ArchiveFile> unusable;
  std::vector<ArchiveFile> files = scan_archive(data_, &unusable);
  for (const ArchiveFile& f : files) {
    // Only files whose attributes still match their record are compared. One that changed here
    // would differ from the centre for that reason alone, and sort_out() deals with it.
    const LedgerRecord* r = ledger_.find(settings_.to, f.path);
    if (r && r->size == f.size && r->mtime_ns == f.mtime_ns && r->inode == f.inode)
      paths.push_back(f.path);
  }
  if (paths.empty()) {
    // Nothing to compare counts as a check done, so the interval starts anew.
    checked_ = true;
    return;
  }
  const std::string list = join(work_->path(), "check.lst");
  const std::string combined = join(work_->path(), "check.out");
  if (!write_list(list, paths)) return;
  std::string text;
  const RcloneRun r = check_at_centre(list, combined, &text);
  if (!r.started || (r.exit != 0 && r.exit != 1) || r.ended) {
    failed(failure_line(r));
    say("  les fichiers envoyés ne se contrôlent pas de nouveau : " + failure_line(r));
    return;
  }
  const std::map<std::string, char> verdicts = parse_combined(text);
  int changed = 0;
  for (const std::string& p : paths) {
    // A file missing from the report is treated like one that differs. Erasing its record makes
    // the sort_out() that follows put it back among the pending files.
    const auto it = verdicts.find(p);
    if (it != verdicts.end() && it->second == '=') continue;
    ledger_.erase(settings_.to, p);
    ledger_dirty_ = true;
    ++changed;
    say("  " + shown(p) + " n'est plus le même au centre, envoyé de nouveau");
  }
  checked_ = true;
  say("  contrôle des fichiers envoyés (" + std::to_string(paths.size()) +
      ") : " + (changed ? std::to_string(changed) + " à renvoyer" : std::string("tous conformes")));
}

// Which files of the archive the destination holds as checked, and which
// wait; the ledger learns that a file is unchanged whose attributes alone
// changed.
void Shipper::sort_out(const std::vector<ArchiveFile>& files) {
  // Everything is rebuilt from the ledger and the scan, so this may be called again after each
  // round without counting a file twice.
  pending_.clear();
  verified_files_ = 0;
  verified_bytes_ = 0;
  for (const ArchiveFile& f : files) {
    const LedgerRecord* r = ledger_.find(settings_.to, f.path);
    // Same size, time and inode as recorded: taken as unchanged without reading the bytes, which
    // keeps a run over a large archive quick.
    if (r && r->size == f.size && r->mtime_ns == f.mtime_ns && r->inode == f.inode) {
      ++verified_files_;
      verified_bytes_ += std::int64_t(f.size);
      continue;
    }
    // A digest taken earlier in the run is used again while the file's attributes hold, so
    // repeated calls do not read waiting files anew.
    std::optional<Digest> d;
    if (const auto known = digests_.find(f.path);
        known != digests_.end() && same_file(f, known->second.first.st))
      d = known->second.first;
    else if ((d = digest_of(f.full)))
      digests_[f.path] = {*d, f};
    Pending p{f, d ? d->sha256 : std::string()};
    // The file was replaced between scan and reading. The pending entry takes the attributes of
    // what was really read, since ship_batch() compares them with the file after the transfer.
    if (d && !same_file(f, d->st)) {
      p.file.size = std::uint64_t(d->st.st_size);
      p.file.mtime_ns = mtime_ns_of(d->st);
      p.file.inode = std::uint64_t(d->st.st_ino);
    }
    // Same bytes under new attributes, for example after a touch or a restore. The record takes
    // the new time and inode, so nothing is sent and the next run need not read the file.
    if (r && d && r->sha256 == d->sha256 && r->size == p.file.size) {
      LedgerRecord updated = *r;
      updated.mtime_ns = p.file.mtime_ns;
      updated.inode = p.file.inode;
      ledger_.put(updated);
      ledger_dirty_ = true;
      ++verified_files_;
      verified_bytes_ += std::int64_t(f.size);
      continue;
    }
    // A file without a digest is kept here too, so that it shows in the backlog and the exit code.
    pending_.push_back(p);
  }
  // Oldest first; of the same moment, versions before the newest file.
  std::stable_sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
    if (a.file.mtime_ns != b.file.mtime_ns) return a.file.mtime_ns < b.file.mtime_ns;
    return a.file.in_versions() > b.file.in_versions();
  });
}

// Whether `p` may go over the destination's file of its path. The bytes
// the ledger holds there for the station, when the station holds them
// nowhere else and the destination holds them under no other path, are
// first moved into the destination's versions/ (a file retention removed
// here whose name came back with other bytes), so nothing of the station's
// is ever written over at the centre.
bool Shipper::keep_older(const Pending& p) {
  const LedgerRecord* r = ledger_.find(settings_.to, p.file.path);
  // Nothing to save when the centre has no recorded file there, when the new bytes are the same,
  // or when the path is no longer listed.
  if (!r || r->sha256 == p.sha256 || !listing_now_.count(p.file.path)) return true;
  // Another path at the centre has the same bytes on record, so writing over this one loses
  // nothing.
  for (const LedgerRecord* other : ledger_.with_sha256(settings_.to, r->sha256))
    if (other->path != r->path) return true;
  // The same bytes wait here under another name, so the station still holds them.
  for (const Pending& q : pending_)
    if (q.sha256 == r->sha256) return true;
  // For a path without '/', rfind gives npos, and npos + 1 wraps to 0: the whole path is the base
  // name.
  const std::string base = p.file.path.substr(p.file.path.rfind('/') + 1);
  // The stamp is the same for the whole run, so a second clash gets a counter:
  // "versions/R1.STAMP", then "versions/R1.STAMP-2", "-3". The name must be free at the centre, in
  // the ledger and on the station.
  std::string target = std::string(kVersionsName) + "/" + base + "." + stamp(now_);
  for (int k = 2; listing_now_.count(target) || ledger_.find(settings_.to, target) ||
                  exists_no_follow(join(data_, target));
       ++k)
    target = std::string(kVersionsName) + "/" + base + "." + stamp(now_) + "-" + std::to_string(k);
  const RcloneRun m = run_rclone(
      rclone_,
      {"moveto", at_destination(settings_.to, p.file.path), at_destination(settings_.to, target)},
      seconds_left());
  if (!m.ok()) {
    failed(failure_line(m));
    say("  " + shown(p.file.path) +
        " attend : l'ancien du centre ne se met pas de côté : " + failure_line(m));
    return false;
  }
  // Copied before the erase, after which `r` must not be used. The inode is cleared because no
  // file on the station stands behind the moved record.
  LedgerRecord kept = *r;
  kept.path = target;
  kept.inode = 0;
  kept.when = std::time(nullptr);
  ledger_.erase(settings_.to, p.file.path);
  ledger_.put(kept);
  ledger_dirty_ = true;
  // Keeps the run's view of the centre in step with the move, for the next calls that look for a
  // free name or an older file.
  listing_now_.erase(p.file.path);
  listing_now_[target] = kept.size;
  say("  au centre, l'ancien " + shown(p.file.path) + " (que la station n'a plus) est mis dans " +
      shown(target));
  return true;
}

bool Shipper::ship_batch(const std::vector<Pending>& batch) {
  std::vector<Pending> go;
  // A file whose older bytes at the centre could not be kept waits.
  for (const Pending& p : batch)
    if (keep_older(p)) go.push_back(p);
  // The moves just made must be on disk before new bytes take the old paths; otherwise a cut run
  // would leave a ledger that names the wrong content there. With nothing to send, the next batch
  // may still go.
  if (!save_ledger() || go.empty()) return !ledger_failed_;
  std::vector<std::string> names;
  for (const Pending& p : go) {
    // Marked before the copy, so a file is carried at most once in a run whatever the result. One
    // that keep_older() held back is not marked and may come up in a later round.
    names.push_back(p.file.path);
    tried_.insert(p.file.path);
  }
  const std::string list = join(work_->path(), "batch.lst");
  if (!write_list(list, names)) {
    failed("liste de fichiers impossible à écrire dans " + work_->path());
    return false;
  }
  // --checksum compares content instead of times, so files already copied by a cut run are not
  // sent again. --no-traverse spares a listing of the whole destination for a few files.
  std::vector<std::string> copy = {"copy",          "--files-from-raw", list,    "--checksum",
                                   "--no-traverse", "--log-level",      "NOTICE"};
  if (!settings_.bwlimit.empty()) copy.push_back("--bwlimit=" + settings_.bwlimit);
  copy.insert(copy.end(), {data_, settings_.to});
  const RcloneRun c = run_rclone(rclone_, copy, seconds_left());
  if (!c.ok()) failed(failure_line(c));
  // An rclone run that was ended without a signal to this program is put down to the time limit
  // only when no time is left.
  if (c.ended && !interrupted()) time_up_ = seconds_left() <= 0;
  if (interrupted()) {
    stopped_ = true;
    return false;
  }
  // Without time for the check nothing is recorded. The bytes may already be at the centre, and
  // the next run finds them there and only has to check them.
  if (!c.started || seconds_left() <= 0) return false;
  const std::string combined = join(work_->path(), "batch.out");
  std::string text;
  const RcloneRun k = check_at_centre(list, combined, &text);
  if (!k.started || (k.exit != 0 && k.exit != 1) || k.ended) failed(failure_line(k));
  // A copy that failed in part is checked all the same, so the files that did arrive are recorded
  // and only the others wait.
  const std::map<std::string, char> verdicts = parse_combined(text);
  // The record keeps how the match was established; when the log names no hash, only the sizes
  // were compared and the record says so.
  std::string method = hash_compared(k.log);
  if (method.empty()) method = kSizeOnly;
  for (const Pending& p : go) {
    const auto v = verdicts.find(p.file.path);
    struct stat st {};
    // Recorded only as checked at the destination, and as the very file
    // whose digest was taken (not one the controller put there meanwhile).
    const bool same = fs().lstat(p.file.full, &st) == 0 && same_file(p.file, st);
    if (v == verdicts.end() || v->second != '=' || !same || p.sha256.empty()) {
      if (v != verdicts.end() && v->second != '=')
        say("  non vérifié : " + shown(p.file.path) +
            (v->second == '*'   ? " (différent au centre)"
             : v->second == '+' ? " (absent du centre)"
                                : ""));
      continue;
    }
    // The record holds the attributes seen when the digest was taken, which sort_out() compares at
    // the next scan to pass the file without reading it.
    LedgerRecord r;
    r.path = p.file.path;
    r.size = p.file.size;
    r.sha256 = p.sha256;
    r.mtime_ns = p.file.mtime_ns;
    r.inode = p.file.inode;
    r.where = settings_.to;
    r.when = std::time(nullptr);
    r.check = method;
    ledger_.put(r);
    ledger_dirty_ = true;
    fresh_.insert(p.file.path);
    listing_now_[p.file.path] = p.file.size;
    ++shipped_files_;
    shipped_bytes_ += std::int64_t(p.file.size);
    ++verified_files_;
    verified_bytes_ += std::int64_t(p.file.size);
    say("  envoyé et vérifié (" + method + ") : " + shown(p.file.path) + " (" +
        bytes_text(p.file.size) + ")");
  }
  // Written after each batch, so that what was checked survives a run cut later on.
  save_ledger();
  // False ends the shipping: after a failed copy or check the next batches would likely meet the
  // same trouble, and the files keep waiting.
  return c.ok() && k.ok() && !ledger_failed_;
}

void Shipper::ship_all() {
  for (int round = 0; round < kRounds; ++round) {
    // Files already tried are left out, so a file that failed its check is not sent over and over;
    // with nothing new to send, the rounds end early.
    std::vector<Pending> todo;
    for (const Pending& p : pending_)
      if (!tried_.count(p.file.path) && !p.sha256.empty()) todo.push_back(p);
    if (todo.empty()) return;
    std::uint64_t bytes = 0;
    for (const Pending& p : todo) bytes += p.file.size;
    say("  à envoyer : " + std::to_string(todo.size()) + " fichier(s), " + bytes_text(bytes) +
        ", le plus ancien modifié le " + local_time_text(todo.front().file.mtime_ns));
    if (dry_) {
      for (const Pending& p : todo)
        say("  enverrait : " + shown(p.file.path) + " (" + bytes_text(p.file.size) + ")");
      return;
    }
    size_t i = 0;
    while (i < todo.size() && !interrupted()) {
      // Too little time for a copy and its check: stopping here leaves the files pending for the
      // next run.
      if (seconds_left() < kLeastSeconds) {
        time_up_ = true;
        return;
      }
      std::vector<Pending> batch;
      std::uint64_t size = 0;
      while (i < todo.size() && batch.size() < kBatchFiles &&
             (batch.empty() || size + todo[i].file.size <= kBatchBytes)) {
        size += todo[i].file.size;
        batch.push_back(todo[i++]);
      }
      if (!ship_batch(batch)) return;
    }
    // What the controller archived meanwhile goes in the same run.
    std::vector<ArchiveFile> unusable;
    // Sorting again also counts the files just recorded as verified and drops them from pending_.
    sort_out(scan_archive(data_, &unusable));
    unlisted_ = unusable;
  }
}

void Shipper::retain() {
  const std::vector<ArchiveFile> files = [&] {
    std::vector<ArchiveFile> unusable;
    return scan_archive(data_, &unusable);
  }();
  // What retention could free if it were turned on, shown when it is not set.
  std::uint64_t could = 0;
  for (const ArchiveFile& f : files)
    if (const LedgerRecord* r = ledger_.find(settings_.to, f.path);
        r && r->size == f.size && listing_now_.count(f.path))
      could += f.size;
  if (!settings_.keep_days) {
    say("Rétention : QIV1_KEEP_DAYS n'est pas réglé, tout est gardé (" + bytes_text(could) +
        " déjà vérifiés au centre pourraient être libérés)");
    return;
  }
  const std::string head =
      "Rétention (QIV1_KEEP_DAYS=" + std::to_string(*settings_.keep_days) + ")";
  if (!listed_) {
    say(head + " : la destination ne se liste pas, rien n'est retiré");
    return;
  }
  if (ledger_failed_) {
    say(head + " : le registre ne s'écrit pas, rien n'est retiré");
    return;
  }
  // With 30 days the cutoff lies 2,592,000 seconds before the start of the run, scaled to
  // nanoseconds like mtime_ns. A file exactly at the cutoff is kept.
  const std::int64_t cutoff =
      (std::int64_t(now_) - std::int64_t(*settings_.keep_days) * 86400) * 1000000000;
  const std::string aside = join(data_, kRetentionAside);
  long kept = 0;
  std::uint64_t freed = 0;
  // Two passes over the same scan: the older versions first, then the files of DATA itself.
  for (const bool versions : {true, false}) {
    for (const ArchiveFile& f : files) {
      if (f.in_versions() != versions || f.mtime_ns >= cutoff) continue;
      // A file shipped by this run goes at a later one, once the centre
      // lists it then.
      if (fresh_.count(f.path)) {
        ++kept;
        say("  gardé : " + shown(f.path) + " : envoyé par ce passage, retiré à un prochain");
        continue;
      }
      const LedgerRecord* r = ledger_.find(settings_.to, f.path);
      // Looked up in the listing made before shipping, so the proof is what the centre itself
      // reported and not what this run believes it sent.
      const auto listed = listing_.find(f.path);
      std::string why;
      if (!r)
        why = "pas encore vérifié au centre";
      else if (listed == listing_.end() || listed->second != r->size)
        why = "le centre ne le liste pas";
      // The bytes are read again just before removal, not taken from digests_: a file altered
      // under unchanged attributes would otherwise be removed although the centre holds other
      // content.
      std::optional<Digest> d;
      if (why.empty()) {
        d = digest_of(f.full);
        if (!d || d->sha256 != r->sha256 || std::uint64_t(d->st.st_size) != r->size)
          why = "il n'a plus les octets vérifiés au centre";
      }
      if (!why.empty()) {
        ++kept;
        say("  gardé : " + shown(f.path) + " : " + why);
        continue;
      }
      if (dry_) {
        ++removed_files_;
        freed += f.size;
        say("  retirerait : " + shown(f.path) + " (" + bytes_text(f.size) +
            ", vérifié au centre le " + monitoring::iso_utc(r->when) + ")");
        continue;
      }
      // Made on first need; EEXIST is the usual answer from the second file on.
      const int mk = fs().mkdir(aside, 0700);
      if (mk != 0 && mk != -EEXIST) {
        say("  gardé : " + shown(f.path) + " : " + aside + " ne se crée pas : " + errno_text(-mk));
        ++kept;
        continue;
      }
      // The file leaves its name before it is deleted. Deleting by the original path could hit a
      // newer file that the controller put there after the digest was taken.
      const std::string held = join(aside, aside_name(f.path));
      if (const int rc = fs().rename_noreplace(f.full, held); rc != 0) {
        ++kept;
        say("  gardé : " + shown(f.path) + " : " + errno_text(-rc));
        continue;
      }
      // Renaming keeps inode and modification time, so equality with the digest's attributes shows
      // that the file moved aside is the one that was read.
      struct stat st {};
      if (fs().lstat(held, &st) == 0 && st.st_ino == d->st.st_ino && st.st_dev == d->st.st_dev &&
          st.st_size == d->st.st_size && mtime_ns_of(st) == mtime_ns_of(d->st) &&
          fs().unlink(held) == 0) {
        ++removed_files_;
        freed += f.size;
        say("  retiré : " + shown(f.path) + " (" + bytes_text(f.size) + ", vérifié au centre le " +
            monitoring::iso_utc(r->when) + ")");
        continue;
      }
      // Another file took the name meanwhile (the controller archived a
      // newer one): it goes back.
      ++kept;
      // Again without replacing: if the name was taken in the meantime, the file stays aside and
      // settle_aside() handles it at the next run.
      const int back = fs().rename_noreplace(held, f.full);
      say("  gardé : " + shown(f.path) + " : changé pendant son retrait" +
          (back == 0 ? "" : std::string(", reste dans ") + aside + " pour le prochain envoi"));
    }
  }
  fs().rmdir(aside);
  // Removed files no longer belong to what the station holds, so they leave the verified totals. A
  // dry run only prints its counts and then clears them, as nothing was removed.
  removed_bytes_ = std::int64_t(freed);
  verified_bytes_ -= dry_ ? 0 : std::int64_t(freed);
  verified_files_ -= dry_ ? 0 : removed_files_;
  say(head + " : " + std::to_string(removed_files_) + " fichier(s) " +
      (dry_ ? "seraient retirés" : "retiré(s)") + " (" + bytes_text(freed) + "), " +
      std::to_string(kept) + " gardé(s)");
  if (dry_) {
    removed_files_ = 0;
    removed_bytes_ = 0;
  }
}

// The memory of the runs before, when it speaks of this destination.
void Shipper::recall() {
  // A state file that is absent, empty, not parsed or about another destination counts as no
  // history: have_previous_ stays false and the dates start afresh.
  struct stat info {};
  const int fd = safe_write::open_regular(state_file_, &info);
  if (fd < 0) return;
  std::string bytes(65536, '\0');
  const ssize_t n = read_fully(fd, bytes.data(), bytes.size());
  fs().close(fd);
  if (n <= 0) return;
  bytes.resize(size_t(n));
  std::string bad;
  if (const auto p = parse_ship_status(bytes, &bad); p && p->destination == settings_.to) {
    previous_ = *p;
    have_previous_ = true;
  }
}

int Shipper::run() {
  now_ = std::time(nullptr);
  std::string why;
  const bool settings_ok = read_ship_settings(&settings_, &why);
  // One destination, one spelling: "centre:stations/zemro/" is
  // "centre:stations/zemro".
  while (settings_.to.size() > 1 && settings_.to.ends_with("/") && !settings_.to.ends_with(":/"))
    settings_.to.pop_back();
  // The budget covers everything from here on, the listing and the checks included, not just the
  // copies.
  deadline_ = monotonic_s() + settings_.max_seconds;
  // Done before the settings are judged: recall() needs the state file's path, and a refusal
  // should keep the dates of earlier runs.
  const bool found = locate();
  if (found)
    recall();
  else
    ship_dir_.clear();
  if (!settings_ok) return refuse(why);
  if (settings_.to.empty()) {
    say("Envoi non configuré : QIV1_SHIP_TO n'est pas réglé (/etc/default/qiv1) ; rien n'est "
        "envoyé ni retiré");
    finish_status(false);
    return kDone;
  }
  if (!found)
    return refuse("pas d'archive DATA dans " +
                  (station_arg_.empty() ? std::string(".") : station_arg_));
  // A dry run makes no folder and takes no lock, so it can look on beside a real one.
  if (!dry_) {
    if (const int rc = fs().mkdir(ship_dir_, 0755); rc != 0 && rc != -EEXIST)
      return refuse(ship_dir_ + " ne se crée pas : " + errno_text(-rc));
    int holder = 0, error = 0;
    // Taken before the ledger is read, so two runs cannot each work from the same ledger and
    // overwrite the other's records. The value -1 means another run has it; a lower one is an
    // error.
    lock_fd_ = take_station_lock(join(ship_dir_, kShipLockName), &holder, &error);
    if (lock_fd_ == -1) {
      say("Un envoi tourne déjà" +
          (holder > 0 ? " (pid " + std::to_string(holder) + ")" : std::string()) +
          " : celui-ci s'arrête");
      return kDone;
    }
    if (lock_fd_ < 0)
      return refuse("le verrou " + join(ship_dir_, kShipLockName) +
                    " ne se prend pas : " + errno_text(error));
  }
  const std::optional<Destination> dest = parse_destination(settings_.to, &why);
  if (!dest) return refuse(why);
  const ConfigCheck config = check_rclone_config(settings_.rclone_config, *dest);
  if (!config.refusal.empty()) return refuse(config.refusal);

  // Created after the lock, and before any rclone run, since the lists and reports go there.
  work_ = std::make_unique<WorkFolder>();
  if (work_->path().empty())
    return refuse("pas de dossier de travail (TMPDIR) : " + errno_text(errno));
  rclone_.config = settings_.rclone_config;
  rclone_.work = work_->path();
  rclone_.keep_lock_fd = lock_fd_;

  say("Envoi de " + data_ + " vers " + settings_.to +
      (dry_ ? " (essai à blanc : rien n'est envoyé ni retiré)" : ""));
  if (!config.remark.empty()) say("  " + config.remark);
  // Going on with an empty ledger would send everything again and then write over the file that
  // could not be read, so the run stops here.
  if (const int rc = read_ledger(ledger_file_, &ledger_); rc != 0) {
    failed("le registre " + ledger_file_ + " ne se lit pas : " + errno_text(-rc));
    say("  " + error_);
    finish_status(true);
    return kLeft;
  }
  if (ledger_.unreadable_lines() > 0) {
    say("  " + std::to_string(ledger_.unreadable_lines()) +
        " ligne(s) illisible(s) du registre : leurs fichiers sont envoyés et vérifiés de nouveau");
    // Forces a rewrite of the ledger even if this run changes no record.
    ledger_dirty_ = true;
  }
  if (list_destination()) {
    // Needs the fresh listing and the records that reconcile() may drop, and comes before the
    // scan, so that files put back in DATA are seen by it.
    if (!dry_) settle_aside();
    reconcile();
    if (!dry_) check_again();
  }
  std::vector<ArchiveFile> unusable;
  // Done even when the destination did not answer, so that the status still gives the true size
  // and age of the backlog.
  sort_out(scan_archive(data_, &unusable));
  unlisted_ = unusable;
  for (const ArchiveFile& f : unlisted_)
    say("  ATTENTION : " + shown(f.path) +
        " : un nom à caractère de contrôle ou hors UTF-8 ne s'envoie pas tel quel ; renommez-le");
  if (listed_ && !interrupted()) {
    ship_all();
    // What still waits, after what the batches recorded.
    sort_out(scan_archive(data_, &unusable));
    unlisted_ = unusable;
  }
  save_ledger();
  if (stopped_ || interrupted()) say("  arrêté par un signal : le prochain envoi reprend");
  if (time_up_)
    say("  temps permis écoulé (QIV1_SHIP_MAX_SECONDS=" + std::to_string(settings_.max_seconds) +
        ")");
  // After a signal the run ends without removing files; what is old enough goes at a later run.
  if (listed_ && !stopped_ && !interrupted())
    retain();
  else if (settings_.keep_days)
    say("Rétention : rien n'est retiré (la destination n'a pas été listée)");

  std::uint64_t waiting = 0;
  for (const Pending& p : pending_) waiting += p.file.size;
  std::string summary = "Bilan : " + std::to_string(shipped_files_) + " envoyé(s) et vérifié(s) (" +
                        bytes_text(std::uint64_t(shipped_bytes_)) + "), " +
                        std::to_string(pending_.size() + unlisted_.size()) + " en attente";
  if (!pending_.empty()) {
    const auto oldest = std::min_element(
        pending_.begin(), pending_.end(),
        [](const Pending& a, const Pending& b) { return a.file.mtime_ns < b.file.mtime_ns; });
    summary += " (" + bytes_text(waiting) + ", le plus ancien modifié le " +
               local_time_text(oldest->file.mtime_ns) + ")";
  }
  summary += ", " + std::to_string(verified_files_) + " vérifié(s) au centre";
  say(summary);
  if (!error_.empty()) say("Erreur : " + error_);
  finish_status(true);
  // Files left waiting give kLeft even without an error, so a caller can tell a partial run from a
  // finished one.
  return error_.empty() && pending_.empty() && unlisted_.empty() ? kDone : kLeft;
}

}  // namespace

// Lists the regular files of DATA and of DATA/versions, and nothing deeper. Names that rclone
// cannot carry go to `unlisted`, which is emptied first; a folder that cannot be read simply adds
// nothing.
std::vector<ArchiveFile> scan_archive(const std::string& data, std::vector<ArchiveFile>* unlisted) {
  std::vector<ArchiveFile> out;
  unlisted->clear();
  auto add = [&](const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    if (dospath::sorted_entries(dir, &names) != 0) return;
    for (const std::string& n : names) {
      if (n.starts_with(".") || !received_name(n)) continue;
      const std::string full = join(dir, n);
      struct stat st {};
      // lstat does not follow links, so symbolic links and folders, the retention folder among
      // them, are left out. A file that vanished since the listing is skipped too.
      if (fs().lstat(full, &st) != 0 || !S_ISREG(st.st_mode)) continue;
      ArchiveFile f;
      f.path = prefix + n;
      f.full = full;
      f.size = std::uint64_t(st.st_size);
      f.mtime_ns = mtime_ns_of(st);
      f.inode = std::uint64_t(st.st_ino);
      f.device = std::uint64_t(st.st_dev);
      if (!carried_as_is(n))
        unlisted->push_back(std::move(f));
      else
        out.push_back(std::move(f));
    }
  };
  add(data, "");
  const std::string versions = join(data, kVersionsName);
  struct stat st {};
  if (fs().lstat(versions, &st) == 0 && S_ISDIR(st.st_mode))
    add(versions, std::string(kVersionsName) + "/");
  // Ordered by path, which sort_out() keeps for files of the same moment by sorting stably.
  std::sort(out.begin(), out.end(),
            [](const ArchiveFile& a, const ArchiveFile& b) { return a.path < b.path; });
  return out;
}

// Accepts at most one station folder and --dry-run, in either order. A second folder or another
// option prints the usage on stderr; without a folder, the current one is used.
int ship(const Args& args) {
  std::string station;
  bool dry_run = false;
  for (const std::string& a : args) {
    if (a == "--dry-run") {
      dry_run = true;
    } else if (station.empty() && !a.starts_with("-")) {
      station = a;
    } else {
      std::fprintf(stderr, "%s\n", kUsage);
      return kRefused;
    }
  }
  // SIGTERM and Ctrl+C end rclone's group, then the run, which records
  // what was checked before.
  marks::install_signal_handlers();
  return Shipper(station, dry_run).run();
}

}  // namespace qiv::station_tool
