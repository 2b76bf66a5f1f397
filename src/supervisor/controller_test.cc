// The whole run in one process: real channels, the real interpreter and the
// sample dump program on a temporary station; a fake clock that moves one
// second per pause, and keys delivered as marks.
#include "supervisor/controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "platform/marks.h"
#include "services/boundary.h"
#include "testing/rig.h"
#include "testing/station.h"

namespace qiv {
namespace {

using testing::read_file;
using testing::write_file;

const std::string kHeader =
    "-- Compte rendu execution qiv1.exe ----\r\n"
    "   - sessions : d\xE9" "but et fin : -\r\n";

std::string session_line(const char* start, const char* end) {
  return std::string("sess_01         ") + start + std::string(14, ' ') + end + "\r\n";
}

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() {
    marks::reset_for_tests();
    reset_boundary_for_tests();
    clock_.reading = {2026, 12, 31, 23, 59, 50, 0};
    terminal_.on_wait = [this] {
      clock_.add_seconds(1);
      if (on_wait_) on_wait_();
    };
  }
  ~ControllerTest() override {
    marks::reset_for_tests();
    reset_boundary_for_tests();
  }
  int run() { return run_controller(clock_, port_, terminal_, runner_); }
  std::string log() { return read_file(station_.path("pgm/qiv1.out")); }

  testing::Station station_;
  testing::FakeClock clock_;
  testing::FakePort port_;
  testing::FakeTerminal terminal_;
  SpawnRunner runner_;
  std::function<void()> on_wait_;
};

TEST_F(ControllerTest, F1WhileWaitingClearsTheScreenAndStops) {
  write_file("sessions.lst", session_line("08:00:00", "10:00:00"));
  on_wait_ = [this] {
    if (terminal_.waits == 3) marks::set_f1();
  };
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(terminal_.waits, 3);
  EXPECT_EQ(log(), kHeader + " 8" + std::string(12, ' ') + " 10 \r\n");
  EXPECT_EQ(port_.writes, std::vector<int>{0});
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
  write_file("sessions.lst", session_line("23:59:55", "00:00:03") +
                                 session_line("00:00:08", "00:00:10"));
  on_wait_ = [this] {
    int falls = 0;
    for (int w : port_.writes) falls += (w == 0);
    if (falls == 3) marks::set_f1();
  };
  EXPECT_EQ(run(), 0);
  // 0 (wait), 1 1 (session, dump), twice, then 0 again.
  EXPECT_EQ(port_.writes, (std::vector<int>{0, 1, 1, 0, 1, 1, 0}));

  const std::string l = log();
  const std::regex shape(
      "-- Compte rendu execution qiv1.exe ----\r\n"
      "   - sessions : d\xE9" "but et fin : -\r\n"
      " 23\\.99861145019531 +8\\.33333376795053[45]E-004 \r\n"
      " 2\\.22222227603197[0-9]E-003 +2\\.77777784503996[0-9]E-003 \r\n"
      "(   - s/p sessions : -\r\n"
      "   - vidage recepteur local : -\r\n"
      "Date :        01-01-2027\r\n"
      "(?:[^\r\n]*\r\n)*?"
      "transessai=    1  transresult=             1  gpslocal=  1 \r\n"
      "infolocal\\$=   le transfert du GPS local a reussi en  1 essai\\(s\\)\r\n"
      "(?:[^\r\n]*\r\n){4}){2}");
  EXPECT_TRUE(std::regex_match(l, shape)) << l;

  std::string history = read_file(station_.path("sum/transfer.sum"));
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 4);
  EXPECT_EQ(history.substr(history.find('\n') + 1, 72), std::string(70, '*') + "\r\n");
}

}  // namespace
}  // namespace qiv
