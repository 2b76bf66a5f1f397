/*
 * Writes a station's status as JSON and as Prometheus text metrics, and reads the JSON back under
 * strict checks. Both writers start from the same StationStatus and keep no state between calls.
 * On the way back, parse_status_json parses the bytes and hands the tree to read_status, whose
 * helpers throw a Refusal naming the key at the first fault; parse_status_json turns it into an
 * empty result and a reason. A change to what status_json writes therefore needs the matching
 * change in read_status, bounds included. The text parsers for dates and programme times write
 * their result back and compare, so one value has one accepted spelling.
 */
#include "monitoring/station_status.h"

#include <climits>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "runtime/observer.h"

namespace qiv::monitoring {
namespace {

using Json = nlohmann::ordered_json;

// No session gives null for the whole object, while a session without an opening moment keeps its
// object and has a null starts_at. read_session restores the same distinction.
Json session_json(const std::optional<SessionMoment>& s) {
  if (!s) return nullptr;
  // A braced list of pairs that begin with strings becomes a JSON object; ordered_json keeps the
  // keys in the order written here.
  return Json{{"number", s->number},
              {"start", hms(s->start_second)},
              {"end", hms(s->end_second)},
              {"starts_at", s->starts_at ? Json(iso_utc(*s->starts_at)) : Json(nullptr)}};
}

// Empty must become null: the reader takes null as "not known" but refuses an empty string for
// keys such as station or software_version.
Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// Both branches are spelt as Json because the conditional operator needs one common type.
template <typename T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Kept apart from or_null, which would write a time_t as a bare number; moment accepts only the
// ISO text.
Json moment_or_null(const std::optional<std::time_t>& t) {
  return t ? Json(iso_utc(*t)) : Json(nullptr);
}

// One metric of the text format: its help, its type and its samples.
class Prom {
 public:
  // Must be called before the first sample of the same name, since the text format wants the type
  // ahead of the values. The help goes in unescaped, so it has to be a single line without
  // backslashes.
  void metric(const char* name, const char* type, const char* help) {
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    text_ += help;
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
  }
  // The labels come as one finished piece, braces included, with their values already escaped; an
  // empty string gives a sample without labels.
  void sample(const char* name, double value, const char* labels = "") {
    char number[64];
    // Seventeen significant digits bring any double back exactly, and a timestamp such as
    // 1798156800 prints as a plain integer without an exponent. Integers passed in as double are
    // exact up to 2^53.
    std::snprintf(number, sizeof number, "%.17g", value);
    text_ += name;
    text_ += labels;
    text_ += ' ';
    text_ += number;
    text_ += '\n';
  }
  std::string text() const { return text_; }

 private:
  std::string text_;
};

// A label's value in the text format: backslash, double quote and line
// feed escaped.
std::string label_value(const std::string& v) {
  // A backslash or quote gets a backslash in front and is then copied itself, so a"b becomes a\"b.
  // A line feed is replaced by two characters, so it must skip the copy.
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

// Turns a recorded stop into a French sentence. Causes known to stop_cause_named share the wording
// of stop_words; "port" and "lock" are refusals to start and carry a reason; any other cause is
// shown by its raw name, so that it is not lost.
std::string recorded_stop_words(const StopMoment& stop) {
  if (const std::optional<Stop::Cause> cause = stop_cause_named(stop.cause))
    return stop_words(Stop{*cause, stop.error, stop.place});
  if (stop.cause != "port" && stop.cause != "lock") return "arrêt (" + stop.cause + ")";
  std::string reason = stop.reason;
  // The reason is optional in the file, so a general phrase stands in when it is empty.
  if (reason.empty())
    reason = stop.cause == "port" ? "ligne du port inaccessible" : "verrou inaccessible";
  // Control characters become spaces, which keeps the sentence on one line. The cast matters:
  // where char is signed, the bytes of an accented letter are negative and would pass for control
  // characters.
  for (char& c : reason)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return "démarrage refusé : " + reason;
}

// Expects a second of the day, not negative: 30600 gives "08:30:00". The remainder by 100 holds
// the hours to two digits, so the text stays eight characters long, the shape second_of_day reads.
std::string hms(int s) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 3600 % 100, s / 60 % 60, s % 60);
  return text;
}

// Unlike hms, hours may pass 23 and the sign is kept, as programme times can lie outside the day:
// 90000 gives "25:00:00" and -3600 gives "-01:00:00".
std::string written_seconds(long long seconds) {
  // The magnitude is taken in unsigned arithmetic, because negating the lowest long long would
  // overflow.
  const unsigned long long a =
      seconds < 0 ? 0ULL - (unsigned long long)seconds : (unsigned long long)seconds;
  char text[48];
  std::snprintf(text, sizeof text, "%s%02llu:%02llu:%02llu", seconds < 0 ? "-" : "", a / 3600,
                a / 60 % 60, a % 60);
  return text;
}

// The inverse of written_seconds. Positions are counted from the end, since only the hours vary in
// length. "-01:30:00" loses its sign, gives 1, 30 and 0, hence 5400, and returns -5400. Anything
// else than the exact written form returns nothing.
std::optional<long long> parse_written_seconds(const std::string& text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string t = negative ? text.substr(1) : text;
  // At least two digits of hours, then ":MM:SS"; no more hours than a
  // session table's fields can give.
  if (t.size() < 8 || t.size() > 14 || t[t.size() - 3] != ':' || t[t.size() - 6] != ':')
    return std::nullopt;
  long long hours = 0;
  // Stops before the six characters of ":MM:SS". The length check above leaves two to eight digits
  // of hours, so the sum cannot overflow.
  for (size_t i = 0; i + 6 < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    hours = hours * 10 + (t[i] - '0');
  }
  // A pair that is not two digits yields 99, so the range check that follows refuses bad
  // characters and values above 59 alike.
  const auto two = [&](size_t at) {
    return t[at] >= '0' && t[at] <= '9' && t[at + 1] >= '0' && t[at + 1] <= '9'
               ? (t[at] - '0') * 10 + (t[at + 1] - '0')
               : 99;
  };
  const int m = two(t.size() - 5), sec = two(t.size() - 2);
  if (m > 59 || sec > 59) return std::nullopt;
  const long long v = hours * 3600 + m * 60 + sec;
  // Refuses other spellings of the same value: "012:00:00" would come back as "12:00:00", and
  // "-00:00:00" without its sign.
  if (written_seconds(negative ? -v : v) != text) return std::nullopt;
  return negative ? -v : v;
}

// The letters are compared as ASCII ranges rather than with isalnum, so the locale has no say and
// bytes above 127 are refused. None of the accepted characters needs escaping in JSON or in a
// metric label.
bool valid_station_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '_' || c == '-'))
      return false;
  return true;
}

