// Writing through a temporary file, comparing bytes and clearing what dead
// processes left: the rules each caller picks, and, with every file
// operation failed in turn, that nothing is ever lost: the final name holds
// the old file or the whole new one, the source is intact, a file is never
// called the same as one that differs, and only a dead process's temporary
// file is ever removed.
#include "platform/safe_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "testing/fakes.h"
#include "testing/fault_sweep.h"
#include "testing/faulty_file_system.h"

namespace qiv::safe_write {
namespace {

using testing::FaultyFileSystem;
using testing::file_exists;
using testing::FsOp;
using testing::read_file;
using testing::SweptFault;
using testing::write_file;

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// A process id that no process has now.
pid_t dead_pid() {
  const pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  ::waitpid(p, nullptr, 0);
  return p;
}

std::string ours(std::string_view start) {
  return std::string(start) + std::to_string(::getpid()) + "-";
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
time_t mtime_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// A boot id that is not this boot's.
std::string another_boot() {
  std::string other = this_boot().tag;
  if (other.empty()) other = std::string(32, '0');
  other[0] = other[0] == 'a' ? 'b' : 'a';
  return other;
}

TEST(SafeWrite, NamesAndTheirOwners) {
  ASSERT_EQ(this_boot().tag.size(), 32u) << "this machine's boot id cannot be read";
  const std::string boot(32, 'c');
  struct Case {
    std::string name;
    std::string_view start;
    Owner owner;
  };
  const Case cases[] = {
      {".qiv1-123-" + boot + "-abcdef", kControllerTemporary, {123, boot}},
      {".qivcmd-4567-" + boot + "-Zz09aB", kCopyTemporary, {4567, boot}},
      // Named as earlier versions named them: the boot not told.
      {".qiv1-123-abcdef", kControllerTemporary, {123, ""}},
      {".qivcmd-4567-Zz09aB", kCopyTemporary, {4567, ""}},
      {".qivcmd-4567-Zz09aB", kControllerTemporary, {}},  // another's
      {".qiv1-essai-12", kControllerTemporary, {}},
      {".qiv1--abc", kControllerTemporary, {}},
      {".qiv1-1234567890-abc", kControllerTemporary, {}},  // ten digits: no process id
      {".qiv1-12", kControllerTemporary, {}},
      {".qiv1-123-" + boot.substr(1) + "-abcdef", kControllerTemporary, {}},  // no boot id
      {".qiv1-123-" + std::string(32, 'C') + "-abcdef", kControllerTemporary, {}},
      {"r1.obs", kControllerTemporary, {}},
  };
  for (const Case& c : cases) {
    const Owner got = temporary_owner(c.name, c.start);
    EXPECT_EQ(got.pid, c.owner.pid) << c.name;
    EXPECT_EQ(got.boot, c.owner.boot) << c.name;
  }
  EXPECT_EQ(delete_aside_owner(".qivdel-321-" + boot), (Owner{321, boot}));
  EXPECT_EQ(delete_aside_owner(".qivdel-321"), (Owner{321, ""}));
  EXPECT_EQ(delete_aside_owner(".qivdel-32x"), Owner{});
  EXPECT_EQ(delete_aside_owner(".qivdel-321-x"), Owner{});
  EXPECT_EQ(delete_aside_owner(".qivdel-"), Owner{});
  EXPECT_EQ(delete_aside_owner(".qivdel-held"), Owner{});
  EXPECT_EQ(delete_aside_owner("qivdel-321"), Owner{});
  // This process's own names say its boot, and are read back as its own.
  const std::string mine = std::to_string(::getpid()) + "-" + this_boot().tag;
  EXPECT_EQ(delete_aside_folder("local"), "local/.qivdel-" + mine);
  EXPECT_EQ(delete_aside_owner(".qivdel-" + mine), (Owner{::getpid(), this_boot().tag}));
  testing::TempDir dir;
  std::string temp;
  const int fd = create_temporary(".", kControllerTemporary, 0644, &temp);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(temp.rfind(".qiv1-" + mine + "-", 0), 0u) << temp;
  EXPECT_EQ(temporary_owner(temp, kControllerTemporary), (Owner{::getpid(), this_boot().tag}));
  EXPECT_EQ(join(".", "a"), "a");
  EXPECT_EQ(join("", "a"), "a");
  EXPECT_EQ(join("d", "a"), "d/a");
  EXPECT_EQ(join("/", "a"), "/a");
  EXPECT_EQ(parent_of("a"), ".");
  EXPECT_EQ(parent_of("/a"), "/");
  EXPECT_EQ(parent_of("../sum/remote.sum"), "../sum");
}

// A temporary file goes when its process is gone, or when its name gives
// another boot of the machine, whatever process has its pid now (this
// very one, in the cases below); one named without the boot goes when it
// last changed before this boot began. Anything else stays.
TEST(SafeWrite, OnlyADeadProcesssTemporaryFilesGo) {
  testing::TempDir dir;
  const std::string dead = std::to_string(dead_pid());
  const std::string live = std::to_string(::getpid());
  const std::string other = another_boot();
  const std::vector<std::string> stay = {
      ".qiv1-" + live + "-" + this_boot().tag + "-abcdef",  // being written
      ".qiv1-" + live + "-abcdef",                          // the same, named without the boot
      ".qivcmd-" + dead + "-abcdef",                        // another start's
      ".qiv1-essai-" + dead,
      "r1.obs",
      ".qiv1-" + dead + "-dir"};
  for (const std::string& n : stay) write_file(n, n);
  std::filesystem::remove(".qiv1-" + dead + "-dir");
  ::mkdir((".qiv1-" + dead + "-dir").c_str(), 0755);  // not a regular file
  ::symlink("r1.obs", (".qiv1-" + dead + "-link").c_str());
  const std::vector<std::string> go = {
      ".qiv1-" + dead + "-gone",                            // its process gone
      ".qiv1-" + dead + "-" + this_boot().tag + "-abcdef",  // the same, named with the boot
      ".qiv1-" + live + "-" + other + "-abcdef",            // a live pid of another boot
  };
  for (const std::string& n : go) write_file(n, "abandoned");
  remove_stale_temporaries(".", kControllerTemporary);
  std::vector<std::string> expected = stay;
  expected.push_back(".qiv1-" + dead + "-link");  // a link is no temporary file of ours
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in("."), expected);
  EXPECT_EQ(read_file("r1.obs"), "r1.obs");

  // Judged in a boot that began an hour from now (so every entry here last
  // changed before it) and in this one: named without the boot, an entry
  // of a live pid is of an earlier boot when it changed before the boot
  // began; named with it, the name says.
  struct Case {
    const char* what;
    std::string name;
    bool directory;
    bool gone_now, gone_later;
  };
  const Case cases[] = {
      {"a temporary named without the boot", ".qiv1-" + live + "-aaaaaa", false, false, true},
      {"a DEL's folder named without the boot", ".qivdel-" + live, true, false, true},
      {"a DEL's folder of another boot", ".qivdel-" + live + "-" + other, true, true, false},
      {"this DEL's own folder", ".qivdel-" + live + "-" + this_boot().tag, true, false, true},
      {"a dead DEL's folder", ".qivdel-" + dead + "-" + this_boot().tag, true, true, true},
  };
  Boot hour_later = this_boot();
  hour_later.tag = other;
  hour_later.began = std::time(nullptr) + 3600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.directory) {
      ASSERT_EQ(::mkdir(c.name.c_str(), 0700), 0);
    } else {
      write_file(c.name, "bytes");
    }
    const Owner owner =
        c.directory ? delete_aside_owner(c.name) : temporary_owner(c.name, kControllerTemporary);
    ASSERT_NE(owner.pid, 0);
    EXPECT_EQ(left_by_the_dead(c.name, owner), c.gone_now) << "in this boot";
    EXPECT_EQ(left_by_the_dead(c.name, owner, hour_later), c.gone_later) << "in a later boot";
    std::filesystem::remove(c.name);
  }
}

