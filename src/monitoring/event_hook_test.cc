// The event hook run as a real child: what it is given, one at a time,
// never waited for, and each kind of trouble told once.
#include "monitoring/event_hook.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
    return eventually([&] {
      h.poll();
      return ready();
    }, seconds);
  }

  testing::TempDir dir_;
  std::vector<std::string> reports_;
};

TEST_F(EventHookTest, RunsDirectlyInTheStationWithTheEventAndItsDetail) {
  ::mkdir((dir_.path() + "/station").c_str(), 0755);
  const std::string program = hook("hook",
      "in0=$(readlink /proc/$$/fd/0); out1=$(readlink /proc/$$/fd/1)\n"
      "{ echo \"$QIV1_EVENT|$QIV1_DETAIL|$(pwd)\"\n"
      "  echo \"$in0\"; echo \"$out1\"\n"
      "  cut -d' ' -f5 /proc/$$/stat; echo $$; } > record.tmp\n"
      "echo on the screen; echo on the screen too >&2\n"
      "mv record.tmp record\n");
  EventHook h(program, dir_.path() + "/station", recorder());
  h.post("dump-ok", "session 1 : vidage réussi en 1 essai(s)");
  const std::string record = dir_.path() + "/station/record";
  ASSERT_TRUE(poll_until(h, [&] { return testing::file_exists(record) && h.running() < 0; }));
  const std::string r = read_file(record);
  std::istringstream in(r);
  std::string first, in0, out1, pgid, pid;
  std::getline(in, first);
  std::getline(in, in0);
  std::getline(in, out1);
  std::getline(in, pgid);
  std::getline(in, pid);
  EXPECT_EQ(first, "dump-ok|session 1 : vidage réussi en 1 essai(s)|" + dir_.path() + "/station");
  EXPECT_EQ(in0, "/dev/null");
  EXPECT_EQ(out1, "/dev/null");
  EXPECT_EQ(pgid, pid) << "a process group of its own";
  EXPECT_TRUE(reports_.empty());
}

// The station's name reaches every hook, in place of the controller's own
// setting (also when the controller took the machine's name).
TEST_F(EventHookTest, TheStationsNameInPlaceOfTheSetting) {
  ::setenv("QIV1_STATION", "not a name", 1);
  EventHook h(hook("hook", "env | grep -c '^QIV1_STATION=' > count\necho \"$QIV1_STATION\" > name\n"), dir_.path(),
              recorder());
  h.add_environment("QIV1_STATION=brest-1");
  h.post("dump-ok", "a");
  h.finish(10);
  ::unsetenv("QIV1_STATION");
  EXPECT_EQ(read_file(dir_.path() + "/name"), "brest-1\n");
  EXPECT_EQ(read_file(dir_.path() + "/count"), "1\n");
}

// Each hook is held until the test opens the gate (for 5 s at most): the
// posts return while the first one is held, the next starts only once it
// has ended.
TEST_F(EventHookTest, IsNotWaitedForAndNeverRunsTwiceAtOnce) {
  const std::string program = hook("hook",
      "echo \"start $QIV1_EVENT\" >> trace\n"
      "i=0; while [ ! -e gate ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done\n"
      "echo \"end $QIV1_EVENT\" >> trace\n");
  EventHook h(program, dir_.path(), recorder());
  h.post("dump-ok", "a");
  h.post("stopped", "b");
  h.post("disk-low", "c");
  const std::string trace = dir_.path() + "/trace";
  // The three posts returned, and the first hook is still held.
  EXPECT_EQ(read_file(trace).find("end "), std::string::npos) << read_file(trace);
  EXPECT_GT(h.running(), 0);
  ASSERT_TRUE(poll_until(h, [&] { return read_file(trace) == "start dump-ok\n"; }));
  testing::write_file(dir_.path() + "/gate", "");
  ASSERT_TRUE(poll_until(h, [&] { return read_file(trace).find("end disk-low") != std::string::npos; }));
  EXPECT_EQ(read_file(trace),
            "start dump-ok\nend dump-ok\nstart stopped\nend stopped\nstart disk-low\nend disk-low\n");
}

TEST_F(EventHookTest, AMissingHookIsToldOnceAndTheEventsGoOn) {
  EventHook h(dir_.path() + "/no-such-hook", dir_.path(), recorder());
  h.post("dump-ok", "a");
  h.post("dump-failed", "b");
  h.finish(1);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("impossible a lancer"), std::string::npos) << reports_[0];
  EXPECT_NE(reports_[0].find("no-such-hook"), std::string::npos) << reports_[0];
}

TEST_F(EventHookTest, AFailingHookIsToldOnce) {
  EventHook h(hook("hook", "exit 3\n"), dir_.path(), recorder());
  h.post("dump-ok", "a");
  h.post("stopped", "b");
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
  h.post("dump-failed", "a");
  h.post("disk-low", "b");
  h.post("stopped", "c");
  const std::string trace = dir_.path() + "/trace";
  ASSERT_TRUE(poll_until(h, [&] {
    return read_file(trace) == "dump-failed\ndisk-low\nstopped\n" && h.running() < 0;
  }));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("ne se termine pas"), std::string::npos) << reports_[0];
  // The sleeps the hung hooks started went with their groups.
  EXPECT_TRUE(eventually([&] {
    return testing::run_process({"/usr/bin/pgrep", "-f", "sleep 317"}, dir_.path(), {}).status == 1;
  }, 5));
}

}  // namespace
}  // namespace qiv::monitoring
