#include "retrieval/filing.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "display/exec_log.h"
#include "display/layout.h"
#include "platform/file_system.h"
#include "platform/safe_write.h"
#include "retrieval/archive.h"
#include "runtime/boundary.h"
#include "runtime/dump_texts.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/places.h"

namespace qiv {
namespace {

using namespace places::filing;

constexpr int kWrite = 2;
constexpr int kRead = 3;
constexpr std::string_view kCopyCommand = "copy r*.* ..\\DATA";
constexpr std::string_view kLocalSummary = "..\\local\\remote.sum";
constexpr std::string_view kCopySummaryCommand = "copy ..\\local\\remote.sum ..\\sum";
constexpr std::string_view kDeleteSummaryCommand = "del ..\\local\\remote.sum";
constexpr std::string_view kLatestSummary = "..\\sum\\remote.sum";
constexpr std::string_view kHistory = "..\\sum\\transfer.sum";
constexpr std::string_view kSumDirectory = "..\\sum";
constexpr std::string_view kBackCommand = "cd ..\\pgm";
constexpr std::string_view kProgramDirectory = "..\\pgm";
constexpr std::string_view kBatchCommand = "r2rin_iq.bat";

}  // namespace

bool archive_has_received_files() {
  for (const std::string& name : archive::received_files()) {
    if (archive::archived_size(name) != archive::file_size(name)) return false;
  }
  return true;
}

void run_guarded_delete(Services& s, std::string_view command) {
  // The interpreter's DEL removes, while this is set, only the files that
  // the archive holds byte for byte at that moment.
  struct Guard {
    Guard() { ::setenv(safe_write::kDeleteGuard, archive::archive_path().c_str(), 1); }
    ~Guard() { ::unsetenv(safe_write::kDeleteGuard); }
  } guard;
  // The log is on disk before any received file goes.
  s.files.sync(execlog::kChannel);
  s.commands.run(command);
}

void archive_received(Services& s, DumpState& d) {
  boundary(kCopyToArchive);
  // The log is on disk before any received file leaves local or the
  // holding folder.
  s.files.sync(execlog::kChannel);
  // What earlier dumps held goes first, the oldest first, so this dump's
  // files, the newest, end at the archive's top; what this dump's files
  // replace moves to the versions folder.
  d.archived = archive::archive_held(&d.filed);
  archive::keep_versions(&d.filed);
  {
    // A file that arrives in local after keep_versions, under a name the
    // archive holds, would replace the archive's file, which was never
    // moved aside: the interpreter's COPY leaves such a file as it is, and
    // the new one stays in local for the next dump, which versions the old.
    struct Keep {
      Keep() { ::setenv(safe_write::kCopyKeep, "1", 1); }
      ~Keep() { ::unsetenv(safe_write::kCopyKeep); }
    } keep;
    s.commands.run(kCopyCommand);
  }
  boundary(kDeleteReceived);
  // Only what the archive holds, byte for byte, may go: the guarded delete
  // reads each file and its copy as it removes it.
  struct Received {
    std::string name;
    long long size;
  };
  std::vector<Received> received;
  for (const std::string& name : archive::received_files())
    received.push_back({name, archive::file_size(name)});
  const bool deleted = archive_has_received_files();
  if (deleted) run_guarded_delete(s, kClearCommand);
  // What that delete removed the archive held; what stays is read.
  for (const Received& r : received) {
    const bool gone = deleted && !exists_no_follow(r.name);
    if (gone ? archive::archived_size(r.name) == r.size : archive::archived(r.name, r.name)) {
      ++d.archived;
      d.filed.push_back({r.name, r.size, r.name});
    }
  }
}

std::string own_summary(std::string_view bytes) {
  std::vector<std::string> outcomes = {failure_outcome()};
  for (int attempts = 1; attempts <= kDumpAttempts; ++attempts)
    outcomes.push_back(success_outcome(attempts));
  for (const std::string& message : outcomes) {
    // The outcome, " à " and the time: the time's eight characters are the
    // last of timed_outcome's text.
    const std::string at = timed_outcome(message, ClockReading{});
    const std::string_view start = std::string_view(at).substr(0, at.size() - 8);
    if (!bytes.starts_with(start) || bytes.size() < at.size()) continue;
    const std::string_view time = bytes.substr(start.size(), 8);
    bool clock = true;
    for (size_t i = 0; i < time.size(); ++i)
      clock = clock && (i == 2 || i == 5 ? time[i] == ':' : time[i] >= '0' && time[i] <= '9');
    if (!clock) continue;
    const std::string whole =
        std::string(bytes.substr(0, at.size())) + "\r\n" + std::string(kSummarySeparator) + "\r\n";
    if (std::string_view(whole).starts_with(bytes)) return whole;
  }
  return "";
}

void own_summary_back(Services& s) {
  const archive::OwnSummary back =
      archive::put_own_summary_back(kLocalSummary, own_summary, kLatestSummary, kHistory);
  if (back.fate == archive::OwnSummary::Fate::kNone ||
      back.fate == archive::OwnSummary::Fate::kLeft)
    return;
  boundary(places::dump::kLogOwnSummary);
  execlog::own_summary_back(s.files, back.folder);
}

int unarchived_in_local() {
  int n = 0;
  for (const std::string& name : archive::received_files()) {
    if (!archive::archived(name, name)) ++n;
  }
  return n;
}

void update_summaries(Services& s, const DumpState& d) {
  boundary(kShowOutcome);
  outcome_line(s.screen, d.outcome);
  boundary(kLogOutcome);
  execlog::outcome(s.files, d.outcome);
  boundary(kOpenSummary);
  // A "remote.sum" still here is the receiver's own, kept because the
  // archive did not take it: it waits aside so this dump's summary is
  // written to a fresh file, and comes back after.
  const std::string held = archive::set_summary_aside(kLocalSummary);
  s.files.open(kLocalSummary, "A", kWrite);
  boundary(kWriteOutcome);
  s.files.write_text(kWrite, d.outcome);
  s.files.line_end(kWrite);
  boundary(kWriteStars);
  s.files.write_text(kWrite, kSummarySeparator);
  s.files.line_end(kWrite);
  boundary(kCloseSummary);
  s.files.sync(kWrite);
  s.files.close(kWrite);
  boundary(kCopySummary);
  s.commands.run(kCopySummaryCommand);
  boundary(kCheckSummary);
  // The summary in "..\sum" must be this dump's, or the history would get
  // an older one twice and this one would be lost.
  int why = 0;
  if (!same_file_bytes(kLatestSummary, kLocalSummary, &why))
    raise_error(copy_failure(kLocalSummary, kSumDirectory, why));
  boundary(kDeleteSummary);
  s.commands.run(kDeleteSummaryCommand);
  if (!held.empty()) archive::take_summary_back(held);
  boundary(kShowAgain);
  outcome_line(s.screen, d.outcome);
  boundary(kLogUpdate);
  execlog::summary_update(s.files);
  boundary(kOpenHistory);
  s.files.open(kHistory, "A", kWrite);
  boundary(kOpenLatest);
  s.files.open(kLatestSummary, "I", kRead);
  for (;;) {
    boundary(kCopyTest);
    if (s.files.at_end(kRead)) break;
    boundary(kCopyLine);
    const std::string line = s.files.read_line(kRead);
    s.files.write_text(kWrite, line);
    // A line longer than 255 bytes comes in pieces: it is written whole,
    // its line end after its last piece only.
    if (!s.files.line_cut(kRead)) s.files.line_end(kWrite);
    execlog::copied_line(s.files, line);
  }
  boundary(kCloseHistory);
  s.files.sync(kWrite);
  s.files.close(kWrite);
  s.files.close(kRead);
  boundary(kBackToProgram);
  s.commands.run_cd_checked(kBackCommand, kProgramDirectory);
  boundary(kBatch);
  s.commands.run(kBatchCommand);
  boundary(kReturn);
}

}  // namespace qiv
