#include "monitoring/station_status.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/clock.h"

namespace qiv::monitoring {
namespace {

using Json = nlohmann::ordered_json;

Json session_json(const std::optional<SessionMoment>& s) {
  if (!s) return nullptr;
  return Json{{"number", s->number},
              {"start", hms(s->start_second)},
              {"end", hms(s->end_second)},
              {"starts_at", iso_utc(s->starts_at)}};
}

template <typename T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// One metric of the text format: its help, its type and its samples.
class Prom {
 public:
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
  void sample(const char* name, double value, const char* labels = "") {
    char number[64];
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

}  // namespace

std::string hms(int s) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 3600 % 100, s / 60 % 60, s % 60);
  return text;
}

std::string iso_utc(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::optional<std::time_t> parse_iso_utc(const std::string& text) {
  ClockReading r;
  char z = 0;
  int n = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &r.year, &r.month, &r.day, &r.hour,
                  &r.minute, &r.second, &z, &n) != 7 ||
      z != 'Z' || size_t(n) != text.size())
    return std::nullopt;
  return std::time_t(epoch_seconds(r));
}

std::string status_json(const StationStatus& st) {
  Json j;
  j["version"] = kStatusVersion;
  j["pid"] = st.pid;
  j["updated"] = iso_utc(st.updated);
  j["state"] = st.state;
  j["next_session"] = session_json(st.next_session);
  j["session"] = session_json(st.session);
  j["dump_attempt"] = st.dump_attempt > 0 ? Json(st.dump_attempt) : Json(nullptr);
  j["port"] = or_null(st.port);
  if (st.last_dump) {
    const LastDump& d = *st.last_dump;
    j["last_dump"] = Json{{"ended", iso_utc(d.ended)},
                          {"outcome", d.ok ? "ok" : "failed"},
                          {"attempts", d.attempts},
                          {"listed", d.listed},
                          {"archived", d.archived},
                          {"held", d.held}};
  } else {
    j["last_dump"] = nullptr;
  }
  j["sessions_done"] = st.sessions_done;
  j["dumps_failed"] = st.dumps_failed;
  j["sessions_missed"] = st.sessions_missed;
  j["disk"] = Json{{"local", or_null(st.disk_local)},
                   {"DATA", or_null(st.disk_data)},
                   {"min_free", st.disk_floor},
                   {"low", st.disk_low}};
  j["clock_synchronised"] = or_null(st.clock_synchronised);
  if (st.stop) {
    Json stop{{"cause", st.stop->cause}};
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
  // Every text here is ASCII; a stray byte is replaced rather than thrown on.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string status_prom(const StationStatus& st) {
  Prom p;
  const bool up = st.state != "stopped";
  p.metric("qiv1_up", "gauge", "1 while the controller runs, 0 once it has stopped.");
  p.sample("qiv1_up", up ? 1 : 0);
  p.metric("qiv1_state", "gauge", "The controller's state: 1 for the current one.");
  for (const char* s : {"waiting", "session", "dump", "stopped"}) {
    const std::string labels = std::string("{state=\"") + s + "\"}";
    p.sample("qiv1_state", st.state == s ? 1 : 0, labels.c_str());
  }
  p.metric("qiv1_status_updated_timestamp_seconds", "gauge", "When this file was written.");
  p.sample("qiv1_status_updated_timestamp_seconds", double(st.updated));
  p.metric("qiv1_port_line", "gauge", "The port line as last written (0 or 1).");
  if (st.port) p.sample("qiv1_port_line", *st.port);
  p.metric("qiv1_last_dump_success", "gauge", "1 when the last dump passed, 0 when it failed.");
  p.metric("qiv1_last_dump_timestamp_seconds", "gauge", "When the last dump ended.");
  p.metric("qiv1_last_dump_attempts", "gauge", "Dump program runs of the last dump (1 to 3).");
  p.metric("qiv1_last_dump_files_listed", "gauge", "The file count the last presence test read.");
  p.metric("qiv1_last_dump_files_archived", "gauge", "Received files archived by the last dump.");
  p.metric("qiv1_last_dump_files_held", "gauge",
           "Received files the last dump left in local, not archived.");
  if (st.last_dump) {
    p.sample("qiv1_last_dump_success", st.last_dump->ok ? 1 : 0);
    p.sample("qiv1_last_dump_timestamp_seconds", double(st.last_dump->ended));
    p.sample("qiv1_last_dump_attempts", st.last_dump->attempts);
    p.sample("qiv1_last_dump_files_listed", double(st.last_dump->listed));
    p.sample("qiv1_last_dump_files_archived", st.last_dump->archived);
    p.sample("qiv1_last_dump_files_held", st.last_dump->held);
  }
  p.metric("qiv1_sessions_total", "counter", "Sessions run and dumped since the start.");
  p.sample("qiv1_sessions_total", double(st.sessions_done));
  p.metric("qiv1_dumps_failed_total", "counter", "Dumps that failed since the start.");
  p.sample("qiv1_dumps_failed_total", double(st.dumps_failed));
  p.metric("qiv1_sessions_missed_total", "counter",
           "Session windows that passed without the session running, since the start.");
  p.sample("qiv1_sessions_missed_total", double(st.sessions_missed));
  p.metric("qiv1_next_session_timestamp_seconds", "gauge",
           "When the window of the session waited for opens.");
  if (st.next_session) p.sample("qiv1_next_session_timestamp_seconds", double(st.next_session->starts_at));
  p.metric("qiv1_disk_free_bytes", "gauge", "Free bytes of the station's directories.");
  if (st.disk_local) p.sample("qiv1_disk_free_bytes", double(*st.disk_local), "{dir=\"local\"}");
  if (st.disk_data) p.sample("qiv1_disk_free_bytes", double(*st.disk_data), "{dir=\"DATA\"}");
  p.metric("qiv1_disk_min_free_bytes", "gauge", "The free space floor (QIV1_MIN_FREE_MB).");
  p.sample("qiv1_disk_min_free_bytes", double(st.disk_floor));
  p.metric("qiv1_disk_low", "gauge", "1 when local or DATA was below the floor at the last check.");
  p.sample("qiv1_disk_low", st.disk_low ? 1 : 0);
  p.metric("qiv1_clock_synchronised", "gauge",
           "1 when the kernel keeps the clock synchronised, 0 when not.");
  if (st.clock_synchronised) p.sample("qiv1_clock_synchronised", *st.clock_synchronised ? 1 : 0);
  return p.text();
}

}  // namespace qiv::monitoring