TEST(SafeWrite, CompareSaysSameOnlyForTheSameBytes) {
  testing::TempDir dir;
  std::string big(200000, 'q');
  write_file("big1", big);
  write_file("big1b", big);
  big[199999] = 'Q';
  write_file("big2", big);
  write_file("big3", big + "q");
  write_file("short", "receiver data");
  write_file("short2", "receiver data");
  write_file("shorter", "receiver dat");
  write_file("e1", "");
  write_file("e2", "");
  ::symlink("short", "link");
  ::mkdir("dir", 0755);
  ::mkfifo("fifo", 0644);
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"big1", "big1b", true},   {"big1", "big2", false},  // the last byte of the last chunk
      {"big2", "big3", false},   {"big3", "big2", false},  // one longer by a byte
      {"short", "short2", true}, {"short", "shorter", false}, {"e1", "e2", true},
      {"e1", "short", false},    {"short", "link", false},  // a link is not followed
      {"short", "dir", false},   {"short", "fifo", false},    {"short", "missing", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_bytes(c.a, c.b), c.same) << c.a << " " << c.b;
    // From an open descriptor, whose position stays where it was.
    const int fd = ::open(c.a, O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
    EXPECT_EQ(compare(fd, std::string(c.b)), c.same ? 1 : 0) << c.a << " " << c.b;
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 3);
    ::close(fd);
  }
}

