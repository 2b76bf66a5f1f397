// The two renderings of the status, read back as their readers read them:
// the JSON by a JSON parser, the metrics by a parser of the text format.
#include "monitoring/station_status.h"
#include "runtime/places.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

namespace qiv::monitoring {
namespace {

// A waiting status with every field set that can be set while waiting, shared by most tests below.
// Its counts respect the limits the reader checks: 1 dump failed of 4 sessions done, 2 retried of
// the 3 that passed, 1 session missed since the last good dump of 2 in all, 2 sessions able to
// open of 3. A changed value here also changes the JSON text, the expected metrics and several
// bounds quoted in the refusal messages.
StationStatus full_status() {
  StationStatus s;
  s.pid = 4321;
  // Filled by position: the JSON below shows the order as boot id, start time, pid namespace and
  // boot time.
  s.process = {"0b6f2e3c-7a1d-4e59-9c34-2f8d1e6a5b70", 987654, "pid:[4026531836]", 1798000000};
  s.station = "brest-1";
  s.software_version = "1.2.0";
  s.executable = ExecutableFacts{"/usr/bin/qiv1", true, *parse_iso_utc("2026-12-24T07:00:00Z")};
  s.updated = *parse_iso_utc("2026-12-24T08:15:02Z");
  s.state = "waiting";
  // The table has as many entries as the session count, numbered from 1, as the reader requires.
  // Session 3 runs from -3600 to 90000 seconds, so it must come out as "-01:00:00" and "25:00:00",
  // forms a plain second of the day cannot take.
  s.programme = ProgrammeFacts{
      3,
      2,
      "/var/lib/qiv1/pgm/sessions.lst",
      "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
      *parse_iso_utc("2026-12-23T06:00:00Z"),
      {{1, 6 * 3600, 8 * 3600 + 30 * 60}, {2, 9 * 3600, 10 * 3600 + 30}, {3, -3600, 25 * 3600}}};
  s.restart = RestartPlan{*parse_iso_utc("2026-12-24T08:14:00Z"), 2};
  s.next_session =
      SessionMoment{2, 9 * 3600, 10 * 3600 + 30, *parse_iso_utc("2026-12-24T09:00:00Z")};
  // Zero is a known value here, not an unknown one: it has to appear as 0 in the JSON and as a
  // sample of 0 in the metrics, where an empty optional gives null and no sample.
  s.port = 0;
  s.last_dump = LastDump{*parse_iso_utc("2026-12-24T08:05:33Z"), false, 3, 1, 0, 2, 1};
  s.unarchived = Unarchived{1, 4};
  s.sessions_done = 4;
  s.dumps_failed = 1;
  s.dumps_retried = 2;
  s.sessions_missed = 2;
  s.sessions_missed_since_ok = 1;
  s.disk_local = 123456789012LL;
  s.disk_data = 42;
  // 500 MiB, which both renderings give in bytes: 500 * 1048576 = 524288000.
  s.disk_floor = 500LL << 20;
  s.disk_low = true;
  s.clock_synchronised = false;
  // One kStatusRewriteSeconds after `updated`, since the session waited for opens later than that,
  // at 09:00:00.
  s.deadline = *parse_iso_utc("2026-12-24T08:16:02Z");
  return s;
}

// qiv1.json of a status with every field known, byte for byte: each key,
// its place and its value, and nothing else.
TEST(StatusJson, EveryFieldIsWrittenAsTheFileHoldsIt) {
  // The raw string starts at the brace and ends after a line end, so the final newline is compared
  // too. Three nulls come from fields that are not optionals: dump_attempt 0 outside a dump, and
  // the two empty disk error names.
  EXPECT_EQ(status_json(full_status()), R"({
  "version": 1,
  "pid": 4321,
  "boot_id": "0b6f2e3c-7a1d-4e59-9c34-2f8d1e6a5b70",
  "start_time": 987654,
  "pid_namespace": "pid:[4026531836]",
  "boot_time": 1798000000,
  "station": "brest-1",
  "software_version": "1.2.0",
  "executable": {
    "path": "/usr/bin/qiv1",
    "replaced": true,
    "replaced_since": "2026-12-24T07:00:00Z"
  },
  "updated": "2026-12-24T08:15:02Z",
  "deadline": "2026-12-24T08:16:02Z",
  "state": "waiting",
  "programme": {
    "sessions": 3,
    "can_open": 2,
    "file": "/var/lib/qiv1/pgm/sessions.lst",
    "digest": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
    "read": "2026-12-23T06:00:00Z",
    "table": [
      {
        "number": 1,
        "start": "06:00:00",
        "end": "08:30:00"
      },
      {
        "number": 2,
        "start": "09:00:00",
        "end": "10:00:30"
      },
      {
        "number": 3,
        "start": "-01:00:00",
        "end": "25:00:00"
      }
    ]
  },
  "next_session": {
    "number": 2,
    "start": "09:00:00",
    "end": "10:00:30",
    "starts_at": "2026-12-24T09:00:00Z"
  },
  "session": null,
  "dump_attempt": null,
  "port": 0,
  "last_dump": {
    "ended": "2026-12-24T08:05:33Z",
    "outcome": "failed",
    "attempts": 3,
    "listed": 1,
    "archived": 0,
    "held": 2,
    "set_aside": 1
  },
  "unarchived": {
    "local": 1,
    "garde": 4
  },
  "sessions_done": 4,
  "dumps_failed": 1,
  "dumps_retried": 2,
  "sessions_missed": 2,
  "sessions_missed_since_ok": 1,
  "disk": {
    "local": 123456789012,
    "DATA": 42,
    "min_free": 524288000,
    "low": true,
    "local_error": null,
    "DATA_error": null
  },
  "clock_check": "kernel",
  "clock_synchronised": false,
  "stop": null,
  "restart": {
    "requested": "2026-12-24T08:14:00Z",
    "after_session": 2
  }
}
)");
}

// Starts from a default status, so whatever is not set here is unknown. The stop is then replaced
// twice to show that its object takes a different set of keys for each kind of cause.
TEST(StatusJson, UnknownsAreNullAndTheStopHasItsPlaceOnlyForAnError) {
  StationStatus s;
  s.state = "stopped";
  s.stop = StopMoment{"sigterm", 0, 0, {}};
  auto j = nlohmann::json::parse(status_json(s));
  for (const char* k : {"next_session", "session", "port", "last_dump", "clock_synchronised",
                        "programme", "boot_id", "start_time", "pid_namespace", "unarchived",
                        "deadline", "station", "software_version", "executable", "restart"})
    EXPECT_TRUE(j[k].is_null()) << k;
  EXPECT_TRUE(j["disk"]["local"].is_null());
  EXPECT_TRUE(j["disk"]["local_error"].is_null());
  // Unreadable, with the refusal's name.
  s.disk_data_error = "ENOENT";
  // The parsed object is a snapshot, so the status is rendered and parsed again after each change
  // to it.
  j = nlohmann::json::parse(status_json(s));
  EXPECT_TRUE(j["disk"]["DATA"].is_null());
  EXPECT_EQ(j["disk"]["DATA_error"], "ENOENT");
  // The whole object is compared, so an error, place or reason key written beside a "sigterm"
  // cause would fail the test, even with a value of zero or an empty text.
  EXPECT_EQ(j["stop"], nlohmann::json::parse(R"({"cause":"sigterm"})"));

  s.stop = StopMoment{"error", 53, places::start::kLoadTable, {}};
  j = nlohmann::json::parse(status_json(s));
  EXPECT_EQ(
      j["stop"],
      (nlohmann::json{{"cause", "error"}, {"error", 53}, {"place", places::start::kLoadTable}}));

  // A refused start carries its message.
  s.stop = StopMoment{"port", 0, 0,
                      "Ligne du port parallele inaccessible (QIV1_PORT=x) : valeur inconnue"};
  j = nlohmann::json::parse(status_json(s));
  EXPECT_EQ(j["stop"], (nlohmann::json{{"cause", "port"},
                                       {"reason",
                                        "Ligne du port parallele inaccessible (QIV1_PORT=x) : "
                                        "valeur inconnue"}}));
}

// The text format as a collector reads it: every sample's metric announced
// by # HELP then # TYPE, names and labels well formed, values numbers.
struct Prom {
  // Metric name to "gauge" or "counter", filled from the # TYPE lines even when no sample follows,
  // so a test can tell an announced metric without a value from one that is missing altogether.
  std::map<std::string, std::string> type;
  // The labels stay in the key exactly as written, so their order matters: a lookup must spell
  // them as the writer does.
  std::map<std::string, double> samples;  // "name{labels}" -> value
  // Every problem found is appended here, and an empty text means the whole input was well formed.
  // Tests check it before they trust the samples.
  std::string error;
};

// Reads the text in one pass and tries each line as # HELP, then # TYPE, then a sample. The
// patterns must match the whole line, so a blank line, another kind of comment or a trailing
// timestamp counts as a bad line. Parsing goes on after an error, so one run reports them all.
Prom parse_prom(const std::string& text) {
  Prom p;
  std::set<std::string> helped;
  const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) \S.*)");
  const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (gauge|counter))");
  // The label group is optional as a whole. A label value may hold neither a quote nor a
  // backslash, so a value that needed escaping would be reported as a bad line. The number is
  // taken here as any run without blanks and is checked further down.
  const std::regex sample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[a-zA-Z_]+="[^"\\]*"(?:,[a-zA-Z_]+="[^"\\]*")*\})? (\S+))");
  std::istringstream in(text);
  std::string line;
  std::smatch m;
  // Looked at on the raw text because std::getline returns a last line in the same way with or
  // without its line end. The empty test comes first, since back() must not be called on an empty
  // string.
  if (text.empty() || text.back() != '\n') p.error = "no final line end";
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, help)) {
      helped.insert(m[1]);
    } else if (std::regex_match(line, m, type)) {
      // The order is checked as the lines arrive: a # HELP that comes after its # TYPE does not
      // count.
      if (!helped.count(m[1])) p.error += "TYPE before HELP: " + line + "\n";
      p.type[m[1]] = m[2];
    } else if (std::regex_match(line, m, sample)) {
      if (!p.type.count(m[1])) p.error += "sample without TYPE: " + line + "\n";
      // std::stod stops at the first character it cannot use, so the count of characters used is
      // compared with the length: "12x" gives 2 against 3 and is reported. Text with no number at
      // all makes it throw, which fails the test through the exception.
      size_t used = 0;
      const double v = std::stod(m[3], &used);
      if (long(used) != m[3].length()) p.error += "bad value: " + line + "\n";
      // Without labels the second group is empty and the key is the bare metric name. A sample
      // given twice keeps its last value.
      p.samples[m[1].str() + m[2].str()] = v;
    } else {
      p.error += "bad line: " + line + "\n";
    }
  }
  return p;
}

