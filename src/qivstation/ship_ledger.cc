/*
 * Keeps the ledger in memory as a map keyed by destination then path, and turns it into
 * tab-separated text and back. Ledger::parse cuts the bytes into lines, parse_record judges each
 * one whole, and put stores what passed; text writes the same eight fields in the same order, so
 * the two must change together. read_ledger and write_ledger carry that text from and to the disk,
 * the whole file at a time. The queries hand out pointers into the map rather than copies.
 */
#include "qivstation/ship_ledger.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>

#include "monitoring/station_status.h"
#include "platform/field_escape.h"
#include "platform/file_digest.h"
#include "platform/file_system.h"
#include "platform/safe_write.h"

namespace qiv::station_tool {
namespace {

// The leading '#' is what makes parse skip this line; its wording is not compared, so changing it
// leaves older files readable.
constexpr std::string_view kHeading =
    "# qiv1 registre des envois 1 : chemin, taille, sha256, modification (ns), inode, destination, "
    "vérifié le, contrôle";
// A ledger larger than this is not read whole (a file of another kind
// under the name): it reads as empty, and everything is checked again.
constexpr size_t kLargestLedger = size_t(1) << 30;

// The number must fill the whole field: for "5x" from_chars reads 5 and stops one byte short of
// the end, which the last test refuses. "-5" fails for an unsigned field but reads for mtime_ns,
// and a value too large for T fails through ec.
template <typename T>
bool whole(std::string_view text, T* out) {
  if (text.empty() || text[0] == '+') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Digits and lower-case letters leave no room for a tab or a line end, which matters because
// text() writes this field unescaped.
bool check_name(std::string_view c) {
  if (c.empty() || c.size() > 32) return false;
  for (char ch : c)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))) return false;
  return true;
}

// Fills `*r` field by field, so after a false return it may hold part of a record; parse then
// drops it.
bool parse_record(std::string_view line, LedgerRecord* r) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    // Splitting comes before unescaping: a tab inside a name stands as %09 in the file and does
    // not open a new field. Empty fields are kept, so a record has exactly seven tabs.
    fields.push_back(
        line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() != 8) return false;
  // The path is judged after unescaping, on the name it really stands for.
  if (!ledger_unescape(fields[0], &r->path) || !is_archive_path(r->path)) return false;
  if (!whole(fields[1], &r->size)) return false;
  r->sha256 = std::string(fields[2]);
  if (!is_sha256_text(r->sha256)) return false;
  if (!whole(fields[3], &r->mtime_ns) || !whole(fields[4], &r->inode)) return false;
  // An empty destination is refused because verified() takes an empty `where` to mean any
  // destination.
  if (!ledger_unescape(fields[5], &r->where) || r->where.empty()) return false;
  const auto when = monitoring::parse_iso_utc(std::string(fields[6]));
  if (!when) return false;
  r->when = *when;
  r->check = std::string(fields[7]);
  return check_name(r->check);
}

}  // namespace

std::string ledger_escape(std::string_view text) { return escape_field(text); }

bool ledger_unescape(std::string_view text, std::string* out) { return unescape_field(text, out); }

// A '#' line is taken as the heading on the first line alone; further down it counts as
// unreadable. Empty lines are skipped uncounted, and of two records with the same destination and
// path the later one stays.
Ledger Ledger::parse(std::string_view bytes) {
  Ledger ledger;
  size_t start = 0;
  bool first = true;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    // A last line without its line end was cut while being written.
    const bool cut = end == std::string_view::npos;
    if (cut) end = bytes.size();
    const std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    if (first && line.starts_with("#")) {
      first = false;
      continue;
    }
    first = false;
    if (line.empty()) continue;
    LedgerRecord r;
    // A cut line is refused even when it would parse: "sha1" cut to "sha" is still a well-formed
    // check name.
    if (cut || line.starts_with("#") || !parse_record(line, &r)) {
      ++ledger.unreadable_;
      continue;
    }
    ledger.put(r);
  }
  return ledger;
}

