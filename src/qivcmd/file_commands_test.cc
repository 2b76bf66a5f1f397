#include "qivcmd/file_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "platform/safe_write.h"
#include "qivcmd/command_line.h"
#include "qivcmd/interpreter.h"
#include "qivcmd/messages.h"
#include "testing/fakes.h"
#include "testing/fault_sweep.h"
#include "testing/faulty_file_system.h"

// POSIX leaves this for the program to declare. It follows setenv() and unsetenv(), so
// run_command() hands over the settings as a test has just left them.
extern char** environ;

namespace qiv::cmd {
namespace {

// The write call of a test: the file-system seam's write(), answering
// -errno for a failure.
using WriteCall = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

// A file system whose writes go through the test's call: one without the
// kernel's copy, so every byte copied is written through it.
class WatchedWrites : public LinuxFileSystem {
 public:
  explicit WatchedWrites(WriteCall call) : call_(std::move(call)) {}
  ssize_t write(int fd, const void* data, std::size_t size) override {
    return call_(fd, data, size);
  }
  ssize_t copy_range(int, int, std::size_t) override { return -EXDEV; }

 private:
  WriteCall call_;
};

// Runs one command line as the interpreter does: the command table checks
// its arguments, then the command runs.
int run_command(const std::string& line, Output& out, Output& err) {
  // Built anew for each line: nothing held inside an Interpreter passes from one command to the
  // next, and the environment is taken as it stands at this call.
  Interpreter shell(out, err, Environment::from(environ));
  return shell.run_line(line);
}

using testing::file_exists;
using testing::read_file;
using testing::write_file;

// Lists hidden names too, which is how leftover ".qivcmd-" files come to light. The order is by
// byte value, so "REMOTE.SUM" comes before "r1.obs" and a name starting with a dot before both;
// expected lists must be written in that order. A directory that cannot be opened gives an empty
// list, the same as an empty one.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  // With a null `d` the condition is null at once, so readdir() is never called on it.
  while (const dirent* e = d ? ::readdir(d) : nullptr) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  if (d) ::closedir(d);
  // readdir() promises no order; without the sort the comparisons with fixed lists would depend on
  // the disk.
  std::sort(names.begin(), names.end());
  return names;
}

void set_mtime(const std::string& path, time_t when) {
  // The first entry is the access time, left alone by UTIME_OMIT; the second is the modification
  // time, in whole seconds with no nanoseconds.
  struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Gives -1 when stat() fails, so a missing file never equals the times the tests set. A link is
// followed to its target.
time_t mtime_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// A station's receiving side: pgm, local (the current directory), DATA, sum.
class FileCommands : public ::testing::Test {
 protected:
  // gtest calls this after the fixture's members are built, so dir_ already exists. Ending in
  // `local` makes "..\\DATA" on a command line and "../DATA" in a check the same directory.
  void SetUp() override {
    for (const char* d : {"pgm", "local", "DATA", "sum"}) ::mkdir(d, 0755);
    ::chdir("local");
  }
  // Empties both outputs first, so a check after it sees this run alone. Without `write` the
  // override is given nullptr, which means the kernel's file system, even if the caller had put
  // another in place.
  int copy(const std::string& args, const WriteCall& write = {}) {
    out_.bytes.clear();
    err_.bytes.clear();
    // Declared before the override so that it is destroyed after it: the seam never points at a
    // dead object.
    WatchedWrites watched(write);
    FileSystemOverride use(write ? &watched : nullptr);
    return run_command("COPY " + args, out_, err_);
  }
  // Keeps only the messages; what DEL writes to its normal output is dropped and out_ is left as
  // it was. It sets no override.
  int del(const std::string& args) {
    err_.bytes.clear();
    StringOutput out;
    return run_command("DEL " + args, out, err_);
  }
  testing::TempDir dir_;
  // copy() empties both and del() only err_. A test that calls run_command() itself must clear
  // them wherever it compares the whole text.
  StringOutput out_, err_;
};

// The pattern takes in both cases and names without a dot: "r*.*" matches R2.OBS, rfifo and rdir,
// but not f_dir. Three files are copied and two entries refused, so the status is 1 although the
// count says 3.
TEST_F(FileCommands, CopyPatternIntoDirectoryReplacesKeepsTimeAndSkipsSpecialFiles) {
  write_file("r1.obs", "one");
  write_file("R2.OBS", "two");
  write_file("remote.sum", "new summary\r\n");
  write_file("f_dir", "not an r file");
  ::mkdir("rdir", 0755);
  ASSERT_EQ(::mkfifo("rfifo", 0644), 0);  // would hang a reader that opened it
  // A time well in the past, so a copy stamped with the moment of copying cannot pass for one that
  // kept its source's time.
  set_mtime("r1.obs", 1700000000);
  ::chmod("R2.OBS", 0640);
  write_file("../DATA/REMOTE.SUM", "old summary");

  EXPECT_EQ(copy("r*.* ..\\DATA"), 1) << "something was skipped";
  // The bytes are those of the DOS code page, where 0x82 is é. The names come in byte order,
  // R2.OBS first.
  EXPECT_EQ(out_.bytes, "R2.OBS\r\nr1.obs\r\nremote.sum\r\n3 fichier(s) copi\x82(s)\r\n");
  EXPECT_NE(err_.bytes.find("rfifo"), std::string::npos);
  EXPECT_NE(err_.bytes.find("rdir"), std::string::npos);
  // A name that differs only in case is another file: REMOTE.SUM stays.
  EXPECT_EQ(names_in("../DATA"),
            (std::vector<std::string>{"R2.OBS", "REMOTE.SUM", "r1.obs", "remote.sum"}));
  EXPECT_EQ(read_file("../DATA/REMOTE.SUM"), "old summary");
  EXPECT_EQ(read_file("../DATA/remote.sum"), "new summary\r\n");
  EXPECT_EQ(read_file("../DATA/r1.obs"), "one");
  EXPECT_EQ(mtime_of("../DATA/r1.obs"), 1700000000);
  struct stat st;
  ASSERT_EQ(::stat("../DATA/R2.OBS", &st), 0);
  // The mask drops the file-type bits, leaving the permissions alone. 0640 gives others no access,
  // unlike what a plain creation mode such as 0644 would leave.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Case counts differently by the kind of destination. Into a directory, a source keeps its exact
// name; a destination written as a file name finds an existing file of any case, and that file
// keeps its own spelling: COPIE.TXT lands in copie.txt.
TEST_F(FileCommands, CopySingleSourceToDirectoryOrFileName) {
  write_file("remote.sum", "summary");
  EXPECT_EQ(copy("..\\local\\remote.sum ..\\sum"), 0);
  // The source is echoed as it was typed, path included, not as the bare name it gets in the
  // destination.
  EXPECT_EQ(out_.bytes, "..\\local\\remote.sum\r\n1 fichier(s) copi\x82(s)\r\n");
  EXPECT_EQ(read_file("../sum/remote.sum"), "summary");

  EXPECT_EQ(copy("remote.sum ..\\sum\\copie.txt"), 0);
  EXPECT_EQ(read_file("../sum/copie.txt"), "summary");

  // New bytes, so that the next copy cannot be satisfied by finding an identical file.
  write_file("remote.sum", "second");
  EXPECT_EQ(copy("remote.sum ..\\sum\\COPIE.TXT"), 0) << "an existing file of any case is replaced";
  EXPECT_EQ(names_in("../sum"), (std::vector<std::string>{"copie.txt", "remote.sum"}));
  EXPECT_EQ(read_file("../sum/copie.txt"), "second");

  // A directory as source stands for its files.
  EXPECT_EQ(copy("..\\sum ..\\DATA"), 0);
  EXPECT_EQ(names_in("../DATA"), (std::vector<std::string>{"copie.txt", "remote.sum"}));
}

TEST_F(FileCommands, SeveralSourcesOntoOneFileCopyNothing) {
  write_file("r1.obs", "one");
  write_file("r2.obs", "two");
  write_file("../DATA/target", "precious");
  // The pattern expands to two files while `target` is a regular file, so the refusal has to come
  // before the first write: otherwise r1.obs would already have replaced it.
  EXPECT_EQ(copy("r*.* ..\\DATA\\target"), 1);
  EXPECT_EQ(read_file("../DATA/target"), "precious");
  EXPECT_NE(err_.bytes.find("rien n'est copi\x82"), std::string::npos);
  EXPECT_EQ(out_.bytes, "0 fichier(s) copi\x82(s)\r\n");

  // Here the destination does not exist at all. Several sources neither create it as a file nor
  // make a directory of that name.
  EXPECT_EQ(copy("r1.obs r2.obs ..\\DATA\\new"), 1);
  EXPECT_FALSE(file_exists("../DATA/new"));
  EXPECT_EQ(names_in("../DATA"), std::vector<std::string>{"target"});
}

// Each line must end with status 1 and its own message, and together they must leave no trace in
// DATA. The FIFO has no writer: a COPY that opened it for reading in the ordinary way would block
// instead of failing a check.
TEST_F(FileCommands, CopyRefusals) {
  write_file("a.txt", "content");
  ::mkfifo("rfifo", 0644);
  struct Case {
    const char* args;
    const char* message;
  };
  // The bytes 0x88 and 0x8a are ê and è in the DOS code page. The paths in the messages keep the
  // backslashes of the command line, although the files are reached by Linux paths.
  const Case cases[] = {
      {"x*.* ..\\DATA", "Fichier introuvable - x*.*"},
      {"missing.txt ..\\DATA", "Fichier introuvable - missing.txt"},
      {"rfifo ..\\DATA", "ce n'est pas un fichier ordinaire - rfifo"},
      {"a.txt .", "lui-m\x88me"},
      {"a.txt", "lui-m\x88me"},  // no destination: the current directory
      {"a.txt ..\\nowhere\\", "introuvable - ..\\nowhere\\"},
      {"a.txt ..\\nowhere\\b.txt", "Chemin d'acc\x8as introuvable - ..\\nowhere\\b.txt"},
      {"a.txt ..\\DATA\\*.txt", "Nom de destination non valide"},
      {"a.txt C:\\DATA", "lecteur"},
      {"a.txt ..\\DATA /Z", "Param\x8atre non valide - /Z"},
      {"", "Param\x8atre manquant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(copy(c.args), 1);
    EXPECT_NE(err_.bytes.find(c.message), std::string::npos) << err_.bytes;
  }
  EXPECT_EQ(read_file("a.txt"), "content") << "never truncated by a copy onto itself";
  // Checked once after all the rows: none of the refusals may have left a file, whole or
  // temporary, in the destination.
  EXPECT_TRUE(names_in("../DATA").empty());
}

TEST_F(FileCommands, CopyWritesUnderTemporaryNameUntilFlushed) {
  write_file("remote.sum", std::string(200000, 'n'));
  write_file("../sum/remote.sum", "old");
  std::vector<std::string> seen_during_write;
  std::string final_during_write;
  // Looks at the destination from inside the write, the one moment when the temporary file exists.
  // It runs at every write, so the two variables end up holding what the last one saw.
  const WriteCall watch = [&](int fd, const void* data, std::size_t size) {
    seen_during_write = names_in("../sum");
    final_during_write = read_file("../sum/remote.sum");
    return LinuxFileSystem().write(fd, data, size);
  };
  EXPECT_EQ(copy("remote.sum ..\\sum", watch), 0);
  // Must stop the test on failure, since the next line indexes the list. The two names are the
  // temporary and remote.sum, the one with the leading dot sorting first.
  ASSERT_EQ(seen_during_write.size(), 2u);
  EXPECT_EQ(seen_during_write[0].rfind(".qivcmd-", 0), 0u) << seen_during_write[0];
  EXPECT_EQ(final_during_write, "old") << "the final name keeps the old file while copying";
  EXPECT_EQ(read_file("../sum/remote.sum"), std::string(200000, 'n'));
  EXPECT_EQ(names_in("../sum"), std::vector<std::string>{"remote.sum"}) << "no temporary left";
}

TEST_F(FileCommands, DiskFullKeepsOldFileAndRemovesTemporary) {
  // More than one write's worth, so a first write can go in.
  write_file("remote.sum", std::string(3 << 20, 'n'));
  struct Case {
    const char* what;
    WriteCall write;
  };
  int calls = 0;
  const Case cases[] = {
      {"ENOSPC after a first block",
       [&](int fd, const void* data, std::size_t size) -> ssize_t {
         if (calls++ == 0) return LinuxFileSystem().write(fd, data, size);
         return -ENOSPC;
       }},
      {"short write",
       [&](int fd, const void* data, std::size_t size) -> ssize_t {
         return calls++ == 0 ? LinuxFileSystem().write(fd, data, size / 2) : 0;
       }},
      {"EDQUOT at once", [&](int, const void*, std::size_t) -> ssize_t { return -EDQUOT; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls = 0;
    write_file("../sum/remote.sum", "old");
    EXPECT_EQ(copy("remote.sum ..\\sum", c.write), 1);
    EXPECT_NE(err_.bytes.find("Disque plein"), std::string::npos) << err_.bytes;
    EXPECT_EQ(out_.bytes, "0 fichier(s) copi\x82(s)\r\n");
    EXPECT_EQ(read_file("../sum/remote.sum"), "old");
    EXPECT_EQ(names_in("../sum"), std::vector<std::string>{"remote.sum"});
  }
}

// Each file operation of COPY failed in turn through the file-system seam:
// the interpreter says what failed, and nothing is lost: the source is
// intact, no temporary file is left, and the destination is as it was.
TEST_F(FileCommands, AFailedStepOfCopyLosesNothing) {
  using qiv::testing::FaultyFileSystem;
  using qiv::testing::FsOp;
  const std::string source(200000, 'n');
  write_file("remote.sum", source);
  const std::string shown = "..\\sum\\remote.sum";
  struct Fault {
    FsOp op;
    int error;
    const char* path_has;
    bool persistent = false;
  };
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    bool kernel_copy;  // false: a file system without it, reads and writes
    std::string err;
  };
  const Case cases[] = {
      {"source refused",
       {{FsOp::kOpen, EACCES, "remote.sum"}},
       true,
       std::string(msg::kAccessDenied) + " - remote.sum"},
      {"source unreadable",
       {{FsOp::kRead, EIO, "remote.sum"}},
       false,
       std::string(msg::kReadError) + " - remote.sum"},
      {"temporary not created",
       {{FsOp::kOpen, ENOSPC, ".qivcmd-"}},
       true,
       std::string(msg::kDiskFull) + " - " + shown},
      {"temporary on a read-only disk",
       {{FsOp::kOpen, EROFS, ".qivcmd-"}},
       true,
       std::string(msg::kAccessDenied) + " - " + shown},
      {"write fault",
       {{FsOp::kWrite, EIO, ".qivcmd-"}},
       false,
       std::string(msg::kWriteError) + " - " + shown},
      {"disk full on flush",
       {{FsOp::kFsync, ENOSPC, ".qivcmd-"}},
       true,
       std::string(msg::kDiskFull) + " - " + shown},
      {"flush fault",
       {{FsOp::kFsync, EIO, ".qivcmd-"}},
       true,
       std::string(msg::kWriteError) + " - " + shown},
      {"close fault",
       {{FsOp::kClose, EIO, ".qivcmd-"}},
       true,
       std::string(msg::kWriteError) + " - " + shown},
      {"rename refused",
       {{FsOp::kRename, EACCES, ".qivcmd-"}},
       true,
       std::string(msg::kAccessDenied) + " - " + shown},
      {"rename fault",
       {{FsOp::kRename, EIO, ".qivcmd-"}},
       true,
       std::string(msg::kCannotCreate) + " - " + shown},
      // The kernel's copy fails, and so does what takes its place: the
      // fault is told by the read or the write that meets it.
      {"the disk full for the kernel's copy and the writes",
       {{FsOp::kCopy, ENOSPC, ".qivcmd-", true}, {FsOp::kWrite, ENOSPC, ".qivcmd-", true}},
       true,
       std::string(msg::kDiskFull) + " - " + shown},
      {"the source unreadable for the kernel's copy and the reads",
       {{FsOp::kCopy, EIO, "remote.sum\n", true}, {FsOp::kRead, EIO, "remote.sum", true}},
       true,
       std::string(msg::kReadError) + " - remote.sum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("../sum/remote.sum", "old");
    FaultyFileSystem faulty;
    faulty.kernel_copy = c.kernel_copy;
    for (const Fault& f : c.faults) faulty.fail(f.op, 1, f.error, f.persistent, f.path_has);
    out_.bytes.clear();
    err_.bytes.clear();
    int status;
    {
      FileSystemOverride use(&faulty);
      status = run_command("COPY remote.sum ..\\sum", out_, err_);
    }
    EXPECT_GE(faulty.failed(), 1) << "the chosen operation was reached";
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err_.bytes, c.err + "\r\n");
    EXPECT_EQ(out_.bytes, "0 fichier(s) copi\x82(s)\r\n");
    EXPECT_EQ(read_file("remote.sum"), source);
    EXPECT_EQ(read_file("../sum/remote.sum"), "old");
    EXPECT_EQ(names_in("../sum"), std::vector<std::string>{"remote.sum"}) << "no temporary left";
  }
}

// COPY and the guarded DEL with every file operation failed in turn:
// whatever fails, each source is intact, each destination holds its old
// file or the whole new one, a file goes only when the archive holds its
// bytes, and only a temporary file that could not be removed is left (it
// carries this process's id, for a later COPY to remove).
TEST_F(FileCommands, EveryFaultOfCopyOrGuardedDelLosesNothing) {
  using qiv::testing::FaultyFileSystem;
  using qiv::testing::FsOp;
  using qiv::testing::SweptFault;
  const std::string big(150000, 'n');
  const std::string temporary =
      ".qivcmd-" + std::to_string(::getpid()) + "-" + safe_write::this_boot().tag + "-";
  // The names in `dir` beyond `expected`: only temporary files of this
  // process, and only when a removal failed.
  auto only_left = [&](const std::string& dir, const std::vector<std::string>& expected,
                       const SweptFault& f) {
    for (const std::string& n : names_in(dir)) {
      if (std::find(expected.begin(), expected.end(), n) != expected.end()) continue;
      EXPECT_EQ(n.rfind(temporary, 0), 0u) << n << " left in " << dir;
      EXPECT_EQ(f.op, FsOp::kUnlink) << n << " left in " << dir;
    }
  };
  struct Row {
    const char* what;
    std::function<void()> lay_out;  // in local, beside pgm, DATA and sum
    const char* line;
    std::function<void(int status, const SweptFault&)> check;
  };
  const Row rows[] = {
      {"a file over an older one",
       [&] {
         write_file("remote.sum", big);
         write_file("../sum/remote.sum", "old");
       },
       "COPY remote.sum ..\\sum",
       [&](int status, const SweptFault& f) {
         EXPECT_EQ(read_file("remote.sum"), big);
         EXPECT_EQ(read_file("../sum/remote.sum"), status == 0 ? big : "old");
         only_left("../sum", {"remote.sum"}, f);
       }},
      {"received files into the archive",
       [&] {
         write_file("r1.obs", big);
         write_file("r2.obs", "second");
         write_file("r3.obs", "third");
         write_file("../DATA/r2.obs", "an older second");
         write_file("../DATA/r3.obs", "third");
       },
       "COPY r*.* ..\\DATA",
       [&](int, const SweptFault& f) {
         EXPECT_EQ(read_file("r1.obs"), big);
         EXPECT_EQ(read_file("r2.obs"), "second");
         EXPECT_EQ(read_file("r3.obs"), "third");
         if (file_exists("../DATA/r1.obs")) {
           EXPECT_EQ(read_file("../DATA/r1.obs"), big);
         }
         const std::string second = read_file("../DATA/r2.obs");
         EXPECT_TRUE(second == "second" || second == "an older second") << second;
         EXPECT_EQ(read_file("../DATA/r3.obs"), "third");
         only_left("../DATA", {"r1.obs", "r2.obs", "r3.obs"}, f);
       }},
      {"the guarded DEL",
       [&] {
         write_file("r1.obs", big);
         write_file("../DATA/r1.obs", big);
         write_file("r2.obs", "changed since");
         write_file("../DATA/r2.obs", "changed SINCE");  // of the same size
         write_file("r3.obs", "never archived");
         ::setenv(safe_write::kDeleteGuard, std::filesystem::absolute("../DATA").c_str(), 1);
       },
       "DEL r*.*",
       [&](int, const SweptFault&) {
         ::unsetenv(safe_write::kDeleteGuard);
         // A file is in local, or where an interrupted DEL leaves it (the
         // controller takes it back), or gone only when the archive holds it.
         const std::string aside = safe_write::delete_aside_folder(".") + "/";
         for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
                  {"r1.obs", big}, {"r2.obs", "changed since"}, {"r3.obs", "never archived"}}) {
           if (file_exists(name)) {
             EXPECT_EQ(read_file(name), bytes) << name;
           } else if (file_exists(aside + name)) {
             EXPECT_EQ(read_file(aside + name), bytes) << name;
           } else {
             EXPECT_EQ(read_file("../DATA/" + name), bytes) << name << " is lost";
           }
         }
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    qiv::testing::fail_each_operation([&](FaultyFileSystem& faulty, const SweptFault& f) {
      SCOPED_TRACE(qiv::testing::describe(f));
      testing::TempDir dir;
      for (const char* d : {"pgm", "local", "DATA", "sum"}) ::mkdir(d, 0755);
      ::chdir("local");
      row.lay_out();
      StringOutput out, err;
      int status;
      {
        FileSystemOverride use(&faulty);
        status = run_command(row.line, out, err);
      }
      EXPECT_EQ(status != 0, !err.bytes.empty()) << "a failure is said: " << err.bytes;
      row.check(status, f);
      ::chdir("..");
    });
  }
}

// A destination entry that is not a regular file is never written through
// nor replaced.
TEST_F(FileCommands, CopyOntoAnythingButARegularFileIsRefused) {
  write_file("r1.obs", "new");
  write_file("../pgm/precious", "precious");
  ::mkdir("../DATA/sub", 0755);
  struct Case {
    const char* what;
    std::function<void()> make;  // puts something under ../DATA/r1.obs
    bool named;                  // also refused when named as the destination itself
  };
  const Case cases[] = {
      {"symbolic link", [] { ::symlink("../pgm/precious", "../DATA/r1.obs"); }, true},
      {"dangling link", [] { ::symlink("../pgm/nowhere", "../DATA/r1.obs"); }, true},
      {"FIFO", [] { ::mkfifo("../DATA/r1.obs", 0644); }, true},
      // Named, a directory is where the copy goes.
      {"directory", [] { ::mkdir("../DATA/r1.obs", 0755); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    for (const char* args : {"r1.obs ..\\DATA", "r1.obs ..\\DATA\\r1.obs"}) {
      if (!c.named && std::string(args).ends_with("r1.obs")) continue;
      EXPECT_EQ(copy(args), 1) << args;
      EXPECT_NE(err_.bytes.find("Ignor\x82"), std::string::npos) << err_.bytes;
    }
    struct stat st;
    EXPECT_EQ(::lstat("../DATA/r1.obs", &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file("../pgm/precious"), "precious");
    EXPECT_FALSE(file_exists("../pgm/nowhere"));
    ::unlink("../DATA/r1.obs");
    ::rmdir("../DATA/r1.obs");
  }
  EXPECT_EQ(names_in("../DATA"), std::vector<std::string>{"sub"}) << "no temporary left";
}

TEST_F(FileCommands, CopyLeavesAnIdenticalFileAndRemovesStaleTemporaries) {
  write_file("r1.obs", "same");
  write_file("../DATA/r1.obs", "same");
  set_mtime("../DATA/r1.obs", 1600000000);
  // Left by COPY processes: one long gone, one alive (this test), of this
  // boot and named as earlier versions named them, one whose pid is alive
  // but of another boot of the machine (its process died in a power cut),
  // one of unknown make.
  const pid_t gone = [] {
    const pid_t p = ::fork();
    if (p == 0) ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
  }();
  const std::string pid = std::to_string(::getpid());
  std::string other_boot = safe_write::this_boot().tag;
  ASSERT_EQ(other_boot.size(), 32u);
  other_boot[0] = other_boot[0] == 'a' ? 'b' : 'a';
  const std::string stale = ".qivcmd-" + std::to_string(gone) + "-abcdef";
  const std::string live = ".qivcmd-" + pid + "-" + safe_write::this_boot().tag + "-abcdef";
  const std::string live_old = ".qivcmd-" + pid + "-abcdef";
  const std::string other = ".qivcmd-" + pid + "-" + other_boot + "-abcdef";
  write_file("../DATA/" + stale, std::string(100000, 'x'));
  write_file("../DATA/" + live, "being written");
  write_file("../DATA/" + live_old, "being written");
  write_file("../DATA/" + other, "cut by a power failure");
  write_file("../DATA/.qivcmd-other", "unknown");

  EXPECT_EQ(copy("r1.obs ..\\DATA"), 0);
  EXPECT_EQ(out_.bytes, "r1.obs\r\n1 fichier(s) copi\x82(s)\r\n");
  EXPECT_EQ(mtime_of("../DATA/r1.obs"), 1600000000) << "not written again";
  EXPECT_EQ(names_in("../DATA"),
            (std::vector<std::string>{live, live_old, ".qivcmd-other", "r1.obs"}));
}

// Under the controller's guard DEL removes only what the archive holds byte
// for byte at the moment of removal.
TEST_F(FileCommands, GuardedDelRemovesOnlyWhatTheArchiveHolds) {
  write_file("r1.obs", "archived");
  write_file("../DATA/r1.obs", "archived");
  write_file("r2.obs", "changed since");
  write_file("../DATA/r2.obs", "changed");
  write_file("r3.obs", "never archived");
  write_file("R4.OBS", "case");
  write_file("../DATA/r4.obs", "case");  // another name in the archive
  write_file("r5.obs", "still being written");
  write_file("../DATA/r5.obs", "still being written");
  ::symlink("../DATA/r1.obs", "rlink");
  const int writer = ::open("r5.obs", O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  const std::string archive = std::filesystem::absolute("../DATA").string();
  ::setenv(safe_write::kDeleteGuard, archive.c_str(), 1);
  const int status = del("r*.*");
  ::unsetenv(safe_write::kDeleteGuard);
  ::close(writer);

  EXPECT_EQ(status, 1);
  EXPECT_EQ(names_in("."),
            (std::vector<std::string>{"R4.OBS", "r2.obs", "r3.obs", "r5.obs", "rlink"}));
  EXPECT_EQ(read_file("r2.obs"), "changed since");
  EXPECT_EQ(read_file("r5.obs"), "still being written");
  for (const char* kept : {"r2.obs", "r3.obs", "R4.OBS", "rlink"})
    EXPECT_NE(err_.bytes.find(kept), std::string::npos) << kept << ": " << err_.bytes;
  // Without the guard, DEL is the plain one.
  EXPECT_EQ(del("r*.*"), 0);
  EXPECT_TRUE(names_in(".").empty());
}

// Under the controller's keep setting COPY never replaces a file with other
// bytes, there before or put there while it copies; without it (unset or
// empty) COPY replaces as always.
TEST_F(FileCommands, CopyUnderTheKeepSettingNeverReplacesOtherBytes) {
  // Writes `bytes` at a destination just before COPY's rename into it.
  class ArrivesMeanwhile : public LinuxFileSystem {
   public:
    std::string bytes;
    int rename_noreplace(const std::string& from, const std::string& to) override {
      if (!bytes.empty()) write_file(to, bytes);
      return LinuxFileSystem::rename_noreplace(from, to);
    }
  };
  struct Case {
    const char* keep;        // the setting; nullptr: unset
    const char* in_archive;  // the archive's r1.obs before; nullptr: none
    const char* meanwhile;   // put there while COPY copies; "" : nothing
    const char* after;       // the archive's r1.obs after
    bool kept;               // COPY says it left it
  };
  const Case cases[] = {
      {"1", "older", "", "older", true},    {"1", "new", "", "new", false},
      {"1", nullptr, "", "new", false},     {"1", nullptr, "arrived", "arrived", true},
      {nullptr, "older", "", "new", false}, {"", "older", "", "new", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keep ? c.keep : "unset") + " " +
                 (c.in_archive ? c.in_archive : "-") + " " + c.meanwhile);
    ::unlink("../DATA/r1.obs");
    if (c.in_archive) write_file("../DATA/r1.obs", c.in_archive);
    write_file("r1.obs", "new");
    if (c.keep) ::setenv(safe_write::kCopyKeep, c.keep, 1);
    ArrivesMeanwhile meanwhile;
    meanwhile.bytes = c.meanwhile;
    int status = 0;
    {
      // (copy() would put the kernel's file system back.)
      FileSystemOverride use(&meanwhile);
      out_.bytes.clear();
      err_.bytes.clear();
      status = run_command("COPY r*.* ..\\DATA", out_, err_);
    }
    ::unsetenv(safe_write::kCopyKeep);
    EXPECT_EQ(status, c.kept ? 1 : 0);
    EXPECT_EQ(read_file("../DATA/r1.obs"), c.after);
    EXPECT_EQ(read_file("r1.obs"), "new");
    const std::string said = std::string(msg::kDestinationKept) + " - ..\\DATA\\r1.obs\r\n";
    EXPECT_EQ(err_.bytes, c.kept ? said : "");
    EXPECT_EQ(names_in("../DATA"), std::vector<std::string>{"r1.obs"}) << "no temporary left";
  }
}

// Under the controller's hold setting DEL moves each file into the folder
// it names, never over a file there, and removes links as always.
TEST_F(FileCommands, HoldingDelMovesFilesAsideNeverOverOne) {
  // Not created here: DEL has to make the folder when it moves the first file.
  const std::string hold = std::filesystem::absolute(".qivdel-held").string();
  write_file("remote.sum", "late");
  ::symlink("../DATA", "rlink");
  ::setenv(safe_write::kDeleteHold, hold.c_str(), 1);
  // A held file counts as done, so the status is 0 even though a line on `err` tells where it
  // went.
  EXPECT_EQ(del("remote.sum rlink"), 0);
  EXPECT_EQ(err_.bytes, std::string(msg::kHeldForController) + " - remote.sum\r\n");
  EXPECT_EQ(names_in("."), std::vector<std::string>{".qivdel-held"});
  EXPECT_EQ(read_file(hold + "/remote.sum"), "late");
  write_file("remote.sum", "later");
  // The folder still holds the first remote.sum, so the move is refused; both versions must
  // survive, each in its place.
  EXPECT_EQ(del("remote.sum"), 1);
  EXPECT_NE(err_.bytes.find("remote.sum"), std::string::npos);
  EXPECT_EQ(read_file("remote.sum"), "later");
  EXPECT_EQ(read_file(hold + "/remote.sum"), "late");
  ::unsetenv(safe_write::kDeleteHold);
  // Without it, DEL is the plain one.
  EXPECT_EQ(del("remote.sum"), 0);
  EXPECT_FALSE(file_exists("remote.sum"));
}

TEST_F(FileCommands, DelRemovesFilesAndLinksOnly) {
  write_file("r1.obs", "x");
  write_file("remote.sum", "x");
  write_file("f_dir", "x");
  ::mkdir("rdir", 0755);
  write_file("rdir/inside", "kept");
  write_file("../DATA/target", "kept");
  ::symlink("../DATA/target", "rlink");
  ::symlink("../DATA", "rdirlink");
  ::symlink("nowhere", "rdangling");
  ::mkfifo("rfifo", 0644);

  // The three links go, including the one to a directory and the dangling one, while their targets
  // stay. The FIFO alone makes the status 1.
  EXPECT_EQ(del("r*.*"), 1) << "the FIFO was reported";
  EXPECT_EQ(names_in("."), (std::vector<std::string>{"f_dir", "rdir", "rfifo"}));
  EXPECT_EQ(read_file("rdir/inside"), "kept");
  EXPECT_EQ(read_file("../DATA/target"), "kept") << "a link's target is never touched";
  EXPECT_NE(err_.bytes.find("rfifo"), std::string::npos);
  EXPECT_EQ(err_.bytes.find("rdir"), std::string::npos) << "a directory matched by a wildcard";

  // The same directory that the wildcard passed over in silence is an error once it is named
  // outright.
  EXPECT_EQ(del("rdir"), 1);
  EXPECT_NE(err_.bytes.find("r\x82pertoire - rdir"), std::string::npos) << err_.bytes;
  EXPECT_TRUE(file_exists("rdir/inside"));
}

TEST_F(FileCommands, DelNamesAndMisses) {
  write_file("remote.sum", "a");
  write_file("REMOTE.SUM", "b");
  // With both spellings present the exact one wins; the next DEL of the same name finds no exact
  // match and takes REMOTE.SUM.
  EXPECT_EQ(del("..\\local\\remote.sum"), 0);
  EXPECT_EQ(names_in("."), std::vector<std::string>{"REMOTE.SUM"}) << "the exact name only";
  EXPECT_EQ(del("remote.sum"), 0);
  EXPECT_TRUE(names_in(".").empty());

  struct Case {
    const char* args;
    const char* message;
  };
  // Run with the directory already empty, so the misses are real ones and not the effect of a file
  // kept.
  const Case cases[] = {
      {"remote.sum", "Fichier introuvable - remote.sum"},
      {"r*.*", "Fichier introuvable - r*.*"},
      {"..\\nowhere\\*.*", "Chemin d'acc\x8as introuvable"},
      {"", "Param\x8atre manquant"},
      {"C:f_dir", "lecteur"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(del(c.args), 1);
    EXPECT_NE(err_.bytes.find(c.message), std::string::npos) << err_.bytes;
  }
  ::mkdir("rdir", 0755);
  // The directory gets no message of its own, but since nothing was there to delete the pattern is
  // still reported as not found.
  EXPECT_EQ(del("r*.*"), 1) << "only a directory matched";
  EXPECT_NE(err_.bytes.find("Fichier introuvable"), std::string::npos);
}

TEST_F(FileCommands, Rename) {
  write_file("a.txt", "a");
  write_file("B.TXT", "b");
  struct Case {
    const char* args;
    int status;
    const char* message;
  };
  // The order matters, as all rows share the same two files. The refusals come first and must
  // leave a.txt in place; then A.TXT finds it and makes it c.txt, which the last row turns into
  // C.TXT. That one is allowed because the name already there is the entry itself.
  const Case cases[] = {
      {"a.txt b.txt", 1, "existe d\x82j\x85"},  // B.TXT is that name too
      {"a.txt ..\\x.txt", 1, "Syntaxe"},
      {"a.txt *.bak", 1, "Nom de destination"},
      {"*.txt c.txt", 1, "Plusieurs fichiers"},
      {"none.txt c.txt", 1, "Fichier introuvable"},
      {"a.txt", 1, "manquant"},
      {"A.TXT c.txt", 0, ""},
      {"c.txt C.TXT", 0, ""},  // a change of case only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    err_.bytes.clear();
    EXPECT_EQ(run_command(std::string("REN ") + c.args, out_, err_), c.status);
    // An empty message marks a row that should succeed; only its status is checked.
    if (*c.message) {
      EXPECT_NE(err_.bytes.find(c.message), std::string::npos) << err_.bytes;
    }
  }
  EXPECT_EQ(names_in("."), (std::vector<std::string>{"B.TXT", "C.TXT"}));
  EXPECT_EQ(read_file("C.TXT"), "a");
  EXPECT_EQ(read_file("B.TXT"), "b");
}

// One sequence, each step resting on the one before: the directory is made, refused a second time,
// filled, refused removal, emptied, removed, and then missing. Since err_ is not cleared, each
// check searches for a text of its own.
TEST_F(FileCommands, MakeAndRemoveDirectories) {
  EXPECT_EQ(run_command("MD nouveau", out_, err_), 0);
  EXPECT_EQ(run_command("MD NOUVEAU", out_, err_), 1) << "found without regard to case";
  EXPECT_NE(err_.bytes.find("existe d\x82j\x85"), std::string::npos);
  // The parent `a` does not exist, and MD does not create it on the way.
  EXPECT_EQ(run_command("MD a\\b", out_, err_), 1);
  write_file("nouveau/f", "");
  EXPECT_EQ(run_command("RD nouveau", out_, err_), 1);
  EXPECT_NE(err_.bytes.find("non vide"), std::string::npos);
  ::unlink("nouveau/f");
  EXPECT_EQ(run_command("RD Nouveau", out_, err_), 0);
  EXPECT_EQ(run_command("RD nouveau", out_, err_), 1);
  EXPECT_NE(err_.bytes.find("R\x82pertoire non valide"), std::string::npos);
}

TEST_F(FileCommands, TypeStopsAtEndMarkAndNeverOpensFifos) {
  write_file("remote.sum", std::string("ligne 1\r\nligne 2\r\n\x1a"
                                       "apr\x8as",
                                       22));
  ::mkfifo("rfifo", 0644);
  EXPECT_EQ(run_command("TYPE REMOTE.SUM", out_, err_), 0);
  EXPECT_EQ(out_.bytes, "ligne 1\r\nligne 2\r\n");
  EXPECT_EQ(run_command("TYPE rfifo", out_, err_), 1);
  EXPECT_NE(err_.bytes.find("pas un fichier ordinaire"), std::string::npos);
  EXPECT_EQ(run_command("TYPE none", out_, err_), 1);
}

}  // namespace
}  // namespace qiv::cmd
