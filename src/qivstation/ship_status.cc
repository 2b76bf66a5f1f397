/*
 * Writes a shipping status as JSON and as Prometheus metrics, and turns the JSON read back from
 * disk into the lines and warnings of a report. The reader requires every key the writer puts out,
 * with null standing for an unknown value, so a key added, renamed or dropped on one side must
 * change on the other. While reading, small checking helpers throw a private exception at the
 * first wrong field, and the parser turns it into a message. The report opens the file with a size
 * bound, parses it, and then words what it found; a missing file or an unconfigured shipping gives
 * an empty report, a bad file a warning.
 */
#include "qivstation/ship_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "monitoring/station_status.h"
#include "platform/errno_text.h"
#include "platform/file_system.h"
#include "platform/safe_write.h"
#include "qivcmd/listing.h"

namespace qiv::station_tool {
namespace {

using Json = nlohmann::ordered_json;

// In bytes. ship_report reads up to one byte more than this, which is how it tells a file that
// just fits from one that is too large.
constexpr size_t kLargestStatus = 65536;

// An empty optional is written as null instead of leaving its key out, because member() refuses a
// missing key when the file is read back.
template <typename T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}
Json moment_or_null(const std::optional<std::time_t>& t) {
  return t ? Json(monitoring::iso_utc(*t)) : Json(nullptr);
}

// A field that is wrong: what is said of it.
struct Refused {
  std::string why;
};
// Marked noreturn because its callers go on as if the check had passed: moment(), for one, reads
// *t right after it.
[[noreturn]] void refuse(const std::string& key, const std::string& what) {
  throw Refused{key + " : " + what};
}

// The reference points into `object` and lives no longer than it. `path` serves the message alone:
// a missing files key under backlog gives "backlog.files : manque". A key that is present with
// null is returned, and the caller decides whether null is allowed.
const Json& member(const Json& object, const std::string& path, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) refuse(path.empty() ? key : path + "." + key, "manque");
  return *it;
}
// Takes whole numbers within low and high, both included. 1.5 is refused, and so is 1e3, which the
// JSON library holds as floating point.
long long integer(const Json& v, const std::string& key, long long low, long long high) {
  long long n = 0;
  // Asked first, since is_number_integer() is true for unsigned values as well. Above LLONG_MAX
  // the cast would turn the number negative, so 9223372036854775808 is refused before it.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > std::uint64_t(LLONG_MAX)) refuse(key, "hors des bornes");
    n = (long long)u;
  } else if (v.is_number_integer()) {
    n = v.get<std::int64_t>();
  } else {
    refuse(key, "nombre entier attendu");
  }
  if (n < low || n > high) refuse(key, "hors des bornes");
  return n;
}
std::time_t moment(const Json& v, const std::string& key) {
  if (!v.is_string()) refuse(key, "date attendue");
  const std::optional<std::time_t> t = monitoring::parse_iso_utc(v.get<std::string>());
  if (!t) refuse(key, "date AAAA-MM-JJTHH:MM:SSZ attendue");
  return *t;
}
// Null means no date, but any other value must be a well-formed one; a bad date is never read as
// none.
std::optional<std::time_t> moment_or_none(const Json& v, const std::string& key) {
  if (v.is_null()) return std::nullopt;
  return moment(v, key);
}
// Null gives an empty string, the reverse of ship_status_json, which writes an empty destination
// or error as null.
std::string text(const Json& v, const std::string& key) {
  if (v.is_null()) return {};
  if (!v.is_string()) refuse(key, "texte attendu");
  return v.get<std::string>();
}

class Prom {
 public:
  // Written even when no sample follows, so the metric's name and help stay in the file while its
  // value is unknown.
  void metric(const char* name, const char* help) {
    text_ += std::string("# HELP ") + name + ' ' + help + "\n# TYPE " + name + " gauge\n";
  }
  void sample(const char* name, double value) {
    char number[64];
    // 17 significant digits carry a double without loss. The default 6 would write the timestamp
    // 1700000123 as 1.7e+09.
    std::snprintf(number, sizeof number, "%.17g", value);
    text_ += std::string(name) + ' ' + number + '\n';
  }
  // The metric, with its sample when known.
  void gauge(const char* name, const char* help, std::optional<double> value) {
    metric(name, help);
    if (value) sample(name, *value);
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Keeps an unknown date empty so that gauge() leaves the sample out; a 0 would read as a date in
// 1970.
std::optional<double> as_value(const std::optional<std::time_t>& t) {
  return t ? std::optional<double>(double(*t)) : std::nullopt;
}

// Counts in units of 1024 * 1024 and rounds down: 2621440 bytes, two and a half units, give "2
// Mo". The count must not be negative, as the cast to unsigned would make it huge;
// parse_ship_status keeps its byte counts at 0 or more.
std::string megabytes(std::int64_t bytes) {
  if (bytes < 1024 * 1024) return cmd::group_digits(std::uint64_t(bytes)) + " octets";
  return cmd::group_digits(std::uint64_t(bytes / (1024 * 1024))) + " Mo";
}

// Rounds down to the smaller unit shown: 59 gives "0 min", 100000 gives "27 h 46 min" and 300000
// gives "3 j 11 h". A negative span, from a date ahead of the clock, counts as 0.
std::string duration(std::time_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds < 3600) return std::to_string(seconds / 60) + " min";
  if (seconds < 3 * 86400)
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
  return std::to_string(seconds / 86400) + " j " + std::to_string(seconds / 3600 % 24) + " h";
}

}  // namespace

