#include "qivstation/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "monitoring/atomic_file.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "qivcmd/listing.h"
#include "qivstation/history_html.h"
#include "qivstation/keep_log.h"
#include "qivstation/programme.h"
#include "timeofday/selection.h"
#include "timeofday/time_of_day.h"

namespace qiv::station_tool {
namespace {

constexpr long long kDay = 86400;
constexpr int kDefaultDays = 14;
constexpr int kMaxDays = 3660;
constexpr const char* kLogName = "qiv1.out";
constexpr const char* kLockName = "qiv1.lock";
constexpr const char* kProgrammeName = "sessions.lst";
// How far back in transfer.sum a log's outcome is looked for, past lines
// of dumps whose logs are gone.
constexpr long kLookBack = 12;
// The longest a dump takes: three attempts of at most an hour each (the
// command time-out) and the filing.
constexpr Moment kLongestDump = 4 * 3600;
// Names given at most in one remark.
constexpr size_t kNamesShown = 5;

constexpr int kNothingToReport = 0;
constexpr int kSomethingWrong = 1;
constexpr int kNothingRead = 2;

long long floor_div(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
Day day_of(Moment m) { return floor_div(m, kDay); }

std::string join(const std::string& dir, const std::string& name) {
  return dir.empty() || dir == "." ? name : dir + "/" + name;
}

// The file's bytes, or -errno.
int read_bytes(const std::string& path, std::string* bytes) {
  const int fd = fs().open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fd;
  bytes->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read_fully(fd, buffer, sizeof buffer);
    if (n < 0) {
      fs().close(fd);
      return int(n);
    }
    bytes->append(buffer, size_t(n));
    if (size_t(n) < sizeof buffer) break;
  }
  fs().close(fd);
  return 0;
}

// The name in `dir` the controller opens for `name`: the exact one, else the
// first equal to it apart from case, in byte order; "" when none.
std::string station_name(const std::string& dir, const std::string& name) {
  std::vector<std::string> names;
  if (fs().list(dir, &names) != 0) return {};
  std::sort(names.begin(), names.end());
  if (std::find(names.begin(), names.end(), name) != names.end()) return name;
  for (const std::string& n : names)
    if (dospath::same_name(n, name)) return n;
  return {};
}

// A window of the programme as the controller's window test opens it.
struct Window {
  int session = 0;
  int open = 0;    // second of the day it opens
  int length = 0;  // seconds it stays open
};

std::vector<Window> windows_of(const SessionTable& t) {
  std::vector<Window> out;
  for (int i = 1; i <= t.size(); ++i) {
    const Number m = midnight_flag(t.start[size_t(i)], t.end[size_t(i)]);
    auto open = [&](int s) {
      return window_test(t.start[size_t(i)], t.end[size_t(i)], m, time_of_second(s)).open();
    };
    int first = -1, count = 0;
    for (int s = 0; s < kDay; ++s) {
      if (!open(s)) continue;
      ++count;
      if (first < 0 && !open(s == 0 ? int(kDay) - 1 : s - 1)) first = s;
    }
    if (count == 0) continue;
    out.push_back({i, first < 0 ? 0 : first, count});
  }
  return out;
}

// The latest opening of `w` at or before `m`.
Moment opening_before(const Window& w, Moment m) { return floor_div(m - w.open, kDay) * kDay + w.open; }

const Window* window_of(const std::vector<Window>& ws, int session) {
  for (const Window& w : ws)
    if (w.session == session) return &w;
  return nullptr;
}

bool same_table(const SessionTable& a, const SessionTable& b) {
  return a.count == b.count && a.start == b.start && a.end == b.end;
}

// One log read, with what its place among the others tells.
struct Source {
  HistoryLog shown;
  std::string path;
  LoggedRun run;
  Moment kept = -1;     // the time in its name (kept logs)
  Moment written = -1;  // its last change, when that is plausible
  std::vector<Window> windows;
  // Filled while placing it on the calendar.
  Moment from = -1, to = -1;  // the span the run accounts for
};

// A dump whose result the log tells, in order over every log: its place in
// transfer.sum.
struct DumpRef {
  const LoggedDump* dump = nullptr;
  bool in_history = false;
  int history_second = -1;  // its time read there, for a log cut before it
};

// Finds each dump's outcome line in transfer.sum, from the newest back.
void align(std::vector<DumpRef>& dumps, const std::vector<std::string>& outcomes) {
  long i = long(outcomes.size()) - 1;
  for (long j = long(dumps.size()) - 1; j >= 0 && i >= 0; --j) {
    DumpRef& d = dumps[size_t(j)];
    if (!d.dump->timed_message.empty()) {
      for (long k = i; k >= 0 && k > i - kLookBack; --k) {
        if (outcomes[size_t(k)] == d.dump->timed_message) {
          d.in_history = true;
          i = k - 1;
          break;
        }
      }
      continue;
    }
    // Its log stops before the time was written: the line that follows the
    // previous dump's, when it holds this message.
    if (j > 0 && outcomes[size_t(i)] == dumps[size_t(j) - 1].dump->timed_message) continue;
    std::string message;
    const int second = outcome_time(outcomes[size_t(i)], &message);
    if (second >= 0 && message == d.dump->message) {
      d.in_history = true;
      d.history_second = second;
      --i;
    }
  }
}

// Received files of the archive: name (as a listing shows it) to the sizes
// it holds, at its top and in its versions folder.
struct ArchiveIndex {
  bool readable = false;
  long top = 0;
  std::multimap<std::string, std::uint64_t> sizes;
  bool holds(const ListedFile& f) const {
    auto [a, b] = sizes.equal_range(f.name);
    for (auto it = a; it != b; ++it)
      if (it->second == f.size) return true;
    return false;
  }
};

ArchiveIndex read_archive(const std::string& data) {
  ArchiveIndex idx;
  std::vector<std::string> names;
  if (fs().list(data, &names) != 0) return idx;
  idx.readable = true;
  auto add = [&](const std::string& path, const std::string& name) {
    struct stat st;
    if (fs().lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    idx.sizes.emplace(cmd::display_name(name), std::uint64_t(st.st_size));
    return true;
  };
  for (const std::string& n : names)
    if (add(join(data, n), n)) ++idx.top;
  std::vector<std::string> versions;
  const std::string vdir = join(data, "versions");
  if (fs().list(vdir, &versions) == 0) {
    for (const std::string& v : versions) {
      // NAME.YYYYMMDDTHHMMSSZ[-K]
      size_t dot = v.rfind('.');
      if (dot == std::string::npos || dot == 0) continue;
      if (v.find('T', dot) == std::string::npos) continue;
      add(join(vdir, v), v.substr(0, dot));
    }
  }
  return idx;
}

long files_held(const std::string& holding) {
  std::vector<std::string> folders;
  if (fs().list(holding, &folders) != 0) return -1;
  long n = 0;
  for (const std::string& f : folders) {
    std::vector<std::string> names;
    if (fs().list(join(holding, f), &names) == 0) n += long(names.size());
  }
  return n;
}

// The last dump attempt that read its listing's count.
const LoggedAttempt* last_tested(const LoggedDump& d) {
  for (auto it = d.attempts.rbegin(); it != d.attempts.rend(); ++it)
    if (it->listed >= 0) return &*it;
  return nullptr;
}

// The counts of a dump from its log and the archive.
void count_files(const LoggedDump& d, const ArchiveIndex& archive, HistoryRow* row,
                 std::vector<std::string>* not_in_archive) {
  const LoggedAttempt* a = last_tested(d);
  row->attempts = d.attempts_made > 0 ? d.attempts_made : int(d.attempts.size());
  if (a) row->listed = a->listed;
  if (row->kind == RowKind::kFailed) {
    row->archived = 0;
    row->held = a ? int(a->received.size()) : 0;
    return;
  }
  if (row->kind != RowKind::kOk || !a) return;
  const int received = int(a->received.size());
  row->archived = std::max(0, received - (d.incomplete ? d.held_local : 0));
  row->held = d.incomplete ? d.held_local + d.held_holding : 0;
  // The bytes of the files archived: with some left in local, those the
  // archive holds.
  int counted = 0;
  for (const ListedFile& f : a->received) {
    const bool there = archive.readable && archive.holds(f);
    if (d.incomplete && archive.readable && !there) continue;
    if (counted >= row->archived) break;
    row->bytes += f.size;
    ++counted;
    if (archive.readable && !there && not_in_archive) not_in_archive->push_back(cp437::to_utf8(f.name));
  }
}

// Pads UTF-8 `s` to `width` characters (left-aligned, or right-aligned).
size_t characters(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
std::string left(std::string s, size_t width) {
  const size_t n = characters(s);
  if (n < width) s.append(width - n, ' ');
  return s;
}
std::string right(const std::string& s, size_t width) {
  const size_t n = characters(s);
  return n < width ? std::string(width - n, ' ') + s : s;
}

std::string number_or_dash(long v) { return v < 0 ? "-" : std::to_string(v); }

const char* usage_text() {
  return "usage : qivstation history [REP] [--days N] [--from AAAA-MM-JJ] [--html FICHIER]\n";
}

bool parse_day(const std::string& text, Day* d) {
  Moment m = 0;
  if (!parse_moment(text + " 00:00:00", &m)) return false;
  *d = day_of(m);
  return true;
}

}  // namespace

std::string day_text(Day d) { return moment_text(d * kDay).substr(0, 10); }

std::string clock_of(Moment m) { return moment_text(m).substr(11); }

std::string clock_on(Moment m, Day day) {
  std::string t = clock_of(m);
  const Day by = day_of(m) - day;
  if (by != 0) t += (by > 0 ? " +" : " ") + std::to_string(by) + "j";
  return t;
}

std::string grouped(std::uint64_t n) { return cmd::group_digits(n); }

std::string kind_text(const HistoryRow& r) {
  switch (r.kind) {
    case RowKind::kOk: return "réussi";
    case RowKind::kFailed: return "échoué";
    case RowKind::kCut: return r.ended >= 0 ? "coupé (vidage)" : "coupé (session)";
    case RowKind::kRunning: return r.ended >= 0 ? "en cours (vidage)" : "en cours";
    case RowKind::kMissed:
      return r.controller_up ? "manquée (contrôleur en marche)" : "manquée (contrôleur arrêté)";
  }
  return "?";
}

bool file_locked(const std::string& path) {
  struct stat st;
  if (fs().stat(path, &st) != 0) return false;
  std::string locks;
  if (read_bytes("/proc/locks", &locks) != 0) return false;
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter has "->"
  // after its number. The device is MAJOR:MINOR in hexadecimal.
  size_t from = 0;
  while (from < locks.size()) {
    size_t end = locks.find('\n', from);
    if (end == std::string::npos) end = locks.size();
    const std::string line = locks.substr(from, end - from);
    from = end + 1;
    if (line.find("->") != std::string::npos) continue;
    unsigned major_no = 0, minor_no = 0;
    unsigned long long inode = 0;
    char kind[16] = {};
    int pid = 0;
    if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %d %x:%x:%llu", kind, &pid, &major_no, &minor_no,
                    &inode) != 5)
      continue;
    if (major_no == major(st.st_dev) && minor_no == minor(st.st_dev) && inode == st.st_ino) return true;
  }
  return false;
}

HistorySources HistorySources::system() {
  HistorySources s;
  s.controller_running = [](const std::string& pgm) { return file_locked(join(pgm, kLockName)); };
  return s;
}

namespace {

// The logs of the station: the kept ones by the time they were kept, then
// the current one; each with the start of its run (the keep before it).
std::vector<Source> read_logs(const std::string& root, const std::string& pgm, bool running, Moment now,
                              std::vector<std::string>* remarks) {
  std::vector<Source> logs;
  const std::string history_dir = join(root, kHistoryFolder);
  std::vector<std::string> names;
  if (fs().list(history_dir, &names) == 0) {
    std::vector<std::pair<Moment, std::string>> kept;
    for (const std::string& n : names) {
      const std::time_t t = kept_log_time(n);
      if (t >= 0) kept.emplace_back(Moment(t), n);
    }
    std::sort(kept.begin(), kept.end());
    for (const auto& [t, n] : kept) {
      Source s;
      s.shown.name = std::string(kHistoryFolder) + "/" + n;
      s.path = join(history_dir, n);
      s.kept = t;
      logs.push_back(std::move(s));
    }
  }
  const std::string current = station_name(pgm, kLogName);
  if (!current.empty()) {
    Source s;
    s.shown.name = "pgm/" + current;
    s.path = join(pgm, current);
    s.shown.current = true;
    s.shown.running = running;
    logs.push_back(std::move(s));
  }
  std::vector<Source> read;
  Moment previous_keep = -1;
  for (Source& s : logs) {
    const Moment started = previous_keep;
    if (s.kept >= 0) previous_keep = s.kept;
    std::string bytes;
    const int e = read_bytes(s.path, &bytes);
    if (e == -ENOENT && s.kept >= 0) continue;  // removed meanwhile by the history's bounds
    if (e != 0) {
      remarks->push_back(s.shown.name + " : illisible (" + std::string(std::strerror(-e)) + ")");
      continue;
    }
    s.run = read_log(bytes);
    if (!s.run.is_log) {
      remarks->push_back(s.shown.name + " : pas un journal du contrôleur, laissé de côté");
      continue;
    }
    s.shown.started = started;
    // Its last change: when the last line was written, unless the file
    // was copied or touched since.
    struct stat st;
    if (fs().stat(s.path, &st) == 0) {
      const Moment w = Moment(st.st_mtime);
      if (w <= now && (started < 0 || w >= started) && (s.kept < 0 || w <= s.kept)) s.written = w;
    }
    s.windows = windows_of(s.run.table);
    read.push_back(std::move(s));
  }
  return read;
}

// What placing the sessions of the logs needs and gathers.
struct Placing {
  Moment now = 0;
  ArchiveIndex archive;
  std::vector<DumpRef> dumps;
  std::vector<HistoryRow> rows;
  std::vector<std::string> not_in_archive;  // archived by the logs, not in DATA
  long missing_outcomes = 0;                // copied by the logs, not in transfer.sum

