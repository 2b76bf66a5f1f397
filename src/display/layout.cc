#include "display/layout.h"

#include <string_view>

#include "services/value_format.h"
#include "timeofday/time_of_day.h"

namespace qiv {
namespace {

constexpr std::string_view kTitle = "Programme de Controle GPS - ZEMRO";
constexpr std::string_view kDateLabel = "Date :";
constexpr std::string_view kTimeLabel = "Heure TU: ";
constexpr std::string_view kQuitHint = "Quitter le programme   : F1";
constexpr std::string_view kListHeading = "Sessions de mesures programm\x82" "es : ";
constexpr std::string_view kListRule = "--------------------------------- ";
constexpr std::string_view kEntryNumber = "N\xF8";
constexpr std::string_view kEntryFrom = " de  ";
constexpr std::string_view kEntryTo = "   \x85   ";

// The list's first row; session i stands on row kListTop + i.
constexpr int kListTop = 15;
// Entries on rows 24 and 25 get no line end, which would scroll the screen.
constexpr int kLastRowWithLineEnd = 23;

}  // namespace

void title_screen(Screen& screen, const ClockReading& now) {
  screen.clear();
  screen.place(4, 1);
  screen.show(kTitle);
  screen.line_end();
  screen.line_end();
  date_time_lines(screen, now);
  // Moves to row 9 and changes nothing visible.
  screen.line_end();
  screen.place(22, 5);
  screen.show(kQuitHint);
  screen.line_end();
}

void session_list(Screen& screen, const SessionTable& table) {
  screen.place(14, 15);
  screen.show(kListHeading);
  screen.line_end();
  screen.place(15, 15);
  screen.show(kListRule);
  screen.line_end();
  // The count is a number and bounds the loop as such; the capacity keeps a
  // table the loader could not have produced from indexing past the arrays
  // or placing below row 25.
  for (int i = 1; i <= SessionTable::kCapacity && static_cast<Register>(i) <= table.count; ++i) {
    const std::string from = time_text(table.start[i]);
    const std::string to = time_text(table.end[i]);
    const int row = kListTop + i;
    screen.place(row, 16);
    screen.show(kEntryNumber);
    screen.show_number(i);
    screen.show(kEntryFrom);
    screen.show(from);
    screen.show(kEntryTo);
    screen.show(to);
    if (row <= kLastRowWithLineEnd) screen.line_end();
  }
}

void date_time_lines(Screen& screen, const ClockReading& now) {
  screen.place(6, 1);
  screen.show(kDateLabel);
  screen.zone();
  screen.show(date_text(now));
  screen.line_end();
  screen.show(kTimeLabel);
  screen.show(clock_text(now));
  screen.line_end();
}

}  // namespace qiv