std::string ship_status_json(const ShipStatus& s) {
  // The JSON library makes an object of a brace list only when each item is a pair starting with a
  // string; one item of another shape would turn the whole list into an array.
  const Json j = {
      {"version", kShipStatusVersion},
      {"updated", monitoring::iso_utc(s.updated)},
      {"configured", s.configured},
      {"destination", s.destination.empty() ? Json(nullptr) : Json(s.destination)},
      {"outcome", std::string(kShipOutcomes[int(s.outcome)])},
      {"last_success", moment_or_null(s.last_success)},
      {"failing_since", moment_or_null(s.failing_since)},
      {"last_error", s.last_error.empty() ? Json(nullptr) : Json(s.last_error)},
      {"last_check", moment_or_null(s.last_check)},
      {"backlog",
       {{"files", s.backlog_files},
        {"bytes", s.backlog_bytes},
        {"oldest", moment_or_null(s.backlog_oldest)},
        {"max_age", s.backlog_max_age}}},
      {"verified", {{"files", s.verified_files}, {"bytes", s.verified_bytes}}},
      {"last_run",
       {{"shipped_files", s.shipped_files},
        {"shipped_bytes", s.shipped_bytes},
        {"removed_files", s.removed_files},
        {"removed_bytes", s.removed_bytes}}},
      {"keep_days", or_null(s.keep_days)},
  };
  // Every text is shown as \u escapes beyond ASCII: the file is ASCII.
  return j.dump(2, ' ', true, Json::error_handler_t::replace) + "\n";
}

std::string ship_status_prom(const ShipStatus& s) {
  Prom p;
  p.gauge("qiv1_ship_configured", "1 when QIV1_SHIP_TO names a destination.", s.configured ? 1 : 0);
  p.gauge("qiv1_ship_status_updated_timestamp_seconds", "When this file was written.",
          double(s.updated));
  const bool configured = s.configured;
  // Drops the sample when shipping is not configured, so default counts of 0 are not published as
  // measurements. The dates do not pass through it: they are optional already.
  auto known = [&](double v) { return configured ? std::optional<double>(v) : std::nullopt; };
  // A partial run counts as a success here, since only kFailed gives 0; what it left behind shows
  // in the backlog metrics.
  p.gauge("qiv1_ship_last_run_success",
          "1 when the last run reached the destination without error.",
          known(s.outcome == ShipOutcome::kFailed ? 0 : 1));
  p.gauge("qiv1_ship_last_success_timestamp_seconds",
          "When a run last reached the destination without error.", as_value(s.last_success));
  p.gauge("qiv1_ship_failing_since_timestamp_seconds",
          "Since when shipping fails (no sample while it does not).", as_value(s.failing_since));
  p.gauge("qiv1_ship_backlog_files", "Files of the archive not yet checked at the destination.",
          known(double(s.backlog_files)));
  p.gauge("qiv1_ship_backlog_bytes", "Bytes of the archive not yet checked at the destination.",
          known(double(s.backlog_bytes)));
  p.gauge("qiv1_ship_backlog_oldest_timestamp_seconds",
          "Modification time of the oldest file not yet shipped (no sample when none waits).",
          as_value(s.backlog_oldest));
  p.gauge("qiv1_ship_backlog_max_age_seconds",
          "The backlog age that warns (QIV1_SHIP_MAX_AGE_HOURS).",
          known(double(s.backlog_max_age)));
  p.gauge("qiv1_ship_verified_files", "Files of the archive checked at the destination.",
          known(double(s.verified_files)));
  p.gauge("qiv1_ship_verified_bytes",
          "Bytes of the archive checked at the destination (what retention could free).",
          known(double(s.verified_bytes)));
  p.gauge("qiv1_ship_last_run_files_shipped", "Files the last run shipped and checked.",
          known(double(s.shipped_files)));
  p.gauge("qiv1_ship_last_run_bytes_shipped", "Bytes the last run shipped and checked.",
          known(double(s.shipped_bytes)));
  p.gauge("qiv1_ship_last_run_files_removed",
          "Files the last run's retention removed from the archive.",
          known(double(s.removed_files)));
  p.gauge("qiv1_ship_last_run_bytes_removed",
          "Bytes the last run's retention removed from the archive.",
          known(double(s.removed_bytes)));
  // A retention of 0 days is published as 0, and only an unset one has no sample.
  p.gauge("qiv1_ship_keep_days", "QIV1_KEEP_DAYS (no sample: everything is kept).",
          s.keep_days ? std::optional<double>(*s.keep_days) : std::nullopt);
  return p.text();
}