std::string Ledger::text() const {
  std::string out(kHeading);
  out += '\n';
  for (const auto& [key, r] : records_) {
    out += ledger_escape(r.path) + '\t' + std::to_string(r.size) + '\t' + r.sha256 + '\t' +
           std::to_string(r.mtime_ns) + '\t' + std::to_string(r.inode) + '\t' +
           ledger_escape(r.where) + '\t' + monitoring::iso_utc(r.when) + '\t' + r.check + '\n';
  }
  return out;
}

// The pointer stays good until that record is erased or the ledger itself is replaced or
// destroyed; a put on the same key changes the record it points to.
const LedgerRecord* Ledger::find(std::string_view where, std::string_view path) const {
  const auto it = records_.find(std::pair<std::string, std::string>(where, path));
  return it == records_.end() ? nullptr : &it->second;
}

void Ledger::put(const LedgerRecord& record) { records_[{record.where, record.path}] = record; }

bool Ledger::erase(std::string_view where, std::string_view path) {
  return records_.erase(std::pair<std::string, std::string>(where, path)) > 0;
}

std::vector<const LedgerRecord*> Ledger::at(std::string_view where) const {
  std::vector<const LedgerRecord*> out;
  // Keys sort by destination first and "" sorts before any path, so this starts at the
  // destination's first record and the loop stops where the destination changes.
  for (auto it = records_.lower_bound(std::pair<std::string, std::string>(where, ""));
       it != records_.end() && it->first.first == where; ++it)
    out.push_back(&it->second);
  return out;
}

std::vector<const LedgerRecord*> Ledger::all() const {
  std::vector<const LedgerRecord*> out;
  for (const auto& [key, r] : records_) out.push_back(&r);
  return out;
}

std::vector<const LedgerRecord*> Ledger::with_sha256(std::string_view where,
                                                     std::string_view sha256) const {
  std::vector<const LedgerRecord*> out;
  for (const LedgerRecord* r : at(where))
    if (r->sha256 == sha256) out.push_back(r);
  return out;
}

// Size is compared, not the SHA-256. Without a destination every record is scanned, since the
// map's order does not help to find a path alone.
bool Ledger::verified(std::string_view path, std::uint64_t size, std::string_view where) const {
  if (!where.empty()) {
    const LedgerRecord* r = find(where, path);
    return r && r->size == size;
  }
  for (const auto& [key, r] : records_)
    if (r.path == path && r.size == size) return true;
  return false;
}

std::string ledger_path(const std::string& root) {
  return safe_write::join(safe_write::join(root, kShipFolder), kLedgerName);
}

int read_ledger(const std::string& path, Ledger* ledger) {
  *ledger = Ledger();
  struct stat st {};
  const int fd = safe_write::open_regular(path, &st);
  if (fd == -ENOENT) return 0;
  if (fd < 0) return fd;
  int rc = 0;
  if (size_t(st.st_size) > kLargestLedger) {
    rc = -EFBIG;
  } else {
    std::string bytes(size_t(st.st_size) + 1, '\0');
    const ssize_t n = read_fully(fd, bytes.data(), bytes.size());
    if (n < 0) {
      rc = int(n);
    } else {
      // Shrinks the buffer to what was read, so that its zero filling never reaches parse.
      bytes.resize(size_t(n));
      *ledger = Ledger::parse(bytes);
    }
  }
  fs().close(fd);
  return rc;
}

// The file becomes exactly what `ledger` holds, so lines that parse left out are gone from it
// after this write.
int write_ledger(const std::string& path, const Ledger& ledger) {
  safe_write::Rules rules;
  rules.replace = true;
  rules.temporary = safe_write::kToolTemporary;
  return safe_write::write(ledger.text(), path, rules).error;
}

}  // namespace qiv::station_tool
