#include "platform/terminal.h"

namespace qiv {
namespace {

// No display: the run goes on unseen (started from a service, or its
// terminal went away). Its pauses look at no keys: only the marks set by
// signals, and a setting of the system clock, can end one early.
class HeadlessTerminal : public Terminal {
 public:
  void draw(const ScreenCells&, int, int) override {}
  void suspend() override {}
  void resume() override {}
  void beep() override {}
  void finish() override {}
  bool live() const override { return false; }
};

}  // namespace

std::unique_ptr<Terminal> headless_terminal() { return std::make_unique<HeadlessTerminal>(); }

}  // namespace qiv
