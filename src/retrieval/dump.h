// The receiver dump with up to kDumpAttempts attempts.
#pragma once

#include "retrieval/dump_state.h"
#include "runtime/services.h"

namespace qiv {

// The whole dump, in order: into "..\local"; what an earlier dump left
// cleared (only what the archive already holds; the controller's own
// summary back to "..\sum", the rest held, and files that are not received
// ones set aside, each said in the log only when it happens); up to
// kDumpAttempts runs of the dump program, each followed by the presence test; the outcome
// message; the filing on success; the summary files; back to "pgm" and
// "r2rin_iq.bat".
void dump_receiver(Services& s, DumpState& d);

}  // namespace qiv
