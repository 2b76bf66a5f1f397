// The controller's whole run watched: the status files at the moments of a
// real run, the events of its dumps and its stop, and a watch that changes
// nothing of what the run does.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "monitoring/station_watch.h"
#include "platform/marks.h"
#include "platform/process_identity.h"
#include "runtime/places.h"
#include "testing/controller_run.h"
#include "testing/json_match.h"
#include "testing/recording_sink.h"
#include "timeofday/time_of_day.h"

namespace qiv::monitoring {
namespace {

using nlohmann::json;
using testing::read_file;
using testing::session_line;
using testing::write_file;

class WatchedRunTest : public testing::ControllerRun {
 public:
  WatchedRunTest() {
    status_dir_ = station_.path("run");
    ::mkdir(status_dir_.c_str(), 0755);
  }
  // The watch's own time: the fake clock's value, read without a reading.
  std::time_t fake_now() { return std::time_t(epoch_seconds(clock_.reading)); }
  void run(bool watched = true) {
    WatchSettings settings{status_dir_, station_.root(), 500LL << 20};
    StationWatch watch(settings,
                       WatchSources{[this] { return fake_now(); }, [] { return true; },
                                    [this](const std::string& l) { reports_.push_back(l); }},
                       &sink_);
    ControllerRun::run(watched ? &watch : nullptr);
  }
  json status() { return json::parse(read_file(status_dir_ + "/qiv1.json")); }

  std::string status_dir_;
  testing::RecordingSink sink_;
  std::vector<std::string> reports_;
};

using testing::has;

TEST_F(WatchedRunTest, StatusAtEachMomentOfARun) {
  struct Moment {
    const char* name;
    const char* remote_mode;  // null: the sample receiver's default
    // When to look (called at each pause); the run is stopped with F1 after.
    std::function<bool(WatchedRunTest&)> when;
    const char* expected;
  };
  const std::vector<Moment> moments = {
      {"waiting", nullptr, [](WatchedRunTest& t) { return t.terminal_.waits == 2; },
       R"({"state":"waiting","port":0,"session":null,"last_dump":null,"sessions_done":0,
           "dump_attempt":null,"stop":null,"clock_synchronised":true,"updated":"2026-12-31T23:59:50Z",
           "next_session":{"number":1,"start":"23:59:55","end":"00:00:03",
                           "starts_at":"2026-12-31T23:59:55Z"}})"},
      {"session", nullptr,
       [](WatchedRunTest& t) { return t.port_.writes.size() == 2 && t.clock_.reading.second == 1; },
       R"({"state":"session","port":1,"next_session":null,"last_dump":null,
           "session":{"number":1,"start":"23:59:55","end":"00:00:03",
                      "starts_at":"2026-12-31T23:59:55Z"}})"},
      {"dump passed", nullptr, [](WatchedRunTest& t) { return t.port_falls() == 2; },
       R"({"state":"waiting","port":0,"sessions_done":1,"dumps_failed":0,"session":null,
           "last_dump":{"outcome":"ok","attempts":1,"held":0},
           "next_session":{"number":1,"starts_at":"2027-01-01T23:59:55Z"}})"},
      {"dump failed", "fail", [](WatchedRunTest& t) { return t.port_falls() == 2; },
       R"({"state":"waiting","sessions_done":1,"dumps_failed":1,
           "last_dump":{"outcome":"failed","attempts":3}})"},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    write_file("sessions.lst", session_line("23:59:55", "00:00:03"));
    if (m.remote_mode)
      ::setenv("QIV_REMOTE_MODE", m.remote_mode, 1);
    else
      ::unsetenv("QIV_REMOTE_MODE");
    start_again();
    json seen;
    on_wait_ = [&] {
      if (seen.is_null() && m.when(*this)) {
        seen = status();
        marks::set_f1();
      }
    };
    run();
    ASSERT_FALSE(seen.is_null());
    EXPECT_TRUE(has(seen, json::parse(m.expected)));
    EXPECT_EQ(seen["pid"], ::getpid());
    // Beside the pid, what tells this process from a later one of the pid.
    const ProcessIdentity self = own_identity();
    EXPECT_EQ(seen["boot_id"], self.boot_id);
    EXPECT_EQ(seen["start_time"], *self.start_time);
    EXPECT_EQ(seen["pid_namespace"], self.pid_namespace);
    EXPECT_TRUE(has(
        seen, json::parse(R"({"programme":{"sessions":1,"can_open":1},"clock_check":"kernel"})")));
    EXPECT_TRUE(seen["disk"]["local"].is_number());
    // After the stop: the same file says so.
    EXPECT_TRUE(has(status(), json::parse(R"({"state":"stopped","stop":{"cause":"f1"}})")));
  }
}

