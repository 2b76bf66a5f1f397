// The holding folder and the versioned archive on their own, with the file
// system failing where a station's disks fail: whatever fails, every file
// is afterwards in the archive (top or versions), in local or held, byte
// for byte.
#include "services/archive.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "platform/file_system.h"
#include "testing/fakes.h"
#include "testing/faulty_file_system.h"

namespace qiv::archive {
namespace {

namespace sfs = std::filesystem;
using qiv::testing::FaultyFileSystem;
using qiv::testing::FsOp;
using qiv::testing::read_file;
using qiv::testing::write_file;

// The files of `dir` and of its folders, relative to it, with their bytes.
std::map<std::string, std::string> tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  if (!sfs::is_directory(dir)) return out;
  for (const auto& e : sfs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[sfs::relative(e.path(), dir).string()] = read_file(e.path());
  }
  return out;
}

// Where a file `name` with `bytes` is kept: "DATA", "DATA/versions",
// "local" or "garde"; "" when nowhere.
std::string kept_where(const std::string& name, const std::string& bytes) {
  if (read_file("../DATA/" + name) == bytes && sfs::exists("../DATA/" + name)) return "DATA";
  for (const auto& [path, content] : tree("../DATA/versions")) {
    if (path.rfind(name + ".", 0) == 0 && content == bytes) return "DATA/versions";
  }
  if (sfs::exists(name) && read_file(name) == bytes) return "local";
  for (const auto& [path, content] : tree("../garde")) {
    if (sfs::path(path).filename() == name && content == bytes) return "garde";
  }
  return "";
}

class ArchiveTest : public ::testing::Test {
 protected:
  ArchiveTest() {
    for (const char* d : {"local", "DATA"}) ::mkdir(d, 0755);
    ::chdir("local");
  }
  // Writes a received file and remembers it.
  void receive(const std::string& name, const std::string& bytes) {
    write_file(name, bytes);
    files_.emplace_back(name, bytes);
  }
  void archived_already(const std::string& name, const std::string& bytes) {
    write_file("../DATA/" + name, bytes);
    files_.emplace_back(name, bytes);
  }
  // Every file ever written is kept somewhere, byte for byte.
  void expect_all_kept() {
    for (const auto& [name, bytes] : files_)
      EXPECT_NE(kept_where(name, bytes), "") << name << " with '" << bytes << "' is lost";
  }
  qiv::testing::TempDir dir_;
  std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(ArchiveTest, HoldingTakesWhatTheArchiveLacksAndNothingElse) {
  receive("r1.obs", "archived");
  archived_already("r1.obs", "archived");
  receive("r2.obs", "new bytes");
  archived_already("r2.obs", "old bytes");
  receive("r3.obs", "never archived");
  receive("R4.OBS", "case");
  archived_already("r4.obs", "case");  // another name
  write_file("f_dir", "not received");
  EXPECT_EQ(hold_unarchived(), 0);
  EXPECT_EQ(received_files(), std::vector<std::string>{"r1.obs"}) << "left to del r*.*";
  EXPECT_EQ(tree("../garde"), (std::map<std::string, std::string>{
                                  {"00000001/R4.OBS", "case"},
                                  {"00000001/r2.obs", "new bytes"},
                                  {"00000001/r3.obs", "never archived"}}));
  EXPECT_TRUE(sfs::exists("f_dir"));
  EXPECT_EQ(held_count(), 3);

  // The same name held again, with other bytes: a hold of its own.
  receive("r3.obs", "second r3");
  EXPECT_EQ(hold_unarchived(), 0);
  EXPECT_EQ(read_file("../garde/00000002/r3.obs"), "second r3");
  EXPECT_EQ(held_count(), 4);
  expect_all_kept();
}

TEST_F(ArchiveTest, LeftoversOfAnInterruptedDeleteOrSummaryAreTakenBack) {
  const pid_t gone = [] {
    const pid_t p = ::fork();
    if (p == 0) ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
  }();
  const std::string aside = ".qivdel-" + std::to_string(gone);
  ::mkdir(aside.c_str(), 0700);
  write_file(aside + "/r5.obs", "aside");
  files_.emplace_back("r5.obs", "aside");
  write_file(".remote.sum.held", "receiver summary");
  files_.emplace_back("remote.sum", "receiver summary");
  receive("r6.obs", "six");
  // An aside whose name was taken again meanwhile.
  write_file(aside + "/r7.obs", "old seven");
  files_.emplace_back("r7.obs", "old seven");
  receive("r7.obs", "new seven");
  EXPECT_EQ(hold_unarchived(), 0);
  EXPECT_TRUE(received_files().empty());
  EXPECT_FALSE(sfs::exists(aside));
  EXPECT_FALSE(sfs::exists(".remote.sum.held"));
  EXPECT_EQ(held_count(), 5);
  expect_all_kept();
}

TEST_F(ArchiveTest, EveryVersionIsKeptAndTheNewestIsOnTop) {
  archived_already("r1.obs", "a year old");
  archived_already("remote.sum", "last dump's summary");
  archived_already("r2.obs", "same");
  receive("r1.obs", "new");
  receive("remote.sum", "this dump's summary");
  receive("r2.obs", "same");
  // Version names a clock set back would give again.
  ::mkdir("../DATA/versions", 0755);
  EXPECT_EQ(keep_versions(), 0);
  const auto versions = tree("../DATA/versions");
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions.begin()->second, "a year old");
  EXPECT_TRUE(versions.begin()->first.starts_with("r1.obs.")) << versions.begin()->first;
  EXPECT_EQ(read_file("../DATA/r2.obs"), "same") << "an identical file stays";
  EXPECT_FALSE(sfs::exists("../DATA/r1.obs")) << "room made for the new one";