std::optional<ShipStatus> parse_ship_status(std::string_view bytes, std::string* why) {
  // With false as the last argument, malformed text yields a discarded value instead of an
  // exception.
  const Json j = Json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    *why = "pas un objet JSON";
    return std::nullopt;
  }
  // Only Refused is caught, so each value's type must be checked before get(), which throws the
  // library's own exception on a mismatch. A new field should go through the helpers above or make
  // that check itself.
  try {
    ShipStatus s;
    // Checked before the other fields, so a file of another layout is refused for its version and
    // not for some key it lacks.
    if (integer(member(j, "", "version"), "version", 0, INT_MAX) != kShipStatusVersion)
      refuse("version", "version " + std::to_string(kShipStatusVersion) + " attendue");
    s.updated = moment(member(j, "", "updated"), "updated");
    const Json& configured = member(j, "", "configured");
    if (!configured.is_boolean()) refuse("configured", "true ou false attendu");
    s.configured = configured.get<bool>();
    s.destination = text(member(j, "", "destination"), "destination");
    const Json& outcome = member(j, "", "outcome");
    bool known = false;
    // The index of the matching text becomes the enum value: "partial" is at 1, which is kPartial.
    // The table and the enum must therefore keep the same order. A value that is not a string
    // matches nothing and gets the same refusal as an unknown word.
    for (int i = 0; i < int(std::size(kShipOutcomes)); ++i) {
      if (outcome.is_string() && outcome.get<std::string>() == kShipOutcomes[i]) {
        s.outcome = ShipOutcome(i);
        known = true;
      }
    }
    if (!known) refuse("outcome", "ok, partial ou failed attendu");
    s.last_success = moment_or_none(member(j, "", "last_success"), "last_success");
    s.failing_since = moment_or_none(member(j, "", "failing_since"), "failing_since");
    s.last_error = text(member(j, "", "last_error"), "last_error");
    s.last_check = moment_or_none(member(j, "", "last_check"), "last_check");
    const Json& backlog = member(j, "", "backlog");
    if (!backlog.is_object()) refuse("backlog", "objet attendu");
    // The upper bound is LONG_MAX, not LLONG_MAX, so the cast loses nothing where long has 32
    // bits.
    s.backlog_files =
        long(integer(member(backlog, "backlog", "files"), "backlog.files", 0, LONG_MAX));
    s.backlog_bytes = integer(member(backlog, "backlog", "bytes"), "backlog.bytes", 0, LLONG_MAX);
    s.backlog_oldest = moment_or_none(member(backlog, "backlog", "oldest"), "backlog.oldest");
    // The lowest value is 1, unlike the counts around it: an age limit of 0 is refused.
    s.backlog_max_age =
        integer(member(backlog, "backlog", "max_age"), "backlog.max_age", 1, LLONG_MAX);
    const Json& verified = member(j, "", "verified");
    if (!verified.is_object()) refuse("verified", "objet attendu");
    s.verified_files =
        long(integer(member(verified, "verified", "files"), "verified.files", 0, LONG_MAX));
    s.verified_bytes =
        integer(member(verified, "verified", "bytes"), "verified.bytes", 0, LLONG_MAX);
    const Json& run = member(j, "", "last_run");
    if (!run.is_object()) refuse("last_run", "objet attendu");
    s.shipped_files = long(
        integer(member(run, "last_run", "shipped_files"), "last_run.shipped_files", 0, LONG_MAX));
    s.shipped_bytes =
        integer(member(run, "last_run", "shipped_bytes"), "last_run.shipped_bytes", 0, LLONG_MAX);
    s.removed_files = long(
        integer(member(run, "last_run", "removed_files"), "last_run.removed_files", 0, LONG_MAX));
    s.removed_bytes =
        integer(member(run, "last_run", "removed_bytes"), "last_run.removed_bytes", 0, LLONG_MAX);
    // The key must be there; null leaves keep_days empty, which is not the same as 0.
    if (const Json& k = member(j, "", "keep_days"); !k.is_null())
      s.keep_days = int(integer(k, "keep_days", 0, INT_MAX));
    return s;
  } catch (const Refused& r) {
    *why = r.why;
    return std::nullopt;
  }
}

