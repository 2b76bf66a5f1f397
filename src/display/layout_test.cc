#include "display/layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/places.h"
#include "testing/golden.h"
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
    {0, 0, 0, 1, 0, 0},   {2, 0, 0, 3, 0, 0},    {4, 0, 0, 5, 30, 0},   {6, 0, 0, 7, 45, 0},
    {8, 0, 0, 10, 0, 0},  {10, 30, 0, 12, 0, 0}, {12, 20, 0, 14, 0, 0}, {14, 20, 0, 16, 0, 0},
    {18, 0, 1, 20, 0, 0}, {22, 0, 0, 2, 0, 0},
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
  const std::string path = testing::golden_path(name);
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
  next_session_announcement(
      screen, time_text(start),
      duration_text(estimated_duration(start, end, midnight_flag(start, end))));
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
  session_screen(screen, time_text(t.end[8]));
  check_golden("session.txt", screen.render());
}

// The pieces of the dump's screen, each drawn where the dump draws it: the
// rows it writes and where it leaves the cursor.
TEST(Layout, DumpPieces) {
  struct Case {
    const char* name;
    std::function<void(Screen&)> draw;
    int row;
    std::string text;  // the row from column 1, blanks at its end left off
    int cursor_row;
  };
  const Case cases[] = {
      {"notice", [](Screen& s) { dump_notice(s); }, 1, " 30 secondes, Je ferme le fichier...!!!!",
       2},
      {"heading", [](Screen& s) { dump_heading(s); }, 8,
       "Vidage du r\x82"
       "cepteur local   :",
       9},
      {"attempt time line",
       [](Screen& s) {
         date_time_lines(s, fixed_now());
         attempt_time_line(s, fixed_now());
       },
       8, "Heure TU: 14:05:33", 9},
      {"listing line",
       [](Screen& s) {
         s.place(9, 1);
         listing_line(s, "R355A    OBS     1024 21/12/26  14:05");
       },
       9, "R355A    OBS     1024 21/12/26  14:05", 10},
      {"test found",
       [](Screen& s) {
         s.place(12, 1);
         test_found(s, "        2 fichier(s)");
       },
       // The text fills the first zone: the summary starts the third.
       12, "OK test trouv\x82" + std::string(14, ' ') + "        2 fichier(s)", 13},
      {"outcome line",
       [](Screen& s) {
         s.place(14, 1);
         outcome_line(s, timed_outcome(success_outcome(1), fixed_now()));
       },
       14, "le transfert du GPS local a reussi en  1 essai(s) \x85 14:05:33", 15},
      {"failed outcome line",
       [](Screen& s) {
         s.place(14, 1);
         outcome_line(s, timed_outcome(failure_outcome(), fixed_now()));
       },
       14, " le Transfert du GPS local a echou\x82  \x85 14:05:33", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    title_screen(screen, fixed_now());
    c.draw(screen);
    const std::string row = screen.row_text(c.row);
    EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), c.text);
    EXPECT_EQ(screen.row(), c.cursor_row);
    EXPECT_EQ(screen.col(), 1);
  }
}

// The run-time error report starts on the row below the cursor and, not
// wrapped before its texts, runs on from where they stand.
TEST(Layout, ErrorReport) {
  Screen screen;
  screen.place(5, 10);
  error_report(screen, err::kFileNotFound, places::start::kLoadTable);
  EXPECT_EQ(cells(screen, 6, 1, 27),
            "Erreur 53  au cpt-pgm : " + std::to_string(places::start::kLoadTable));
  screen.place(9, 66);
  error_report(screen, err::kDiskFull, places::dump::kSummaries);
  EXPECT_EQ(cells(screen, 10, 1, 27),
            "Erreur 61  au cpt-pgm : " + std::to_string(places::dump::kSummaries));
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

TEST(Duration, FlagsDurationsAndTexts) {
  const struct {
    int sh, sm, ss, eh, em, es;
    Number flag;
    const char* text;
  } cases[] = {
      {8, 0, 0, 10, 0, 0, 0, " 2 heure(s)  0"},   {6, 0, 0, 8, 30, 0, 0, " 2 heure(s) 30"},
      {10, 0, 0, 12, 20, 0, 0, " 2 heure(s) 20"}, {8, 30, 15, 9, 0, 0, 0, " 0 heure(s) 29"},
      {8, 0, 0, 8, 0, 30, 0, " 0 heure(s)  0"},   {22, 0, 0, 2, 0, 0, 1, " 4 heure(s)  0"},
      {23, 0, 0, 0, 0, 0, 1, " 1 heure(s)  0"},   {12, 0, 0, 11, 59, 59, 1, "23 heure(s) 59"},
      {9, 0, 0, 9, 0, 0, 0, " 0 heure(s)  0"},
  };
  for (const auto& c : cases) {
    const Number start = decimal_hours(c.sh, c.sm, c.ss);
    const Number end = decimal_hours(c.eh, c.em, c.es);
    const Number flag = midnight_flag(start, end);
    EXPECT_EQ(flag, c.flag) << c.text;
    EXPECT_EQ(duration_text(estimated_duration(start, end, flag)), c.text);
  }
}

TEST(Duration, NegativeIsNotCorrected) {
  // The duration does not check the flag against the times: an end before
  // the start with a flag of 0 gives a negative duration, shown as it is.
  EXPECT_EQ(duration_text(estimated_duration(10, 9.5f, 0)), "-1 heure(s) 30");
}

TEST(Layout, PortRefusalMessage) {
  EXPECT_EQ(
      port_refusal_message({"file:/x/line", "No such file or directory"}),
      "Ligne du port parallele inaccessible (QIV1_PORT=file:/x/line) : No such file or directory");
  EXPECT_EQ(port_refusal_message({"", "valeur inconnue"}),
            "Ligne du port parallele inaccessible (QIV1_PORT=) : valeur inconnue");
  EXPECT_EQ(
      port_refusal_message({std::nullopt, "Operation not permitted"}),
      "Ligne du port parallele inaccessible (QIV1_PORT non defini : acces direct au port 0x3BC) : "
      "Operation not permitted");
}

TEST(Layout, AlreadyRunningMessage) {
  EXPECT_EQ(already_running_message(4321),
            "Un controleur qiv1 tourne deja dans cette station (pid 4321) : ce lancement s'arrete "
            "sans rien "
            "toucher.");
  EXPECT_EQ(already_running_message(0),
            "Un controleur qiv1 tourne deja dans cette station : ce lancement s'arrete sans rien "
            "toucher.");
}

}  // namespace
}  // namespace qiv
