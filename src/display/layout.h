// The fixed screen layout: the title screen, the session list and the date
// and time lines.
#pragma once

#include "platform/clock.h"
#include "services/screen.h"
#include "timeofday/session_table.h"

namespace qiv {

// Clears the screen; title on row 4; date and time lines on rows 6 and 7
// (then one more line end); the F1 hint on row 22, column 5.
void title_screen(Screen& screen, const ClockReading& now);

// Headings on rows 14 and 15, column 15; session i on row 15 + i, column 16.
void session_list(Screen& screen, const SessionTable& table);

// Row 6: "Date :", zone, the date; row 7: "Heure TU: " and the clock text;
// each followed by a line end.
void date_time_lines(Screen& screen, const ClockReading& now);

}  // namespace qiv
