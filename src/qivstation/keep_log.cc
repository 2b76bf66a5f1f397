#include "qivstation/keep_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/exec_log.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/errno_text.h"
#include "platform/file_system.h"
#include "platform/safe_write.h"
#include "platform/station_lock.h"
#include "qivstation/history_log.h"
#include "qivstation/tool.h"

namespace qiv::station_tool {
namespace {

constexpr const char* kLogName = "qiv1.out";

std::string why(int negative_errno) { return errno_text(-negative_errno); }

std::string stamp(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%SZ", &tm);
  return buf;
}

// The log's name in `pgm` as the controller opens it: the exact name, else
// the first of the names equal to it apart from case, in byte order. ""
// when there is none; -errno in *error when pgm cannot be read.
std::string find_log(const std::string& pgm, int* error) {
  std::vector<std::string> names;
  *error = fs().list(pgm, &names);
  if (*error) return {};
  std::sort(names.begin(), names.end());
  if (std::find(names.begin(), names.end(), kLogName) != names.end()) return kLogName;
  for (const std::string& n : names) {
    if (dospath::same_name(n, kLogName)) return n;
  }
  return {};
}

// Copies `from` to `to` (created, never replacing) through a temporary
// file, flushed to the disk. 0 or -errno; on failure `to` is as it was.
int copy_flushed(const std::string& from, const std::string& to) {
  const int in = fs().open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return in;
  safe_write::Rules rules;
  rules.temporary = safe_write::kToolTemporary;
  const int e = safe_write::copy(in, to, rules).error;
  fs().close(in);
  return e;
}

// The station's lock held for the keep, so that no controller empties the
// log while it moves: a descriptor to close afterwards, -1 when no lock
// file stands (no controller ever ran here), or -2 when a controller holds
// the lock (`*holder` the pid it wrote, 0 when unknown). The file is never
// made: one made here, with this user's rights, could keep the controller
// from taking it.
int hold_station(const std::string& pgm, long* holder) {
  *holder = 0;
  const std::string path = pgm + "/" + kStationLockName;
  const int fd = fs().open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return fd;
  if (errno == EWOULDBLOCK) {
    char buf[24] = {};
    const ssize_t n = fs().pread(fd, buf, sizeof buf - 1, 0);
    long pid = 0;
    for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9' && pid < 100000000; ++i)
      pid = pid * 10 + (buf[i] - '0');
    *holder = pid;
    fs().close(fd);
    return -2;
  }
  // A file system that takes no locks: no controller can hold one there.
  fs().close(fd);
  return -1;
}

// The NUL bytes the file open on `fd` (of `size` bytes) ends in, read from
// its end: what a power cut leaves of the lines written since the last
// flush. -errno when it cannot be read.
long long nul_tail_of(int fd, std::uint64_t size) {
  std::uint64_t nuls = 0;
  char buf[4096];
  while (nuls < size) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof buf, size - nuls);
    const ssize_t n = fs().pread(fd, buf, size_t(want), off_t(size - nuls - want));
    if (n < 0) return n;
    if (std::uint64_t(n) != want) break;  // it changed meanwhile: taken as it is
    const std::uint64_t here = nul_tail(std::string_view(buf, size_t(n)));
    nuls += here;
    if (here < want) break;
  }
  return (long long)nuls;
}

// The first `length` bytes of the file open on `fd`, or -errno.
int read_head(int fd, std::uint64_t length, std::string* bytes) {
  bytes->assign(size_t(length), '\0');
  std::uint64_t done = 0;
  while (done < length) {
    const ssize_t n = fs().pread(fd, bytes->data() + done, size_t(length - done), off_t(done));
    if (n < 0 && n != -EINTR) return int(n);
    if (n == 0) return -EIO;
    if (n > 0) done += std::uint64_t(n);
  }
  return 0;
}

}  // namespace

