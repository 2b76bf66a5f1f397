/*
 * Lays out the controller's screens and words its messages. The drawing functions only change the
 * Screen they are given, its cells and cursor; a caller such as the waiting loop then hands the
 * cells to the terminal. Some place their text at fixed rows and columns, others continue from
 * wherever the cursor was left, so the order of calls decides where those lines stand. The
 * functions returning strings touch no screen, which lets their text also serve for standard
 * error.
 */
#include "display/layout.h"

#include <string_view>

#include "runtime/value_format.h"
#include "timeofday/time_of_day.h"

namespace qiv {
namespace {

constexpr std::string_view kTitle = "Programme de Controle GPS - ZEMRO";
constexpr std::string_view kDateLabel = "Date :";
constexpr std::string_view kTimeLabel = "Heure TU: ";
constexpr std::string_view kQuitHint = "Quitter le programme   : F1";
// The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
// "e" of "es" would become part of \x82. The other split texts here need it for the same reason.
constexpr std::string_view kListHeading =
    "Sessions de mesures programm\x82"
    "es : ";
constexpr std::string_view kListRule = "--------------------------------- ";
constexpr std::string_view kEntryNumber = "N\xF8";
constexpr std::string_view kEntryFrom = " de  ";
constexpr std::string_view kEntryTo = "   \x85   ";
constexpr std::string_view kHours = " heure(s) ";
constexpr std::string_view kNextSession = "Prochaine session a ";
constexpr std::string_view kDurationOpen =
    " ( dur\x82"
    "e estim\x82"
    "e \x85 ";
constexpr std::string_view kDurationClose = " minute(s) )";
constexpr std::string_view kSessionRunning = "Session en cours";
constexpr std::string_view kSessionRule = "-----------------------------";
constexpr std::string_view kNextDump = "Prochain vidage a ";
constexpr std::string_view kRate =
    "PS : Je viderai les donn\x82"
    "es \x85 9600 bds";
constexpr std::string_view kPatience =
    " (dur\x82"
    "e 5mn)... Soyez patient, merci !";
constexpr std::string_view kClosing = " 30 secondes, Je ferme le fichier...!!!!";
constexpr std::string_view kDumpHeading =
    "Vidage du r\x82"
    "cepteur local   :";
constexpr std::string_view kFound = "OK test trouv\x82";
constexpr std::string_view kSuccess = "le transfert du GPS local a reussi en ";
constexpr std::string_view kAttempts = " essai(s)";
constexpr std::string_view kFailure = " le Transfert du GPS local a echou\x82 ";
constexpr std::string_view kAt = " \x85 ";
constexpr std::string_view kError = "Erreur";
constexpr std::string_view kErrorPlace = " au cpt-pgm :";
constexpr std::string_view kAlreadyRunning = "Un controleur qiv1 tourne deja dans cette station";
constexpr std::string_view kUntouched = " : ce lancement s'arrete sans rien toucher.";

// The list's first row; session i stands on row kListTop + i.
constexpr int kListTop = 15;
// Entries on rows 24 and 25 get no line end, which would scroll the screen.
constexpr int kLastRowWithLineEnd = 23;

}  // namespace

// Clears everything first, so it has to run before session_list and next_session_announcement,
// whose text it would otherwise wipe.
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
    // Session 1 stands on row 16, session 8 on row 23 is the last to get a line end, and session
    // 10 would stand on row 25.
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

// Places itself and clears nothing, so a waiting loop can call it on every pass while the rest of
// the screen stays. The time takes row 7 through the line end after the date, and the cursor is
// left on row 8.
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

// Splits the duration into hours and minutes and drops the seconds left over. For 2.5 hours, n is
// 9000, h is floor(2.5) = 2 and m is (9000 - 7200) / 60 = 30. The text ends at the minutes figure;
// next_session_announcement adds the unit and the closing bracket.
std::string duration_text(Number d) {
  const Register n = whole_seconds(d);
  const Register h = floor_of(n / 3600);
  const Register m = floor_of((n - 3600 * h) / 60);
  return join(join(two_char_field(h), kHours), two_char_field(m));
}

void next_session_announcement(Screen& screen, std::string_view start_text,
                               std::string_view duration_text) {
  screen.place(8, 1);
  screen.show(kNextSession);
  screen.show(start_text);
  screen.line_end();
  // The line end has moved the cursor off row 8, so it is placed there again. The label fills
  // columns 1 to 20, which leaves the start time columns 21 to 29.
  screen.place(8, 30);
  screen.show(kDurationOpen);
  screen.show(duration_text);
  screen.show(kDurationClose);
  screen.line_end();
}

void session_screen(Screen& screen, std::string_view end_text) {
  screen.place(10, 18);
  screen.show(kSessionRunning);
  screen.line_end();
  screen.place(11, 14);
  screen.show(kSessionRule);
  screen.line_end();
  screen.place(12, 16);
  screen.show(kNextDump);
  screen.show(end_text);
  screen.line_end();
  screen.place(18, 1);
  screen.show(kRate);
  screen.line_end();
  // Does not fit from column 45: the wrap-before rule puts it on row 19.
  screen.place(18, 45);
  // These 38 characters would run from column 45 to column 82. They are shown in one call so that
  // they move down together; in pieces, the first could stay on row 18.
  screen.show(kPatience);
  screen.line_end();
}

void dump_notice(Screen& screen) {
  screen.clear();
  screen.show(kClosing);
  screen.line_end();
}

void dump_heading(Screen& screen) {
  screen.place(8, 1);
  screen.show(kDumpHeading);
  screen.line_end();
}

// Has no placement of its own, unlike date_time_lines: it writes at the cursor, so successive
// attempts follow one another down the screen.
void attempt_time_line(Screen& screen, const ClockReading& now) {
  screen.show(kTimeLabel);
  screen.show(clock_text(now));
  screen.line_end();
}

void listing_line(Screen& screen, std::string_view line) {
  screen.show(line);
  screen.line_end();
}

// This text has an accented byte where the log's kTestFound has a plain "e". The log's readers
// look for its exact bytes, so the two constants can't be shared.
void test_found(Screen& screen, std::string_view summary) {
  screen.show(kFound);
  screen.zone();
  screen.show(summary);
  screen.line_end();
}

void outcome_line(Screen& screen, std::string_view message) {
  screen.show(message);
  screen.line_end();
}

std::string success_outcome(Number attempts) {
  return join(join(kSuccess, string_form(attempts)), kAttempts);
}

std::string failure_outcome() { return std::string(kFailure); }

// The failure text already ends in a blank and kAt begins with one, so a failed outcome shows two
// blanks before the \x85 byte, a successful one a single blank.
std::string timed_outcome(std::string_view message, const ClockReading& filed) {
  return join(join(message, kAt), clock_text(filed));
}

std::string port_refusal_message(const PortRefusal& refusal) {
  std::string m = "Ligne du port parallele inaccessible (";
  m += refusal.value ? "QIV1_PORT=" + *refusal.value
                     : "QIV1_PORT non defini : acces direct au port 0x3BC";
  m += ") : ";
  m += refusal.reason;
  return m;
}

std::string lock_refusal_message(const std::string& path, const std::string& reason) {
  return "Verrou de la station inaccessible (" + path + ") : " + reason;
}

std::string already_running_message(int holder) {
  std::string m(kAlreadyRunning);
  // A holder of zero or less leaves the pid out; 412 gives " (pid 412)" before the closing words.
  if (holder > 0) m += " (pid " + std::to_string(holder) + ")";
  m += kUntouched;
  return m;
}

// Starts with a line end because the cursor may be in the middle of a line when an error strikes.
// The pieces bypass the wrap rule and no line end follows, so the cursor stays just after the
// place number.
void error_report(Screen& screen, int number, int place) {
  screen.line_end();
  screen.show_unwrapped(kError);
  screen.show_unwrapped(print_form(number));
  screen.show_unwrapped(kErrorPlace);
  screen.show_unwrapped(print_form(place));
}

}  // namespace qiv
