// qivstation history: what the station did over a period, one line per
// session run or missed and one per day, read from the kept logs
// (historique/), the current log (pgm/qiv1.out), the history of outcomes
// (sum/transfer.sum), the archive (DATA/), the holding folder (garde/), the
// programme (sessions.lst) and, where it is this station's, the
// controller's status file (qiv1.json). Nothing is written into the
// station, and every file may be read at any moment of a running
// controller's cycle. No file time is read: a copy of the station tells
// the same story as the station.
//
// Putting a log on the calendar. A log says neither which session ran nor
// when it began; the controller's own selection and window test say it,
// from the moment its waiting step began: the start of the run (the time
// in the name of the log kept just before it, as the service keeps one
// before every start) or the end of the dump before. The dates of the dump
// attempts and the time in the outcome confirm it; where they do not (no
// earlier moment known, a clock step), the session is the one whose window
// closed last before the dump, on the date of its first attempt, and it
// counts from its window's opening (an estimated start).
//
// The end of a run is the last moment its log accounts for (the end of its
// last dump, or the beginning of a step it stops in), or, where the status
// file is this run's, the stop it records; a controller that holds the
// station's lock runs on to now, unless it is hung (stopped by a signal, or
// silent in its status file past the bound of its rewrites): then it ends
// at its last sign of life.
//
// Planned sessions are the windows of the programme in force: the one the
// running controller loaded, between runs the one the next run loaded,
// after the last run the programme file. A window that opened after the
// first moment the logs account for and closed before now with no session
// run in it is missed: while a controller ran (another session or a long
// dump took it), while none ran, or while the controller was hung. Days,
// or parts of days, before that first moment are unknown.
//
// The files of a dump are counted apart: the listing's count as the
// presence test read it (the listing file f_dir and the receiver's summary
// remote.sum among them), the data files the receiver sent, those the dump
// archived and those it held (left outside the archive, for a later dump to
// archive). Held files archived later are counted with the session they
// came from, which names the dump that archived them. Where the station
// ships its archive, the data files that reached the centre are those the
// shipping ledger holds as checked there; such a file counts as archived
// also once retention has removed it from DATA.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitoring/station_status.h"
#include "qivstation/history_log.h"
#include "qivstation/timeline.h"
#include "qivstation/tool.h"