  const DumpRef* ref_of(const LoggedDump* d) const {
    for (const DumpRef& r : dumps)
      if (r.dump == d) return &r;
    return nullptr;
  }
};

// The window of `src` that closed last before `filed` (when known) on the
// date `day` of a dump's first attempt, after `bound` (when known): the
// session that dump followed.
const Window* window_before(const Source& src, Day day, Moment filed, Moment bound, Moment* close) {
  const Window* chosen = nullptr;
  *close = -1;
  for (const Window& w : src.windows) {
    for (Day d = day - 2; d <= day; ++d) {
      const Moment c = d * kDay + w.open + w.length;
      if (day_of(c) != day || (filed >= 0 && c > filed) || (bound >= 0 && c <= bound)) continue;
      if (c > *close) {
        *close = c;
        chosen = &w;
      }
    }
  }
  return chosen;
}

// Session step `j` of `src` on the calendar, its waiting step having begun
// at `*bound` (-1: not known); `*bound` becomes the end of its dump.
HistoryRow place_session(Source& src, size_t j, Moment* bound, Placing& p) {
  const LoggedRun& run = src.run;
  const LoggedSession& ls = run.sessions[j];
  const LoggedDump& d = ls.dump;
  const bool last_step = j + 1 == run.sessions.size();
  const Moment last_seen = src.shown.running ? p.now : src.written;  // for a step still open
  HistoryRow row;
  row.log = src.shown.name;
  const Day first_date = !d.attempts.empty() ? d.attempts.front().date : -1;
  const bool attempted = ls.dump_started && first_date >= 0;

  // The controller's own choice from the bound.
  SessionRun sim;
  bool sim_ok = false;
  if (*bound >= 0) {
    sim = next_run(run.table, *bound);
    sim_ok = !sim.never_opens && sim.start >= *bound;
    if (sim_ok && attempted) sim_ok = !sim.never_ends && day_of(sim.end) == first_date;
    if (sim_ok && !attempted && last_step && last_seen >= 0) sim_ok = sim.start <= last_seen;
  }
  // When the dump was filed: the first moment of its time of day after
  // its last attempt began (and after the session's end).
  const DumpRef* ref = p.ref_of(&d);
  if (ref && !ref->in_history && d.summary_copied) ++p.missing_outcomes;
  int filed = d.filed_second;
  if (filed < 0 && ref && ref->history_second >= 0) {
    filed = ref->history_second;
    row.filed_from_history = true;
  }
  auto filed_after = [&](Moment lower) -> Moment {
    if (!attempted || filed < 0 || d.attempts.back().date < 0) return -1;
    lower = std::max(lower, d.attempts.back().date * kDay);
    Moment t = d.attempts.back().date * kDay + filed;
    if (t < lower) t += kDay;
    return t;
  };
  // The choice is the controller's only if the dump came right after it.
  if (sim_ok && attempted) {
    const Moment t = filed_after(sim.end);
    if (t >= 0 && t - sim.end > kLongestDump) sim_ok = false;
  }
  // A start that leads elsewhere than the run's first dump is not its
  // start (a log kept by hand long before the controller started).
  if (!sim_ok && j == 0 && *bound >= 0 && attempted) {
    *bound = -1;
    src.shown.started = -1;
    src.from = -1;
  }
  row.filed = filed_after(sim_ok ? sim.end : -1);

  if (sim_ok) {
    row.session = sim.session;
    row.began = sim.start;
    if (attempted) row.ended = sim.end;
  } else if (attempted) {
    Moment close = -1;
    if (const Window* w = window_before(src, first_date, row.filed, *bound, &close)) {
      const Moment opening = close - w->length;
      row.session = w->session;
      row.began = *bound >= 0 ? std::max(opening, *bound) : opening;
      row.began_estimated = *bound < 0;
      row.ended = close;
    }
  } else if (last_step && last_seen >= 0) {
    // A session step still under way, or the last the log tells: the
    // window open then. A log that stops there was last written when the
    // step began.
    for (const Window& w : src.windows) {
      const Moment opening = opening_before(w, last_seen);
      if (last_seen < opening + w.length && (*bound < 0 || opening + w.length > *bound)) {
        row.session = w.session;
        row.began = *bound >= 0 ? std::max(opening, *bound) : src.shown.running ? opening : last_seen;
        row.began_estimated = *bound < 0 && src.shown.running;
        break;
      }
    }
  }
  if (row.session > 0 && row.began >= 0) {
    if (const Window* w = window_of(src.windows, row.session)) {
      const Moment opening = opening_before(*w, row.began);
      if (row.began < opening + w->length) {
        row.window = opening;
        row.window_seconds = w->length;
      }
    }
  }
  if (d.result != DumpResult::kUnknown && row.filed >= 0) {
    row.kind = d.result == DumpResult::kOk ? RowKind::kOk : RowKind::kFailed;
  } else {
    row.kind = last_step && src.shown.running ? RowKind::kRunning : RowKind::kCut;
  }
  count_files(d, p.archive, &row, row.kind == RowKind::kOk && !d.incomplete ? &p.not_in_archive : nullptr);
  row.day = row.window >= 0 ? day_of(row.window) : row.began >= 0 ? day_of(row.began) : first_date;
  if (row.day < 0 && src.written >= 0) row.day = day_of(src.written);
  *bound = row.filed;
  return row;
}

// Every session step of `src` on the calendar, and the span of time its
// run accounts for.
void place_run(Source& src, Placing& p) {
  const LoggedRun& run = src.run;
  Moment bound = src.shown.started;
  // A start after the first dump began is not this run's.
  if (bound >= 0 && !run.sessions.empty() && !run.sessions[0].dump.attempts.empty() &&
      run.sessions[0].dump.attempts[0].date >= 0 && day_of(bound) > run.sessions[0].dump.attempts[0].date)
    bound = -1;
  src.shown.started = bound;
  src.from = bound;
  Moment last_known = bound;
  for (size_t j = 0; j < run.sessions.size(); ++j) {
    const HistoryRow row = place_session(src, j, &bound, p);
    if (src.from < 0 && row.began >= 0) src.from = row.began;
    for (Moment m : {row.began, row.ended, row.filed}) last_known = std::max(last_known, m);
    p.rows.push_back(row);
  }
  if (src.from < 0) src.from = src.written;
  src.to = src.shown.running ? p.now : std::max(last_known, src.written);
  if (src.to < src.from) src.to = src.from;
  if (!run.sessions.empty() && (p.rows.back().kind == RowKind::kCut || p.rows.back().kind == RowKind::kRunning))
    p.rows.back().until = src.to;
  src.shown.cut = run.ends_inside() && !src.shown.running;
  src.shown.from = src.from;
  src.shown.last = src.to;
  src.shown.sessions = int(run.sessions.size());
}

// The windows of the programmes in force over the period: each counted as
// planned from the first record on, and missed when it closed before now
// with no session run in it.
void plan_windows(History& h, const std::vector<Source>& read, const Programme& programme,
                  std::map<Day, HistoryDay>& days, std::vector<HistoryRow>& rows) {
  std::vector<const Source*> spans;
  for (const Source& s : read)
    if (s.from >= 0) spans.push_back(&s);
  auto table_at = [&](Moment m) -> const SessionTable* {
    for (const Source* s : spans)
      if (s->from <= m && m <= s->to) return &s->run.table;
    for (const Source* s : spans)
      if (s->from > m) return &s->run.table;
    if (programme.readable) return &programme.table;
    return spans.empty() ? nullptr : &spans.back()->run.table;
  };
  std::vector<const SessionTable*> tables;
  for (const Source* s : spans) tables.push_back(&s->run.table);
  if (programme.readable) tables.push_back(&programme.table);
  std::vector<std::pair<const SessionTable*, std::vector<Window>>> planned;
  for (const SessionTable* t : tables) {
    bool seen = false;
    for (const auto& p : planned) seen |= same_table(*p.first, *t);
    if (!seen) planned.emplace_back(t, windows_of(*t));
  }
  for (Day d = h.first; d <= h.last; ++d) {
    for (const auto& [table, windows] : planned) {
      for (const Window& w : windows) {
        const Moment opening = d * kDay + w.open;
        const SessionTable* in_force = table_at(opening);
        if (!in_force || !same_table(*in_force, *table)) continue;
        h.windows.push_back({opening, w.length, w.session});
        if (h.records_from < 0 || opening < h.records_from || opening > h.now) continue;
        ++days[d].planned;
        const bool run = std::any_of(rows.begin(), rows.end(), [&](const HistoryRow& r) {
          return r.window == opening && r.session == w.session;
        });
        if (run || opening + w.length > h.now) continue;
        HistoryRow missed;
        missed.kind = RowKind::kMissed;
        missed.day = d;
        missed.session = w.session;
        missed.window = opening;
        missed.window_seconds = w.length;
        missed.controller_up = std::any_of(spans.begin(), spans.end(), [&](const Source* s) {
          return s->from <= opening && opening + w.length <= s->to;
        });
        rows.push_back(missed);
      }
    }
  }
}

// What the reader could not settle, or found amiss.
void add_remarks(History& h, const std::vector<Source>& read, const Placing& p) {
  if (std::any_of(h.rows.begin(), h.rows.end(), [](const HistoryRow& r) { return r.began_estimated; }))
    h.remarks.push_back(
        "* début estimé : aucun moment plus ancien de son lancement n'est connu (pas de journal "
        "gardé avant lui), la session est comptée de l'ouverture de sa fenêtre");
  for (const Source& s : read) {
    if (s.shown.cut)
      h.remarks.push_back(s.shown.name + " s'arrête au milieu d'une session (arrêt ou coupure du "
                                         "contrôleur) : lu jusqu'à sa dernière ligne");
    if (s.run.unterminated && !s.shown.running)
      h.remarks.push_back(s.shown.name + " : sa dernière ligne est incomplète, laissée de côté");
    if (s.run.table_read && s.run.table.size() == 0)
      h.remarks.push_back(s.shown.name + " : programme vide, le contrôleur n'a rien à faire");
  }
  if (h.records_from >= 0 && h.records_from > h.first * kDay)
    h.remarks.push_back("rien n'est connu avant le " + moment_text(h.records_from) +
                        " TU (premier moment des journaux) : les sessions d'avant ne sont pas comptées");
  if (h.outcomes < 0)
    h.remarks.push_back("sum/transfer.sum illisible : les heures des vidages coupés ne peuvent y être lues");
  else if (p.missing_outcomes > 0)
    h.remarks.push_back(std::to_string(p.missing_outcomes) +
                        " compte(s) rendu(s) écrit(s) dans les journaux absent(s) de sum/transfer.sum");
  if (!p.archive.readable) {
    h.remarks.push_back("DATA illisible : les fichiers archivés n'ont pu y être vérifiés");
  } else if (!p.not_in_archive.empty()) {
    std::string names;
    for (size_t i = 0; i < p.not_in_archive.size() && i < kNamesShown; ++i)
      names += (i ? ", " : "") + p.not_in_archive[i];
    if (p.not_in_archive.size() > kNamesShown) names += ", ...";
    h.remarks.push_back(std::to_string(p.not_in_archive.size()) +
                        " fichier(s) archivé(s) selon les journaux absent(s) de DATA (ou d'une autre "
                        "taille) : " + names);
  }
  if (h.held_now > 0)
    h.remarks.push_back("garde : " + std::to_string(h.held_now) + " fichier(s) reçu(s) en attente d'archivage");
}

}  // namespace

History read_history(const std::string& dir, Day first, Day last, Moment now,
                     const HistorySources& sources) {
  History h;
  h.first = first;
  h.last = last;
  h.now = now;
  // The station's root holds pgm; or `dir` is pgm itself.
  h.station = dir.empty() ? "." : dir;
  std::string root = h.station;
  std::string pgm = join(root, "pgm");
  if (!is_directory(pgm)) {
    pgm = root;
    root = join(pgm, "..");
  }
  if (!is_directory(pgm)) h.remarks.push_back(h.station + " : pas de répertoire de station ici");

  const bool running = sources.controller_running && sources.controller_running(pgm);
  std::vector<Source> read = read_logs(root, pgm, running, now, &h.remarks);
  h.readable = !read.empty();

  Placing p;
  p.now = now;
  // transfer.sum, lined up with the dumps of the logs.
  for (const Source& s : read)
    for (const LoggedSession& ls : s.run.sessions)
      if (ls.dump.result != DumpResult::kUnknown) p.dumps.push_back({&ls.dump});
  const std::string sum = join(root, "sum");
  const std::string transfer_name = station_name(sum, "transfer.sum");
  std::string transfer;
  if (!transfer_name.empty() && read_bytes(join(sum, transfer_name), &transfer) == 0) {
    const std::vector<std::string> outcomes = read_outcomes(transfer);
    h.outcomes = int(outcomes.size());
    align(p.dumps, outcomes);
  }
  p.archive = read_archive(join(root, "DATA"));
  if (p.archive.readable) h.archive_files = p.archive.top;
  h.held_now = files_held(join(root, "garde"));

  for (Source& src : read) {
    place_run(src, p);
    if (src.from >= 0 && (h.records_from < 0 || src.from < h.records_from)) h.records_from = src.from;
  }
  std::map<Day, HistoryDay> days;
  for (Day d = first; d <= last; ++d) days[d].day = d;
  std::vector<HistoryRow> rows = p.rows;
  plan_windows(h, read, read_programme(join(pgm, kProgrammeName)), days, rows);

  // The period's rows, in order of time, and its days.
  auto order = [](const HistoryRow& r) {
    return r.window >= 0 ? r.window : r.began >= 0 ? r.began : r.day * kDay;
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const HistoryRow& a, const HistoryRow& b) {
    return order(a) != order(b) ? order(a) < order(b) : a.session < b.session;
  });
  for (const HistoryRow& r : rows) {
    if (r.day < first || r.day > last) continue;
    h.rows.push_back(r);
    HistoryDay& d = days[r.day];
    if (r.kind == RowKind::kMissed) {
      ++d.missed;
    } else {
      ++d.done;
      if (r.kind == RowKind::kFailed) ++d.failed;
      if (r.kind == RowKind::kCut) ++d.cut;
    }
  }
  for (const auto& [day, d] : days) h.days.push_back(d);
  for (const Source& s : read) h.logs.push_back(s.shown);
  add_remarks(h, read, p);
  return h;
}