std::optional<KeptLogName> kept_log_name(const std::string& name) {
  // "qiv1-" YYYYMMDD "-" HHMMSS "Z", then ".out" or "-N.out".
  constexpr size_t kStem = 21;
  if (name.size() < kStem + 4 || name.compare(0, 5, "qiv1-") != 0 || name[13] != '-' ||
      name[20] != 'Z')
    return std::nullopt;
  const auto digits = [](std::string_view d) {
    return !d.empty() &&
           std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(std::string_view(name).substr(5, 8)) || !digits(std::string_view(name).substr(14, 6)))
    return std::nullopt;
  KeptLogName kept;
  const std::string_view rest = std::string_view(name).substr(kStem);
  if (rest != ".out") {
    if (rest.size() < 6 || rest.size() > 8 || rest[0] != '-' || !rest.ends_with(".out"))
      return std::nullopt;
    const std::string_view n = rest.substr(1, rest.size() - 5);
    if (!digits(n) || n[0] == '0') return std::nullopt;
    kept.sequence = std::atoi(std::string(n).c_str());
  }
  auto num = [&](size_t at, size_t len) { return std::atoi(name.substr(at, len).c_str()); };
  const ClockReading r{num(5, 4), num(9, 2), num(11, 2), num(14, 2), num(16, 2), num(18, 2), 0};
  if (r.year < 1970) return std::nullopt;
  // A real moment only: the time the fields make must give the same fields
  // back (no month 13, day 31 of a short month, hour 24 or second 60).
  kept.time = std::time_t(epoch_seconds(r));
  const ClockReading back = reading_at_epoch(epoch_seconds(r));
  if (back.year != r.year || back.month != r.month || back.day != r.day || back.hour != r.hour ||
      back.minute != r.minute || back.second != r.second)
    return std::nullopt;
  return kept;
}

std::time_t kept_log_time(const std::string& name) {
  const std::optional<KeptLogName> kept = kept_log_name(name);
  return kept ? kept->time : -1;
}

namespace {

constexpr std::string_view kNoteSuffix = ".repetitions";

// The note of the run of identical logs that begins with kept log `name`.
std::string note_name(const std::string& name) {
  return name.substr(0, name.size() - 4) + std::string(kNoteSuffix);
}

// Whether the log at `path` is one of a run that began at least one
// session: a line of it is the session step's line. A log that cannot be
// read counts as one, so a doubt never costs a measuring run's log.
bool began_a_session(const std::string& path) {
  const int fd = fs().open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  const std::string line = "\n" + std::string(execlog::kSessionStepLine) + "\r\n";
  std::string seen;  // what is read and may still hold the line's beginning
  char buf[65536];
  bool found = false;
  for (;;) {
    const ssize_t n = read_fully(fd, buf, sizeof buf);
    if (n < 0) {
      found = true;
      break;
    }
    seen.append(buf, size_t(n));
    if (seen.find(line) != std::string::npos) {
      found = true;
      break;
    }
    if (size_t(n) < sizeof buf) break;
    seen.erase(0, seen.size() - (line.size() - 1));
  }
  fs().close(fd);
  return found;
}

// Whether the files at `a` and `b` hold the same bytes; false when either
// cannot be read.
bool same_bytes(const std::string& a, const std::string& b) {
  const int fa = fs().open(a, O_RDONLY | O_CLOEXEC);
  if (fa < 0) return false;
  const int fb = fs().open(b, O_RDONLY | O_CLOEXEC);
  if (fb < 0) {
    fs().close(fa);
    return false;
  }
  bool same = true;
  char ba[16384], bb[16384];
  for (;;) {
    const ssize_t na = read_fully(fa, ba, sizeof ba);
    const ssize_t nb = read_fully(fb, bb, sizeof bb);
    if (na < 0 || nb < 0 || na != nb || std::memcmp(ba, bb, size_t(na)) != 0) {
      same = false;
      break;
    }
    if (size_t(na) < sizeof ba) break;
  }
  fs().close(fa);
  fs().close(fb);
  return same;
}

// The most starts a note may count: a larger number is no count of keep-log's.
constexpr int kMostStarts = 1000000000;

// The count of starts a note gives (its first number): 0 when there is
// none, -1 when it is out of range (the note is damaged).
int note_count(const std::string& path) {
  const int fd = fs().open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[16] = {};
  const ssize_t n = read_fully(fd, buf, sizeof buf - 1);
  fs().close(fd);
  long long v = 0;
  for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) {
    v = v * 10 + (buf[i] - '0');
    if (v > kMostStarts) return -1;
  }
  return int(v);
}

