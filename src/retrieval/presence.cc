#include "retrieval/presence.h"

#include <cstdlib>
#include <string>

#include "display/exec_log.h"
#include "display/layout.h"
#include "platform/dos_path.h"
#include "platform/safe_write.h"
#include "retrieval/archive.h"
#include "runtime/boundary.h"
#include "runtime/dump_texts.h"
#include "runtime/places.h"
#include "runtime/value_format.h"

namespace qiv {
namespace {

using namespace places::presence;

constexpr int kChannel = 2;
constexpr std::string_view kDeleteSummaryCommand = "del remote.sum";
constexpr std::string_view kDeleteListingCommand = "del f_dir";
constexpr std::string_view kInitialBuffer = "initialisation de chaine";

// Runs the "del" command line `command` so that what it finds is held, not
// removed: after a failed listing, what it finds came after the listing
// (a listing of fewer than two files saw no file but its own), a received
// file that nothing has archived. It leaves the current directory
// all the same, so the next attempt's listing counts only its own files,
// and waits in the holding folder with the held files.
void run_holding_delete(Services& s, std::string_view command) {
  {
    struct Hold {
      Hold() { ::setenv(safe_write::kDeleteHold, archive::delete_hold_path().c_str(), 1); }
      ~Hold() { ::unsetenv(safe_write::kDeleteHold); }
    } hold;
    s.commands.run(command);
  }
  archive::hold_deleted();
}

}  // namespace

void test_presence(Services& s, DumpState& d) {
  boundary(kLogEntry);
  execlog::test_entry(s.files);
  boundary(kInitBuffer);
  // Its columns 11 to 17 read "tion de": the scan reads at least one line.
  std::string line{kInitialBuffer};
  boundary(kClearResult);
  d.test_result = 0;
  boundary(kListing);
  // The listing is written only into a regular file of one name: anything
  // else under its name (a link, a directory, a FIFO, a second name of
  // another file) would leave no listing to read. That entry itself, never
  // what it points to, goes to the holding folder first.
  const archive::Entry in_the_way = archive::entry_at(kListingFile);
  const std::string entry_name = dospath::resolve(kListingFile);
  archive::SetAside aside;
  if (in_the_way != archive::Entry::kMissing && in_the_way != archive::Entry::kRegular)
    aside = archive::set_entry_aside(kListingFile);
  d.set_aside += aside.moved;
  s.commands.run(kListingCommand);
  boundary(kLogListing);
  execlog::test_listing(s.files);
  if (aside.moved > 0) {
    boundary(kLogListingAside);
    execlog::entry_set_aside(s.files, entry_name, in_the_way, aside.folder);
  }
  boundary(kOpenListing);
  s.files.open(kListingFile, "I", kChannel);
  // No end-of-file test of its own: a listing without a summary line ends
  // the run with the error for reading past the end. Only a line start can
  // be the summary line: the tail of a line longer than 255 bytes (a long
  // name) never is, whatever stands in its columns 11 to 17.
  bool line_start = true;
  for (;;) {
    boundary(kScanTest);
    if (line_start && is_summary_line(line)) break;
    boundary(kReadLine);
    const bool continued = s.files.line_cut(kChannel);
    line = s.files.read_line(kChannel);
    line_start = !continued;
    boundary(kShowLine);
    listing_line(s.screen, line);
    boundary(kLogLine);
    execlog::copied_line(s.files, line);
  }
  d.summary_line = line;
  boundary(kShowFound);
  test_found(s.screen, line);
  boundary(kLogFound);
  execlog::test_found(s.files, line);
  boundary(kValues);
  d.column9 = store(parse_number(middle_part(line, 9, 1)));
  d.column10 = store(parse_number(middle_part(line, 10, 1)));
  boundary(kLogValues);
  execlog::test_values(s.files, line, d.column9, d.column10);
  boundary(kDecide);
  // The whole count of columns 1 to 9 decides, not its last digit alone:
  // 10, 11 or 20 files back are a success.
  const Register count = parse_number(left_part(line, 9));
  d.listed = count >= 0 && count < 1e15 ? long(count) : 0;
  if (count >= 2) {
    d.test_result = 1;
  } else {
    boundary(kDeleteSummary);
    run_holding_delete(s, kDeleteSummaryCommand);
  }
  boundary(kCloseListing);
  s.files.close(kChannel);
  boundary(kDeleteListing);
  s.commands.run(kDeleteListingCommand);
  boundary(kLogEnd);
  execlog::test_end(s.files);
}

}  // namespace qiv
