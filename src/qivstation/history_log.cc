#include "qivstation/history_log.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "display/exec_log.h"
#include "display/layout.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "runtime/dump_texts.h"
#include "runtime/observer.h"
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
// Before the time in a timed outcome: a blank, 0x85 (à), a blank.
constexpr std::string_view kAt = " \x85 ";
// The receiver's summary, as a listing names it.
constexpr std::string_view kReceiverSummary = "remote.sum";
// The most files one line of the log can count: beyond it the count is no
// count of the controller's (and sums of counts stay within an int).
constexpr long kMostFiles = 1000000000;
// The longest piece of a damaged line quoted in a fault.
constexpr size_t kQuoted = 24;

// A piece of a line, quoted in a fault: UTF-8, control bytes as "?", cut.
std::string quoted(std::string_view piece) {
  std::string t;
  for (size_t i = 0; i < piece.size() && i < kQuoted; ++i) {
    const unsigned char c = static_cast<unsigned char>(piece[i]);
    t += c < 0x20 || c == 0x7F ? std::string("?") : cp437::to_utf8(piece.substr(i, 1));
  }
  if (piece.size() > kQuoted) t += "...";
  return "« " + t + " »";
}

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

// A number the controller could have stored: within single precision.
bool stored_number(std::string_view t, Number* value) {
  const Register x = parse_number(t);
  if (!std::isfinite(x) || std::fabs(x) > Register(FLT_MAX)) return false;
  *value = store(x);
  return true;
}

// A line of the session table: start, zone, end. "" when it is one, else
// why not.
std::string table_entry(std::string_view line, Number* start, Number* end) {
  const std::vector<std::string_view> t = tokens(line);
  if (t.size() != 2 || !number_token(t[0]) || !number_token(t[1]))
    return "ligne du programme illisible " + quoted(line);
  for (size_t i = 0; i < 2; ++i) {
    if (!stored_number(t[i], i == 0 ? start : end))
      return "nombre hors limites " + quoted(t[i]) + " dans le programme";
  }
  return {};
}

// "MM-DD-YYYY" as a day, or -1.
Day date_day(std::string_view text) {
  if (text.size() < 10 || text[2] != '-' || text[5] != '-') return -1;
  for (int i : {0, 1, 3, 4, 6, 7, 8, 9})
    if (!is_digit(text[size_t(i)])) return -1;
  auto num = [&](size_t at, size_t n) {
    return std::atoi(std::string(text.substr(at, n)).c_str());
  };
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

// "   - archivage incomplet : N fichier(s) gardes dans ..\local, M dans
// ..\garde -" (the line begins so): "" when its counts are read, else why
// not.
std::string incomplete_line(std::string_view line, int* in_local, int* in_holding) {
  const std::vector<std::string_view> t = tokens(line.substr(kIncomplete.size()));
  // N fichier(s) gardes dans ..\local, M dans ..\garde -
  if (t.size() < 7) return "ligne d'archivage incomplet illisible " + quoted(line);
  const long n = whole_number(t[0]), m = whole_number(t[5]);
  if (n < 0 || m < 0 || n > kMostFiles || m > kMostFiles)
    return "compte de fichiers gardés hors limites " + quoted(line.substr(kIncomplete.size()));
  *in_local = int(n);
  *in_holding = int(m);
  return {};
}

}  // namespace

bool ListedFile::is_summary() const {
  if (name.size() != kReceiverSummary.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] - 'A' + 'a') : name[i];
    if (c != kReceiverSummary[i]) return false;
  }
  return true;
}

std::vector<const ListedFile*> LoggedAttempt::data() const {
  std::vector<const ListedFile*> out;
  for (const ListedFile& f : received)
    if (!f.is_summary()) out.push_back(&f);
  return out;
}

bool LoggedAttempt::summary_received() const {
  for (const ListedFile& f : received)
    if (f.is_summary()) return true;
  return false;
}

