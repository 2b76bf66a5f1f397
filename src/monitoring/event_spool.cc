/*
 * Keeps events on disk as small tab-separated text files, one per event, with an optional manifest
 * beside each that lists the archived files and their digests. An event is turned to text and
 * written under a name built from its id; reading goes the other way and accepts a file only when
 * all of it parses. Ids begin with the UTC time, so sorting the file names gives the order of age
 * on which both the pruning and the reading back rely. The directory is the only state: nothing is
 * cached between calls, and each call looks at the files as they stand.
 */
#include "monitoring/event_spool.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "monitoring/station_status.h"
#include "platform/field_escape.h"
#include "platform/file_digest.h"
#include "platform/file_system.h"
#include "platform/safe_write.h"

namespace qiv::monitoring {
namespace {

constexpr std::string_view kEventHeading = "# qiv1 evenement 1";
constexpr std::string_view kManifestHeading =
    "# qiv1 manifeste 1 : nom, taille, sha256, chemin sous DATA";
// An event file larger than twice the spool's whole bound is none of its.
constexpr size_t kLargestEvent = size_t(2 * kSpoolBytes);
constexpr int kMostTries = 1000000;

// Splits at each tab and keeps empty fields, so "a", tab, tab, "b" gives three. The result has at
// least one field, even for an empty line, which is why parse_event can take f[0] unchecked. The
// views point into `line` and last no longer than its bytes.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    out.push_back(
        line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return out;
    start = tab + 1;
  }
}

// Takes the text only when the number fills it: "12x", "", "-3" and a value too large for T all
// fail.
template <typename T>
bool whole(std::string_view text, T* out) {
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool moment(std::string_view text, std::time_t* out) {
  const std::optional<std::time_t> t = parse_iso_utc(std::string(text));
  if (t) *out = *t;
  return t.has_value();
}

// An id as event_id writes them: also a file name that is safe to join.
bool good_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

// The regular file `path` whole, when it holds at most `limit` bytes: 0,
// or -errno (-EFBIG past the limit).
int read_small(const std::string& path, size_t limit, std::string* out) {
  struct stat st {};
  const int fd = safe_write::open_regular(path, &st);
  if (fd < 0) return fd;
  int rc = 0;
  if (st.st_size < 0 || size_t(st.st_size) > limit) {
    rc = -EFBIG;
  } else {
    // The extra byte shows a file at the limit that grew after it was opened: with a limit and
    // size of 100, a read that returns 101 bytes gives -EFBIG.
    out->assign(size_t(st.st_size) + 1, '\0');
    const ssize_t n = read_fully(fd, out->data(), out->size());
    if (n < 0)
      rc = int(n);
    else if (size_t(n) > limit)
      rc = -EFBIG;
    else
      out->resize(size_t(n));
  }
  fs().close(fd);
  return rc;
}

// Replacing is allowed because an event is written again under the same name when its count of
// tries changes.
int write_flushed(const std::string& path, std::string_view bytes) {
  safe_write::Rules rules;
  rules.replace = true;
  rules.mode = 0644;
  return safe_write::write(bytes, path, rules).error;
}

}  // namespace

// For 2026-12-24T06:25:10Z, process 1234 and count 1 this gives 20261224T062510Z-1234-000001. The
// zeros keep name order equal to count order within one second of one process, up to 999999. The
// characters and length must stay within what good_id accepts, or the event could not be read
// back.
std::string event_id(std::time_t when, long pid, unsigned long count) {
  const std::string iso = iso_utc(when);  // YYYY-MM-DDTHH:MM:SSZ
  std::string stamp;
  for (char c : iso)
    if (c != '-' && c != ':') stamp += c;
  char tail[48];
  std::snprintf(tail, sizeof tail, "-%ld-%06lu", pid, count);
  return stamp + tail;
}

// The free text goes through escape_field because parse_event splits on raw newlines and tabs
// before it unescapes.
std::string event_text(const SpooledEvent& e) {
  std::string t(kEventHeading);
  t += "\nid\t" + e.id + "\ntime\t" + iso_utc(e.when) + "\nevent\t" + escape_field(e.name) +
       "\ndetail\t" + escape_field(e.detail) + "\ntries\t" + std::to_string(e.tries) + "\nnext\t" +
       iso_utc(e.next) + "\n";
  for (const ArchivedFile& f : e.files)
    t += "file\t" + escape_field(f.name) + "\t" + std::to_string(f.size) + "\t" +
         escape_field(f.path) + "\n";
  return t;
}

