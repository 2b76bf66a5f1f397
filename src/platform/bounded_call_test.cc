// A blocking call given a deadline: ended when the time is up, answered as
// is when it returns before, and SIGALRM left as it was found.
#include "platform/bounded_call.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace qiv {
namespace {

TEST(BoundedCall, ABlockedCallEndsAtItsDeadline) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  char byte;
  // Nothing is ever written: the read would wait for ever.
  EXPECT_EQ(call_within([&] { return int(::read(pipe_fds[0], &byte, 1)); }, 50), -ETIMEDOUT);
  ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
  EXPECT_EQ(call_within([&] { return int(::read(pipe_fds[0], &byte, 1)); }, 50), 1);
  EXPECT_EQ(call_within([] { return 7; }, 50), 7);
  EXPECT_EQ(call_within(
                [] {
                  errno = EBUSY;
                  return -1;
                },
                50),
            -EBUSY);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(BoundedCall, SigalrmIsPutBackAsItWas) {
  struct sigaction ignore {
  }, now{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGALRM, &ignore, nullptr), 0);
  sigset_t blocked, mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGALRM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  char byte;
  // Even with SIGALRM ignored and blocked here, the call is ended.
  EXPECT_EQ(call_within([&] { return int(::read(pipe_fds[0], &byte, 1)); }, 20), -ETIMEDOUT);
  ::sigaction(SIGALRM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_TRUE(sigismember(&mask, SIGALRM));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGALRM)) << "a late tick is left pending";
  ::pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
  ::signal(SIGALRM, SIG_DFL);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace qiv
