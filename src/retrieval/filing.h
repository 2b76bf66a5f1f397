// Filing the received data and keeping the summary files.
#pragma once

#include <string>
#include <string_view>

#include "retrieval/dump_state.h"
#include "runtime/services.h"

namespace qiv {

// Files the dump's data, in order: the files held by earlier dumps into the
// archive, the archived files this dump's would replace into its versions
// folder, "copy r*.* ..\DATA", then, when the archive has every received
// file's name and size, a guarded "del r*.*" (only what the archive holds
// byte for byte at that moment goes). Each received file and its copy are
// read once, by that delete. Sets d.archived, and d.filed: each file
// archived and where it stands.
void archive_received(Services& s, DumpState& d);

// Received files of the current directory that the archive does not hold.
int unarchived_in_local();

// Runs the "del" command line `command` with the interpreter's guard on:
// it removes only files that the archive holds byte for byte when it
// removes them, so a file written after any check here stays.
void run_guarded_delete(Services& s, std::string_view command);

// Keeps the summary files: the outcome on screen and in the log, a fresh
// "remote.sum" copied to "..\sum" and appended to "..\sum\transfer.sum",
// then "cd ..\pgm" and "r2rin_iq.bat".
void update_summaries(Services& s, const DumpState& d);

// The whole summary of the controller's own (the outcome line with its time,
// CR LF, the asterisk line, CR LF) when `bytes` are it or its beginning, the
// outcome line complete; "" for any other bytes (a receiver's summary).
std::string own_summary(std::string_view bytes);

// Before the dump, in local: a summary of the controller's own that an
// interrupted update_summaries left as "..\local\remote.sum" goes back to
// "..\sum" (archive::put_own_summary_back), never to the archive; the log
// says so after line 5.
void own_summary_back(Services& s);

// True when every regular file of the current directory whose name begins
// with "r" or "R" has, under exactly its name in "..\DATA", a regular file
// of its size: the condition for running "del r*.*" here. The bytes are
// not read: the guarded delete reads each file and its copy as it removes
// it, and keeps what differs.
bool archive_has_received_files();

}  // namespace qiv
