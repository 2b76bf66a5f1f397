// qivstation status on status files of each kind: its verdict (the exit
// status a monitoring system reads) and its first line.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "monitoring/station_status.h"
#include "platform/clock_sync.h"
#include "qivstation/tool.h"
#include "services/places.h"
#include "testing/fakes.h"
#include "testing/rig.h"

#include <signal.h>
#include <sys/stat.h>

namespace qiv::station_tool {
namespace {

using nlohmann::json;

json fresh_status() {
  const std::time_t now = std::time(nullptr);
  json j = json::parse(R"({"version":1,"pid":4321,"state":"waiting",
    "next_session":{"number":2,"start":"09:00:00","end":"10:00:00","starts_at":"2026-12-24T09:00:00Z"},
    "session":null,"dump_attempt":null,"port":0,
    "last_dump":{"ended":"2026-12-24T08:05:33Z","outcome":"ok","attempts":1,"listed":12,
                 "archived":11,"held":0},
    "sessions_done":3,"dumps_failed":0,"sessions_missed":0,
    "disk":{"local":1048576000,"DATA":2097152000,"min_free":524288000,"low":false},
    "clock_synchronised":true,"stop":null})");
  j["updated"] = monitoring::iso_utc(now - 5);
  return j;
}

TEST(QivstationStatus, ExitStatusAndFirstLineForEachCase) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;  // null: no status file at all
    const char* content;                // when set, the file's bytes as they are
    int code;
    const char* first_line;
  };
  const std::time_t now = std::time(nullptr);
  const std::string stopped_by_error = "QIV1 CRITICAL - controleur arrete sur l'erreur 53 au cpt-pgm " +
                                       std::to_string(places::start::kLoadTable);
  const std::vector<Case> cases = {
      {"waiting, last dump passed", [](json&) {}, nullptr, 0,
       "QIV1 OK - en attente de la session 2 de 09:00:00 a 10:00:00 TU, dernier vidage reussi"},
      {"no dump yet", [](json& j) { j["last_dump"] = nullptr; }, nullptr, 0,
       "QIV1 OK - en attente de la session 2 de 09:00:00 a 10:00:00 TU"},
      {"session under way",
       [](json& j) {
         j["state"] = "session";
         j["next_session"] = nullptr;
         j["session"] = json::parse(R"({"number":1,"start":"08:00:00","end":"08:30:00"})");
       },
       nullptr, 0, "QIV1 OK - session 1 de 08:00:00 a 08:30:00 TU en cours, dernier vidage reussi"},
      {"clock state unknown", [](json& j) { j["clock_synchronised"] = nullptr; }, nullptr, 0, nullptr},
      {"last dump failed", [](json& j) { j["last_dump"]["outcome"] = "failed"; }, nullptr, 1,
       "QIV1 WARNING - en attente de la session 2 de 09:00:00 a 10:00:00 TU, dernier vidage echoue"},
      {"disk low", [](json& j) { j["disk"]["low"] = true; }, nullptr, 1,
       "QIV1 WARNING - en attente de la session 2 de 09:00:00 a 10:00:00 TU, espace disque bas"},
      {"clock unsynchronised", [](json& j) { j["clock_synchronised"] = false; }, nullptr, 1,
       "QIV1 WARNING - en attente de la session 2 de 09:00:00 a 10:00:00 TU, horloge non synchronisee"},
      {"stopped by SIGTERM",
       [](json& j) {
         j["state"] = "stopped";
         j["stop"] = json::parse(R"({"cause":"sigterm"})");
       },
       nullptr, 2, "QIV1 CRITICAL - controleur arrete par SIGTERM"},
      {"stopped by an error",
       [](json& j) {
         j["state"] = "stopped";
         j["stop"] = json{{"cause", "error"}, {"error", 53}, {"place", places::start::kLoadTable}};
         j["last_dump"]["outcome"] = "failed";
       },
       nullptr, 2, stopped_by_error.c_str()},
      {"older than three minutes",
       [now](json& j) {
         j["updated"] = monitoring::iso_utc(now - 200);
         j["disk"]["low"] = true;
       },
       nullptr, 2, nullptr},
      {"just under three minutes", [now](json& j) { j["updated"] = monitoring::iso_utc(now - 170); },
       nullptr, 0, nullptr},
      {"no status file", nullptr, nullptr, 3, nullptr},
      {"not JSON", nullptr, "{\"state\": \"wai", 3, nullptr},
      {"JSON of something else", nullptr, "[1, 2]", 3, nullptr},
      // A file of another layout, or edited by hand: every member may be
      // missing or of another kind.
      {"a state alone, stopped", nullptr, R"({"state":"stopped"})", 2, "QIV1 CRITICAL - controleur arrete"},
      {"a state alone, waiting", nullptr, R"({"state":"waiting"})", 2,
       "QIV1 CRITICAL - etat perime : pas de mise a jour depuis une date illisible"},
      {"members of other kinds",
       [](json& j) {
         j["next_session"] = 3;
         j["stop"] = "f1";
         j["disk"]["low"] = 1;
       },
       nullptr, 0, "QIV1 OK - en marche, dernier vidage reussi"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    if (c.change) {
      json j = fresh_status();
      c.change(j);
      testing::write_file(dir.path() + "/qiv1.json", j.dump(2));
    } else if (c.content) {
      testing::write_file(dir.path() + "/qiv1.json", c.content);
    }
    ::testing::internal::CaptureStdout();
    const int code = status({dir.path()});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.code) << c.name << "\n" << out;
    if (c.first_line) {
      EXPECT_EQ(out.substr(0, out.find('\n')), c.first_line) << c.name;
    }
    EXPECT_FALSE(out.empty()) << c.name;
  }
}

