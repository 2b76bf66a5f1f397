// The two renderings of the status, read back as their readers read them:
// the JSON by a JSON parser, the metrics by a parser of the text format.
#include "monitoring/station_status.h"
#include "services/places.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

namespace qiv::monitoring {
namespace {

StationStatus full_status() {
  StationStatus s;
  s.pid = 4321;
  s.updated = *parse_iso_utc("2026-12-24T08:15:02Z");
  s.state = "waiting";
  s.next_session = SessionMoment{2, 9 * 3600, 10 * 3600 + 30, *parse_iso_utc("2026-12-24T09:00:00Z")};
  s.port = 0;
  s.last_dump = LastDump{*parse_iso_utc("2026-12-24T08:05:33Z"), false, 3, 1, 0, 2};
  s.sessions_done = 4;
  s.dumps_failed = 1;
  s.sessions_missed = 2;
  s.disk_local = 123456789012LL;
  s.disk_data = 42;
  s.disk_floor = 500LL << 20;
  s.disk_low = true;
  s.clock_synchronised = false;
  return s;
}

TEST(StatusJson, EveryFieldReadsBack) {
  const auto j = nlohmann::json::parse(status_json(full_status()));
  EXPECT_EQ(j["version"], 1);
  EXPECT_EQ(j["pid"], 4321);
  EXPECT_EQ(j["updated"], "2026-12-24T08:15:02Z");
  EXPECT_EQ(j["state"], "waiting");
  EXPECT_EQ(j["next_session"],
            nlohmann::json::parse(R"({"number":2,"start":"09:00:00","end":"10:00:30",)"
                                  R"("starts_at":"2026-12-24T09:00:00Z"})"));
  EXPECT_TRUE(j["session"].is_null());
  EXPECT_TRUE(j["dump_attempt"].is_null());
  EXPECT_EQ(j["port"], 0);
  EXPECT_EQ(j["last_dump"],
            nlohmann::json::parse(R"({"ended":"2026-12-24T08:05:33Z","outcome":"failed",)"
                                  R"("attempts":3,"listed":1,"archived":0,"held":2})"));
  EXPECT_EQ(j["sessions_done"], 4);
  EXPECT_EQ(j["dumps_failed"], 1);
  EXPECT_EQ(j["sessions_missed"], 2);
  EXPECT_EQ(j["disk"], nlohmann::json::parse(R"({"local":123456789012,"DATA":42,)"
                                             R"("min_free":524288000,"low":true})"));
  EXPECT_EQ(j["clock_synchronised"], false);
  EXPECT_TRUE(j["stop"].is_null());
}

TEST(StatusJson, UnknownsAreNullAndTheStopHasItsPlaceOnlyForAnError) {
  StationStatus s;
  s.state = "stopped";
  s.stop = StopMoment{"sigterm", 0, 0, {}};
  auto j = nlohmann::json::parse(status_json(s));
  for (const char* k : {"next_session", "session", "port", "last_dump", "clock_synchronised"})
    EXPECT_TRUE(j[k].is_null()) << k;
  EXPECT_TRUE(j["disk"]["local"].is_null());
  EXPECT_EQ(j["stop"], nlohmann::json::parse(R"({"cause":"sigterm"})"));

  s.stop = StopMoment{"error", 53, places::start::kLoadTable, {}};
  j = nlohmann::json::parse(status_json(s));
  EXPECT_EQ(j["stop"],
            (nlohmann::json{{"cause", "error"}, {"error", 53}, {"place", places::start::kLoadTable}}));

  // A refused start carries its message.
  s.stop = StopMoment{"port", 0, 0, "Ligne du port parallele inaccessible (QIV1_PORT=x) : valeur inconnue"};
  j = nlohmann::json::parse(status_json(s));
  EXPECT_EQ(j["stop"], (nlohmann::json{{"cause", "port"},
                                       {"reason", "Ligne du port parallele inaccessible (QIV1_PORT=x) : "
                                                  "valeur inconnue"}}));
}

// The text format as a collector reads it: every sample's metric announced
// by # HELP then # TYPE, names and labels well formed, values numbers.
struct Prom {
  std::map<std::string, std::string> type;
  std::map<std::string, double> samples;  // "name{labels}" -> value
  std::string error;
};

Prom parse_prom(const std::string& text) {
  Prom p;
  std::set<std::string> helped;
  const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) \S.*)");
  const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (gauge|counter))");
  const std::regex sample(R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[a-zA-Z_]+="[^"\\]*"\})? (\S+))");
  std::istringstream in(text);
  std::string line;
  std::smatch m;
  if (text.empty() || text.back() != '\n') p.error = "no final line end";
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, help)) {
      helped.insert(m[1]);
    } else if (std::regex_match(line, m, type)) {
      if (!helped.count(m[1])) p.error += "TYPE before HELP: " + line + "\n";
      p.type[m[1]] = m[2];
    } else if (std::regex_match(line, m, sample)) {
      if (!p.type.count(m[1])) p.error += "sample without TYPE: " + line + "\n";
      size_t used = 0;
      const double v = std::stod(m[3], &used);
      if (long(used) != m[3].length()) p.error += "bad value: " + line + "\n";
      p.samples[m[1].str() + m[2].str()] = v;
    } else {
      p.error += "bad line: " + line + "\n";
    }
  }
  return p;
}