std::string moment(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

struct Kept {
  KeptLogName at;
  std::string name;
  bool session = true;
  bool removed = false;
};

// The history held to its bounds after `just` was kept (see keep_log.h).
// Adds what it removes to `r`; the first trouble goes to `r->error`.
void hold_to_bounds(const KeepLogSettings& settings, const std::string& just, std::time_t now,
                    KeepLogResult* r) {
  const auto path = [&](const std::string& n) { return settings.history + "/" + n; };
  std::vector<std::string> names;
  if (const int e = fs().list(settings.history, &names); e) {
    r->error = "impossible de lire l'historique " + settings.history + " : " + why(e);
    return;
  }
  // The kept logs other than the one just kept, oldest first. Only regular
  // files are logs: anything else of that name is left alone and not counted.
  std::vector<Kept> kept;
  for (const std::string& n : names) {
    const std::optional<KeptLogName> at = kept_log_name(n);
    if (at && n != just && is_regular_no_follow(path(n))) kept.push_back({*at, n});
  }
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    return a.at.time != b.at.time ? a.at.time < b.at.time : a.at.sequence < b.at.sequence;
  });
  for (Kept& k : kept) k.session = began_a_session(path(k.name));
  const bool just_session = began_a_session(path(just));

  auto remove = [&](Kept& k) {
    const int e = fs().unlink(path(k.name));
    if (e) {
      if (r->error.empty()) r->error = "impossible de retirer " + path(k.name) + " : " + why(e);
      return;
    }
    k.removed = true;
    ++r->removed;
  };

  // A repeat of a start that stopped before its first session: of the run
  // of identical logs it ends, the first and this one stay.
  std::optional<size_t> first;
  if (!just_session && !kept.empty() && !kept.back().session &&
      same_bytes(path(kept.back().name), path(just))) {
    first = kept.size() - 1;
    while (*first > 0 && !kept[*first - 1].session &&
           same_bytes(path(kept[*first - 1].name), path(kept[*first].name)))
      --*first;
    const std::string note_path = path(note_name(kept[*first].name));
    int noted = note_count(note_path);
    if (noted < 0) {
      r->message +=
          " ; " + note_path + " illisible (nombre hors limites), compte repris des journaux";
      noted = 0;
    }
    const int before = std::min(kMostStarts, std::max(noted, int(kept.size() - *first)));
    for (size_t i = *first + 1; i < kept.size(); ++i) remove(kept[i]);
    r->repeated = before + 1;
  }

  // The bounds, each kind of log on its own, the newest first.
  for (const bool session : {true, false}) {
    const int room = std::max(1, settings.keep_count) - (just_session == session ? 1 : 0);
    int newer = 0;
    for (auto k = kept.rbegin(); k != kept.rend(); ++k) {
      if (k->removed || k->session != session) continue;
      const bool too_many = newer++ >= room;
      const bool too_old =
          settings.keep_days > 0 && now - k->at.time > std::time_t(settings.keep_days) * 86400;
      if (too_many || too_old) remove(*k);
    }
  }

  // The run's note, while its first log stays.
  std::string note;
  if (first && !kept[*first].removed) {
    const Kept& f = kept[*first];
    note = note_name(f.name);
    const std::string text =
        std::to_string(r->repeated) +
        " lancements de suite arretes avant leur premiere session, aux journaux "
        "identiques, gardes du " +
        moment(f.at.time) + " au " + moment(now) + " TU : seuls le premier (" + f.name +
        ") et le dernier (" + just + ") restent\n";
    if (const int e = safe_write::replace_file(settings.history, note, text); e && r->error.empty())
      r->error = "impossible d'ecrire " + path(note) + " : " + why(e);
    r->message += " ; identique aux precedents, sans session : " + std::to_string(r->repeated) +
                  " lancements de suite, le premier (" + f.name + ") et le dernier gardes";
  }

  // The notes of runs whose first log is gone.
  for (const std::string& n : names) {
    if (!n.ends_with(kNoteSuffix) || n == note) continue;
    const std::string log = n.substr(0, n.size() - kNoteSuffix.size()) + ".out";
    if (!kept_log_name(log) || log == just) continue;
    const auto it =
        std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.name == log; });
    if (it != kept.end() ? !it->removed : exists_no_follow(path(log))) continue;
    if (is_regular_no_follow(path(n))) fs().unlink(path(n));
  }
  if (r->removed)
    r->message += " ; " + std::to_string(r->removed) + " ancien(s) journal(aux) retire(s)";
}

}  // namespace

