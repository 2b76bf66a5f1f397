/*
 * Checks command lookup and program starting against real files and real child processes. The
 * fixture lays out four directories under a temporary one, and the tests fill them with small
 * shell scripts whose exit codes and output show what reached the child. Lookup tests compare the
 * path returned, spelling included; start tests compare the status, the error number and the text
 * left in a redirected file. File names are mostly relative to the current directory, so the test
 * that changes it builds its PATH from the root recorded at set-up.
 */
#include "qivcmd/programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "testing/fakes.h"

namespace qiv::cmd {
namespace {

using testing::file_exists;
using testing::read_file;
using testing::write_file;

// The mode is set by chmod after the write, so the umask takes no bits away from it.
void make_program(const std::string& path, const std::string& body, mode_t mode = 0755) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), mode);
}

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    // "local" stays empty: a path into it must find nothing, although "heure" exists in the
    // current directory and in PATH.
    for (const char* d : {"pgm", "local", "bin1", "bin2"}) ::mkdir(d, 0755);
    root_ = dir_.path();
  }
  // The result holds PATH alone, so a lookup does not depend on the PATH of whoever runs the
  // tests.
  Environment with_path(const std::string& path) {
    Environment env;
    env.set("PATH", path);
    return env;
  }
  testing::TempDir dir_;
  std::string root_;
};

