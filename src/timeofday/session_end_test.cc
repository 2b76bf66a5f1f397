// The end of a session followed pass by pass, as the session step applies
// the two rules: the end test with the flag before the pass's update, then
// the update.
#include "timeofday/session_end.h"

#include <gtest/gtest.h>

#include <vector>

#include "timeofday/time_of_day.h"

namespace qiv {
namespace {

struct Hms {
  int h, m, s;
  Number hours() const { return decimal_hours(h, m, s); }
};

struct Followed {
  int ended_at = -1;  // the pass that ends the session, -1 for none
  int fell_at = -1;   // the pass whose update drops the midnight flag, -1 for none
};

Followed follow(Hms start, Hms end, const std::vector<Hms>& readings) {
  Followed f;
  Number midnight = midnight_flag(start.hours(), end.hours());
  for (size_t k = 0; k < readings.size(); ++k) {
    const Number t = readings[k].hours();
    const bool ended = session_ended(end.hours(), midnight, t);
    const Number before = midnight;
    midnight = midnight_update(start.hours(), midnight, t);
    if (before == 1 && midnight == 0 && f.fell_at < 0) f.fell_at = int(k);
    if (ended) {
      f.ended_at = int(k);
      break;
    }
  }
  return f;
}

TEST(SessionEndTest, EachSessionEndsOnThePassTheRulesGive) {
  struct Case {
    const char* name;
    Hms start, end;
    std::vector<Hms> readings;
    Followed expected;
  };
  const Case cases[] = {
      {"the end second is no longer the session's",
       {8, 0, 0},
       {10, 0, 0},
       {{8, 0, 0}, {9, 59, 59}, {10, 0, 0}, {10, 0, 1}},
       {2, -1}},
      {"a late first reading ends at once", {8, 0, 0}, {10, 0, 0}, {{10, 0, 5}}, {0, -1}},
      // 02:00 is below every reading before midnight, yet nothing ends then.
      {"crossing midnight, begun before it",
       {22, 0, 0},
       {2, 0, 0},
       {{22, 0, 0}, {23, 59, 59}, {0, 0, 0}, {1, 59, 59}, {2, 0, 0}},
       {4, 2}},
      {"crossing midnight, begun after it",
       {22, 0, 0},
       {2, 0, 0},
       {{1, 0, 0}, {1, 59, 59}, {2, 0, 0}},
       {2, 0}},
      // The pass that drops the flag still sees it at 1: the next one ends.
      {"ending at midnight", {22, 0, 0}, {0, 0, 0}, {{23, 59, 59}, {0, 0, 0}, {0, 0, 1}}, {2, 1}},
      {"a clock set back below the start",
       {22, 0, 0},
       {2, 0, 0},
       {{22, 0, 0}, {21, 59, 0}, {21, 59, 1}},
       {2, 1}},
      {"an end of 24:00:00 is never reached",
       {8, 0, 0},
       {24, 0, 0},
       {{8, 0, 0}, {23, 59, 59}, {0, 0, 0}, {7, 59, 59}, {8, 0, 0}},
       {-1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Followed f = follow(c.start, c.end, c.readings);
    EXPECT_EQ(f.ended_at, c.expected.ended_at);
    EXPECT_EQ(f.fell_at, c.expected.fell_at);
  }
}

}  // namespace
}  // namespace qiv