TEST(SafeWrite, RulesOfTheWrite) {
  testing::TempDir dir;
  const mode_t before = ::umask(022);
  write_file("source", "new bytes");
  write_file("taken", "old");
  const struct timespec times[2] = {{1500000000, 0}, {1600000000, 0}};
  auto copy_source = [](const std::string& final, const Rules& rules) {
    const int fd = ::open("source", O_RDONLY);
    const Outcome o = copy(fd, final, rules);
    ::close(fd);
    return o;
  };

  // Never replacing: a taken name stays as it is.
  Outcome o = copy_source("taken", Rules{});
  EXPECT_EQ(o.error, -EEXIST);
  EXPECT_EQ(o.step, Step::kRename);
  EXPECT_EQ(read_file("taken"), "old");
  // The bits at the creation, less the umask; the times given.
  Rules archive;
  archive.mode = 0666;
  archive.times = times;
  ASSERT_TRUE(copy_source("fresh", archive).ok());
  EXPECT_EQ(read_file("fresh"), "new bytes");
  EXPECT_EQ(mode_of("fresh"), 0644u);
  EXPECT_EQ(mtime_of("fresh"), 1600000000);
  // Replacing, with exactly the bits given once written.
  Rules copy_rules;
  copy_rules.replace = true;
  copy_rules.temporary = kCopyTemporary;
  copy_rules.mode = 0777;
  copy_rules.mode_after_writing = true;
  ASSERT_TRUE(copy_source("taken", copy_rules).ok());
  EXPECT_EQ(read_file("taken"), "new bytes");
  EXPECT_EQ(mode_of("taken"), 0777u);
  // The last look refuses: the name keeps what it holds.
  Rules careful;
  careful.replace = true;
  careful.may_replace = [] { return false; };
  o = write("other bytes", "taken", careful);
  EXPECT_EQ(o.step, Step::kRename);
  EXPECT_EQ(read_file("taken"), "new bytes");
  // One temporary name used again, even when one was left.
  Rules status;
  status.replace = true;
  status.fixed_temporary = ".status.tmp";
  status.flush = false;
  write_file(".status.tmp", "left by a killed writer, and longer");
  ASSERT_TRUE(write("status", "status", status).ok());
  EXPECT_EQ(read_file("status"), "status");
  // A temporary name taken already (left by an earlier process of this
  // very id) is passed by, not taken for a failure.
  FaultyFileSystem faulty;
  faulty.fail(FsOp::kOpen, 1, EEXIST, false, ".qiv1-");
  {
    FileSystemOverride use(&faulty);
    EXPECT_TRUE(write("again", "again", Rules{}).ok());
  }
  EXPECT_EQ(faulty.failed(), 1);
  EXPECT_EQ(read_file("again"), "again");
  EXPECT_EQ(names_in("."),
            (std::vector<std::string>{"again", "fresh", "source", "status", "taken"}));
  ::umask(before);
}

