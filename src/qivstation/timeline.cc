#include "qivstation/timeline.h"

#include <cstdio>
#include <ctime>

#include "timeofday/selection.h"
#include "timeofday/session_end.h"
#include "timeofday/time_of_day.h"

namespace qiv::station_tool {
namespace {

constexpr int kDay = 86400;

// Readings repeat every day: a window that is not open within one day of
// readings never opens, and a session step (whose midnight flag can fall
// only once) that has not ended within two days never ends.
constexpr long long kWaitLimit = kDay + 1;
constexpr long long kRunLimit = 2LL * kDay + 2;

// 2000-01-01 00:00:00, a midnight, where the day cycle is followed from.
constexpr Moment kReferenceDay = 946684800;

int second_of_day(Moment m) {
  long long s = m % kDay;
  return int(s < 0 ? s + kDay : s);
}

Number time_at(Moment m) { return time_of_second(second_of_day(m)); }

// The waiting step's polling from `from`: the first pass whose reading finds
// the chosen session open, or -1.
Moment wait_for_window(Number start, Number end, Number midnight, Moment from) {
  for (long long k = 0; k <= kWaitLimit; ++k) {
    if (window_test(start, end, midnight, time_at(from + k)).open()) return from + k;
  }
  return -1;
}

// The session step's polling from `from` with the midnight flag as the
// waiting step left it: the first pass that sees the end, or -1.
Moment follow_session(Number start, Number end, Number midnight, Moment from) {
  for (long long k = 0; k <= kRunLimit; ++k) {
    const Number t = time_at(from + k);
    const bool ended = session_ended(end, midnight, t);
    midnight = midnight_update(start, midnight, t);
    if (ended) return from + k;
  }
  return -1;
}

}  // namespace

std::string moment_text(Moment m) {
  const ClockReading r = reading_at_epoch(m);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", r.year, r.month, r.day, r.hour,
                r.minute, r.second);
  return text;
}

bool parse_moment(std::string_view text, Moment* m) {
  // Exactly DDDD-DD-DD DD:DD:DD.
  constexpr std::string_view kShape = "0000-00-00 00:00:00";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == '0' ? !digit : text[i] != kShape[i]) return false;
  }
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  ClockReading r;
  r.year = num(0, 4);
  r.month = num(5, 2);
  r.day = num(8, 2);
  r.hour = num(11, 2);
  r.minute = num(14, 2);
  r.second = num(17, 2);
  if (r.hour > 23 || r.minute > 59 || r.second > 59 || r.month < 1 || r.month > 12 || r.day < 1)
    return false;
  const Moment at = epoch_seconds(r);
  // A day past the month's end would roll over: refuse it.
  const ClockReading back = reading_at_epoch(at);
  if (back.day != r.day || back.month != r.month || back.year != r.year) return false;
  *m = at;
  return true;
}

Number time_of_second(int second) {
  static const std::vector<Number> kValues = [] {
    std::vector<Number> v(kDay);
    ClockReading r;
    for (int s = 0; s < kDay; ++s) {
      r.hour = s / 3600;
      r.minute = s / 60 % 60;
      r.second = s % 60;
      v[s] = current_time(r);
    }
    return v;
  }();
  return kValues[second];
}

SessionRun next_run(const SessionTable& table, Moment from) {
  // The waiting step: one selection from its first reading, then the
  // window test on every pass.
  SessionRun run;
  run.session = select_next_session(table, time_at(from));
  const Number start = table.start[run.session];
  const Number end = table.end[run.session];
  const Number midnight = midnight_flag(start, end);
  run.start = wait_for_window(start, end, midnight, from);
  if (run.start < 0) {
    run.never_opens = true;
    return run;
  }
  // The session step takes over the same second's flag.
  run.end = follow_session(start, end, midnight, run.start);
  if (run.end < 0) run.never_ends = true;
  return run;
}

