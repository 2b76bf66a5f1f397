// qivstation ship [DIR] [--dry-run]: the archive's way to the network's
// data centre. What DATA and DATA/versions hold and the destination does
// not yet hold is sent there with rclone (copied, never synchronised:
// nothing is ever deleted at the destination), oldest first, each file
// checked after its transfer (its size, and its hash wherever the
// destination has one) and only then recorded in the ledger
// (ship_ledger.h). A file of DATA replaced by a newer version is shipped
// again, the older one going with versions/; and a file the destination
// holds for the station that the station no longer holds anywhere (one
// that retention removed) is never written over at the destination: it is
// first moved into the destination's versions/.
//
// Retention (QIV1_KEEP_DAYS) removes files of DATA/versions, then of DATA,
// older than that many days only when the ledger holds them as checked at
// the destination with the same SHA-256 as they have now, and the
// destination still lists them at that size. A file is removed only as the
// one that was checked: it is first moved aside inside DATA, looked at
// again, and put back should the controller have put another file under
// its name meanwhile.
//
// The run never touches local/ or the controller's lock; it holds a lock
// of its own (envoi/envoi.lock), which rclone keeps while it runs, so two
// runs never ship at once. Its work is bounded in time
// (QIV1_SHIP_MAX_SECONDS) and, through rclone, in bandwidth
// (QIV1_SHIP_BWLIMIT).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qiv::station_tool {

// The lock and the folder retention moves a file into before removing it
// (in DATA, so the move is a rename on the archive's own disk; hidden,
// so neither the controller nor the shipping take it for an archived file).
inline constexpr const char* kShipLockName = "envoi.lock";
inline constexpr const char* kRetentionAside = ".retrait-envoi";

// A file of the archive that shipping takes: a regular file (never
// followed when a link) whose name begins with "r" or "R", at DATA's top or
// in DATA/versions.
struct ArchiveFile {
  std::string path;  // under DATA: "NAME" or "versions/NAME"
  std::string full;  // its Linux path
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  bool in_versions() const { return path.starts_with("versions/"); }
};

// The archive `data`'s files in order of path; those whose names rclone
// does not carry as they are (a control byte, bytes that are not UTF-8)
// go to `*unlisted` instead, to be renamed. Hidden names (temporary files
// being written) are left out.
std::vector<ArchiveFile> scan_archive(const std::string& data, std::vector<ArchiveFile>* unlisted);

}  // namespace qiv::station_tool