// gmtime_r fills the local tm, so the result is in UTC and no static buffer is shared between
// threads.
std::string iso_utc(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Accepts just the text iso_utc would write for the same moment; anything else returns nothing.
std::optional<std::time_t> parse_iso_utc(const std::string& text) {
  ClockReading r;
  char z = 0;
  int n = 0;
  // The count of 7 covers the six numbers and the final letter, as %n is not counted. Comparing n
  // with the size refuses trailing text, and also a zero byte inside the string, where the scan
  // would stop early.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &r.year, &r.month, &r.day, &r.hour,
                  &r.minute, &r.second, &z, &n) != 7 ||
      z != 'Z' || size_t(n) != text.size())
    return std::nullopt;
  const std::time_t t = std::time_t(epoch_seconds(r));
  // Fields out of their ranges carry over in the calendar (month 13, hour
  // 25), and short fields pass the scan: only the text written back the
  // same is a date.
  if (iso_utc(t) != text) return std::nullopt;
  return t;
}

// Each top-level key is written even when its value is unknown, then as null, because read_status
// refuses a file that lacks one of the keys it fetches with member.
std::string status_json(const StationStatus& st) {
  Json j;
  j["version"] = kStatusVersion;
  j["pid"] = st.pid;
  j["boot_id"] = text_or_null(st.process.boot_id);
  j["start_time"] = or_null(st.process.start_time);
  j["pid_namespace"] = text_or_null(st.process.pid_namespace);
  j["boot_time"] = or_null(st.process.boot_time);
  j["station"] = text_or_null(st.station);
  j["software_version"] = text_or_null(st.software_version);
  if (st.executable)
    j["executable"] = Json{{"path", st.executable->path},
                           {"replaced", st.executable->replaced},
                           {"replaced_since", moment_or_null(st.executable->replaced_since)}};
  else
    j["executable"] = nullptr;
  j["updated"] = iso_utc(st.updated);
  j["deadline"] = st.deadline ? Json(iso_utc(*st.deadline)) : Json(nullptr);
  j["state"] = st.state;
  if (st.programme) {
    const ProgrammeFacts& p = *st.programme;
    // Made an array from the start, so that a programme of no sessions gives [] and not null,
    // which would mean that the table is unknown.
    Json table = Json::array();
    for (const ProgrammeSession& session : p.table)
      table.push_back(Json{{"number", session.number},
                           {"start", written_seconds(session.start)},
                           {"end", written_seconds(session.end)}});
    j["programme"] = Json{{"sessions", p.sessions},
                          {"can_open", p.can_open},
                          {"file", text_or_null(p.file)},
                          {"digest", text_or_null(p.digest)},
                          {"read", moment_or_null(p.read)},
                          // Unknown (an older writer's facts) rather than short.
                          {"table", p.table.size() == size_t(p.sessions) ? table : Json(nullptr)}};
  } else {
    j["programme"] = nullptr;
  }
  j["next_session"] = session_json(st.next_session);
  j["session"] = session_json(st.session);
  // Zero stands for no attempt under way and must become null: the reader accepts only 1 to
  // kDumpAttempts.
  j["dump_attempt"] = st.dump_attempt > 0 ? Json(st.dump_attempt) : Json(nullptr);
  j["port"] = or_null(st.port);
  if (st.last_dump) {
    const LastDump& d = *st.last_dump;
    j["last_dump"] = Json{{"ended", iso_utc(d.ended)}, {"outcome", d.ok ? "ok" : "failed"},
                          {"attempts", d.attempts},    {"listed", d.listed},
                          {"archived", d.archived},    {"held", d.held},
                          {"set_aside", d.set_aside}};
  } else {
    j["last_dump"] = nullptr;
  }
  j["unarchived"] = st.unarchived
                        ? Json{{"local", st.unarchived->local}, {"garde", st.unarchived->garde}}
                        : Json(nullptr);
  // The counters are written as they stand, but read_status checks them against each other: failed
  // dumps against sessions done, and missed sessions since the last good dump against all missed
  // ones.
  j["sessions_done"] = st.sessions_done;
  j["dumps_failed"] = st.dumps_failed;
  j["dumps_retried"] = st.dumps_retried;
  j["sessions_missed"] = st.sessions_missed;
  j["sessions_missed_since_ok"] = st.sessions_missed_since_ok;
  j["disk"] = Json{{"local", or_null(st.disk_local)},
                   {"DATA", or_null(st.disk_data)},
                   {"min_free", st.disk_floor},
                   {"low", st.disk_low},
                   {"local_error", text_or_null(st.disk_local_error)},
                   {"DATA_error", text_or_null(st.disk_data_error)}};
  j["clock_check"] = st.clock_check == ClockCheck::kOff ? "off" : "kernel";
  j["clock_synchronised"] = or_null(st.clock_synchronised);
  if (st.stop) {
    Json stop{{"cause", st.stop->cause}};
    // The details depend on the cause: error and place for "error", a reason for "port" and
    // "lock", nothing more for the others. read_status makes the same split.
    if (st.stop->cause == "error") {
      stop["error"] = st.stop->error;
      stop["place"] = st.stop->place;
    } else if (st.stop->cause == "port" || st.stop->cause == "lock") {
      stop["reason"] = st.stop->reason;
    }
    j["stop"] = stop;
  } else {
    j["stop"] = nullptr;
  }
  j["restart"] =
      st.restart
          ? Json{{"requested", iso_utc(st.restart->requested)},
                 {"after_session",
                  st.restart->after_session > 0 ? Json(st.restart->after_session) : Json(nullptr)}}
          : Json(nullptr);
  // Every text here is ASCII; a stray byte is replaced rather than thrown on.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Help and type are written for each metric whatever the status holds, but samples only where a
// value is known. A reader of the metrics thus sees a missing series instead of a false zero.
std::string status_prom(const StationStatus& st) {
  Prom p;
  // Only the state decides whether the controller counts as running; st.stop is not consulted
  // here.
  const bool up = st.state != "stopped";
  p.metric("qiv1_up", "gauge", "1 while the controller runs, 0 once it has stopped.");
  p.sample("qiv1_up", up ? 1 : 0);
  p.metric("qiv1_station_info", "gauge",
           "1, labelled with the station's name (QIV1_STATION) and the controller's version.");
  // Without a station name there is no info sample at all, even when the version is known.
  if (!st.station.empty()) {
    const std::string labels = "{station=\"" + label_value(st.station) + "\",version=\"" +
                               label_value(st.software_version) + "\"}";
    p.sample("qiv1_station_info", 1, labels.c_str());
  }
  p.metric("qiv1_executable_replaced", "gauge",
           "1 when the program file the controller runs was replaced or removed since it started "
           "(an upgrade not applied yet), else 0.");
  p.metric("qiv1_executable_replaced_timestamp_seconds", "gauge",
           "When the controller first saw its program file replaced or removed.");
  // No facts about the executable means neither sample; the timestamp also needs a moment at which
  // the replacement was seen.
  if (st.executable) {
    p.sample("qiv1_executable_replaced", st.executable->replaced ? 1 : 0);
    if (st.executable->replaced_since)
      p.sample("qiv1_executable_replaced_timestamp_seconds",
               double(*st.executable->replaced_since));
  }
  p.metric("qiv1_restart_pending", "gauge",
           "1 while a restart asked for (systemctl reload, qivstation apply) waits for its moment, "
           "else 0.");
  // Left out once the controller has stopped, when no restart can be waiting any more.
  if (up) p.sample("qiv1_restart_pending", st.restart ? 1 : 0);
  p.metric("qiv1_state", "gauge", "The controller's state: 1 for the current one.");
  // Each state gets a sample, 0 or 1, so a state that ends drops to 0 rather than vanishing. A new
  // state needs adding here and in kStates, or no sample would show 1 and the reader would refuse
  // the file.
  for (const char* s : {"waiting", "session", "dump", "stopped"}) {
    const std::string labels = std::string("{state=\"") + s + "\"}";
    p.sample("qiv1_state", st.state == s ? 1 : 0, labels.c_str());
  }
  p.metric("qiv1_status_updated_timestamp_seconds", "gauge", "When this file was written.");
  p.sample("qiv1_status_updated_timestamp_seconds", double(st.updated));
  p.metric("qiv1_status_deadline_timestamp_seconds", "gauge",
           "While the controller runs, when it writes this file again at the latest.");
  if (st.deadline) p.sample("qiv1_status_deadline_timestamp_seconds", double(*st.deadline));
  p.metric("qiv1_stop_info", "gauge",
           "1 once the controller has stopped, labelled with the stop's cause.");
  // The label set is built up piece by piece, for example {cause="error",error="5",place="120"};
  // the error and place appear for that cause alone.
  if (st.stop) {
    std::string labels = "{cause=\"" + st.stop->cause + "\"";
    if (st.stop->cause == "error")
      labels += ",error=\"" + std::to_string(st.stop->error) + "\",place=\"" +
                std::to_string(st.stop->place) + "\"";
    labels += "}";
    p.sample("qiv1_stop_info", 1, labels.c_str());
  }
  p.metric("qiv1_port_line", "gauge", "The port line as last written (0 or 1).");
  if (st.port) p.sample("qiv1_port_line", *st.port);
  p.metric("qiv1_last_dump_success", "gauge", "1 when the last dump passed, 0 when it failed.");
  p.metric("qiv1_last_dump_timestamp_seconds", "gauge", "When the last dump ended.");
  // The upper bound comes from kDumpAttempts, so the help follows the constant. The string is a
  // named variable to keep its characters alive during the call below.
  const std::string attempts_help =
      "Dump program runs of the last dump (1 to " + std::to_string(kDumpAttempts) + ").";
  p.metric("qiv1_last_dump_attempts", "gauge", attempts_help.c_str());
  p.metric("qiv1_last_dump_files_listed", "gauge", "The file count the last presence test read.");
  p.metric("qiv1_last_dump_files_archived", "gauge", "Received files archived by the last dump.");
  p.metric("qiv1_last_dump_files_held", "gauge",
           "Received files the last dump left in local, not archived.");
  p.metric("qiv1_last_dump_files_set_aside", "gauge",
           "Entries of local the last dump set aside in garde, not received files.");
  // Before the first dump ends, none of these seven samples is written; zeros here would read as a
  // failed dump at the start of 1970.
  if (st.last_dump) {
    p.sample("qiv1_last_dump_success", st.last_dump->ok ? 1 : 0);
    p.sample("qiv1_last_dump_timestamp_seconds", double(st.last_dump->ended));
    p.sample("qiv1_last_dump_attempts", st.last_dump->attempts);
    p.sample("qiv1_last_dump_files_listed", double(st.last_dump->listed));
    p.sample("qiv1_last_dump_files_archived", st.last_dump->archived);
    p.sample("qiv1_last_dump_files_held", st.last_dump->held);
    p.sample("qiv1_last_dump_files_set_aside", st.last_dump->set_aside);
  }
  p.metric("qiv1_files_unarchived", "gauge",
           "Received files outside the archive, in local or garde, as last counted.");
  // One metric with two samples told apart by the dir label, so the counts can be summed or looked
  // at separately.
  if (st.unarchived) {
    p.sample("qiv1_files_unarchived", st.unarchived->local, "{dir=\"local\"}");
    p.sample("qiv1_files_unarchived", st.unarchived->garde, "{dir=\"garde\"}");
  }
  p.metric("qiv1_sessions_total", "counter", "Sessions run and dumped since the start.");
  p.sample("qiv1_sessions_total", double(st.sessions_done));
  p.metric("qiv1_dumps_failed_total", "counter", "Dumps that failed since the start.");
  p.sample("qiv1_dumps_failed_total", double(st.dumps_failed));
  p.metric("qiv1_dumps_retried_total", "counter",
           "Dumps that passed, but only after more than one attempt, since the start.");
  p.sample("qiv1_dumps_retried_total", double(st.dumps_retried));
  p.metric("qiv1_sessions_missed_total", "counter",
           "Session windows that passed without the session running, since the start.");
  p.sample("qiv1_sessions_missed_total", double(st.sessions_missed));
  // A gauge, not a counter, because it falls back when a dump passes, and a counter may only rise
  // within a run.
  p.metric(
      "qiv1_sessions_missed_since_success", "gauge",
      "Session windows that passed without the session running, since the last dump that passed.");
  p.sample("qiv1_sessions_missed_since_success", double(st.sessions_missed_since_ok));
  p.metric("qiv1_programme_sessions", "gauge",
           "Sessions of the programme as the controller read it.");
  p.metric("qiv1_programme_sessions_openable", "gauge",
           "Sessions of the programme whose window the controller's clock readings can find open.");
  p.metric("qiv1_programme_read_timestamp_seconds", "gauge",
           "When the controller read its programme.");
  p.metric("qiv1_programme_info", "gauge",
           "1, labelled with the SHA-256 of the programme file the controller read (sha256sum's "
           "digest).");
  if (st.programme) {
    p.sample("qiv1_programme_sessions", st.programme->sessions);
    p.sample("qiv1_programme_sessions_openable", st.programme->can_open);
    if (st.programme->read)
      p.sample("qiv1_programme_read_timestamp_seconds", double(*st.programme->read));
    // The temporary label string lives until the end of the full statement, so the pointer from
    // c_str() stays valid throughout the call.
    if (!st.programme->digest.empty())
      p.sample("qiv1_programme_info", 1,
               ("{digest=\"" + label_value(st.programme->digest) + "\"}").c_str());
  }
  p.metric("qiv1_next_session_opens", "gauge",
           "1 when the session waited for will open, 0 when the controller waits for it for ever.");
  // Three outcomes: no session waited for gives no sample, a session without an opening moment
  // gives 0, and one with a moment gives 1 and the timestamp below.
  if (st.next_session) p.sample("qiv1_next_session_opens", st.next_session->starts_at ? 1 : 0);
  p.metric("qiv1_next_session_timestamp_seconds", "gauge",
           "When the controller opens the window of the session waited for.");
  if (st.next_session && st.next_session->starts_at)
    p.sample("qiv1_next_session_timestamp_seconds", double(*st.next_session->starts_at));
  p.metric("qiv1_disk_free_bytes", "gauge", "Free bytes of the station's directories.");
  // Unknown free space leaves its sample out, since 0 would look like a full disk; the error texts
  // feed the separate unreadable metric.
  if (st.disk_local) p.sample("qiv1_disk_free_bytes", double(*st.disk_local), "{dir=\"local\"}");
  if (st.disk_data) p.sample("qiv1_disk_free_bytes", double(*st.disk_data), "{dir=\"DATA\"}");
  p.metric("qiv1_directory_unreadable", "gauge",
           "1 when the free space of local or DATA cannot be read (absent, not a directory, no "
           "access).");
  p.sample("qiv1_directory_unreadable", st.disk_local_error.empty() ? 0 : 1, "{dir=\"local\"}");
  p.sample("qiv1_directory_unreadable", st.disk_data_error.empty() ? 0 : 1, "{dir=\"DATA\"}");
  p.metric("qiv1_disk_min_free_bytes", "gauge", "The free space floor (QIV1_MIN_FREE_MB).");
  p.sample("qiv1_disk_min_free_bytes", double(st.disk_floor));
  p.metric("qiv1_disk_low", "gauge", "1 when local or DATA was below the floor at the last check.");
  p.sample("qiv1_disk_low", st.disk_low ? 1 : 0);
  p.metric("qiv1_clock_synchronised", "gauge",
           "1 when the kernel keeps the clock synchronised, 0 when not (no sample when it is not "
           "asked).");
  // Two questions on an optional bool: the first asks whether the answer is known, the second what
  // it is. "Not synchronised" still produces a sample, with 0.
  if (st.clock_synchronised) p.sample("qiv1_clock_synchronised", *st.clock_synchronised ? 1 : 0);
  return p.text();
}

// ---- Reading qiv1.json back ----------------------------------------------

namespace {

// The first thing found wrong, in French; thrown and caught only inside
// parse_status_json.
struct Refusal {
  // Complete text for the reader, in most cases the dotted path of the key followed by what was
  // expected.
  std::string why;
};

constexpr long long kPidMax = 4194304;  // the kernel's highest pid_max
constexpr long long kCountMax = LLONG_MAX;

// Because it is marked as not returning, callers can use the checked value straight after it, as
// moment does with *t, and one_of can end without a return.
[[noreturn]] void refuse(const std::string& path, const std::string& what) {
  throw Refusal{path + " : " + what};
}

// Builds the dotted path used in messages: an empty `where` with "pid" gives "pid", and "disk"
// with "low" gives "disk.low".
std::string joined(const std::string& where, const char* key) {
  return where.empty() ? key : where + "." + key;
}

// The member `key` of `object`, which must be there.
const Json& member(const Json& object, const std::string& where, const char* key) {
  // On a value that is not an object, find also returns end(), and the message would wrongly say
  // that the key is missing; callers therefore check the kind of the parent first. The reference
  // returned points into the tree and lives as long as it does.
  const auto it = object.find(key);
  if (it == object.end()) throw Refusal{joined(where, key) + " manque"};
  return *it;
}

// The member `key`, or null when it is absent (a key added to the layout
// after its version was set).
const Json& added_member(const Json& object, const char* key) {
  // Static, so the returned reference stays valid after the call. Callers cannot tell an absent
  // key from an explicit null, and treat both as unknown.
  static const Json kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// Returns a whole number within low and high, both included. A number written with a fraction,
// such as 1.0, is stored as floating point and refused.
long long integer(const Json& v, const std::string& path, long long low, long long high) {
  long long n = 0;
  // Unsigned has to be tested first, since is_number_integer is true for unsigned values too. The
  // comparison with LLONG_MAX comes before the cast, which would otherwise turn a huge count
  // negative.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > std::uint64_t(LLONG_MAX)) refuse(path, "hors des bornes");
    n = (long long)u;
  } else if (v.is_number_integer()) {
    n = v.get<std::int64_t>();
  } else {
    refuse(path, "nombre entier attendu");
  }
  if (n < low || n > high)
    refuse(path, "hors des bornes (" + std::to_string(low) + " à " + std::to_string(high) + ")");
  return n;
}

// No conversion is attempted: 0, 1 and "true" are refused.
bool boolean(const Json& v, const std::string& path) {
  if (!v.is_boolean()) refuse(path, "true ou false attendu");
  return v.get<bool>();
}

// Returns a reference into the JSON tree, not a copy, so it must not outlive the tree; the fields
// of StationStatus take copies.
const std::string& text(const Json& v, const std::string& path) {
  if (!v.is_string()) refuse(path, "texte attendu");
  return v.get_ref<const std::string&>();
}

// A text of printable ASCII of at most `most` bytes.
std::string short_text(const Json& v, const std::string& path, size_t most) {
  const std::string& t = text(v, path);
  // An empty text fails as well, since an unknown value is written as null. Bytes above 127 fail
  // whether char is signed or not: they are either negative or not below 0x7f.
  bool printable = !t.empty() && t.size() <= most;
  for (char c : t) printable = printable && c >= 0x20 && c < 0x7f;
  if (!printable) refuse(path, "texte ASCII de 1 à " + std::to_string(most) + " octets attendu");
  return t;
}

// A time of the programme as written_seconds writes it.
long long programme_time(const Json& v, const std::string& path) {
  // The kind is checked before get, which throws its own exception on other kinds; that would lose
  // the path and end in the general message of parse_status_json.
  const std::optional<long long> t =
      v.is_string() ? parse_written_seconds(v.get<std::string>()) : std::nullopt;
  if (!t) refuse(path, "heure attendue (HH:MM:SS, les heures au-delà de 23 et un « - » permis)");
  return *t;
}

std::time_t moment(const Json& v, const std::string& path) {
  const std::optional<std::time_t> t =
      v.is_string() ? parse_iso_utc(v.get<std::string>()) : std::nullopt;
  if (!t) refuse(path, "date attendue (AAAA-MM-JJTHH:MM:SSZ)");
  return *t;
}

// "HH:MM:SS" of a second of the day, as hms writes it.
int second_of_day(const Json& v, const std::string& path) {
  // Any value that is not a string becomes an empty text, which fails the size check below.
  // Binding the result to a const reference keeps the temporary alive to the end of the function.
  const std::string& t = v.is_string() ? v.get_ref<const std::string&>() : std::string();
  const auto digit = [&](size_t i) { return t[i] >= '0' && t[i] <= '9' ? t[i] - '0' : -1; };
  // The size comes first in the chain, so the later tests never index past the end.
  const bool shaped = t.size() == 8 && t[2] == ':' && t[5] == ':' && digit(0) >= 0 &&
                      digit(1) >= 0 && digit(3) >= 0 && digit(4) >= 0 && digit(6) >= 0 &&
                      digit(7) >= 0;
  // A badly shaped text sets all three to 99, so the single range check refuses it too. "08:30:00"
  // gives 8, 30 and 0, hence 30600.
  const int h = shaped ? digit(0) * 10 + digit(1) : 99;
  const int m = shaped ? digit(3) * 10 + digit(4) : 99;
  const int s = shaped ? digit(6) * 10 + digit(7) : 99;
  if (h > 23 || m > 59 || s > 59) refuse(path, "heure attendue (HH:MM:SS)");
  return h * 3600 + m * 60 + s;
}

// One of `names`, as the index it has there.
template <size_t N>
size_t one_of(const Json& v, const std::string& path, const std::string_view (&names)[N]) {
  // A value of another kind skips the search and meets the same refusal as an unknown name.
  if (v.is_string()) {
    for (size_t i = 0; i < N; ++i)
      if (v.get_ref<const std::string&>() == names[i]) return i;
  }
  // Builds the accepted names for the message, with commas and a final "ou": "waiting, session,
  // dump ou stopped".
  std::string list;
  for (size_t i = 0; i < N; ++i)
    list += std::string(i ? (i + 1 == N ? " ou " : ", ") : "") + std::string(names[i]);
  refuse(path, "valeur inattendue (" + list + " attendu)");
}

// The name of an errno value, as the writer gives it ("ENOENT").
std::string errno_name(const Json& v, const std::string& path) {
  // Only the shape is checked, a capital E followed by capitals or digits, and not whether the
  // system knows such a name.
  const std::string& t = text(v, path);
  const bool shaped =
      t.size() >= 2 && t.size() <= 32 && t[0] == 'E' &&
      t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") == std::string::npos;
  if (!shaped) refuse(path, "nom d'erreur système attendu (ENOENT...)");
  return t;
}

void expect_object(const Json& v, const std::string& path) {
  if (!v.is_object()) refuse(path, "objet attendu");
}

// Null means no session. Otherwise the four keys must be present, though starts_at may itself be
// null for a session that will not open.
std::optional<SessionMoment> read_session(const Json& v, const std::string& path) {
  if (v.is_null()) return std::nullopt;
  expect_object(v, path);
  SessionMoment m;
  m.number = int(integer(member(v, path, "number"), path + ".number", 1, 10));
  m.start_second = second_of_day(member(v, path, "start"), path + ".start");
  m.end_second = second_of_day(member(v, path, "end"), path + ".end");
  const Json& at = member(v, path, "starts_at");
  if (!at.is_null()) m.starts_at = moment(at, path + ".starts_at");
  return m;
}

constexpr std::string_view kStates[] = {"waiting", "session", "dump", "stopped"};
// The order counts here and in kClockChecks: read_status compares the index with 0, so "ok" and
// "kernel" must stay first.
constexpr std::string_view kOutcomes[] = {"ok", "failed"};
constexpr std::string_view kClockChecks[] = {"kernel", "off"};

// Builds the status key by key and throws at the first fault, so a partly filled one never gets
// out. Keys fetched with member are required; those fetched with added_member may be absent and
// leave their field as constructed. Keys it does not know are ignored. Some bounds come from
// values read earlier, so the order of the reads matters.
StationStatus read_status(const Json& j) {
  if (!j.is_object()) throw Refusal{"le contenu n'est pas un objet JSON"};
  // Checked before the other keys, so that a file of another layout is refused for its version and
  // not for some key that happens to differ.
  const Json& version = member(j, "", "version");
  if (!version.is_number_integer()) refuse("version", "nombre entier attendu");
  if (version != kStatusVersion)
    throw Refusal{"version " + version.dump() + " du fichier d'état, cet outil lit la version " +
                  std::to_string(kStatusVersion)};
  StationStatus st;
  st.pid = long(integer(member(j, "", "pid"), "pid", 1, kPidMax));
  if (const Json& v = added_member(j, "boot_id"); !v.is_null()) {
    // The text is copied out of the tree and then measured: 1 to 64 bytes.
    st.process.boot_id = text(v, "boot_id");
    if (st.process.boot_id.empty() || st.process.boot_id.size() > 64)
      refuse("boot_id", "identifiant attendu");
  }
  if (const Json& v = added_member(j, "start_time"); !v.is_null())
    st.process.start_time = integer(v, "start_time", 0, kCountMax);
  if (const Json& v = added_member(j, "pid_namespace"); !v.is_null()) {
    st.process.pid_namespace = text(v, "pid_namespace");
    if (st.process.pid_namespace.empty() || st.process.pid_namespace.size() > 64)
      refuse("pid_namespace", "identifiant attendu");
  }
  if (const Json& v = added_member(j, "boot_time"); !v.is_null())
    st.process.boot_time = integer(v, "boot_time", 1, kCountMax);
  if (const Json& v = added_member(j, "station"); !v.is_null()) {
    st.station = text(v, "station");
    if (!valid_station_name(st.station))
      refuse("station", "nom de station attendu (1 à 64 lettres, chiffres, « . », « _ » ou « - »)");
  }
  if (const Json& v = added_member(j, "software_version"); !v.is_null())
    st.software_version = short_text(v, "software_version", 64);
  if (const Json& v = added_member(j, "executable"); !v.is_null()) {
    expect_object(v, "executable");
    ExecutableFacts e;
    e.path = short_text(member(v, "executable", "path"), "executable.path", 4096);
    e.replaced = boolean(member(v, "executable", "replaced"), "executable.replaced");
    // The executable itself may be absent, but once it is given this key must be there, if only as
    // null.
    if (const Json& since = member(v, "executable", "replaced_since"); !since.is_null())
      e.replaced_since = moment(since, "executable.replaced_since");
    st.executable = e;
  }
  st.updated = moment(member(j, "", "updated"), "updated");
  if (const Json& v = added_member(j, "deadline"); !v.is_null())
    st.deadline = moment(v, "deadline");
  // Going through the table of names means the stored state is one of the four that status_prom
  // lists.
  st.state = std::string(kStates[one_of(member(j, "", "state"), "state", kStates)]);
  if (const Json& v = added_member(j, "programme"); !v.is_null()) {
    expect_object(v, "programme");
    ProgrammeFacts p;
    // Read before can_open, whose upper bound it is: with 3 sessions, a can_open of 4 is refused.
    p.sessions = int(integer(member(v, "programme", "sessions"), "programme.sessions", 0, 10));
    p.can_open =
        int(integer(member(v, "programme", "can_open"), "programme.can_open", 0, p.sessions));
    if (const Json& f = added_member(v, "file"); !f.is_null())
      p.file = short_text(f, "programme.file", 4096);
    if (const Json& d = added_member(v, "digest"); !d.is_null()) {
      p.digest = text(d, "programme.digest");
      // Exactly 64 digits in lower case, the form sha256sum prints; capitals are refused.
      if (p.digest.size() != 64 ||
          p.digest.find_first_not_of("0123456789abcdef") != std::string::npos)
        refuse("programme.digest", "empreinte SHA-256 attendue (64 chiffres hexadécimaux)");
    }
    if (const Json& r = added_member(v, "read"); !r.is_null()) p.read = moment(r, "programme.read");
    if (const Json& t = added_member(v, "table"); !t.is_null()) {
      if (!t.is_array() || t.size() != size_t(p.sessions))
        refuse("programme.table", "liste d'autant de sessions que programme.sessions attendue");
      for (size_t i = 0; i < t.size(); ++i) {
        const std::string at = "programme.table[" + std::to_string(i) + "]";
        expect_object(t[i], at);
        ProgrammeSession session;
        // The lower and upper bounds are the same, so row i must carry the number i + 1: the rows
        // are in order, with no gap or duplicate.
        session.number =
            int(integer(member(t[i], at, "number"), at + ".number", long(i) + 1, long(i) + 1));
        // Start and end are not compared, since a session may run over midnight and end at a
        // smaller time than it starts.
        session.start = programme_time(member(t[i], at, "start"), at + ".start");
        session.end = programme_time(member(t[i], at, "end"), at + ".end");
        p.table.push_back(session);
      }
    }
    st.programme = p;
  }
  st.next_session = read_session(member(j, "", "next_session"), "next_session");
  st.session = read_session(member(j, "", "session"), "session");
  if (const Json& v = member(j, "", "dump_attempt"); !v.is_null())
    st.dump_attempt = int(integer(v, "dump_attempt", 1, kDumpAttempts));
  if (const Json& v = member(j, "", "port"); !v.is_null()) st.port = int(integer(v, "port", 0, 1));
  if (const Json& v = member(j, "", "last_dump"); !v.is_null()) {
    expect_object(v, "last_dump");
    LastDump d;
    d.ended = moment(member(v, "last_dump", "ended"), "last_dump.ended");
    // Index 0 of kOutcomes is "ok", so the comparison gives the flag directly.
    d.ok = one_of(member(v, "last_dump", "outcome"), "last_dump.outcome", kOutcomes) == 0;
    d.attempts =
        int(integer(member(v, "last_dump", "attempts"), "last_dump.attempts", 1, kDumpAttempts));
    d.listed = long(integer(member(v, "last_dump", "listed"), "last_dump.listed", 0, LONG_MAX));
    d.archived = int(integer(member(v, "last_dump", "archived"), "last_dump.archived", 0, INT_MAX));
    d.held = int(integer(member(v, "last_dump", "held"), "last_dump.held", 0, INT_MAX));
    // The one key of this object that may be absent; the others are required as soon as a last
    // dump is given.
    if (const Json& n = added_member(v, "set_aside"); !n.is_null())
      d.set_aside = int(integer(n, "last_dump.set_aside", 0, INT_MAX));
    st.last_dump = d;
  }
  if (const Json& v = added_member(j, "unarchived"); !v.is_null()) {
    expect_object(v, "unarchived");
    Unarchived u;
    u.local = int(integer(member(v, "unarchived", "local"), "unarchived.local", 0, INT_MAX));
    u.garde = int(integer(member(v, "unarchived", "garde"), "unarchived.garde", 0, INT_MAX));
    st.unarchived = u;
  }
  st.sessions_done = long(integer(member(j, "", "sessions_done"), "sessions_done", 0, kCountMax));
  // Each later count is bounded by an earlier one. With 10 sessions done and 3 failed dumps,
  // dumps_retried may be 7 at most, because a retried dump is one that passed. This bound keeps
  // that difference from going negative.
  st.dumps_failed =
      long(integer(member(j, "", "dumps_failed"), "dumps_failed", 0, st.sessions_done));
  if (const Json& v = added_member(j, "dumps_retried"); !v.is_null())
    st.dumps_retried = long(integer(v, "dumps_retried", 0, st.sessions_done - st.dumps_failed));
  st.sessions_missed =
      long(integer(member(j, "", "sessions_missed"), "sessions_missed", 0, kCountMax));
  if (const Json& v = added_member(j, "sessions_missed_since_ok"); !v.is_null())
    st.sessions_missed_since_ok =
        long(integer(v, "sessions_missed_since_ok", 0, st.sessions_missed));
  const Json& disk = member(j, "", "disk");
  expect_object(disk, "disk");
  // The key has to be present, but null is accepted and leaves the free space unknown.
  if (const Json& v = member(disk, "disk", "local"); !v.is_null())
    st.disk_local = integer(v, "disk.local", 0, LLONG_MAX);
  if (const Json& v = member(disk, "disk", "DATA"); !v.is_null())
    st.disk_data = integer(v, "disk.DATA", 0, LLONG_MAX);
  st.disk_floor = integer(member(disk, "disk", "min_free"), "disk.min_free", 0, LLONG_MAX);
  st.disk_low = boolean(member(disk, "disk", "low"), "disk.low");
  if (const Json& v = added_member(disk, "local_error"); !v.is_null())
    st.disk_local_error = errno_name(v, "disk.local_error");
  if (const Json& v = added_member(disk, "DATA_error"); !v.is_null())
    st.disk_data_error = errno_name(v, "disk.DATA_error");
  if (const Json& v = added_member(j, "clock_check"); !v.is_null())
    st.clock_check =
        one_of(v, "clock_check", kClockChecks) == 0 ? ClockCheck::kKernel : ClockCheck::kOff;
  if (const Json& v = member(j, "", "clock_synchronised"); !v.is_null())
    st.clock_synchronised = boolean(v, "clock_synchronised");
  if (const Json& v = member(j, "", "stop"); !v.is_null()) {
    expect_object(v, "stop");
    StopMoment stop;
    stop.cause =
        std::string(kStopCauses[one_of(member(v, "stop", "cause"), "stop.cause", kStopCauses)]);
    // For "error" both numbers are required. For "port" and "lock" the reason may be missing, in
    // which case recorded_stop_words supplies a phrase. Other causes carry no details, and extra
    // keys beside them are not looked at.
    if (stop.cause == "error") {
      stop.error = int(integer(member(v, "stop", "error"), "stop.error", 1, 255));
      stop.place = int(integer(member(v, "stop", "place"), "stop.place", 0, 99999));
    } else if (stop.cause == "port" || stop.cause == "lock") {
      if (const Json& r = added_member(v, "reason"); !r.is_null()) {
        stop.reason = text(r, "stop.reason");
        if (stop.reason.size() > 1024)
          refuse("stop.reason", "texte de 1024 octets au plus attendu");
      }
    }
    st.stop = stop;
  }
  if (const Json& v = added_member(j, "restart"); !v.is_null()) {
    expect_object(v, "restart");
    RestartPlan r;
    r.requested = moment(member(v, "restart", "requested"), "restart.requested");
    // Null leaves after_session as constructed; a given number must be that of a session, 1 to 10.
    if (const Json& n = member(v, "restart", "after_session"); !n.is_null())
      r.after_session = int(integer(n, "restart.after_session", 1, 10));
    st.restart = r;
  }
  // The two must agree in both directions, as status_prom takes qiv1_up from the state and
  // qiv1_stop_info from the stop. The message says which half is missing.
  if ((st.state == "stopped") != st.stop.has_value())
    throw Refusal{st.stop ? "stop donné alors que state n'est pas stopped"
                          : "state stopped sans stop"};
  return st;
}

}  // namespace

// Returns the status, or nothing with the reason in `why`. The pointer may be null, and on success
// its text is left untouched.
std::optional<StationStatus> parse_status_json(std::string_view bytes, std::string* why) {
  try {
    // Tested ahead of the parser, which would report a syntax error instead of the plain fact that
    // the file is empty.
    if (bytes.empty()) throw Refusal{"le fichier est vide"};
    Json j;
    try {
      // A syntax error is turned into a Refusal with the byte position, which the outer handler
      // catches like the faults from read_status.
      j = Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::parse_error& e) {
      throw Refusal{"ce n'est pas du JSON (erreur à l'octet " + std::to_string(e.byte) + ")"};
    }
    return read_status(j);
  } catch (const Refusal& r) {
    if (why) *why = r.why;
  } catch (...) {
    // Every key and kind is checked before use; this is the last guard.
    if (why) *why = "contenu inattendu";
  }
  // Reached only after one of the handlers above has run.
  return std::nullopt;
}

}  // namespace qiv::monitoring
