// "sessions.lst" read for the operator: the table exactly as the controller
// loads it (its own loader, number parser and selection), each session with
// the line of the file it came from, and the warnings about what the
// controller will do differently from what the file seems to say.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qivstation/timeline.h"
#include "timeofday/session_table.h"

namespace qiv::station_tool {

// One session of the table.
struct ProgrammeSession {
  int number = 0;           // 1 to 10
  int line = 0;             // the line of the file it came from, from 1
  std::string start_field;  // columns 17-24 as written (shorter when the line is)
  std::string end_field;    // columns 39-46
};

struct Warning {
  int line = 0;      // the line it is about, 0 for the programme as a whole
  std::string text;  // French, UTF-8, without "ligne N : "
};

struct Programme {
  bool readable = false;
  std::string why;    // when not readable: the reason, French
  std::string file;   // the file read: the name resolved as the controller resolves it
  std::string bytes;  // when readable: its bytes, as the remarks read them
  SessionTable table;
  std::vector<ProgrammeSession> sessions;
  std::vector<Warning> warnings;  // in the order of the file
};

// What the remarks assume of the station.
struct ProgrammeOptions {
  // How long the dump after a session lasts (a second at least: a shorter
  // value counts as one). A remark whose outcome depends on it says so, and
  // what a faster dump changes.
  int dump_seconds = kDumpSeconds;
};

// Reads the station file `name` (a path, resolved as the controller resolves
// its file names) with the controller's loader and looks it over.
Programme read_programme(const std::string& name, const ProgrammeOptions& options = {});

// Bytes of the file as the operator sees them: each byte's code page 437
// glyph in UTF-8, except a control byte (a tab, say), drawn as its control
// picture ("␉"), so that it reads as what it is.
std::string shown_bytes(std::string_view bytes);

// "ligne N : text", or the text alone for the programme as a whole.
std::string warning_text(const Warning& w);

// A value in decimal hours as "HH:MM:SS" (whole seconds, halfway going up;
// "-" in front of a negative value; hours may pass 23).
std::string normalised_time(Number t);

}  // namespace qiv::station_tool
