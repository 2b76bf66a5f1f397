/*
 * Drives a Screen through its public calls and checks the cells, the cursor, the deferred wrap and
 * the rendered text that result. Most of the larger tests are tables: each case resets the one
 * screen of the fixture with clear, places the cursor, acts, and compares the outcome with values
 * worked out by hand. Where rows move, a letter in column 1 of each row shows where it went. Item
 * text goes in through show when the wrap-before rule or the break mark matters, and through
 * show_unwrapped when text has to cross column 80 from where it stands.
 */
#include "runtime/screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/marks.h"
#include "runtime/errors.h"
#include "testing/process_state.h"

namespace qiv {
namespace {

// The Stop thrown by `f`, if any.
std::optional<Stop> stop_of(const std::function<void()>& f) {
  // Catches nothing but Stop, so another exception still reaches the test framework and fails the
  // test. An empty result means that `f` returned normally.
  try {
    f();
  } catch (const Stop& s) {
    return s;
  }
  return std::nullopt;
}

// `n` must not be negative: the cast would turn it into a huge length and the string constructor
// would throw. Zero gives an empty string.
std::string xs(int n, char c = 'x') { return std::string(static_cast<std::size_t>(n), c); }

// Bytes `from` to `to` (inclusive) of row `row`.
std::string cells(const Screen& s, int row, int from, int to) {
  // Turns columns counted from 1, both ends included, into an offset and a length: 79 to 80
  // becomes offset 78, length 2.
  return s.row_text(row).substr(static_cast<std::size_t>(from - 1),
                                static_cast<std::size_t>(to - from + 1));
}

// The framework builds a new fixture for each test, so every test starts with a newly constructed
// screen. Inside a table test the cases share that screen, which is why their loops begin with a
// reset.
class ScreenTest : public ::testing::Test {
 protected:
  testing::CleanProcessState clean_;  // first made, last gone

  // Row r gets the letter 'A' + r - 1 in column 1, so that where each row
  // went after scrolling can be read off column 1.
  void label_rows() {
    // One byte in column 1 leaves the cursor in column 2, so labelling rows 24 and 25 neither
    // scrolls nor sets the deferred wrap. The cursor ends at row 25, column 2, and a case must
    // place it before acting.
    for (int r = 1; r <= Screen::kRows; ++r) {
      screen.place(r, 1);
      screen.show(std::string(1, static_cast<char>('A' + r - 1)));
    }
  }
  std::string column1() const {
    std::string sig;
    for (int r = 1; r <= Screen::kRows; ++r) sig += static_cast<char>(screen.at(r, 1));
    return sig;
  }

