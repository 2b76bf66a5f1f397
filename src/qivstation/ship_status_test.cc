// The shipping's status: written and read back by its one reader, its
// metrics, and what `qivstation status` makes of it beside the
// controller's own status.
#include "qivstation/ship_status.h"

#include <gtest/gtest.h>

#include <ctime>

#include "monitoring/station_status.h"
#include "qivstation/tool.h"
#include "testing/fakes.h"

namespace qiv::station_tool {
namespace {

// The starting point of the tests below: a shipping that has failed for 90 minutes (5400 s), last
// succeeded two hours ago and has a file waiting for 8 hours. All times hang on the caller's now,
// so a test can use the real clock or a fixed one. The error text holds quotes and an é on
// purpose, as both need care when written to JSON.
ShipStatus failing(std::time_t now) {
  ShipStatus s;
  s.updated = now - 30;
  s.configured = true;
  s.destination = "centre:stations/zemro";
  s.outcome = ShipOutcome::kFailed;
  s.last_success = now - 7200;
  s.failing_since = now - 5400;
  s.last_error = "Failed to create file system for \"centre:stations/zemro\": connection refused é";
  s.last_check = now - 80000;
  s.backlog_files = 3;
  s.backlog_bytes = 3 * 1048576;
  s.backlog_oldest = now - 8 * 3600;
  s.verified_files = 120;
  s.verified_bytes = 250 * 1048576LL;
  s.keep_days = 365;
  return s;
}

TEST(ShipStatus, ReadsBackWhatItWrites) {
  const ShipStatus s = failing(std::time(nullptr));
  std::string why;
  const std::optional<ShipStatus> back = parse_ship_status(ship_status_json(s), &why);
  ASSERT_TRUE(back) << why;
  // Compares the whole struct, so a field the writer or the parser drops shows here as long as
  // failing() gives it a value other than its default.
  EXPECT_EQ(*back, s);
  const std::string json = ship_status_json(s);
  // The é of last_error must therefore be written as an escape, and the comparison above shows
  // that it still reads back as the same bytes.
  EXPECT_TRUE(std::all_of(json.begin(), json.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  })) << "the file is ASCII";
}

// Each case spoils one value of an otherwise good file, so the reason given can only come from
// that value.
TEST(ShipStatus, SaysWhatIsWrongInADamagedFile) {
  const std::string good = ship_status_json(failing(1798977732));
  struct Case {
    std::string from, to, key;
  } cases[] = {
      {"\"version\": 1", "\"version\": 2", "version"},
      {"\"outcome\": \"failed\"", "\"outcome\": \"maybe\"", "outcome"},
      {"\"files\": 3", "\"files\": -3", "backlog.files"},
      {"\"failing_since\": \"", "\"failing_since\": \"x", "failing_since"},
      {"\"configured\": true", "\"configured\": 1", "configured"},
      {"\"keep_days\": 365", "\"keep_days\": \"365\"", "keep_days"},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    // Only the first match is replaced, so "files": 3 has to meet the backlog's count first. The
    // text must match the writer's spacing exactly: if it is not found, replace() throws
    // std::out_of_range and the test fails.
    bytes.replace(bytes.find(c.from), c.from.size(), c.to);
    std::string why;
    EXPECT_FALSE(parse_ship_status(bytes, &why)) << c.key;
    // rfind with position 0 matches only at the start, so the reason has to begin with the key,
    // with its path for a nested one such as backlog.files.
    EXPECT_EQ(why.rfind(c.key, 0), 0u) << why;
  }
  std::string why;
  // A file cut in half is refused, and so is a well-formed one that has the right version and
  // nothing else.
  EXPECT_FALSE(parse_ship_status(good.substr(0, good.size() / 2), &why));
  EXPECT_FALSE(parse_ship_status("{\"version\": 1}", &why));
}

TEST(ShipStatus, MetricsHaveNoSampleForWhatIsNotKnown) {
  ShipStatus s = failing(1798977732);
  const std::string prom = ship_status_prom(s);
  // 1798977732 - 5400 = 1798972332. The newline in front ties the match to the start of a line, so
  // the name inside a "# TYPE" line does not count as a sample.
  EXPECT_NE(prom.find("\nqiv1_ship_failing_since_timestamp_seconds 1798972332\n"),
            std::string::npos)
      << prom;
  EXPECT_NE(prom.find("\nqiv1_ship_backlog_files 3\n"), std::string::npos);
  EXPECT_NE(prom.find("\nqiv1_ship_last_run_success 0\n"), std::string::npos);
  s.failing_since.reset();
  s.backlog_oldest.reset();
  s.keep_days.reset();
  const std::string ok = ship_status_prom(s);
  for (const char* name : {"qiv1_ship_failing_since_timestamp_seconds",
                           "qiv1_ship_backlog_oldest_timestamp_seconds", "qiv1_ship_keep_days"}) {
    // The metric is still declared when its value is unknown; only the sample line is left out,
    // rather than written as 0.
    EXPECT_NE(ok.find(std::string("# TYPE ") + name + " gauge"), std::string::npos) << name;
    EXPECT_EQ(ok.find(std::string("\n") + name + " "), std::string::npos) << name;
  }
  // Left at its defaults apart from the time: not configured is itself a sample, 0, while the
  // backlog gets none.
  ShipStatus off;
  off.updated = 1798977732;
  const std::string unconfigured = ship_status_prom(off);
  EXPECT_NE(unconfigured.find("\nqiv1_ship_configured 0\n"), std::string::npos);
  EXPECT_EQ(unconfigured.find("\nqiv1_ship_backlog_files "), std::string::npos);
}

// The status directory with the controller's status (waiting, all well)
// and the shipping's.
std::pair<int, std::string> status_with(const std::string& dir,
                                        const std::optional<ShipStatus>& ship,
                                        bool disk_low = false) {
  monitoring::StationStatus st;
  st.pid = 1;
  // Fresh on each call, so that the controller's own status does not look old and change the exit
  // code.
  st.updated = std::time(nullptr);
  st.disk_low = disk_low;
  st.disk_floor = 500 * 1048576LL;
  testing::write_file(dir + "/qiv1.json", monitoring::status_json(st));
  if (ship) testing::write_file(dir + "/" + kShipStatusJson, ship_status_json(*ship));
  ::testing::internal::CaptureStdout();
  const int code = status({dir});
  return {code, ::testing::internal::GetCapturedStdout()};
}

TEST(ShipStatus, StatusWarnsOfALateOrFailingOrSilentShipping) {
  const std::time_t now = std::time(nullptr);
  // Turns the failing status into a healthy one by undoing what could raise a warning; each case
  // then brings back a single trouble. The pairs sit on both sides of a limit: 5 h and 7 h of
  // waiting, 50 and 70 minutes of failing.
  ShipStatus fine = failing(now);
  fine.outcome = ShipOutcome::kOk;
  fine.failing_since.reset();
  fine.last_success = now - 30;
  fine.backlog_files = 0;
  fine.backlog_bytes = 0;
  fine.backlog_oldest.reset();
  struct Case {
    const char* what;
    std::function<void(ShipStatus&)> change;
    int code;
    const char* warning;
  } cases[] = {
      {"all shipped", [](ShipStatus&) {}, 0, ""},
      {"a file waiting since 5 h",
       [&](ShipStatus& s) { s.backlog_files = 1, s.backlog_oldest = now - 5 * 3600; }, 0, ""},
      {"a file waiting since 7 h",
       [&](ShipStatus& s) { s.backlog_files = 1, s.backlog_oldest = now - 7 * 3600; }, 1,
       "envoi en retard"},
      {"failing for 50 min",
       [&](ShipStatus& s) { s.outcome = ShipOutcome::kFailed, s.failing_since = now - 3000; }, 0,
       ""},
      {"failing for 70 min",
       [&](ShipStatus& s) { s.outcome = ShipOutcome::kFailed, s.failing_since = now - 4200; }, 1,
       "envoi en échec depuis 1 h 10 min"},
      {"not run for 2 h", [&](ShipStatus& s) { s.updated = now - 7200; }, 1,
       "envoi sans nouvelles"},
      {"not configured, long ago",
       [&](ShipStatus& s) { s.configured = false, s.updated = now - 99999; }, 0, ""},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so no status file is left from the one before.
    testing::TempDir dir;
    ShipStatus s = fine;
    c.change(s);
    const auto [code, out] = status_with(dir.path(), s);
    EXPECT_EQ(code, c.code) << c.what << "\n" << out;
    // The warning has to be on the first line of the output, not just somewhere in it.
    const std::string first = out.substr(0, out.find('\n'));
    if (*c.warning) {
      EXPECT_NE(first.find(c.warning), std::string::npos) << c.what << ": " << first;
    }
    if (s.configured) {
      EXPECT_NE(out.find("envoi au centre (centre:stations/zemro) : "), std::string::npos) << out;
    }
  }
  // Without a shipping status, status says nothing of it.
  testing::TempDir dir;
  const auto [code, out] = status_with(dir.path(), std::nullopt);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out.find("envoi"), std::string::npos) << out;
}

TEST(ShipStatus, LowDiskSaysWhatRetentionCouldFree) {
  const std::time_t now = std::time(nullptr);
  ShipStatus s = failing(now);
  // With these two times cleared, neither the length of the failure nor the age of the backlog can
  // add a warning to the one for the disk.
  s.failing_since.reset();
  s.backlog_oldest.reset();
  testing::TempDir dir;
  const auto [code, out] = status_with(dir.path(), s, true);
  EXPECT_EQ(code, 1);
  // The 250 Mo come from verified_bytes, 250 * 1048576.
  EXPECT_NE(out.find("espace disque bas (la rétention peut libérer 250 Mo déjà vérifiés au centre "
                     ": QIV1_KEEP_DAYS)"),
            std::string::npos)
      << out;
  // Replaces only the shipping's file; the controller's is still there from status_with. An
  // unreadable file must be reported, unlike a missing one, of which status says nothing.
  testing::write_file(dir.path() + "/" + kShipStatusJson, "{ damaged");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(status({dir.path()}), 1);
  const std::string damaged = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(damaged.find("état de l'envoi illisible"), std::string::npos) << damaged;
}

}  // namespace
}  // namespace qiv::station_tool
