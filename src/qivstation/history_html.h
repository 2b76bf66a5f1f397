// The page of `qivstation history --html`: one self-contained HTML file
// (no network, no script) with its charts drawn as inline SVG:
//   - the report's first lines (the controller now, the period's summary,
//     the station);
//   - the calendar: one row per day over 24 hours, what no log tells
//     (unknown), the programme's windows, each session as it really ran and
//     its dump, held files, failed dumps, missed sessions, cut logs and a
//     hung controller, and when a controller was running;
//   - the data files (archived by their dump, archived later, still held)
//     and the bytes archived per session, as bars;
//   - the tables of the text report, cell for cell (history.h's cells).
// Every kind is told by a pattern or a label as well as by its colour, so the
// page reads printed in black and white. The SVG elements carry a class per
// kind (unknown, window, run, dump, held, failed, missed, cut, hung, up,
// stalled, bar-files, bar-later, bar-held, bar-bytes), which the browser
// check counts.
#pragma once

#include <string>

#include "qivstation/history.h"

namespace qiv::station_tool {

// The page of history `h` (UTF-8).
std::string history_html(const History& h);

}  // namespace qiv::station_tool