TEST(StatusProm, ParsesBackWithEveryMetric) {
  const Prom p = parse_prom(status_prom(full_status()));
  ASSERT_EQ(p.error, "");
  const std::map<std::string, double> expected = {
      {"qiv1_up", 1},
      {"qiv1_state{state=\"waiting\"}", 1},
      {"qiv1_state{state=\"dump\"}", 0},
      {"qiv1_port_line", 0},
      {"qiv1_last_dump_success", 0},
      {"qiv1_last_dump_timestamp_seconds", double(*parse_iso_utc("2026-12-24T08:05:33Z"))},
      {"qiv1_last_dump_attempts", 3},
      {"qiv1_last_dump_files_listed", 1},
      {"qiv1_last_dump_files_held", 2},
      {"qiv1_sessions_total", 4},
      {"qiv1_dumps_failed_total", 1},
      {"qiv1_sessions_missed_total", 2},
      {"qiv1_next_session_timestamp_seconds", double(*parse_iso_utc("2026-12-24T09:00:00Z"))},
      {"qiv1_disk_free_bytes{dir=\"local\"}", 123456789012.0},
      {"qiv1_disk_free_bytes{dir=\"DATA\"}", 42},
      {"qiv1_disk_min_free_bytes", 524288000},
      {"qiv1_disk_low", 1},
      {"qiv1_clock_synchronised", 0},
      {"qiv1_status_updated_timestamp_seconds", double(*parse_iso_utc("2026-12-24T08:15:02Z"))},
  };
  for (const auto& [name, value] : expected) {
    ASSERT_TRUE(p.samples.count(name)) << name;
    EXPECT_EQ(p.samples.at(name), value) << name;
  }
  EXPECT_EQ(p.type.at("qiv1_sessions_total"), "counter");
  EXPECT_EQ(p.type.at("qiv1_dumps_failed_total"), "counter");
  EXPECT_EQ(p.type.at("qiv1_up"), "gauge");
}

TEST(StatusProm, UnknownValuesHaveNoSampleAndAStopIsDown) {
  StationStatus s;
  s.state = "stopped";
  const Prom p = parse_prom(status_prom(s));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.samples.at("qiv1_up"), 0);
  EXPECT_EQ(p.samples.at("qiv1_state{state=\"stopped\"}"), 1);
  for (const char* absent : {"qiv1_port_line", "qiv1_last_dump_success", "qiv1_clock_synchronised",
                             "qiv1_next_session_timestamp_seconds", "qiv1_disk_free_bytes{dir=\"local\"}"})
    EXPECT_FALSE(p.samples.count(absent)) << absent;
  // Announced all the same, so a dashboard knows them.
  EXPECT_TRUE(p.type.count("qiv1_last_dump_success"));
}

TEST(StatusTimes, IsoTextAndTimeOfDay) {
  EXPECT_EQ(iso_utc(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(iso_utc(*parse_iso_utc("2028-02-29T23:59:59Z")), "2028-02-29T23:59:59Z");
  for (const char* bad : {"", "2026-12-24 08:00:00Z", "2026-12-24T08:00:00", "2026-12-24T08:00:00Zx"})
    EXPECT_FALSE(parse_iso_utc(bad)) << bad;
  EXPECT_EQ(hms(0), "00:00:00");
  EXPECT_EQ(hms(86399), "23:59:59");
  EXPECT_EQ(hms(8 * 3600 + 5), "08:00:05");
}

}  // namespace
}  // namespace qiv::monitoring