// The copy is the kernel's where it can be, in one call for a file of
// megabytes; where the kernel or a file system will not copy, or stops
// part way, or copies nothing, the rest goes through reads and writes of a
// megabyte, and the copy is whole either way. The comparison reads each
// file once, a megabyte at a time.
TEST(SafeWrite, CopiesInTheKernelWhereItCanElseByLargeReadsAndWrites) {
  // A file system whose kernel copy answers as the case says (call counts
  // from 1), and counts the calls of each kind.
  struct Counting : LinuxFileSystem {
    std::function<ssize_t(Counting&, int, int, size_t, int)> copy;
    int copies = 0, reads = 0, writes = 0;
    ssize_t copy_range(int in, int out, size_t size) override {
      ++copies;
      return copy ? copy(*this, in, out, size, copies) : LinuxFileSystem::copy_range(in, out, size);
    }
    ssize_t read(int fd, void* b, size_t n) override {
      ++reads;
      return LinuxFileSystem::read(fd, b, n);
    }
    ssize_t pread(int fd, void* b, size_t n, off_t at) override {
      ++reads;
      return LinuxFileSystem::pread(fd, b, n, at);
    }
    ssize_t write(int fd, const void* b, size_t n) override {
      ++writes;
      return LinuxFileSystem::write(fd, b, n);
    }
  };
  using Copy = std::function<ssize_t(Counting&, int, int, size_t, int)>;
  auto refused = [](int e) -> Copy {
    return [e](Counting&, int, int, size_t, int) -> ssize_t { return -e; };
  };
  const std::string bytes = [] {
    std::string b(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < b.size(); ++i) b[i] = char(i * 7 + i / 4096);
    return b;
  }();
  struct Case {
    const char* what;
    Copy copy;
    int most_reads, most_writes;  // of the copy: large chunks, or none
  };
  const Case cases[] = {
      {"the kernel's copy", nullptr, 1, 0},  // one read sees the end
      // Four megabyte reads, the one that sees the end, a last one that
      // finds nothing more.
      {"across file systems on an older kernel", refused(EXDEV), 6, 4},
      {"a file system that will not", refused(EOPNOTSUPP), 6, 4},
      {"a kernel without it", refused(ENOSYS), 6, 4},
      {"a copy the kernel takes as invalid", refused(EINVAL), 6, 4},
      {"a fault part way: the rest read and written",
       [](Counting& fs, int in, int out, size_t, int call) -> ssize_t {
         return call == 1 ? fs.LinuxFileSystem::copy_range(in, out, 1024 * 1024) : -EIO;
       },
       5, 3},
      {"a file system that copies nothing",
       [](Counting&, int, int, size_t, int) -> ssize_t { return 0; }, 6, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    write_file("source", bytes);
    Counting counting;
    counting.copy = c.copy;
    {
      FileSystemOverride use(&counting);
      struct stat st;
      const int fd = open_regular("source", &st);
      ASSERT_GE(fd, 0);
      EXPECT_TRUE(copy(fd, "copy", Rules{}).ok());
      fs().close(fd);
    }
    EXPECT_EQ(read_file("copy"), bytes);
    EXPECT_LE(counting.reads, c.most_reads);
    EXPECT_LE(counting.writes, c.most_writes);
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"copy", "source"}));
    counting.reads = 0;
    {
      FileSystemOverride use(&counting);
      EXPECT_TRUE(same_bytes("source", "copy"));
    }
    // Four megabyte reads a side, and a look past the end of each.
    EXPECT_LE(counting.reads, 2 * 4 + 2);
  }
}

// A file system without the no-replace rename (some network and older
// ones), and one without hard links either: a new name is still taken only
// when free.
TEST(SafeWrite, NeverReplacingWithoutTheNoReplaceRename) {
  struct OldFileSystem : FaultyFileSystem {
    int rename_noreplace(const std::string&, const std::string&) override { return -EINVAL; }
  };
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "with hard links" : "without hard links");
    testing::TempDir dir;
    write_file("taken", "old");
    OldFileSystem old;
    if (!links) old.fail(FsOp::kLink, 1, EPERM, true);
    FileSystemOverride use(&old);
    EXPECT_EQ(write("new", "taken", Rules{}).error, -EEXIST);
    EXPECT_TRUE(write("new", "free", Rules{}).ok());
    EXPECT_EQ(read_file("taken"), "old");
    EXPECT_EQ(read_file("free"), "new");
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"free", "taken"}));
  }
}