ShipReport ship_report(const std::string& status_dir, std::time_t now) {
  ShipReport r;
  const std::string path = safe_write::join(status_dir, kShipStatusJson);
  // Without O_NONBLOCK, opening a FIFO of that name would wait for a writer and hang the status
  // command; the file type is checked once it is open.
  const int fd = fs().open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // No file means there is nothing to tell, so the report stays empty. Any other failure to open
  // is reported below.
  if (fd == -ENOENT) return r;
  std::string bytes;
  int rc = fd < 0 ? fd : 0;
  if (fd >= 0) {
    struct stat st {};
    rc = fs().fstat(fd, &st);
    if (rc == 0 && !S_ISREG(st.st_mode)) rc = -EINVAL;
    if (rc == 0) {
      // One byte over the limit: a read that fills all 65537 bytes proves the file too large
      // without reading the rest of it.
      bytes.assign(kLargestStatus + 1, '\0');
      const ssize_t n = read_fully(fd, bytes.data(), bytes.size());
      if (n < 0)
        rc = int(n);
      else if (size_t(n) > kLargestStatus)
        rc = -EFBIG;
      else
        bytes.resize(size_t(n));
    }
    // Reached after a failed check or read too, so the descriptor is closed on each path that
    // opened it.
    fs().close(fd);
  }
  std::string why;
  std::optional<ShipStatus> read;
  if (rc == 0)
    read = parse_ship_status(bytes, &why);
  else
    why = errno_text(-rc);
  // Failures to open, read or parse all end here, with the path and the reason in the line and a
  // short warning for the summary.
  if (!read) {
    r.lines = "envoi au centre : état illisible : " + path + " : " + why + "\n";
    r.warnings = ", état de l'envoi illisible";
    return r;
  }
  const ShipStatus& s = *read;
  // A status can exist while shipping is off; it then adds nothing, not even a warning about its
  // age.
  if (!s.configured) return r;
  std::string line = "envoi au centre (" + s.destination + ") : ";
  if (s.backlog_files == 0) {
    line += "rien en attente";
  } else {
    line += std::to_string(s.backlog_files) + " fichier(s) en attente (" +
            megabytes(s.backlog_bytes) + ")";
    if (s.backlog_oldest) line += ", le plus ancien du " + monitoring::iso_utc(*s.backlog_oldest);
  }
  line += ", " + std::to_string(s.verified_files) + " vérifié(s) au centre (" +
          megabytes(s.verified_bytes) + ")";
  line += s.last_success ? ", dernier envoi réussi " + monitoring::iso_utc(*s.last_success)
                         : ", aucun envoi réussi";
  r.lines = line + "\n";
  // Shown as soon as a failure is recorded, while the warning below waits until it has lasted
  // longer than kShipFailingWarns.
  if (s.failing_since)
    r.lines += "envoi en échec depuis " + monitoring::iso_utc(*s.failing_since) +
               (s.last_error.empty() ? "" : " : " + s.last_error) + "\n";
  // Also shown without a retention setting when the last run removed files, so a removal is not
  // passed over in silence.
  if (s.removed_files > 0 || s.keep_days)
    r.lines += "rétention (QIV1_KEEP_DAYS=" +
               (s.keep_days ? std::to_string(*s.keep_days) : std::string("non réglé")) +
               ") : " + std::to_string(s.removed_files) +
               " fichier(s) retiré(s) au dernier passage\n";
  r.lines += "état de l'envoi : " + monitoring::iso_utc(s.updated) + " (il y a " +
             duration(now - s.updated) + ")\n";

  // The three warnings are independent and may add up, each bringing its own leading comma. The
  // limit itself does not warn: with a maximum age of 21600 seconds, a file that has waited 21600
  // is on time and one at 21601 is late.
  if (s.backlog_oldest && now - *s.backlog_oldest > s.backlog_max_age)
    r.warnings +=
        ", envoi en retard : fichier en attente depuis " + duration(now - *s.backlog_oldest);
  if (s.failing_since && now - *s.failing_since > kShipFailingWarns)
    r.warnings += ", envoi en échec depuis " + duration(now - *s.failing_since);
  // Needed because a status stops changing when the runs stop: its content may look good long
  // after the last one.
  if (now - s.updated > kShipStatusStale)
    r.warnings += ", envoi sans nouvelles depuis " + duration(now - s.updated);
  // Filled for each configured status, whatever the disk's state, which is not looked at here.
  r.disk_hint = s.verified_bytes > 0
                    ? " (la rétention peut libérer " + megabytes(s.verified_bytes) +
                          " déjà vérifiés au centre : QIV1_KEEP_DAYS)"
                    : " (rien que la rétention puisse libérer : aucun fichier vérifié au centre)";
  return r;
}

}  // namespace qiv::station_tool
