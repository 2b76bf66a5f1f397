// Whole dumps on a temporary station, with the real interpreter and a dump
// program that writes the files each case gives it, against the faults a
// station meets: whatever happens, every file the dump program ever wrote
// is afterwards in the archive (top or versions), in local or in the
// holding folder, byte for byte, and no log or summary line claims a
// success that did not happen.
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "display/exec_log.h"
#include "display/layout.h"
#include "platform/file_system.h"
#include "retrieval/dump.h"
#include "runtime/errors.h"
#include "runtime/observer.h"
#include "runtime/places.h"
#include "testing/faulty_file_system.h"
#include "testing/rig.h"
#include "testing/station.h"
#include "testing/stepped_clock.h"

extern char** environ;

namespace qiv {
namespace {

namespace sfs = std::filesystem;
using testing::file_exists;
using testing::read_file;
using testing::write_file;

using Files = std::map<std::string, std::string>;  // name -> bytes

// The files of `dir` and of its folders, relative to it, with their bytes.
Files tree(const std::string& dir) {
  Files out;
  std::error_code ec;
  if (!sfs::is_directory(dir, ec)) return out;
  for (const auto& e : sfs::recursive_directory_iterator(dir, ec)) {
    // Lexically: a file that a command still running renames away meanwhile
    // (a copy's temporary) must not throw.
    if (e.is_regular_file(ec)) out[e.path().lexically_relative(dir).string()] = read_file(e.path());
  }
  return out;
}

// A dump program that writes, into its current directory, the files it
// finds in $QIV_TEST_FEED.
constexpr const char* kFeedingRemote =
    "#!/bin/sh\n"
    "[ -d \"$QIV_TEST_FEED\" ] || exit 0\n"
    "for f in \"$QIV_TEST_FEED\"/*; do [ -f \"$f\" ] && cat \"$f\" > \"./${f##*/}\"; done\n"
    ": > \"$QIV_TEST_FEED/.ran\"\n"
    "exit 0\n";

// Runs each command line for real, with a hook before and after; a hook
// that returns true before a command has run it in its own way.
class HookedRunner : public CommandRunner {
 public:
  std::function<bool(const std::string& text, bool after)> hook;
  int run(const std::string& program, const std::vector<std::string>& argv) override {
    const std::string text = argv.size() > 2 ? argv[2] : "";
    if (hook && hook(text, false)) return 0;
    const int rc = real_.run(program, argv);
    if (hook) hook(text, true);
    return rc;
  }

 private:
  SpawnRunner real_;
};

// A small file system mounted over a station directory for one test.
class Mount {
 public:
  // True when mounted; a test skips when the platform does not let it.
  bool tmpfs(const std::string& dir, const std::string& options, unsigned long flags = 0) {
    if (::mount("tmpfs", dir.c_str(), "tmpfs", flags, options.c_str()) != 0) return false;
    dir_ = dir;
    return true;
  }
  // Changes the mount's options in place (its files stay).
  void remount(const std::string& options, unsigned long flags = 0) {
    ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | flags, options.c_str());
  }
  void undo() {
    if (!dir_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
    dir_.clear();
  }
  ~Mount() { undo(); }

 private:
  std::string dir_;
};

// What the monitoring is told at the end of each dump.
struct Reports : Observer {
  std::vector<DumpReport> seen;
  void dump_ended(const DumpReport& r, const ClockReading&) override { seen.push_back(r); }
};

class DumpFaults : public ::testing::Test {
 protected:
  DumpFaults() : rig_(&runner_) {
    rig_.s.observers.add(&reports_);
    sfs::remove("remote");
    write_file("remote", kFeedingRemote);
    ::chmod("remote", 0755);
    ::setenv("QIV_TEST_FEED", station_.path("feed").c_str(), 1);
    rig_.clock.reading = {2026, 12, 21, 14, 5, 33, 0};
    rig_.files.open("qiv1.out", "O", execlog::kChannel);
  }
  ~DumpFaults() override { ::unsetenv("QIV_TEST_FEED"); }

  // One dump in which the dump program writes `files`; the run-time error
  // it ended with, or 0.
  int dump(const Files& files) {
    feed(files);
    d_ = DumpState{};
    int error = 0;
    try {
      dump_receiver(rig_.s, d_);
    } catch (const Stop& stop) {
      // As the program stop leaves things (the log stays open here), and
      // the next run starts from pgm.
      rig_.files.close(2);
      rig_.files.close(3);
      sfs::current_path(station_.path("pgm"));
      error = stop.error;
      place_ = stop.place;
      // The report the program stop shows for it.
      error_report(rig_.s.screen, stop.error, stop.place);
    }
    fed(files);
    return error;
  }
  // What the dump program will write next.
  void feed(const Files& files) {
    sfs::remove_all(station_.path("feed"));
    sfs::create_directory(station_.path("feed"));
    for (const auto& [name, bytes] : files) write_file(station_.path("feed/" + name), bytes);
  }
  // Once the dump is over: what the dump program did write, if it ran.
  void fed(const Files& files) {
    if (!file_exists(station_.path("feed/.ran"))) return;
    for (const auto& [name, bytes] : files) written_.emplace_back(name, bytes);
    if (!files.empty()) ++successes_;
  }

  // Where a file `name` with `bytes` is kept, or "" when nowhere.
  std::string kept_where(const std::string& name, const std::string& bytes) const {
    const Files data = tree(station_.path("DATA"));
    if (auto it = data.find(name); it != data.end() && it->second == bytes) return "DATA";
    for (const auto& [path, content] : data) {
      if (path.starts_with("versions/" + name + ".") && content == bytes) return "versions";
    }
    if (auto l = tree(station_.path("local")); l.count(name) && l[name] == bytes) return "local";
    for (const auto& [path, content] : tree(station_.path("garde"))) {
      if (sfs::path(path).filename() == name && content == bytes) return "garde";
    }
    return "";
  }