// The comparison goes from the expected map to the samples, so an extra metric in the output does
// not fail it: a metric added to the writer is covered only once it is listed here.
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
      {"qiv1_last_dump_files_set_aside", 1},
      {"qiv1_sessions_total", 4},
      {"qiv1_dumps_failed_total", 1},
      {"qiv1_sessions_missed_total", 2},
      {"qiv1_sessions_missed_since_success", 1},
      {"qiv1_programme_sessions", 3},
      {"qiv1_programme_sessions_openable", 2},
      {"qiv1_next_session_opens", 1},
      {"qiv1_next_session_timestamp_seconds", double(*parse_iso_utc("2026-12-24T09:00:00Z"))},
      {"qiv1_disk_free_bytes{dir=\"local\"}", 123456789012.0},
      {"qiv1_disk_free_bytes{dir=\"DATA\"}", 42},
      {"qiv1_disk_min_free_bytes", 524288000},
      {"qiv1_disk_low", 1},
      {"qiv1_clock_synchronised", 0},
      {"qiv1_status_updated_timestamp_seconds", double(*parse_iso_utc("2026-12-24T08:15:02Z"))},
      {"qiv1_status_deadline_timestamp_seconds", double(*parse_iso_utc("2026-12-24T08:16:02Z"))},
      {"qiv1_files_unarchived{dir=\"local\"}", 1},
      {"qiv1_files_unarchived{dir=\"garde\"}", 4},
      {"qiv1_dumps_retried_total", 2},
      {"qiv1_directory_unreadable{dir=\"local\"}", 0},
      {"qiv1_directory_unreadable{dir=\"DATA\"}", 0},
      {"qiv1_station_info{station=\"brest-1\",version=\"1.2.0\"}", 1},
      {"qiv1_executable_replaced", 1},
      {"qiv1_executable_replaced_timestamp_seconds",
       double(*parse_iso_utc("2026-12-24T07:00:00Z"))},
      {"qiv1_restart_pending", 1},
      {"qiv1_programme_read_timestamp_seconds", double(*parse_iso_utc("2026-12-23T06:00:00Z"))},
      {"qiv1_programme_info{digest="
       "\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\"}",
       1},
  };
  for (const auto& [name, value] : expected) {
    // Presence is asserted first because at() throws on an absent key, which would hide the name
    // of the metric.
    ASSERT_TRUE(p.samples.count(name)) << name;
    // Exact equality of doubles is sound here: all the values are whole numbers far below 2^53,
    // the largest being 123456789012.
    EXPECT_EQ(p.samples.at(name), value) << name;
  }
  // The type is part of what a collector relies on: totals that only grow are counters, while
  // values that go up and down, such as qiv1_up, are gauges.
  EXPECT_EQ(p.type.at("qiv1_sessions_total"), "counter");
  EXPECT_EQ(p.type.at("qiv1_dumps_failed_total"), "counter");
  EXPECT_EQ(p.type.at("qiv1_dumps_retried_total"), "counter");
  EXPECT_FALSE(p.samples.count("qiv1_stop_info{cause=\"f1\"}"));
  EXPECT_EQ(p.type.at("qiv1_up"), "gauge");
}

