// A whole run of the controller in the test's own process, on a temporary
// station (the real interpreter and the sample dump program), against a
// fake clock that moves one second at each pause. A test stops the run by
// setting a mark (F1, Ctrl+Break, SIGTERM) from on_wait_. For test binaries
// that link the supervisor.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/clock_watch.h"
#include "platform/command_runner.h"
#include "runtime/observer.h"
#include "supervisor/controller.h"
#include "testing/fakes.h"
#include "testing/process_state.h"
#include "testing/station.h"

namespace qiv::testing {

// Its members are public: a test's tables of cases reach them.
class ControllerRun : public ::testing::Test {
 public:
  ControllerRun() {
    clock_.reading = start_reading();
    terminal_.on_wait = [this] {
      clock_.add_seconds(1);
      if (on_wait_) on_wait_();
    };
  }

  // Where the clock starts: ten seconds before the year ends, so that a
  // session soon after crosses midnight.
  static ClockReading start_reading() { return {2026, 12, 31, 23, 59, 50, 0}; }

  // Runs the controller until it stops; its exit status. `observer` and
  // `watch` are handed to it (see controller.h).
  int run(Observer* observer = nullptr, ClockWatch* watch = nullptr) {
    return run_controller(clock_, port_, terminal_, runner_, observer, watch);
  }

  // Makes the next run start as the first did: the process state, the
  // clock (its reading and its count of reads), the port's writes and the
  // terminal's counts. The station's files stay as they are.
  void start_again() {
    reset_process_state();
    clock_ = FakeClock{};
    clock_.reading = start_reading();
    port_.writes.clear();
    terminal_.draws = terminal_.waits = 0;
  }

  // The execution log as it stands.
  std::string log() const { return read_file(station_.path("pgm/qiv1.out")); }

  // How many times the port line was lowered (each waiting step) and
  // raised (each session, and each dump) so far.
  int port_falls() const { return port_writes_of(0); }
  int port_rises() const { return port_writes_of(1); }

  CleanProcessState clean_;  // first made, last gone
  Station station_;
  FakeClock clock_;
  FakePort port_;
  FakeTerminal terminal_;
  SpawnRunner runner_;
  // Called at each pause, after the clock has moved.
  std::function<void()> on_wait_;

 private:
  int port_writes_of(int value) const {
    int n = 0;
    for (int w : port_.writes) n += (w == value);
    return n;
  }
};

}  // namespace qiv::testing
