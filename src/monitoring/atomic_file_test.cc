// A status file is replaced whole or not at all, and nothing is left behind.
#include "monitoring/atomic_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "testing/fakes.h"
#include "testing/faulty_file_system.h"

namespace qiv::monitoring {
namespace {

using testing::FaultyFileSystem;
using testing::FsOp;
using testing::read_file;

// The second call meets an existing file, so both creating and replacing are covered. The
// temporary name checked at the end is built as replace_file builds it: a dot, the name, then
// ".tmp".
TEST(ReplaceFile, WritesTheWholeContentAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  ASSERT_EQ(replace_file(dir.path(), "qiv1.json", "first\n"), 0);
  ASSERT_EQ(replace_file(dir.path(), "qiv1.json", "second, longer\n"), 0);
  EXPECT_EQ(read_file(dir.path() + "/qiv1.json"), "second, longer\n");
  EXPECT_FALSE(testing::file_exists(dir.path() + "/.qiv1.json.tmp"));
}

TEST(ReplaceFile, AFailedStepKeepsTheOldFileAndRemovesTheTemporaryOne) {
  struct Case {
    FsOp op;
    int error;
  };
  // Each case makes one step of the write fail. The old file is put in place before the fault is
  // installed, so the failure strikes the replacement.
  for (const Case c : {Case{FsOp::kOpen, EACCES}, Case{FsOp::kWrite, ENOSPC},
                       Case{FsOp::kClose, EIO}, Case{FsOp::kRename, EXDEV}}) {
    testing::TempDir dir;
    ASSERT_EQ(replace_file(dir.path(), "qiv1.prom", "old\n"), 0);
    FaultyFileSystem faulty;
    faulty.fail(c.op, 1, c.error);
    {
      FileSystemOverride use(&faulty);
      // The errno comes back negated: a write failing with ENOSPC must return -ENOSPC.
      EXPECT_EQ(replace_file(dir.path(), "qiv1.prom", "new\n"), -c.error) << int(c.op);
    }
    EXPECT_EQ(read_file(dir.path() + "/qiv1.prom"), "old\n") << int(c.op);
    EXPECT_FALSE(testing::file_exists(dir.path() + "/.qiv1.prom.tmp")) << int(c.op);
  }
}

TEST(ReplaceFile, AReaderInALoopNeverSeesAPartialFile) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/qiv1.json";
  // Two contents of different lengths, each far more than one write's worth
  // of a torn copy would show.
  const std::string a(70000, 'a'), b(3000, 'b');
  // The file must exist before the reader starts, or an early read would match neither content and
  // count as bad.
  ASSERT_EQ(replace_file(dir.path(), "qiv1.json", a), 0);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0};
  std::thread reader([&] {
    while (!done) {
      const std::string seen = read_file(path);
      if (seen != a && seen != b) ++bad;
      ++reads;
    }
  });
  // Odd rounds write the long content, even rounds the short one, so the size changes each time.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(replace_file(dir.path(), "qiv1.json", i % 2 ? a : b), 0);
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";
  // With no read at all, a zero bad count would prove nothing.
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace qiv::monitoring
