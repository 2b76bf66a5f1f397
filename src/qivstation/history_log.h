// Reading back what the controller wrote: an execution log ("qiv1.out",
// kept or current) and the history of outcomes "transfer.sum", both in code
// page 437 with CR LF line ends.
//
// The log holds no session number and no time of day but the one of each
// outcome: a session step is a "   - s/p sessions : -" line, each dump
// attempt carries its date, the listing that the presence test read and
// the counters, and the outcome message ends with the time the dump was
// filed. The readers keep exactly that; history.h puts it on the calendar.
//
// Neither reader fails, whatever the bytes: a line it does not know is
// passed over (other "   - ... -" lines the controller may write after an
// outcome among them); a line of a kind it knows that it cannot use (a
// number out of range, a date that is none, NUL bytes) is named in
// `faults` and left out; and a file cut anywhere, by a stop, a kill or a
// controller still writing it, is read as far as it goes. A last line
// without its CR LF is left out: it may be half written. A power cut can
// leave the lines written since the last flush as NUL bytes of the same
// length: a log that ends in NUL bytes is read as cut where they begin.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "timeofday/session_table.h"

namespace qiv::station_tool {

// Days since 1970-01-01 (UTC).
using Day = long long;

// A regular file of a listing whose name begins with "r" or "R": a file
// received from the receiver (its summary "remote.sum" among them).
struct ListedFile {
  std::string name;  // code page 437, as listed
  std::uint64_t size = 0;
  // The receiver's summary "remote.sum" (whatever the case of its name),
  // not a data file.
  bool is_summary() const;
};

// One dump attempt: from its "Date :" line to its counters.
struct LoggedAttempt {
  Day date = -1;                     // the date the attempt began
  long listed = -1;                  // the count of the summary line the test read, -1 before it
  std::vector<ListedFile> received;  // the received files of the listing
  bool counted = false;              // its counters line was written
  // The received files but the receiver's summary: its data.
  std::vector<const ListedFile*> data() const;
  // Whether the receiver's summary was among them.
  bool summary_received() const;
};

enum class DumpResult { kUnknown, kOk, kFailed };

// One dump: from "   - vidage recepteur local : -" to the copy of its
// summary into the history.
struct LoggedDump {
  std::vector<LoggedAttempt> attempts;
  int attempts_made = 0;  // the last counters' attempt count (the log's "transessai=")
  DumpResult result = DumpResult::kUnknown;  // from the outcome message
  std::string message;                       // the outcome message without its time
  std::string timed_message;    // with " \x85 HH:MM:SS", as transfer.sum holds it; "" before
  int filed_second = -1;        // the time of day in it (0 to 86399), -1 before
  bool incomplete = false;      // an "archivage incomplet" line followed
  int held_local = 0;           // its counts: received files left in local
  int held_holding = 0;         // and in the holding folder
  bool summary_copied = false;  // the summary and its asterisk line were copied: the end
};

// One session step of a run.
struct LoggedSession {
  bool dump_started = false;
  LoggedDump dump;
  // True once the step has ended for good: its dump's summary was copied.
  bool ended() const { return dump.summary_copied; }
};

// A line the reader knows the kind of but cannot use, left out.
struct LogFault {
  long line = 0;    // from 1
  std::string why;  // French, UTF-8
};

// What one log tells of its run.
struct LoggedRun {
  bool is_log = false;      // it begins with the controller's title line
  bool table_read = false;  // the heading of its session table was read
  SessionTable table;       // the programme the run loaded
  std::vector<LoggedSession> sessions;
  bool unterminated = false;     // its last bytes were not a whole line (left out)
  std::uint64_t nul_tail = 0;    // NUL bytes it ends in (left out: the log is cut where they begin)
  std::uint64_t read_to = 0;     // the bytes read: where it is cut, else its size
  std::vector<LogFault> faults;  // the lines left out, in order
  // True when the run's last session step has not ended: the log was cut by
  // a stop, or the controller is still writing it.
  bool ends_inside() const { return !sessions.empty() && !sessions.back().ended(); }
};

// Reads a log's bytes.
LoggedRun read_log(std::string_view bytes);

// The count of NUL bytes `bytes` end in: what a power cut leaves in place
// of the lines written since the last flush.
std::uint64_t nul_tail(std::string_view bytes);

// The outcome lines of "transfer.sum", oldest first: every whole line but
// the asterisk lines and empty ones.
std::vector<std::string> read_outcomes(std::string_view bytes);

// The time of day at the end of an outcome line (" \x85 HH:MM:SS") in
// seconds, or -1; `*message` gets the line without it.
int outcome_time(std::string_view line, std::string* message);

// The result an outcome message (without its time) tells.
DumpResult outcome_result(std::string_view message);

}  // namespace qiv::station_tool
