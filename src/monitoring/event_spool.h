// The event spool: the events of the station that the hook has not taken
// yet, kept in the station directory so that neither a hook that fails
// while the network is down nor a restart of the controller loses one.
//
//   STATION/evenements/ID.evenement   one event: its name, detail, time,
//                                     the runs of the hook it has had and
//                                     when it runs next, the files it
//                                     archived (name, size, path)
//   STATION/evenements/ID.manifeste   for an event that archived files:
//                                     what the hook is given (below)
//
// ID is "YYYYMMDDTHHMMSSZ-PID-NNNNNN": the event's time, the controller's
// pid and its count of events, so that names sort in the order events
// came. Both files are written through a temporary file flushed to the
// disk and renamed (platform/safe_write.h); the spool keeps at most
// kSpoolEvents events and kSpoolBytes bytes, the oldest going first.
//
// An event's file is text, one field a line, a tab after the field's name:
//   # qiv1 evenement 1
//   id TAB ID
//   time TAB YYYY-MM-DDTHH:MM:SSZ
//   event TAB NAME
//   detail TAB TEXT
//   tries TAB N
//   next TAB YYYY-MM-DDTHH:MM:SSZ
//   file TAB NAME TAB SIZE TAB PATH     (one line per file archived)
// A manifest is one heading line, then one line per file archived:
//   # qiv1 manifeste 1 : nom, taille, sha256, chemin sous DATA
//   NAME TAB SIZE TAB SHA256 TAB PATH
// SHA256 is 64 lower-case hexadecimal digits ("-" for a file that could
// not be read there any more), PATH the file's place under DATA ("NAME" or
// "versions/NAME.YYYYMMDDTHHMMSSZ[-K]", the shipping ledger's path). TEXT,
// NAME and PATH are fields of platform/field_escape.h.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/observer.h"

namespace qiv::monitoring {

// The spool's folder in the station directory, and its bounds.
inline constexpr const char* kSpoolFolder = "evenements";
inline constexpr size_t kSpoolEvents = 64;
inline constexpr std::int64_t kSpoolBytes = std::int64_t(16) << 20;
// The ends of its files' names.
inline constexpr std::string_view kEventEnd = ".evenement";
inline constexpr std::string_view kManifestEnd = ".manifeste";

// An event waiting for the hook.
struct SpooledEvent {
  std::string id;
  std::string name;                 // "dump-ok", ...
  std::string detail;               // one French line, UTF-8
  std::time_t when = 0;             // when it happened, UTC seconds
  int tries = 0;                    // runs of the hook it has had
  std::time_t next = 0;             // when it runs next
  std::vector<ArchivedFile> files;  // what it archived
  bool operator==(const SpooledEvent&) const = default;
};

// The id of the `count`th event of process `pid`, come at `when`.
std::string event_id(std::time_t when, long pid, unsigned long count);

// The event file's bytes, and the event back from any bytes (nothing for
// bytes that are no event file of this layout).
std::string event_text(const SpooledEvent& e);
std::optional<SpooledEvent> parse_event(std::string_view bytes);

// The manifest of `files`, each read under `data_dir` (the archive) by its
// path and hashed; its size is the bytes read (the size recorded for one
// that cannot be read, with "-" for its digest). Reads through fs().
std::string manifest_text(const std::string& data_dir, const std::vector<ArchivedFile>& files);

// The spool folder `dir` (an absolute path: the controller moves between
// pgm and local).
class Spool {
 public:
  explicit Spool(std::string dir) : dir_(std::move(dir)) {}
  const std::string& dir() const { return dir_; }
  std::string event_path(const std::string& id) const;
  std::string manifest_path(const std::string& id) const;

  // Writes the event's file (the folder made when missing), then drops the
  // oldest events past the bounds (never `e`): 0 or -errno.
  int keep(const SpooledEvent& e);
  // Writes the manifest of event `id`: 0 or -errno.
  int keep_manifest(const std::string& id, std::string_view bytes);
  bool has_manifest(const std::string& id) const;
  // Removes both files of event `id`.
  void remove(const std::string& id);

  // The events the spool holds, oldest first; the names of files that do
  // not read as events go to `*unreadable` (they are left where they are).
  // Temporary files that dead processes left are removed.
  std::vector<SpooledEvent> read_all(std::vector<std::string>* unreadable);

 private:
  void prune(const std::string& kept);
  std::string dir_;
};

}  // namespace qiv::monitoring
