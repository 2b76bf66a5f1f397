// The execution log "qiv1.out" on channel 4: one writer per kind of line.
//
// Each writer forms its line from its items and ends it with CR LF. Items
// are handed to the platform as they are formed; the writers keep nothing.
//
// "Line N" below numbers the kinds of line the log holds, 1 to 18, in the
// order a run first writes them when its first dump succeeds at the first
// attempt; 10 and 18 are lines copied as read (the presence test's listing,
// and the summary as it is copied into the history).
#pragma once

#include <string_view>

#include "platform/clock.h"
#include "runtime/entry_kind.h"
#include "runtime/files.h"
#include "runtime/value_format.h"
#include "timeofday/session_table.h"

namespace qiv::execlog {

inline constexpr int kChannel = 4;
inline constexpr std::string_view kFileName = "qiv1.out";

// The fixed texts of the log, byte for byte (code page 437): the writers
// below put them in the log, and its readers (the operator tool's history)
// look for the same bytes.
inline constexpr std::string_view kTitle = "-- Compte rendu execution qiv1.exe ----";
inline constexpr std::string_view kSessionsHeading =
    "   - sessions : d\xE9"
    "but et fin : -";
inline constexpr std::string_view kDumpStart = "   - vidage recepteur local : -";
inline constexpr std::string_view kDate = "Date :";
inline constexpr std::string_view kAttemptTest = "   - s/p transpresent : -";
inline constexpr std::string_view kTestEntry = " --- s/p transpresent: ---";
inline constexpr std::string_view kTestListing = "   - test presence fichier en retour: -";
inline constexpr std::string_view kTestFound = "OK test trouve";
inline constexpr std::string_view kSummaryLabel = "a$=";
inline constexpr std::string_view kColumn9Label = "qiv1=";
inline constexpr std::string_view kColumn10Label = "qiv2=";
inline constexpr std::string_view kTestEnd = "   -   fin s/p transpresent: -";
inline constexpr std::string_view kAttemptsLabel = "transessai=";
inline constexpr std::string_view kTestResultLabel = " transresult=";
inline constexpr std::string_view kDataBackLabel = " gpslocal=";
inline constexpr std::string_view kOutcomeLabel = "infolocal$=";
inline constexpr std::string_view kSummaryUpdate = "   - mise a jour fichier transfert : -";
inline constexpr std::string_view kOwnSummaryBack =
    "   - remote.sum du controleur remis dans ..\\sum -";
inline constexpr std::string_view kOwnSummaryAside =
    "   - remote.sum du controleur mis de cote dans ";
inline constexpr std::string_view kOthersAside = "   - fichiers non recus : ";
inline constexpr std::string_view kSetAside = " mis de cote";
inline constexpr std::string_view kInto = " dans ";
inline constexpr std::string_view kLeftInLocal = " laisse(s) dans ..\\local";
inline constexpr std::string_view kLineClose = " -";

inline constexpr std::string_view kIncompleteStart = "   - archivage incomplet : ";

// Line 1: "-- Compte rendu execution qiv1.exe ----".
void title(Files& f);
// Line 2: "   - sessions : d\xE9but et fin : -" (the one 0xE9 byte of the program).
void sessions_heading(Files& f);
// Line 3: start, zone, end, both in the number print form.
void session_entry(Files& f, Number start, Number end);
// Line 3 for each session of `table` in its order (nothing for an empty
// table): the table as the start-up logs it.
void session_table(Files& f, const SessionTable& table);
// Line 4: "   - s/p sessions : -". A log holding it is the log of a run that
// began at least one session.
inline constexpr std::string_view kSessionStepLine = "   - s/p sessions : -";
void session_step(Files& f);
// Line 5: "   - vidage recepteur local : -".
void dump_start(Files& f);
// Line 6: "Date :", zone, the date.
void attempt_date(Files& f, const ClockReading& now);
// Line 7: "   - s/p transpresent : -".
void attempt_test(Files& f);
// Line 8: " --- s/p transpresent: ---".
void test_entry(Files& f);
// Line 9: "   - test presence fichier en retour: -".
void test_listing(Files& f);
// Lines 10 and 18: a line copied as read.
void copied_line(Files& f, std::string_view line);
// Line 11: "OK test trouve", zone, the summary line.
void test_found(Files& f, std::string_view summary);
// Line 12: "a$=", zone, the summary line, "qiv1=", zone, column9, "qiv2=", zone,
// column10.
void test_values(Files& f, std::string_view summary, Number column9, Number column10);
// Line 13: "   -   fin s/p transpresent: -".
void test_end(Files& f);
// Line 14: "transessai=", zone, n, " transresult=", zone, r, " gpslocal=", zone, g.
void attempt_counters(Files& f, Number attempts, Number test_result, Number data_back);
// Lines 15 and 16: "infolocal$=", zone, the outcome message.
void outcome(Files& f, std::string_view message);
// Line 17: "   - mise a jour fichier transfert : -".
void summary_update(Files& f);
// Only after a filing that left received files unarchived (never in the
// normal run): "   - archivage incomplet : N fichier(s) gardes dans
// ..\local, M dans ..\garde -".
void archive_incomplete(Files& f, int in_local, int in_holding);

// The lines below stand only where something in local was in the
// controller's way (never in the normal run).
//
// After line 5, when an interrupted dump left the controller's own summary
// in local: "   - remote.sum du controleur remis dans ..\sum -", or, when
// the summary files could not take it, "   - remote.sum du controleur mis
// de cote dans FOLDER -" (`folder` the hold folder's station name).
void own_summary_back(Files& f, std::string_view folder);
// After line 5, when local held files that are not received files:
// "   - fichiers non recus : N fichier(s) mis de cote dans FOLDER -", with
// ", K laisse(s) dans ..\local" before the " -" when K could not be moved
// (and without " dans FOLDER" when none was).
void others_set_aside(Files& f, int moved, int left, std::string_view folder);
// An entry `name` that was not a regular file of one name, moved aside:
// "   - NAME (KIND) mis de cote dans FOLDER -", KIND "lien symbolique",
// "repertoire", "tube nomme", "fichier a plusieurs noms" or "fichier
// special". After line 9 for the listing's own file; after line 5 (and the
// lines above) for each entry under a received name set aside before the
// dump program runs.
void entry_set_aside(Files& f, std::string_view name, EntryKind kind, std::string_view folder);

}  // namespace qiv::execlog
