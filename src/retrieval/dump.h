// The receiver dump with up to three attempts.
#pragma once

#include "retrieval/dump_state.h"
#include "services/services.h"

namespace qiv {

// `vidagelocal`: into "..\local", clear what an earlier dump left (only what
// the archive already holds), up to three runs of the dump program each
// followed by the presence test, the outcome message, the filing on success,
// the summary files, back to "pgm" and "r2rin_iq.bat".
void vidagelocal(Services& s, DumpState& d);

}  // namespace qiv