  Screen screen;
};

// Signatures of column 1, one character per row from top to bottom. A scroll drops the letter of
// row 1, moves the others up and blanks row 24, while the Y of row 25 stays: hence the blank just
// before the Y, and two of them after two scrolls.
constexpr const char* kUnscrolled = "ABCDEFGHIJKLMNOPQRSTUVWXY";
constexpr const char* kScrolledOnce = "BCDEFGHIJKLMNOPQRSTUVWX Y";
constexpr const char* kScrolledTwice = "CDEFGHIJKLMNOPQRSTUVWX  Y";

TEST_F(ScreenTest, StartsBlankAtHome) {
  EXPECT_EQ(screen.row(), 1);
  EXPECT_EQ(screen.col(), 1);
  EXPECT_FALSE(screen.wrap_pending());
  for (int r = 1; r <= Screen::kRows; ++r) EXPECT_EQ(screen.row_text(r), xs(80, ' '));
}

// Where an item lands by the wrap-before rule.
TEST_F(ScreenTest, WrapBeforeRule) {
  struct Case {
    const char* name;
    int row, col, len;
    int first_row, first_col;  // where its first byte is written
    int last_row, last_col;    // and its last
    int end_row, end_col;      // cursor afterwards
  };
  // The rule compares col + len - 1 with 80. From column 45, 38 bytes would end at 82 and move to
  // the next row; from column 43 they end at 80 and stay. An item of 81 bytes fits on no row, so
  // it is not moved: from column 10 it puts 71 bytes on row 5 and 10 on row 6, leaving the cursor
  // in column 11.
  const Case cases[] = {
      {"38 characters at column 45 start the next row", 18, 45, 38, 19, 1, 19, 38, 19, 39},
      {"fits exactly up to column 80", 1, 43, 38, 1, 43, 1, 80, 2, 1},
      {"one column short", 1, 44, 38, 2, 1, 2, 38, 2, 39},
      {"a single byte at column 80 fits", 3, 80, 1, 3, 80, 3, 80, 4, 1},
      {"80 characters not at column 1 start the next row", 5, 10, 80, 6, 1, 6, 80, 7, 1},
      {"80 characters at column 1 stay", 5, 1, 80, 5, 1, 5, 80, 6, 1},
      {"81 characters are written where they stand", 5, 10, 81, 5, 10, 6, 10, 6, 11},
      {"on row 24 the line end first scrolls", 24, 60, 30, 24, 1, 24, 30, 24, 31},
      {"on row 25 it scrolls too and the item goes on row 24", 25, 60, 30, 24, 1, 24, 30, 24, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen.clear();
    screen.place(c.row, c.col);
    // Different letters at the two ends let the checks pin both the first and the last cell. A
    // length of 1 is handled apart, since len - 2 would be negative.
    const std::string item = c.len == 1 ? "y" : "w" + xs(c.len - 2) + "y";
    screen.show(item);
    EXPECT_EQ(screen.at(c.first_row, c.first_col), item.front());
    EXPECT_EQ(screen.at(c.last_row, c.last_col), 'y');
    EXPECT_EQ(screen.row(), c.end_row);
    EXPECT_EQ(screen.col(), c.end_col);
  }
}

TEST_F(ScreenTest, NumberAtColumn79StartsTheNextRow) {
  screen.place(3, 79);
  // The print form is " 12 ", four bytes with its blanks, so from column 79 it would end at 82.
  // The blanks count towards the fit.
  screen.show_number(12);
  EXPECT_EQ(cells(screen, 3, 79, 80), "  ");
  EXPECT_EQ(cells(screen, 4, 1, 4), " 12 ");
  EXPECT_EQ(screen.col(), 5);
}

TEST_F(ScreenTest, EmptyItemChangesNothing) {
  // With length 0 the rule computes 80 + 0 - 1 = 79, which still fits, and write_item returns
  // before touching the cursor.
  screen.place(7, 80);
  screen.show("");
  EXPECT_EQ(screen.row(), 7);
  EXPECT_EQ(screen.col(), 80);
}

// Line ends, scrolling and the deferred wrap, read off the row labels.
TEST_F(ScreenTest, ScrollingAndDeferredWrap) {
  struct Case {
    const char* name;
    std::function<void(Screen&)> act;
    const char* column1;
    int row, col;
    bool pending;
  };
  // Ten bytes from column 71 end exactly at column 80, so show does not wrap them before. On rows
  // 24 and 25 the last byte sets the deferred wrap that the cases using this helper start from.
  auto fill_to_80 = [](Screen& s, int row) {
    s.place(row, 71);
    s.show(xs(10));
  };
  const Case cases[] = {
      {"line end on row 23 moves down",
       [](Screen& s) {
         s.place(23, 5);
         s.line_end();
       },
       kUnscrolled, 24, 1, false},
      {"line end on row 24 scrolls",
       [](Screen& s) {
         s.place(24, 5);
         s.line_end();
       },
       kScrolledOnce, 24, 1, false},
      {"line end on row 25 scrolls rows 1-24 only",
       [](Screen& s) {
         s.place(25, 5);
         s.line_end();
       },
       kScrolledOnce, 24, 1, false},
      {"column 80 mid-item on row 23 goes on at row 24",
       [](Screen& s) {
         // show would move these ten bytes to a new row (75 + 10 - 1 = 84), so show_unwrapped is
         // needed to cross column 80. Six bytes fill columns 75 to 80 and four go on at row 24,
         // over its label, leaving the cursor in column 5.
         s.place(23, 75);
         s.show_unwrapped(xs(10));
       },
       "ABCDEFGHIJKLMNOPQRSTUVWxY", 24, 5, false},
      {"column 80 mid-item on row 24 scrolls",
       [](Screen& s) {
         s.place(24, 75);
         s.show_unwrapped(xs(10));
       },
       "BCDEFGHIJKLMNOPQRSTUVWXxY", 24, 5, false},
      {"column 80 mid-item on row 25 scrolls, text goes on at row 24",
       [](Screen& s) {
         // The six bytes already written stay on row 25, which does not scroll; rows 1 to 24 move
         // up and the other four bytes land on the emptied row 24.
         s.place(25, 75);
         s.show_unwrapped(xs(10));
       },
       "BCDEFGHIJKLMNOPQRSTUVWXxY", 24, 5, false},
      {"an item ending at column 80 of row 24 defers", [&](Screen& s) { fill_to_80(s, 24); },
       kUnscrolled, 24, 80, true},
      {"an item ending at column 80 of row 25 defers", [&](Screen& s) { fill_to_80(s, 25); },
       kUnscrolled, 25, 80, true},
      {"the next item carries the wrap out",
       [&](Screen& s) {
         fill_to_80(s, 24);
         s.show("z");
       },
       "BCDEFGHIJKLMNOPQRSTUVWXzY", 24, 2, false},
      {"the next item from row 25 writes on row 24",
       [&](Screen& s) {
         fill_to_80(s, 25);
         s.show("z");
       },
       "BCDEFGHIJKLMNOPQRSTUVWXzY", 24, 2, false},
      {"a long next item is not wrapped before again",
       [&](Screen& s) {
         // The cursor still reads column 80 while the wrap is pending, so an 80-byte item would
         // seem not to fit and would get a line end of its own, scrolling twice. show skips the
         // rule in this state: one scroll, then the item fills row 24 and leaves a new wrap
         // pending.
         fill_to_80(s, 24);
         s.show(xs(79) + "z");
       },
       "BCDEFGHIJKLMNOPQRSTUVWXxY", 24, 80, true},
      {"an empty item leaves the wrap pending",
       [&](Screen& s) {
         fill_to_80(s, 24);
         s.show("");
       },
       kUnscrolled, 24, 80, true},
      {"a line end carries it out and scrolls again",
       [&](Screen& s) {
         // Two scrolls: the first carries out the pending wrap, the second is the line end itself.
         fill_to_80(s, 24);
         s.line_end();
       },
       kScrolledTwice, 24, 1, false},
      {"80 characters and a line end scroll twice",
       [](Screen& s) {
         // The 80 bytes overwrite the label X of row 24, and the two scrolls take them to row 22,
         // hence the small x before the two blanks.
         s.place(24, 1);
         s.show(xs(80));
         s.line_end();
       },
       "CDEFGHIJKLMNOPQRSTUVWx  Y", 24, 1, false},
      {"placing the cursor cancels it",
       [&](Screen& s) {
         fill_to_80(s, 24);
         s.place(10, 3);
       },
       kUnscrolled, 10, 3, false},
      {"the run-time error text carries it out too",
       [&](Screen& s) {
         fill_to_80(s, 24);
         s.show_unwrapped("E");
       },
       "BCDEFGHIJKLMNOPQRSTUVWXEY", 24, 2, false},
      {"the zone separator carries it out, then a full zone",
       [&](Screen& s) {
         // After the wrap is carried out the cursor is in column 1, so the separator writes 14
         // blanks and stops in column 15. Counted from column 80 it would have been a line end and
         // a second scroll.
         fill_to_80(s, 24);
         s.zone();
       },
       kScrolledOnce, 24, 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen.clear();
    label_rows();
    c.act(screen);
    EXPECT_EQ(column1(), c.column1);
    EXPECT_EQ(screen.row(), c.row);
    EXPECT_EQ(screen.col(), c.col);
    EXPECT_EQ(screen.wrap_pending(), c.pending);
  }
}

TEST_F(ScreenTest, ScrollMovesWholeRowsAndBlanksRow24) {
  screen.place(23, 71);
  screen.show(xs(9) + "1");
  screen.place(25, 1);
  screen.show("bottom");
  screen.place(24, 71);
  // Ten bytes fill columns 71 to 80, and because more follow, the scroll happens inside the item.
  // The digits 1 and 2 at the far end of the rows show that whole rows moved, not just their first
  // cells.
  screen.show_unwrapped(xs(9) + "2" + "next");  // crosses column 80 of row 24
  EXPECT_EQ(cells(screen, 22, 71, 80), xs(9) + "1");
  EXPECT_EQ(cells(screen, 23, 71, 80), xs(9) + "2");
  EXPECT_EQ(screen.row_text(24), "next" + xs(76, ' '));
  EXPECT_EQ(cells(screen, 25, 1, 6), "bottom");
}

TEST_F(ScreenTest, ClearBlanksEveryRowAndCancelsTheWrap) {
  screen.place(25, 71);
  screen.show(xs(10));
  // Without a pending wrap beforehand, the last check of this test would prove nothing.
  ASSERT_TRUE(screen.wrap_pending());
  screen.clear();
  EXPECT_EQ(screen.row_text(25), xs(80, ' '));
  EXPECT_EQ(screen.attribute_at(25, 80), Screen::kAttribute);
  EXPECT_EQ(screen.row(), 1);
  EXPECT_EQ(screen.col(), 1);
  EXPECT_FALSE(screen.wrap_pending());
}

TEST_F(ScreenTest, ControlCodes) {
  struct Case {
    const char* name;
    int row, col;
    std::string text;
    int end_row, end_col;
    int beeps;
  };
  // The bell text is split into two literals because a hex escape takes in every hex digit that
  // follows, and b is one. For the tabs, column 73 gives 8 - (72 % 8) = 8 blanks, up to column 80:
  // as the end of the item on row 24 they leave the cursor there, but with a byte to follow the
  // row scrolls and that byte goes in column 1. From column 80 the tab is a single blank.
  const Case cases[] = {
      {"bell", 5, 5, "\x07", 5, 5, 1},
      {"bell inside a text", 5, 5,
       "a\x07"
       "b",
       5, 7, 1},
      {"tab from column 1", 5, 1, "\t", 5, 9, 0},
      {"tab after one byte", 5, 1, "a\t", 5, 9, 0},
      {"tab from a tab stop", 5, 9, "\t", 5, 17, 0},
      {"tab from column 80", 5, 80, "\t", 6, 1, 0},
      {"tab last in an item on row 24 defers", 24, 73, "\t", 24, 80, 0},
      {"tab then a byte on row 24 scrolls between them", 24, 73, "\tz", 24, 2, 0},
      {"line feed", 5, 10, "ab\ncd", 6, 3, 0},
      {"carriage return", 5, 10, "ab\rcd", 6, 3, 0},
      {"home", 9, 9, "\x0B", 1, 1, 0},
      {"right", 5, 5, "\x1C", 5, 6, 0},
      {"right from column 80", 5, 80, "\x1C", 6, 1, 0},
      {"right from column 80 of row 24 stays", 24, 80, "\x1C", 24, 80, 0},
      {"right from column 80 of row 25 stays", 25, 80, "\x1C", 25, 80, 0},
      {"left", 5, 5, "\x1D", 5, 4, 0},
      {"left from column 1", 5, 1, "\x1D", 4, 80, 0},
      {"left from home stays", 1, 1, "\x1D", 1, 1, 0},
      {"up", 5, 5, "\x1E", 4, 5, 0},
      {"up from row 1 stays", 1, 5, "\x1E", 1, 5, 0},
      {"up from row 25", 25, 5, "\x1E", 24, 5, 0},
      {"down", 5, 5, "\x1F", 6, 5, 0},
      {"down from row 24 stays", 24, 5, "\x1F", 24, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen.clear();
    int beeps = 0;
    // The handler refers to the counter of this case, so it is set again each time round; the one
    // before it refers to a counter that no longer exists.
    screen.set_beep([&] { ++beeps; });
    screen.place(c.row, c.col);
    screen.show_unwrapped(c.text);
    EXPECT_EQ(screen.row(), c.end_row);
    EXPECT_EQ(screen.col(), c.end_col);
    EXPECT_EQ(beeps, c.beeps);
  }
}

TEST_F(ScreenTest, ControlCodesWriteNoCell) {
  // Tab and form feed are left out because they do change cells: the tab is checked below, the
  // form feed in its own test.
  for (char code : {'\x07', '\x0A', '\x0B', '\x0D', '\x1C', '\x1D', '\x1E', '\x1F'}) {
    screen.clear();
    screen.place(5, 5);
    screen.show(std::string("a") + code + "b");
    for (int r = 1; r <= Screen::kRows; ++r) {
      EXPECT_EQ(screen.row_text(r).find(code), std::string::npos) << int(code);
    }
  }
  // The tab writes blanks over what stood there.
  screen.clear();
  screen.place(2, 1);
  screen.show(xs(20));
  // From column 3 the tab writes 8 - (2 % 8) = 6 blanks, over columns 3 to 8; the mark lands in
  // column 9 and the x in column 10 survives.
  screen.place(2, 3);
  screen.show("\t!");
  EXPECT_EQ(cells(screen, 2, 1, 10), "xx      !x");
}

TEST_F(ScreenTest, FormFeedClearsAndGoesOnAtHome) {
  screen.place(25, 1);
  screen.show("old");
  screen.place(10, 10);
  // The clearing happens in the middle of the item: "ab" is written at row 10 and wiped, and the
  // rest continues from row 1, column 1. The literal is split since c is a hex digit.
  screen.show(
      "ab\x0C"
      "cd");
  EXPECT_EQ(cells(screen, 1, 1, 3), "cd ");
  EXPECT_EQ(cells(screen, 10, 10, 11), "  ");
  EXPECT_EQ(cells(screen, 25, 1, 3), "   ");
  EXPECT_EQ(screen.col(), 3);
}

TEST_F(ScreenTest, OtherLowBytesAndHighBytesAreWritten) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) {
    // Skips exactly the ten codes that Screen::control acts on. The other 246 bytes, 0x00 and 0x7F
    // included, must land as cells, filling rows 1 to 3 and six columns of row 4.
    if (b == 7 || (b >= 9 && b <= 13) || (b >= 28 && b <= 31)) continue;
    bytes += static_cast<char>(b);
  }
  screen.show_unwrapped(bytes);
  std::string back;
  for (int i = 0; i < static_cast<int>(bytes.size()); ++i)
    back += static_cast<char>(screen.at(1 + i / 80, 1 + i % 80));
  EXPECT_EQ(back, bytes);
}

TEST_F(ScreenTest, ZoneSeparator) {
  struct Case {
    int col;
    int end_row, end_col;
  };
  // Zones start at columns 1, 15, 29, 43 and 57. From column 56 one blank reaches 57; from 57 the
  // next zone would start at 71, so the separator becomes a line end.
  const Case cases[] = {
      {1, 5, 15},  {7, 5, 15}, {14, 5, 15}, {15, 5, 29}, {43, 5, 57}, {44, 5, 57},
      {56, 5, 57}, {57, 6, 1}, {70, 6, 1},  {71, 6, 1},  {80, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.col);
    screen.clear();
    screen.place(5, 1);
    // A row full of x makes the blanks of the separator visible, and shows that its line-end form
    // writes none.
    screen.show(xs(80));
    screen.place(5, c.col);
    screen.zone();
    EXPECT_EQ(screen.row(), c.end_row);
    EXPECT_EQ(screen.col(), c.end_col);
    // From column 7 to 15 this gives 8 blanks, and the expected row is 6 + 8 + 66 = 80 bytes.
    const int blanks = c.end_row == 5 ? c.end_col - c.col : 0;
    EXPECT_EQ(screen.row_text(5), xs(c.col - 1) + xs(blanks, ' ') + xs(81 - c.col - blanks));
  }
}

TEST_F(ScreenTest, ZoneSeparatorAfterDateLabel) {
  screen.place(6, 1);
  screen.show("Date :");
  screen.zone();
  screen.show("12-21-2026");
  EXPECT_EQ(cells(screen, 6, 1, 24), "Date :        12-21-2026");
}

TEST_F(ScreenTest, ZoneSeparatorOnRow24ScrollsLikeALineEnd) {
  label_rows();
  // From column 60 the next zone would start at column 71, so the line end applies. No wrap is
  // pending, hence a single scroll.
  screen.place(24, 60);
  screen.zone();
  EXPECT_EQ(column1(), kScrolledOnce);
  EXPECT_EQ(screen.row(), 24);
  EXPECT_EQ(screen.col(), 1);
}

TEST_F(ScreenTest, PlaceAcceptsTheWholeScreenOnly) {
  screen.place(25, 80);
  EXPECT_EQ(screen.row(), 25);
  EXPECT_EQ(screen.col(), 80);
  struct Case {
    int row, col;
  };
  for (const Case& c : {Case{26, 1}, Case{0, 1}, Case{1, 0}, Case{1, 81}, Case{-1, -1}}) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
    // A known position before each refused call shows that place checks both values before it
    // stores either.
    screen.place(12, 34);
    auto stop = stop_of([&] { screen.place(c.row, c.col); });
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->cause, Stop::Cause::kError);
    EXPECT_EQ(stop->error, err::kIllegalCall);
    EXPECT_EQ(screen.row(), 12);
    EXPECT_EQ(screen.col(), 34);
  }
}

TEST_F(ScreenTest, BreakMarkStopsBeforeAnyShownItem) {
  struct Case {
    const char* name;
    std::function<void(Screen&)> show;
  };
  const Case cases[] = {
      {"text", [](Screen& s) { s.show("abc"); }},
      {"empty text", [](Screen& s) { s.show(""); }},
      {"number", [](Screen& s) { s.show_number(5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen.clear();
    // From column 79 both "abc" and the print form of 5, three bytes each, would need a line end
    // first. A cursor still on row 3 therefore shows that the mark is taken before the wrap-before
    // rule.
    screen.place(3, 79);
    marks::set_break();
    auto stop = stop_of([&] { c.show(screen); });
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->cause, Stop::Cause::kBreak);
    EXPECT_FALSE(marks::take_break()) << "the mark is cleared when acted on";
    EXPECT_EQ(screen.row_text(3), xs(80, ' '));
    EXPECT_EQ(screen.row_text(4), xs(80, ' '));
    EXPECT_EQ(screen.row(), 3) << "not even the wrap-before line end";
    EXPECT_EQ(screen.col(), 79);
  }
}

TEST_F(ScreenTest, BreakMarkIsLeftForLaterByEverythingElse) {
  marks::set_break();
  screen.place(2, 2);
  screen.zone();
  screen.line_end();
  screen.show_unwrapped("Erreur");
  screen.clear();
  // Taking the mark clears it, so finding it still set shows that none of the calls above took it.
  EXPECT_TRUE(marks::take_break());
}

TEST_F(ScreenTest, ErrorReportTextIsNotWrappedBefore) {
  screen.place(9, 70);
  screen.show_unwrapped("Erreur");
  screen.show_unwrapped(" 53 ");
  // The cursor is at column 80 here, so the leading blank of this text fills that cell and the
  // rest starts row 10. Under the wrap-before rule the blank would have gone to row 10 too.
  screen.show_unwrapped(" au cpt-pgm :");
  EXPECT_EQ(cells(screen, 9, 70, 80), "Erreur 53  ");
  EXPECT_EQ(cells(screen, 10, 1, 13), "au cpt-pgm : ");
}

TEST_F(ScreenTest, RenderTrimsAndNeverEmitsControlBytes) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) {
    if (b == 7 || (b >= 9 && b <= 13) || (b >= 28 && b <= 31)) continue;
    bytes += static_cast<char>(b);
  }
  screen.place(2, 1);
  screen.show_unwrapped(bytes);
  screen.place(20, 3);
  // The explicit length is needed: without it the string would end at the first zero byte and be
  // empty.
  screen.show(std::string("\x00\x00", 2));  // looks blank
  screen.place(21, 5);
  screen.show(
      "d\x82"
      "but ");

  for (const std::string& out : {screen.render(), screen.render_nonblank()}) {
    for (char ch : out) {
      // char may be signed, and the bytes of a multi-byte UTF-8 glyph, all 0x80 or above, would
      // then compare as negative and fail the range test.
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7F)) << "byte " << int(b);
    }
  }
  const std::string all = screen.render();
  int lines = 0;
  for (char ch : all) lines += ch == '\n';
  EXPECT_EQ(lines, 25);
  EXPECT_EQ(all.substr(0, 1), "\n");
  EXPECT_NE(all.find("\n    d\u00E9but\n"), std::string::npos);
  EXPECT_EQ(all.find(" \n"), std::string::npos);

  // Rows 2 to 5 hold the bytes, row 21 the word; row 20 only looks blank.
  const std::string rows = screen.render_nonblank();
  lines = 0;
  for (char ch : rows) lines += ch == '\n';
  EXPECT_EQ(lines, 5);
  // Eleven bytes: four blanks, five letters of which the accented one takes two bytes in UTF-8,
  // and the line end. The blank after the word has been trimmed.
  EXPECT_EQ(rows.substr(rows.size() - 11), "    d\u00E9but\n");
}

TEST_F(ScreenTest, RenderOfABlankScreen) {
  // render keeps a line for every blank row, while render_nonblank drops the row together with its
  // line end.
  EXPECT_EQ(screen.render(), std::string(25, '\n'));
  EXPECT_EQ(screen.render_nonblank(), "");
}

}  // namespace
}  // namespace qiv
