// The holding folder and the versioned archive on their own, with the file
// system failing where a station's disks fail: whatever fails, every file
// is afterwards in the archive (top or versions), in local or held, byte
// for byte.
#include "retrieval/archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/file_system.h"
#include "platform/safe_write.h"
#include "testing/fakes.h"
#include "testing/fault_sweep.h"
#include "testing/faulty_file_system.h"

namespace qiv::archive {
namespace {

namespace sfs = std::filesystem;
using qiv::testing::FaultyFileSystem;
using qiv::testing::FsOp;
using qiv::testing::read_file;
using qiv::testing::write_file;

// The guarded DEL's folder an interrupted run of another boot left: named
// after this very process, so that no pid reused meanwhile by a process
// of the machine can make it look alive.
std::string abandoned_delete_folder() {
  std::string other = safe_write::this_boot().tag;
  if (other.empty()) other = std::string(32, '0');
  other[0] = other[0] == 'a' ? 'b' : 'a';
  return std::string(safe_write::kDeleteAside) + std::to_string(::getpid()) + "-" + other;
}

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
  EXPECT_EQ(tree("../garde"),
            (std::map<std::string, std::string>{{"00000001/R4.OBS", "case"},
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
  const std::string aside = abandoned_delete_folder();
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
  // The folder of a DEL of another boot of the machine, cut by a power
  // failure, whose pid a live process (this one) has now: taken back too;
  // the folder of a DEL of this boot that runs (this process's) stays.
  const std::string pid = std::to_string(::getpid());
  std::string other_boot = safe_write::this_boot().tag;
  ASSERT_EQ(other_boot.size(), 32u);
  other_boot[0] = other_boot[0] == 'a' ? 'b' : 'a';
  const std::string cut = ".qivdel-" + pid + "-" + other_boot;
  ::mkdir(cut.c_str(), 0700);
  write_file(cut + "/r8.obs", "cut by a power failure");
  files_.emplace_back("r8.obs", "cut by a power failure");
  const std::string running = ".qivdel-" + pid + "-" + safe_write::this_boot().tag;
  ::mkdir(running.c_str(), 0700);
  write_file(running + "/r9.obs", "being checked");
  EXPECT_EQ(hold_unarchived(), 0);
  EXPECT_TRUE(received_files().empty());
  EXPECT_FALSE(sfs::exists(aside));
  EXPECT_FALSE(sfs::exists(cut));
  EXPECT_EQ(read_file(running + "/r9.obs"), "being checked");
  EXPECT_FALSE(sfs::exists(".remote.sum.held"));
  EXPECT_EQ(held_count(), 6);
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
      // A full disk refuses the kernel's copy and the writes alike.
      {"archive full while writing",
       {{FsOp::kCopy, ENOSPC, "DATA/"}, {FsOp::kWrite, ENOSPC, "DATA/"}},
       false,
       "garde"},
      {"archive full at the flush", {{FsOp::kFsync, ENOSPC, "DATA/.qiv1-"}}, false, "garde"},
      {"archive read-only", {{FsOp::kOpen, EROFS, "DATA/.qiv1-"}}, false, "garde"},
      {"final rename refused", {{FsOp::kRename, EIO, "DATA/r1.obs"}}, false, "garde"},
      {"version move refused", {{FsOp::kRename, EROFS, "versions/"}}, false, "garde"},
      {"versions folder cannot be made", {{FsOp::kMkdir, ENOSPC, "versions"}}, false, "garde"},
      {"held file cannot be removed", {{FsOp::kUnlink, EIO, "garde/"}}, false, "DATA"},
      {"holding folder cannot be made", {{FsOp::kMkdir, ENOSPC, "garde"}}, true, "local"},
      {"hold rename refused", {{FsOp::kRename, EIO, "garde/"}}, true, "local"},
      {"holding folder on another disk", {kOtherDisk}, false, "DATA"},
      {"another disk, and full",
       {kOtherDisk, {FsOp::kCopy, ENOSPC, "\n../garde/"}, {FsOp::kWrite, ENOSPC, "garde/"}},
       true,
       "local"},
      {"another disk, original not removable",
       {kOtherDisk, {FsOp::kUnlink, EIO, "r1.obs"}},
       true,
       "DATA"},  // and a copy in local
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

// Every file operation failed in turn, while a dump's files are held and
// what was held is archived, and while the controller's own summary goes
// back: nothing is lost, no temporary file is left but one whose removal
// failed, and once the fault is gone the next round archives everything.
TEST_F(ArchiveTest, EveryFaultOfHoldingArchivingOrTheSummaryLosesNothing) {
  using qiv::testing::SweptFault;
  const std::string big(100000, 'b');
  const std::string temporary = ".qiv1-" + std::to_string(::getpid()) + "-";
  // Temporary files under `dir`: only this process's, only after a failed removal.
  auto no_temporary_but_a_failed_removal = [&](const std::string& dir, const SweptFault& f) {
    for (const auto& [path, bytes] : tree(dir)) {
      const std::string name = sfs::path(path).filename();
      if (!name.starts_with(".qiv1-")) continue;
      EXPECT_TRUE(name.starts_with(temporary)) << path << " in " << dir;
      EXPECT_EQ(f.op, FsOp::kUnlink) << path << " left in " << dir;
    }
  };
  auto fresh_station = [this] {
    files_.clear();
    for (const char* d : {"local", "DATA"}) ::mkdir(d, 0755);
    ::chdir("local");
  };

  qiv::testing::fail_each_operation([&](FaultyFileSystem& faulty, const SweptFault& f) {
    SCOPED_TRACE(qiv::testing::describe(f));
    qiv::testing::TempDir dir;
    fresh_station();
    receive("r1.obs", "archived");
    archived_already("r1.obs", "archived");
    receive("r2.obs", big);
    archived_already("r2.obs", "older");
    receive("r3.obs", "never archived");
    const std::string aside = abandoned_delete_folder();
    ::mkdir(aside.c_str(), 0700);
    write_file(aside + "/r4.obs", "left by a DEL");
    files_.emplace_back("r4.obs", "left by a DEL");
    sfs::create_directories("../garde/00000001");
    write_file("../garde/00000001/r5.obs", "held before");
    files_.emplace_back("r5.obs", "held before");
    // Under received names, entries that are no received files: a link to
    // a file outside, and a second name of it.
    write_file("../outside", "not received");
    ::symlink("../outside", "r6.lnk");
    ::link("../outside", "r7.obs");
    // Each where it was or set aside as it was, never in the archive.
    auto no_entry_archived = [] {
      EXPECT_FALSE(sfs::exists(sfs::symlink_status("../DATA/r6.lnk")));
      EXPECT_FALSE(sfs::exists(sfs::symlink_status("../DATA/r7.obs")));
      EXPECT_EQ(read_file("../outside"), "not received");
      EXPECT_EQ(sfs::hard_link_count("../outside"), 2u);
    };
    {
      FileSystemOverride use(&faulty);
      std::string folder;
      hold_unarchived(&folder);
      set_aside_unreceivable(folder);
      keep_versions();
      archive_held();
    }
    no_entry_archived();
    // Kept, or where an interrupted step leaves it for the next hold to
    // take back.
    for (const auto& [name, bytes] : files_) {
      if (read_file(aside + "/" + name) == bytes) continue;
      EXPECT_NE(kept_where(name, bytes), "") << name << " with '" << bytes << "' is lost";
    }
    no_temporary_but_a_failed_removal("../DATA", f);
    no_temporary_but_a_failed_removal("../garde", f);
    // The next round, without the fault, archives everything.
    hold_unarchived();
    set_aside_unreceivable("");
    keep_versions();
    archive_held();
    EXPECT_EQ(held_count(), 0);
    no_entry_archived();
    EXPECT_FALSE(sfs::exists(sfs::symlink_status("r6.lnk")));
    EXPECT_FALSE(sfs::exists("r7.obs"));
    for (const auto& [name, bytes] : files_) {
      const std::string where = kept_where(name, bytes);
      EXPECT_TRUE(where == "DATA" || where == "DATA/versions") << name << " in '" << where << "'";
    }
    ::chdir("..");
  });

  const std::string whole = "OWN outcome\r\n*****\r\n";
  auto own = [&](std::string_view bytes) {
    return bytes.starts_with("OWN") && std::string_view(whole).starts_with(bytes) ? whole
                                                                                  : std::string();
  };
  qiv::testing::fail_each_operation([&](FaultyFileSystem& faulty, const SweptFault& f) {
    SCOPED_TRACE(qiv::testing::describe(f));
    qiv::testing::TempDir dir;
    fresh_station();
    ::mkdir("../sum", 0755);
    write_file("remote.sum", "OWN outcome\r\n**");
    write_file("../sum/remote.sum", "earlier\r\n");
    write_file("../sum/transfer.sum", "earlier\r\n");
    OwnSummary back;
    {
      FileSystemOverride use(&faulty);
      back = put_own_summary_back("..\\local\\remote.sum", own, "..\\sum\\remote.sum",
                                  "..\\sum\\transfer.sum");
    }
    const std::string history = read_file("../sum/transfer.sum");
    const bool in_sum = read_file("../sum/remote.sum") == whole && history.ends_with(whole);
    const bool in_holding =
        read_file("../garde/00000001/.remote.sum.controleur") == "OWN outcome\r\n**";
    const bool in_local = read_file("remote.sum") == "OWN outcome\r\n**";
    EXPECT_TRUE(in_sum || in_holding || in_local) << "the controller's summary is lost";
    if (back.fate == OwnSummary::Fate::kPutBack) {
      EXPECT_TRUE(in_sum);
    }
    EXPECT_TRUE(history.starts_with("earlier\r\n")) << history;
    EXPECT_LE(history.size(), std::string("earlier\r\n").size() + whole.size()) << "appended twice";
    no_temporary_but_a_failed_removal("../sum", f);
    ::chdir("..");
  });
}

// Files that are not received files go into the hold folder beside the
// held ones; the listing's own file, the controller's temporaries and
// entries that are not regular files stay. The archive never takes what
// was set aside, and the held count leaves it out.
TEST_F(ArchiveTest, OtherFilesAreSetAsideBesideTheHeldOnesAndNeverArchived) {
  receive("r1.obs", "one");
  const std::map<std::string, std::string> others = {
      {"notes.txt", "notes"}, {"-rf", "dash"}, {".hidden", "hidden"}, {"F_DIR", "capitals"}};
  for (const auto& [name, bytes] : others) write_file(name, bytes);
  write_file("f_dir", "the listing");
  write_file(".qiv1-1-1", "a temporary");
  ::mkdir("sub", 0755);
  ::symlink("notes.txt", "lnk");
  std::string folder;
  EXPECT_EQ(hold_unarchived(&folder), 0);
  EXPECT_EQ(folder, "../garde/00000001");
  const SetAside aside = set_aside_others("f_dir", folder);
  EXPECT_EQ(aside.moved, 4);
  EXPECT_EQ(aside.left, 0);
  EXPECT_EQ(aside.folder, "..\\garde\\00000001");
  for (const auto& [name, bytes] : others) EXPECT_EQ(read_file("../garde/00000001/" + name), bytes);
  EXPECT_EQ(read_file("f_dir"), "the listing");
  EXPECT_EQ(read_file(".qiv1-1-1"), "a temporary");
  EXPECT_TRUE(sfs::is_directory("sub"));
  EXPECT_TRUE(sfs::is_symlink("lnk"));
  EXPECT_EQ(held_count(), 1);
  EXPECT_EQ(archive_held(), 1);
  EXPECT_EQ(read_file("../DATA/r1.obs"), "one");
  EXPECT_EQ(held_count(), 0);
  for (const auto& [name, bytes] : others) {
    EXPECT_FALSE(sfs::exists("../DATA/" + name)) << name;
    EXPECT_EQ(read_file("../garde/00000001/" + name), bytes) << "set aside for good";
  }
  // Nothing more to set aside: nothing moves, no folder is made.
  EXPECT_EQ(set_aside_others("f_dir", "").moved, 0);
  EXPECT_FALSE(sfs::exists("../garde/00000002"));
  expect_all_kept();
}

// A fault while setting files aside: what did not move stays in local and
// is counted as left, and nothing is lost.
TEST_F(ArchiveTest, SettingAsideLosesNothing) {
  struct Case {
    const char* what;
    FsOp op;
    int error;
    const char* path_has;
    int moved;
  };
  const Case cases[] = {
      {"holding folder cannot be made", FsOp::kMkdir, ENOSPC, "garde", 0},
      {"rename refused", FsOp::kRename, EIO, "garde/", 0},
      // Only the moves from local meet the other disk, not the renames within it.
      {"holding folder on another disk", FsOp::kRename, EXDEV, "txt\n../garde/", 2},
      {"another disk, and full", FsOp::kWrite, ENOSPC, "garde/", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sfs::remove_all("../garde");
    for (const char* n : {"a.txt", "b.txt"}) write_file(n, std::string("bytes of ") + n);
    SetAside aside;
    {
      FaultyFileSystem faulty;
      faulty.fail(c.op, 1, c.error, true, c.path_has);
      if (c.op == FsOp::kWrite) {
        faulty.fail(FsOp::kRename, 1, EXDEV, true, "txt\n../garde/");
        faulty.fail(FsOp::kCopy, 1, ENOSPC, true, "\n../garde/");
      }
      FileSystemOverride use(&faulty);
      aside = set_aside_others("f_dir", "");
    }
    EXPECT_EQ(aside.moved, c.moved);
    EXPECT_EQ(aside.left, 2 - c.moved);
    for (const char* n : {"a.txt", "b.txt"}) {
      const std::string bytes = std::string("bytes of ") + n;
      const bool in_local = sfs::exists(n) && read_file(n) == bytes;
      EXPECT_TRUE(in_local || read_file(std::string("../garde/00000001/") + n) == bytes) << n;
      EXPECT_EQ(in_local, c.moved == 0) << n;
      sfs::remove(n);
    }
  }
}

// Whatever an entry is, the entry itself moves, never what it points to.
TEST_F(ArchiveTest, AnEntryIsSetAsideNeverWhatItPointsTo) {
  write_file("../DATA/r1.obs", "archived");
  struct Case {
    const char* what;
    std::function<void()> make;
    Entry kind;
    mode_t type;
  };
  const Case cases[] = {
      {"a link", [] { ::symlink("../DATA/r1.obs", "f_dir"); }, Entry::kLink, S_IFLNK},
      {"a link to nothing", [] { ::symlink("nowhere", "f_dir"); }, Entry::kLink, S_IFLNK},
      {"a directory",
       [] {
         ::mkdir("f_dir", 0755);
         write_file("f_dir/x", "inside");
       },
       Entry::kDirectory, S_IFDIR},
      {"a FIFO", [] { ::mkfifo("f_dir", 0644); }, Entry::kFifo, S_IFIFO},
      {"a second name", [] { ::link("../DATA/r1.obs", "f_dir"); }, Entry::kSecondName, S_IFREG},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    EXPECT_EQ(entry_at("f_dir"), c.kind);
    EXPECT_EQ(entry_at("F_DIR"), c.kind) << "the name as the station writes it";
    const SetAside aside = set_entry_aside("f_dir");
    char folder[16];
    std::snprintf(folder, sizeof folder, "%08d", ++k);
    EXPECT_EQ(aside.moved, 1);
    EXPECT_EQ(aside.folder, std::string("..\\garde\\") + folder);
    struct stat st;
    EXPECT_NE(::lstat("f_dir", &st), 0);
    ASSERT_EQ(::lstat((std::string("../garde/") + folder + "/f_dir").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    EXPECT_EQ(read_file("../DATA/r1.obs"), "archived");
  }
  EXPECT_EQ(entry_at("f_dir"), Entry::kMissing);
  write_file("f_dir", "a listing");
  EXPECT_EQ(entry_at("f_dir"), Entry::kRegular);
  sfs::remove("f_dir");
  // Nothing there: nothing moves. On another disk a link cannot move: it
  // stays, said so.
  EXPECT_EQ(set_entry_aside("f_dir").moved + set_entry_aside("f_dir").left, 0);
  ::symlink("../DATA/r1.obs", "f_dir");
  {
    FaultyFileSystem faulty;
    faulty.fail(FsOp::kRename, 1, EXDEV, true, "garde/");
    FileSystemOverride use(&faulty);
    const SetAside aside = set_entry_aside("f_dir");
    EXPECT_EQ(aside.moved, 0);
    EXPECT_EQ(aside.left, 1);
  }
  EXPECT_TRUE(sfs::is_symlink("f_dir"));
  EXPECT_EQ(read_file("../DATA/r1.obs"), "archived");
}

// The controller's own summary goes back to the summary files, or waits in
// the holding folder under a name the archive never takes, or stays: with
// a fault at any step it is never lost, never written through a link, and
// the history never gets it twice.
TEST_F(ArchiveTest, TheControllersOwnSummaryGoesBackAndIsNeverLost) {
  const std::string whole = "OWN outcome\r\n*****\r\n";
  auto own = [&](std::string_view bytes) {
    return bytes.starts_with("OWN") && std::string_view(whole).starts_with(bytes) ? whole
                                                                                  : std::string();
  };
  struct Case {
    const char* what;
    std::vector<std::tuple<FsOp, int, const char*>> faults;
    OwnSummary::Fate fate;
    std::function<void()> setup = [] {};
  };
  using Fate = OwnSummary::Fate;
  const Case cases[] = {
      {"no fault", {}, Fate::kPutBack},
      {"sum read-only", {{FsOp::kOpen, EROFS, "sum/.qiv1-"}}, Fate::kSetAside},
      {"sum full", {{FsOp::kWrite, ENOSPC, "sum/.qiv1-"}}, Fate::kSetAside},
      {"sum's summary cannot take its name",
       {{FsOp::kRename, EIO, "sum/remote.sum"}},
       Fate::kSetAside},
      {"history full", {{FsOp::kWrite, ENOSPC, "transfer.sum"}}, Fate::kSetAside},
      {"history not flushed", {{FsOp::kFsync, EIO, "transfer.sum"}}, Fate::kSetAside},
      {"local summary cannot be removed",
       {{FsOp::kUnlink, EIO, "local/remote.sum"}},
       Fate::kSetAside},
      {"nothing moves",
       {{FsOp::kOpen, EROFS, "sum/.qiv1-"}, {FsOp::kMkdir, EROFS, "garde"}},
       Fate::kLeft},
      {"sum's summary a link",
       {},
       Fate::kSetAside,
       [] {
         sfs::remove("../sum/remote.sum");
         ::symlink("../DATA/elsewhere", "../sum/remote.sum");
       }},
      {"the history a second name",
       {},
       Fate::kSetAside,
       [] {
         sfs::remove("../sum/transfer.sum");
         ::link("../DATA/elsewhere", "../sum/transfer.sum");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sfs::remove_all("../garde");
    sfs::remove_all("../sum");
    sfs::create_directory("../sum");
    write_file("../DATA/elsewhere", "not to be written");
    write_file("remote.sum", "OWN outcome\r\n**");
    write_file("../sum/remote.sum", "earlier\r\n");
    write_file("../sum/transfer.sum", "earlier\r\n");
    c.setup();
    OwnSummary back;
    {
      FaultyFileSystem faulty;
      for (const auto& [op, error, path] : c.faults) faulty.fail(op, 1, error, true, path);
      FileSystemOverride use(&faulty);
      back = put_own_summary_back("..\\local\\remote.sum", own, "..\\sum\\remote.sum",
                                  "..\\sum\\transfer.sum");
    }
    EXPECT_EQ(back.fate, c.fate);
    const std::string history = read_file("../sum/transfer.sum");
    const bool in_sum = read_file("../sum/remote.sum") == whole && history.ends_with(whole);
    const bool in_holding =
        read_file("../garde/00000001/.remote.sum.controleur") == "OWN outcome\r\n**";
    const bool in_local = sfs::exists("remote.sum");
    EXPECT_EQ(in_local, c.fate == Fate::kLeft);
    EXPECT_EQ(in_holding, c.fate == Fate::kSetAside);
    if (c.fate == Fate::kPutBack) {
      EXPECT_TRUE(in_sum);
      EXPECT_EQ(history, "earlier\r\n" + whole);
      EXPECT_EQ(back.folder, "");
    }
    if (c.fate == Fate::kSetAside) {
      EXPECT_EQ(back.folder, "..\\garde\\00000001");
    }
    EXPECT_EQ(read_file("../DATA/elsewhere"), "not to be written");
    for (const auto& [path, bytes] : tree("../sum"))
      EXPECT_FALSE(path.starts_with(".qiv1-")) << path << " left in sum";
    // The next dump: once the fault is gone, it reaches the summary files,
    // and the history has it once.
    if (sfs::is_symlink("../sum/remote.sum")) sfs::remove("../sum/remote.sum");
    sfs::remove("../sum/transfer.sum");  // a second name goes, its bytes stay
    write_file("../sum/transfer.sum", history);
    if (in_holding) sfs::rename("../garde/00000001/.remote.sum.controleur", "remote.sum");
    if (sfs::exists("remote.sum")) {
      EXPECT_EQ(put_own_summary_back("..\\local\\remote.sum", own, "..\\sum\\remote.sum",
                                     "..\\sum\\transfer.sum")
                    .fate,
                Fate::kPutBack);
    }
    EXPECT_EQ(read_file("../sum/remote.sum"), whole);
    const std::string after = read_file("../sum/transfer.sum");
    EXPECT_TRUE(after.ends_with(whole));
    EXPECT_EQ(after.find(whole), after.size() - whole.size()) << "appended twice";
    EXPECT_FALSE(sfs::exists("remote.sum"));
  }
  // Any other file is no business of this: it stays as it is.
  for (const std::string other : {"", "a receiver's summary", "OWN outcome\r\n*****\r\nmore"}) {
    write_file("remote.sum", other);
    EXPECT_EQ(put_own_summary_back("..\\local\\remote.sum", own, "..\\sum\\remote.sum",
                                   "..\\sum\\transfer.sum")
                  .fate,
              OwnSummary::Fate::kNone);
    EXPECT_EQ(read_file("remote.sum"), other);
  }
}

}  // namespace
}  // namespace qiv::archive