KeepLogResult keep_previous_log(const KeepLogSettings& settings, std::time_t now) {
  KeepLogResult r;
  auto fail = [&r](std::string text) {
    r.ok = false;
    r.error = std::move(text);
    return r;
  };
  int e = 0;
  const std::string log = find_log(settings.pgm, &e);
  if (e) return fail("impossible de lire " + settings.pgm + " : " + why(e));
  if (log.empty()) {
    r.message = "pas de journal precedent (" + settings.pgm + "/" + kLogName + ")";
    return r;
  }
  const std::string from = settings.pgm + "/" + log;
  if (!is_regular_no_follow(from)) {
    return fail(from + " n'est pas un fichier ordinaire ; laisse tel quel");
  }
  // Never the log of a running controller: it is its current log.
  long holder = 0;
  const int lock = hold_station(settings.pgm, &holder);
  if (lock == -2) {
    r.message = from + " laisse en place : un controleur" +
                (holder > 0 ? " (pid " + std::to_string(holder) + ")" : std::string()) +
                " tient la station et l'ecrit";
    return r;
  }
  struct Unlock {
    int fd;
    ~Unlock() {
      if (fd >= 0) fs().close(fd);
    }
  } unlock{lock};

  e = fs().mkdir(settings.history, 0755);
  if (e && e != -EEXIST) {
    return fail("impossible de creer l'historique " + settings.history + " : " + why(e) +
                " ; le journal reste dans " + settings.pgm);
  }
  if (!is_directory(settings.history)) {
    return fail(settings.history + " n'est pas un repertoire ; le journal reste dans " +
                settings.pgm);
  }

  // The name of the time it is kept; a second keep within the same second
  // gets "-1", "-2", ...
  const std::string base = std::string("qiv1-") + stamp(now);
  std::string name, to;

  // A log that ends in NUL bytes (a power cut) is kept without them: its
  // bytes up to the cut, written anew, and only then the original removed.
  std::string head;
  std::uint64_t size = 0, nuls = 0;
  if (const int in = fs().open(from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); in >= 0) {
    struct stat st {};
    if (fs().fstat(in, &st) == 0) {
      size = std::uint64_t(st.st_size);
      const long long t = nul_tail_of(in, size);
      if (t > 0 && read_head(in, size - std::uint64_t(t), &head) == 0) nuls = std::uint64_t(t);
    }
    fs().close(in);
  }
  if (nuls > 0) {
    safe_write::remove_stale_temporaries(settings.history, safe_write::kToolTemporary);
    safe_write::Rules rules;
    rules.temporary = safe_write::kToolTemporary;
    for (int n = 0;; ++n) {
      name = base + (n ? "-" + std::to_string(n) : std::string()) + ".out";
      to = settings.history + "/" + name;
      e = safe_write::write(head, to, rules).error;
      if (e != -EEXIST || n >= 999) break;
    }
    if (e) {
      return fail("impossible de garder " + from + " dans " + settings.history + " : " + why(e) +
                  " ; le journal reste dans " + settings.pgm);
    }
    r.kept = name;
    if (const int u = fs().unlink(from); u) {
      return fail("journal garde sous " + to + " mais " + from + " n'a pu etre retire : " + why(u));
    }
    r.message = log + " garde sous " + to + " ; il finissait par " + std::to_string(nuls) +
                " octet(s) nul(s), des lignes perdues a une coupure de courant : garde sans eux, "
                "coupe a l'octet " +
                std::to_string(size - nuls);
    hold_to_bounds(settings, name, now, &r);
    if (!r.error.empty()) r.ok = false;
    return r;
  }

  for (int n = 0;; ++n) {
    name = base + (n ? "-" + std::to_string(n) : std::string()) + ".out";
    to = settings.history + "/" + name;
    e = fs().rename_noreplace(from, to);
    if (e != -EEXIST || n >= 999) break;
  }
  if (e == -EXDEV || e == -EINVAL || e == -ENOSYS) {
    // Another file system (or one without the no-replace rename): copy,
    // flush, and only then remove the original.
    safe_write::remove_stale_temporaries(settings.history, safe_write::kToolTemporary);
    for (int n = 0;; ++n) {
      name = base + (n ? "-" + std::to_string(n) : std::string()) + ".out";
      to = settings.history + "/" + name;
      e = copy_flushed(from, to);
      if (e != -EEXIST || n >= 999) break;
    }
    if (!e) {
      const int u = fs().unlink(from);
      if (u) {
        r.kept = name;
        return fail("journal copie sous " + to + " mais " + from +
                    " n'a pu etre retire : " + why(u));
      }
    }
  }
  if (e) {
    return fail("impossible de garder " + from + " dans " + settings.history + " : " + why(e) +
                " ; le journal reste dans " + settings.pgm);
  }
  r.kept = name;
  r.message = log + " garde sous " + to;

  hold_to_bounds(settings, name, now, &r);
  if (!r.error.empty()) r.ok = false;
  return r;
}

