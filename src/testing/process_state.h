// The process-wide state a test starts from and leaves as it found it: the
// marks (F1, break, terminate, and whether the F1 trap is armed), the F1
// handler and trap of the statement boundary, the current place, the
// file system (the kernel's again, whatever override a test left) and the
// event wait's deadline timer.
#pragma once

namespace qiv {

namespace marks {
// Clears every mark and empties the wake descriptor.
void reset_for_tests();
}  // namespace marks

// Unbinds the F1 handler and turns the trap off.
void reset_boundary_for_tests();

// Puts the kernel's file system back in place of any override.
void reset_file_system_for_tests();

// The event wait's deadline timer (event_wait.h) replaced by `fd`, a
// descriptor that the waits look at but never arm, so it never fires (a
// pipe's read end with no writer's bytes); -1 puts the real timer back.
void never_firing_deadline_timer_for_tests(int fd);

namespace testing {

// All of the above, and the current place back to 0.
void reset_process_state();

// A fixture's first member: the state is reset when the fixture is made and
// again when it goes, after every other member.
class CleanProcessState {
 public:
  CleanProcessState() { reset_process_state(); }
  ~CleanProcessState() { reset_process_state(); }
  CleanProcessState(const CleanProcessState&) = delete;
  CleanProcessState& operator=(const CleanProcessState&) = delete;
};

}  // namespace testing
}  // namespace qiv
