#include "runtime/boundary.h"

#include <utility>

#include "platform/marks.h"
#include "runtime/errors.h"

namespace qiv {
namespace {

// Off until switched on; suspended while the handler runs, so a press
// meanwhile stays marked and is only acted on after the handler returns.
enum class Trap { kOff, kOn, kSuspended };

std::function<void()> g_handler;
Trap g_trap = Trap::kOff;

}  // namespace

void bind_f1(std::function<void()> handler) { g_handler = std::move(handler); }

void switch_f1_on() {
  g_trap = Trap::kOn;
  marks::arm_f1();
}

void boundary(int place) {
  set_place(place);
  if (marks::take_terminate()) throw Stop{Stop::Cause::kTerminate, 0, place};
  // The mark is only taken when it can be acted on: a press with no handler
  // or with the trap suspended waits for a later boundary.
  if (g_trap != Trap::kOn || !g_handler || !marks::take_f1()) return;
  g_trap = Trap::kSuspended;
  // A handler that ends the run (throws) leaves the trap suspended: the
  // program stop runs with F1 no longer acted on.
  g_handler();
  g_trap = Trap::kOn;
}

// Declared for the tests in testing/process_state.h.
void reset_boundary_for_tests() {
  g_handler = nullptr;
  g_trap = Trap::kOff;
}

}  // namespace qiv
