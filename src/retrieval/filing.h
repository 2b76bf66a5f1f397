// Filing the received data and keeping the summary files.
#pragma once

#include "retrieval/dump_state.h"
#include "services/services.h"

namespace qiv {

// `archivelocal`: "copy r*.* ..\DATA", then "del r*.*" when every file it
// would delete is safely in the archive.
void archivelocal(Services& s);

// `majtransfert`: outcome on screen and in the log, a fresh "remote.sum"
// copied to "..\sum" and appended to "..\sum\transfer.sum", "cd ..\pgm",
// "r2rin_iq.bat".
void majtransfert(Services& s, const DumpState& d);

// True when every regular file of the current directory whose name begins
// with "r" or "R" has a copy of the same name and bytes in "..\DATA": the
// condition for running "del r*.*" here.
bool received_files_archived();

}  // namespace qiv
