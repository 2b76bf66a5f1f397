// The page of `qivstation history --html`: one self-contained HTML file
// (no network, no script) with its charts drawn as inline SVG:
//   - the calendar: one row per day over 24 hours, the programme's windows,
//     each session as it really ran and its dump, failed dumps, missed
//     sessions and cut logs, and when a controller was running;
//   - the files and the bytes archived per session, as bars;
//   - the tables of the text report.
// Every kind is told by a pattern or a label as well as by its colour, so the
// page reads printed in black and white. The SVG elements carry a class per
// kind (window, run, dump, failed, missed, cut, up, bar-files, bar-bytes),
// which the browser check counts.
#pragma once

#include <string>

#include "qivstation/history.h"

namespace qiv::station_tool {

// The page of history `h` (UTF-8).
std::string history_html(const History& h);

}  // namespace qiv::station_tool
