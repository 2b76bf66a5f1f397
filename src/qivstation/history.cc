// The model of the station's sessions over a period, from what
// history_sources.h reads and history_station.h finds now (see history.h
// for how a log is put on the calendar).
#include "qivstation/history.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "monitoring/station_watch.h"
#include "platform/command_runner.h"
#include "platform/cp437.h"
#include "platform/file_system.h"
#include "qivstation/history_sources.h"
#include "qivstation/history_station.h"
#include "qivstation/history_text.h"
#include "qivstation/programme.h"
#include "timeofday/selection.h"
#include "timeofday/time_of_day.h"

namespace qiv::station_tool {
namespace {

constexpr long long kDay = 86400;
constexpr const char* kProgrammeName = "sessions.lst";
// How far back in transfer.sum a log's outcome is looked for, past lines
// of dumps whose logs are gone.
constexpr long kLookBack = 12;
// The longest a dump takes: each attempt's dump program bounded by the
// command time-out, and as long again for the filing.
constexpr Moment kLongestDump = (kDumpAttempts + 1) * (kDefaultCommandTimeoutMs / 1000);
// Names given at most in one remark.
constexpr size_t kNamesShown = 5;

long long floor_div(long long a, long long b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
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
Moment opening_before(const Window& w, Moment m) {
  return floor_div(m - w.open, kDay) * kDay + w.open;
}

const Window* window_of(const std::vector<Window>& ws, int session) {
  for (const Window& w : ws)
    if (w.session == session) return &w;
  return nullptr;
}

bool same_table(const SessionTable& a, const SessionTable& b) {
  return a.count == b.count && a.start == b.start && a.end == b.end;
}

// A log with what its place among the others tells.
struct Run {
  LogSource* src = nullptr;
  std::vector<Window> windows;
  Moment latest = -1;  // the latest moment its run can have lasted to
  // The keep before it: its run began after, and no controller ran from
  // then until the first moment the run accounts for (it would have logged).
  Moment after = -1;
  // Filled while placing it on the calendar.
  Moment from = -1, to = -1;  // the span the run accounts for
  const LoggedRun& log() const { return src->run; }
  HistoryLog& shown() const { return src->shown; }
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

// The last dump attempt that read its listing's count.
const LoggedAttempt* last_tested(const LoggedDump& d) {
  for (auto it = d.attempts.rbegin(); it != d.attempts.rend(); ++it)
    if (it->listed >= 0) return &*it;
  return nullptr;
}

// What placing the sessions of the logs needs and gathers.
struct Placing {
  Moment now = 0;
  FileIndex archive, holding, local;
  ShippedIndex shipped;  // what reached the data centre (the shipping ledger)
  std::vector<DumpRef> dumps;
  std::vector<HistoryRow> rows;
  std::vector<const LoggedAttempt*> listings;  // beside each row: the listing its counts come from
  std::vector<std::string> not_in_archive;     // archived by the logs, not in DATA
  long missing_outcomes = 0;                   // copied by the logs, not in transfer.sum

  // Whether the station keeps `f`: the archive holds it, or it reached the
  // centre (which retention alone removes it after).
  bool kept(const ListedFile& f) const {
    return (archive.readable && archive.holds(f)) || (shipped.readable && shipped.holds(f));
  }

  const DumpRef* ref_of(const LoggedDump* d) const {
    for (const DumpRef& r : dumps)
      if (r.dump == d) return &r;
    return nullptr;
  }
};

// The counts of a dump from its log and the archive: the listing's count
// as the presence test read it, the data files apart from the receiver's
// summary, those it archived and those it held.
void count_files(const LoggedDump& d, const Placing& p, HistoryRow* row,
                 std::vector<std::string>* not_in_archive) {
  const LoggedAttempt* a = last_tested(d);
  row->attempts = d.attempts_made > 0 ? d.attempts_made : int(d.attempts.size());
  if (!a) return;
  row->listed = a->listed;
  const std::vector<const ListedFile*> data = a->data();
  row->data = int(data.size());
  row->summary = a->summary_received() ? 1 : 0;
  if (row->kind == RowKind::kRunning || row->kind == RowKind::kHung)
    return;  // its filing is to come
  if (p.shipped.readable) {
    // Found at the centre once its dump had filed it (a file of the same
    // name and size shipped before is an earlier dump's).
    const Moment since = row->filed >= 0 ? row->filed : row->ended >= 0 ? row->ended : row->began;
    row->shipped = 0;
    for (const ListedFile* f : data) row->shipped += p.shipped.holds(*f, since);
  }
  int unarchived_now = 0;
  for (const ListedFile* f : data) {
    if (p.kept(*f)) {
      row->bytes += f->size;
    } else {
      ++unarchived_now;
    }
  }
  if (row->kind == RowKind::kOk && !d.incomplete) {
    // Every file archived: the bytes are the listing's, and a file the
    // archive lacks now is said.
    row->archived = row->data;
    row->held = 0;
    row->bytes = 0;
    for (const ListedFile* f : data) {
      row->bytes += f->size;
      if (p.archive.readable && !p.kept(*f) && not_in_archive)
        not_in_archive->push_back(cp437::to_utf8(f->name));
    }
    return;
  }
  if (row->kind == RowKind::kCut) {
    // Cut before its filing was said: what the archive holds now counts
    // as archived, the rest as held.
    row->held = std::min(unarchived_now, row->data);
    row->archived = row->data - row->held;
    return;
  }
  int held = row->data;  // a failed dump archived nothing
  if (row->kind == RowKind::kOk) {
    // The filing's count of received files left in local, the receiver's
    // summary among them when it came (the last of them to be copied).
    held = std::clamp(d.held_local - row->summary, 0, row->data);
    held = std::max(held, std::min(unarchived_now, row->data));
    if (held > 0) row->kind = RowKind::kHeld;
  }
  row->held = held;
  row->archived = row->data - held;
}

// The window of `run` that closed last before `filed` (when known) on the
// date `day` of a dump's first attempt, after `bound` (when known): the
// session that dump followed.
const Window* window_before(const Run& run, Day day, Moment filed, Moment bound, Moment* close) {
  const Window* chosen = nullptr;
  *close = -1;
  for (const Window& w : run.windows) {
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

// Session step `j` of `run` on the calendar, its waiting step having begun
// at `*bound` (-1: not known); `*bound` becomes the end of its dump.
HistoryRow place_session(Run& run, size_t j, Moment* bound, Placing& p) {
  const LoggedRun& log = run.log();
  const LoggedSession& ls = log.sessions[j];
  const LoggedDump& d = ls.dump;
  const bool last_step = j + 1 == log.sessions.size();
  HistoryRow row;
  row.log = run.shown().name;
  const Day first_date = !d.attempts.empty() ? d.attempts.front().date : -1;
  const bool attempted = ls.dump_started && first_date >= 0;

  // The controller's own choice from the bound.
  SessionRun sim;
  bool sim_ok = false;
  if (*bound >= 0) {
    sim = next_run(log.table, *bound);
    sim_ok = !sim.never_opens && sim.start >= *bound;
    if (sim_ok && attempted) sim_ok = !sim.never_ends && day_of(sim.end) == first_date;
    if (sim_ok && !attempted && last_step) sim_ok = sim.start <= run.latest;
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
    run.shown().started = -1;
    run.from = -1;
  }
  row.filed = filed_after(sim_ok ? sim.end : -1);

  if (sim_ok) {
    row.session = sim.session;
    row.began = sim.start;
    if (attempted) row.ended = sim.end;
  } else if (attempted) {
    Moment close = -1;
    if (const Window* w = window_before(run, first_date, row.filed, *bound, &close)) {
      const Moment opening = close - w->length;
      row.session = w->session;
      row.began = *bound >= 0 ? std::max(opening, *bound) : opening;
      row.began_estimated = *bound < 0;
      row.ended = close;
    }
  } else if (last_step && run.latest >= 0) {
    // The step the log stops in, with no earlier moment known: the window
    // that opened last before the run's end, counted from its opening.
    Moment best = -1;
    for (const Window& w : run.windows) {
      const Moment opening = opening_before(w, run.latest);
      if (opening > best && (*bound < 0 || opening + w.length > *bound)) {
        best = opening;
        row.session = w.session;
      }
    }
    if (best >= 0) {
      row.began = *bound >= 0 ? std::max(best, *bound) : best;
      row.began_estimated = *bound < 0;
    }
  }
  if (row.session > 0 && row.began >= 0) {
    if (const Window* w = window_of(run.windows, row.session)) {
      const Moment opening = opening_before(*w, row.began);
      if (row.began < opening + w->length) {
        row.window = opening;
        row.window_seconds = w->length;
      }
    }
  }
  if (d.result != DumpResult::kUnknown && row.filed >= 0) {
    row.kind = d.result == DumpResult::kOk ? RowKind::kOk : RowKind::kFailed;
  } else if (last_step && run.shown().running) {
    row.kind = run.shown().hung ? RowKind::kHung : RowKind::kRunning;
  } else {
    row.kind = RowKind::kCut;
  }
  count_files(d, p, &row, &p.not_in_archive);
  row.day = row.window >= 0 ? day_of(row.window) : row.began >= 0 ? day_of(row.began) : first_date;
  *bound = row.filed;
  p.listings.push_back(last_tested(d));
  return row;
}

// Every session step of `run` on the calendar, and the span of time its
// run accounts for. `end` is where the run is known to have gone on to
// (now, a hung controller's last sign, a recorded stop), -1 when only its
// log tells.
void place_run(Run& run, Moment end, Placing& p) {
  const LoggedRun& log = run.log();
  Moment bound = run.shown().started;
  run.after = bound;
  // A start after the first dump began is not this run's.
  if (bound >= 0 && !log.sessions.empty() && !log.sessions[0].dump.attempts.empty() &&
      log.sessions[0].dump.attempts[0].date >= 0 &&
      day_of(bound) > log.sessions[0].dump.attempts[0].date)
    bound = -1;
  run.shown().started = bound;
  run.from = bound;
  Moment last_known = bound;
  const size_t first_row = p.rows.size();
  for (size_t j = 0; j < log.sessions.size(); ++j) {
    const HistoryRow row = place_session(run, j, &bound, p);
    if (run.from < 0 && row.began >= 0) run.from = row.began;
    for (Moment m : {row.began, row.ended, row.filed}) last_known = std::max(last_known, m);
    p.rows.push_back(row);
  }
  run.to = std::max(last_known, end);
  if (run.to < run.from) run.to = run.from;
  if (p.rows.size() > first_row) {
    HistoryRow& last = p.rows.back();
    if (last.kind == RowKind::kCut || last.kind == RowKind::kRunning || last.kind == RowKind::kHung)
      last.until = std::max(run.to, last.began);
  }
  run.shown().cut = log.ends_inside() && !run.shown().running;
  run.shown().from = run.from;
  run.shown().last = run.to;
  run.shown().sessions = int(log.sessions.size());
}

// Held files of each dump: which later dump archived them, and how many the
// archive holds now.
void follow_held_files(Placing& p) {
  for (size_t i = 0; i < p.rows.size(); ++i) {
    HistoryRow& r = p.rows[i];
    if (r.held <= 0 || !p.listings[i]) continue;
    int in_archive = 0;
    for (const ListedFile* f : p.listings[i]->data())
      if (p.kept(*f)) ++in_archive;
    r.archived_later = std::clamp(in_archive - r.archived, 0, r.held);
    // The first later dump that archived everything: it archives the held
    // files before its own.
    for (size_t k = i + 1; k < p.rows.size(); ++k) {
      if (p.rows[k].kind == RowKind::kOk) {
        r.later_session = p.rows[k].session;
        r.later_day = p.rows[k].day;
        break;
      }
    }
  }
}

// A session stopped in its step and begun again in the same window is one
// session: the later step, counted from the first.
void join_resumed(Placing& p) {
  std::vector<HistoryRow> rows;
  for (HistoryRow& r : p.rows) {
    if (!rows.empty()) {
      const HistoryRow& prev = rows.back();
      if (prev.kind == RowKind::kCut && prev.ended < 0 && prev.window >= 0 &&
          prev.window == r.window && prev.session == r.session) {
        r.resumed = prev.resumed + 1;
        r.resumed_at = r.began;
        r.began = prev.began;
        r.began_estimated = prev.began_estimated;
        rows.back() = r;
        continue;
      }
    }
    rows.push_back(r);
  }
  p.rows = std::move(rows);
}

// The windows of the programmes in force over the period, from the first
// record on: each counted as planned, and missed when it closed before now
// with no session run in it.
void plan_windows(History& h, const std::vector<Run>& runs, const Programme& programme,
                  Moment hung_from, std::map<Day, HistoryDay>& days,
                  std::vector<HistoryRow>& rows) {
  std::vector<const Run*> spans;
  for (const Run& r : runs)
    if (r.from >= 0) spans.push_back(&r);
  auto table_at = [&](Moment m) -> const SessionTable* {
    for (const Run* s : spans)
      if (s->from <= m && m <= s->to) return &s->log().table;
    for (const Run* s : spans)
      if (s->from > m) return &s->log().table;
    if (programme.readable) return &programme.table;
    return spans.empty() ? nullptr : &spans.back()->log().table;
  };
  std::vector<const SessionTable*> tables;
  for (const Run* s : spans) tables.push_back(&s->log().table);
  if (programme.readable) tables.push_back(&programme.table);
  std::vector<std::pair<const SessionTable*, std::vector<Window>>> planned;
  for (const SessionTable* t : tables) {
    bool seen = false;
    for (const auto& p : planned) seen |= same_table(*p.first, *t);
    if (!seen) planned.emplace_back(t, windows_of(*t));
  }
  if (h.records_from < 0) return;
  for (Day d = h.first; d <= h.last; ++d) {
    for (const auto& [table, windows] : planned) {
      for (const Window& w : windows) {
        const Moment opening = d * kDay + w.open;
        if (opening < h.records_from) continue;  // nothing is known then
        const SessionTable* in_force = table_at(opening);
        if (!in_force || !same_table(*in_force, *table)) continue;
        h.windows.push_back({opening, w.length, w.session});
        if (opening > h.now) continue;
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
        const bool up = std::any_of(spans.begin(), spans.end(), [&](const Run* s) {
          return s->from <= opening && opening + w.length <= s->to;
        });
        missed.missed_while = up ? MissedWhile::kRunning
                              : hung_from >= 0 && opening + w.length > hung_from
                                  ? MissedWhile::kHung
                                  : MissedWhile::kStopped;
        rows.push_back(missed);
      }
    }
  }
}

// What the reader could not settle, or found amiss.
void add_remarks(History& h, const std::vector<Run>& runs, const Placing& p) {
  if (std::any_of(h.rows.begin(), h.rows.end(),
                  [](const HistoryRow& r) { return r.began_estimated; }))
    h.remarks.push_back(
        "* début estimé : aucun moment plus ancien de son lancement n'est connu (pas de journal "
        "gardé avant lui), la session est comptée de l'ouverture de sa fenêtre");
  for (const Run& r : runs) {
    const HistoryLog& s = r.shown();
    // A log cut by a power cut is said once, with its NUL bytes.
    if (s.cut && r.log().nul_tail == 0)
      h.remarks.push_back(s.name +
                          " s'arrête au milieu d'une session (arrêt ou coupure du "
                          "contrôleur) : lu jusqu'à sa dernière ligne");
    if (r.log().unterminated && !s.running && r.log().nul_tail == 0)
      h.remarks.push_back(s.name + " : sa dernière ligne est incomplète, laissée de côté");
    if (r.log().table_read && r.log().table.size() == 0)
      h.remarks.push_back(s.name + " : programme vide, le contrôleur n'a rien à faire");
  }
  if (h.records_from >= 0 && h.records_from > h.first * kDay)
    h.remarks.push_back(
        "rien n'est connu avant le " + moment_text(h.records_from) +
        " TU (premier moment des journaux) : ces jours sont dits inconnus, leurs sessions ne "
        "sont pas comptées");
  if (h.transfer == TransferState::kUnreadable)
    h.remarks.push_back(
        "sum/transfer.sum illisible : les heures des vidages coupés ne peuvent y être lues");
  if (p.missing_outcomes > 0)
    h.remarks.push_back(
        std::to_string(p.missing_outcomes) +
        " compte(s) rendu(s) écrit(s) dans les journaux absent(s) de sum/transfer.sum");
  if (!p.archive.readable) {
    h.remarks.push_back("DATA illisible : les fichiers archivés n'ont pu y être vérifiés");
  } else if (!p.not_in_archive.empty()) {
    std::string names;
    for (size_t i = 0; i < p.not_in_archive.size() && i < kNamesShown; ++i)
      names += (i ? ", " : "") + p.not_in_archive[i];
    if (p.not_in_archive.size() > kNamesShown) names += ", ...";
    h.remarks.push_back(
        std::to_string(p.not_in_archive.size()) +
        " fichier(s) archivé(s) selon les journaux absent(s) de DATA (ou d'une autre "
        "taille) : " +
        names);
  }
  for (const HistoryRow& r : h.rows) {
    if (r.held <= 0) continue;
    const int still = r.held - r.archived_later;
    const std::string which = "session " + std::to_string(r.session) + " du " + day_text(r.day);
    if (still > 0)
      h.remarks.push_back(
          which + " : " + std::to_string(still) +
          " fichier(s) de données encore hors de l'archive (dans garde/ ou local/), archivé(s) "
          "au prochain vidage réussi");
  }
  if (h.held_now > 0)
    h.remarks.push_back("garde : " + std::to_string(h.held_now) +
                        " fichier(s) en attente d'archivage");
}

}  // namespace

Day day_of(Moment m) { return floor_div(m, kDay); }

History read_history(const std::string& dir, Day first, Day last, Moment now,
                     const HistorySources& sources) {
  History h;
  h.first = first;
  h.last = last;
  h.now = now;
  h.name = sources.station;
  // The station's root holds pgm; or `dir` is pgm itself.
  h.station = dir.empty() ? "." : dir;
  std::string root = h.station;
  std::string pgm = join_path(root, "pgm");
  if (!is_directory(pgm)) {
    pgm = root;
    root = join_path(pgm, "..");
  }
  if (!is_directory(pgm)) h.remarks.push_back(h.station + " : pas de répertoire de station ici");

  std::vector<LogSource> sources_read = read_logs(root, pgm, &h.remarks);
  h.readable = !sources_read.empty();
  LogSource* current =
      !sources_read.empty() && sources_read.back().shown.current ? &sources_read.back() : nullptr;
  Moment last_keep = -1;
  for (const LogSource& s : sources_read) last_keep = std::max(last_keep, s.kept);

  std::optional<monitoring::StationStatus> status;
  h.controller = controller_now(pgm, sources, current, last_keep, now, &h.remarks, &status);
  h.machine = machine_now(root, sources, status);
  h.name = status && !status->station.empty() ? status->station : sources.station;
  if (current && h.controller.state != ControllerState::kNone) {
    current->shown.running = true;
    current->shown.hung = h.controller.state == ControllerState::kHung;
  }
  if (current && h.controller.stopped_at >= 0) current->shown.stop = h.controller.stop;

  Placing p;
  p.now = now;
  // transfer.sum, lined up with the dumps of the logs.
  for (const LogSource& s : sources_read)
    for (const LoggedSession& ls : s.run.sessions)
      if (ls.dump.result != DumpResult::kUnknown) p.dumps.push_back({&ls.dump});
  const TransferSum transfer = read_transfer(join_path(root, "sum"));
  h.transfer = transfer.state;
  h.outcomes = int(transfer.outcomes.size());
  align(p.dumps, transfer.outcomes);
  p.archive = read_archive(join_path(root, "DATA"));
  if (p.archive.readable) h.archive_files = p.archive.count;
  p.holding = read_holding(join_path(root, "garde"));
  if (p.holding.readable) h.held_now = p.holding.count;
  p.shipped = read_shipped(root, &h.remarks);
  h.ledger = p.shipped.readable;

  std::vector<Run> runs;
  for (LogSource& s : sources_read) {
    Run r;
    r.src = &s;
    // The windows of a programme, worked out once for every run that loaded it.
    const auto same = std::find_if(runs.begin(), runs.end(), [&](const Run& o) {
      return same_table(o.log().table, s.run.table);
    });
    r.windows = same != runs.end() ? same->windows : windows_of(s.run.table);
    r.latest = s.kept >= 0 ? s.kept : now;
    if (&s == current && !s.shown.running && h.controller.stopped_at >= 0)
      r.latest = h.controller.stopped_at;
    if (&s == current && s.shown.hung && h.controller.last_sign >= 0)
      r.latest = h.controller.last_sign;
    runs.push_back(r);
  }
  Moment hung_from = -1;
  for (Run& r : runs) {
    Moment end = -1;
    if (r.src == current) {
      if (r.shown().hung)
        end = h.controller.last_sign;
      else if (r.shown().running)
        end = now;
      else
        end = h.controller.stopped_at;
    }
    place_run(r, end, p);
    if (r.shown().hung) hung_from = r.to;
    for (const Moment m : {r.from, r.after})
      if (m >= 0 && (h.records_from < 0 || m < h.records_from)) h.records_from = m;
  }
  follow_held_files(p);
  join_resumed(p);

  std::map<Day, HistoryDay> days;
  for (Day d = first; d <= last; ++d) {
    days[d].day = d;
    days[d].known = h.records_from >= 0 && (d + 1) * kDay > h.records_from;
  }
  std::vector<HistoryRow> rows = p.rows;
  plan_windows(h, runs, read_programme(join_path(pgm, kProgrammeName)), hung_from, days, rows);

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
      if (r.held > 0) ++d.held;
    }
  }
  for (const auto& [day, d] : days) h.days.push_back(d);
  for (const LogSource& s : sources_read) h.logs.push_back(s.shown);
  add_remarks(h, runs, p);
  return h;
}

}  // namespace qiv::station_tool
