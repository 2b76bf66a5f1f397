#include "retrieval/archive.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/safe_write.h"

namespace qiv::archive {
namespace {

using safe_write::join;
using safe_write::kControllerTemporary;
using safe_write::kDeleteAside;
using safe_write::kDeleteHeld;
using safe_write::parent_of;
using safe_write::same_bytes;
using safe_write::sync_directory;

// Where the summary step sets the receiver's own summary aside.
constexpr std::string_view kSummaryAside = ".remote.sum.held";
constexpr std::string_view kSummaryName = "remote.sum";
// The name under which a summary of the controller's own waits in a hold
// folder when it cannot go back to "..\sum": not a received name, so the
// archive never takes it.
constexpr std::string_view kOwnSummaryAside = ".remote.sum.controleur";
constexpr int kHoldDigits = 8;

std::string archive_dir() {
  const std::string d = dospath::resolve(kArchive);
  return d.empty() ? "." : d;
}
std::string holding_dir() { return dospath::resolve(kHolding); }
std::string versions_dir() { return join(archive_dir(), kVersions); }

bool received_name(std::string_view n) { return !n.empty() && (n[0] == 'r' || n[0] == 'R'); }

// 0 and the lstat of `path`, or -errno.
int look(const std::string& path, struct stat* st) { return fs().lstat(path, st); }

bool is_regular(const std::string& path) {
  struct stat st;
  return look(path, &st) == 0 && S_ISREG(st.st_mode);
}

// What a received file must be: a regular file with no other name (one
// that has another would go into the archive through that other name's
// changes too).
bool is_regular_of_one_name(const std::string& path) {
  struct stat st;
  return look(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink <= 1;
}

// What the entry `path` is, its final link not followed.
EntryKind kind_at(const std::string& path) {
  struct stat st;
  const int rc = look(path, &st);
  if (rc != 0) return rc == -ENOENT || rc == -ENOTDIR ? EntryKind::kMissing : EntryKind::kOther;
  if (S_ISREG(st.st_mode)) return st.st_nlink <= 1 ? EntryKind::kRegular : EntryKind::kSecondName;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  if (S_ISFIFO(st.st_mode)) return EntryKind::kFifo;
  return EntryKind::kOther;
}

// mkdir that is content with a directory already there.
bool make_directory(const std::string& dir) {
  const int rc = fs().mkdir(dir, 0755);
  return rc == 0 || (rc == -EEXIST && is_directory(dir));
}

// The names in `dir`, sorted ("" when it cannot be read).
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  if (fs().list(dir, &names) != 0) names.clear();
  std::sort(names.begin(), names.end());
  return names;
}

// Removes the controller's temporary files that processes no longer alive
// left in `dir`.
void remove_stale_temporaries(const std::string& dir) {
  safe_write::remove_stale_temporaries(dir, kControllerTemporary);
}

// Copies the regular file `from` into `dir` under `name`, through a
// temporary file that is flushed to disk before it takes the name. Never
// replaces a file: false when `name` is taken, or on any failure (the
// temporary file is then removed).
bool copy_into(const std::string& from, const std::string& dir, const std::string& name) {
  struct stat st;
  const int in = safe_write::open_regular(from, &st);
  if (in < 0) return false;
  safe_write::Rules rules;
  rules.mode = st.st_mode & 0777;
  // The copy keeps the original's times when it can; its bytes are what
  // counts, and they are checked whatever the times.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  rules.times = times;
  const bool ok = safe_write::copy(in, join(dir, name), rules).ok();
  fs().close(in);
  return ok;
}

// Moves the file `from` into `dir` under `name`, never replacing a file
// there: a rename, or across disks a copy checked byte for byte before the
// original goes. -EEXIST when the name is taken, 0 when moved, else -1.
int move_into(const std::string& from, const std::string& dir, const std::string& name) {
  const std::string to = join(dir, name);
  const int rc = fs().rename_noreplace(from, to);
  if (rc == 0) return 0;
  if (rc == -EEXIST) return rc;
  if (rc != -EXDEV) return -1;
  if (!copy_into(from, dir, name)) return exists_no_follow(to) ? -EEXIST : -1;
  if (!same_bytes(from, to) || fs().unlink(from) != 0) return -1;
  return 0;
}

// "YYYYMMDDTHHMMSSZ" for the time now.
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[80];  // room for any int in each field
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Moves the archive's file `name` into the versions folder, by rename,
// under a name no other version has; the file of `*filed` that stood there
// follows it.
bool move_to_versions(const std::string& name, Filed* filed) {
  const std::string versions = versions_dir();
  if (!make_directory(versions)) return false;
  const std::string base = name + "." + utc_stamp();
  for (int k = 1; k < 10000; ++k) {
    const std::string vname = k == 1 ? base : base + "-" + std::to_string(k);
    const int rc = fs().rename_noreplace(join(archive_dir(), name), join(versions, vname));
    if (rc == 0) {
      sync_directory(versions);
      sync_directory(archive_dir());
      if (filed)
        for (ArchivedFile& f : *filed)
          if (f.path == name) f.path = std::string(kVersions) + "/" + vname;
      return true;
    }
    if (rc != -EEXIST) return false;
  }
  return false;
}

// Puts the file `path` into the archive under `name`: nothing to do when the
// archive holds it already; a different file of that name moves to the
// versions folder first (`*filed` following it). True once the archive
// holds it byte for byte.
bool archive_one(const std::string& path, const std::string& name, Filed* filed) {
  const std::string dest = join(archive_dir(), name);
  struct stat st;
  const int known = look(dest, &st);
  if (known == 0) {
    if (!S_ISREG(st.st_mode)) return false;  // a directory, a link...: left alone
    if (same_bytes(path, dest)) return true;
    if (!move_to_versions(name, filed)) return false;
  } else if (known != -ENOENT) {
    return false;
  }
  return copy_into(path, archive_dir(), name) && same_bytes(path, dest);
}

// A file to hold: where it is and the name it was received under.
struct Received {
  std::string path;
  std::string name;
};

// The received files of the current directory, with those that an
// interrupted guarded DEL (in its folder ".qivdel-PID-BOOT") or summary step left
// aside: each is put back under its own name when that is free, else held
// as it is.
std::vector<Received> received_with_leftovers() {
  std::vector<Received> out;
  auto take_back = [&out](const std::string& path, const std::string& original) {
    if (!is_regular(path)) return;
    if (!exists_no_follow(original) && fs().rename_noreplace(path, original) == 0) return;
    out.push_back({path, original});
  };
  for (const std::string& n : names_in(".")) {
    if (n == kSummaryAside) {
      take_back(n, std::string(kSummaryName));
    } else if (n == kDeleteHeld) {
      // A holding DEL whose files the controller had not taken yet.
      if (!is_directory(n)) continue;
      for (const std::string& inside : names_in(n)) take_back(join(n, inside), inside);
      fs().rmdir(n);  // fails, as it should, unless emptied
    } else if (std::string_view(n).starts_with(kDeleteAside)) {
      // Only the folder of a DEL that is no longer running (of another boot
      // of the machine too, whatever process has its pid now).
      if (!safe_write::left_by_the_dead(n, safe_write::delete_aside_owner(n)) || !is_directory(n)) {
        continue;
      }
      for (const std::string& inside : names_in(n)) take_back(join(n, inside), inside);
      fs().rmdir(n);  // fails, as it should, unless emptied
    }
  }
  for (const std::string& n : received_files()) out.push_back({n, n});
  return out;
}

// A new, empty folder in the holding folder, numbered after the highest
// there; "" when it cannot be made.
std::string new_hold_folder() {
  const std::string holding = holding_dir();
  if (!make_directory(holding)) return "";
  long highest = 0;
  for (const std::string& n : names_in(holding)) {
    if (n.size() == size_t(kHoldDigits) && n.find_first_not_of("0123456789") == std::string::npos)
      highest = std::max(highest, std::atol(n.c_str()));
  }
  for (long k = highest + 1; k < highest + 100; ++k) {
    char name[32];  // room for any long
    std::snprintf(name, sizeof name, "%0*ld", kHoldDigits, k);
    const std::string folder = join(holding, name);
    if (fs().mkdir(folder, 0755) == 0) {
      sync_directory(holding);
      return folder;
    }
  }
  return "";
}

// The numbered hold folders, oldest first.
std::vector<std::string> hold_folders() {
  std::vector<std::string> out;
  const std::string holding = holding_dir();
  for (const std::string& n : names_in(holding)) {
    if (n.size() == size_t(kHoldDigits) && n.find_first_not_of("0123456789") == std::string::npos &&
        is_directory(join(holding, n)))
      out.push_back(join(holding, n));
  }
  return out;
}

// The station name of the hold folder `folder` (a Linux path).
std::string hold_station_name(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  const std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
  return std::string(kHolding) + "\\" + last;
}

// The controller's and the interpreter's working names in local: each has
// its own keeper (a temporary file moved into a hold folder would be taken
// there for an abandoned one of the controller's, and removed).
bool working_name(std::string_view n) {
  return n.starts_with(kControllerTemporary) || n.starts_with(kDeleteAside) || n == kSummaryAside ||
         n == kOwnSummaryAside;
}

// Moves the entry `path` into the hold folder `*folder` under `name`, a new
// folder when `*folder` is "" or holds that name already; `*folder` then
// names the folder used. True when moved. Across disks only a regular file
// can go, as a checked copy, and only when `copy_across_disks`.
bool move_to_hold(const std::string& path, const std::string& name, std::string* folder,
                  bool copy_across_disks = true) {
  for (int tries = 0; tries < 2; ++tries) {
    if (folder->empty()) *folder = new_hold_folder();
    if (folder->empty()) return false;
    const int rc = fs().rename_noreplace(path, join(*folder, name));
    if (rc == 0) return true;
    if (rc == -EXDEV && copy_across_disks && is_regular_no_follow(path)) {
      // The holding folder on another disk: a regular file goes as a
      // checked copy; anything else stays.
      const int moved = move_into(path, *folder, name);
      if (moved == 0) return true;
      if (moved != -EEXIST) return false;
    } else if (rc != -EEXIST) {
      return false;
    }
    folder->clear();  // the name is taken in this hold: a new one
  }
  return false;
}

// move_to_hold, counted in `out` (moved, with the folder it went to, or
// left where it is).
void hold_counted(const std::string& path, const std::string& name, std::string* folder,
                  SetAside* out) {
  if (move_to_hold(path, name, folder)) {
    ++out->moved;
    out->folder = hold_station_name(*folder);
  } else {
    ++out->left;
  }
}

// The bytes of the regular file of one name `path`, when it holds at most
// `limit` of them.
bool read_small(const std::string& path, size_t limit, std::string* out) {
  struct stat st;
  const int fd = safe_write::open_regular(path, &st);
  if (fd < 0) return false;
  bool ok = st.st_nlink <= 1 && size_t(st.st_size) <= limit;
  if (ok) {
    out->assign(limit + 1, '\0');
    const ssize_t n = read_fully(fd, out->data(), out->size());
    ok = n >= 0 && size_t(n) <= limit;
    out->resize(ok ? size_t(n) : 0);
  }
  fs().close(fd);
  return ok;
}

// True when `path` is missing or a regular file of one name: what the
// controller may replace or write.
bool writable_or_missing(const std::string& path) {
  struct stat st;
  const int rc = look(path, &st);
  return rc == -ENOENT || (rc == 0 && S_ISREG(st.st_mode) && st.st_nlink <= 1);
}

// Makes `path` hold exactly `bytes`: through a temporary file of its folder,
// flushed to disk before it takes the name. Only a regular file of one name
// is replaced.
bool replace_with(const std::string& path, std::string_view bytes) {
  std::string now;
  if (read_small(path, bytes.size(), &now) && now == bytes) return true;
  if (!writable_or_missing(path)) return false;
  remove_stale_temporaries(parent_of(path));
  safe_write::Rules rules;
  rules.replace = true;
  // The look just before the rename: a link or a directory put there
  // meanwhile is not replaced.
  rules.may_replace = [&path] { return writable_or_missing(path); };
  return safe_write::write(bytes, path, rules).ok();
}

// Makes the history `path` end with `bytes`, appending them (flushed) unless
// it already does. Only a regular file of one name is written; a missing one
// is created.
bool append_unless_last(const std::string& path, std::string_view bytes) {
  if (!writable_or_missing(path)) return false;
  const int fd = fs().open(
      path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fs().fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink <= 1;
  bool there = false;
  if (ok && size_t(st.st_size) >= bytes.size()) {
    // Read through a second descriptor: this one only appends.
    struct stat rs;
    const int in = safe_write::open_regular(path, &rs);
    std::string tail(bytes.size(), '\0');
    const off_t at = st.st_size - off_t(bytes.size());
    there = in >= 0 && fs().pread(in, tail.data(), tail.size(), at) == ssize_t(tail.size()) &&
            tail == bytes;
    if (in >= 0) fs().close(in);
  }
  if (ok && !there) ok = write_all(fd, bytes) == 0 && fs().fsync(fd) == 0;
  ok = fs().close(fd) == 0 && ok;
  return ok;
}

}  // namespace

std::vector<std::string> received_files() {
  std::vector<std::string> out;
  for (const std::string& n : names_in(".")) {
    if (received_name(n) && is_regular_of_one_name(n)) out.push_back(n);
  }
  return out;
}

bool archived(const std::string& path, const std::string& name) {
  return same_bytes(path, join(archive_dir(), name));
}

long long file_size(const std::string& path) {
  struct stat st;
  return look(path, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
}

long long archived_size(const std::string& name) { return file_size(join(archive_dir(), name)); }

int hold_unarchived(std::string* made) {
  int failed = 0;
  std::string folder;
  for (const Received& r : received_with_leftovers()) {
    if (archived(r.path, r.name)) {
      // Already archived: a leftover goes, a received file is left to the
      // "del r*.*" that follows.
      // A leftover that cannot be removed stays aside and is looked at
      // again at the next hold.
      if (r.path != r.name && archived(r.path, r.name)) fs().unlink(r.path);
      continue;
    }
    int rc = -1;
    for (int tries = 0; tries < 2; ++tries) {
      if (folder.empty()) folder = new_hold_folder();
      if (folder.empty()) break;
      rc = move_into(r.path, folder, r.name);
      if (rc != -EEXIST) break;
      folder.clear();  // the name is taken in this hold: a new one
    }
    if (rc != 0) ++failed;
  }
  if (!folder.empty()) {
    sync_directory(folder);
    sync_directory(".");
  }
  // The folders of interrupted deletes go once emptied.
  for (const std::string& n : names_in(".")) {
    // (rmdir fails, as it should, on a folder that still holds a file).
    if (std::string_view(n).starts_with(kDeleteAside) && is_directory(n)) fs().rmdir(n);
  }
  if (made) *made = folder;
  return failed;
}

int keep_versions(Filed* filed) {
  remove_stale_temporaries(archive_dir());
  int failed = 0;
  for (const std::string& n : received_files()) {
    const std::string dest = join(archive_dir(), n);
    if (!is_regular(dest) || same_bytes(n, dest)) continue;
    if (!move_to_versions(n, filed)) ++failed;
  }
  return failed;
}

int archive_held(Filed* filed) {
  remove_stale_temporaries(archive_dir());
  int done = 0;
  for (const std::string& folder : hold_folders()) {
    remove_stale_temporaries(folder);
    for (const std::string& n : names_in(folder)) {
      const std::string path = join(folder, n);
      // What was set aside beside the held files is no received file.
      if (!received_name(n) || !is_regular_of_one_name(path)) continue;
      // Gone from the holding folder only once the archive holds it.
      const long long size = file_size(path);
      if (archive_one(path, n, filed) && archived(path, n) && fs().unlink(path) == 0) {
        ++done;
        if (filed) filed->push_back({n, size, n});
      }
    }
    sync_directory(folder);
    // An empty hold folder that stays is harmless: it holds nothing.
    if (names_in(folder).empty()) fs().rmdir(folder);
  }
  if (done > 0) sync_directory(holding_dir());
  return done;
}

Unarchived count_unarchived(std::string_view receiving) {
  Unarchived out;
  const std::string local = dospath::resolve(receiving);
  const auto unarchived_in = [](const std::string& dir) {
    int n = 0;
    for (const std::string& name : names_in(dir)) {
      const std::string path = join(dir, name);
      if (received_name(name) && is_regular(path) && !archived(path, name)) ++n;
    }
    return n;
  };
  if (!local.empty()) {
    out.in_local = unarchived_in(local);
    // What an interrupted delete or summary step left aside goes back
    // into local at the next dump: it waits there.
    for (const std::string& n : names_in(local)) {
      const std::string path = join(local, n);
      if ((n == kDeleteHeld || std::string_view(n).starts_with(kDeleteAside)) && is_directory(path))
        out.in_local += unarchived_in(path);
      else if (n == kSummaryAside && is_regular(path) && !archived(path, std::string(kSummaryName)))
        ++out.in_local;
    }
  }
  for (const std::string& folder : hold_folders()) out.in_holding += unarchived_in(folder);
  return out;
}

int held_count() {
  int count = 0;
  for (const std::string& folder : hold_folders()) {
    for (const std::string& n : names_in(folder)) {
      if (received_name(n) && is_regular_of_one_name(join(folder, n))) ++count;
    }
  }
  return count;
}

std::string archive_path() {
  const std::string d = archive_dir();
  std::string out;
  if (fs().real_path(d, &out) == 0) return out;
  // Missing: a path where nothing is found, so the guard keeps every file
  // (and so does the relative path itself when the current directory
  // cannot be named).
  std::string here;
  return fs().real_path(".", &here) == 0 ? here + "/" + d : d;
}

std::string delete_hold_path() {
  std::string here;
  return fs().real_path(".", &here) == 0 ? here + "/" + std::string(kDeleteHeld)
                                         : std::string(kDeleteHeld);
}

SetAside hold_deleted() {
  SetAside out;
  const std::string folder(kDeleteHeld);
  if (!is_directory(folder)) return out;
  std::string into;
  for (const std::string& n : names_in(folder)) {
    const std::string path = join(folder, n);
    if (!is_regular(path)) continue;
    hold_counted(path, n, &into, &out);
  }
  if (out.moved > 0) {
    sync_directory(into);
    sync_directory(folder);
  }
  fs().rmdir(folder);  // fails, as it should, unless emptied
  return out;
}

std::string set_summary_aside(std::string_view name) {
  const std::string summary = dospath::resolve(name);
  if (!is_regular(summary)) return "";
  // A rename that fails leaves the receiver's summary where it is: this
  // dump's lines are then appended to it, and nothing is lost.
  return fs().rename(summary, join(parent_of(summary), std::string(kSummaryAside))) == 0 ? summary
                                                                                         : "";
}

void take_summary_back(const std::string& summary) {
  // A rename that fails leaves the summary under its hidden name, where
  // the next hold takes it back (see received_with_leftovers).
  fs().rename(join(parent_of(summary), std::string(kSummaryAside)), summary);
}

Entry entry_at(std::string_view name) { return kind_at(dospath::resolve(name)); }

SetAside set_aside_others(std::string_view listing, const std::string& folder) {
  SetAside out;
  const std::string keep = dospath::resolve(listing);
  std::string into = folder;
  for (const std::string& n : names_in(".")) {
    if (received_name(n) || n == keep || working_name(n) || !is_regular(n)) continue;
    hold_counted(n, n, &into, &out);
  }
  if (out.moved > 0) {
    sync_directory(into);
    sync_directory(".");
  }
  return out;
}

std::vector<EntryAside> set_aside_unreceivable(const std::string& folder) {
  std::vector<EntryAside> out;
  std::string into = folder;
  for (const std::string& n : names_in(".")) {
    if (!received_name(n)) continue;
    const EntryKind kind = kind_at(n);
    if (kind == EntryKind::kRegular || kind == EntryKind::kMissing) continue;
    // By rename only: a copy of a second name on another disk would be a
    // file of one name, which the archive would take.
    if (move_to_hold(n, n, &into, false)) out.push_back({n, kind, hold_station_name(into)});
  }
  if (!out.empty()) {
    sync_directory(into);
    sync_directory(".");
  }
  return out;
}

SetAside set_entry_aside(std::string_view name) {
  SetAside out;
  const std::string path = dospath::resolve(name);
  if (!exists_no_follow(path)) return out;
  std::string into;
  if (move_to_hold(path, path.substr(path.rfind('/') + 1), &into)) {
    out.moved = 1;
    out.folder = hold_station_name(into);
    sync_directory(into);
    sync_directory(parent_of(path));
  } else {
    out.left = 1;
  }
  return out;
}

OwnSummary put_own_summary_back(std::string_view summary,
                                const std::function<std::string(std::string_view)>& whole,
                                std::string_view latest, std::string_view history) {
  OwnSummary out;
  const std::string path = dospath::resolve(summary);
  std::string bytes;
  // The controller's summary is two short lines; a larger file is not one.
  if (!read_small(path, 1024, &bytes)) return out;
  const std::string complete = whole(bytes);
  if (complete.empty()) return out;
  if (replace_with(dospath::resolve(latest), complete) &&
      append_unless_last(dospath::resolve(history), complete) && fs().unlink(path) == 0) {
    sync_directory(parent_of(path));
    out.fate = OwnSummary::Fate::kPutBack;
    return out;
  }
  // The summary files cannot take it now: it waits in the holding folder,
  // under a name that is not a received one. (It may already have reached
  // them; then a copy waits, and nothing is lost either way.)
  std::string into;
  if (exists_no_follow(path) && move_to_hold(path, std::string(kOwnSummaryAside), &into)) {
    sync_directory(into);
    sync_directory(parent_of(path));
    out.fate = OwnSummary::Fate::kSetAside;
    out.folder = hold_station_name(into);
    return out;
  }
  // Gone meanwhile (the summary files hold it), or left: kept either way.
  // Only a name that is certainly missing counts as gone; one that cannot
  // be looked at is still there for all the controller knows.
  struct stat st;
  out.fate = look(path, &st) == -ENOENT ? OwnSummary::Fate::kPutBack : OwnSummary::Fate::kLeft;
  return out;
}

}  // namespace qiv::archive
