// The event hook run as a real child: what it is given, one at a time,
// never waited for, and each kind of trouble told once.
#include "monitoring/event_hook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "monitoring/station_status.h"
#include "testing/fakes.h"
#include "testing/rig.h"

namespace qiv::monitoring {
namespace {

using testing::eventually;
using testing::read_file;

class EventHookTest : public ::testing::Test {
 protected:
  // A hook program in the temporary directory, run from `work_`.
  std::string hook(const std::string& name, const std::string& body) {
    const std::string path = dir_.path() + "/" + name;
    testing::write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  Report recorder() {
    return [this](const std::string& line) { reports_.push_back(line); };
  }
  // Polls `h` until `ready` holds, as the polling loop would.
  bool poll_until(EventHook& h, const std::function<bool()>& ready, double seconds = 10) {
    return eventually(
        [&] {
          h.poll();
          return ready();
        },
        seconds);
  }

  testing::TempDir dir_;
  std::vector<std::string> reports_;
};

TEST_F(EventHookTest, RunsDirectlyInTheStationWithTheEventAndItsDetail) {
  ::mkdir((dir_.path() + "/station").c_str(), 0755);
  const std::string program =
      hook("hook",
           "in0=$(readlink /proc/$$/fd/0); out1=$(readlink /proc/$$/fd/1)\n"
           "{ echo \"$QIV1_EVENT|$QIV1_DETAIL|$(pwd)\"\n"
           "  echo \"$in0\"; echo \"$out1\"\n"
           "  cut -d' ' -f5 /proc/$$/stat; echo $$\n"
           "  echo \"$QIV1_EVENT_ID|$QIV1_EVENT_TIME|$QIV1_EVENT_TRY|${QIV1_MANIFEST-none}\"\n"
           "  ls -l /proc/$PPID/fd; } > record.tmp\n"
           "echo on the screen; echo on the screen too >&2\n"
           "mv record.tmp record\n");
  // A descriptor of the controller's that any child would inherit (the
  // station's lock is one): never open in the worker, which would keep the
  // lock held after the controller's end.
  const std::string held = dir_.path() + "/held-by-the-controller";
  const int opened = ::open(held.c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(opened, 0);
  const int fd =
      ::fcntl(opened, F_DUPFD, 40);  // where the controller's stand, past the worker's own
  ::close(opened);
  ASSERT_GE(fd, 40);
  const std::time_t before = std::time(nullptr);
  EventHook h(program, dir_.path() + "/station", recorder());
  h.post({"dump-ok", "session 1 : vidage réussi en 1 essai(s)", {}});
  const std::string record = dir_.path() + "/station/record";
  ASSERT_TRUE(poll_until(h, [&] { return testing::file_exists(record) && h.running() < 0; }));
  ::close(fd);
  const std::string r = read_file(record);
  std::istringstream in(r);
  std::string first, in0, out1, pgid, pid, facts;
  std::getline(in, first);
  std::getline(in, in0);
  std::getline(in, out1);
  std::getline(in, pgid);
  std::getline(in, pid);
  std::getline(in, facts);
  EXPECT_EQ(first, "dump-ok|session 1 : vidage réussi en 1 essai(s)|" + dir_.path() + "/station");
  EXPECT_EQ(in0, "/dev/null");
  EXPECT_EQ(out1, "/dev/null");
  EXPECT_EQ(pgid, pid) << "a process group of its own";
  // Its id names the event's time and this process; no files, no manifest.
  const std::string id = event_id(before, long(::getpid()), 1);
  const std::string id_next = event_id(before + 1, long(::getpid()), 1);
  EXPECT_TRUE(facts == id + "|" + iso_utc(before) + "|1|none" ||
              facts == id_next + "|" + iso_utc(before + 1) + "|1|none")
      << facts;
  EXPECT_EQ(r.find(held), std::string::npos) << r;
  EXPECT_TRUE(reports_.empty());
  // Taken: nothing is left in the spool.
  EXPECT_TRUE(Spool(dir_.path() + "/station/evenements").read_all(nullptr).empty());
}

// The files an event archived reach the hook as a manifest in the spool,
// each hashed as the archive holds it; once the hook has taken the event,
// both its files leave the spool.
TEST_F(EventHookTest, TheManifestNamesWhatTheEventArchived) {
  ::mkdir("DATA", 0755);
  ::mkdir("DATA/versions", 0755);
  testing::write_file("DATA/r355a.obs", std::string(100000, 'o'));
  testing::write_file("DATA/r355a.nav", "nav");
  testing::write_file("DATA/versions/r355a.nav.20261224T062510Z", "old nav");
  const std::vector<ArchivedFile> files = {{"r355a.nav", 7, "versions/r355a.nav.20261224T062510Z"},
                                           {"r355a.obs", 100000, "r355a.obs"},
                                           {"r355a.nav", 3, "r355a.nav"}};
  const std::string program =
      hook("hook",
           "echo \"$QIV1_MANIFEST\" > manifest-path\n"
           "cp \"$QIV1_MANIFEST\" manifest.tmp && mv manifest.tmp manifest\n");
  EventHook h(program, dir_.path(), recorder());
  h.post({"dump-ok", "vidage réussi", files});
  ASSERT_TRUE(poll_until(h, [&] { return testing::file_exists("manifest") && h.running() < 0; }));
  EXPECT_EQ(read_file("manifest"), manifest_text(dir_.path() + "/DATA", files));
  const std::string path = read_file("manifest-path");
  EXPECT_TRUE(path.starts_with(dir_.path() + "/evenements/") && path.ends_with(".manifeste\n"))
      << path;
  EXPECT_FALSE(testing::file_exists(path.substr(0, path.size() - 1)));
  EXPECT_TRUE(Spool(dir_.path() + "/evenements").read_all(nullptr).empty());
  EXPECT_TRUE(reports_.empty());
}

// A hook that fails gets the event again, the same id, its run counted,
// until it takes it; one that never does has it given up after the last
// try; each told once.
TEST_F(EventHookTest, AFailingHookGetsTheEventAgainUntilItTakesItOrTheTriesEnd) {
  const std::string program =
      hook("hook",
           "echo \"$QIV1_EVENT $QIV1_EVENT_TRY $QIV1_EVENT_ID\" >> trace\n"
           "[ \"$QIV1_EVENT\" = dump-ok ] && [ \"$QIV1_EVENT_TRY\" -ge 3 ] && exit 0\n"
           "exit 4\n");
  EventHook h(program, dir_.path(), recorder(), 60, HookRetries{4, 0.05, 0.1});
  h.post({"dump-ok", "a", {}});
  h.post({"stopped", "b", {}});
  ASSERT_TRUE(poll_until(h, [&] { return h.waiting() == 0 && h.running() < 0; }));
  std::vector<std::string> ok, stopped;
  std::istringstream trace(read_file("trace"));
  for (std::string line; std::getline(trace, line);)
    (line.starts_with("dump-ok") ? ok : stopped).push_back(line);
  ASSERT_EQ(ok.size(), 3u) << read_file("trace");
  ASSERT_EQ(stopped.size(), 4u) << read_file("trace");
  const std::string id = ok[0].substr(ok[0].rfind(' ') + 1);
  for (size_t k = 0; k < ok.size(); ++k)
    EXPECT_EQ(ok[k], "dump-ok " + std::to_string(k + 1) + " " + id);
  EXPECT_NE(stopped[0].substr(stopped[0].rfind(' ') + 1), id);
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_NE(reports_[0].find("a echoue : code de sortie 4"), std::string::npos) << reports_[0];
  EXPECT_NE(reports_[1].find("evenement stopped du "), std::string::npos) << reports_[1];
  EXPECT_NE(reports_[1].find("abandonne apres 4 essai(s)"), std::string::npos) << reports_[1];
  EXPECT_TRUE(Spool(dir_.path() + "/evenements").read_all(nullptr).empty());
}

// The hook the package ships, forwarding each event to a central place
// with rclone (a local folder here): while the centre cannot be reached the
// event waits and is given again, then its manifest and its record arrive.
TEST_F(EventHookTest, TheShippedForwardingHookReachesTheCentreOnceItIsThere) {
  if (testing::run_process({"/bin/sh", "-c", "command -v rclone"}, dir_.path(), {}).status != 0)
    GTEST_SKIP() << "rclone is not installed (Debian package rclone)";
  ::mkdir("DATA", 0755);
  testing::write_file("DATA/r355a.obs", "abc");
  testing::write_file("rclone.conf", "");
  const std::vector<ArchivedFile> files = {{"r355a.obs", 3, "r355a.obs"}};
  struct Env {
    Env(const char* name, const std::string& value) : name_(name) {
      ::setenv(name, value.c_str(), 1);
    }
    ~Env() { ::unsetenv(name_); }
    const char* name_;
  };
  const Env config("QIV1_SHIP_RCLONE_CONFIG", dir_.path() + "/rclone.conf");
  const Env station("QIV1_STATION", "essai-1");
  // The centre is a remote the configuration does not have: down.
  const Env to("QIV1_FORWARD_TO", "centre:evenements/essai-1");
  EventHook h(testing::source_dir() + "/packaging/qiv1-forward-event", dir_.path(), recorder(), 60,
              HookRetries{5, 0.05, 0.05});
  h.post({"dump-ok", "session 1 : vidage réussi", files});
  ASSERT_TRUE(poll_until(
      h, [&] { return reports_.size() == 1 && h.running() < 0; }, 30));
  EXPECT_NE(reports_[0].find("a echoue : code de sortie"), std::string::npos) << reports_[0];
  const std::vector<SpooledEvent> waiting = Spool(dir_.path() + "/evenements").read_all(nullptr);
  ASSERT_EQ(waiting.size(), 1u);
  const SpooledEvent e = waiting[0];
  // The centre is there now.
  ::setenv("QIV1_FORWARD_TO", (dir_.path() + "/centre/evenements/essai-1").c_str(), 1);
  ASSERT_TRUE(poll_until(
      h, [&] { return h.waiting() == 0 && h.running() < 0; }, 30));
  const std::string at = dir_.path() + "/centre/evenements/essai-1/" + e.id;
  EXPECT_EQ(read_file(at + ".manifeste"), manifest_text(dir_.path() + "/DATA", files));
  EXPECT_EQ(read_file(at + ".evenement"),
            "station=essai-1\nid=" + e.id + "\ntime=" + iso_utc(e.when) +
                "\nevent=dump-ok\ntry=2\ndetail=session 1 : vidage réussi\n");
  EXPECT_TRUE(Spool(dir_.path() + "/evenements").read_all(nullptr).empty());
  EXPECT_EQ(reports_.size(), 1u);
}

TEST(EventHookRetries, EachDelayTwiceTheOneBeforeUpToTheLongest) {
  const HookRetries r{30, 30, 3600};
  const std::pair<int, double> cases[] = {{1, 30},   {2, 60},    {3, 120},      {7, 1920},
                                          {8, 3600}, {29, 3600}, {100000, 3600}};
  for (const auto& [tries, seconds] : cases) EXPECT_EQ(retry_delay(r, tries), seconds) << tries;
  double total = 0;
  for (int k = 1; k < r.tries; ++k) total += retry_delay(r, k);
  EXPECT_GT(total, 20 * 3600) << "the defaults try for about a day";
  EXPECT_LT(total, 26 * 3600);
}

// An event whose hook failed is kept across a restart of the controller:
// the next run gives it to the hook again, with its id, time and count of
// runs.
TEST_F(EventHookTest, TheSpoolKeepsAnEventAcrossARestart) {
  ::mkdir("DATA", 0755);
  testing::write_file("DATA/r355a.obs", "abc");
  const std::vector<ArchivedFile> files = {{"r355a.obs", 3, "r355a.obs"}};
  const std::string record =
      "echo \"$QIV1_EVENT $QIV1_EVENT_TRY $QIV1_EVENT_ID $QIV1_EVENT_TIME\" >> trace\n"
      "cat \"$QIV1_MANIFEST\" >> trace\n";
  // The manifest as its first run makes it, of the archive as it stands then.
  const std::string manifest = manifest_text(dir_.path() + "/DATA", files);
  SpooledEvent kept;
  {
    EventHook h(hook("down", record + "exit 1\n"), dir_.path(), recorder(), 60,
                HookRetries{5, 0.05, 0.05});
    h.post({"dump-ok", "vidage réussi", files});
    ASSERT_TRUE(poll_until(h, [&] { return !read_file("trace").empty() && h.running() < 0; }));
    const std::vector<SpooledEvent> spooled = Spool(dir_.path() + "/evenements").read_all(nullptr);
    ASSERT_EQ(spooled.size(), 1u);
    kept = spooled[0];
    EXPECT_EQ(kept.tries, 1);
    EXPECT_EQ(kept.files, files);
  }
  const std::string run = " " + kept.id + " " + iso_utc(kept.when) + "\n";
  EXPECT_EQ(read_file("trace"), "dump-ok 1" + run + manifest);
  // Changed since: the manifest made at the first run stays what it said.
  testing::write_file("DATA/r355a.obs", "changed since");
  EventHook again(hook("up", record), dir_.path(), recorder(), 60, HookRetries{5, 0.05, 0.05});
  EXPECT_EQ(again.waiting(), 1u);
  ASSERT_TRUE(poll_until(again, [&] { return again.waiting() == 0 && again.running() < 0; }));
  EXPECT_EQ(read_file("trace"), "dump-ok 1" + run + manifest + "dump-ok 2" + run + manifest);
  EXPECT_TRUE(Spool(dir_.path() + "/evenements").read_all(nullptr).empty());
  EXPECT_EQ(reports_.size(), 1u) << "the first hook's failure";
}

// At the stop, the events that never had a run (one ran meanwhile) go to
// the spool, so the next run has them.
TEST_F(EventHookTest, AtTheStopWhatWaitsGoesIntoTheSpool) {
  const std::string program = hook("hook",
                                   "echo \"$QIV1_EVENT\" >> trace\n"
                                   "while [ ! -e go ]; do sleep 0.02; done\n");
  EventHook h(program, dir_.path(), recorder());
  h.post({"dump-ok", "a", {}});
  h.post({"stopped", "b", {}});
  ASSERT_TRUE(eventually([&] { return read_file("trace") == "dump-ok\n"; }));
  h.finish(0);
  Spool spool(dir_.path() + "/evenements");
  std::vector<SpooledEvent> spooled = spool.read_all(nullptr);
  ASSERT_EQ(spooled.size(), 2u) << "the one running, which its worker keeps, and the one waiting";
  EXPECT_EQ(spooled[0].name, "dump-ok");
  EXPECT_EQ(spooled[1].name, "stopped");
  EXPECT_EQ(spooled[1].tries, 0);
  testing::write_file("go", "");
  ASSERT_TRUE(poll_until(h, [&] { return h.waiting() == 0 && h.running() < 0; }));
  EXPECT_TRUE(spool.read_all(nullptr).empty());
  EXPECT_EQ(read_file("trace"), "dump-ok\nstopped\n");
}

// Past the spool's bound, the oldest events waiting are dropped (never the
// one running), told once.
TEST_F(EventHookTest, PastItsBoundTheOldestWaitingGo) {
  const std::string program = hook("hook",
                                   "echo \"$QIV1_DETAIL\" >> trace\n"
                                   "while [ ! -e go ]; do sleep 0.02; done\n");
  EventHook h(program, dir_.path(), recorder());
  for (size_t k = 0; k < kSpoolEvents + 3; ++k) h.post({"disk-low", std::to_string(k), {}});
  EXPECT_EQ(h.waiting(), kSpoolEvents);
  testing::write_file("go", "");
  ASSERT_TRUE(poll_until(
      h, [&] { return h.waiting() == 0 && h.running() < 0; }, 60));
  std::string expected = "0\n";
  for (size_t k = 4; k < kSpoolEvents + 3; ++k) expected += std::to_string(k) + "\n";
  EXPECT_EQ(read_file("trace"), expected);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("trop lent"), std::string::npos) << reports_[0];
}

// The station's name reaches every hook, in place of the controller's own
// setting (also when the controller took the machine's name).
TEST_F(EventHookTest, TheStationsNameInPlaceOfTheSetting) {
  ::setenv("QIV1_STATION", "not a name", 1);
  EventHook h(
      hook("hook", "env | grep -c '^QIV1_STATION=' > count\necho \"$QIV1_STATION\" > name\n"),
      dir_.path(), recorder());
  h.add_environment("QIV1_STATION=brest-1");
  h.post({"dump-ok", "a", {}});
  h.finish(10);
  ::unsetenv("QIV1_STATION");
  EXPECT_EQ(read_file(dir_.path() + "/name"), "brest-1\n");
  EXPECT_EQ(read_file(dir_.path() + "/count"), "1\n");
}

// Each hook is held until the test opens the gate (for 5 s at most): the
// posts return while the first one is held, the next starts only once it
// has ended.
TEST_F(EventHookTest, IsNotWaitedForAndNeverRunsTwiceAtOnce) {
  const std::string program =
      hook("hook",
           "echo \"start $QIV1_EVENT\" >> trace\n"
           "i=0; while [ ! -e gate ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done\n"
           "echo \"end $QIV1_EVENT\" >> trace\n");
  EventHook h(program, dir_.path(), recorder());
  h.post({"dump-ok", "a", {}});
  h.post({"stopped", "b", {}});
  h.post({"disk-low", "c", {}});
  const std::string trace = dir_.path() + "/trace";
  // The three posts returned, and the first hook is still held.
  EXPECT_EQ(read_file(trace).find("end "), std::string::npos) << read_file(trace);
  EXPECT_GT(h.running(), 0);
  ASSERT_TRUE(poll_until(h, [&] { return read_file(trace) == "start dump-ok\n"; }));
  testing::write_file(dir_.path() + "/gate", "");
  ASSERT_TRUE(
      poll_until(h, [&] { return read_file(trace).find("end disk-low") != std::string::npos; }));
  EXPECT_EQ(
      read_file(trace),
      "start dump-ok\nend dump-ok\nstart stopped\nend stopped\nstart disk-low\nend disk-low\n");
}

TEST_F(EventHookTest, AMissingHookIsToldOnceAndTheEventsGoOn) {
  EventHook h(dir_.path() + "/no-such-hook", dir_.path(), recorder());
  h.post({"dump-ok", "a", {}});
  h.post({"dump-failed", "b", {}});
  h.finish(1);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("impossible a lancer"), std::string::npos) << reports_[0];
  EXPECT_NE(reports_[0].find("no-such-hook"), std::string::npos) << reports_[0];
}

TEST_F(EventHookTest, AFailingHookIsToldOnce) {
  EventHook h(hook("hook", "exit 3\n"), dir_.path(), recorder());
  h.post({"dump-ok", "a", {}});
  h.post({"stopped", "b", {}});
  h.finish(10);
  EXPECT_LT(h.running(), 0);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("code de sortie 3"), std::string::npos) << reports_[0];
}

TEST_F(EventHookTest, AHangingHookIsEndedToldOnceAndTheNextEventRuns) {
  const std::string program = hook("hook",
                                   "echo \"$QIV1_EVENT\" >> trace\n"
                                   "[ \"$QIV1_EVENT\" = stopped ] && exit 0\n"
                                   "sleep 317 &\nwait\n");
  EventHook h(program, dir_.path(), recorder(), 0.5);
  h.post({"dump-failed", "a", {}});
  h.post({"disk-low", "b", {}});
  h.post({"stopped", "c", {}});
  const std::string trace = dir_.path() + "/trace";
  ASSERT_TRUE(poll_until(h, [&] {
    return read_file(trace) == "dump-failed\ndisk-low\nstopped\n" && h.running() < 0;
  }));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("ne se termine pas"), std::string::npos) << reports_[0];
  // The sleeps the hung hooks started went with their groups.
  EXPECT_TRUE(eventually(
      [&] {
        return testing::run_process({"/usr/bin/pgrep", "-f", "sleep 317"}, dir_.path(), {})
                   .status == 1;
      },
      5));
}

}  // namespace
}  // namespace qiv::monitoring
