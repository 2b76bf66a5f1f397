// The shipping ledger, "envoi/registre.tsv" beside the archive: for each
// file of the archive that reached a destination and was checked there
// after its transfer, its path under DATA, size, SHA-256, where it went,
// when it was checked and how (the hash the destination compared, or the
// size alone). One record per destination and path, the latest; a record
// stays after retention removes the file from the station (the ledger is
// also the record of what the centre holds), and goes when the destination
// is seen no longer holding those bytes.
//
// The file is text, one record a line after a heading line:
//   PATH TAB SIZE TAB SHA256 TAB MTIME_NS TAB INODE TAB WHERE TAB WHEN TAB CHECK
// PATH ("NAME" or "versions/NAME.T") and WHERE (the destination as
// QIV1_SHIP_TO names it) have '%', the bytes below 0x20 and 0x7F written
// as %XX; WHEN is "YYYY-MM-DDTHH:MM:SSZ"; MTIME_NS and INODE are the file's
// as it was checked, so a file that has not changed since is known without
// reading it again. The ledger may have been cut by a power failure or
// edited by hand: a line that does not read as a record is left out (its
// file then counts as not shipped, and is shipped and checked again), so a
// damaged ledger can only cost a transfer, never a file.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qiv::station_tool {

// The ledger's folder beside DATA, and its file there.
inline constexpr const char* kShipFolder = "envoi";
inline constexpr const char* kLedgerName = "registre.tsv";

// How the destination checked a file: the name of the hash it compared
// ("md5", "sha1", ...), or this word when it compared the size alone.
inline constexpr const char* kSizeOnly = "taille";

struct LedgerRecord {
  std::string path;  // under DATA, '/' between folder and name
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hex digits
  std::int64_t mtime_ns = 0;
  std::uint64_t inode = 0;
  std::string where;     // the destination
  std::time_t when = 0;  // when the destination was found holding it
  std::string check;     // a hash's name, or kSizeOnly
  bool operator==(const LedgerRecord&) const = default;
};

class Ledger {
 public:
  // The ledger of `bytes` (a file's content, whatever it holds).
  static Ledger parse(std::string_view bytes);
  // The file's content: the heading line, then the records in order of
  // destination and path.
  std::string text() const;

  // The record of `path` at `where`, or null.
  const LedgerRecord* find(std::string_view where, std::string_view path) const;
  // Adds `record`, or replaces the one of its destination and path.
  void put(const LedgerRecord& record);
  // Removes the record of `path` at `where`; false when there was none.
  bool erase(std::string_view where, std::string_view path);
  // The records of `where`, in order of path.
  std::vector<const LedgerRecord*> at(std::string_view where) const;
  // Every record, in order of destination and path.
  std::vector<const LedgerRecord*> all() const;
  // The records at `where` whose file has these bytes (same SHA-256).
  std::vector<const LedgerRecord*> with_sha256(std::string_view where,
                                               std::string_view sha256) const;

  // Whether the archive's file `path` of `size` bytes reached `where` and
  // was checked there: the question the station's history asks of each
  // archived file. An empty `where` asks of any destination.
  bool verified(std::string_view path, std::uint64_t size, std::string_view where = {}) const;

  size_t size() const { return records_.size(); }
  // Lines of the file that did not read as records (the heading apart).
  int unreadable_lines() const { return unreadable_; }

 private:
  std::map<std::pair<std::string, std::string>, LedgerRecord, std::less<>> records_;
  int unreadable_ = 0;
};

// The ledger file's path in the station whose root is `root`.
std::string ledger_path(const std::string& root);

// Reads the ledger at `path` into `*ledger`: 0 (a missing file is an empty
// ledger), or -errno of a file that cannot be read (`*ledger` then empty).
int read_ledger(const std::string& path, Ledger* ledger);
// Replaces the ledger file at `path` with `ledger`, through a temporary
// file flushed to the disk then renamed, so a power cut leaves the old
// ledger or the new one: 0 or -errno.
int write_ledger(const std::string& path, const Ledger& ledger);

// `text` with '%', the bytes below 0x20 and 0x7F as %XX, and back (false
// for a malformed escape): the station's field rule (platform/field_escape.h).
std::string ledger_escape(std::string_view text);
bool ledger_unescape(std::string_view text, std::string* out);

}  // namespace qiv::station_tool