std::string history_text(const History& h) {
  std::string out = "Historique de la station " + h.station + " du " + day_text(h.first) + " au " +
                    day_text(h.last) + " (TU), lu le " + moment_text(h.now) + "\n";
  if (!h.readable) {
    out += "Aucun journal lisible (historique/, pgm/qiv1.out).\n";
    for (const std::string& r : h.remarks) out += "  - " + r + "\n";
    return out;
  }
  out += "Journaux :\n";
  for (const HistoryLog& l : h.logs) {
    out += "  " + l.name + " : " + std::to_string(l.sessions) + " session(s)";
    out += l.started >= 0 ? ", lancé le " + moment_text(l.started) : std::string(", lancement inconnu");
    if (l.running)
      out += ", en cours";
    else if (l.last >= 0)
      out += ", jusqu'au " + moment_text(l.last) + (l.cut ? " (coupé)" : "");
    out += "\n";
  }
  out += "sum/transfer.sum : " +
         (h.outcomes < 0 ? std::string("illisible") : std::to_string(h.outcomes) + " compte(s) rendu(s)") +
         " ; DATA : " +
         (h.archive_files < 0 ? std::string("illisible") : std::to_string(h.archive_files) + " fichier(s)") +
         "\n\n";

  out += "Sessions\n";
  out += left("date", 12) + left("n°", 4) + left("fenêtre", 21) + left("début", 14) +
         left("fin du vidage", 15) + right("essais", 6) + "  " + left("résultat", 18) + right("lus", 5) +
         right("archivés", 10) + right("gardés", 8) + right("octets", 13) + "\n";
  for (const HistoryRow& r : h.rows) {
    std::string line = left(day_text(r.day), 12);
    line += left(r.session > 0 ? right(std::to_string(r.session), 2) : " ?", 4);
    std::string window = "?";
    if (r.window >= 0)
      window = clock_of(r.window) + "-" + clock_of(r.window + r.window_seconds);
    line += left(window, 21);
    if (r.kind == RowKind::kMissed) {
      line += left("-", 14) + left("-", 15) + right("-", 6) + "  " + kind_text(r);
      out += line + "\n";
      continue;
    }
    line += left(r.began >= 0 ? clock_on(r.began, r.day) + (r.began_estimated ? "*" : "") : "?", 14);
    line += left(r.filed >= 0 ? clock_on(r.filed, r.day) : "-", 15);
    line += right(r.attempts > 0 ? std::to_string(r.attempts) : "-", 6) + "  ";
    line += left(kind_text(r), 18);
    line += right(number_or_dash(r.listed), 5) + right(number_or_dash(r.archived), 10) +
            right(number_or_dash(r.held), 8) +
            right(r.archived >= 0 ? grouped(r.bytes) : "-", 13);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  if (h.rows.empty()) out += "  (aucune session dans la période)\n";

  out += "\nPar jour\n";
  out += left("date", 12) + right("prévues", 8) + right("faites", 8) + right("manquées", 10) +
         right("échouées", 10) + right("coupées", 9) + "\n";
  HistoryDay total;
  for (const HistoryDay& d : h.days) {
    out += left(day_text(d.day), 12) + right(std::to_string(d.planned), 8) +
           right(std::to_string(d.done), 8) + right(std::to_string(d.missed), 10) +
           right(std::to_string(d.failed), 10) + right(std::to_string(d.cut), 9) + "\n";
    total.planned += d.planned;
    total.done += d.done;
    total.missed += d.missed;
    total.failed += d.failed;
    total.cut += d.cut;
  }
  out += left("total", 12) + right(std::to_string(total.planned), 8) + right(std::to_string(total.done), 8) +
         right(std::to_string(total.missed), 10) + right(std::to_string(total.failed), 10) +
         right(std::to_string(total.cut), 9) + "\n";
  if (!h.remarks.empty()) {
    out += "\nRemarques\n";
    for (const std::string& r : h.remarks) out += "  - " + r + "\n";
  }
  return out;
}

int history_status(const History& h) {
  if (!h.readable) return kNothingRead;
  for (const HistoryRow& r : h.rows)
    if (r.kind == RowKind::kMissed || r.kind == RowKind::kFailed) return kSomethingWrong;
  return kNothingToReport;
}

int run_history(const Args& args, Moment now, const HistorySources& sources, std::string* out,
                std::string* err) {
  std::string dir, html;
  bool dir_given = false;
  int days = kDefaultDays;
  std::optional<Day> from;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--days" || a == "--from" || a == "--html") {
      if (i + 1 >= args.size()) {
        *err += "qivstation history : " + a + " demande une valeur\n" + usage_text();
        return kNothingRead;
      }
      const std::string& v = args[++i];
      if (a == "--days") {
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end != '\0' || n < 1 || n > kMaxDays) {
          *err += "qivstation history : --days attend un nombre de 1 à " + std::to_string(kMaxDays) +
                  ", pas « " + v + " »\n";
          return kNothingRead;
        }
        days = int(n);
      } else if (a == "--from") {
        Day d = 0;
        if (!parse_day(v, &d)) {
          *err += "qivstation history : --from attend une date AAAA-MM-JJ (TU), pas « " + v + " »\n";
          return kNothingRead;
        }
        from = d;
      } else {
        html = v;
      }
    } else if (!a.empty() && a[0] == '-') {
      *err += "qivstation history : option inconnue : " + a + "\n" + usage_text();
      return kNothingRead;
    } else if (!dir_given) {
      dir = a;
      dir_given = true;
    } else {
      *err += "qivstation history : un seul répertoire\n" + std::string(usage_text());
      return kNothingRead;
    }
  }
  // Without --from, the days up to today.
  const Day first = from ? *from : day_of(now) - (days - 1);
  const Day last = first + (days - 1);
  const History h = read_history(dir_given ? dir : ".", first, last, now, sources);
  *out += history_text(h);
  if (!html.empty()) {
    const size_t slash = html.rfind('/');
    const std::string page_dir = slash == std::string::npos ? "." : slash == 0 ? "/" : html.substr(0, slash);
    const std::string page_name = slash == std::string::npos ? html : html.substr(slash + 1);
    const int e = monitoring::replace_file(page_dir, page_name, history_html(h));
    if (e != 0) {
      *err += "qivstation history : impossible d'écrire " + html + " : " + std::strerror(-e) + "\n";
      return kNothingRead;
    }
  }
  return history_status(h);
}

int history(const Args& args) {
  std::string out, err;
  const Moment now = epoch_seconds(SystemClock().now());
  const int status = run_history(args, now, HistorySources::system(), &out, &err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return status;
}

}  // namespace qiv::station_tool