  // Again within the same second: the names never collide.
  write_file("../DATA/r1.obs", "first copy");
  files_.emplace_back("r1.obs", "first copy");
  EXPECT_EQ(keep_versions(), 0);
  write_file("../DATA/r1.obs", "second copy");
  files_.emplace_back("r1.obs", "second copy");
  EXPECT_EQ(keep_versions(), 0);
  EXPECT_EQ(tree("../DATA/versions").size(), 4u);
  expect_all_kept();
}

TEST_F(ArchiveTest, HeldFilesGoToTheArchiveOldestHoldFirst) {
  archived_already("r1.obs", "before both");
  receive("r1.obs", "held first");
  hold_unarchived();
  receive("r1.obs", "held second");
  receive("r2.obs", "two");
  hold_unarchived();
  ASSERT_EQ(held_count(), 3);
  EXPECT_EQ(archive_held(), 3);
  EXPECT_EQ(read_file("../DATA/r1.obs"), "held second");
  EXPECT_EQ(read_file("../DATA/r2.obs"), "two");
  EXPECT_EQ(held_count(), 0);
  EXPECT_TRUE(sfs::is_empty("../garde")) << "empty hold folders are removed";
  expect_all_kept();
  // Nothing held: nothing to do.
  EXPECT_EQ(archive_held(), 0);
}

// A fault at each operation of holding and archiving: nothing is lost, no
// temporary file is left in the archive, and what did not go stays held.
TEST_F(ArchiveTest, FaultsNeverLoseAFile) {
  struct Fault {
    FsOp op;
    int error;
    const char* path_has;
    bool persistent = true;
  };
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    bool hold_fails;    // holding reports a file it could not move
    const char* where;  // where the new r1.obs is found first afterwards
  };
  const Fault kOtherDisk{FsOp::kRename, EXDEV, "garde/", false};
  const Case cases[] = {
      {"archive full while writing", {{FsOp::kWrite, ENOSPC, "DATA/"}}, false, "garde"},
      {"archive full at the flush", {{FsOp::kFsync, ENOSPC, "DATA/.qiv1-"}}, false, "garde"},
      {"archive read-only", {{FsOp::kOpen, EROFS, "DATA/.qiv1-"}}, false, "garde"},
      {"final rename refused", {{FsOp::kRename, EIO, "DATA/r1.obs"}}, false, "garde"},
      {"version move refused", {{FsOp::kRename, EROFS, "versions/"}}, false, "garde"},
      {"versions folder cannot be made", {{FsOp::kMkdir, ENOSPC, "versions"}}, false, "garde"},
      {"held file cannot be removed", {{FsOp::kUnlink, EIO, "garde/"}}, false, "DATA"},
      {"holding folder cannot be made", {{FsOp::kMkdir, ENOSPC, "garde"}}, true, "local"},
      {"hold rename refused", {{FsOp::kRename, EIO, "garde/"}}, true, "local"},
      {"holding folder on another disk", {kOtherDisk}, false, "DATA"},
      {"another disk, and full", {kOtherDisk, {FsOp::kWrite, ENOSPC, "garde/"}}, true, "local"},
      {"another disk, original not removable",
       {kOtherDisk, {FsOp::kUnlink, EIO, "r1.obs"}}, true, "DATA"},  // and a copy in local
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files_.clear();
    sfs::remove_all("../garde");
    sfs::remove_all("../DATA");
    sfs::create_directory("../DATA");
    for (const std::string& n : received_files()) sfs::remove(n);
    archived_already("r1.obs", "old");
    receive("r1.obs", "new");
    {
      FaultyFileSystem faulty;
      for (const Fault& f : c.faults) faulty.fail(f.op, 1, f.error, f.persistent, f.path_has);
      FileSystemOverride use(&faulty);
      EXPECT_EQ(hold_unarchived(), c.hold_fails ? 1 : 0);
      archive_held();
    }
    expect_all_kept();
    EXPECT_EQ(kept_where("r1.obs", "new"), c.where);
    for (const auto& [path, bytes] : tree("../DATA"))
      EXPECT_FALSE(path.starts_with(".qiv1-")) << path << " left in the archive";
    // Once the fault is gone, the next round archives it.
    hold_unarchived();
    archive_held();
    EXPECT_EQ(kept_where("r1.obs", "new"), "DATA");
    EXPECT_EQ(held_count(), 0);
    expect_all_kept();
  }
}

}  // namespace
}  // namespace qiv::archive
