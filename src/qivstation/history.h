// qivstation history: what the station did over a period, one line per
// session run or missed and one per day, read from the kept logs
// (historique/), the current log (pgm/qiv1.out), the history of outcomes
// (sum/transfer.sum), the archive (DATA/) and the programme (sessions.lst).
// Nothing is written into the station, and every file may be read at any
// moment of a running controller's cycle.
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
// Planned sessions are the windows of the programme in force: the one the
// running controller loaded, between runs the one the next run loaded,
// after the last run the programme file. A window that opened after the
// first moment the logs account for and closed before now with no session
// run in it is missed, whether a controller was running or not.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qivstation/history_log.h"
#include "qivstation/timeline.h"
#include "qivstation/tool.h"

namespace qiv::station_tool {

enum class RowKind {
  kOk,       // the session ran and its dump filed the data
  kFailed,   // its dump failed: nothing came back in three attempts
  kCut,      // its log stops inside it: a stop or a kill
  kRunning,  // under way: a running controller is writing its log
  kMissed,   // a window of the programme with no session run in it
};

// One session of the period.
struct HistoryRow {
  RowKind kind = RowKind::kOk;
  Day day = -1;                 // the day its window opened (else the day it began)
  int session = 0;              // 1 to 10, 0 when not known
  Moment window = -1;           // when its window opened, -1 when not known
  int window_seconds = 0;       // how long its window stays open
  Moment began = -1;            // when the session step began, -1 when not known
  bool began_estimated = false; // no earlier moment of its run is known: its window's opening
  Moment ended = -1;            // when the session ended and its dump began
  Moment filed = -1;            // when its dump was filed (the outcome's time)
  Moment until = -1;            // kCut, kRunning: the last moment its log accounts for
  bool filed_from_history = false;  // that time read in transfer.sum: the log stops before it
  int attempts = 0;
  long listed = -1;             // the file count the presence test read last, -1 unknown
  int archived = -1;            // received files the dump put in the archive, -1 unknown
  int held = -1;                // received files it left unarchived, -1 unknown
  std::uint64_t bytes = 0;      // bytes of the archived files
  bool controller_up = false;   // kMissed: a controller was running through the window
  std::string log;              // the log it was read from ("" when missed)
};

// One day of the period.
struct HistoryDay {
  Day day = 0;
  int planned = 0;  // windows of the programme that opened that day (from the first record on)
  int done = 0;     // sessions run (every kind but kMissed)
  int missed = 0;
  int failed = 0;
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
  std::string name;        // as shown: historique/NAME or pgm/NAME
  Moment started = -1;     // when its run began, -1 when not known
  Moment from = -1;        // the first moment it accounts for (its start, else its first session's)
  Moment last = -1;        // the last moment it accounts for
  bool current = false;    // the latest run's log, in pgm
  bool running = false;    // a controller is writing it now
  bool cut = false;        // it stops inside a session step or a dump
  int sessions = 0;        // session steps it holds
};

struct History {
  bool readable = false;      // at least one log could be read
  std::string station;        // the station directory as given (its root, or its pgm)
  Day first = 0, last = 0;    // the period's days, both included
  Moment now = 0;
  Moment records_from = -1;   // the first moment the logs account for
  std::vector<HistoryLog> logs;   // oldest first
  std::vector<HistoryRow> rows;   // the period's, in order of time
  std::vector<HistoryDay> days;   // each day of the period
  std::vector<HistoryWindow> windows;  // the programme's windows opening in the period
  int outcomes = -1;          // outcome lines of transfer.sum, -1 when it cannot be read
  long archive_files = -1;    // files at the archive's top, -1 when it cannot be read
  long held_now = -1;         // files in the holding folder now, -1 when there is none
  std::vector<std::string> remarks;  // French, UTF-8
};

// Where history gets what the machine answers; tests put their own.
struct HistorySources {
  // Whether a controller holds the station's lock (in the directory pgm)
  // now. The lock is only looked at, never taken.
  std::function<bool(const std::string& pgm)> controller_running;
  static HistorySources system();
};

// Whether some process holds a lock on the file `path` (the kernel's list
// of locks, /proc/locks, read; nothing is locked).
bool file_locked(const std::string& path);

// The history of the station `dir` (its root, holding pgm, or pgm itself)
// over the days `first` to `last`, as at `now`.
History read_history(const std::string& dir, Day first, Day last, Moment now,
                     const HistorySources& sources);

// The report as printed: the sessions, the days, the remarks.
std::string history_text(const History& h);

// 0 nothing to report, 1 the period holds a missed session or a failed dump,
// 2 nothing could be read.
int history_status(const History& h);

// `qivstation history` with `now` standing for the clock: the report goes to
// `*out`, complaints to `*err`; --html writes the page. Returns the exit
// status.
int run_history(const Args& args, Moment now, const HistorySources& sources, std::string* out,
                std::string* err);

// The texts the report and the page share (French, UTF-8).
std::string day_text(Day d);                    // "YYYY-MM-DD"
std::string clock_of(Moment m);                 // "HH:MM:SS"
// "HH:MM:SS", with " +Nj" when `m` falls N days after `day`.
std::string clock_on(Moment m, Day day);
std::string kind_text(const HistoryRow& r);     // "réussi", "manquée (contrôleur arrêté)"...
std::string grouped(std::uint64_t n);           // "5 373"

}  // namespace qiv::station_tool
