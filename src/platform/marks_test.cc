#include "platform/marks.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/process_state.h"

namespace qiv {
namespace {

// Waits (bounded) until `sig`, blocked, is pending.
bool becomes_pending(int sig) {
  for (int i = 0; i < 10000; ++i) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, sig)) return true;
    const timespec ms{0, 1000000};
    ::nanosleep(&ms, nullptr);
  }
  return false;
}

// A SIGHUP sent by a process asks for a restart; the kernel's, when the
// controlling terminal hangs up, is none: the run goes on as before.
TEST(Marks, OnlyASentHangupAsksForARestart) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A session whose controlling terminal is the pty's slave.
    ::setsid();
    const int slave = ::open(::ptsname(master), O_RDWR);
    if (slave < 0) ::_exit(10);
    marks::reset_for_tests();
    marks::install_signal_handlers();
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    sigprocmask(SIG_BLOCK, &hup, nullptr);
    // The master closes: the kernel hangs the terminal up.
    ::close(master);
    if (!becomes_pending(SIGHUP)) ::_exit(11);
    sigprocmask(SIG_UNBLOCK, &hup, nullptr);
    if (marks::reload_pending()) ::_exit(12);
    ::kill(::getpid(), SIGHUP);
    ::_exit(marks::reload_pending() ? 0 : 13);
  }
  ::close(master);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "11: no hangup, 12: the hangup asked for a restart, 13: kill did not";
}

}  // namespace
}  // namespace qiv