namespace qiv::station_tool {

enum class RowKind {
  kOk,       // the session ran and its dump archived every data file
  kHeld,     // its dump brought files back but held some outside the archive
  kFailed,   // its dump failed: nothing came back in its kDumpAttempts attempts
  kCut,      // its log stops inside it: a stop or a kill
  kRunning,  // under way: a running controller is writing its log
  kHung,     // under way when the controller hung
  kMissed,   // a window of the programme with no session run in it
};

// What the controller was doing through a missed window.
enum class MissedWhile {
  kStopped,  // no controller ran
  kRunning,  // one ran, busy with another session or a dump
  kHung,     // one held the station but was hung
};

// One session of the period.
struct HistoryRow {
  RowKind kind = RowKind::kOk;
  Day day = -1;                     // the day its window opened (else the day it began)
  int session = 0;                  // 1 to 10, 0 when not known
  Moment window = -1;               // when its window opened, -1 when not known
  int window_seconds = 0;           // how long its window stays open
  Moment began = -1;                // when the session step began, -1 when not known
  bool began_estimated = false;     // no earlier moment of its run is known: its window's opening
  Moment ended = -1;                // when the session ended and its dump began
  Moment filed = -1;                // when its dump was filed (the outcome's time)
  Moment until = -1;                // kCut, kRunning, kHung: the last moment its log accounts for
  bool filed_from_history = false;  // that time read in transfer.sum: the log stops before it
  int resumed = 0;                  // steps of the same window before it, cut by a stop
  Moment resumed_at = -1;           // when the last of those began again
  int attempts = 0;
  long listed =
      -1;         // the count the presence test read last (f_dir and remote.sum in it), -1 unknown
  int data = -1;  // data files the receiver sent (remote.sum left out), -1 unknown
  int summary = -1;         // 1 the receiver's remote.sum came back with them, 0 not, -1 unknown
  int archived = -1;        // data files the dump itself archived, -1 unknown
  int held = -1;            // data files it held outside the archive, -1 unknown
  int archived_later = 0;   // of those, the ones the archive holds now
  int later_session = 0;    // the session whose dump archived them, 0 when not known
  Day later_day = -1;       // and its day
  std::uint64_t bytes = 0;  // bytes of the data files archived, later ones included
  int shipped = -1;         // of its data files, those checked at the data centre
                            // (the shipping ledger), -1 unknown: no ledger
  MissedWhile missed_while = MissedWhile::kStopped;  // kMissed
  std::string log;                                   // the log it was read from ("" when missed)
};

// One day of the period.
struct HistoryDay {
  Day day = 0;
  bool known = true;  // some of it lies after the first moment the logs account for
  int planned = 0;    // windows of the programme that opened that day (from the first record on)
  int done = 0;       // sessions run (every kind but kMissed)
  int missed = 0;
  int failed = 0;
  int held = 0;  // sessions whose dump held files
  int cut = 0;
};

// A window of the programme in force, over the whole period.
struct HistoryWindow {
  Moment opening = 0;
  int seconds = 0;
  int session = 0;
};

// One log read.
struct HistoryLog {
  std::string name;      // as shown: historique/NAME or pgm/NAME
  Moment started = -1;   // when its run began, -1 when not known
  Moment from = -1;      // the first moment it accounts for (its start, else its first session's)
  Moment last = -1;      // the last moment it accounts for
  bool current = false;  // the latest run's log, in pgm
  bool running = false;  // a controller is writing it now
  bool hung = false;     // the controller writing it is hung
  bool cut = false;      // it stops inside a session step or a dump
  std::string stop;      // how its run stopped, from the status file ("" not known)
  int sessions = 0;      // session steps it holds
};

// The controller now, as the station's lock and status file tell it.
enum class ControllerState {
  kNone,     // no controller holds the station
  kRunning,  // one holds it and goes on
  kHung,     // one holds it but is stopped by a signal or silent
};

struct HistoryController {
  ControllerState state = ControllerState::kNone;
  long pid = 0;            // the lock's holder, 0 when not known
  bool suspended = false;  // kHung: stopped by a signal
  Moment last_sign = -1;   // kHung: its last status update (-1 not known)
  bool status = false;     // the status file read is this station's
  std::string doing;       // kRunning, from the status file: "en attente de la session 2"...
  Moment stopped_at = -1;  // kNone, from the status file: when the last run stopped
  std::string stop;        // and how ("par la touche F1"...)
};

// What the station stands on now.
struct HistoryMachine {
  std::optional<std::int64_t> free_local, free_data;  // free bytes, unknown when unreadable
  std::int64_t floor = 0;                             // QIV1_MIN_FREE_MB in bytes
  monitoring::ClockCheck clock_check = monitoring::ClockCheck::kKernel;
  std::optional<bool> clock_synchronised;  // unknown when not said or not asked
  bool clock_from_status = false;          // as the controller's status says it
};

enum class TransferState { kRead, kMissing, kUnreadable };

struct History {
  bool readable = false;  // at least one log could be read
  std::string station;    // the station directory as given (its root, or its pgm)
  // The station's name, for the page's title: its controller's status's,
  // where that is this station's, else the settings' (QIV1_STATION, else
  // the host's); "" unknown.
  std::string name;
  Day first = 0, last = 0;  // the period's days, both included
  Moment now = 0;
  Moment records_from = -1;      // the first moment the logs account for
  std::vector<HistoryLog> logs;  // oldest first
  std::vector<HistoryRow> rows;  // the period's, in order of time
  std::vector<HistoryDay> days;  // each day of the period
  std::vector<HistoryWindow>
      windows;  // the programme's windows opening in the period (known parts)
  TransferState transfer = TransferState::kMissing;
  int outcomes = 0;         // outcome lines of transfer.sum, when read
  long archive_files = -1;  // files at the archive's top, -1 when it cannot be read
  long held_now = -1;       // files in the holding folder now, -1 when there is none
  bool ledger = false;      // the shipping ledger was read: what reached the centre is known
  HistoryController controller;
  HistoryMachine machine;
  std::vector<std::string> remarks;  // French, UTF-8
};

// Where history gets what the machine answers; tests put their own.
struct HistorySources {
  // Whether some process holds the station's lock (qiv1.lock in the
  // directory pgm) now, and its pid (0 when the kernel does not show it).
  // The lock is only looked at, never taken.
  std::function<std::optional<long>(const std::string& pgm)> lock_holder;
  // Whether process `pid` is stopped by a signal (or by a tracer).
  std::function<bool(long pid)> suspended;
  // The free bytes of the file system of `dir`, nothing when unreadable.
  std::function<std::optional<std::int64_t>(const std::string& dir)> free_bytes;
  // Whether the kernel keeps the clock synchronised (nothing: it will not say).
  std::function<std::optional<bool>()> clock_synchronised;
  // Where the controller keeps its status file ("" none), and its settings
  // of the disk floor and the clock check.
  std::string status_dir;
  std::int64_t min_free_bytes = 500LL * 1024 * 1024;
  monitoring::ClockCheck clock_check = monitoring::ClockCheck::kKernel;
  std::string station;  // the station's name as the settings give it ("" none)
  // The kernel's answers, and the settings of the environment
  // (QIV1_STATION, else the host name; QIV1_STATUS_DIR, else /run/qiv1;
  // QIV1_MIN_FREE_MB; QIV1_CLOCK_CHECK).
  static HistorySources system();
};

// The pid of the process that holds a lock on the file `path` (the
// kernel's list of locks, /proc/locks, read; nothing is locked): nothing
// when none holds one, 0 when the holder is not shown.
std::optional<long> lock_holder_of(const std::string& path);

// The history of the station `dir` (its root, holding pgm, or pgm itself)
// over the days `first` to `last`, as at `now`.
// The day (UTC, counted from 1970-01-01) of moment `m`.
Day day_of(Moment m);

History read_history(const std::string& dir, Day first, Day last, Moment now,
                     const HistorySources& sources);

// 0 nothing to report; 1 the period holds a missed session, a failed dump
// or files still held outside the archive, or the controller is hung;
// 2 nothing could be read.
int history_status(const History& h);

// `qivstation history` with `now` standing for the clock: the report goes to
// `*out` (with --json, the same as one JSON object: history_json.h),
// complaints to `*err`; --html writes the page, --status names the status
// directory. Returns the exit status.
int run_history(const Args& args, Moment now, const HistorySources& sources, std::string* out,
                std::string* err);

}  // namespace qiv::station_tool
