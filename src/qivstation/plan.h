// qivstation plan: the programme as the controller reads it, the warnings,
// and the next sessions as the controller will run them.
#pragma once

#include <string>

#include "qivstation/programme.h"
#include "qivstation/timeline.h"
#include "qivstation/tool.h"

namespace qiv::station_tool {

// Exit statuses of plan (and check).
inline constexpr int kNothingToSay = 0;
inline constexpr int kWarnings = 1;
inline constexpr int kUnreadable = 2;

// `qivstation plan` with `now` standing for the clock: the report goes to
// `*out`, complaints to `*err`. Returns the exit status.
int run_plan(const Args& args, Moment now, std::string* out, std::string* err);

// The table of sessions as printed by plan (one line per session, a heading
// first).
std::string session_table_text(const Programme& p);

// What plan and apply print first of programme `file`: its count of
// sessions, their table and its remarks (or that there are none).
std::string programme_report(const Programme& p, const std::string& file);

// The next `count` runs from `from` as printed by plan, each session
// followed by a dump of `dump_seconds`.
std::string timeline_text(const Programme& p, Moment from, int count,
                          int dump_seconds = kDumpSeconds);

}  // namespace qiv::station_tool
