// "sessions.lst": loading the session table and writing it to the log.
#pragma once

#include "scheduling/session_table.h"
#include "services/services.h"

namespace qiv {

// Loads the table from "sessions.lst" on channel 2, line by line into `s.a`.
// A line is a session line when its first five bytes are "sess_"; the start
// is read from columns 17-18, 20-21, 23-24 and the end from 39-40, 42-43,
// 45-46 by the number parser. Session lines after the tenth are ignored.
// Error 53 when the file is missing.
void load_session_table(Services& s, SessionTable& table);

// One log line per session: start, zone, end.
void log_session_table(Files& files, const SessionTable& table);

}  // namespace qiv
