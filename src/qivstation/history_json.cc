/*
 * Turns a history already read into one JSON text. Small converters map the history's internal
 * markers for "not known" (a negative number, an empty text, an empty optional) to JSON null, and
 * one builder per section uses them to make an object. history_json calls the builders in the
 * order the keys are to appear, which the ordered JSON type keeps, then prints the whole. The
 * sentences placed beside the values come from the text report's own functions, so both outputs
 * word them alike. Nothing here changes the history.
 */
#include "qivstation/history_json.h"

#include <nlohmann/json.hpp>

#include "monitoring/station_status.h"
#include "qivstation/history_text.h"

namespace qiv::station_tool {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kVersion = 1;

// A negative moment means not known and becomes null; 0 is a real moment (1970-01-01T00:00:00Z)
// and is printed.
Json moment(Moment m) { return m >= 0 ? Json(monitoring::iso_utc(std::time_t(m))) : Json(); }
// Zero stays 0 and only a negative count becomes null, so a reader can tell "none" from "not
// known".
Json count(long long v) { return v >= 0 ? Json(v) : Json(); }
Json text_or_null(const std::string& t) { return t.empty() ? Json() : Json(t); }

// These words are what readers of the JSON match on, so renaming one breaks them even if the enum
// stays as it is. With no default case, a compiler's switch warnings can point to a kind added
// without its word.
const char* kind_name(RowKind k) {
  switch (k) {
    case RowKind::kOk: return "ok";
    case RowKind::kHeld: return "held";
    case RowKind::kFailed: return "failed";
    case RowKind::kCut: return "cut";
    case RowKind::kRunning: return "running";
    case RowKind::kHung: return "hung";
    case RowKind::kMissed: return "missed";
  }
  return "?";
}

const char* missed_while_name(MissedWhile w) {
  switch (w) {
    case MissedWhile::kStopped: return "stopped";
    case MissedWhile::kRunning: return "running";
    case MissedWhile::kHung: return "hung";
  }
  return "?";
}

Json controller(const History& h) {
  const HistoryController& c = h.controller;
  const char* state = c.state == ControllerState::kRunning ? "running"
                      : c.state == ControllerState::kHung  ? "hung"
                                                           : "stopped";
  return Json{{"state", state},
              {"pid", c.pid > 0 ? Json(c.pid) : Json()},
              {"suspended", c.suspended},
              {"last_sign", moment(c.last_sign)},
              {"doing", text_or_null(c.doing)},
              {"stopped_at", moment(c.stopped_at)},
              {"stop", text_or_null(c.stop)},
              {"text", controller_line(h)}};
}

Json summary(const History& h) {
  const HistorySummary s = summary_of(h);
  return Json{{"planned", s.total.planned}, {"done", s.total.done},
              {"missed", s.total.missed},   {"failed", s.total.failed},
              {"retried", s.retried},       {"held_sessions", s.total.held},
              {"held_files", s.held_files}, {"archived_later", s.archived_later},
              {"text", summary_line(h)}};
}

Json machine(const History& h) {
  const HistoryMachine& m = h.machine;
  auto bytes = [](const std::optional<std::int64_t>& b) { return b ? Json(*b) : Json(); };
  // An unknown free space never makes the machine low, and the comparison is strict: with a floor
  // of 100, a local 100 and an unknown data space give false, a local 99 gives true.
  const bool low =
      (m.free_local && *m.free_local < m.floor) || (m.free_data && *m.free_data < m.floor);
  // No holding folder is an empty one, as the text says it.
  return Json{{"held_now", std::max(h.held_now, 0L)},
              {"free_local", bytes(m.free_local)},
              {"free_data", bytes(m.free_data)},
              {"min_free", m.floor},
              {"low", low},
              {"clock_check", m.clock_check == monitoring::ClockCheck::kOff ? "off" : "kernel"},
              {"clock_synchronised", m.clock_synchronised ? Json(*m.clock_synchronised) : Json()},
              {"text", station_line(h)}};
}

Json records(const History& h) {
  const char* transfer = h.transfer == TransferState::kRead      ? "read"
                         : h.transfer == TransferState::kMissing ? "missing"
                                                                 : "unreadable";
  // Outcomes are given only when the transfer sum was read; otherwise null, since a 0 would claim
  // it was read and found empty.
  return Json{{"transfer", transfer},
              {"outcomes", h.transfer == TransferState::kRead ? Json(h.outcomes) : Json()},
              {"archive_files", count(h.archive_files)},
              {"ledger", h.ledger},
              {"text", records_line(h)}};
}

Json run(const HistoryLog& l) {
  return Json{{"log", l.name},
              {"started", moment(l.started)},
              {"from", moment(l.from)},
              {"until", moment(l.last)},
              {"current", l.current},
              {"running", l.running},
              {"hung", l.hung},
              {"cut", l.cut},
              {"stop", text_or_null(l.stop)},
              {"sessions", l.sessions}};
}

Json session(const HistoryRow& r) {
  const bool missed = r.kind == RowKind::kMissed;
  // A missed session has its start, filing time and bytes forced to null whatever the row holds,
  // and is the only kind with missed_while. Bytes are also null while the archived count is
  // negative, as a plain 0 would pass for a measured size. remote_sum has three states: negative
  // gives null, 1 true, 0 false. still_held is never null: 3 held and 2 archived later give 1,
  // while an unknown held of -1 gives 0. The remark is the last of the row's text cells, so that
  // column must stay last.
  Json s{{"date", day_text(r.day)},
         {"session", r.session > 0 ? Json(r.session) : Json()},
         {"window", r.window >= 0 ? Json{{"opens", moment(r.window)},
                                         {"closes", moment(r.window + r.window_seconds)}}
                                  : Json()},
         {"began", missed ? Json() : moment(r.began)},
         {"began_estimated", r.began_estimated},
         {"dump_filed", missed ? Json() : moment(r.filed)},
         {"filed_from_transfer_sum", r.filed_from_history},
         {"attempts", r.attempts > 0 ? Json(r.attempts) : Json()},
         {"result", kind_name(r.kind)},
         {"result_text", kind_text(r)},
         {"missed_while", missed ? Json(missed_while_name(r.missed_while)) : Json()},
         {"listed", count(r.listed)},
         {"data", count(r.data)},
         {"remote_sum", r.summary < 0 ? Json() : Json(r.summary == 1)},
         {"archived", count(r.archived)},
         {"held", count(r.held)},
         {"shipped", count(r.shipped)},
         {"bytes", !missed && r.archived >= 0 ? Json(r.bytes) : Json()},
         {"archived_later", r.archived_later},
         {"later", r.later_session > 0
                       ? Json{{"session", r.later_session}, {"date", day_text(r.later_day)}}
                       : Json()},
         {"still_held", std::max(0, r.held - r.archived_later)},
         {"resumed", r.resumed},
         {"resumed_at", moment(r.resumed_at)},
         {"log", text_or_null(r.log)},
         {"remark", session_cells(r).back()}};
  return s;
}

// The total shares this builder so that its counts keep the same keys as a day's.
Json day(const HistoryDay& d, bool total) {
  Json j;
  if (!total) {
    j["date"] = day_text(d.day);
    j["known"] = d.known;
  }
  // The total's counts are printed whatever its own known flag says; a day nothing is known of
  // gets null for each count, not 0.
  const bool known = d.known || total;
  // The pair type is spelled out on the first element because the loop's list cannot deduce it
  // from bare braces.
  for (const auto& [key, value] : {std::pair<const char*, int>{"planned", d.planned},
                                   {"done", d.done},
                                   {"missed", d.missed},
                                   {"failed", d.failed},
                                   {"held", d.held},
                                   {"cut", d.cut}})
    j[key] = known ? Json(value) : Json();
  return j;
}

}  // namespace

std::string history_json(const History& h) {
  // Braces holding only pairs that start with a string become a JSON object; an element of another
  // shape would turn the whole into an array.
  Json j{{"version", kVersion},       {"station", text_or_null(h.name)}, {"directory", h.station},
         {"from", day_text(h.first)}, {"to", day_text(h.last)},          {"read_at", moment(h.now)},
         {"readable", h.readable},    {"status", history_status(h)}};
  j["controller"] = controller(h);
  j["summary"] = summary(h);
  j["machine"] = machine(h);
  j["records"] = records(h);
  // Set to an array before the loop, so a history without logs prints [] and not null or a missing
  // key; sessions and days do the same.
  j["runs"] = Json::array();
  for (const HistoryLog& l : h.logs) j["runs"].push_back(run(l));
  j["sessions"] = Json::array();
  for (const HistoryRow& r : h.rows) j["sessions"].push_back(session(r));
  j["days"] = Json::array();
  for (const HistoryDay& d : h.days) j["days"].push_back(day(d, false));
  j["total"] = day(total_of(h), true);
  j["remarks"] = h.remarks;
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace qiv::station_tool