// Each operation of the module, with every file operation failed in turn.
TEST(SafeWrite, EveryFaultLosesNothing) {
  const std::string bytes(150000, 'n');
  const struct timespec times[2] = {{1500000000, 0}, {1600000000, 0}};
  struct Row {
    const char* what;
    std::function<void()> lay_out;  // in a fresh directory
    std::function<bool()> act;      // under the faults: true when done
    std::function<void(bool done, const SweptFault&)> check;
  };
  // What is left in `dir` beside the names expected there: only temporary
  // files of this process, and only when removing one failed.
  auto only_left = [](const std::string& dir, std::vector<std::string> expected,
                      std::string_view start, const SweptFault& f) {
    std::vector<std::string> extra;
    for (const std::string& n : names_in(dir)) {
      if (std::find(expected.begin(), expected.end(), n) == expected.end()) extra.push_back(n);
    }
    for (const std::string& n : extra) {
      EXPECT_EQ(n.rfind(ours(start), 0), 0u) << n << " left in " << dir;
      EXPECT_EQ(f.op, FsOp::kUnlink) << n << " left in " << dir;
    }
  };
  auto copy_into = [](const std::string& final, const Rules& rules) {
    struct stat st;
    const int fd = open_regular("source", &st);
    if (fd < 0) return false;
    const bool ok = copy(fd, final, rules).ok();
    fs().close(fd);
    return ok;
  };
  Rules archive;
  archive.mode = 0644;
  archive.times = times;
  Rules copy_rules;
  copy_rules.replace = true;
  copy_rules.temporary = kCopyTemporary;
  copy_rules.mode = 0640;
  copy_rules.mode_after_writing = true;
  copy_rules.times = times;
  Rules summary;
  summary.replace = true;
  summary.may_replace = [] {
    struct stat st;
    return ::lstat("sum/remote.sum", &st) != 0 || S_ISREG(st.st_mode);
  };
  Rules status;
  status.replace = true;
  status.fixed_temporary = ".qiv1.json.tmp";
  status.flush = status.sync_folder = false;
  const pid_t dead = dead_pid();
  const std::string stale = ".qiv1-" + std::to_string(dead) + "-abcdef";
  const std::string live = ours(kControllerTemporary) + "zzzzzz";

  const Row rows[] = {
      {"a copy under a new name",
       [&] {
         write_file("source", bytes);
         ::mkdir("DATA", 0755);
       },
       [&] { return copy_into("DATA/r1.obs", archive); },
       [&](bool done, const SweptFault& f) {
         EXPECT_EQ(read_file("source"), bytes);
         EXPECT_EQ(file_exists("DATA/r1.obs"), done);
         if (done) {
           EXPECT_EQ(read_file("DATA/r1.obs"), bytes);
         }
         only_left("DATA", {"r1.obs"}, kControllerTemporary, f);
       }},
      {"a copy onto a taken name",
       [&] {
         write_file("source", bytes);
         ::mkdir("DATA", 0755);
         write_file("DATA/r1.obs", "old");
       },
       [&] { return copy_into("DATA/r1.obs", archive); },
       [&](bool done, const SweptFault& f) {
         EXPECT_FALSE(done);
         EXPECT_EQ(read_file("source"), bytes);
         EXPECT_EQ(read_file("DATA/r1.obs"), "old");
         only_left("DATA", {"r1.obs"}, kControllerTemporary, f);
       }},
      {"a copy replacing the old file, with its source's bits and times",
       [&] {
         write_file("source", bytes);
         ::mkdir("sum", 0755);
         write_file("sum/remote.sum", "old");
       },
       [&] { return copy_into("sum/remote.sum", copy_rules); },
       [&](bool done, const SweptFault& f) {
         EXPECT_EQ(read_file("source"), bytes);
         EXPECT_EQ(read_file("sum/remote.sum"), done ? bytes : "old");
         if (done && f.op != FsOp::kChmod) {
           EXPECT_EQ(mode_of("sum/remote.sum"), 0640u);
         }
         if (done && f.op != FsOp::kSetTimes) {
           EXPECT_EQ(mtime_of("sum/remote.sum"), 1600000000);
         }
         only_left("sum", {"remote.sum"}, kCopyTemporary, f);
       }},
      {"bytes replacing a regular file",
       [&] {
         ::mkdir("sum", 0755);
         write_file("sum/remote.sum", "old");
       },
       [&] { return write(bytes, "sum/remote.sum", summary).ok(); },
       [&](bool done, const SweptFault& f) {
         EXPECT_EQ(read_file("sum/remote.sum"), done ? bytes : "old");
         only_left("sum", {"remote.sum"}, kControllerTemporary, f);
       }},
      {"the status file through its one temporary name", [&] { write_file("qiv1.json", "old"); },
       [&] { return write(bytes, "qiv1.json", status).ok(); },
       [&](bool done, const SweptFault& f) {
         EXPECT_EQ(read_file("qiv1.json"), done ? bytes : "old");
         std::vector<std::string> left = {"qiv1.json"};
         if (f.op == FsOp::kUnlink) left.push_back(".qiv1.json.tmp");
         for (const std::string& n : names_in("."))
           EXPECT_NE(std::find(left.begin(), left.end(), n), left.end()) << n;
       }},
      {"comparing never calls different files the same",
       [&] {
         write_file("source", bytes);
         write_file("same", bytes);
         write_file("other", bytes.substr(1) + "m");
       },
       [&] {
         EXPECT_FALSE(same_bytes("source", "other"));
         return same_bytes("source", "same");
       },
       [&](bool done, const SweptFault& f) {
         // Only a fault may make the same bytes compare otherwise.
         if (!done) {
           EXPECT_TRUE(f.op == FsOp::kOpen || f.op == FsOp::kRead || f.op == FsOp::kStat);
         }
       }},
      {"only a dead process's temporary file goes",
       [&] {
         write_file("r1.obs", bytes);
         write_file(stale, "abandoned");
         write_file(live, "being written");
       },
       [&] {
         remove_stale_temporaries(".", kControllerTemporary);
         sync_directory(".");
         return !file_exists(stale);
       },
       [&](bool done, const SweptFault& f) {
         EXPECT_EQ(read_file("r1.obs"), bytes);
         EXPECT_EQ(read_file(live), "being written");
         if (!done) {
           EXPECT_TRUE(f.op == FsOp::kList || f.op == FsOp::kUnlink || f.op == FsOp::kStat);
         }
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    {
      testing::TempDir dir;
      row.lay_out();
      const bool done = row.act();
      row.check(done, {FsOp::kOpen, 0, 0, false});
    }
    testing::fail_each_operation([&](FaultyFileSystem& faulty, const SweptFault& f) {
      SCOPED_TRACE(testing::describe(f));
      testing::TempDir dir;
      row.lay_out();
      bool done;
      {
        FileSystemOverride use(&faulty);
        done = row.act();
      }
      row.check(done, f);
    });
  }
}

// The status files' preset: replaced whole or not at all, nothing left behind.
TEST(ReplaceFile, WritesTheWholeContentAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  ASSERT_EQ(replace_file(dir.path(), "qiv1.json", "first\n"), 0);
  ASSERT_EQ(replace_file(dir.path(), "qiv1.json", "second, longer\n"), 0);
  EXPECT_EQ(read_file(dir.path() + "/qiv1.json"), "second, longer\n");
  EXPECT_FALSE(file_exists(dir.path() + "/.qiv1.json.tmp"));
}

TEST(ReplaceFile, AFailedStepKeepsTheOldFileAndRemovesTheTemporaryOne) {
  struct Case {
    FsOp op;
    int error;
  };
  for (const Case c : {Case{FsOp::kOpen, EACCES}, Case{FsOp::kWrite, ENOSPC},
                       Case{FsOp::kClose, EIO}, Case{FsOp::kRename, EXDEV}}) {
    testing::TempDir dir;
    ASSERT_EQ(replace_file(dir.path(), "qiv1.prom", "old\n"), 0);
    FaultyFileSystem faulty;
    faulty.fail(c.op, 1, c.error);
    {
      FileSystemOverride use(&faulty);
      EXPECT_EQ(replace_file(dir.path(), "qiv1.prom", "new\n"), -c.error) << int(c.op);
    }
    EXPECT_EQ(read_file(dir.path() + "/qiv1.prom"), "old\n") << int(c.op);
    EXPECT_FALSE(file_exists(dir.path() + "/.qiv1.prom.tmp")) << int(c.op);
  }
}

TEST(ReplaceFile, AReaderInALoopNeverSeesAPartialFile) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/qiv1.json";
  // Two contents of different lengths, each far more than one write's worth
  // of a torn copy would show.
  const std::string a(70000, 'a'), b(3000, 'b');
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
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(replace_file(dir.path(), "qiv1.json", i % 2 ? a : b), 0);
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace qiv::safe_write
