#include "qivstation/history_log.h"

#include <cstdlib>

#include "display/exec_log.h"
#include "display/layout.h"
#include "platform/clock.h"
#include "runtime/value_format.h"

namespace qiv::station_tool {
namespace {

// The log's own texts, byte for byte, as the controller writes them.
using execlog::kDate;
using execlog::kDumpStart;
using execlog::kSessionsHeading;
using execlog::kSummaryUpdate;
using execlog::kTestFound;
using execlog::kTestListing;
using execlog::kTitle;
constexpr std::string_view kSessionStep = execlog::kSessionStepLine;
constexpr std::string_view kTransessai = execlog::kAttemptsLabel;
constexpr std::string_view kInfolocal = execlog::kOutcomeLabel;
constexpr std::string_view kIncomplete = execlog::kIncompleteStart;
// The summary history's separator line, as the filing writes it.
constexpr std::string_view kStars =
    "**********************************************************************";
// The listing's summary line has this word in columns 11 to 17.
constexpr std::string_view kFichier = "fichier";
// Before the time in a timed outcome: a blank, 0x85 (à), a blank.
constexpr std::string_view kAt = " \x85 ";

// The text after a label and its zone separator.
std::string_view after_zone(std::string_view line, std::string_view label) {
  const size_t at = label.size() + size_t(zone_blanks(static_cast<long long>(label.size())));
  return line.size() >= at ? line.substr(at) : std::string_view();
}

// The whole lines of `bytes` (each ended by CR LF, or a bare LF), and
// whether bytes were left after the last one.
std::vector<std::string_view> whole_lines(std::string_view bytes, bool* unterminated) {
  std::vector<std::string_view> lines;
  size_t from = 0;
  for (;;) {
    const size_t lf = bytes.find('\n', from);
    if (lf == std::string_view::npos) break;
    size_t end = lf;
    if (end > from && bytes[end - 1] == '\r') --end;
    lines.push_back(bytes.substr(from, end - from));
    from = lf + 1;
  }
  *unterminated = from < bytes.size();
  return lines;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number of the print form, alone between blanks: sign, digits, point,
// exponent.
bool number_token(std::string_view t) {
  if (t.empty()) return false;
  bool digit = false;
  for (char c : t) {
    if (is_digit(c)) {
      digit = true;
    } else if (c != '.' && c != '-' && c != '+' && c != 'E' && c != 'D') {
      return false;
    }
  }
  return digit;
}

std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t from = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > from) out.push_back(line.substr(from, i - from));
  }
  return out;
}

// A line of the session table: start, zone, end.
bool table_entry(std::string_view line, Number* start, Number* end) {
  const std::vector<std::string_view> t = tokens(line);
  if (t.size() != 2 || !number_token(t[0]) || !number_token(t[1])) return false;
  *start = store(parse_number(t[0]));
  *end = store(parse_number(t[1]));
  return true;
}

// "MM-DD-YYYY" as a day, or -1.
Day date_day(std::string_view text) {
  if (text.size() < 10 || text[2] != '-' || text[5] != '-') return -1;
  for (int i : {0, 1, 3, 4, 6, 7, 8, 9})
    if (!is_digit(text[size_t(i)])) return -1;
  auto num = [&](size_t at, size_t n) { return std::atoi(std::string(text.substr(at, n)).c_str()); };
  ClockReading r;
  r.month = num(0, 2);
  r.day = num(3, 2);
  r.year = num(6, 4);
  if (r.month < 1 || r.month > 12 || r.day < 1 || r.day > 31) return -1;
  return day_number(r);
}