// Nearly everything is left unknown here. DATA has an error name, so it is reported unreadable,
// while local has neither a size nor an error and simply gets no free space sample.
TEST(StatusProm, UnknownValuesHaveNoSampleAndAStopIsDown) {
  StationStatus s;
  s.state = "stopped";
  s.stop = StopMoment{"error", 53, places::start::kLoadTable, {}};
  s.disk_data_error = "ENOENT";
  const Prom p = parse_prom(status_prom(s));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.samples.at("qiv1_up"), 0);
  EXPECT_EQ(p.samples.at("qiv1_state{state=\"stopped\"}"), 1);
  // The stop's cause, for an alert to name its fix.
  EXPECT_EQ(p.samples.at("qiv1_stop_info{cause=\"error\",error=\"53\",place=\"" +
                         std::to_string(places::start::kLoadTable) + "\"}"),
            1);
  EXPECT_EQ(p.samples.at("qiv1_directory_unreadable{dir=\"DATA\"}"), 1);
  for (const char* absent :
       {"qiv1_port_line", "qiv1_last_dump_success", "qiv1_clock_synchronised",
        "qiv1_next_session_timestamp_seconds", "qiv1_disk_free_bytes{dir=\"local\"}",
        "qiv1_programme_sessions", "qiv1_next_session_opens",
        "qiv1_status_deadline_timestamp_seconds", "qiv1_files_unarchived{dir=\"local\"}",
        "qiv1_executable_replaced", "qiv1_restart_pending"})
    EXPECT_FALSE(p.samples.count(absent)) << absent;
  // This metric carries its values in its labels, so no single key can be looked up. Every sample
  // name is searched for the prefix instead.
  for (const auto& [name, value] : p.samples)
    EXPECT_FALSE(name.starts_with("qiv1_station_info")) << name;
  // Announced all the same, so a dashboard knows them.
  EXPECT_TRUE(p.type.count("qiv1_last_dump_success"));
}

