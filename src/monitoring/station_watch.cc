/*
 * Follows a station controller through its sessions and dumps, keeps one status record in memory,
 * writes it out as JSON and Prometheus files, and posts events for what an operator should hear
 * of. The controller calls the public methods as it moves on; each updates `status_` inside
 * `guarded()`, then goes through `changed()`, `tick()` or straight to `write()`. Missed sessions
 * are found by time alone: `started()` records the daily windows, and later calls count those that
 * ended without a run since the last look. `programme_read()` comes before `started()`, which
 * completes the facts it stored. The environment readers at the end build the settings.
 */
#include "monitoring/station_watch.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>

#include "platform/clock_sync.h"
#include "platform/dos_path.h"
#include "platform/errno_text.h"
#include "platform/file_system.h"
#include "platform/process_identity.h"
#include "platform/safe_write.h"
#include "platform/sha256.h"
#include "timeofday/session_table_file.h"
#include "timeofday/time_of_day.h"
#include "version.h"

namespace qiv::monitoring {
namespace {

constexpr std::time_t kDay = 86400;
constexpr std::time_t kLookBack = 7 * kDay;  // a longer jump is judged over its last week only
constexpr std::int64_t kMiB = 1024 * 1024;

// Division rounded down, where C++ rounds toward zero: -1 / 86400 gives 0 there but -1 here, the
// day before the epoch.
std::time_t floor_div(std::time_t a, std::time_t b) {
  std::time_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The second of the day of a time in decimal hours.
int second_of_day(Number hours) {
  // Wraps hours outside the day to 0..86399: 25.5 h is 91800 s and gives 5400; -0.5 h is -1800 s
  // and gives 84600. The second step is needed because `%` keeps the sign of a negative left side.
  long s = std::lround(double(hours) * 3600.0);
  s %= kDay;
  if (s < 0) s += kDay;
  return int(s);
}

// The free bytes of `dir`, or nothing with `*error` the errno name of the
// refusal ("" when read).
std::optional<std::int64_t> free_bytes(const std::string& dir, std::string* error) {
  struct statvfs st {};
  error->clear();
  if (const int rc = fs().statvfs(dir, &st); rc != 0) {
    // A negative code is a negated errno. A positive code, or a number without a name, becomes
    // EIO, so a refusal always leaves a non-empty error.
    const char* name = rc < 0 ? ::strerrorname_np(-rc) : nullptr;
    *error = name ? name : "EIO";
    return std::nullopt;
  }
  // `f_bavail` counts in fragments of `f_frsize` bytes; the block size stands in when the fragment
  // size is reported as 0. `f_bavail` is the space left to unprivileged processes, less than
  // `f_bfree` where blocks are reserved.
  const std::int64_t unit = st.f_frsize ? std::int64_t(st.f_frsize) : std::int64_t(st.f_bsize);
  return std::int64_t(st.f_bavail) * unit;
}

// Rounds down to whole megabytes, so one byte short of 500 Mo reads as 499.
std::string megabytes(const std::optional<std::int64_t>& bytes) {
  return bytes ? std::to_string(*bytes / kMiB) + " Mo" : "inconnu";
}

// A time of the programme as written, hours past 23 and below 0 as they
// are: what a session that never opens was given.
std::string written_time(Number hours) {
  // The range check comes before the conversion to an integer, which is undefined for NaN,
  // infinities and values too large for the type.
  if (!std::isfinite(hours) || std::fabs(hours) > 1e6f) return "?";
  const long long total = (long long)(whole_seconds(hours));
  // The sign is taken off first, so that `/` and `%` work on a positive count: -1.5 h is -5400 s,
  // written "-01:30:00", and 25.5 h is written "25:30:00".
  const long long a = total < 0 ? -total : total;
  char text[32];
  std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld", total < 0 ? "-" : "", a / 3600,
                a / 60 % 60, a % 60);
  return text;
}

// A time of the table in whole seconds (two-character fields give no more
// than a few days either way).
long long table_seconds(Number hours) {
  if (!std::isfinite(hours) || std::fabs(hours) > 1e6f) return 0;
  return (long long)whole_seconds(hours);
}

// The whole file `path` (a regular file, read through the seam); false when
// it cannot be read.
bool read_whole(const std::string& path, std::string* bytes) {
  // O_NONBLOCK keeps the open from hanging if the path turns out to be a FIFO; the check on
  // S_ISREG then turns it away.
  const int fd = fs().open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fs().fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char block[4096];
  while (ok) {
    const ssize_t n = read_fully(fd, block, sizeof block);
    // An error ends the loop with false, yet blocks read earlier stay in `*bytes`: callers use the
    // bytes only after a true result.
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes->append(block, size_t(n));
  }
  fs().close(fd);
  return ok;
}

std::string session_prefix(const std::optional<SessionMoment>& s) {
  return s ? "session " + std::to_string(s->number) + " : " : "";
}

}  // namespace

StationWatch::StationWatch(WatchSettings settings, WatchSources sources, EventSink* events)
    : settings_(std::move(settings)), sources_(std::move(sources)), events_(events) {
  // Sources left empty get the real system calls, so tests or callers can replace them one by one.
  // `now` and `report` get no default here and must be supplied.
  if (!sources_.clock_synchronised)
    sources_.clock_synchronised = [] { return qiv::clock_synchronised(); };
  if (!sources_.identity) sources_.identity = [] { return own_identity(); };
  if (!sources_.executable) sources_.executable = [] { return own_executable(); };
  status_.pid = long(::getpid());
  // Guarded apart from the executable below, so a failure to read one still leaves the other and
  // the constructor goes on.
  guarded([&] { status_.process = sources_.identity(); });
  status_.station = settings_.station;
  status_.software_version = settings_.version;
  guarded([&] {
    executable_ = sources_.executable();
    if (!executable_.path.empty())
      status_.executable = ExecutableFacts{executable_.path, false, std::nullopt};
  });
  status_.disk_floor = settings_.min_free_bytes;
  status_.clock_check = settings_.clock_check;
}

// An exception drops the remaining steps of that call, while fields already set in `status_` keep
// their new values.
template <typename F>
void StationWatch::guarded(F&& f) {
  // A watcher never takes the run down: whatever goes wrong here stays here.
  try {
    f();
  } catch (...) {
  }
}

void StationWatch::starting() {
  guarded([&] { write(); });
}

void StationWatch::refused(const std::string& cause, const std::string& reason) {
  guarded([&] {
    // The state is set before `write()`, which leaves out the deadline for "stopped": a reader is
    // not told to expect another update.
    status_.state = "stopped";
    status_.stop = StopMoment{cause, 0, 0, reason};
    event("stopped", reason);
    write();
    if (events_) events_->finish(2.0);
  });
}

void StationWatch::programme_read() {
  guarded([&] {
    ProgrammeFacts programme;
    programme.read = sources_.now();
    // The file the loader has just read, found as it found it, read once
    // more for its digest: the start-up's own bytes, apart from a change
    // made in the moment between (nothing the run waits for).
    const std::string name = dospath::resolve(std::string(kSessionTableFile));
    std::string here;
    // The resolved name is kept when the real path cannot be had, so the status still names a
    // file.
    programme.file = fs().real_path(name, &here) == 0 ? here : name;
    std::string bytes;
    // The digest stays unset when the file cannot be read, rather than being that of partial
    // content.
    if (read_whole(name, &bytes)) programme.digest = sha256_hex(bytes);
    status_.programme = programme;
  });
}

void StationWatch::started(const std::vector<SessionView>& table) {
  guarded([&] {
    // Keeps the file, digest and reading time stored by `programme_read()`; without that call the
    // facts start empty.
    ProgrammeFacts programme = status_.programme.value_or(ProgrammeFacts{});
    programme.sessions = int(table.size());
    programme.can_open = 0;
    programme.table.clear();
    for (const SessionView& v : table) {
      programme.table.push_back({v.number, table_seconds(v.start), table_seconds(v.end)});
      const std::optional<DailyWindow> open = daily_window(v.start, v.end);
      if (!open) continue;  // never opens, so never missed
      ++programme.can_open;
      if (open->length >= kDay) continue;  // never closes, so never passes by
      // `windows_` and `last_run_opening_` share their index and must grow together. Both are
      // appended to and not cleared, so this method is meant to be called once per object. The 0
      // stands for no opening run yet.
      windows_.push_back({v.number, *open});
      last_run_opening_.push_back(0);
    }
    status_.programme = programme;
    // Counting starts here: a window that ended before the start is not missed, but one open now
    // and left without a run will be.
    watched_until_ = sources_.now();
    status_.state = "waiting";
    measure_disk();
    check_clock();
    changed();
  });
}

void StationWatch::unarchived(int in_local, int in_holding) {
  guarded([&] {
    status_.unarchived = Unarchived{in_local, in_holding};
    changed();
  });
}

void StationWatch::waiting(const SessionView& next, const ClockReading& now) {
  guarded([&] {
    const std::time_t t = std::time_t(epoch_seconds(now));
    // Looked for before the state changes, so what was missed up to `t` is in the same status
    // write.
    look_for_missed(t);
    SessionMoment m{next.number, second_of_day(next.start), second_of_day(next.end), std::nullopt};
    // Open now: the first pass takes it; else its next opening; a window
    // no reading finds open is waited for without end.
    if (const std::optional<DailyWindow> open = daily_window(next.start, next.end))
      m.starts_at = next_open_second(*open, t);
    else
      never_opens(next);
    status_.state = "waiting";
    status_.next_session = m;
    status_.session.reset();
    status_.dump_attempt = 0;
    changed();
  });
}

void StationWatch::session_started(const SessionView& session, const ClockReading& now) {
  guarded([&] {
    const std::time_t t = std::time_t(epoch_seconds(now));
    SessionMoment m{session.number, second_of_day(session.start), second_of_day(session.end), t};
    if (const std::optional<DailyWindow> open = daily_window(session.start, session.end))
      m.starts_at = stretch_opening(*open, t).value_or(t);
    // Recorded before `look_for_missed()` below: a session begun at the very end of its window
    // would otherwise be counted as missed by the call that starts it. The opening, not `t`, is
    // stored because that is what the search compares.
    for (size_t i = 0; i < windows_.size(); ++i)
      if (windows_[i].number == session.number) last_run_opening_[i] = *m.starts_at;
    // A session ran, so a later wait for one that cannot open is worth telling again.
    told_never_opens_ = false;
    look_for_missed(t);
    // The baseline for `dump_ended()`, taken after the search so that it includes misses up to
    // this start. With 3 here and 4 when the dump passes, 1 remains missed since the last good
    // dump.
    missed_before_session_ = status_.sessions_missed;
    status_.state = "session";
    status_.session = m;
    status_.next_session.reset();
    check_clock();
    changed();
  });
}

void StationWatch::dump_attempt(int attempt, const ClockReading& now) {
  guarded([&] {
    look_for_missed(std::time_t(epoch_seconds(now)));
    status_.state = "dump";
    status_.dump_attempt = attempt;
    // Retries of the same dump do not measure again, so the disk figures in the status date from
    // the first attempt.
    if (attempt == 1) check_disk_floor();
    changed();
  });
}

void StationWatch::dump_ended(const DumpReport& r, const ClockReading& now) {
  guarded([&] {
    const std::time_t t = std::time_t(epoch_seconds(now));
    look_for_missed(t);
    status_.last_dump = LastDump{t, r.ok, r.attempts, r.listed, r.archived, r.held, r.set_aside};
    // Holds the reported share within the total: with 2 held and 5 reported in holding, 2 are in
    // holding and none in local.
    const int in_holding = std::clamp(r.held_in_holding, 0, std::max(r.held, 0));
    status_.unarchived = Unarchived{r.held - in_holding, in_holding};
    status_.dump_attempt = 0;
    // Counts failed dumps too; `dumps_failed` tells them apart.
    ++status_.sessions_done;
    // The double remainder keeps the second of the day from 0 to 86399 even for a time before the
    // epoch.
    const std::string at = " à " + hms(int((t % kDay + kDay) % kDay)) + " TU";
    const std::string prefix = session_prefix(status_.session);
    if (r.ok) {
      // A dump that passed makes up for nothing missed while its session
      // and the dump itself ran: those still count.
      status_.sessions_missed_since_ok = status_.sessions_missed - missed_before_session_;
      if (r.attempts > 1) ++status_.dumps_retried;
      event("dump-ok",
            prefix + "vidage réussi en " + std::to_string(r.attempts) + " essai(s)" + at + ", " +
                std::to_string(r.listed) + " fichier(s) listé(s), " + std::to_string(r.archived) +
                " archivé(s)",
            r.files);
    } else {
      ++status_.dumps_failed;
      event("dump-failed",
            prefix + "vidage échoué après " + std::to_string(r.attempts) + " essai(s)" + at);
    }
    // Judged apart from the dump's result: a dump that passed can still leave files unarchived,
    // and then two events go out.
    std::string incomplete;
    if (r.held > 0) {
      incomplete = std::to_string(r.held) + " fichier(s) reçu(s) pas encore archivé(s)";
      if (in_holding == 0)
        incomplete += ", gardé(s) dans local";
      else if (in_holding == r.held)
        incomplete += ", gardé(s) dans garde";
      else
        incomplete += " : " + std::to_string(r.held - in_holding) + " dans local, " +
                      std::to_string(in_holding) + " dans garde";
    }
    if (r.set_aside > 0)
      incomplete += (incomplete.empty() ? "" : " ; ") + std::to_string(r.set_aside) +
                    " fichier(s) non reçu(s) mis de côté dans garde, jamais archivé(s)";
    if (!incomplete.empty()) event("archive-incomplete", prefix + incomplete);
    changed();
  });
}

void StationWatch::port_written(int value) {
  guarded([&] {
    // An unchanged value must not mark the status dirty, or repeated writes of the port would each
    // cause a rewrite.
    if (status_.port == value) return;
    status_.port = value;
    changed();
  });
}

void StationWatch::pass(const ClockReading& now) {
  guarded([&] {
    look_for_missed(std::time_t(epoch_seconds(now)));
    tick();
  });
}

void StationWatch::idle() {
  guarded([&] {
    // A window that passes while a long command runs (the dump program)
    // is missed now, not once the command ends.
    look_for_missed(sources_.now());
    tick();
  });
}

void StationWatch::restart_pending(int after_session) {
  guarded([&] {
    // A repeated request keeps the time of the first one and updates only the session it waits
    // for.
    const std::time_t requested = status_.restart ? status_.restart->requested : sources_.now();
    status_.restart = RestartPlan{requested, after_session};
    changed();
  });
}

void StationWatch::stopped(const Stop& stop) {
  guarded([&] {
    status_.state = "stopped";
    status_.restart.reset();
    status_.dump_attempt = 0;
    // A stopped controller waits for nothing and runs no session.
    status_.next_session.reset();
    status_.session.reset();
    status_.stop = StopMoment{std::string(stop_cause_name(stop.cause)), stop.error, stop.place, {}};
    // A restart asked for is no fault: its own event, which no alert takes
    // for a stop.
    event(stop.cause == Stop::Cause::kReload ? "restart" : "stopped", stop_words(stop));
    write();
    // The last events (the stop among them) get a moment to run.
    if (events_) events_->finish(2.0);
  });
}

void StationWatch::changed() {
  // The first change after a tick that wrote nothing goes out at once; later ones stay dirty until
  // the next tick. This bounds the file writes when several changes come in one pass.
  dirty_ = true;
  if (!written_since_tick_) write();
}

void StationWatch::tick() {
  // Cleared before the possible write below, which sets it again: after a tick that wrote, the
  // next change waits for the following tick.
  written_since_tick_ = false;
  if (events_) events_->poll();
  const std::time_t now = sources_.now();
  // A clock set back rewrites at once too: the minute is counted from now.
  if (dirty_ || now - last_write_ >= kStatusRewriteSeconds || now < last_write_) write();
}

void StationWatch::write() {
  const std::time_t now = sources_.now();
  status_.updated = now;
  status_.deadline.reset();
  if (status_.state != "stopped") {
    // The deadline is when the next write is due at the latest. With an opening 20 seconds away,
    // less than the rewrite interval, the deadline is that opening.
    std::time_t by = now + kStatusRewriteSeconds;
    // The opening of the session waited for is written when it comes.
    if (status_.state == "waiting" && status_.next_session && status_.next_session->starts_at &&
        *status_.next_session->starts_at > now)
      by = std::min(by, *status_.next_session->starts_at);
    status_.deadline = by;
  }
  // Marked as written before the files are tried. A failed write is thus tried again at the next
  // change or when the interval is over, not on each tick.
  dirty_ = false;
  last_write_ = now;
  written_since_tick_ = true;
  if (settings_.status_dir.empty()) return;
  check_executable();
  int rc = safe_write::replace_file(settings_.status_dir, "qiv1.json", status_json(status_));
  // The second file is written only if the first went through, so `rc` holds the first failure.
  if (rc == 0)
    rc = safe_write::replace_file(settings_.status_dir, "qiv1.prom", status_prom(status_));
  // Reported once for the life of the object, so a full or absent directory does not fill the log.
  if (rc != 0 && !told_write_failed_) {
    told_write_failed_ = true;
    sources_.report("etat non ecrit dans QIV1_STATUS_DIR=" + settings_.status_dir + " : " +
                    errno_text_ascii(-rc));
  }
}

void StationWatch::measure_disk() {
  status_.disk_local = free_bytes(settings_.station_dir + "/local", &status_.disk_local_error);
  status_.disk_data = free_bytes(settings_.station_dir + "/DATA", &status_.disk_data_error);
  const auto below = [this](const std::optional<std::int64_t>& b) {
    return b && *b < settings_.min_free_bytes;
  };
  // A directory whose free space could not be read does not count as low; its error text is in the
  // status instead.
  status_.disk_low = below(status_.disk_local) || below(status_.disk_data);
}

void StationWatch::check_disk_floor() {
  measure_disk();
  const auto below = [this](const std::optional<std::int64_t>& b) {
    return b && *b < settings_.min_free_bytes;
  };
  const bool low_local = below(status_.disk_local);
  const bool low_data = below(status_.disk_data);
  // Only a passage from above the floor to below it posts an event, for either directory; staying
  // low is silent. `started()` measures without touching these flags, so a station that starts low
  // is told at its first dump attempt.
  const bool crossed = (low_local && !low_local_) || (low_data && !low_data_);
  low_local_ = low_local;
  low_data_ = low_data;
  if (crossed)
    event("disk-low", "espace disque bas : local " + megabytes(status_.disk_local) +
                          " libres, DATA " + megabytes(status_.disk_data) + " libres (seuil " +
                          std::to_string(settings_.min_free_bytes / kMiB) + " Mo)");
}

void StationWatch::check_clock() {
  // The station's own programs keep the clock: nothing to ask, nothing known.
  if (settings_.clock_check == ClockCheck::kOff) return;
  const std::optional<bool> synced = sources_.clock_synchronised();
  status_.clock_synchronised = synced;
  if (!synced) return;  // the kernel will not say: no crossing either way
  if (!*synced && !unsynced_) event("clock-unsynced", "horloge du système non synchronisée");
  // Remembers the last definite answer, so the event comes once per loss of synchronisation and
  // again only after a return to it.
  unsynced_ = !*synced;
}

void StationWatch::check_executable() {
  // One way: once seen as replaced, it stays so. `replaced_since` is when this was first noticed,
  // which may be later than the replacement.
  if (!status_.executable || status_.executable->replaced) return;
  if (executable_replaced(executable_) == true) {
    status_.executable->replaced = true;
    status_.executable->replaced_since = sources_.now();
  }
}

void StationWatch::look_for_missed(std::time_t now) {
  // With the clock set back, nothing is judged and the mark stays put, so windows already counted
  // are not counted a second time when the clock catches up.
  if (now <= watched_until_) return;
  const std::time_t from = std::max(watched_until_, now - kLookBack);
  watched_until_ = now;
  for (size_t i = 0; i < windows_.size(); ++i) {
    const Window& w = windows_[i];
    // Each opening whose window ended in (from, now].
    for (std::time_t day = floor_div(from - w.open.length - w.open.first, kDay);; ++day) {
      // For 23:00 to 01:00, `first` is 82800 and `length` 7200. With `from` at 865800 (00:30 of
      // day 10), the loop starts at (865800 - 90000) / 86400 rounded down, day 8. That window
      // ended at 781200 and is skipped; day 9 ends at 867600 and is judged once `now` reaches it.
      const std::time_t opening = day * kDay + w.open.first;
      const std::time_t end = opening + w.open.length;
      if (end <= from) continue;
      if (end > now) break;
      if (last_run_opening_[i] == opening) continue;
      ++status_.sessions_missed;
      ++status_.sessions_missed_since_ok;
      event("session-missed", "session " + std::to_string(w.number) + " (" + hms(w.open.first) +
                                  "-" + hms(int((w.open.first + w.open.length) % kDay)) +
                                  " TU) du " + iso_utc(opening).substr(0, 10) + " non effectuée");
      // Only marks the status: every caller goes on to `changed()` or `tick()`, which do the
      // writing.
      dirty_ = true;
    }
  }
}

void StationWatch::never_opens(const SessionView& v) {
  // The controller may announce the same endless wait many times; it is told once until a session
  // runs.
  if (told_never_opens_) return;
  told_never_opens_ = true;
  const bool none = status_.programme && status_.programme->can_open == 0;
  const std::string session = "session " + std::to_string(v.number) + " (" + written_time(v.start) +
                              "-" + written_time(v.end) + " TU)";
  event("session-never-opens",
        none ? "aucune session ne peut s'ouvrir : le contrôleur attend sans fin la " + session
             : "la " + session + " ne peut pas s'ouvrir : le contrôleur l'attend sans fin");
}

void StationWatch::event(const std::string& name, const std::string& detail,
                         const std::vector<ArchivedFile>& files) {
  if (events_) events_->post(Event{name, detail, files});
}

std::string station_from_environment(std::string* refusal) {
  // An empty variable counts as unset and gives no refusal. The order is the variable, the
  // machine's name, then a fixed word, so the result is never empty.
  if (const char* name = std::getenv("QIV1_STATION"); name && *name) {
    if (valid_station_name(name)) return name;
    if (refusal)
      *refusal =
          std::string("QIV1_STATION=") + name +
          " n'est pas un nom de station (1 à 64 lettres, chiffres, « . », « _ » ou « - ») : le nom "
          "de la machine est pris";
  }
  // Zero filled and passed one byte short, so the name ends in a zero even if `gethostname` cuts
  // it without one.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && valid_station_name(host)) return host;
  return "station";
}

WatchSettings settings_from_environment(const std::string& station_dir, const Report& report) {
  WatchSettings s;
  s.station_dir = station_dir;
  std::string refusal;
  s.station = station_from_environment(&refusal);
  if (!refusal.empty() && report) report(refusal);
  s.version = kVersion;
  if (const char* dir = std::getenv("QIV1_STATUS_DIR"); dir && *dir) s.status_dir = dir;
  if (const char* mb = std::getenv("QIV1_MIN_FREE_MB"); mb && *mb) {
    char* end = nullptr;
    // `strtoll` sets errno on overflow but does not clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    const long long v = std::strtoll(mb, &end, 10);
    // The whole text must be a number: "500x" is refused. The bound of 2^40 keeps the product with
    // 2^20 at 2^60 or less, within 64 bits. 0 is accepted and turns the low-disk test off in
    // effect, since no free space is below it.
    if (errno == 0 && end && *end == '\0' && v >= 0 && v <= (1LL << 40))
      s.min_free_bytes = std::int64_t(v) * kMiB;
    else if (report)
      report(std::string("QIV1_MIN_FREE_MB=") + mb +
             " n'est pas un nombre de Mo : seuil de 500 Mo");
  }
  if (const char* check = std::getenv("QIV1_CLOCK_CHECK"); check && *check) {
    // Any other word than "off" leaves the default in place; one that is not "kernel" is also
    // reported.
    if (std::strcmp(check, "off") == 0)
      s.clock_check = ClockCheck::kOff;
    else if (std::strcmp(check, "kernel") != 0 && report)
      report(std::string("QIV1_CLOCK_CHECK=") + check +
             " n'est ni kernel ni off : la synchronisation de l'horloge est demandée au noyau");
  }
  return s;
}

}  // namespace qiv::monitoring
