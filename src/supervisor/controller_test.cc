// The whole run in one process: real channels, the real interpreter and the
// sample dump program on a temporary station; a fake clock that moves one
// second per pause, and keys delivered as marks.
#include "supervisor/controller.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <functional>
#include <string>

#include "display/exec_log.h"
#include "platform/clock_watch.h"
#include "platform/file_system.h"
#include "platform/marks.h"
#include "runtime/boundary.h"
#include "testing/controller_run.h"
#include "testing/faulty_file_system.h"
#include "testing/log_match.h"

namespace qiv {
namespace {

using testing::read_file;
using testing::session_line;
using testing::write_file;

const std::string kHeader =
    "-- Compte rendu execution qiv1.exe ----\r\n"
    "   - sessions : d\xE9"
    "but et fin : -\r\n";

using ControllerTest = testing::ControllerRun;

TEST_F(ControllerTest, F1WhileWaitingClearsTheScreenAndStops) {
  write_file("sessions.lst", session_line("08:00:00", "10:00:00"));
  on_wait_ = [this] {
    if (terminal_.waits == 3) marks::set_f1();
  };
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(terminal_.waits, 3);
  EXPECT_EQ(log(), kHeader + " 8" + std::string(12, ' ') + " 10 \r\n");
  // The waiting step's 0, then the stop's.
  EXPECT_EQ(port_.writes, (std::vector<int>{0, 0}));
}

TEST_F(ControllerTest, BreakWhileWaitingStopsAtTheNextShownItem) {
  write_file("sessions.lst", "");
  on_wait_ = [this] {
    if (terminal_.waits == 2) marks::set_break();
  };
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(terminal_.waits, 2);
  EXPECT_EQ(log(), kHeader);
}

TEST_F(ControllerTest, CycleRunsThroughMidnightAndDumpsEachSession) {
  // A session across midnight, then one just after; the run is stopped with
  // F1 once the third waiting step has begun.
  write_file("sessions.lst",
             session_line("23:59:55", "00:00:03") + session_line("00:00:08", "00:00:10"));
  on_wait_ = [this] {
    if (port_falls() == 3) marks::set_f1();
  };
  EXPECT_EQ(run(), 0);
  // 0 (wait), 1 1 (session, dump), twice, then 0 again, and the stop's 0.
  EXPECT_EQ(port_.writes, (std::vector<int>{0, 1, 1, 0, 1, 1, 0, 0}));

  // Per session: the session line, the dump's first lines, the listing up
  // to its summary, the end of the test, one passing attempt, the outcome.
  std::vector<testing::Expect> expected = {
      testing::exact("-- Compte rendu execution qiv1.exe ----"),
      testing::exact("   - sessions : d\xE9"
                     "but et fin : -"),
      testing::pattern(" 23\\.99861145019531 +8\\.33333353511989[0-9]E-004 "),
      testing::pattern(" 2\\.[0-9]{15}E-003 +2\\.[0-9]{15}E-003 "),
  };
  for (int session = 0; session < 2; ++session) {
    for (const char* l : {"   - s/p sessions : -", "   - vidage recepteur local : -",
                          "Date :        01-01-2027", "   - s/p transpresent : -",
                          " --- s/p transpresent: ---", "   - test presence fichier en retour: -"})
      expected.push_back(testing::exact(l));
    expected.push_back(testing::listing_until(" +[0-9]+ fichier.*"));
    expected.push_back(testing::exact("OK test trouve" + std::string(14, ' ') + "{S}"));
    expected.push_back(testing::pattern("a\\$=.*"));
    expected.push_back(testing::exact("   -   fin s/p transpresent: -"));
    expected.push_back(
        testing::exact("transessai=    1  transresult=             1  gpslocal=  1 "));
    expected.push_back(
        testing::exact("infolocal$=   le transfert du GPS local a reussi en  1 essai(s)"));
    expected.push_back(testing::pattern("infolocal\\$=   le transfert .* \x85 00:00:[01][0-9]"));
    expected.push_back(testing::exact("   - mise a jour fichier transfert : -"));
    expected.push_back(testing::pattern("le transfert .* \x85 00:00:[01][0-9]"));
    expected.push_back(testing::exact(std::string(70, '*')));
  }
  EXPECT_EQ(testing::match_log(log(), expected), "") << log();

  std::string history = read_file(station_.path("sum/transfer.sum"));
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 4);
  EXPECT_EQ(history.substr(history.find('\n') + 1, 72), std::string(70, '*') + "\r\n");
}

// The clock is set back into the window of the session just dumped (as a
// time synchronisation arriving late would): that session is not dumped a
// second time, and the next one is dumped in its own window.
TEST_F(ControllerTest, AClockSetBackDoesNotDumpTheSameSessionTwice) {
  clock_.reading = {2026, 12, 21, 9, 59, 58, 0};
  write_file("sessions.lst",
             session_line("10:00:00", "10:00:04") + session_line("10:00:20", "10:00:22"));
  long long mono = 0;
  SystemClockWatch watch([&] { return mono; });
  bool set_back = false;
  on_wait_ = [&] {
    mono += 1000;
    const int ups = port_rises();
    // Waiting for session 2 after the first dump: back to 10:00:01.
    if (ups == 2 && port_.writes.back() == 0 && !set_back) {
      set_back = true;
      clock_.reading.second = 1;
    }
    if (ups == 4 && port_.writes.back() == 0) marks::set_f1();
  };
  EXPECT_EQ(run(nullptr, &watch), 0);
  EXPECT_TRUE(set_back);
  // Session 1, then the waiting step again after the step and again once
  // session 1's window had closed, then session 2; the stop's 0 last.
  EXPECT_EQ(port_.writes, (std::vector<int>{0, 1, 1, 0, 0, 0, 1, 1, 0, 0}));
  const std::string history = read_file(station_.path("sum/transfer.sum"));
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 4) << history;
  const std::string l = log();
  size_t blocks = 0;
  for (size_t at = l.find("s/p sessions"); at != std::string::npos;
       at = l.find("s/p sessions", at + 1))
    ++blocks;
  EXPECT_EQ(blocks, 2u) << l;
}

