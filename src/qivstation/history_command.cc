// `qivstation history`: its command line, the system it reads through,
// its exit status and where its report goes.
#include <sys/statvfs.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "monitoring/station_watch.h"
#include "platform/clock.h"
#include "platform/clock_sync.h"
#include "platform/errno_text.h"
#include "platform/file_system.h"
#include "platform/safe_write.h"
#include "platform/station_lock.h"
#include "qivstation/history.h"
#include "qivstation/history_html.h"
#include "qivstation/history_json.h"
#include "qivstation/history_sources.h"
#include "qivstation/history_text.h"
#include "qivstation/programme.h"
#include "qivstation/tool.h"

namespace qiv::station_tool {
namespace {

constexpr int kDefaultDays = 14;
constexpr int kMaxDays = 3660;
constexpr const char* kDefaultStatusDir = "/run/qiv1";

const char* usage_text() {
  return "usage : qivstation history [REP] [--days N] [--from AAAA-MM-JJ] [--html FICHIER] "
         "[--json] "
         "[--status REP_ETAT]\n";
}

// Midnight is appended so that parse_moment, which reads a full date and time, can check the date.
// On failure *d is left as it was.
bool parse_day(const std::string& text, Day* d) {
  Moment m = 0;
  if (!parse_moment(text + " 00:00:00", &m)) return false;
  *d = day_of(m);
  return true;
}

}  // namespace

HistorySources HistorySources::system() {
  HistorySources s;
  s.lock_holder = [](const std::string& path) { return lock_holder_of(path); };
  s.suspended = [](long pid) { return process_suspended(pid); };
  // A statvfs failure gives nullopt rather than 0, so a volume that could not be measured is not
  // taken for a full one.
  s.free_bytes = [](const std::string& dir) -> std::optional<std::int64_t> {
    struct statvfs st {};
    if (fs().statvfs(dir, &st) != 0) return std::nullopt;
    // f_bavail counts the blocks open to unprivileged processes, in units of f_frsize; f_bsize
    // stands in when f_frsize is 0. Both factors are widened to 64 bits before the product, which
    // could overflow a narrower type.
    return std::int64_t(st.f_bavail) * std::int64_t(st.f_frsize ? st.f_frsize : st.f_bsize);
  };
  s.clock_synchronised = [] { return qiv::clock_synchronised(); };
  const monitoring::WatchSettings settings = monitoring::settings_from_environment("", nullptr);
  s.status_dir = settings.status_dir.empty() ? kDefaultStatusDir : settings.status_dir;
  s.min_free_bytes = settings.min_free_bytes;
  s.clock_check = settings.clock_check;
  s.station = settings.station;
  return s;
}

// Gives 2 when no log could be read, 1 when something calls for attention and 0 otherwise. Files
// held but archived later are forgiven: 5 held and 3 archived later give 1, 5 and 5 give 0. A cut
// session does not raise the status by itself.
int history_status(const History& h) {
  if (!h.readable) return 2;
  if (h.controller.state == ControllerState::kHung) return 1;
  for (const HistoryRow& r : h.rows) {
    if (r.kind == RowKind::kMissed || r.kind == RowKind::kFailed) return 1;
    if (r.held > r.archived_later) return 1;
  }
  return 0;
}

int run_history(const Args& args, Moment now, const HistorySources& sources, std::string* out,
                std::string* err) {
  std::string dir, html;
  bool dir_given = false, json = false;
  int days = kDefaultDays;
  std::optional<Day> from;
  HistorySources used = sources;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--days" || a == "--from" || a == "--html" || a == "--status") {
      // The next argument is taken as the value whatever it looks like: "--html --json" names a
      // page "--json".
      if (i + 1 >= args.size()) {
        *err += "qivstation history : " + a + " demande une valeur\n" + usage_text();
        return 2;
      }
      const std::string& v = args[++i];
      if (a == "--days") {
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 10);
        // strtol accepts an empty string with *end at '\0', hence the separate test. A number too
        // large for long comes back as LONG_MAX and fails the upper bound, so the narrowing to int
        // below stays in range.
        if (v.empty() || *end != '\0' || n < 1 || n > kMaxDays) {
          *err += "qivstation history : --days attend un nombre de 1 à " +
                  std::to_string(kMaxDays) + ", pas « " + v + " »\n";
          return 2;
        }
        days = int(n);
      } else if (a == "--from") {
        Day d = 0;
        if (!parse_day(v, &d)) {
          *err +=
              "qivstation history : --from attend une date AAAA-MM-JJ (TU), pas « " + v + " »\n";
          return 2;
        }
        from = d;
      } else if (a == "--status") {
        used.status_dir = v;
      } else {
        html = v;
      }
    } else if (a == "--json") {
      json = true;
    } else if (!a.empty() && a[0] == '-') {
      *err += "qivstation history : option inconnue : " + a + "\n" + usage_text();
      return 2;
    } else if (!dir_given) {
      dir = a;
      dir_given = true;
    } else {
      *err += "qivstation history : un seul répertoire\n" + std::string(usage_text());
      return 2;
    }
  }
  // Without --from, the days up to today.
  const Day first = from ? *from : day_of(now) - (days - 1);
  // Both ends are included: 14 days from the 1st end on the 14th. With --from, the last day may
  // lie after today.
  const Day last = first + (days - 1);
  const History h = read_history(dir_given ? dir : ".", first, last, now, used);
  *out += json ? history_json(h) : history_text(h);
  if (!html.empty()) {
    // Splits the path for replace_file: "page.html" gives "." and "page.html", "/page.html" gives
    // "/" and "page.html", "out/page.html" gives "out" and "page.html".
    const size_t slash = html.rfind('/');
    const std::string page_dir = slash == std::string::npos ? "."
                                 : slash == 0               ? "/"
                                                            : html.substr(0, slash);
    const std::string page_name = slash == std::string::npos ? html : html.substr(slash + 1);
    // The result is 0 or a negative errno, hence errno_text(-e). The report is already in *out by
    // now, so it is still printed when the page cannot be written.
    const int e = safe_write::replace_file(page_dir, page_name, history_html(h));
    if (e != 0) {
      *err += "qivstation history : impossible d'écrire " + html + " : " + errno_text(-e) + "\n";
      return 2;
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
