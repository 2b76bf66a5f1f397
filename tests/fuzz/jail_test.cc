// The confinement the interpreter's fuzzers rely on: whatever path a
// command gives, nothing outside the jail is written, removed, renamed,
// entered or run, and the bound on written bytes holds. The harnesses run
// as whoever starts them, root included, so a hole here would reach the
// machine's own files.
#include "jail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "qivcmd/interpreter.h"
#include "testing/fakes.h"

namespace qiv::fuzz {
namespace {

using testing::file_exists;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A temporary directory holding "outside.txt" beside the jail "jail/",
// which holds "in.txt" and "sub/"; the current directory is the jail.
class JailTest : public ::testing::Test {
 protected:
  JailTest() {
    write_file("outside.txt", "dehors");
    ::mkdir("jail", 0755);
    ::mkdir("jail/sub", 0755);
    write_file("jail/in.txt", "dedans");
    ::chdir("jail");
    root_ = cmd::current_directory();
    base_ = root_.substr(0, root_.size() - 5);
  }
  std::string outside() const { return base_ + "/outside.txt"; }
  TempDir dir_;
  std::string root_;  // the jail, as the kernel names it
  std::string base_;  // its parent
};

TEST_F(JailTest, PathsOutsideAreRefusedBeforeTheKernel) {
  Jail jail(".", 1 << 20);
  struct Case {
    std::string path;
    bool inside;
  };
  const Case cases[] = {
      {"in.txt", true},
      {"./sub/../in.txt", true},
      {"sub//x", true},
      {".", true},
      {base_ + "/jail/new", true},
      {"..", false},
      {"../outside.txt", false},
      {"sub/../../outside.txt", false},
      {outside(), false},
      {"/", false},
      {"/../" + outside(), false},
      {base_ + "/jail2", false},  // the root's name as a prefix only
      {std::string("in.txt\0/../../outside.txt", 25), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(jail.inside(c.path), c.inside);
    if (c.inside) continue;
    struct stat st;
    std::vector<std::string> names;
    std::string real;
    EXPECT_EQ(jail.open(c.path, O_WRONLY | O_CREAT | O_TRUNC), -EACCES);
    EXPECT_EQ(jail.stat(c.path, &st), -EACCES);
    EXPECT_EQ(jail.lstat(c.path, &st), -EACCES);
    EXPECT_EQ(jail.unlink(c.path), -EACCES);
    EXPECT_EQ(jail.rmdir(c.path), -EACCES);
    EXPECT_EQ(jail.mkdir(c.path), -EACCES);
    EXPECT_EQ(jail.chdir(c.path), -EACCES);
    EXPECT_EQ(jail.list(c.path, &names), -EACCES);
    EXPECT_EQ(jail.real_path(c.path, &real), -EACCES);
    EXPECT_EQ(jail.access(c.path, F_OK), -EACCES);
    // Either end outside is enough to refuse a rename or a link.
    EXPECT_EQ(jail.rename("in.txt", c.path), -EACCES);
    EXPECT_EQ(jail.rename(c.path, "x"), -EACCES);
    EXPECT_EQ(jail.rename_noreplace("in.txt", c.path), -EACCES);
    EXPECT_EQ(jail.link(c.path, "x"), -EACCES);
    EXPECT_EQ(jail.link("in.txt", c.path), -EACCES);
  }
  EXPECT_EQ(read_file(outside()), "dehors");
  EXPECT_EQ(read_file("in.txt"), "dedans");
  EXPECT_FALSE(file_exists("x"));
}

TEST_F(JailTest, TheCurrentDirectoryStaysInside) {
  Jail jail(".", 1 << 20);
  ASSERT_EQ(jail.chdir("sub"), 0);
  EXPECT_TRUE(jail.inside(".."));
  EXPECT_FALSE(jail.inside("../.."));
  EXPECT_EQ(jail.chdir("../.."), -EACCES);
  EXPECT_EQ(cmd::current_directory(), root_ + "/sub");
  EXPECT_EQ(jail.rmdir(root_), -EACCES) << "the root stays";
}

TEST_F(JailTest, NothingRunsAndWritesAreBounded) {
  Jail jail(".", 10);
  write_file("prog", "#!/bin/sh\n");
  ::chmod("prog", 0755);
  EXPECT_EQ(jail.access("prog", X_OK), -EACCES);
  EXPECT_EQ(jail.access("prog", R_OK), 0);
  const int fd = jail.open("made", O_WRONLY | O_CREAT | O_EXCL, 0777);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u) << "created without a run bit";
  EXPECT_EQ(jail.fchmod(fd, 0755), -EPERM);
  EXPECT_EQ(jail.write(fd, "12345678", 8), 8);
  EXPECT_EQ(jail.write(fd, "abc", 3), -ENOSPC);
  EXPECT_EQ(jail.write(fd, "ab", 2), 2);
  EXPECT_EQ(jail.write(fd, "c", 1), -ENOSPC);
  ::close(fd);
  const int null = jail.open("/dev/null", O_WRONLY);
  EXPECT_GE(null, 0) << "NUL stays usable";
  ::close(null);
}

// The interpreter under the jail: hostile lines reach nothing outside and
// start nothing, though a runnable program lies in the current directory
// and in PATH.
TEST_F(JailTest, TheInterpreterReachesNothingOutside) {
  const std::string marker = base_ + "/ran";
  write_file("prog", "#!/bin/sh\ntouch " + marker + "\n");
  ::chmod("prog", 0755);
  Jail jail(".", 1 << 20);
  FileSystemOverride confined(&jail);
  cmd::StringOutput out, err;
  cmd::Environment env;
  env.set("PATH", base_ + "/jail:/bin:/usr/bin");
  cmd::Interpreter shell(out, err, env);
  const std::string up = "..\\";
  // Were the jail to fail, these would still reach only this test's own
  // directory and harmless programs (the changes of directory come last).
  const std::vector<std::string> lines = {"prog",
                                          "true",
                                          "\\bin\\true",
                                          ".\\prog",
                                          "del " + up + "outside.txt",
                                          "del " + up + "*.*",
                                          "echo x > " + up + "outside.txt",
                                          "echo x >> " + up + "new.txt",
                                          "copy in.txt " + up + "outside.txt",
                                          "copy in.txt " + up,
                                          "ren " + up + "outside.txt y",
                                          "md " + up + "made",
                                          "rd " + up + "jail",
                                          "type " + up + "outside.txt",
                                          "copy prog sub\\prog2",
                                          "sub\\prog2",
                                          "cd " + up,
                                          "cd \\"};
  for (const std::string& line : lines) shell.run_line(line);
  EXPECT_EQ(read_file(outside()), "dehors");
  EXPECT_FALSE(file_exists(base_ + "/new.txt"));
  EXPECT_FALSE(file_exists(base_ + "/made"));
  EXPECT_FALSE(file_exists(base_ + "/y"));
  EXPECT_FALSE(file_exists(marker)) << "a program ran";
  EXPECT_EQ(out.bytes.find("dehors"), std::string::npos) << "read outside";
  EXPECT_EQ(cmd::current_directory(), root_);
}

}  // namespace
}  // namespace qiv::fuzz