TEST_F(Programs, LookupOrder) {
  make_program("pgm/remote", "exit 0");
  make_program("pgm/heure", "exit 0");
  make_program("bin1/heure", "exit 0");
  make_program("bin1/outil", "exit 0");
  make_program("bin2/outil", "exit 0");
  make_program("bin2/Seul", "exit 0");
  write_file("bin1/data", "not a program");  // no run bit
  make_program("bin2/data", "exit 0");
  write_file("bin1/r2rin_iq.bat", "ECHO x");
  make_program("bin2/r2rin_iq", "exit 0");    // a later directory's program loses to .BAT here
  make_program("bin1/double.bat", "exit 0");  // a .BAT name never runs as a program
  ::mkdir("bin1/rep", 0755);
  make_program("bin2/rep", "exit 0");  // a directory is not a program
  ::chdir("pgm");
  // Absolute entries still hold after the change into pgm, and they show in the result: a match in
  // PATH is the entry, '/' and the file's name, a match in the current directory is the bare name.
  const std::string path = root_ + "/bin1:" + root_ + "/bin2";
  const Environment env = with_path(path);

  struct Case {
    const char* word;
    ProgramLookup::Kind kind;
    std::string path;
  };
  using K = ProgramLookup::Kind;
  // The expected path spells the file as it stands on disk, not as it was typed: "HEURE" gives
  // "heure" and "seul" gives "Seul".
  const Case cases[] = {
      {"heure", K::kProgram, "heure"},  // current directory first
      {"HEURE", K::kProgram, "heure"},
      {"outil", K::kProgram, root_ + "/bin1/outil"},  // then PATH in order
      {"seul", K::kProgram, root_ + "/bin2/Seul"},
      {"data", K::kProgram, root_ + "/bin2/data"},
      {"r2rin_iq", K::kBatch, root_ + "/bin1/r2rin_iq.bat"},
      {"R2RIN_IQ.BAT", K::kBatch, root_ + "/bin1/r2rin_iq.bat"},
      {"double.bat", K::kBatch, root_ + "/bin1/double.bat"},
      {"rep", K::kProgram, root_ + "/bin2/rep"},
      {"..\\pgm\\remote", K::kProgram, "../pgm/remote"},
      {"..\\PGM\\REMOTE", K::kProgram, "../pgm/remote"},
      {"..\\bin1\\heure", K::kProgram, "../bin1/heure"},
      {"..\\local\\heure", K::kNone, ""},  // a path is looked up there only
      {"absent", K::kNone, ""},
      {"", K::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const ProgramLookup found = find_program(c.word, env);
    EXPECT_EQ(found.kind, c.kind);
    EXPECT_EQ(found.path, c.path);
  }
  // ';' separates PATH entries too, as a batch file's SET PATH writes them.
  EXPECT_EQ(find_program("seul", with_path("..\\bin1;..\\bin2")).path, "../bin2/Seul");

  // A name found only without its run bit is said, for the fix; a program
  // found later clears it.
  write_file("../bin2/lent", "exit 0");
  // The current directory is still pgm, so this is the file that "..\pgm\VIDAGE" reaches below.
  write_file("vidage", "exit 0");
  struct Missing {
    const char* word;
    std::string without_run_bit;
  };
  const Missing missing[] = {
      {"lent", root_ + "/bin2/lent"},
      {"..\\pgm\\VIDAGE", "../pgm/vidage"},
      {"data", ""},  // bin1's lacks it, bin2's runs
      {"absent", ""},
  };
  for (const Missing& m : missing) {
    SCOPED_TRACE(m.word);
    EXPECT_EQ(find_program(m.word, env).without_run_bit, m.without_run_bit);
  }
}

TEST_F(Programs, StatusArgumentsEnvironmentAndOutput) {
  // Brackets make an empty argument visible as "[]" and show that "c d" stays one argument. "$@"
  // leaves out the first entry of the vector, the program's own name.
  make_program("args", "for a in \"$@\"; do echo \"[$a]\"; done; echo \"$QIV_X\"; exit 3");
  Environment env;
  env.set("QIV_X", "valeur");
  // With O_CLOEXEC this descriptor itself closes when the child starts, so the text can reach the
  // file only through the standard output set up from ChildIo.
  const int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int error = 0;
  const int status = run_program("./args", {"./args", "$HOME", "*", "a;b", "", "c d"}, env,
                                 ChildIo{-1, out}, &error);
  ::close(out);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(read_file("out.txt"), "[$HOME]\n[*]\n[a;b]\n[]\n[c d]\nvaleur\n")
      << "arguments reach the program as they are, with no shell between";
}

TEST_F(Programs, SignalGivesHundredTwentyEightPlusNumber) {
  // "$$" is the script's own process id, so the signal ends the child itself: SIGTERM is 15 on
  // Linux, which makes the status 143.
  make_program("killed", "kill -TERM $$");
  int error = 0;
  EXPECT_EQ(run_program("./killed", {"./killed"}, Environment(), ChildIo{}, &error), 128 + SIGTERM);
}

TEST_F(Programs, StandardInputFromFile) {
  make_program("cat-in", "read line; echo \"got $line\"");
  write_file("in.txt", "bonjour\n");
  const int in = ::open("in.txt", O_RDONLY | O_CLOEXEC);
  const int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int error = 0;
  EXPECT_EQ(run_program("./cat-in", {"./cat-in"}, Environment(), ChildIo{in, out}, &error), 0);
  ::close(in);
  ::close(out);
  EXPECT_EQ(read_file("out.txt"), "got bonjour\n");
}

TEST_F(Programs, FailuresToStartNeverFallBackOnAShell) {
  // Runnable, but neither a binary nor a script with "#!": a shell would
  // have run it as commands.
  write_file("noshebang", "touch ran\n");
  ::chmod("noshebang", 0755);
  int error = 0;
  // The kernel refuses such a file with ENOEXEC, where execvp would go on to hand it to /bin/sh.
  // The file "ran" would betray that.
  EXPECT_EQ(run_program("./noshebang", {"./noshebang"}, Environment(), ChildIo{}, &error), -1);
  EXPECT_EQ(error, ENOEXEC);
  EXPECT_FALSE(file_exists("ran"));

  // Cleared so that the next check sees the value set by the second call, not the one left by the
  // first.
  error = 0;
  EXPECT_EQ(run_program("./absent", {"./absent"}, Environment(), ChildIo{}, &error), -1);
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace qiv::cmd