// Every deliberate stop lowers the port line, whatever the step: the last
// write is a 0, and the observers see it before the stop.
TEST_F(ControllerTest, EveryStopLowersThePortLine) {
  struct Recorder : Observer {
    std::vector<std::string> seen;
    Stop stop;
    void port_written(int value) override { seen.push_back("port " + std::to_string(value)); }
    void stopped(const Stop& st) override {
      seen.push_back("stopped");
      stop = st;
    }
  };
  struct Case {
    const char* what;
    bool with_table;
    // Called at each pause while the port line is up during the session.
    std::function<void(testing::FaultyFileSystem&)> in_session;
    Stop::Cause cause;
  };
  const std::vector<Case> cases = {
      {"F1 during a session", true, [](auto&) { marks::set_f1(); }, Stop::Cause::kF1},
      {"Ctrl+Break during a session", true, [](auto&) { marks::set_break(); }, Stop::Cause::kBreak},
      {"SIGTERM during a session", true, [](auto&) { marks::set_terminate(); },
       Stop::Cause::kTerminate},
      {"a run-time error in the dump (the log cannot be written)", true,
       [](testing::FaultyFileSystem& f) {
         f.fail(testing::FsOp::kWrite, 1, ENOSPC, true, "qiv1.out");
       },
       Stop::Cause::kError},
      {"a run-time error at start-up, before any write", false, nullptr, Stop::Cause::kError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::reset_process_state();
    clock_.reading = {2026, 12, 31, 23, 59, 50, 0};
    port_.writes.clear();
    if (c.with_table)
      write_file("sessions.lst", session_line("23:59:55", "00:00:05"));
    else
      ::unlink("sessions.lst");
    testing::FaultyFileSystem faulty;
    bool armed = false;
    on_wait_ = [&] {
      if (!armed && c.in_session && port_.writes.size() == 2 && port_.writes.back() == 1) {
        armed = true;
        c.in_session(faulty);
      }
    };
    Recorder recorder;
    {
      FileSystemOverride use(&faulty);
      EXPECT_EQ(run_controller(clock_, port_, terminal_, runner_, &recorder), 0);
    }
    EXPECT_EQ(armed, c.in_session != nullptr);
    EXPECT_EQ(recorder.stop.cause, c.cause);
    ASSERT_FALSE(port_.writes.empty());
    EXPECT_EQ(port_.writes.back(), 0);
    if (c.in_session) {
      EXPECT_EQ(port_.writes[port_.writes.size() - 2], 1) << "the line was up when the run stopped";
    }
    ASSERT_GE(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[recorder.seen.size() - 2], "port 0");
    EXPECT_EQ(recorder.seen.back(), "stopped");
  }
}

// The execution log as the disk holds it: how many of its bytes were
// written since its last flush. `on_log` sees each write of the log.
class LogOnDisk : public LinuxFileSystem {
 public:
  int open(const std::string& path, int flags, mode_t mode) override {
    const int fd = LinuxFileSystem::open(path, flags, mode);
    if (fd >= 0 && path.ends_with("qiv1.out")) log_fd = fd;
    return fd;
  }
  ssize_t write(int fd, const void* buffer, size_t size) override {
    const ssize_t n = LinuxFileSystem::write(fd, buffer, size);
    if (fd == log_fd && n > 0) {
      unflushed += n;
      if (on_log) on_log(std::string_view(static_cast<const char*>(buffer), size_t(n)));
    }
    return n;
  }
  int fsync(int fd) override {
    const int rc = LinuxFileSystem::fsync(fd);
    ++fsyncs;
    if (fd == log_fd && rc == 0) unflushed = 0;
    return rc;
  }
  int close(int fd) override {
    if (fd == log_fd) {
      at_close = unflushed;
      log_fd = -1;
    }
    return LinuxFileSystem::close(fd);
  }
  int log_fd = -1;
  long long unflushed = 0, at_close = -1;
  int fsyncs = 0;
  std::function<void(std::string_view)> on_log;
};

// The real runner, and a look at the log before each command it starts.
class LookBeforeEach : public CommandRunner {
 public:
  LookBeforeEach(CommandRunner& real, std::function<void(const std::string&)> look)
      : real_(real), look_(std::move(look)) {}
  int run(const std::string& program, const std::vector<std::string>& argv) override {
    ++runs;
    look_(argv.back());
    return real_.run(program, argv);
  }
  int runs = 0;

 private:
  CommandRunner& real_;
  std::function<void(const std::string&)> look_;
};

// The log reaches the disk before each command starts and at the stop, so
// a power cut loses at most the lines of the step it lands in; the waiting
// loop, which writes no line, never flushes.
TEST_F(ControllerTest, TheLogIsOnDiskBeforeEachCommandAndAtTheStop) {
  write_file("sessions.lst", session_line("23:59:55", "00:00:03"));
  LogOnDisk disk;
  std::vector<std::string> behind;  // commands begun with log bytes not on disk
  LookBeforeEach runner(runner_, [&](const std::string& command) {
    if (disk.unflushed != 0)
      behind.push_back(command + " (" + std::to_string(disk.unflushed) + ")");
  });
  // A stop in the middle of a step that writes lines: F1 once the
  // listing's summary is in the log, acted on at the next boundary.
  int dumps = 0;
  disk.on_log = [&](std::string_view bytes) {
    if (bytes == execlog::kTestFound && ++dumps == 2) marks::set_f1();
  };
  int fsyncs_at_wait = -1, runs_at_wait = -1;
  bool flushed_while_waiting = false;
  on_wait_ = [&] {
    if (runner.runs == runs_at_wait && disk.fsyncs != fsyncs_at_wait) flushed_while_waiting = true;
    fsyncs_at_wait = disk.fsyncs;
    runs_at_wait = runner.runs;
  };
  {
    FileSystemOverride use(&disk);
    EXPECT_EQ(run_controller(clock_, port_, terminal_, runner, nullptr), 0);
  }
  EXPECT_EQ(dumps, 2) << log();
  EXPECT_GT(runner.runs, 10);
  EXPECT_EQ(behind, std::vector<std::string>{});
  EXPECT_EQ(disk.at_close, 0) << "the lines of the step the stop cut are on disk";
  EXPECT_FALSE(flushed_while_waiting);
}

}  // namespace
}  // namespace qiv
