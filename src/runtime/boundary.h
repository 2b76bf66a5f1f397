// The statement boundary: the point between two steps of the program's own
// code at which a pending F1, and a pending SIGTERM, are acted on.
#pragma once

#include <functional>

namespace qiv {

// Records the F1 handler. The trap stays off until switch_f1_on().
void bind_f1(std::function<void()> handler);
// From now on F1 is intercepted and honoured.
void switch_f1_on();

// Called before each step of the program, with the step's place number
// (runtime/places.h names them).
// Records the place; a pending SIGTERM ends the run (Stop::kTerminate); a
// pending F1 with the trap on calls the F1 handler (which does not return).
void boundary(int place);

}  // namespace qiv
