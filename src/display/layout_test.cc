#include "display/layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "timeofday/time_of_day.h"

namespace qiv {
namespace {

// The reading every screen here is drawn with: 21 December 2026, 14:05:33.
ClockReading fixed_now() {
  ClockReading r;
  r.year = 2026;
  r.month = 12;
  r.day = 21;
  r.hour = 14;
  r.minute = 5;
  r.second = 33;
  return r;
}

struct Span {
  int h1, m1, s1, h2, m2, s2;
};

// A table as the loader builds it: each time through decimal_hours.
SessionTable table_of(const std::vector<Span>& spans) {
  SessionTable t;
  int i = 0;
  for (const Span& s : spans) {
    ++i;
    t.start[i] = decimal_hours(s.h1, s.m1, s.s1);
    t.end[i] = decimal_hours(s.h2, s.m2, s.s2);
  }
  t.count = static_cast<Number>(i);
  return t;
}

const std::vector<Span> kTen = {
    {0, 0, 0, 1, 0, 0},     {2, 0, 0, 3, 0, 0},     {4, 0, 0, 5, 30, 0},
    {6, 0, 0, 7, 45, 0},    {8, 0, 0, 10, 0, 0},    {10, 30, 0, 12, 0, 0},
    {12, 20, 0, 14, 0, 0},  {14, 20, 0, 16, 0, 0},  {18, 0, 1, 20, 0, 0},
    {22, 0, 0, 2, 0, 0},
};

std::vector<Span> first(int n) { return {kTen.begin(), kTen.begin() + n}; }

// Bytes `from` to `to` (inclusive) of row `row`.
std::string cells(const Screen& s, int row, int from, int to) {
  return s.row_text(row).substr(static_cast<std::size_t>(from - 1),
                                static_cast<std::size_t>(to - from + 1));
}

// Compares `rendered` with the checked-in screen `name`; with
// QIV_UPDATE_GOLDEN=1 in the environment, writes it instead.
void check_golden(const std::string& name, const std::string& rendered) {
  const std::string path = std::string(QIV_GOLDEN_DIR) + "/" + name;
  const char* update = std::getenv("QIV_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << rendered;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path << " is missing; run with QIV_UPDATE_GOLDEN=1 to write it";
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(rendered, golden.str()) << "screen differs from " << path;
}

// The row 8 announcement the waiting step draws after the list.
void announce(Screen& screen, const SessionTable& t, int chosen) {
  const Number start = t.start[chosen];
  const Number end = t.end[chosen];
  screen.place(8, 1);
  screen.show("Prochaine session a ");
  screen.show(time_text(start));
  screen.line_end();
  screen.place(8, 30);
  screen.show(" ( dur\x82" "e estim\x82" "e \x85 ");
  screen.show(duration_text(estimated_duration(start, end, midnight_flag(start, end))));
  screen.show(" minute(s) )");
  screen.line_end();
}

TEST(LayoutGolden, WaitingScreens) {
  struct Case {
    const char* golden;
    int count;
    // What the selection picks at 14:05:33: the next start of the day, or
    // session 1 when every session of the table is already past.
    int chosen;
  };
  const Case cases[] = {
      {"waiting_0.txt", 0, 1},
      {"waiting_6.txt", 6, 1},
      {"waiting_7.txt", 7, 1},
      {"waiting_10.txt", 10, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const SessionTable t = table_of(first(c.count));
    Screen screen;
    title_screen(screen, fixed_now());
    session_list(screen, t);
    announce(screen, t, c.chosen);
    check_golden(c.golden, screen.render());
  }
}

TEST(LayoutGolden, SessionScreen) {
  const SessionTable t = table_of(kTen);
  Screen screen;
  title_screen(screen, fixed_now());
  screen.place(10, 18);
  screen.show("Session en cours");
  screen.line_end();
  screen.place(11, 14);
  screen.show("-----------------------------");
  screen.line_end();
  screen.place(12, 16);
  screen.show("Prochain vidage a ");
  screen.show(time_text(t.end[8]));
  screen.line_end();
  screen.place(18, 1);
  screen.show("PS : Je viderai les donn\x82" "es \x85 9600 bds");
  screen.line_end();
  screen.place(18, 45);
  screen.show(" (dur\x82" "e 5mn)... Soyez patient, merci !");
  screen.line_end();
  check_golden("session.txt", screen.render());
}

TEST(Layout, DateAndTimeLines) {
  Screen screen;
  title_screen(screen, fixed_now());
  EXPECT_EQ(screen.row_text(6).substr(0, 25), "Date :        12-21-2026 ");
  EXPECT_EQ(screen.row_text(7).substr(0, 19), "Heure TU: 14:05:33 ");

  // A redraw writes over rows 6 and 7 in place and touches nothing else.
  const std::string before = screen.render();
  ClockReading later = fixed_now();
  later.day = 1;
  later.month = 2;
  later.hour = 9;
  later.minute = 0;
  later.second = 7;
  screen.place(20, 40);
  date_time_lines(screen, later);
  EXPECT_EQ(cells(screen, 6, 1, 24), "Date :        02-01-2026");
  EXPECT_EQ(cells(screen, 7, 1, 18), "Heure TU: 09:00:07");
  EXPECT_EQ(screen.row(), 8);
  EXPECT_EQ(screen.col(), 1);
  date_time_lines(screen, fixed_now());
  EXPECT_EQ(screen.render(), before);
}

TEST(Layout, EntryTexts) {
  struct Case {
    int index;
    Span span;
    std::string text;  // from column 16
  };
  const Case cases[] = {
      {1, {8, 0, 0, 10, 0, 0}, "N\xF8 1  de   8: 0: 0   \x85   10: 0: 0"},
      {5, {7, 45, 0, 8, 0, 30}, "N\xF8 5  de   7:45: 0   \x85    8: 0:30"},
      {10, {22, 0, 0, 2, 0, 0}, "N\xF8 10  de  22: 0: 0   \x85    2: 0: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    std::vector<Span> spans(static_cast<std::size_t>(c.index), Span{0, 0, 0, 0, 0, 0});
    spans.back() = c.span;
    Screen screen;
    session_list(screen, table_of(spans));
    const int row = 15 + c.index;
    const std::string expected = std::string(15, ' ') + c.text;
    EXPECT_EQ(screen.row_text(row), expected + std::string(80 - expected.size(), ' '));
  }
}

// Whatever the count, the list only writes its own rows and never scrolls:
// the title screen stays as it was outside rows 14 to 15 + count.
TEST(Layout, SessionListStaysInItsRows) {
  Screen title;
  title_screen(title, fixed_now());
  for (int count = 0; count <= SessionTable::kCapacity; ++count) {
    SCOPED_TRACE(count);
    Screen screen;
    title_screen(screen, fixed_now());
    session_list(screen, table_of(first(count)));
    EXPECT_FALSE(screen.wrap_pending());
    for (int r = 1; r <= Screen::kRows; ++r) {
      const bool list_row = r == 14 || r == 15 || (r >= 16 && r <= 15 + count);
      if (!list_row) {
        EXPECT_EQ(screen.row_text(r), title.row_text(r)) << "row " << r;
      } else if (r != 22) {
        EXPECT_EQ(cells(screen, r, 1, 14), std::string(14, ' ')) << "row " << r;
      }
    }
  }
}

TEST(Layout, SeventhEntryWritesOverTheQuitHint) {
  Screen screen;
  title_screen(screen, fixed_now());
  EXPECT_EQ(cells(screen, 22, 1, 31), "    Quitter le programme   : F1");
  session_list(screen, table_of(first(7)));
  EXPECT_EQ(cells(screen, 22, 1, 15), "    Quitter le ");
  EXPECT_EQ(cells(screen, 22, 16, 48), "N\xF8 7  de  12:20: 0   \x85   14: 0: 0");
}

}  // namespace
}  // namespace qiv
