// Every screen text of the controller: the title screen, the session list,
// the date and time lines and each piece the steps draw. The steps call these
// between their statement boundaries, one piece per call.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/port.h"
#include "runtime/screen.h"
#include "timeofday/session_table.h"

namespace qiv {

// Clears the screen; title on row 4; date and time lines on rows 6 and 7
// (then one more line end); the F1 hint on row 22, column 5.
void title_screen(Screen& screen, const ClockReading& now);

// Headings on rows 14 and 15, column 15; session i on row 15 + i, column 16.
void session_list(Screen& screen, const SessionTable& table);

// Row 6: "Date :", zone, the date; row 7: "Heure TU: " and the clock text;
// each followed by a line end.
void date_time_lines(Screen& screen, const ClockReading& now);

// A duration in decimal hours as the announcement shows it: hours field,
// " heure(s) ", minutes field (" 2 heure(s) 30"); seconds dropped.
std::string duration_text(Number d);

// The waiting step's announcement on row 8: "Prochaine session a " and the
// start text from column 1, then from column 30 the estimated duration
// between " ( dur\x82e estim\x82e \x85 " and " minute(s) )"; each part
// followed by a line end.
void next_session_announcement(Screen& screen, std::string_view start_text,
                               std::string_view duration_text);

// The session screen over the title screen: "Session en cours" on row 10,
// column 18; its rule on row 11, column 14; "Prochain vidage a " and the end
// text on row 12, column 16; the line rate on row 18 and, wrapped onto
// row 19, the patience note; each followed by a line end.
void session_screen(Screen& screen, std::string_view end_text);

// Before a dump: the screen cleared and " 30 secondes, Je ferme le
// fichier...!!!!" from row 1, then a line end.
void dump_notice(Screen& screen);

// The dump's heading on row 8: "Vidage du r\x82cepteur local   :", a line end.
void dump_heading(Screen& screen);

// Each attempt's second time line, from the cursor (row 8 after the date and
// time lines): "Heure TU: " and the clock text, a line end.
void attempt_time_line(Screen& screen, const ClockReading& now);

// A line of the listing as the presence test reads it, from the cursor, then
// a line end.
void listing_line(Screen& screen, std::string_view line);

// The presence test's find: "OK test trouv\x82", zone, the summary line, a
// line end.
void test_found(Screen& screen, std::string_view summary);

// The dump's outcome message, from the cursor, then a line end.
void outcome_line(Screen& screen, std::string_view message);

// The outcome messages: "le transfert du GPS local a reussi en ", the
// attempts in the string form, " essai(s)"; or " le Transfert du GPS local a
// echou\x82 "; each later completed by timed_outcome: " \x85 " and the
// clock text. Texts formed by the text service (its limits apply).
std::string success_outcome(Number attempts);
std::string failure_outcome();
std::string timed_outcome(std::string_view message, const ClockReading& filed);

// The message of a second controller on the station, printed before the
// screen is known (plain ASCII, no line end): "Un controleur qiv1 tourne
// deja dans cette station", " (pid N)" when the other's pid is known, then
// " : ce lancement s'arrete sans rien toucher.".
std::string already_running_message(int holder);

// The start-up message for a port line that cannot be had, printed before
// the screen is known (plain ASCII, no line end): "Ligne du port parallele
// inaccessible (QIV1_PORT=VALUE) : REASON", or with "QIV1_PORT non defini :
// acces direct au port 0x3BC" in the brackets when the setting is unset.
std::string port_refusal_message(const PortRefusal& refusal);

// The start-up message for a station lock that cannot be had for a reason
// other than another controller holding it (plain ASCII, no line end):
// "Verrou de la station inaccessible (PATH) : REASON".
std::string lock_refusal_message(const std::string& path, const std::string& reason);

// The run-time error report, in attribute 7: a line end, then "Erreur", the error number in
// the print form, " au cpt-pgm :" and the place in the print form, all from
// the cursor without the wrap-before rule.
void error_report(Screen& screen, int number, int place);

}  // namespace qiv