TEST_F(WatchedRunTest, TheListedCountIsTheOneThePresenceTestRead) {
  write_file("sessions.lst", session_line("23:59:55", "00:00:03"));
  ::setenv("QIV_REMOTE_MODE", "count:10", 1);
  on_wait_ = [this] {
    if (port_falls() == 2) marks::set_f1();
  };
  run();
  // The count of the listing's summary line, as the log shows it.
  std::smatch m;
  const std::string log = read_file("qiv1.out");
  ASSERT_TRUE(std::regex_search(log, m, std::regex(" +([0-9]+) fichier\\(s\\)")));
  EXPECT_EQ(status()["last_dump"]["listed"], std::stoi(m[1]));
  EXPECT_GE(std::stoi(m[1]), 10);
  EXPECT_EQ(sink_.names(), (std::vector<std::string>{"dump-ok", "stopped"}));
  EXPECT_TRUE(
      std::regex_match(sink_.events[0].second,
                       std::regex("session 1 : vidage réussi en 1 essai\\(s\\) à 00:00:0[0-9] TU, "
                                  "[0-9]+ fichier\\(s\\) listé\\(s\\), [0-9]+ archivé\\(s\\)")))
      << sink_.events[0].second;
}

// What a cut dump left (files in local, a hold in garde, a delete cut
// short) is counted as soon as the run starts, whatever its last dump
// said, and the dump that archives it brings the count back to nothing.
TEST_F(WatchedRunTest, FilesACutDumpLeftAreCountedAtTheStart) {
  write_file("sessions.lst", session_line("23:59:55", "00:00:03"));
  write_file(station_.path("local/r001a.obs"), "kept in local\r\n");
  write_file(station_.path("local/r002a.obs"), "archived already\r\n");
  write_file(station_.path("DATA/r002a.obs"), "archived already\r\n");
  ::mkdir(station_.path("garde").c_str(), 0755);
  ::mkdir(station_.path("garde/00000001").c_str(), 0755);
  write_file(station_.path("garde/00000001/r003a.obs"), "held\r\n");
  write_file(station_.path("garde/00000001/notes.txt"), "set aside, no received file\r\n");
  ::mkdir(station_.path("local/.qivdel-held").c_str(), 0755);
  write_file(station_.path("local/.qivdel-held/r004a.obs"), "moved by a delete cut short\r\n");
  json at_start;
  on_wait_ = [&] {
    if (at_start.is_null() && terminal_.waits == 2) at_start = status();
    if (port_falls() == 2) marks::set_f1();
  };
  run();
  ASSERT_FALSE(at_start.is_null());
  EXPECT_TRUE(
      has(at_start, json::parse(R"({"last_dump":null,"unarchived":{"local":2,"garde":1}})")))
      << at_start.dump();
  EXPECT_NE(read_file(status_dir_ + "/qiv1.prom").find("qiv1_files_unarchived{dir=\"garde\"} 0\n"),
            std::string::npos);
  EXPECT_TRUE(
      has(status(), json::parse(R"({"unarchived":{"local":0,"garde":0},"last_dump":{"held":0}})")))
      << status().dump();
  EXPECT_EQ(read_file(station_.path("DATA/r003a.obs")), "held\r\n");
}

TEST_F(WatchedRunTest, StoppedBySigterm) {
  write_file("sessions.lst", session_line("08:00:00", "09:00:00"));
  on_wait_ = [this] {
    if (terminal_.waits == 2) marks::set_terminate();
  };
  run();
  const json s = status();
  EXPECT_TRUE(has(s, json::parse(R"({"state":"stopped","stop":{"cause":"sigterm"}})")));
  EXPECT_FALSE(s["stop"].contains("error"));
  EXPECT_EQ(sink_.events.back(),
            (std::pair<std::string, std::string>{"stopped", "arrêt sur SIGTERM"}));
  EXPECT_EQ(sink_.finishes, 1);
}

TEST_F(WatchedRunTest, StoppedByARunTimeErrorBeforeTheProgrammeWasRead) {
  // No sessions.lst: error 53 at the table's load, before started().
  run();
  const json stop{{"cause", "error"}, {"error", 53}, {"place", places::start::kLoadTable}};
  EXPECT_TRUE(has(status(), json{{"state", "stopped"}, {"stop", stop}, {"next_session", nullptr}}));
  EXPECT_EQ(sink_.events, (std::vector<std::pair<std::string, std::string>>{
                              {"stopped", "arrêt sur Erreur 53 au cpt-pgm : " +
                                              std::to_string(places::start::kLoadTable)}}));
  EXPECT_FALSE(testing::file_exists(status_dir_ + "/.qiv1.json.tmp"));
  EXPECT_FALSE(testing::file_exists(status_dir_ + "/.qiv1.prom.tmp"));
}

