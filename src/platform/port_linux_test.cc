#include "platform/port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testing/fakes.h"

namespace qiv {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// umask can be read just by setting it, so the mask is 0 for a moment before the old one is put
// back.
mode_t current_umask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// Sets QIV1_PORT for one test and puts back what was there.
class PortEnvironment : public ::testing::Test {
 protected:
  PortEnvironment() {
    // Copied into a string, since the pointer from getenv may not survive a later setenv.
    if (const char* v = std::getenv("QIV1_PORT")) saved_ = v;
  }
  ~PortEnvironment() override {
    if (saved_) {
      ::setenv("QIV1_PORT", saved_->c_str(), 1);
    } else {
      ::unsetenv("QIV1_PORT");
    }
  }
  void set(const std::string& value) { ::setenv("QIV1_PORT", value.c_str(), 1); }

  TempDir dir_;

 private:
  // Without a value when the variable was unset, which the destructor restores as unset rather
  // than as an empty setting.
  std::optional<std::string> saved_;
};

TEST_F(PortEnvironment, FileHoldsOnlyTheLastValue) {
  const std::string path = dir_.path() + "/line";
  set("file:" + path);
  PortRefusal why;
  std::unique_ptr<Port> port = open_port_from_environment(&why);
  ASSERT_NE(port, nullptr) << why.reason;
  // Nothing is written at start: the line holds what the hardware holds.
  EXPECT_EQ(read_file(path), "");
  // Repeats 0 to show that writing the same value again replaces the two bytes and does not
  // append.
  const struct {
    std::uint8_t value;
    const char* content;
  } steps[] = {{1, "1\n"}, {0, "0\n"}, {0, "0\n"}, {1, "1\n"}};
  for (const auto& s : steps) {
    port->write(s.value);
    EXPECT_EQ(read_file(path), s.content) << "after writing " << int(s.value);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file is created with 0644 less the umask: a mask of 022 leaves 0644, one of 077 leaves
  // 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~current_umask());
}

// An existing file is neither emptied at open nor left with stale bytes
// behind a shorter value once written.
TEST_F(PortEnvironment, FileKeepsItsContentUntilTheFirstWrite) {
  const std::string path = dir_.path() + "/value";
  write_file(path, "previous content\n");
  set("file:" + path);
  PortRefusal why;
  std::unique_ptr<Port> port = open_port_from_environment(&why);
  ASSERT_NE(port, nullptr) << why.reason;
  EXPECT_EQ(read_file(path), "previous content\n");
  port->write(0);
  EXPECT_EQ(read_file(path), "0\n");
}

// A reader looking at the line while it changes always finds a value in
// it, never an empty file.
TEST_F(PortEnvironment, FileNeverReadsEmptyWhileItChanges) {
  const std::string path = dir_.path() + "/line";
  set("file:" + path);
  PortRefusal why;
  std::unique_ptr<Port> port = open_port_from_environment(&why);
  ASSERT_NE(port, nullptr) << why.reason;
  // Puts a value in before the reader starts; the newly created file is empty and an early read
  // would count as a failure.
  port->write(0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // The child leaves with _exit, so it does not run the fixture's destructors, which belong to
    // the parent.
    for (int i = 0; i < 20000; ++i) port->write(i & 1);
    ::_exit(0);
  }
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int empty = 0, reads = 0, other = 0;
  for (;;) {
    // Larger than the two bytes expected, so leftover bytes behind the value would show as n > 2.
    char buf[8];
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    ++reads;
    if (n == 0) ++empty;
    if (n > 0 && !(n == 2 && (buf[0] == '0' || buf[0] == '1') && buf[1] == '\n')) ++other;
    // WNOHANG returns 0 while the writer still runs, and its pid once it has ended, which also
    // reaps it. The check follows the read, so at least one read is made.
    if (::waitpid(writer, nullptr, WNOHANG) == writer) break;
  }
  ::close(fd);
  EXPECT_EQ(empty, 0) << "of " << reads << " reads";
  EXPECT_EQ(other, 0) << "of " << reads << " reads";
}

TEST_F(PortEnvironment, RefusalsNameTheSettingAndTheReason) {
  const std::string missing_dir = dir_.path() + "/no/such/dir/line";
  const struct {
    std::string value;
    const char* reason;  // part of the message
  } cases[] = {
      {"lpt1", "valeur inconnue"},
      {"", "valeur inconnue"},
      {"IO", "valeur inconnue"},
      {"File:" + dir_.path() + "/x", "valeur inconnue"},
      {"file:" + missing_dir, "n'existe pas"},
      {"file:" + dir_.path(), "c'est un repertoire"},
      {"file:", "n'existe pas"},
      {"ppdev:" + dir_.path() + "/parport9", "n'existe pas"},
  };
  for (const auto& c : cases) {
    set(c.value);
    PortRefusal why;
    std::unique_ptr<Port> port = open_port_from_environment(&why);
    EXPECT_EQ(port, nullptr) << c.value;
    EXPECT_EQ(why.value, c.value);
    EXPECT_NE(why.reason.find(c.reason), std::string::npos) << why.reason;
    for (unsigned char ch : why.reason) EXPECT_LT(ch, 0x80) << why.reason;
  }
  EXPECT_FALSE(testing::file_exists(missing_dir));
}

// A missing device is followed by what the machine has instead, whatever
// this machine holds.
TEST_F(PortEnvironment, AMissingDeviceNamesWhatThereIs) {
  const struct {
    std::string value;
    std::vector<const char*> one_of;  // the hint is one of these
  } cases[] = {
      {"ppdev:" + dir_.path() + "/parport9",
       {" ; ports paralleles de cette machine : /dev/parport",
        " ; le port de cette machine est a 0x", " ; aucun port parallele sur cette machine"}},
      {"gpio:" + dir_.path() + "/gpiochip9:3",
       {" ; puces GPIO de cette machine : /dev/gpiochip", " ; aucune puce GPIO sur cette machine"}},
  };
  for (const auto& c : cases) {
    set(c.value);
    PortRefusal why;
    EXPECT_EQ(open_port_from_environment(&why), nullptr);
    ASSERT_TRUE(why.reason.starts_with("n'existe pas ; ")) << why.reason;
    const std::string hint = why.reason.substr(std::string("n'existe pas").size());
    EXPECT_TRUE(std::any_of(c.one_of.begin(), c.one_of.end(), [&](const char* h) {
      return hint.starts_with(h);
    })) << why.reason;
  }
}

// A ppdev path that is not a parallel port: opened, but the claim fails.
TEST_F(PortEnvironment, PpdevOnSomethingElseIsRefused) {
  const std::string path = dir_.path() + "/plain";
  write_file(path, "");
  set("ppdev:" + path);
  PortRefusal why;
  EXPECT_EQ(open_port_from_environment(&why), nullptr);
  EXPECT_EQ(why.value, "ppdev:" + path);
  EXPECT_FALSE(why.reason.empty());
}

}  // namespace
}  // namespace qiv
