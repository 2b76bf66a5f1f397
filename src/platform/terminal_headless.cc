#include <poll.h>

#include "platform/marks.h"
#include "platform/terminal.h"

namespace qiv {
namespace {

// No display: the run goes on unseen (started from a service, or its
// terminal went away). Only the marks set by signals can end a wait early.
class HeadlessTerminal : public Terminal {
 public:
  void draw(const ScreenCells&, int, int) override {}
  void wait(int timeout_ms) override {
    pollfd fd{marks::wake_fd(), POLLIN, 0};
    // A missing wake pipe (fd -1) is skipped by poll, which then just sleeps.
    int n = ::poll(&fd, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (n > 0 && (fd.revents & POLLIN)) marks::drain_wake();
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