  // Every file the dump program ever wrote is kept; the summaries claim a
  // success for exactly the dumps that received files.
  void expect_nothing_lost_nor_claimed() {
    for (const auto& [name, bytes] : written_)
      EXPECT_NE(kept_where(name, bytes), "")
          << name << " ('" << bytes.substr(0, 40) << "') is lost";
    const std::string history = read_file(station_.path("sum/transfer.sum"));
    size_t claimed = 0;
    for (size_t at = 0; (at = history.find("a reussi", at)) != std::string::npos; ++at) ++claimed;
    EXPECT_LE(claimed, successes_) << history;
    const std::string log = read_file(station_.path("pgm/qiv1.out"));
    size_t logged = 0;
    for (size_t at = 0; (at = log.find("transfert du GPS local a reussi", at)) != std::string::npos;
         ++at)
      ++logged;
    EXPECT_LE(logged, 3 * successes_);  // the outcome stands three times in the log
  }

  std::string log() const { return read_file(station_.path("pgm/qiv1.out")); }
  size_t count_in_log(const std::string& text) const {
    const std::string l = log();
    size_t n = 0;
    for (size_t at = 0; (at = l.find(text, at)) != std::string::npos; ++at) ++n;
    return n;
  }

  testing::Station station_;
  HookedRunner runner_;
  testing::Rig rig_;
  Reports reports_;
  DumpState d_;
  int place_ = 0;  // where the last dump that ended with an error stopped
  std::vector<std::pair<std::string, std::string>> written_;
  size_t successes_ = 0;
};

const Files kFirst = {
    {"r355a.obs", "first obs"}, {"r355a.nav", "first nav"}, {"remote.sum", "first summary"}};
const Files kSecond = {{"r355b.obs", "second obs"}, {"remote.sum", "second summary"}};

constexpr const char* kIncomplete = "   - archivage incomplet : ";

// The archive cannot take the files: they wait, the log says so, the next
// dump that received nothing fails honestly, and once the archive is back
// everything reaches it, the newest on top.
TEST_F(DumpFaults, ArchiveThatCannotTakeTheFiles) {
  struct Case {
    const char* what;
    std::function<bool(Mount&)> break_it;  // false: cannot be set up here
    std::function<void(Mount&)> mend_it;
    int archived_at_last;  // by the dump once the archive is back
  };
  const std::string data = station_.path("DATA");
  const Case cases[] = {
      {"missing", [&](Mount&) { return sfs::remove(data); },
       [&](Mount&) { sfs::create_directory(data); }, 5},
      {"a file",
       [&](Mount&) {
         sfs::remove(data);
         write_file(data, "not a folder");
         return true;
       },
       [&](Mount&) {
         sfs::remove(data);
         sfs::create_directory(data);
       },
       5},
      // Only the large file does not fit.
      {"full", [&](Mount& m) { return m.tmpfs(data, "size=8k"); },
       [&](Mount& m) { m.remount("size=1m"); }, 3},
      {"read-only", [&](Mount& m) { return m.tmpfs(data, "size=1m", MS_RDONLY); },
       [&](Mount& m) { m.remount("size=1m"); }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh station state for each case.
    for (const char* d : {"DATA", "local", "garde", "sum"}) sfs::remove_all(station_.path(d));
    for (const char* d : {"DATA", "local", "sum"}) sfs::create_directory(station_.path(d));
    written_.clear();
    Mount mount;
    if (!c.break_it(mount)) {
      std::cerr << "skipped: " << c.what << " cannot be set up here\n";
      continue;
    }
    const size_t incomplete_before = count_in_log(kIncomplete);
    Files big = kFirst;
    big["r355a.obs"] = std::string(64 * 1024, 'o');  // more than a full disk takes
    EXPECT_EQ(dump(big), 0);
    EXPECT_EQ(d_.data_back, 1);
    EXPECT_GT(d_.held, 0);
    ASSERT_FALSE(reports_.seen.empty());
    EXPECT_EQ(reports_.seen.back().held, d_.held) << "the monitoring sees the failure";
    EXPECT_TRUE(reports_.seen.back().ok);
    EXPECT_EQ(count_in_log(kIncomplete), incomplete_before + 1);
    expect_nothing_lost_nor_claimed();

    // Nothing received: the files kept from the first dump are not counted.
    EXPECT_EQ(dump({}), 0);
    EXPECT_EQ(d_.data_back, 0) << "stale files counted as this dump's";
    EXPECT_TRUE(read_file(station_.path("sum/remote.sum")).find("echou") != std::string::npos);
    EXPECT_GT(d_.held, 0);
    expect_nothing_lost_nor_claimed();

    // The archive is back: all of it is archived, this dump's on top.
    c.mend_it(mount);
    EXPECT_EQ(dump(kSecond), 0);
    EXPECT_EQ(d_.held, 0);
    EXPECT_EQ(d_.archived, c.archived_at_last);
    EXPECT_EQ(reports_.seen.back().held, 0);
    EXPECT_EQ(reports_.seen.back().archived, c.archived_at_last);
    // What the watchers are told it archived: each file where it stands.
    const std::vector<ArchivedFile>& files = reports_.seen.back().files;
    EXPECT_EQ(int(files.size()), c.archived_at_last);
    const Files now = tree(data);
    for (const ArchivedFile& f : files) {
      ASSERT_TRUE(now.count(f.path)) << f.path;
      EXPECT_EQ(now.at(f.path).size(), size_t(f.size)) << f.path;
      EXPECT_TRUE(f.path == f.name || f.path.starts_with("versions/" + f.name + ".")) << f.path;
    }
    // The held summary went in first; this dump's own displaced it.
    if (c.archived_at_last == 5) {
      EXPECT_EQ(std::count_if(files.begin(), files.end(),
                              [](const ArchivedFile& f) {
                                return f.path.starts_with("versions/remote.sum.");
                              }),
                1);
    }
    EXPECT_EQ(count_in_log(kIncomplete), incomplete_before + 1);
    EXPECT_EQ(read_file(data + "/remote.sum"), "second summary");
    EXPECT_EQ(read_file(data + "/r355a.obs"), big["r355a.obs"]);
    EXPECT_TRUE(tree(station_.path("local")).empty());
    EXPECT_TRUE(tree(station_.path("garde")).empty());
    expect_nothing_lost_nor_claimed();
  }
}

// Names the archive already holds with other bytes: each version is kept,
// the newest on top, and a name differing only in case is another file.
TEST_F(DumpFaults, NamesTheArchiveAlreadyHolds) {
  const std::string data = station_.path("DATA");
  write_file(data + "/r355a.obs", "a year old");
  write_file(data + "/R355A.NAV", "other case");
  written_ = {{"r355a.obs", "a year old"}, {"R355A.NAV", "other case"}};
  EXPECT_EQ(dump(kFirst), 0);
  // The same names again within the hour, with other bytes.
  Files again = kFirst;
  for (auto& [name, bytes] : again) bytes += " again";
  EXPECT_EQ(dump(again), 0);
  // The clock set back: the first dump's bytes once more.
  EXPECT_EQ(dump(kFirst), 0);
  EXPECT_EQ(read_file(data + "/r355a.obs"), "first obs");
  EXPECT_EQ(read_file(data + "/R355A.NAV"), "other case");
  EXPECT_EQ(read_file(data + "/r355a.nav"), "first nav");
  EXPECT_EQ(count_in_log(kIncomplete), 0u);
  size_t versions = 0;
  for (const auto& [path, bytes] : tree(data)) versions += path.starts_with("versions/");
  EXPECT_EQ(versions, 7u);  // the year-old obs, then two of each name
  expect_nothing_lost_nor_claimed();
}

// A file that arrives after the check, or is still being written, when
// "del r*.*" runs stays in local and is archived by the next dump.
TEST_F(DumpFaults, LateAndGrowingFilesAreNeverDeleted) {
  int deletes = 0;
  int writer = -1;
  runner_.hook = [&](const std::string& text, bool after) {
    if (text != "del r*.*" || after || ++deletes != 2) return false;
    // archive_received's delete, after its check: one file arrives, one grows.
    write_file(station_.path("local/r355z.obs"), "late");
    writer = ::open(station_.path("local/r355a.obs").c_str(), O_WRONLY | O_APPEND);
    return false;
  };
  EXPECT_EQ(dump(kFirst), 0);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, " and more", 9), 9);
  ::close(writer);
  written_.emplace_back("r355z.obs", "late");
  written_.emplace_back("r355a.obs", "first obs and more");
  EXPECT_EQ(read_file(station_.path("local/r355z.obs")), "late");
  EXPECT_EQ(read_file(station_.path("local/r355a.obs")), "first obs and more");
  expect_nothing_lost_nor_claimed();
  runner_.hook = nullptr;
  EXPECT_EQ(dump(kSecond), 0);
  EXPECT_EQ(read_file(station_.path("DATA/r355z.obs")), "late");
  EXPECT_EQ(read_file(station_.path("DATA/r355a.obs")), "first obs and more");
  EXPECT_TRUE(tree(station_.path("local")).empty());
  expect_nothing_lost_nor_claimed();
}

// A late writer (a process still writing into local after the dump
// program has returned) puts a file there just before one of the dump's
// commands: it is never lost, never replaces the archive's older file of
// its name, never counts for the next attempt, and the next clean dump
// files it.
TEST_F(DumpFaults, AFileArrivingLateBeforeACommandIsNeverLost) {
  struct Case {
    const char* command;  // the late file arrives just before it, once
    Files late;
    Files received;     // what the dump program writes in the dump it hits
    int data_back;      // that dump's outcome
    const char* where;  // where the late file waits after that dump
    bool other_disk;    // the holding folder on a disk of its own
  };
  const Case cases[] = {
      // After keep_versions, under a name the archive holds: the archive's
      // file was not moved aside and must not be replaced.
      {"copy r*.* ..\\DATA",
       {{"remote.sum", "late summary"}},
       {{"r355b.obs", "x"}},
       1,
       "local",
       false},
      // After a listing that found nothing: held, not deleted, and every
      // attempt after it fails honestly.
      {"del remote.sum", {{"remote.sum", "late summary"}}, {}, 0, "garde", false},
      {"del remote.sum", {{"remote.sum", "late summary"}}, {}, 0, "garde", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + std::string(c.other_disk ? ", holding folder on another disk" : ""));
    for (const char* d : {"DATA", "local", "garde", "sum"}) sfs::remove_all(station_.path(d));
    for (const char* d : {"DATA", "local", "sum"}) sfs::create_directory(station_.path(d));
    written_.clear();
    Mount mount;
    if (c.other_disk) {
      sfs::create_directory(station_.path("garde"));
      if (!mount.tmpfs(station_.path("garde"), "size=1m")) {
        std::cerr << "skipped: no file system of its own for garde here\n";
        continue;
      }
    }
    EXPECT_EQ(dump(kFirst), 0);
    bool arrived = false;
    runner_.hook = [&](const std::string& text, bool after) {
      if (text != c.command || after || arrived) return false;
      for (const auto& [name, bytes] : c.late) write_file(station_.path("local/" + name), bytes);
      arrived = true;
      return false;
    };
    EXPECT_EQ(dump(c.received), 0);
    runner_.hook = nullptr;
    ASSERT_TRUE(arrived);
    for (const auto& [name, bytes] : c.late) written_.emplace_back(name, bytes);
    EXPECT_EQ(d_.data_back, c.data_back);
    EXPECT_EQ(d_.attempts, c.data_back == 1 ? 1 : kDumpAttempts);
    EXPECT_EQ(read_file(station_.path("DATA/remote.sum")), "first summary");
    for (const auto& [name, bytes] : c.late) EXPECT_EQ(kept_where(name, bytes), c.where) << name;
    expect_nothing_lost_nor_claimed();
    // The next dump files it, and what it displaces is versioned.
    EXPECT_EQ(dump(kSecond), 0);
    EXPECT_EQ(read_file(station_.path("DATA/remote.sum")), "second summary");
    EXPECT_TRUE(tree(station_.path("local")).empty());
    EXPECT_TRUE(tree(station_.path("garde")).empty());
    EXPECT_EQ(d_.held, 0);
    expect_nothing_lost_nor_claimed();
  }
}

// The log is flushed to disk before any received file is removed: when
// that fails, the run stops with the fault and every file is still there.
TEST_F(DumpFaults, NoFileGoesBeforeTheLogIsOnDisk) {
  testing::FaultyFileSystem faulty;
  faulty.fail(testing::FsOp::kFsync, 2, EIO, true, "qiv1.out");
  {
    FileSystemOverride use(&faulty);
    rig_.files.close(execlog::kChannel);  // opened again through the faulty one
    rig_.files.open("qiv1.out", "A", execlog::kChannel);
    EXPECT_EQ(dump(kFirst), err::kDeviceIo);
    rig_.files.close(execlog::kChannel);
  }
  EXPECT_EQ(tree(station_.path("local")), kFirst);
  EXPECT_FALSE(file_exists(station_.path("sum/transfer.sum")));
  expect_nothing_lost_nor_claimed();
}

// A file operation of the controller that fails ends the run with the
// report of its fault, at the place of the step that met it, and every
// received file is still kept: in the archive, in local or held.
TEST_F(DumpFaults, AFailedFileOperationIsReportedWhereItHappenedAndLosesNothing) {
  struct Case {
    const char* what;
    testing::FsOp op;
    const char* path_has;
    int errno_value;
    int error;
    int place;
  };
  const Case cases[] = {
      // The check that "cd ..\pgm" took the controller back cannot name pgm.
      {"the way back to pgm", testing::FsOp::kRealPath, "pgm", ENOENT, err::kPathNotFound,
       places::filing::kBackToProgram},
      // The check that "cd ..\local" arrived cannot name the places it compares.
      {"the arrival in local", testing::FsOp::kRealPath, ".", EACCES, err::kPathNotFound,
       places::dump::kIntoLocal},
      {"the summary opened", testing::FsOp::kOpen, "local/remote.sum", ENOSPC, err::kDiskFull,
       places::filing::kOpenSummary},
      {"the summary flushed", testing::FsOp::kFsync, "local/remote.sum", EIO, err::kDeviceIo,
       places::filing::kCloseSummary},
      {"the history written", testing::FsOp::kWrite, "transfer.sum", EIO, err::kDeviceIo,
       places::filing::kCopyLine},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string n = std::to_string(++k);
    testing::FaultyFileSystem faulty;
    faulty.fail(c.op, 1, c.errno_value, true, c.path_has);
    int error;
    {
      FileSystemOverride use(&faulty);
      error = dump({{"r" + n + "a.obs", "obs " + n},
                    {"r" + n + "a.nav", "nav " + n},
                    {"remote.sum", "summary " + n}});
    }
    EXPECT_GT(faulty.failed(), 0);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(place_, c.place);
    const std::string report =
        "Erreur " + std::to_string(c.error) + "  au cpt-pgm : " + std::to_string(c.place);
    EXPECT_NE(rig_.s.screen.render().find(report), std::string::npos) << rig_.s.screen.render();
    expect_nothing_lost_nor_claimed();
  }
}

// A 255-byte name ending like a summary line cannot decide the presence
// test: the listing shows it cut.
TEST_F(DumpFaults, ALongNameEndingLikeASummaryLine) {
  const std::string fake = "        7 fichier(s)";
  const std::string name = "r" + std::string(254 - fake.size(), 'x') + fake;
  ASSERT_EQ(name.size(), 255u);
  EXPECT_EQ(dump({{name, "long name"}}), 0);
  EXPECT_EQ(d_.listed, 2);  // the file and f_dir
  EXPECT_EQ(read_file(station_.path("DATA/" + name)), "long name");
  expect_nothing_lost_nor_claimed();
}

// The highest numbered folder of the holding folder, "" when none.
std::string newest_hold(const std::string& holding) {
  std::string newest;
  std::error_code ec;
  for (const auto& e : sfs::directory_iterator(holding, ec))
    newest = std::max(newest, e.path().filename().string());
  return newest;
}

// Whatever stands under the listing's name - a link (to an archived file or
// to nothing), a directory, a FIFO, a second name of an archived file, in
// either case of letters - moves as it is, never what it points to, into
// the holding folder before the listing; the log says so after the
// listing's line, and the dump goes on.
TEST_F(DumpFaults, AnEntryInTheListingsWayIsSetAsideAndTheDumpGoesOn) {
  struct Case {
    const char* what;
    const char* name;
    std::function<void(const std::string& path)> make;
    mode_t type;
    const char* kind;
  };
  const std::string archived = station_.path("DATA/r355a.obs");
  const Case cases[] = {
      {"a link to an archived file", "f_dir",
       [](const std::string& p) { ::symlink("../DATA/r355a.obs", p.c_str()); }, S_IFLNK,
       "lien symbolique"},
      {"a link to nothing", "f_dir",
       [](const std::string& p) { ::symlink("../nowhere", p.c_str()); }, S_IFLNK,
       "lien symbolique"},
      {"a directory", "f_dir",
       [](const std::string& p) {
         ::mkdir(p.c_str(), 0755);
         write_file(p + "/inside", "inside");
       },
       S_IFDIR, "repertoire"},
      {"a FIFO", "f_dir", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, S_IFIFO,
       "tube nomme"},
      {"a second name of an archived file", "f_dir",
       [&](const std::string& p) { ::link(archived.c_str(), p.c_str()); }, S_IFREG,
       "fichier a plusieurs noms"},
      {"a link in capitals", "F_DIR",
       [](const std::string& p) { ::symlink("../DATA/r355a.obs", p.c_str()); }, S_IFLNK,
       "lien symbolique"},
  };
  EXPECT_EQ(dump(kFirst), 0);
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string n = std::to_string(++k);
    const std::string entry = station_.path("local/") + c.name;
    c.make(entry);
    EXPECT_EQ(dump({{"r355b.obs", "obs " + n}, {"remote.sum", "summary " + n}}), 0);
    EXPECT_EQ(d_.data_back, 1);
    EXPECT_EQ(d_.attempts, 1);
    EXPECT_EQ(d_.listed, 3);  // f_dir, r355b.obs and remote.sum
    EXPECT_EQ(d_.set_aside, 1);
    ASSERT_FALSE(reports_.seen.empty());
    EXPECT_EQ(reports_.seen.back().set_aside, 1);
    EXPECT_EQ(read_file(archived), "first obs");
    EXPECT_EQ(read_file(station_.path("DATA/r355b.obs")), "obs " + n);
    // The entry itself, as it was, in the newest hold folder.
    struct stat st;
    EXPECT_NE(::lstat(entry.c_str(), &st), 0) << "still in local";
    const std::string folder = newest_hold(station_.path("garde"));
    ASSERT_EQ(::lstat(station_.path("garde/" + folder + "/" + c.name).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    const std::string said = std::string("   - test presence fichier en retour: -\r\n   - ") +
                             c.name + " (" + c.kind + ") mis de cote dans ..\\garde\\" + folder +
                             " -\r\n";
    EXPECT_EQ(count_in_log(said), 1u) << log();
    EXPECT_EQ(count_in_log(" mis de cote"), size_t(k));
    expect_nothing_lost_nor_claimed();
  }
  // Set aside for good: the archive never takes them, the next dumps do
  // not count them nor say anything more.
  EXPECT_EQ(dump(kSecond), 0);
  EXPECT_EQ(d_.set_aside, 0);
  EXPECT_EQ(d_.held, 0);
  EXPECT_EQ(count_in_log(" mis de cote"), size_t(k));
  EXPECT_EQ(count_in_log(kIncomplete), 0u);
  EXPECT_FALSE(sfs::exists(station_.path("DATA/f_dir")));
  EXPECT_FALSE(sfs::exists(station_.path("DATA/inside")));
}

// Under a received name, only a regular file of one name is received: a
// link (to a file outside the station, to an archived file, to nothing), a
// directory, a FIFO, a second name of a file moves as it is, never what it
// points to, into the holding folder before the dump program runs; one log
// line says so after the dump's first line, the archive never takes it nor
// what it points to, and the dump goes on.
TEST_F(DumpFaults, AnEntryUnderAReceivedNameThatIsNoFileIsSetAsideBeforeTheDump) {
  struct Case {
    const char* what;
    const char* name;
    std::function<void(const std::string& path)> make;
    mode_t type;
    const char* kind;
  };
  const std::string outside = station_.path("elsewhere");
  write_file(outside, "not received");
  const std::string archived = station_.path("DATA/r355a.obs");
  const Case cases[] = {
      {"a link to a file outside", "r355l.obs",
       [&](const std::string& p) { ::symlink(outside.c_str(), p.c_str()); }, S_IFLNK,
       "lien symbolique"},
      {"a link to an archived file", "R355A.LNK",
       [](const std::string& p) { ::symlink("../DATA/r355a.obs", p.c_str()); }, S_IFLNK,
       "lien symbolique"},
      {"a link to nothing", "rnowhere",
       [](const std::string& p) { ::symlink("../nowhere", p.c_str()); }, S_IFLNK,
       "lien symbolique"},
      {"a directory", "rinex",
       [](const std::string& p) {
         ::mkdir(p.c_str(), 0755);
         write_file(p + "/r355x.obs", "inside");
       },
       S_IFDIR, "repertoire"},
      {"a FIFO", "r355f.obs", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, S_IFIFO,
       "tube nomme"},
      {"a second name of a file outside", "r355h.obs",
       [&](const std::string& p) { ::link(outside.c_str(), p.c_str()); }, S_IFREG,
       "fichier a plusieurs noms"},
  };
  EXPECT_EQ(dump(kFirst), 0);
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string n = std::to_string(++k);
    const std::string entry = station_.path("local/") + c.name;
    c.make(entry);
    EXPECT_EQ(dump({{"r355b.obs", "obs " + n}, {"remote.sum", "summary " + n}}), 0);
    EXPECT_EQ(d_.data_back, 1);
    EXPECT_EQ(d_.set_aside, 1);
    EXPECT_EQ(d_.held, 0);
    ASSERT_FALSE(reports_.seen.empty());
    EXPECT_EQ(reports_.seen.back().set_aside, 1);
    EXPECT_EQ(read_file(station_.path("DATA/r355b.obs")), "obs " + n);
    // Neither the entry nor what it points to reached the archive.
    EXPECT_FALSE(sfs::exists(sfs::symlink_status(station_.path("DATA/") + c.name)));
    EXPECT_EQ(read_file(archived), "first obs");
    EXPECT_EQ(read_file(outside), "not received");
    // The entry itself, as it was, in the newest hold folder.
    struct stat st;
    EXPECT_NE(::lstat(entry.c_str(), &st), 0) << "still in local";
    const std::string folder = newest_hold(station_.path("garde"));
    ASSERT_EQ(::lstat(station_.path("garde/" + folder + "/" + c.name).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    const std::string said = std::string("   - vidage recepteur local : -\r\n   - ") + c.name +
                             " (" + c.kind + ") mis de cote dans ..\\garde\\" + folder +
                             " -\r\nDate :";
    EXPECT_EQ(count_in_log(said), 1u) << log();
    EXPECT_EQ(count_in_log(" mis de cote"), size_t(k));
    expect_nothing_lost_nor_claimed();
  }
  // Set aside for good: the archive never takes them, the next dumps do
  // not count them nor say anything more.
  EXPECT_EQ(dump(kSecond), 0);
  EXPECT_EQ(d_.set_aside, 0);
  EXPECT_EQ(d_.held, 0);
  EXPECT_EQ(count_in_log(" mis de cote"), size_t(k));
  EXPECT_EQ(count_in_log(kIncomplete), 0u);
  for (const Case& c : cases) EXPECT_FALSE(sfs::exists(station_.path("DATA/") + c.name)) << c.name;
  EXPECT_FALSE(sfs::exists(station_.path("DATA/r355x.obs")));
  EXPECT_EQ(read_file(outside), "not received");
}

// Files of local that are not received files ("notes.txt", "-rf", a hidden
// one) go aside with the held files before the dump: never counted, so a
// receiver that sent nothing fails; never archived; never deleted. Entries
// the listing does not count (a directory, a link) stay.
TEST_F(DumpFaults, FilesThatAreNotReceivedAreSetAsideNeverCountedNorArchived) {
  const std::string local = station_.path("local");
  const Files others = {{"notes.txt", "notes"}, {"-rf", "dash"}, {".hidden", "hidden"}};
  for (const auto& [name, bytes] : others) write_file(local + "/" + name, bytes);
  // A received file the archive lacks: held in the same folder.
  write_file(local + "/r354z.obs", "older");
  written_.emplace_back("r354z.obs", "older");
  ::mkdir((local + "/sub").c_str(), 0755);
  ::symlink("notes.txt", (local + "/lnk").c_str());
  EXPECT_EQ(dump({}), 0);
  EXPECT_EQ(d_.data_back, 0) << "files that are not received ones were counted";
  EXPECT_EQ(d_.listed, 1);  // f_dir alone
  EXPECT_EQ(d_.set_aside, 3);
  ASSERT_FALSE(reports_.seen.empty());
  EXPECT_EQ(reports_.seen.back().set_aside, 3);
  const Files held = tree(station_.path("garde"));
  for (const auto& [name, bytes] : others) {
    ASSERT_TRUE(held.count("00000001/" + name)) << name;
    EXPECT_EQ(held.at("00000001/" + name), bytes);
  }
  EXPECT_EQ(held.at("00000001/r354z.obs"), "older");
  EXPECT_EQ(count_in_log(
                "   - vidage recepteur local : -\r\n"
                "   - fichiers non recus : 3 fichier(s) mis de cote dans ..\\garde\\00000001 -\r\n"
                "Date :"),
            1u)
      << log();
  EXPECT_TRUE(sfs::is_directory(local + "/sub"));
  EXPECT_TRUE(sfs::is_symlink(local + "/lnk"));
  expect_nothing_lost_nor_claimed();

  // The next dump archives the held received file, never the others, and
  // says nothing more of them.
  EXPECT_EQ(dump(kSecond), 0);
  EXPECT_EQ(d_.data_back, 1);
  EXPECT_EQ(d_.held, 0);
  EXPECT_EQ(d_.set_aside, 0);
  EXPECT_EQ(read_file(station_.path("DATA/r354z.obs")), "older");
  const Files after = tree(station_.path("garde"));
  for (const auto& [name, bytes] : others) {
    EXPECT_FALSE(sfs::exists(station_.path("DATA/" + name))) << name;
    ASSERT_TRUE(after.count("00000001/" + name)) << name;
    EXPECT_EQ(after.at("00000001/" + name), bytes);
  }
  EXPECT_FALSE(after.count("00000001/r354z.obs"));
  EXPECT_EQ(count_in_log("fichiers non recus"), 1u);
  EXPECT_EQ(count_in_log(kIncomplete), 0u);
  expect_nothing_lost_nor_claimed();
}

const std::string kStars(70, '*');

// The controller's own summary, left in local by a dump killed in its
// summary step, goes back to sum at the next dump: the history gets it
// once, completed, and the archive never has it.
TEST_F(DumpFaults, TheControllersOwnSummaryGoesBackToSumNeverToTheArchive) {
  const std::string passed = "le transfert du GPS local a reussi en  2 essai(s) \x85 13:05:33";
  const std::string failed = " le Transfert du GPS local a echou\x82  \x85 02:10:00";
  const std::string earlier = "an earlier dump\r\n" + kStars + "\r\n";
  struct Case {
    const char* what;
    std::string left;              // local/remote.sum as the kill left it
    std::string whole;             // the summary it is
    bool copied = false;           // sum/remote.sum holds it already
    bool in_history = false;       // and so does the end of the history
    bool receivers_aside = false;  // the receiver's summary waits aside
  };
  const Case cases[] = {
      {"whole", passed + "\r\n" + kStars + "\r\n", passed + "\r\n" + kStars + "\r\n"},
      {"without its last line end", passed + "\r\n" + kStars, passed + "\r\n" + kStars + "\r\n"},
      {"half the asterisks", passed + "\r\n" + kStars.substr(35),
       passed + "\r\n" + kStars + "\r\n"},
      {"the outcome line alone", passed + "\r\n", passed + "\r\n" + kStars + "\r\n"},
      {"the outcome without its line end", passed, passed + "\r\n" + kStars + "\r\n"},
      {"a failed dump's", failed + "\r\n" + kStars + "\r\n", failed + "\r\n" + kStars + "\r\n"},
      {"copied to sum already", passed + "\r\n" + kStars + "\r\n",
       passed + "\r\n" + kStars + "\r\n", true},
      {"in the history already", passed + "\r\n" + kStars + "\r\n",
       passed + "\r\n" + kStars + "\r\n", true, true},
      {"beside the receiver's set aside", passed + "\r\n" + kStars + "\r\n",
       passed + "\r\n" + kStars + "\r\n", false, false, true},
  };
  const std::string local = station_.path("local"), sum = station_.path("sum");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* d : {"DATA", "local", "garde", "sum"}) sfs::remove_all(station_.path(d));
    for (const char* d : {"DATA", "local", "sum"}) sfs::create_directory(station_.path(d));
    written_.clear();
    // The killed dump had received files when it says so.
    if (c.whole.find("a reussi") != std::string::npos) ++successes_;
    write_file(local + "/remote.sum", c.left);
    write_file(sum + "/remote.sum", c.copied ? c.whole : earlier);
    write_file(sum + "/transfer.sum", earlier + (c.in_history ? c.whole : ""));
    if (c.receivers_aside) {
      write_file(local + "/.remote.sum.held", "receiver's summary");
      written_.emplace_back("remote.sum", "receiver's summary");
    }
    const size_t said_before = count_in_log("   - remote.sum du controleur remis dans ..\\sum -");
    EXPECT_EQ(dump(kSecond), 0);
    EXPECT_EQ(d_.data_back, 1);
    const std::string mine = d_.outcome + "\r\n" + kStars + "\r\n";
    EXPECT_EQ(read_file(sum + "/transfer.sum"), earlier + c.whole + mine);
    EXPECT_EQ(read_file(sum + "/remote.sum"), mine);
    EXPECT_EQ(read_file(station_.path("DATA/remote.sum")), "second summary");
    for (const auto& [path, bytes] : tree(station_.path("DATA")))
      EXPECT_EQ(bytes.find("GPS local"), std::string::npos)
          << path << " is the controller's summary";
    EXPECT_TRUE(tree(station_.path("garde")).empty());
    EXPECT_EQ(count_in_log("   - vidage recepteur local : -\r\n"
                           "   - remote.sum du controleur remis dans ..\\sum -\r\n"
                           "Date :"),
              said_before + 1)
        << log();
    expect_nothing_lost_nor_claimed();
  }

  // A receiver's summary is no controller's: it is archived with the
  // received files, and nothing is said.
  for (const char* d : {"DATA", "local", "garde", "sum"}) sfs::remove_all(station_.path(d));
  for (const char* d : {"DATA", "local", "sum"}) sfs::create_directory(station_.path(d));
  written_.clear();
  const size_t said = count_in_log("remote.sum du controleur");
  for (const std::string& receivers : {std::string("receiver's summary"), passed.substr(0, 20),
                                       passed.substr(0, passed.size() - 1) + "x\r\n"}) {
    write_file(local + "/remote.sum", receivers);
    written_.emplace_back("remote.sum", receivers);
    EXPECT_EQ(dump(kSecond), 0);
  }
  EXPECT_EQ(count_in_log("remote.sum du controleur"), said);
  expect_nothing_lost_nor_claimed();

  // The summary files cannot take it (a directory stands as sum's
  // remote.sum): it waits in the holding folder under a name the archive
  // never takes, and the run stops where the dump's own summary meets the
  // same fault.
  for (const char* d : {"DATA", "local", "garde", "sum"}) sfs::remove_all(station_.path(d));
  for (const char* d : {"DATA", "local", "sum"}) sfs::create_directory(station_.path(d));
  write_file(local + "/remote.sum", cases[0].left);
  ::mkdir((sum + "/remote.sum").c_str(), 0755);
  EXPECT_NE(dump(kSecond), 0);
  EXPECT_EQ(tree(station_.path("garde")),
            (Files{{"00000001/.remote.sum.controleur", cases[0].left}}));
  EXPECT_EQ(
      count_in_log("   - vidage recepteur local : -\r\n"
                   "   - remote.sum du controleur mis de cote dans ..\\garde\\00000001 -\r\n"),
      1u);
  for (const auto& [path, bytes] : tree(station_.path("DATA")))
    EXPECT_EQ(bytes.find("GPS local"), std::string::npos) << path;
}

// The controller killed at one step of a dump, then a restart whose
// interpreter is killed in one of its commands, then a clean dump: nothing is
// lost, and the clean dump files everything. Each kill point is a test of
// its own, so that they run side by side.
class DumpKilled : public DumpFaults, public ::testing::WithParamInterface<int> {};

// Kill point k: the controller dies before (k even) or after (k odd) its
// command number k / 2 + 1; past the last command, nothing is killed.
constexpr int kKillPoints = 26;

TEST_P(DumpKilled, AtThisStepAndRestarted) {
  const std::string pgm = station_.path("pgm");
  const int k = GetParam();
  // Past the first point, the archive already holds each name the dumps
  // write, with other bytes: the killed steps then include the moves into
  // the versions folder.
  if (k > 0) {
    const std::string before = " " + std::to_string(k - 1);
    EXPECT_EQ(dump({{"r355a.obs", "first obs" + before},
                    {"r355a.nav", "first nav" + before},
                    {"r355b.obs", "second obs" + before},
                    {"remote.sum", "second summary" + before},
                    {"r355c.obs", "clean" + before}}),
              0);
  }
  Files first;
  for (const auto& [name, bytes] : kFirst) first[name] = bytes + " " + std::to_string(k);
  feed(first);
  const pid_t child = ::fork();
  if (child == 0) {
    HookedRunner runner;
    int commands = 0;
    runner.hook = [&](const std::string&, bool after) {
      if (!after) ++commands;
      if ((commands - 1) * 2 + (after ? 1 : 0) == k) ::kill(::getpid(), SIGKILL);
      return false;
    };
    testing::Rig rig(&runner);
    rig.clock.reading = {2026, 12, 21, 14, 5, 33, 0};
    try {
      rig.files.open("qiv1-tue.out", "O", execlog::kChannel);
      DumpState d;
      dump_receiver(rig.s, d);
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  fed(first);
  ASSERT_EQ(sfs::current_path(), pgm);
  expect_nothing_lost_nor_claimed();
  // Then the interpreter killed in the middle of one command of the
  // restarted dump (each command in turn, after 0 to 2 ms), and a clean
  // dump.
  const int delay_us = (k % 3) * 1000;
  const int victim = k % 11 + 1;
  int commands = 0;
  runner_.hook = [&](const std::string& text, bool after) {
    if (after || ++commands != victim) return false;
    const std::string bin = testing::bin_dir() + "/qivcmd";
    char* argv[] = {const_cast<char*>(bin.c_str()), const_cast<char*>("/C"),
                    const_cast<char*>(text.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    ::usleep(useconds_t(delay_us));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return true;
  };
  Files restart;
  for (const auto& [name, bytes] : kSecond) restart[name] = bytes + " " + std::to_string(k);
  dump(restart);  // may end with the error a missing listing or summary gives
  runner_.hook = nullptr;
  expect_nothing_lost_nor_claimed();
  EXPECT_EQ(dump({{"r355c.obs", "clean " + std::to_string(k)}}), 0);
  EXPECT_EQ(d_.data_back, 1);
  EXPECT_EQ(d_.held, 0);
  expect_nothing_lost_nor_claimed();
  // The interrupted copies left no temporary file in the archive for good,
  // and the controller's own summary never reached it.
  for (const auto& [path, bytes] : tree(station_.path("DATA"))) {
    EXPECT_FALSE(path.starts_with(".qivcmd-") || path.starts_with(".column9-")) << path;
    EXPECT_EQ(bytes.find("GPS local"), std::string::npos) << path << " is the controller's summary";
  }
}

INSTANTIATE_TEST_SUITE_P(KillPoint, DumpKilled, ::testing::Range(0, kKillPoints));

// True when `dir` holds a received file (not in a folder).
bool has_r_files(const std::string& dir) {
  for (const auto& [name, bytes] : tree(dir))
    if (name[0] == 'r' && name.find('/') == std::string::npos) return true;
  return false;
}

// A moment of a dump at which the real controller is killed: once
// `reached` holds of the station's root.
struct KillMoment {
  const char* name;
  bool (*reached)(const std::string& root);
};

const KillMoment kKillMoments[] = {
    {"WhileTheDumpProgramRuns",
     [](const std::string& root) {
       return read_file(root + "/pgm/qiv1.out").find("Date :") != std::string::npos;
     }},
    {"OnceTheFilesAreInLocal",
     [](const std::string& root) { return has_r_files(root + "/local"); }},
    {"OnceTheArchiveHasFiles", [](const std::string& root) { return has_r_files(root + "/DATA"); }},
    {"OnceTheHistoryIsWritten",
     [](const std::string& root) { return file_exists(root + "/sum/transfer.sum"); }},
};

// As a test's listing shows it (ctest's names show it too).
void PrintTo(const KillMoment& k, std::ostream* os) { *os << k.name; }

// While one stands, the processes a killed controller leaves running (its
// command leads a session of its own and goes on without it) come back to
// this process, so that a test can wait until every one has ended.
class OrphansComeHere {
 public:
  OrphansComeHere() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~OrphansComeHere() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    all_ended();
  }
  // Reaps what has ended; true once no child of this process is left.
  static bool all_ended() {
    for (;;) {
      const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
      if (pid > 0) continue;
      return pid < 0 && errno == ECHILD;
    }
  }
};

// The real controller killed at one moment of a dump and started again:
// every file the dump program wrote (each run journals them) is kept, and
// the restarted run files them. Each moment is a test of its own.
class ControllerKilled : public ::testing::TestWithParam<KillMoment> {};

TEST_P(ControllerKilled, DuringADumpAndStartedAgain) {
  const KillMoment& k = GetParam();
  testing::Station station;
  const std::string root = station.root(), pgm = station.path("pgm");
  sfs::rename(pgm + "/remote", pgm + "/remote.real");
  write_file(pgm + "/remote",
             "#!/bin/sh\n"
             "\"$(dirname \"$0\")/remote.real\" \"$@\"\n"
             "status=$?\n"
             "d=\"$QIV_TEST_JOURNAL/$$\"\n"
             "mkdir -p \"$d\"\n"
             "for f in r* R*; do [ -f \"$f\" ] && cp \"$f\" \"$d/\"; done\n"
             "exit $status\n");
  ::chmod((pgm + "/remote").c_str(), 0755);
  // A session that is open at the start. On a clock the test moves on, it
  // ends once the run is in it; on the real clock, a few seconds later
  // (time enough for a slow start under a sanitizer).
  testing::SteppedClock clock(root + "/faketime");
  const long ahead = clock.available() ? 600 : 3;
  auto session = [&] {
    const time_t now = clock.now();
    char line[80];
    tm a{}, b{};
    const time_t start = now - 60, end = now + ahead;
    ::gmtime_r(&start, &a);
    ::gmtime_r(&end, &b);
    std::snprintf(line, sizeof line,
                  "sess_01  debut  %02d:%02d:%02d  fin         %02d:%02d:%02d\r\n", a.tm_hour,
                  a.tm_min, a.tm_sec, b.tm_hour, b.tm_min, b.tm_sec);
    write_file(pgm + "/sessions.lst", line);
  };
  std::vector<std::string> env = testing::controller_env(
      root, {"QIV_REMOTE_MODE=slow:0.5", "QIV_TEST_JOURNAL=" + root + "/journal"});
  for (const std::string& e : clock.env()) env.push_back(e);
  // Once the run is in the session (its port line written anew), on to
  // the session's end.
  auto to_the_end = [&] {
    EXPECT_TRUE(testing::eventually([&] { return read_file(root + "/port") == "1\n"; }, 30));
    clock.step(ahead);
  };
  session();
  OrphansComeHere orphans;
  testing::run_qiv1(pgm, env, [&](int pid) {
    to_the_end();
    EXPECT_TRUE(testing::eventually([&] { return k.reached(root); }, 30));
    ::kill(pid, SIGKILL);
  });
  // What the killed run started goes on without it: let it end.
  ASSERT_TRUE(testing::eventually(OrphansComeHere::all_ended, 60));
  session();
  ::unlink((root + "/port").c_str());
  testing::run_qiv1(pgm, env, [&](int pid) {
    to_the_end();
    EXPECT_TRUE(testing::eventually(
        [&] {
          return read_file(pgm + "/qiv1.out").find("mise a jour fichier transfert") !=
                     std::string::npos &&
                 read_file(root + "/port") == "0\n";
        },
        30));
    ::kill(pid, SIGTERM);
  });
  // Every file any run of the dump program wrote is kept, byte for byte.
  const Files data = tree(root + "/DATA"), local = tree(root + "/local"),
              garde = tree(root + "/garde");
  size_t journaled = 0;
  for (const auto& [path, bytes] : tree(root + "/journal")) {
    ++journaled;
    const std::string name = sfs::path(path).filename();
    bool kept = (data.count(name) && data.at(name) == bytes) ||
                (local.count(name) && local.at(name) == bytes);
    for (const auto& [p, b] : data)
      kept = kept || (p.starts_with("versions/" + name + ".") && b == bytes);
    for (const auto& [p, b] : garde) kept = kept || (sfs::path(p).filename() == name && b == bytes);
    EXPECT_TRUE(kept) << name << " is lost";
  }
  EXPECT_GE(journaled, 4u);
  // The restarted run filed everything: nothing waits, nothing is left.
  EXPECT_TRUE(garde.empty());
  for (const auto& [name, bytes] : local) EXPECT_NE(name[0], 'r') << name << " left in local";
  const std::string history = read_file(root + "/sum/transfer.sum");
  EXPECT_NE(history.find("a reussi"), std::string::npos) << history;
}

INSTANTIATE_TEST_SUITE_P(At, ControllerKilled, ::testing::ValuesIn(kKillMoments));

}  // namespace
}  // namespace qiv