// Three cases stay apart: a session with an opening time gives opens 1 and a timestamp, one that
// never opens gives opens 0 and no timestamp, and no next session at all gives neither sample, as
// the test above checks.
TEST(StatusProm, ASessionThatNeverOpensHasNoOpeningTime) {
  StationStatus s = full_status();
  // A programme that was read and holds no session is known, so its counts are samples of 0,
  // unlike an unset programme, which has none.
  s.programme = ProgrammeFacts{0, 0, {}, {}, {}, {}};
  s.next_session = SessionMoment{1, 0, 0, std::nullopt};
  const Prom p = parse_prom(status_prom(s));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.samples.at("qiv1_next_session_opens"), 0);
  EXPECT_EQ(p.samples.at("qiv1_programme_sessions_openable"), 0);
  EXPECT_FALSE(p.samples.count("qiv1_next_session_timestamp_seconds"));
  EXPECT_TRUE(nlohmann::json::parse(status_json(s))["next_session"]["starts_at"].is_null());
}

// Each pair is checked in both directions. 90000 seconds is 25 hours and is not wrapped to the
// next day, 360000 takes three digits for its 100 hours, and -1 keeps its sign although its hour
// is zero.
TEST(StatusTimes, TimesOfTheProgrammeAsWritten) {
  struct Case {
    long long seconds;
    const char* text;
  };
  for (const Case& c : {Case{0, "00:00:00"}, Case{86399, "23:59:59"}, Case{90000, "25:00:00"},
                        Case{-1, "-00:00:01"}, Case{360000, "100:00:00"}}) {
    EXPECT_EQ(written_seconds(c.seconds), c.text);
    EXPECT_EQ(parse_written_seconds(c.text), c.seconds) << c.text;
  }
  // Only the one text the writer would produce is accepted: the hour has at least two digits but
  // no further padding, minutes and seconds stay below 60, and a plus sign, a second minus or a
  // trailing blank is refused.
  for (const char* bad : {"", "8:30:00", "08:60:00", "08:30:60", "+08:30:00", "-", "--01:00:00",
                          "008:30:00", "08:30:00 ", "0a:30:00"})
    EXPECT_FALSE(parse_written_seconds(bad)) << bad;
}

