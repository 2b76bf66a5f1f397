// `qivstation history --json`: the history as one JSON object, for a
// central server that gathers many stations. The same figures as the text
// (history_text.h), each as a value: a count as a number, a moment as
// "YYYY-MM-DDTHH:MM:SSZ", what is not known as null. Keys are added within
// a version; "version" changes only when one changes meaning.
//
//   version, station (the station's name), directory, from, to (the days,
//   "YYYY-MM-DD"), read_at, readable, status (history's exit status),
//   controller   {state: running|hung|stopped, pid, suspended, last_sign,
//                 doing, stopped_at, stop, text}
//   summary      {planned, done, missed, failed, retried, held_sessions,
//                 held_files, archived_later, text}
//   machine      {held_now (files in garde/), free_local, free_data, min_free, low,
//                 clock_check, clock_synchronised, text}
//   records      {transfer: read|missing|unreadable, outcomes,
//                 archive_files, ledger, text}
//   runs         one per log read: {log, started, from, until, current,
//                 running, hung, cut, stop, sessions}
//   sessions     one per session run or missed: {date, session, window
//                 {opens, closes}, began, began_estimated, dump_filed,
//                 filed_from_transfer_sum, attempts, result (ok, held,
//                 failed, cut, running, hung, missed), result_text,
//                 missed_while (stopped|running|hung, for a missed one),
//                 listed, data, remote_sum, archived, held, shipped, bytes,
//                 archived_later, later {session, date}, still_held,
//                 resumed, resumed_at, log, remark}
//   days         one per day: {date, known, planned, done, missed, failed,
//                 held, cut} (the counts null on a day nothing is known of)
//   total        the days' total, as a day without its date
//   remarks      the remarks, as the text gives them
#pragma once

#include <string>

#include "qivstation/history.h"

namespace qiv::station_tool {

// The history `h` as one JSON object, two-space indentation, a final line
// end; bytes that are not UTF-8 (a name in a log) are written as U+FFFD.
std::string history_json(const History& h);

}  // namespace qiv::station_tool
