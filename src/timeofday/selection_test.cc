/*
 * Checks how a session is tested for being open at a given time and how the session to work on
 * next is picked. Clock times written as hours, minutes and seconds pass through decimal_hours,
 * and short session lists become tables filled from index 1, as the selection scans them. The
 * window cases feed the result of midnight_flag into window_test, then the flag is set by hand
 * against the times. The selection cases run whole tables, and the last tests alter the count
 * directly to see where the scan stops.
 */
#include "timeofday/selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "timeofday/time_of_day.h"

namespace qiv {
namespace {

struct Hms {
  int h, m, s;
  // Session times and the time tested share this conversion, so equal clock times give the same
  // Number and the comparisons at a start or end second are exact.
  Number hours() const { return decimal_hours(h, m, s); }
};

struct Session {
  Hms start, end;
};

// Index 0 stays unused. The index is not checked here, so a caller may pass at most
// SessionTable::kCapacity sessions.
SessionTable table_of(const std::vector<Session>& sessions) {
  SessionTable t;
  int i = 0;
  for (const auto& s : sessions) {
    ++i;
    t.start[i] = s.start.hours();
    t.end[i] = s.end.hours();
  }
  t.count = static_cast<Number>(i);
  return t;
}

TEST(WindowTest, OpenOnStartUpToEnd) {
  const struct {
    Session session;
    Hms t;
    bool plain, crossing;
  } cases[] = {
      {{{8, 0, 0}, {10, 0, 0}}, {8, 0, 0}, true, false},
      {{{8, 0, 0}, {10, 0, 0}}, {9, 59, 59}, true, false},
      {{{8, 0, 0}, {10, 0, 0}}, {10, 0, 0}, false, false},
      {{{8, 0, 0}, {10, 0, 0}}, {7, 59, 59}, false, false},
      {{{22, 0, 0}, {2, 0, 0}}, {22, 0, 0}, false, true},
      {{{22, 0, 0}, {2, 0, 0}}, {23, 30, 0}, false, true},
      {{{22, 0, 0}, {2, 0, 0}}, {0, 0, 0}, false, true},
      {{{22, 0, 0}, {2, 0, 0}}, {1, 59, 59}, false, true},
      {{{22, 0, 0}, {2, 0, 0}}, {2, 0, 0}, false, false},
      {{{22, 0, 0}, {2, 0, 0}}, {21, 59, 59}, false, false},
      {{{22, 0, 0}, {0, 0, 0}}, {22, 0, 0}, false, true},
      {{{22, 0, 0}, {0, 0, 0}}, {23, 59, 59}, false, true},
      {{{22, 0, 0}, {0, 0, 0}}, {0, 0, 0}, false, false},
      {{{9, 0, 0}, {9, 0, 0}}, {9, 0, 0}, false, false},  // end = start: empty
      {{{0, 0, 0}, {0, 0, 0}}, {0, 0, 0}, false, false},  // the empty table's session 1
  };
  for (const auto& c : cases) {
    const Number s = c.session.start.hours();
    const Number e = c.session.end.hours();
    // The flag is derived from the times, as select_next_session does it. The 09:00 to 09:00 case
    // thus needs a flag of 0: with 1, 9 <= 9 and 24 > 9 would open it.
    const WindowFlags w = window_test(s, e, midnight_flag(s, e), c.t.hours());
    const std::string where = std::to_string(c.session.start.h) + "-" +
                              std::to_string(c.session.end.h) + " at " + std::to_string(c.t.h) +
                              ":" + std::to_string(c.t.m) + ":" + std::to_string(c.t.s);
    // The two flags are checked apart because open() alone would not show which rule opened the
    // session.
    EXPECT_EQ(w.plain, c.plain) << where;
    EXPECT_EQ(w.crossing, c.crossing) << where;
    EXPECT_EQ(w.open(), c.plain || c.crossing) << where;
  }
}

// The flag argument decides which rule applies, not the times.
TEST(WindowTest, FlagChoosesTheRule) {
  EXPECT_TRUE(window_test(8, 10, 1, 11).crossing);  // [8, 24) and [0, 10)
  EXPECT_FALSE(window_test(8, 10, 1, 9).plain);
  EXPECT_FALSE(window_test(8, 10, 0, 11).open());
  // With flag 0 the end test 2 > 23 fails, although 23:00 lies after the start.
  EXPECT_FALSE(window_test(22, 2, 0, 23).open());
}

TEST(Selection, ChoosesOpenThenEarliestLaterThenSessionOne) {
  const struct {
    const char* name;
    std::vector<Session> sessions;
    Hms t;
    // Counted from 1 in the order of `sessions`. A 1 can mean that session 1 is open, that it
    // starts next, or that nothing else was found.
    int chosen;
  } cases[] = {
      {"empty table", {}, {12, 0, 0}, 1},
      {"two open, lowest index",
       {{{8, 0, 0}, {10, 0, 0}}, {{9, 30, 0}, {11, 0, 0}}},
       {9, 45, 0},
       1},
      {"earliest later start", {{{14, 0, 0}, {15, 0, 0}}, {{12, 0, 0}, {13, 0, 0}}}, {10, 0, 0}, 2},
      {"past first session replaced by first later start",
       {{{6, 0, 0}, {7, 0, 0}}, {{12, 0, 0}, {13, 0, 0}}, {{14, 0, 0}, {15, 0, 0}}},
       {10, 0, 0},
       2},
      {"past first session, earliest later start last",
       {{{6, 0, 0}, {7, 0, 0}}, {{14, 0, 0}, {15, 0, 0}}, {{12, 0, 0}, {13, 0, 0}}},
       {10, 0, 0},
       3},
      {"equal earliest later starts, highest index",
       {{{6, 0, 0}, {7, 0, 0}},
        {{12, 0, 0}, {12, 30, 0}},
        {{13, 0, 0}, {14, 0, 0}},
        {{12, 0, 0}, {13, 0, 0}}},
       {10, 0, 0},
       4},
      {"all past", {{{6, 0, 0}, {7, 0, 0}}, {{12, 0, 0}, {13, 0, 0}}}, {23, 0, 0}, 1},
      {"open wins over an earlier candidate",
       {{{12, 0, 0}, {13, 0, 0}}, {{9, 0, 0}, {11, 0, 0}}},
       {10, 0, 0},
       2},
      {"no later session tested once one is open",
       {{{9, 0, 0}, {11, 0, 0}}, {{9, 30, 0}, {10, 30, 0}}, {{10, 30, 0}, {12, 0, 0}}},
       {10, 0, 0},
       1},
      {"crossing session open after midnight",
       {{{12, 0, 0}, {13, 0, 0}}, {{22, 0, 0}, {2, 0, 0}}},
       {1, 0, 0},
       2},
      {"crossing session open before midnight",
       {{{6, 0, 0}, {7, 0, 0}}, {{22, 0, 0}, {2, 0, 0}}},
       {23, 30, 0},
       2},
      {"empty window chosen as earliest later start",
       {{{6, 0, 0}, {7, 0, 0}}, {{11, 0, 0}, {11, 0, 0}}, {{12, 0, 0}, {13, 0, 0}}},
       {10, 0, 0},
       2},
      {"empty window starting now is neither open nor later",
       {{{6, 0, 0}, {7, 0, 0}}, {{10, 0, 0}, {10, 0, 0}}},
       {10, 0, 0},
       1},
      {"session 1 empty at now keeps later sessions out",
       {{{10, 0, 0}, {10, 0, 0}}, {{12, 0, 0}, {13, 0, 0}}},
       {10, 0, 0},
       1},
      {"session opening this second",
       {{{6, 0, 0}, {7, 0, 0}}, {{8, 30, 15}, {9, 0, 0}}},
       {8, 30, 15},
       2},
      {"session ending this second is past",
       {{{6, 0, 0}, {7, 0, 0}}, {{8, 0, 0}, {9, 0, 0}}},
       {9, 0, 0},
       1},
  };
  // When session 1 is empty and starts at 10:00, the time tested, best start is 10: neither at or
  // after 12 nor before now, so the 12:00 session cannot replace it and 1 stays.
  for (const auto& c : cases) {
    EXPECT_EQ(select_next_session(table_of(c.sessions), c.t.hours()), c.chosen) << c.name;
  }
}

TEST(Selection, CountBoundsTheScan) {
  SessionTable t =
      table_of({{{6, 0, 0}, {7, 0, 0}}, {{14, 0, 0}, {15, 0, 0}}, {{12, 0, 0}, {13, 0, 0}}});
  // With three counted, the 12:00 start would replace 14:00 and give 3.
  t.count = 2;  // session 3 is there but not counted
  EXPECT_EQ(select_next_session(t, decimal_hours(10, 0, 0)), 2);
  t.count = 0;
  EXPECT_EQ(select_next_session(t, decimal_hours(10, 0, 0)), 1);
  // A count below 1 leaves the loop without a pass, so the initial choice of 1 is returned.
  t.count = -3;
  EXPECT_EQ(select_next_session(t, decimal_hours(10, 0, 0)), 1);
}

TEST(Selection, CountAboveCapacityStaysInsideTheTable) {
  SessionTable t;
  for (int i = 1; i <= SessionTable::kCapacity; ++i) {
    t.start[i] = static_cast<Number>(i);
    // Halves and quarters are exact in single precision, so no rounding touches these windows.
    t.end[i] = static_cast<Number>(i) + 0.5f;
  }
  t.count = SessionTable::kCapacity + 5;
  // Only session 10, open from 10 to 10.5, holds 10.25, so the clamped scan must still reach the
  // last entry.
  EXPECT_EQ(select_next_session(t, 10.25f), 10);
  EXPECT_EQ(select_next_session(t, 23), 1);
}

}  // namespace
}  // namespace qiv
