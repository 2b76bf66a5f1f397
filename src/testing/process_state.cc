/*
 * Calls the modules' own resets in turn, so state set by one test does not reach the next.
 */
#include "testing/process_state.h"

#include "runtime/errors.h"

namespace qiv::testing {

void reset_process_state() {
  marks::reset_for_tests();
  reset_boundary_for_tests();
  set_place(0);
  reset_file_system_for_tests();
  never_firing_deadline_timer_for_tests(-1);
}

}  // namespace qiv::testing
