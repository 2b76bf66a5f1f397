#include "retrieval/dump.h"

#include "display/exec_log.h"
#include "display/layout.h"
#include "retrieval/archive.h"
#include "retrieval/filing.h"
#include "retrieval/presence.h"
#include "runtime/boundary.h"
#include "runtime/dump_texts.h"
#include "runtime/places.h"
#include "runtime/value_format.h"

namespace qiv {
namespace {

using namespace places::dump;

constexpr std::string_view kIntoLocalCommand = "cd ..\\local";
constexpr std::string_view kLocalDirectory = "..\\local";
constexpr std::string_view kRemoteCommand = "..\\pgm\\remote -c 0 -d 7.0 -g 24.0 -s";

}  // namespace

void dump_receiver(Services& s, DumpState& d) {
  boundary(kHeading);
  dump_heading(s.screen);
  boundary(kLogStart);
  execlog::dump_start(s.files);
  boundary(kPortOn);
  s.port.write(1);
  boundary(kResetAttempts);
  d.attempts = 0;
  boundary(kIntoLocal);
  s.commands.run_cd_checked(kIntoLocalCommand, kLocalDirectory);
  boundary(kClearLocal);
  // The controller's own summary, left here by an interrupted dump, is no
  // received file: it goes back to "..\sum" before anything is held.
  own_summary_back(s);
  // What an earlier dump left and the archive does not hold waits in the
  // holding folder, so the dump program writes into a local that holds
  // nothing unarchived and the presence test sees only this dump's files;
  // the rest goes only once the archive holds it. Files that are no
  // received files join them there, set aside for good: the presence test
  // would count them, and the archive never takes them.
  std::string hold;
  archive::hold_unarchived(&hold);
  const archive::SetAside others = archive::set_aside_others(kListingFile, hold);
  d.set_aside = others.moved;
  if (others.moved + others.left > 0) {
    boundary(kLogSetAside);
    execlog::others_set_aside(s.files, others.moved, others.left, others.folder);
  }
  // Under a received name, only a regular file of one name is received: a
  // link (and what it points to), a directory, a FIFO or a second name of
  // another file goes aside as it is, before "copy r*.*" or "del r*.*"
  // could reach it, and the archive never takes it.
  for (const archive::EntryAside& e : archive::set_aside_unreceivable(hold)) {
    ++d.set_aside;
    boundary(kLogEntryAside);
    execlog::entry_set_aside(s.files, e.name, e.kind, e.folder);
  }
  if (archive_has_received_files()) run_guarded_delete(s, kClearCommand);
  boundary(kResetResults);
  d.data_back = 0;
  d.test_result = 0;
  d.listed = 0;
  d.archived = 0;
  d.filed.clear();
  d.held = 0;
  for (;;) {
    boundary(kLoopTest);
    if (!(d.data_back == 0 && d.attempts < kDumpAttempts)) break;
    const ClockReading now = s.clock.now();
    s.observers.dump_attempt(int(d.attempts) + 1, now);
    boundary(kDateTime);
    date_time_lines(s.screen, now);
    boundary(kLogDate);
    execlog::attempt_date(s.files, now);
    boundary(kTimeAgain);
    // A second time line, on the screen only: row 8.
    attempt_time_line(s.screen, now);
    boundary(kRemote);
    s.commands.run(kRemoteCommand);
    boundary(kLogTest);
    execlog::attempt_test(s.files);
    boundary(kTest);
    test_presence(s, d);
    boundary(kPassed);
    if (d.test_result == 1) d.data_back = 1;
    boundary(kCount);
    d.attempts = store(Register(d.attempts) + 1);
    boundary(kLogCounters);
    execlog::attempt_counters(s.files, d.attempts, d.test_result, d.data_back);
  }
  boundary(kOutcome);
  if (d.data_back == 1) {
    d.outcome = success_outcome(d.attempts);
    boundary(kLogOutcome);
    execlog::outcome(s.files, d.outcome);
    boundary(kArchive);
    archive_received(s, d);
    const int in_local = unarchived_in_local();
    const int in_holding = archive::held_count();
    if (in_local + in_holding > 0) {
      boundary(kLogHeld);
      execlog::archive_incomplete(s.files, in_local, in_holding);
    }
  } else {
    d.outcome = failure_outcome();
    boundary(kLogOutcome);
    execlog::outcome(s.files, d.outcome);
  }
  boundary(kAppendTime);
  // The time is read after the filing.
  const ClockReading filed = s.clock.now();
  d.outcome = timed_outcome(d.outcome, filed);
  boundary(kSummaries);
  // Counted here, in local: update_summaries ends in pgm.
  const int held_in_holding = archive::held_count();
  d.held = unarchived_in_local() + held_in_holding;
  update_summaries(s, d);
  // The log of this dump is on disk before the next one begins.
  s.files.sync(execlog::kChannel);
  s.observers.dump_ended({d.data_back == 1, int(d.attempts), d.listed, d.archived, d.held,
                          d.set_aside, held_in_holding, d.filed},
                         filed);
  boundary(kReturn);
}

}  // namespace qiv