// Keys may come in any order; a repeated key takes its last value, while "file" lines add up in
// the order read. One bad value refuses the whole event.
std::optional<SpooledEvent> parse_event(std::string_view bytes) {
  if (!bytes.starts_with(std::string(kEventHeading) + "\n")) return std::nullopt;
  SpooledEvent e;
  bool id = false, when = false, name = false, detail = false, tries = false, next = false;
  size_t start = kEventHeading.size() + 1;
  while (start < bytes.size()) {
    const size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) return std::nullopt;  // cut: written whole or not at all
    const std::vector<std::string_view> f = fields_of(bytes.substr(start, end - start));
    start = end + 1;
    const std::string_view key = f[0];
    // Handled before the count check below, as it is the one key with three values instead of one.
    if (key == "file") {
      ArchivedFile file;
      if (f.size() != 4 || !unescape_field(f[1], &file.name) || file.name.empty() ||
          !whole(f[2], &file.size) || !unescape_field(f[3], &file.path) ||
          !is_archive_path(file.path))
        return std::nullopt;
      e.files.push_back(std::move(file));
      continue;
    }
    if (f.size() != 2) return std::nullopt;
    if (key == "id") {
      e.id = std::string(f[1]);
      id = good_id(e.id);
      if (!id) return std::nullopt;
    } else if (key == "time") {
      if (!(when = moment(f[1], &e.when))) return std::nullopt;
    } else if (key == "event") {
      if (!(name = unescape_field(f[1], &e.name) && !e.name.empty())) return std::nullopt;
    } else if (key == "detail") {
      if (!(detail = unescape_field(f[1], &e.detail))) return std::nullopt;
    } else if (key == "tries") {
      if (!(tries = whole(f[1], &e.tries) && e.tries <= kMostTries)) return std::nullopt;
    } else if (key == "next") {
      if (!(next = moment(f[1], &e.next))) return std::nullopt;
    }
    // A field of a later layout is passed over.
  }
  // Each of the six must have been seen; an empty detail passes, but its line must be there.
  if (!(id && when && name && detail && tries && next)) return std::nullopt;
  return e;
}

// A file that cannot be opened or hashed still gets its line, with "-" as digest and the size the
// event recorded, so one lost file does not cost the others their entries.
std::string manifest_text(const std::string& data_dir, const std::vector<ArchivedFile>& files) {
  std::string t = std::string(kManifestHeading) + "\n";
  for (const ArchivedFile& f : files) {
    std::string digest = "-";
    long long size = f.size;
    struct stat st {};
    const int fd = safe_write::open_regular(safe_write::join(data_dir, f.path), &st);
    if (fd >= 0) {
      std::string hex;
      // The size is the bytes hashed: a file read as it stands.
      if (sha256_of(fd, &hex) == 0 && fs().fstat(fd, &st) == 0) {
        digest = hex;
        size = static_cast<long long>(st.st_size);
      }
      fs().close(fd);
    }
    t += escape_field(f.name) + "\t" + std::to_string(size) + "\t" + digest + "\t" +
         escape_field(f.path) + "\n";
  }
  return t;
}

std::string Spool::event_path(const std::string& id) const {
  return safe_write::join(dir_, id + std::string(kEventEnd));
}

std::string Spool::manifest_path(const std::string& id) const {
  return safe_write::join(dir_, id + std::string(kManifestEnd));
}

// Pruning follows only a successful write, and is told the new id so that it cannot drop the event
// just kept.
int Spool::keep(const SpooledEvent& e) {
  const int made = fs().mkdir(dir_, 0755);
  if (made != 0 && made != -EEXIST) return made;
  const int rc = write_flushed(event_path(e.id), event_text(e));
  if (rc == 0) prune(e.id);
  return rc;
}

// Makes no directory and does no pruning itself: keep comes first for the same event.
int Spool::keep_manifest(const std::string& id, std::string_view bytes) {
  return write_flushed(manifest_path(id), bytes);
}

bool Spool::has_manifest(const std::string& id) const {
  return is_regular_no_follow(manifest_path(id));
}

void Spool::remove(const std::string& id) {
  fs().unlink(event_path(id));
  fs().unlink(manifest_path(id));
}

// Drops the oldest events until both the count and the byte total are within bounds: two events
// too many, and the two oldest go. `kept` is passed over whatever its age, so the total can stay
// above the bound when that event alone exceeds it.
void Spool::prune(const std::string& kept) {
  std::vector<std::string> names;
  if (fs().list(dir_, &names) != 0) return;
  std::sort(names.begin(), names.end());
  struct Held {
    std::string id;
    std::int64_t bytes;
  };
  std::vector<Held> held;
  std::int64_t total = 0;
  for (const std::string& n : names) {
    if (!n.ends_with(kEventEnd)) continue;
    const std::string id = n.substr(0, n.size() - kEventEnd.size());
    struct stat st {};
    std::int64_t bytes =
        fs().lstat(safe_write::join(dir_, n), &st) == 0 ? std::int64_t(st.st_size) : 0;
    // The manifest counts towards its event's bytes because remove deletes both.
    if (fs().lstat(manifest_path(id), &st) == 0) bytes += std::int64_t(st.st_size);
    held.push_back({id, bytes});
    total += bytes;
  }
  size_t count = held.size();
  for (const Held& h : held) {
    if (count <= kSpoolEvents && total <= kSpoolBytes) break;
    if (h.id == kept) continue;
    remove(h.id);
    --count;
    total -= h.bytes;
  }
}

std::vector<SpooledEvent> Spool::read_all(std::vector<std::string>* unreadable) {
  std::vector<SpooledEvent> out;
  safe_write::remove_stale_temporaries(dir_, safe_write::kControllerTemporary);
  std::vector<std::string> names;
  if (fs().list(dir_, &names) != 0) return out;
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (!n.ends_with(kEventEnd)) continue;
    std::string bytes;
    std::optional<SpooledEvent> e;
    if (read_small(safe_write::join(dir_, n), kLargestEvent, &bytes) == 0) e = parse_event(bytes);
    // The id inside must match the file name, since remove finds the file by id: under another
    // name it would come back at each reading. A refused file stays on disk and is only listed, if
    // the caller passed a list.
    if (e && e->id + std::string(kEventEnd) == n) {
      out.push_back(std::move(*e));
    } else if (unreadable) {
      unreadable->push_back(safe_write::join(dir_, n));
    }
  }
  return out;
}

}  // namespace qiv::monitoring