// The length is tried on both sides of its limit, 64 accepted and 65 refused. The name with a
// cedilla is there because letters means ASCII letters: its two UTF-8 bytes are refused.
TEST(StatusNames, AStationNameFitsEveryPlaceItGoes) {
  const std::vector<std::string> good = {"brest", "station-12", "gps_brest.ifremer", "A",
                                         std::string(64, 'x')};
  for (const std::string& name : good) EXPECT_TRUE(valid_station_name(name)) << name;
  const std::vector<std::string> bad = {
      "", "brest 1", "br\"est", "brest\n", "Besan\xc3\xa7on", "a/b", "<b>", std::string(65, 'x')};
  for (const std::string& name : bad) EXPECT_FALSE(valid_station_name(name)) << name;
}

TEST(StatusTimes, IsoTextAndTimeOfDay) {
  EXPECT_EQ(iso_utc(0), "1970-01-01T00:00:00Z");
  // 2028 is a leap year, so its 29 February must survive the round trip, while the same day in
  // 2027 is among the refused texts.
  EXPECT_EQ(iso_utc(*parse_iso_utc("2028-02-29T23:59:59Z")), "2028-02-29T23:59:59Z");
  // Some of these have the right length and punctuation and fail on their content alone. "+026"
  // fills the four places of the year, so a parser that let a number carry a sign would wrongly
  // take it.
  for (const char* bad :
       {"", "2026-12-24 08:00:00Z", "2026-12-24T08:00:00", "2026-12-24T08:00:00Zx",
        "2026-13-01T00:00:00Z", "2027-02-29T00:00:00Z", "2026-12-24T24:00:00Z",
        "2026-12-24T08:60:00Z", "2026-1-2T03:04:05Z", "+026-12-24T08:00:00Z"})
    EXPECT_FALSE(parse_iso_utc(bad)) << bad;
  EXPECT_EQ(hms(0), "00:00:00");
  EXPECT_EQ(hms(86399), "23:59:59");
  EXPECT_EQ(hms(8 * 3600 + 5), "08:00:05");
}

// ---- qiv1.json read back ---------------------------------------------------

TEST(StatusRead, WhatTheWriterWritesReadsBackTheSame) {
  // The pid has to be set because the default 0 is outside the 1 to 4194304 the reader accepts,
  // and the stop has to be there because a stopped state without one is refused.
  StationStatus stopped;
  stopped.pid = 1;
  stopped.state = "stopped";
  stopped.stop = StopMoment{"error", 53, places::start::kLoadTable, {}};
  StationStatus in_session = full_status();
  in_session.state = "session";
  in_session.next_session.reset();
  // A session across midnight: it starts at 23:59:59 and ends at 00:00:03, so an end smaller than
  // the start must be accepted.
  in_session.session = SessionMoment{1, 86399, 3, *parse_iso_utc("2026-12-23T23:59:59Z")};
  in_session.port = 1;
  // With the kernel not asked, the synchronised flag is unknown, so the two fields change
  // together.
  in_session.clock_check = ClockCheck::kOff;
  in_session.clock_synchronised.reset();
  in_session.last_dump->ok = true;
  StationStatus dumping = full_status();
  dumping.state = "dump";
  dumping.dump_attempt = 3;
  // Each size is cleared when its error name is set, as an error stands for a free space that
  // could not be read.
  dumping.disk_local.reset();
  dumping.disk_local_error = "ENOENT";
  dumping.disk_data.reset();
  dumping.disk_data_error = "EACCES";
  // The empty forms: a known programme with no session, file, digest or table, a next session that
  // never opens, and a restart after session 0. That 0 is outside the 1 to 10 the reader accepts
  // as a number, yet it must come back as 0.
  StationStatus never = full_status();
  never.programme = ProgrammeFacts{0, 0, {}, {}, {}, {}};
  never.next_session = SessionMoment{1, 0, 0, std::nullopt};
  never.executable->replaced = false;
  never.executable->replaced_since.reset();
  never.restart->after_session = 0;
  StationStatus reloaded = stopped;
  reloaded.stop = StopMoment{"reload", 0, 0, {}};
  for (const StationStatus& s : {full_status(), stopped, in_session, dumping, never, reloaded}) {
    std::string why;
    const std::optional<StationStatus> back = parse_status_json(status_json(s), &why);
    ASSERT_TRUE(back) << why << "\n" << status_json(s);
    // The defaulted operator== compares every member, so a field that the writer or the reader
    // drops shows up here as soon as one of these statuses gives it a value other than its
    // default.
    EXPECT_EQ(*back, s) << status_json(s);
  }
}

