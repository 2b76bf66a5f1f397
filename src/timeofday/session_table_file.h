// "sessions.lst": loading the session table, for the controller's start-up
// and the operator's tool. Its log lines are written by execlog::session_table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/services.h"
#include "timeofday/session_table.h"

namespace qiv {

// The programme's file, in the start directory (a station name: found
// apart from letter case).
inline constexpr std::string_view kSessionTableFile = "sessions.lst";

// Loads the table from "sessions.lst" on channel 2, line by line.
// A line ends at CR LF, at LF alone or at CR alone (Files::read_line with
// LineEnds::kCRorLF), so a programme written on either system reads line by
// line. A line is a session line when its first five bytes are "sess_"; the start
// is read from columns 17-18, 20-21, 23-24 and the end from 39-40, 42-43,
// 45-46 by the number parser. Session lines after the tenth are ignored.
// Error 53 when the file is missing.
void load_session_table(Services& s, SessionTable& table);

// One line as the loader read it, for the operator's tool.
struct SessionTableLine {
  std::string text;        // the line as read (at most 255 bytes)
  long long offset = 0;    // where in the file its first byte stands
  bool continued = false;  // a piece that goes on from a line longer than 255 bytes
  // The table entry it filled (1 to 10), 0 for a line that is no session
  // line, -1 for a session line past the tenth.
  int session = 0;
};

// The same loading from the station file `name` on `files`' channel 2.
// When `seen` is given, every line read is appended to it in order. What
// the table receives does not depend on `seen`.
void load_session_table_from(Files& files, std::string_view name, SessionTable& table,
                             std::vector<SessionTableLine>* seen);

}  // namespace qiv