std::uint64_t nul_tail(std::string_view bytes) {
  size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == '\0') --end;
  return bytes.size() - end;
}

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
  run.nul_tail = nul_tail(bytes);
  bytes = bytes.substr(0, bytes.size() - size_t(run.nul_tail));
  run.read_to = bytes.size();
  const std::vector<std::string_view> lines = whole_lines(bytes, &run.unterminated);
  if (lines.empty() || lines[0] != kTitle) return run;
  run.is_log = true;
  auto fault = [&](size_t index, std::string why) {
    run.faults.push_back({long(index) + 1, std::move(why)});
  };

  enum class At { kStart, kTable, kSession, kListing, kUpdate };
  At at = At::kStart;
  LoggedDump* dump = nullptr;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // No line of the controller's holds a NUL byte: the line is damaged.
    if (line.find('\0') != std::string_view::npos) {
      fault(i, "octets nuls dans la ligne");
      continue;
    }
    if (at == At::kListing) {
      // The listing as read, up to and including its summary line; the
      // test's own lines follow.
      if (line.starts_with(kTestFound)) {
        at = At::kSession;
        dump->attempts.back().listed = summary_count(after_zone(line, kTestFound));
        continue;
      }
      ListedFile f;
      if (!is_summary_line(line) && received_entry(line, &f))
        dump->attempts.back().received.push_back(f);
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
        // Only the table's lines stand between its heading and the first
        // session step; a line of the controller's "   - ... -" kind is
        // passed over.
        if (line.starts_with("   - ")) break;
        if (run.table.size() >= SessionTable::kCapacity) {
          fault(i, "plus de " + std::to_string(SessionTable::kCapacity) + " sessions au programme");
          break;
        }
        // A line that cannot be read keeps its session's place, so the
        // sessions after it keep their numbers; its window never opens.
        Number start = 0, end = 0;
        if (std::string why = table_entry(line, &start, &end); !why.empty()) {
          fault(i, why + " (la fenêtre de la session " + std::to_string(run.table.size() + 1) +
                       " est inconnue)");
          start = end = 0;
        }
        run.table.count = run.table.count + 1;
        run.table.start[size_t(run.table.size())] = start;
        run.table.end[size_t(run.table.size())] = end;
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
          if (a.date < 0) fault(i, "date illisible " + quoted(after_zone(line, kDate)));
          dump->attempts.push_back(a);
        } else if (line == kTestListing && !dump->attempts.empty()) {
          at = At::kListing;
        } else if (line.starts_with(kTransessai) && !dump->attempts.empty()) {
          // The count of attempts made: a whole number up to the dump's bound.
          const std::vector<std::string_view> t = tokens(line);
          Number n = 0;
          if (t.size() < 2 || !number_token(t[1]) || !stored_number(t[1], &n) || n < 0 ||
              n > Number(kDumpAttempts) || n != std::floor(n)) {
            fault(i, "compte d'essais hors de 0 à " + std::to_string(kDumpAttempts) + " " +
                         quoted(t.size() >= 2 ? t[1] : line));
          } else {
            dump->attempts_made = int(n);
          }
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
          if (dump->result == DumpResult::kUnknown)
            fault(i, "compte rendu inconnu " + quoted(message));
        } else if (line.starts_with(kIncomplete)) {
          std::string why = incomplete_line(line, &dump->held_local, &dump->held_holding);
          if (why.empty())
            dump->incomplete = true;
          else
            fault(i, std::move(why));
        } else if (line == kSummaryUpdate) {
          at = At::kUpdate;
        } else if (at == At::kUpdate && line == kSummarySeparator) {
          dump->summary_copied = true;
        }
        break;
      }
      case At::kListing: break;
    }
  }
  run.table_read = at != At::kStart;
  return run;
}

std::vector<std::string> read_outcomes(std::string_view bytes) {
  bool unterminated = false;
  std::vector<std::string> out;
  for (std::string_view line : whole_lines(bytes, &unterminated)) {
    if (line.empty() || line == kSummarySeparator) continue;
    out.emplace_back(line);
  }
  return out;
}

}  // namespace qiv::station_tool
