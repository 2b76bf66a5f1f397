// The summary files on a station whose commands are stand-ins: the copy to
// "..\sum" is made (or not) by the test, so its failures can be chosen.
#include "retrieval/filing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "display/exec_log.h"
#include "platform/file_system.h"
#include "runtime/errors.h"
#include "testing/faulty_file_system.h"
#include "testing/rig.h"

namespace qiv {
namespace {

using testing::FaultyFileSystem;
using testing::FsOp;
using testing::read_file;
using testing::write_file;

class FilingTest : public ::testing::Test {
 protected:
  FilingTest() {
    for (const char* d : {"pgm", "local", "DATA", "sum"}) ::mkdir(d, 0755);
    ::setenv("COMSPEC", "/qivcmd", 1);
    ::chdir("local");
    rig_.files.open("..\\pgm\\qiv1.out", "O", execlog::kChannel);
    rig_.fake_runner.on_run = [this](const std::string& text) {
      if (text == "copy ..\\local\\remote.sum ..\\sum" && copies_)
        write_file("../sum/remote.sum", read_file("remote.sum"));
      if (text == "del ..\\local\\remote.sum") ::unlink("remote.sum");
      if (text == "cd ..\\pgm") ::chdir("../pgm");
    };
    d_.outcome = "le transfert du GPS local a reussi en  1 essai(s) \x85 14:05:33";
  }
  // The run-time error update_summaries ends with, or 0.
  int summaries() {
    try {
      update_summaries(rig_.s, d_);
    } catch (const Stop& stop) {
      return stop.error;
    }
    return 0;
  }
  testing::TempDir dir_;
  testing::Rig rig_;
  DumpState d_;
  bool copies_ = true;
};

// When the copy to "..\sum" did not arrive, the report gives its cause as
// writing there meets it, not "file not found".
TEST_F(FilingTest, AFailedSummaryCopyIsReportedWithItsCause) {
  copies_ = false;
  struct Case {
    const char* what;
    FsOp op;
    int errno_value;  // 0: no fault
    int error;
  };
  const Case cases[] = {
      {"disk full", FsOp::kWrite, ENOSPC, err::kDiskFull},
      {"full at the flush", FsOp::kFsync, ENOSPC, err::kDiskFull},
      {"read-only", FsOp::kOpen, EROFS, err::kWriteProtected},
      {"refused", FsOp::kOpen, EACCES, err::kAccessDenied},
      {"no cause found", FsOp::kOpen, 0, err::kDeviceFault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyFileSystem faulty;
    if (c.errno_value) faulty.fail(c.op, 1, c.errno_value, true, "sum/");
    FileSystemOverride use(&faulty);
    EXPECT_EQ(summaries(), c.error);
    // This dump's summary stays in local; the history got nothing, and no
    // scratch file is left in "..\sum".
    EXPECT_EQ(read_file("remote.sum"), d_.outcome + "\r\n" + std::string(70, '*') + "\r\n");
    ::unlink("remote.sum");
    EXPECT_TRUE(std::filesystem::is_empty("../sum"));
  }
  std::filesystem::remove("../sum");
  EXPECT_EQ(summaries(), err::kPathNotFound);
}

TEST_F(FilingTest, ALineLongerThan255BytesIsCopiedWhole) {
  d_.outcome = std::string(300, 'x');
  EXPECT_EQ(summaries(), 0);
  const std::string lines = std::string(300, 'x') + "\r\n" + std::string(70, '*') + "\r\n";
  EXPECT_EQ(read_file("../sum/transfer.sum"), lines);
}

// The guard on "del r*.*": it lets the delete run only when every received
// file of local (a regular file whose name begins with r or R) has a file
// of exactly its name and size in the archive; the bytes are the guarded
// delete's to check (a copy of the same size with other bytes is kept by
// it, and counted as unarchived). Anything else under a received name is
// no received file and is left to the guarded delete, which keeps it.
TEST(ArchiveCheck, TheDeleteRunsOnlyWhenTheArchiveHoldsEveryReceivedFile) {
  struct Case {
    const char* what;
    std::function<void()> lay;  // in local, with the archive at ../DATA
    bool deletes;
    bool archived;  // by the bytes
  };
  const Case cases[] = {
      {"no received files", [] { write_file("notes.txt", "not received"); }, true, true},
      {"identical copy",
       [] {
         write_file("r355a.obs", "obs");
         write_file("../DATA/r355a.obs", "obs");
       },
       true, true},
      {"the same size, other bytes",
       [] {
         write_file("r355a.obs", "obs");
         write_file("../DATA/r355a.obs", "sbo");
       },
       true, false},
      {"bytes differ",
       [] {
         write_file("r355a.obs", "obs");
         write_file("../DATA/r355a.obs", "obs, another");
       },
       false, false},
      {"missing from the archive",
       [] {
         write_file("r355a.obs", "obs");
         write_file("r355a.nav", "nav");
         write_file("../DATA/r355a.obs", "obs");
       },
       false, false},
      {"upper-case name, archived under the lower-case one",
       [] {
         write_file("R355A.OBS", "obs");
         write_file("../DATA/r355a.obs", "obs");
       },
       false, false},
      {"upper-case name, archived under its own",
       [] {
         write_file("R355A.OBS", "obs");
         write_file("../DATA/R355A.OBS", "obs");
       },
       true, true},
      {"a link under a received name",
       [] {
         write_file("../elsewhere", "obs");
         ASSERT_EQ(::symlink("../elsewhere", "r355a.obs"), 0);
       },
       true, true},
      {"a FIFO under a received name", [] { ASSERT_EQ(::mkfifo("r355a.obs", 0644), 0); }, true,
       true},
      {"the archive holds a link under the name",
       [] {
         write_file("r355a.obs", "obs");
         write_file("../elsewhere", "obs");
         ASSERT_EQ(::symlink("../elsewhere", "../DATA/r355a.obs"), 0);
       },
       false, false},
      {"the archive holds a FIFO under the name",
       [] {
         write_file("r355a.obs", "obs");
         ASSERT_EQ(::mkfifo("../DATA/r355a.obs", 0644), 0);
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    for (const char* d : {"local", "DATA"}) ::mkdir(d, 0755);
    ASSERT_EQ(::chdir("local"), 0);
    c.lay();
    EXPECT_EQ(archive_has_received_files(), c.deletes);
    EXPECT_EQ(unarchived_in_local() == 0, c.archived);
  }
}

}  // namespace
}  // namespace qiv