// A restart asked for during a session: the session and its dump run as
// they would have, the status says meanwhile that the restart comes after
// them, and the run ends at the next wait (the next session is a day
// away), as a run stopped there by F1 would, but for its cause.
TEST_F(WatchedRunTest, ARestartAskedForDuringASessionComesAfterItsDump) {
  struct Outcome {
    std::string log, history;
    std::vector<int> port;
    Stop ended;
    json status;
    std::optional<RestartPlan> during_dump;
    std::vector<std::string> events;
  };
  // Sees the watch's status as the dump ends.
  struct Probe : Observer {
    const StationWatch* watch = nullptr;
    std::optional<RestartPlan> seen;
    void dump_ended(const DumpReport&, const ClockReading&) override {
      seen = watch->status().restart;
    }
  };
  auto once = [this](bool restart) {
    start_again();
    sink_.events.clear();
    write_file("sessions.lst", session_line("23:59:55", "00:00:03"));
    write_file(station_.path("sum/transfer.sum"), "");
    on_wait_ = [this, restart] {
      if (restart && port_rises() == 1) marks::set_reload();
      if (!restart && port_falls() == 2) marks::set_f1();
    };
    WatchSettings settings{status_dir_, station_.root(), 500LL << 20};
    StationWatch watch(
        settings, WatchSources{[this] { return fake_now(); }, [] { return true; }, {}}, &sink_);
    Probe probe;
    probe.watch = &watch;
    Observers observers;
    observers.add(&watch);
    observers.add(&probe);
    Outcome o;
    run_controller(clock_, port_, terminal_, runner_, &observers, nullptr, &o.ended);
    o.log = read_file("qiv1.out");
    o.history = read_file(station_.path("sum/transfer.sum"));
    o.port = port_.writes;
    o.status = status();
    o.during_dump = probe.seen;
    o.events = sink_.names();
    return o;
  };
  const Outcome f1 = once(false);
  const Outcome restarted = once(true);
  EXPECT_EQ(restarted.ended.cause, Stop::Cause::kReload);
  EXPECT_EQ(restarted.log, f1.log);
  EXPECT_EQ(restarted.history, f1.history);
  EXPECT_EQ(restarted.port, f1.port);
  ASSERT_TRUE(restarted.during_dump);
  EXPECT_EQ(restarted.during_dump->after_session, 1);
  EXPECT_TRUE(has(restarted.status,
                  json::parse(R"({"state":"stopped","stop":{"cause":"reload"},"restart":null,
                                                    "sessions_done":1,"last_dump":{"outcome":"ok"}})")))
      << restarted.status.dump();
  EXPECT_EQ(restarted.events, (std::vector<std::string>{"dump-ok", "restart"}));
  EXPECT_EQ(f1.events, (std::vector<std::string>{"dump-ok", "stopped"}));
}

TEST_F(WatchedRunTest, ChangesNothingOfTheRun) {
  // The same two sessions watched and not: the same log, summaries, port
  // writes, screen draws and clock reads.
  struct Outcome {
    std::string log, history;
    std::vector<int> port;
    int draws, reads;
  };
  auto once = [this](bool watched) {
    start_again();
    write_file("sessions.lst",
               session_line("23:59:55", "00:00:03") + session_line("00:00:06", "00:00:08"));
    write_file(station_.path("sum/transfer.sum"), "");
    on_wait_ = [this] {
      if (port_falls() == 3) marks::set_f1();
    };
    run(watched);
    Outcome o{read_file("qiv1.out"), read_file(station_.path("sum/transfer.sum")), port_.writes,
              terminal_.draws, clock_.reads};
    // The dates and times the log holds move with the fake clock, which
    // both runs read alike.
    return o;
  };
  const Outcome plain = once(false);
  const Outcome watched = once(true);
  EXPECT_EQ(watched.log, plain.log);
  EXPECT_EQ(watched.history, plain.history);
  EXPECT_EQ(watched.port, plain.port);
  EXPECT_EQ(watched.draws, plain.draws);
  EXPECT_EQ(watched.reads, plain.reads);
  EXPECT_TRUE(reports_.empty());
}

}  // namespace
}  // namespace qiv::monitoring
