// The real qiv1 binary under a service manager played by the test: a
// datagram socket named in NOTIFY_SOCKET, a watchdog asked through
// WATCHDOG_USEC, a dump program held until the test lets it go, and SIGTERM.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/fakes.h"
#include "testing/rig.h"
#include "testing/station.h"
#include "testing/stepped_clock.h"

namespace qiv {
namespace {

using testing::read_file;
using testing::run_qiv1;
using testing::write_file;

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string utc_in(int seconds) {
  std::time_t t = std::time(nullptr) + seconds;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

struct Message {
  long long ms;
  std::string text;
};

// The service manager's end of the protocol: a bound datagram socket.
class Manager {
 public:
  explicit Manager(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  }
  ~Manager() { ::close(fd_); }
  // Collects messages until one holds `text`, or `seconds` pass. True when found.
  bool until(const std::string& text, double seconds) {
    const long long end = now_ms() + static_cast<long long>(seconds * 1000);
    while (now_ms() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0) continue;
      messages.push_back({now_ms(), std::string(buf, size_t(n))});
      if (messages.back().text.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The index of the first message holding `text`, or -1.
  int find(const std::string& text) const {
    for (size_t i = 0; i < messages.size(); ++i) {
      if (messages[i].text.find(text) != std::string::npos) return int(i);
    }
    return -1;
  }
  std::vector<Message> messages;

 private:
  std::string path_;
  int fd_ = -1;
};

class Qiv1NotifyTest : public ::testing::Test {
 protected:
  // No service manager but the test's: what the test's own environment
  // says of one is removed; `extra` then sets it.
  std::vector<std::string> env(std::vector<std::string> extra) {
    extra.insert(extra.begin(), {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"});
    return testing::controller_env(station_.root(), extra);
  }
  testing::Station station_;
};

TEST_F(Qiv1NotifyTest, ReadyStatusWatchdogThroughAHeldDumpAndStoppingAfterTerminate) {
  // One session open at the start, ended once the run is in it (on the
  // real clock, 3 s later); the dump program, once started, waits until
  // the test lets it go: meanwhile the watchdog goes on being fed, from the
  // waits for the command (how long a gap may last is bench/run's measure).
  testing::SteppedClock clock(station_.path("faketime"));
  const int ahead = clock.available() ? 600 : 3;
  write_file(station_.path("pgm/sessions.lst"),
             "sess_01         " + utc_in(-60) + std::string(14, ' ') + utc_in(ahead) + "\r\n");
  std::filesystem::rename(station_.path("pgm/remote"), station_.path("pgm/remote.real"));
  write_file(station_.path("pgm/remote"),
             "#!/bin/sh\n"
             "while [ ! -e \"$QIV_TEST_GATE\" ]; do sleep 0.05; done\n"
             "exec \"$(dirname \"$0\")/remote.real\" \"$@\"\n");
  ::chmod(station_.path("pgm/remote").c_str(), 0755);
  Manager manager(station_.path("notify"));
  int held_watchdogs = 0;
  std::vector<std::string> extra = {"NOTIFY_SOCKET=" + station_.path("notify"),
                                    "WATCHDOG_USEC=2000000",
                                    "QIV_TEST_GATE=" + station_.path("gate")};
  for (const std::string& e : clock.env()) extra.push_back(e);
  auto r = run_qiv1(station_.path("pgm"), env(extra), [&](int pid) {
    EXPECT_TRUE(manager.until("STATUS=Session 1 en cours jusqu'à ", 30));
    clock.step(ahead);
    EXPECT_TRUE(manager.until("STATUS=Session 1 : vidage du récepteur, essai 1", 60));
    // Every message from here to the gate's opening is sent while the
    // dump program runs.
    for (; held_watchdogs < 2 && manager.until("WATCHDOG=1", 10); ++held_watchdogs) {
    }
    write_file(station_.path("gate"), "");
    EXPECT_TRUE(manager.until("; dernier vidage", 60));
    // The next waiting step has begun: stop as the service manager does.
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(manager.until("STOPPING=1", 20));
  });
  EXPECT_EQ(held_watchdogs, 2) << "the watchdog went unfed while the dump program ran";
  EXPECT_EQ(r.status, 0);
  ASSERT_FALSE(manager.messages.empty());
  EXPECT_EQ(manager.messages.front().text.rfind("READY=1\nMAINPID=", 0), 0u)
      << manager.messages.front().text;
  EXPECT_NE(manager.messages.front().text.find("\nSTATUS=Démarré : 1 session(s)"),
            std::string::npos)
      << manager.messages.front().text;
  const int session = manager.find("STATUS=Session 1 en cours jusqu'à ");
  const int attempt = manager.find("STATUS=Session 1 : vidage du récepteur, essai 1");
  const int ended = manager.find("STATUS=Session 1 : vidage à ");
  const int stopping = manager.find("STOPPING=1");
  ASSERT_GE(session, 1);
  ASSERT_GT(attempt, session);
  ASSERT_GT(ended, attempt);
  ASSERT_GT(stopping, ended);
  EXPECT_NE(manager.messages[size_t(ended)].text.find(": réussi en 1 essai(s)"), std::string::npos)
      << manager.messages[size_t(ended)].text;
  EXPECT_EQ(manager.messages[size_t(stopping)].text, "STOPPING=1\nSTATUS=arrêt sur SIGTERM");
  EXPECT_EQ(stopping, int(manager.messages.size()) - 1) << "nothing after STOPPING=1";

  // The journal's line, and nothing changed in what the run wrote.
  EXPECT_NE(r.output.find("qiv1 : arrêt sur SIGTERM\n"), std::string::npos) << r.output;
  EXPECT_NE(read_file(station_.path("pgm/qiv1.out")).find("a reussi en  1 essai(s)"),
            std::string::npos);
}

// A refused start gives its reason as the unit's status text, and waits
// for the manager to have read it (the barrier) before it ends.
TEST_F(Qiv1NotifyTest, ARefusedStartSaysWhyInTheStatusText) {
  Manager manager(station_.path("notify"));
  const std::string port = station_.path("no-such-dir/port");
  const auto r =
      run_qiv1(station_.path("pgm"),
               env({"NOTIFY_SOCKET=" + station_.path("notify"), "QIV1_PORT=file:" + port}),
               [&](int) { EXPECT_TRUE(manager.until("BARRIER=1", 10)); });
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(manager.messages.size(), 2u);
  EXPECT_EQ(manager.messages[0].text.rfind(
                "STATUS=Ligne du port parallele inaccessible (QIV1_PORT=file:" + port + ") : ", 0),
            0u)
      << manager.messages[0].text;
  EXPECT_EQ(manager.messages[1].text, "BARRIER=1");
}

// Every message fails (READY=1, each status, and a watchdog at every pass
// and wait, a millisecond apart at most): the first failure is said, once,
// and the run goes on through its waiting step into a session.
TEST_F(Qiv1NotifyTest, ASocketNobodyListensOnIsSaidOnceAndTheRunGoesOn) {
  write_file(station_.path("pgm/sessions.lst"),
             "sess_01         " + utc_in(-60) + std::string(14, ' ') + utc_in(3600) + "\r\n");
  auto r = run_qiv1(
      station_.path("pgm"), env({"NOTIFY_SOCKET=" + station_.path("nobody"), "WATCHDOG_USEC=4000"}),
      [&](int pid) {
        EXPECT_TRUE(testing::eventually([&] { return read_file(station_.path("port")) == "1\n"; }));
        ::kill(pid, SIGTERM);
      });
  EXPECT_EQ(r.status, 0);
  size_t first = r.output.find("NOTIFY_SOCKET");
  ASSERT_NE(first, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("NOTIFY_SOCKET", first + 1), std::string::npos)
      << "said once: " << r.output;
  EXPECT_NE(r.output.find("qiv1 : arrêt sur SIGTERM\n"), std::string::npos) << r.output;
  EXPECT_NE(read_file(station_.path("pgm/qiv1.out")).find("   - s/p sessions : -\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace qiv
