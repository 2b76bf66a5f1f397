#include "qivcmd/output.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "testing/faulty_file_system.h"

namespace qiv::cmd {
namespace {

// Everything the other end of a pseudo-terminal can read now.
std::string drain(int master) {
  std::string got;
  char buf[256];
  pollfd p{master, POLLIN, 0};
  while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(FdOutput, TerminalGetsUtf8GlyphsFileGetsBytes) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios t{};
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);  // no line-end translation: see the bytes as written
  ::tcsetattr(slave, TCSANOW, &t);

  FdOutput terminal(slave);
  EXPECT_TRUE(terminal.terminal());
  terminal.line("R\x82pertoire \x85 \x1b[2J\tfin");
  // é and à as UTF-8, ESC as its glyph (U+2190) so it cannot act; TAB, CR, LF kept.
  EXPECT_EQ(drain(master), "R\xc3\xa9pertoire \xc3\xa0 \xe2\x86\x90[2J\tfin\r\n");
  terminal.clear_screen();
  EXPECT_EQ(drain(master), "\x1b[H\x1b[2J");
  ::close(slave);
  ::close(master);

  char name[] = "/tmp/qivcmd-output-XXXXXX";
  const int file = ::mkstemp(name);
  ::unlink(name);
  FdOutput redirected(file);
  EXPECT_FALSE(redirected.terminal());
  redirected.line("R\x82pertoire");
  redirected.clear_screen();
  char buf[64] = {};
  EXPECT_EQ(::pread(file, buf, sizeof buf, 0), 12);
  EXPECT_EQ(std::string(buf, 12), "R\x82pertoire\r\n");
  ::close(file);
}

// A write that a signal interrupts is made again: a redirected listing
// loses no byte to EINTR.
TEST(FdOutput, AWriteInterruptedBySignalIsMadeAgain) {
  char name[] = "/tmp/qivcmd-output-XXXXXX";
  const int file = ::mkstemp(name);
  ::unlink(name);
  qiv::testing::FaultyFileSystem faulty;
  faulty.fail(qiv::testing::FsOp::kWrite, 1, EINTR);
  {
    FileSystemOverride use(&faulty);
    FdOutput redirected(file);
    redirected.line("1 fichier(s)");
  }
  EXPECT_EQ(faulty.failed(), 1);
  char buf[64] = {};
  EXPECT_EQ(::pread(file, buf, sizeof buf, 0), 14);
  EXPECT_EQ(std::string(buf, 14), "1 fichier(s)\r\n");
  ::close(file);
}

}  // namespace
}  // namespace qiv::cmd
