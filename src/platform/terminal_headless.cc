#include "platform/event_wait.h"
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
    WakeSources sources;
    sources.clock_steps = true;
    wait_for_wake(sources, timeout_ms);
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
