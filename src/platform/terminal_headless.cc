#include <poll.h>

#include "platform/clock_watch.h"
#include "platform/marks.h"
#include "platform/terminal.h"

namespace qiv {
namespace {

// No display: the run goes on unseen (started from a service, or its
// terminal went away). Only the marks set by signals, and a setting of the
// system clock, can end a wait early.
class HeadlessTerminal : public Terminal {
 public:
  void draw(const ScreenCells&, int, int) override {}
  void wait(int timeout_ms) override {
    pollfd fds[2] = {{marks::wake_fd(), POLLIN, 0}, {clock_step_fd(), POLLIN, 0}};
    // A missing wake pipe or step timer (fd -1) is skipped by poll.
    int n = ::poll(fds, 2, timeout_ms < 0 ? 0 : timeout_ms);
    if (n > 0 && (fds[0].revents & POLLIN)) marks::drain_wake();
    if (n > 0 && (fds[1].revents & POLLIN)) note_clock_step();
  }
  void suspend() override {}
  void resume() override {}
  void beep() override {}
  void finish() override {}
  bool live() const override { return false; }
};

}  // namespace

std::unique_ptr<Terminal> headless_terminal() { return std::make_unique<HeadlessTerminal>(); }

}  // namespace qiv