std::vector<SessionRun> timeline(const SessionTable& table, Moment from, int count,
                                 int dump_seconds) {
  std::vector<SessionRun> runs;
  Moment t = from;
  while (int(runs.size()) < count) {
    runs.push_back(next_run(table, t));
    const SessionRun& run = runs.back();
    if (run.never_opens || run.never_ends) break;
    t = run.end + dump_seconds;
  }
  return runs;
}

bool ever_opens(const SessionTable& table, int i) {
  const Number m = midnight_flag(table.start[i], table.end[i]);
  for (int s = 0; s < kDay; ++s) {
    if (window_test(table.start[i], table.end[i], m, time_of_second(s)).open()) return true;
  }
  return false;
}

bool always_ends(const SessionTable& table, int i) {
  const Number start = table.start[i];
  const Number end = table.end[i];
  const Number m = midnight_flag(start, end);
  const Moment first = wait_for_window(start, end, m, 0);
  if (first < 0) return true;  // never begins, so never runs on
  if (follow_session(start, end, m, first) < 0) return false;
  for (int s = 0; s < kDay; ++s) {
    if (time_of_second(s) == start && window_test(start, end, m, start).open())
      return follow_session(start, end, m, s) >= 0;
  }
  return true;
}

std::vector<SessionRun> daily_runs(const SessionTable& table, int dump_seconds) {
  // The cycle settles within a day or two.
  constexpr Moment kFrom = kReferenceDay;
  std::vector<SessionRun> day;
  Moment t = kFrom;
  for (int k = 0; k < 4 * (SessionTable::kCapacity + 2); ++k) {
    const SessionRun r = next_run(table, t);
    // A cycle that stops for good has no steady day.
    if (r.never_opens || r.never_ends) return {};
    if (r.start >= kFrom + 3 * kDay) return day;
    if (r.start >= kFrom + 2 * kDay) day.push_back(r);
    t = r.end + dump_seconds;
  }
  return {};
}

std::vector<StartRange> start_ranges(const SessionTable& table, int dump_seconds) {
  const std::vector<SessionRun> day = daily_runs(table, dump_seconds);
  if (day.empty()) return {};
  // From a run of the steady cycle on, every run is the cycle's: what comes
  // after a run depends only on the second of the day it ends.
  auto in_cycle = [&](const SessionRun& r) {
    for (const SessionRun& d : day) {
      if (d.session == r.session && second_of_day(d.start) == second_of_day(r.start) &&
          second_of_day(d.end) == second_of_day(r.end))
        return true;
    }
    return false;
  };
  // The waiting step's choice and whether it is open at once: the same for
  // every start second of a range, so the same runs follow.
  std::vector<StartRange> ranges;
  int previous_choice = 0;
  bool previous_open = false;
  for (int s = 0; s < kDay; ++s) {
    const Number t = time_of_second(s);
    const int choice = select_next_session(table, t);
    const Number start = table.start[choice];
    const Number end = table.end[choice];
    const bool open = window_test(start, end, midnight_flag(start, end), t).open();
    if (s == 0 || choice != previous_choice || open != previous_open) {
      ranges.push_back({s, s, open, {}});
    } else {
      ranges.back().last = s;
    }
    previous_choice = choice;
    previous_open = open;
  }
  for (StartRange& r : ranges) {
    Moment t = kReferenceDay + r.first;
    for (int k = 0; k < 4 * (SessionTable::kCapacity + 2); ++k) {
      const SessionRun run = next_run(table, t);
      // The first run of a range open at once begins with the start, which
      // differs from one start second to the next: it is always told.
      const bool stops = run.never_opens || run.never_ends;
      if ((k > 0 || !r.at_start) && !stops && in_cycle(run)) break;
      r.runs.push_back(run);
      if (stops) break;
      t = run.end + dump_seconds;
    }
  }
  return ranges;
}

}  // namespace qiv::station_tool
