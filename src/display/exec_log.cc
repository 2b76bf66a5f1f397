/*
 * Turns what happens in a run into lines of its log, through the Files object the caller passes
 * in. The channel must already be open on the log, as nothing here opens or closes it. Fixed or
 * joined texts go through text_line; lines with values are built from labels, zone jumps and
 * numbers in turn, so an item's column depends on what stands before it. No state is kept: the
 * order of calls is the order of lines.
 */
#include "display/exec_log.h"

#include <string>

#include "runtime/value_format.h"

namespace qiv::execlog {
namespace {

// How the log names an entry that is not a regular file of one name.
std::string_view entry_kind(EntryKind kind) {
  switch (kind) {
    case EntryKind::kLink: return "lien symbolique";
    case EntryKind::kDirectory: return "repertoire";
    case EntryKind::kFifo: return "tube nomme";
    case EntryKind::kSecondName: return "fichier a plusieurs noms";
    // kOther lands here, and so would a new EntryKind without a case of its own.
    default: return "fichier special";
  }
}

void text_line(Files& f, std::string_view text) {
  f.write_text(kChannel, text);
  f.line_end(kChannel);
}

}  // namespace

void title(Files& f) { text_line(f, kTitle); }

void sessions_heading(Files& f) { text_line(f, kSessionsHeading); }

// A positive number prints with a blank on each side: 8.5 fills 5 columns and the zone skips 9, so
// the end starts in column 15. 14:20 prints as 14.33333301544189, fills 19 and pushes the end to
// column 29.
void session_entry(Files& f, Number start, Number end) {
  f.write_number(kChannel, start);
  f.zone(kChannel);
  f.write_number(kChannel, end);
  f.line_end(kChannel);
}

// Sessions are numbered from 1, so slot 0 is passed over.
void session_table(Files& f, const SessionTable& table) {
  for (int i = 1; i <= table.size(); ++i) session_entry(f, table.start[i], table.end[i]);
}

void session_step(Files& f) { text_line(f, kSessionStepLine); }

void dump_start(Files& f) { text_line(f, kDumpStart); }

void attempt_date(Files& f, const ClockReading& now) {
  f.write_text(kChannel, kDate);
  f.zone(kChannel);
  f.write_text(kChannel, date_text(now));
  f.line_end(kChannel);
}

void attempt_test(Files& f) { text_line(f, kAttemptTest); }

void test_entry(Files& f) { text_line(f, kTestEntry); }

void test_listing(Files& f) { text_line(f, kTestListing); }

void copied_line(Files& f, std::string_view line) { text_line(f, line); }

void test_found(Files& f, std::string_view summary) {
  f.write_text(kChannel, kTestFound);
  f.zone(kChannel);
  f.write_text(kChannel, summary);
  f.line_end(kChannel);
}

// No zone separates the summary from kColumn9Label, so the summary's length moves the rest. With
// 38 characters it ends at column 52, the label at 57, and the zone then skips 13.
void test_values(Files& f, std::string_view summary, Number column9, Number column10) {
  f.write_text(kChannel, kSummaryLabel);
  f.zone(kChannel);
  f.write_text(kChannel, summary);
  f.write_text(kChannel, kColumn9Label);
  f.zone(kChannel);
  f.write_number(kChannel, column9);
  f.write_text(kChannel, kColumn10Label);
  f.zone(kChannel);
  f.write_number(kChannel, column10);
  f.line_end(kChannel);
}

void test_end(Files& f) { text_line(f, kTestEnd); }

void attempt_counters(Files& f, Number attempts, Number test_result, Number data_back) {
  f.write_text(kChannel, kAttemptsLabel);
  f.zone(kChannel);
  f.write_number(kChannel, attempts);
  f.write_text(kChannel, kTestResultLabel);
  f.zone(kChannel);
  f.write_number(kChannel, test_result);
  f.write_text(kChannel, kDataBackLabel);
  f.zone(kChannel);
  f.write_number(kChannel, data_back);
  f.line_end(kChannel);
}

void outcome(Files& f, std::string_view message) {
  f.write_text(kChannel, kOutcomeLabel);
  f.zone(kChannel);
  f.write_text(kChannel, message);
  f.line_end(kChannel);
}

void summary_update(Files& f) { text_line(f, kSummaryUpdate); }

// std::to_string puts no blanks around the counts, which write_number would.
void archive_incomplete(Files& f, int in_local, int in_holding) {
  text_line(f, std::string(kIncompleteStart) + std::to_string(in_local) +
                   " fichier(s) gardes dans ..\\local, " + std::to_string(in_holding) +
                   " dans ..\\garde -");
}

void own_summary_back(Files& f, std::string_view folder) {
  if (folder.empty()) {
    text_line(f, kOwnSummaryBack);
  } else {
    text_line(f, std::string(kOwnSummaryAside) + std::string(folder) + std::string(kLineClose));
  }
}

// The moved count is written even at zero: 0 moved and 3 left gives "0 fichier(s) mis de cote, 3
// laisse(s)".
void others_set_aside(Files& f, int moved, int left, std::string_view folder) {
  std::string line =
      std::string(kOthersAside) + std::to_string(moved) + " fichier(s)" + std::string(kSetAside);
  if (moved > 0 && !folder.empty()) line += std::string(kInto) + std::string(folder);
  if (left > 0) line += ", " + std::to_string(left) + std::string(kLeftInLocal);
  text_line(f, line + std::string(kLineClose));
}

// Unlike in others_set_aside, the folder is written unconditionally, so callers must have one to
// name.
void entry_set_aside(Files& f, std::string_view name, EntryKind kind, std::string_view folder) {
  text_line(f, "   - " + std::string(name) + " (" + std::string(entry_kind(kind)) + ")" +
                   std::string(kSetAside) + std::string(kInto) + std::string(folder) +
                   std::string(kLineClose));
}

}  // namespace qiv::execlog