namespace {

// A whole number of at least `least`, or -1.
int whole_at_least(const std::string& text, int least) {
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
  }
  const int v = std::atoi(text.c_str());
  return v >= least ? v : -1;
}

}  // namespace

int keep_log(const Args& args) {
  KeepLogSettings s;
  std::string station;
  // The bounds from the environment (the service's /etc/default/qiv1),
  // then from the options.
  struct Bound {
    const char* env;
    const char* option;
    int* value;
    int least;
  };
  const Bound bounds[] = {{"QIV1_HISTORY_COUNT", "--count", &s.keep_count, 1},
                          {"QIV1_HISTORY_DAYS", "--days", &s.keep_days, 0}};
  for (const Bound& b : bounds) {
    if (const char* v = std::getenv(b.env); v && *v) {
      const int n = whole_at_least(v, b.least);
      if (n < 0) {
        std::fprintf(stderr, "qivstation keep-log : %s=\"%s\" incorrect, %d garde\n", b.env, v,
                     *b.value);
      } else {
        *b.value = n;
      }
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const Bound* bound = nullptr;
    for (const Bound& b : bounds) {
      if (args[i] == b.option) bound = &b;
    }
    if (bound) {
      const int n = i + 1 < args.size() ? whole_at_least(args[i + 1], bound->least) : -1;
      if (n < 0) {
        std::fprintf(stderr, "qivstation keep-log : %s attend un nombre entier (au moins %d)\n",
                     bound->option, bound->least);
        return 2;
      }
      *bound->value = n;
      ++i;
    } else if (station.empty() && !args[i].starts_with("--")) {
      station = args[i];
    } else {
      std::fprintf(stderr, "usage : qivstation keep-log [REP] [--count N] [--days J]\n");
      return 2;
    }
  }
  // Without a directory the current one is the station's pgm.
  if (station.empty()) {
    s.pgm = ".";
    s.history = std::string("../") + kHistoryFolder;
  } else {
    s.pgm = station + "/pgm";
    s.history = station + "/" + kHistoryFolder;
  }
  const KeepLogResult r = keep_previous_log(s, std::time(nullptr));
  // Everything goes to standard error: run by the service before the
  // controller, standard output is the station's screen, which is the
  // controller's alone; standard error is the journal.
  if (!r.message.empty()) std::fprintf(stderr, "qivstation keep-log : %s\n", r.message.c_str());
  if (!r.ok) std::fprintf(stderr, "qivstation keep-log : %s\n", r.error.c_str());
  return r.ok ? 0 : 1;
}

}  // namespace qiv::station_tool
