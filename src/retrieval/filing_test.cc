// The summary files on a station whose commands are stand-ins: the copy to
// "..\sum" is made (or not) by the test, so its failures can be chosen.
#include "retrieval/filing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "display/exec_log.h"
#include "platform/file_system.h"
#include "services/errors.h"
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
    d_.infolocal = "le transfert du GPS local a reussi en  1 essai(s) \x85 14:05:33";
  }
  // The run-time error majtransfert ends with, or 0.
  int summaries() {
    try {
      majtransfert(rig_.s, d_);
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
    EXPECT_EQ(read_file("remote.sum"), d_.infolocal + "\r\n" + std::string(70, '*') + "\r\n");
    ::unlink("remote.sum");
    EXPECT_TRUE(std::filesystem::is_empty("../sum"));
  }
  std::filesystem::remove("../sum");
  EXPECT_EQ(summaries(), err::kPathNotFound);
}

TEST_F(FilingTest, ALineLongerThan255BytesIsCopiedWhole) {
  d_.infolocal = std::string(300, 'x');
  EXPECT_EQ(summaries(), 0);
  const std::string lines = std::string(300, 'x') + "\r\n" + std::string(70, '*') + "\r\n";
  EXPECT_EQ(read_file("../sum/transfer.sum"), lines);
}

}  // namespace
}  // namespace qiv
