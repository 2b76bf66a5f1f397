// When the controller will run each session: the waiting step and the
// session step followed second by second over calendar time, with the
// controller's own selection, window test and time-of-day arithmetic.
//
// Each polling pass of the controller reads the clock once a second, so a
// run is followed one whole second at a time. After a session has ended the
// dump takes its time before the next waiting step chooses again; this
// model counts it as `dump_seconds` (by default the five minutes that the
// session screen announces for the dump).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "timeofday/session_table.h"

namespace qiv::station_tool {

// A moment in Universal Time: seconds since 1970-01-01 00:00:00.
using Moment = long long;

// The dump that follows each session, in seconds.
inline constexpr int kDumpSeconds = 5 * 60;

// "YYYY-MM-DD HH:MM:SS".
std::string moment_text(Moment m);
// Reads "YYYY-MM-DD HH:MM:SS" (a valid calendar date and time of day);
// false for anything else.
bool parse_moment(std::string_view text, Moment* m);

// The controller's decimal hours of a clock reading at `second` of the day
// (0 to 86399), as current_time gives it.
Number time_of_second(int second);

// One session as the controller will run it.
struct SessionRun {
  int session = 0;           // the chosen session, 1 to 10
  Moment start = 0;          // first polling pass that finds its window open
  Moment end = 0;            // first pass of the session step that sees its end
  bool never_opens = false;  // chosen, but its window never opens: waits for ever
  bool never_ends = false;   // begun, but its end never comes: runs for ever
};

// The run a waiting step that starts at `from` leads to: the session it
// chooses, the pass that finds its window open and the pass that sees its
// end (or never_opens, never_ends).
SessionRun next_run(const SessionTable& table, Moment from);

// The next `count` runs from `from` (the start of a waiting step). Stops
// early after a run that never opens or never ends (the controller stays
// there until F1).
std::vector<SessionRun> timeline(const SessionTable& table, Moment from, int count,
                                 int dump_seconds = kDumpSeconds);

// True when session `i`'s window is open at some second of the day.
bool ever_opens(const SessionTable& table, int i);

// True when session `i`, begun at any second where its window is open,
// comes to an end (checked from its first open second after 00:00:00 and
// from its start second).
bool always_ends(const SessionTable& table, int i);

// The runs of one day of the steady cycle: the controller followed for two
// days, then the runs that start during the third. Empty when the cycle
// stops for good before the third day is over (a session that never opens
// or never ends), or runs no session in it.
std::vector<SessionRun> daily_runs(const SessionTable& table, int dump_seconds = kDumpSeconds);

// What follows a start of the controller at any second of the day in
// [first, last]: the same runs for each of them, except that the first run
// begins at the start itself when `at_start` (its window is open then).
// `runs` are those before the steady cycle of daily_runs takes over, from a
// start at `first` on 2000-01-01; a run of the steady cycle and all after
// it are left out.
struct StartRange {
  int first = 0;  // seconds of the day
  int last = 0;
  bool at_start = false;
  std::vector<SessionRun> runs;
};

// The start ranges covering the whole day, in order. Empty when the cycle
// has no steady day (daily_runs is empty).
std::vector<StartRange> start_ranges(const SessionTable& table, int dump_seconds = kDumpSeconds);

}  // namespace qiv::station_tool