TEST(QivstationStatus, DetailsOfARunningStation) {
  testing::TempDir dir;
  testing::write_file(dir.path() + "/qiv1.json", fresh_status().dump());
  ::testing::internal::CaptureStdout();
  status({dir.path()});
  const std::string out = ::testing::internal::GetCapturedStdout();
  for (const char* line : {
           "prochaine session : session 2 de 09:00:00 a 10:00:00 TU, ouverture 2026-12-24T09:00:00Z\n",
           "dernier vidage : reussi en 1 essai(s), fin 2026-12-24T08:05:33Z, 12 fichier(s) listes, "
           "11 archives, 0 gardes dans local\n",
           "sessions : 3 faites, 0 vidage(s) echoue(s), 0 manquee(s)\n",
           "disque libre : local 1000 Mo, DATA 2000 Mo (seuil 500 Mo)\n", "horloge : synchronisee\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
}

// Numbers that are no whole number of 64 bits (a fraction, a huge value)
// read as unknown, never as whatever a conversion out of range would give.
TEST(QivstationStatus, NumbersOfAnySizeOrKind) {
  testing::TempDir dir;
  json j = fresh_status();
  j["pid"] = 1e300;
  j["sessions_done"] = -1.5;
  j["dumps_failed"] = -2;
  j["last_dump"]["attempts"] = 18446744073709551615u;
  j["disk"]["local"] = 1e300;
  j["disk"]["DATA"] = -1048576;
  testing::write_file(dir.path() + "/qiv1.json", j.dump());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(status({dir.path()}), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  for (const char* line : {"dernier vidage : reussi en 18446744073709551615 essai(s)",
                           "sessions : ? faites, -2 vidage(s) echoue(s), 0 manquee(s)\n",
                           "disque libre : local inconnu, DATA -1 Mo (seuil 500 Mo)\n", ", pid ?\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
}

TEST(QivstationStatus, TheDirectoryComesFromTheEnvironmentWhenNotGiven) {
  testing::TempDir dir;
  testing::write_file(dir.path() + "/qiv1.json", fresh_status().dump());
  ::setenv("QIV1_STATUS_DIR", dir.path().c_str(), 1);
  ::testing::internal::CaptureStdout();
  const int code = status({});
  ::testing::internal::GetCapturedStdout();
  ::unsetenv("QIV1_STATUS_DIR");
  EXPECT_EQ(code, 0);
}

// The real controller with its status files and hook on, stopped by
// SIGTERM, read by the real tool.
TEST(QivstationStatus, TheControllersOwnStatusWhileRunningAndAfterItsStop) {
  testing::TempDir dir;
  for (const char* d : {"pgm", "local", "DATA", "sum", "run"}) ::mkdir(d, 0755);
  // A session six hours from now, so the controller is waiting whatever
  // the time of day the test runs at.
  auto hms_in = [](long seconds) {
    const std::time_t t = std::time(nullptr) + seconds;
    std::tm u{};
    ::gmtime_r(&t, &u);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", u.tm_hour, u.tm_min, u.tm_sec);
    return std::string(buf);
  };
  const std::string start = hms_in(6 * 3600), end = hms_in(7 * 3600);
  const std::string waiting = "en attente de la session 1 de " + start + " a " + end + " TU";
  testing::write_file("pgm/sessions.lst", "sess_01         " + start + "              " + end + "\r\n");
  testing::write_file("hook", "#!/bin/sh\necho \"$QIV1_EVENT|$QIV1_DETAIL|$(pwd)\" >> events\n");
  ::chmod("hook", 0755);
  const std::string run = dir.path() + "/run";
  auto tool = [&] {
    return testing::run_process({testing::bin_dir() + "/qivstation", "status", run}, dir.path(), {});
  };
  testing::ProcessResult during;
  const testing::ProcessResult r = testing::run_process(
      {testing::bin_dir() + "/qiv1"}, dir.path() + "/pgm",
      {"COMSPEC=" + testing::bin_dir() + "/qivcmd", "QIV1_PORT=file:" + dir.path() + "/port", "TERM",
       "QIV1_STATUS_DIR=" + run, "QIV1_EVENT_HOOK=" + dir.path() + "/hook"},
      [&](int pid) {
        EXPECT_TRUE(testing::eventually([&] {
          return testing::read_file(run + "/qiv1.json").find("\"port\": 0") != std::string::npos;
        }));
        during = tool();
        ::kill(pid, SIGTERM);
      });
  EXPECT_EQ(r.status, 0);
  // This machine's own clock decides the one warning a fresh station can give.
  const bool unsynced = clock_synchronised() == std::optional<bool>(false);
  EXPECT_EQ(during.status, unsynced ? 1 : 0) << during.output;
  EXPECT_EQ(during.output.substr(0, during.output.find('\n')),
            unsynced ? "QIV1 WARNING - " + waiting + ", horloge non synchronisee" : "QIV1 OK - " + waiting);
  const testing::ProcessResult after = tool();
  EXPECT_EQ(after.status, 2) << after.output;
  EXPECT_EQ(after.output.substr(0, after.output.find('\n')), "QIV1 CRITICAL - controleur arrete par SIGTERM");
  EXPECT_TRUE(testing::file_exists(run + "/qiv1.prom"));
  // The hook ran in the station directory (the parent of pgm).
  EXPECT_EQ(testing::read_file("events"),
            (unsynced ? "clock-unsynced|horloge du système non synchronisée|" + dir.path() + "\n" : "") +
                "stopped|arrêt sur SIGTERM|" + dir.path() + "\n");
}

}  // namespace
}  // namespace qiv::station_tool