// Each case makes one change to a valid document and expects one exact message, which fixes the
// key path, the wording and the bounds. Since only the first thing found wrong is reported, the
// messages also fix part of the order of the checks: a disk that holds only a bad "low" is refused
// for the missing disk.local.
TEST(StatusRead, EveryDamageIsRefusedWithItsKey) {
  using nlohmann::json;
  const json good = json::parse(status_json(full_status()));
  struct Case {
    const char* name;
    std::function<void(json&)> change;  // on the writer's own output
    const char* why;                    // the reason, exactly
  };
  // Several upper bounds come from other fields of the same document: dumps_failed may reach the 4
  // sessions done, dumps_retried the 4 - 1 = 3 dumps that passed, can_open the 3 sessions read.
  // Entry i of the table must carry number i + 1, hence "2 à 2" for table[1]. Erasing a key
  // differs from a null: next_session may be null but may not be absent.
  const std::vector<Case> cases = {
      {"disk holding only low, as text",
       [](json& j) { j["disk"] = json::parse(R"({"low":"yes"})"); }, "disk.local manque"},
      {"disk low as text", [](json& j) { j["disk"]["low"] = "yes"; },
       "disk.low : true ou false attendu"},
      {"the state alone", [](json& j) { j = json::parse(R"({"state":"waiting"})"); },
       "version manque"},
      {"pid 1e30", [](json& j) { j["pid"] = 1e30; }, "pid : nombre entier attendu"},
      {"pid 4.5", [](json& j) { j["pid"] = 4.5; }, "pid : nombre entier attendu"},
      {"pid 0", [](json& j) { j["pid"] = 0; }, "pid : hors des bornes (1 à 4194304)"},
      {"pid past the kernel's", [](json& j) { j["pid"] = 4194305; },
       "pid : hors des bornes (1 à 4194304)"},
      {"pid as text", [](json& j) { j["pid"] = "4321"; }, "pid : nombre entier attendu"},
      {"pid true", [](json& j) { j["pid"] = true; }, "pid : nombre entier attendu"},
      {"a count past 64 bits", [](json& j) { j["sessions_done"] = std::uint64_t(1) << 63; },
       "sessions_done : hors des bornes"},
      {"a negative count", [](json& j) { j["sessions_missed"] = -1; },
       "sessions_missed : hors des bornes (0 à 9223372036854775807)"},
      {"more dumps failed than done", [](json& j) { j["dumps_failed"] = 5; },
       "dumps_failed : hors des bornes (0 à 4)"},
      {"more missed since the last good dump than in all",
       [](json& j) { j["sessions_missed_since_ok"] = 3; },
       "sessions_missed_since_ok : hors des bornes (0 à 2)"},
      {"no next_session", [](json& j) { j.erase("next_session"); }, "next_session manque"},
      {"no session", [](json& j) { j.erase("session"); }, "session manque"},
      {"no stop", [](json& j) { j.erase("stop"); }, "stop manque"},
      {"no disk.min_free", [](json& j) { j["disk"].erase("min_free"); }, "disk.min_free manque"},
      {"no disk.DATA", [](json& j) { j["disk"].erase("DATA"); }, "disk.DATA manque"},
      {"disk as a number", [](json& j) { j["disk"] = 5; }, "disk : objet attendu"},
      {"disk free negative", [](json& j) { j["disk"]["local"] = -1; },
       "disk.local : hors des bornes (0 à 9223372036854775807)"},
      {"another version", [](json& j) { j["version"] = 2; },
       "version 2 du fichier d'état, cet outil lit la version 1"},
      {"the version as text", [](json& j) { j["version"] = "1"; },
       "version : nombre entier attendu"},
      {"an unknown state", [](json& j) { j["state"] = "running"; },
       "state : valeur inattendue (waiting, session, dump ou stopped attendu)"},
      {"a date out of the calendar", [](json& j) { j["updated"] = "2026-13-01T00:00:00Z"; },
       "updated : date attendue (AAAA-MM-JJTHH:MM:SSZ)"},
      {"a time of day out of range", [](json& j) { j["next_session"]["start"] = "25:00:00"; },
       "next_session.start : heure attendue (HH:MM:SS)"},
      {"a time of day of another shape", [](json& j) { j["next_session"]["end"] = "9:00:00"; },
       "next_session.end : heure attendue (HH:MM:SS)"},
      {"session 11", [](json& j) { j["next_session"]["number"] = 11; },
       "next_session.number : hors des bornes (1 à 10)"},
      {"no starts_at", [](json& j) { j["next_session"].erase("starts_at"); },
       "next_session.starts_at manque"},
      {"port 2", [](json& j) { j["port"] = 2; }, "port : hors des bornes (0 à 1)"},
      {"attempt 4", [](json& j) { j["dump_attempt"] = 4; },
       "dump_attempt : hors des bornes (1 à 3)"},
      {"an unknown outcome", [](json& j) { j["last_dump"]["outcome"] = "partial"; },
       "last_dump.outcome : valeur inattendue (ok ou failed attendu)"},
      {"no attempt", [](json& j) { j["last_dump"]["attempts"] = 0; },
       "last_dump.attempts : hors des bornes (1 à 3)"},
      {"held negative", [](json& j) { j["last_dump"]["held"] = -4; },
       "last_dump.held : hors des bornes (0 à 2147483647)"},
      {"unarchived as a number", [](json& j) { j["unarchived"] = 5; },
       "unarchived : objet attendu"},
      {"unarchived without garde", [](json& j) { j["unarchived"].erase("garde"); },
       "unarchived.garde manque"},
      {"unarchived negative", [](json& j) { j["unarchived"]["local"] = -1; },
       "unarchived.local : hors des bornes (0 à 2147483647)"},
      {"more dumps retried than passed", [](json& j) { j["dumps_retried"] = 4; },
       "dumps_retried : hors des bornes (0 à 3)"},
      {"a disk error that is no errno name", [](json& j) { j["disk"]["DATA_error"] = "absent"; },
       "disk.DATA_error : nom d'erreur système attendu (ENOENT...)"},
      {"a deadline out of the calendar", [](json& j) { j["deadline"] = "2026-02-30T00:00:00Z"; },
       "deadline : date attendue (AAAA-MM-JJTHH:MM:SSZ)"},
      {"more sessions able to open than read", [](json& j) { j["programme"]["can_open"] = 4; },
       "programme.can_open : hors des bornes (0 à 3)"},
      {"an unknown clock check", [](json& j) { j["clock_check"] = "ntp"; },
       "clock_check : valeur inattendue (kernel ou off attendu)"},
      {"the boot id as a number", [](json& j) { j["boot_id"] = 7; }, "boot_id : texte attendu"},
      {"an unknown stop cause",
       [](json& j) {
         // The state is changed as well, since a stop in any other state is an error of its own
         // and the case is about the cause alone.
         j["state"] = "stopped";
         j["stop"] = json::parse(R"({"cause":"kill"})");
       },
       "stop.cause : valeur inattendue (f1, break, sigterm, error, port, lock ou reload attendu)"},
      {"a station name with a blank", [](json& j) { j["station"] = "brest 1"; },
       "station : nom de station attendu (1 à 64 lettres, chiffres, « . », « _ » ou « - »)"},
      {"a version with a line end", [](json& j) { j["software_version"] = "1.0\n"; },
       "software_version : texte ASCII de 1 à 64 octets attendu"},
      {"replaced as text", [](json& j) { j["executable"]["replaced"] = "yes"; },
       "executable.replaced : true ou false attendu"},
      {"a digest cut short", [](json& j) { j["programme"]["digest"] = "9f86d081"; },
       "programme.digest : empreinte SHA-256 attendue (64 chiffres hexadécimaux)"},
      {"a table shorter than the sessions", [](json& j) { j["programme"]["table"].erase(2); },
       "programme.table : liste d'autant de sessions que programme.sessions attendue"},
      {"a table out of order", [](json& j) { j["programme"]["table"][1]["number"] = 3; },
       "programme.table[1].number : hors des bornes (2 à 2)"},
      {"a time of the table of another shape",
       [](json& j) { j["programme"]["table"][0]["end"] = "8:30:00"; },
       "programme.table[0].end : heure attendue (HH:MM:SS, les heures au-delà de 23 et un « - » "
       "permis)"},
      {"a restart after session 11", [](json& j) { j["restart"]["after_session"] = 11; },
       "restart.after_session : hors des bornes (1 à 10)"},
      {"an error stop without its place",
       [](json& j) {
         // A stop by error needs both its error and its place, so the state is made to agree and
         // only the place is left out.
         j["state"] = "stopped";
         j["stop"] = json::parse(R"({"cause":"error","error":53})");
       },
       "stop.place manque"},
      {"stopped without a stop", [](json& j) { j["state"] = "stopped"; },
       "state stopped sans stop"},
      {"a stop while waiting", [](json& j) { j["stop"] = json::parse(R"({"cause":"f1"})"); },
       "stop donné alors que state n'est pas stopped"},
      {"an array",
       [](json& j) {
         // This is valid JSON, so the refusal concerns the kind of the top-level value and not the
         // syntax.
         j = json::array({1, 2});
       },
       "le contenu n'est pas un objet JSON"},
      {"null", [](json& j) { j = nullptr; }, "le contenu n'est pas un objet JSON"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one change never carries over into the next.
    json j = good;
    c.change(j);
    std::string why;
    // dump() writes the document on one line without indentation, so these cases also show that
    // the reader does not depend on the writer's layout.
    EXPECT_FALSE(parse_status_json(j.dump(), &why)) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
}

// Damage to the bytes themselves, before there is any key to name. A null `why` marks a syntax
// error, for which only the start of the message is compared because the rest varies with the byte
// where parsing stopped.
TEST(StatusRead, BytesThatAreNoStatus) {
  const std::string good = status_json(full_status());
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  };
  // The deep nesting is well-formed JSON, so it must be refused as not being an object, and
  // without the 200000 levels exhausting the stack. The NUL is built as std::string(1, '\0')
  // because the literal "\0" would convert to an empty string and remove the byte instead of
  // replacing it.
  const std::vector<Case> cases = {
      {"empty", "", "le fichier est vide"},
      {"cut short", good.substr(0, good.size() / 2), nullptr},
      {"a byte that is not UTF-8", std::string(good).replace(good.find("waiting"), 1, "\xff"),
       nullptr},
      {"deeply nested", std::string(200000, '[') + std::string(200000, ']'),
       "le contenu n'est pas un objet JSON"},
      {"a NUL inside", std::string(good).replace(good.find("waiting"), 1, std::string(1, '\0')),
       nullptr},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(parse_status_json(c.bytes, &why)) << c.name;
    if (c.why) {
      EXPECT_EQ(why, c.why) << c.name;
    } else {
      EXPECT_TRUE(why.starts_with("ce n'est pas du JSON (erreur à l'octet "))
          << c.name << ": " << why;
    }
  }
}

// Works in two steps: first the programme keeps only its two counts, then whole keys are removed.
// Both documents must be accepted, with each absent key read as unknown or as its default value.
TEST(StatusRead, KeysAddedSinceTheVersionMayBeAbsentAndUnknownKeysAreLeft) {
  using nlohmann::json;
  json j = json::parse(status_json(full_status()));
  for (const char* added : {"programme"}) {
    json p = j[added];
    for (const char* key : {"file", "digest", "read", "table"}) p.erase(key);
    json partial = j;
    partial[added] = p;
    std::string why;
    const std::optional<StationStatus> back = parse_status_json(partial.dump(), &why);
    ASSERT_TRUE(back) << why;
    // The parentheses around the braces keep the macro from taking the commas of the list as
    // separators between its own arguments.
    EXPECT_EQ(back->programme, (ProgrammeFacts{3, 2, {}, {}, {}, {}}));
  }
  for (const char* added :
       {"boot_id", "start_time", "pid_namespace", "boot_time", "programme",
        "sessions_missed_since_ok", "clock_check", "unarchived", "dumps_retried", "deadline",
        "station", "software_version", "executable", "restart"})
    j.erase(added);
  // These two sit inside the disk object, whose other keys stay required.
  j["disk"].erase("local_error");
  j["disk"].erase("DATA_error");
  j["a_key_of_later"] = json::parse(R"({"any":[1,"thing"]})");
  // Null and not erased: stop is a required key, and null is how a status that is not stopped
  // writes it.
  j["stop"] = nullptr;
  std::string why;
  const std::optional<StationStatus> back = parse_status_json(j.dump(), &why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(back->process, ProcessIdentity{});
  EXPECT_FALSE(back->programme);
  // The document held 1 before the key was erased, so 0 shows the default and not a leftover
  // value. The same goes for dumps_retried, which was 2.
  EXPECT_EQ(back->sessions_missed_since_ok, 0);
  EXPECT_EQ(back->clock_check, ClockCheck::kKernel);
  EXPECT_FALSE(back->unarchived);
  EXPECT_FALSE(back->deadline);
  EXPECT_EQ(back->dumps_retried, 0);
  EXPECT_EQ(back->disk_data_error, "");
  EXPECT_EQ(back->station, "");
  EXPECT_FALSE(back->executable);
  EXPECT_FALSE(back->restart);
  // The keys that remain are still read when so many others are absent.
  EXPECT_EQ(back->pid, 4321);
}

}  // namespace
}  // namespace qiv::monitoring