// A whole number of digits, or -1.
long whole_number(std::string_view t) {
  if (t.empty() || t.size() > 15) return -1;
  long v = 0;
  for (char c : t) {
    if (!is_digit(c)) return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// An entry line of the interpreter's listing: "DD/MM/YYYY  HH:MM ", the size
// right-aligned in 14 columns (digits in groups of three) or a kind in
// brackets, a blank, the name. A received file when regular and named r*.
bool received_entry(std::string_view line, ListedFile* file) {
  constexpr size_t kField = 18, kWidth = 14;
  if (line.size() <= kField + kWidth + 1 || line[2] != '/' || line[kField + kWidth] != ' ')
    return false;
  const std::string_view field = line.substr(kField, kWidth);
  std::uint64_t size = 0;
  bool digit = false;
  for (char c : field) {
    if (is_digit(c)) {
      size = size * 10 + std::uint64_t(c - '0');
      digit = true;
    } else if (c != ' ') {
      return false;  // <REP>, <LIEN>, <AUTRE>
    }
  }
  const std::string_view name = line.substr(kField + kWidth + 1);
  if (!digit || name.empty() || (name[0] != 'r' && name[0] != 'R')) return false;
  file->name = std::string(name);
  file->size = size;
  return true;
}

// The count of a listing's summary line (columns 1 to 9), or -1.
long summary_count(std::string_view line) {
  const std::vector<std::string_view> t = tokens(line.substr(0, std::min<size_t>(9, line.size())));
  return t.size() == 1 ? whole_number(t[0]) : -1;
}

bool summary_line(std::string_view line) {
  return line.size() >= 17 && line.substr(10, kFichier.size()) == kFichier;
}

// "   - archivage incomplet : N fichier(s) gardes dans ..\local, M dans ..\garde -"
bool incomplete_line(std::string_view line, int* in_local, int* in_holding) {
  if (!line.starts_with(kIncomplete)) return false;
  const std::vector<std::string_view> t = tokens(line.substr(kIncomplete.size()));
  // N fichier(s) gardes dans ..\local, M dans ..\garde -
  if (t.size() < 7) return false;
  const long n = whole_number(t[0]), m = whole_number(t[5]);
  if (n < 0 || m < 0) return false;
  *in_local = int(n);
  *in_holding = int(m);
  return true;
}

}  // namespace

int outcome_time(std::string_view line, std::string* message) {
  // " \x85 HH:MM:SS" at the end.
  constexpr size_t kTail = 3 + 8;
  if (line.size() < kTail || line.substr(line.size() - kTail, 3) != kAt) return -1;
  const std::string_view t = line.substr(line.size() - 8);
  for (int i : {0, 1, 3, 4, 6, 7})
    if (!is_digit(t[size_t(i)])) return -1;
  if (t[2] != ':' || t[5] != ':') return -1;
  const int h = (t[0] - '0') * 10 + (t[1] - '0');
  const int m = (t[3] - '0') * 10 + (t[4] - '0');
  const int s = (t[6] - '0') * 10 + (t[7] - '0');
  if (h > 23 || m > 59 || s > 59) return -1;
  if (message) *message = std::string(line.substr(0, line.size() - kTail));
  return h * 3600 + m * 60 + s;
}

DumpResult outcome_result(std::string_view message) {
  if (message == failure_outcome()) return DumpResult::kFailed;
  for (int n = 1; n <= 3; ++n)
    if (message == success_outcome(Number(n))) return DumpResult::kOk;
  return DumpResult::kUnknown;
}

LoggedRun read_log(std::string_view bytes) {
  LoggedRun run;
  const std::vector<std::string_view> lines = whole_lines(bytes, &run.unterminated);
  if (lines.empty() || lines[0] != kTitle) return run;
  run.is_log = true;

  enum class At { kStart, kTable, kSession, kListing, kUpdate };
  At at = At::kStart;
  LoggedDump* dump = nullptr;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (at == At::kListing) {
      // The listing as read, up to and including its summary line; the
      // test's own lines follow.
      if (line.starts_with(kTestFound)) {
        at = At::kSession;
        dump->attempts.back().listed = summary_count(after_zone(line, kTestFound));
        continue;
      }
      ListedFile f;
      if (!summary_line(line) && received_entry(line, &f)) dump->attempts.back().received.push_back(f);
      continue;
    }
    if (line == kSessionStep) {
      run.sessions.emplace_back();
      dump = &run.sessions.back().dump;
      at = At::kSession;
      continue;
    }
    switch (at) {
      case At::kStart:
        if (line == kSessionsHeading) at = At::kTable;
        break;
      case At::kTable: {
        Number start = 0, end = 0;
        if (run.table.size() < SessionTable::kCapacity && table_entry(line, &start, &end)) {
          run.table.count = run.table.count + 1;
          run.table.start[size_t(run.table.size())] = start;
          run.table.end[size_t(run.table.size())] = end;
        }
        break;
      }
      case At::kSession:
      case At::kUpdate: {
        LoggedSession& session = run.sessions.back();
        if (line == kDumpStart) {
          session.dump_started = true;
        } else if (line.starts_with(kDate) && session.dump_started) {
          LoggedAttempt a;
          a.date = date_day(after_zone(line, kDate));
          dump->attempts.push_back(a);
        } else if (line == kTestListing && !dump->attempts.empty()) {
          at = At::kListing;
        } else if (line.starts_with(kTransessai) && !dump->attempts.empty()) {
          const std::vector<std::string_view> t = tokens(line);
          if (t.size() >= 2) dump->attempts_made = int(store(parse_number(t[1])));
          dump->attempts.back().counted = true;
        } else if (line.starts_with(kInfolocal)) {
          const std::string_view message = after_zone(line, kInfolocal);
          std::string untimed;
          const int second = outcome_time(message, &untimed);
          if (second >= 0) {
            dump->timed_message = std::string(message);
            dump->filed_second = second;
            dump->message = untimed;
          } else {
            dump->message = std::string(message);
          }
          dump->result = outcome_result(dump->message);
        } else if (incomplete_line(line, &dump->held_local, &dump->held_holding)) {
          dump->incomplete = true;
        } else if (line == kSummaryUpdate) {
          at = At::kUpdate;
        } else if (at == At::kUpdate && line == kStars) {
          dump->summary_copied = true;
        }
        break;
      }
      case At::kListing:
        break;
    }
  }
  run.table_read = at != At::kStart;
  return run;
}

std::vector<std::string> read_outcomes(std::string_view bytes) {
  bool unterminated = false;
  std::vector<std::string> out;
  for (std::string_view line : whole_lines(bytes, &unterminated)) {
    if (line.empty() || line == kStars) continue;
    out.emplace_back(line);
  }
  return out;
}

}  // namespace qiv::station_tool
