#include "qivstation/keep_log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/safe_write.h"
#include "qivstation/tool.h"

namespace qiv::station_tool {
namespace {

constexpr const char* kLogName = "qiv1.out";

std::string why(int negative_errno) { return std::strerror(-negative_errno); }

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

}  // namespace

std::time_t kept_log_time(const std::string& name) {
  // qiv1-YYYYMMDD-HHMMSSZ.out, with an optional "-N" before ".out".
  if (name.size() < 25 || name.compare(0, 5, "qiv1-") != 0 || name[13] != '-' || name[20] != 'Z' ||
      !name.ends_with(".out"))
    return -1;
  for (int i : {5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19}) {
    if (name[size_t(i)] < '0' || name[size_t(i)] > '9') return -1;
  }
  auto num = [&](size_t at, size_t len) { return std::atoi(name.substr(at, len).c_str()); };
  const ClockReading r{num(5, 4), num(9, 2), num(11, 2), num(14, 2), num(16, 2), num(18, 2), 0};
  return std::time_t(epoch_seconds(r));
}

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
        return fail("journal copie sous " + to + " mais " + from + " n'a pu etre retire : " +
                    why(u));
      }
    }
  }
  if (e) {
    return fail("impossible de garder " + from + " dans " + settings.history + " : " + why(e) +
                " ; le journal reste dans " + settings.pgm);
  }
  r.kept = name;
  r.message = log + " garde sous " + to;

  // The bounds, over the kept logs only (other files of the folder are the
  // operator's): the newest first, the one just kept always stays.
  std::vector<std::string> names;
  e = fs().list(settings.history, &names);
  if (e) return fail("impossible de lire l'historique " + settings.history + " : " + why(e));
  std::vector<std::pair<std::time_t, std::string>> kept;
  for (const std::string& n : names) {
    const std::time_t t = kept_log_time(n);
    if (t >= 0 && n != name) kept.emplace_back(t, n);
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second > b.second;
  });
  const size_t others = size_t(std::max(1, settings.keep_count) - 1);
  std::string trouble;
  for (size_t i = 0; i < kept.size(); ++i) {
    const bool too_many = i >= others;
    const bool too_old = settings.keep_days > 0 && now - kept[i].first > std::time_t(settings.keep_days) * 86400;
    if (!too_many && !too_old) continue;
    const std::string path = settings.history + "/" + kept[i].second;
    if (!is_regular_no_follow(path)) continue;
    e = fs().unlink(path);
    if (e) {
      if (trouble.empty()) trouble = "impossible de retirer " + path + " : " + why(e);
    } else {
      ++r.removed;
    }
  }
  if (r.removed) r.message += " ; " + std::to_string(r.removed) + " ancien(s) journal(aux) retire(s)";
  if (!trouble.empty()) return fail(trouble);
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
