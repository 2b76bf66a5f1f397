// What qivstation history reads, each source once: the logs (kept and
// current), transfer.sum, the archive, the holding folder and local, the
// controller's status file, and what the machine says of the controller
// (the station's lock, its process). Every reader takes any bytes: what it
// cannot use is said in one remark (file, line, why) and left out. All file
// work goes through fs(); nothing is written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "monitoring/station_status.h"
#include "qivstation/history.h"
#include "qivstation/history_log.h"

namespace qiv::station_tool {

// `dir`/`name`, or `name` alone when `dir` is "" or ".".
std::string join_path(const std::string& dir, const std::string& name);

// The name in `dir` the controller opens for `name`: the exact one, else the
// first equal to it apart from case, in byte order; "" when none.
std::string station_name(const std::string& dir, const std::string& name);

// One log read, with the time in its name (kept logs).
struct LogSource {
  HistoryLog shown;
  std::string path;
  LoggedRun run;
  Moment kept = -1;  // when it was kept: the next run's start
};

// The logs of the station: the kept ones by the time they were kept, then
// the current one; each with the start of its run (the keep before it).
// A log that cannot be read, or is no log of the controller's, is said in
// `remarks` and left out; so is each line of one that is left out, and
// the cut of a log that ends in NUL bytes.
std::vector<LogSource> read_logs(const std::string& root, const std::string& pgm,
                                 std::vector<std::string>* remarks);

// sum/transfer.sum's outcome lines, oldest first.
struct TransferSum {
  TransferState state = TransferState::kMissing;
  std::vector<std::string> outcomes;
  std::string why;  // kUnreadable: the system's reason
};
TransferSum read_transfer(const std::string& sum_dir);

// Files by name (as a listing shows it) and size.
struct FileIndex {
  bool readable = false;
  long count = 0;  // regular files indexed (for the archive: at its top)
  std::multimap<std::string, std::uint64_t> sizes;
  bool holds(const ListedFile& f) const;
};
// The archive: its top and its versions folder (NAME.YYYYMMDDTHHMMSSZ[-K]).
FileIndex read_archive(const std::string& data);
// The holding folder: every numbered folder's files (not readable when
// there is no holding folder).
FileIndex read_holding(const std::string& holding);
// The files of the archive that reached the data centre: those the
// shipping ledger (envoi/registre.tsv) holds as checked at a destination,
// by the name they were received under, their size and when they were
// found there, also once retention has removed them from the station.
struct ShippedIndex {
  bool readable = false;  // false: no ledger (nothing was ever shipped), or unreadable
  std::multimap<std::string, std::pair<std::uint64_t, Moment>> checked;
  // Whether a file of `f`'s name and size was found at the centre at
  // `since` or later (-1: ever). A record of the same name and size made
  // before a dump was filed is another file's (the same name received
  // again), never that dump's.
  bool holds(const ListedFile& f, Moment since = -1) const;
};
// The ledger of the station whose root is `root`; one that cannot be read,
// and its lines that do not read as records, are said in `remarks`.
ShippedIndex read_shipped(const std::string& root, std::vector<std::string>* remarks);
// The regular files of one folder (local).
FileIndex read_folder(const std::string& dir);

// The status file qiv1.json of `status_dir`, whatever it holds: nothing
// when there is none or it cannot be trusted (`*why` set then, "" for none).
std::optional<monitoring::StationStatus> read_status_file(const std::string& status_dir,
                                                          std::string* why);

// Whether process `pid` is stopped by a signal or a tracer (its state in
// /proc/PID/stat is T or t).
bool process_suspended(long pid);

}  // namespace qiv::station_tool
