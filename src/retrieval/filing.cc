#include "retrieval/filing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "display/exec_log.h"
#include "display/layout.h"
#include "retrieval/archive.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "services/boundary.h"
#include "services/errors.h"
#include "services/files.h"
#include "services/places.h"

namespace qiv {
namespace {

using namespace places::filing;

constexpr int kWrite = 2;
constexpr int kRead = 3;
constexpr std::string_view kCopyCommand = "copy r*.* ..\\DATA";
constexpr std::string_view kDeleteCommand = "del r*.*";
constexpr std::string_view kLocalSummary = "..\\local\\remote.sum";
constexpr std::string_view kCopySummaryCommand = "copy ..\\local\\remote.sum ..\\sum";
constexpr std::string_view kDeleteSummaryCommand = "del ..\\local\\remote.sum";
constexpr std::string_view kLatestSummary = "..\\sum\\remote.sum";
constexpr std::string_view kHistory = "..\\sum\\transfer.sum";
constexpr std::string_view kSumDirectory = "..\\sum";
constexpr std::string_view kBackCommand = "cd ..\\pgm";
constexpr std::string_view kProgramDirectory = "..\\pgm";
constexpr std::string_view kBatchCommand = "r2rin_iq.bat";
constexpr std::string_view kStars =
    "**********************************************************************";
// Where a receiver's own "remote.sum" waits, under a name that neither
// "copy r*.*" nor "del r*.*" touches, while this dump writes its summary.
constexpr std::string_view kHeldSummary = ".remote.sum.held";

// The interpreter's setting for a guarded DEL (its DEL command says what
// it does).
constexpr const char* kDeleteGuard = "QIVCMD_DEL_ARCHIVE";

bool is_regular(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Why the copy of this dump's summary to "..\sum" did not arrive, as a
// run-time error number: 76 when "..\sum" is missing; otherwise what
// writing the same bytes there meets now (61 full, 70 read-only, 75 refused,
// 72 a device fault), found by writing them to a scratch file that is
// removed again; failing that, what reading the copy met (`read_error`), or
// 57.
int summary_copy_failure(int read_error) {
  const std::string dir = dospath::resolve(kSumDirectory);
  if (!is_directory(dir)) return err::kPathNotFound;
  std::string bytes;
  {
    const int in = fs().open(dospath::resolve(kLocalSummary), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in >= 0) {
      char buf[4096];
      for (ssize_t n; (n = read_fully(in, buf, sizeof buf)) > 0;) bytes.append(buf, size_t(n));
      fs().close(in);
    }
  }
  if (bytes.empty()) bytes = "x";
  const std::string probe = dir + "/.qiv1-essai-" + std::to_string(::getpid());
  int e = 0;
  const int fd = fs().open(probe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    e = -fd;
  } else {
    e = -write_all(fd, bytes);
    if (e == 0) e = -fs().fsync(fd);
    const int closed = fs().close(fd);
    if (e == 0) e = -closed;
    fs().unlink(probe);
  }
  if (e != 0) return error_for_path(e, probe);
  return read_error != 0 && read_error != err::kFileNotFound ? read_error : err::kDeviceFault;
}

}  // namespace

bool received_files_archived() {
  for (const std::string& name : archive::received_files()) {
    if (!archive::archived(name, name)) return false;
  }
  return true;
}

void run_guarded_delete(Services& s, std::string_view command) {
  // The interpreter's DEL removes, while this is set, only the files that
  // the archive holds byte for byte at that moment.
  struct Guard {
    Guard() { ::setenv(kDeleteGuard, archive::archive_path().c_str(), 1); }
    ~Guard() { ::unsetenv(kDeleteGuard); }
  } guard;
  // The log is on disk before any received file goes.
  s.files.sync(execlog::kChannel);
  s.commands.run(command);
}

void run_cd_checked(Services& s, std::string_view command, std::string_view directory) {
  // Where the command must take us, known before it runs.
  char* target = ::realpath(dospath::resolve(directory).c_str(), nullptr);
  s.commands.run(command);
  if (!target) raise_error(err::kPathNotFound);
  char* here = ::getcwd(nullptr, 0);
  const bool arrived = here && std::string(here) == target;
  std::free(here);
  std::free(target);
  if (!arrived) raise_error(err::kPathNotFound);
}

void archivelocal(Services& s, DumpState& d) {
  boundary(kCopyToArchive);
  // The log is on disk before any received file leaves local or the
  // holding folder.
  s.files.sync(execlog::kChannel);
  // What earlier dumps held goes first, the oldest first, so this dump's
  // files, the newest, end at the archive's top; what this dump's files
  // replace moves to the versions folder.
  d.archived = archive::archive_held();
  archive::keep_versions();
  s.commands.run(kCopyCommand);
  boundary(kDeleteReceived);
  for (const std::string& name : archive::received_files()) {
    if (archive::archived(name, name)) ++d.archived;
  }
  // Only what the archive holds, byte for byte, may go.
  if (received_files_archived()) run_guarded_delete(s, kDeleteCommand);
}

int unarchived_in_local() {
  int n = 0;
  for (const std::string& name : archive::received_files()) {
    if (!archive::archived(name, name)) ++n;
  }
  return n;
}

void majtransfert(Services& s, const DumpState& d) {
  boundary(kShowOutcome);
  outcome_line(s.screen, d.infolocal);
  boundary(kLogOutcome);
  execlog::outcome(s.files, d.infolocal);
  boundary(kOpenSummary);
  // A "remote.sum" still here is the receiver's own, kept because the
  // archive did not take it: it waits aside so this dump's summary is
  // written to a fresh file, and comes back after.
  const std::string local_summary = dospath::resolve(kLocalSummary);
  const std::string held = dospath::resolve(std::string("..\\local\\") + std::string(kHeldSummary));
  const bool holding = is_regular(local_summary) && ::rename(local_summary.c_str(), held.c_str()) == 0;
  s.files.open(kLocalSummary, "A", kWrite);
  boundary(kWriteOutcome);
  s.files.write_text(kWrite, d.infolocal);
  s.files.line_end(kWrite);
  boundary(kWriteStars);
  s.files.write_text(kWrite, kStars);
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
  if (!same_file_bytes(kLatestSummary, kLocalSummary, &why)) raise_error(summary_copy_failure(why));
  boundary(kDeleteSummary);
  s.commands.run(kDeleteSummaryCommand);
  if (holding) ::rename(held.c_str(), local_summary.c_str());
  boundary(kShowAgain);
  outcome_line(s.screen, d.infolocal);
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
    s.a = s.files.read_line(kRead);
    s.files.write_text(kWrite, s.a);
    // A line longer than 255 bytes comes in pieces: it is written whole,
    // its line end after its last piece only.
    if (!s.files.line_cut(kRead)) s.files.line_end(kWrite);
    execlog::copied_line(s.files, s.a);
  }
  boundary(kCloseHistory);
  s.files.sync(kWrite);
  s.files.close(kWrite);
  s.files.close(kRead);
  boundary(kBackToProgram);
  run_cd_checked(s, kBackCommand, kProgramDirectory);
  boundary(kBatch);
  s.commands.run(kBatchCommand);
  boundary(kReturn);
}

}  // namespace qiv
