#include "platform/event_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/marks.h"
#include "testing/process_state.h"

namespace qiv {
namespace {

// A pipe whose read end stands for a source.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      r = fds[0];
      w = fds[1];
    }
  }
  ~Pipe() {
    for (int fd : {r, w}) {
      if (fd >= 0) ::close(fd);
    }
  }
  void put() const { [[maybe_unused]] ssize_t n = ::write(w, "k", 1); }
  void close_writer() {
    ::close(w);
    w = -1;
  }
};

bool wake_pipe_empty() {
  char c;
  return ::read(marks::wake_fd(), &c, 1) < 0 && errno == EAGAIN;
}

// Each source ends the wait and is told apart; with nothing ready the wait
// runs out. (A long timeout is only reached when a source failed to wake.)
TEST(EventWait, EachSourceWakesItAndIsToldApart) {
  testing::CleanProcessState clean;
  struct Case {
    const char* name;
    bool key, hang_up, child_ended;
    int timeout_ms;
    Woken want;
  };
  const Case cases[] = {
      {"nothing ready", false, false, false, 0, {}},
      {"a key", true, false, false, 60000, {.input = true}},
      {"the input gone", false, true, false, 60000, {.input_gone = true}},
      {"the child ended", false, false, true, 60000, {.child = true}},
      {"a key and the child ended", true, false, true, 60000, {.input = true, .child = true}},
  };
  for (const Case& c : cases) {
    Pipe input;
    if (c.key) input.put();
    if (c.hang_up) input.close_writer();
    const pid_t child = ::fork();
    if (child == 0) {
      if (!c.child_ended) ::pause();
      ::_exit(0);
    }
    const int pidfd = int(::syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(pidfd, 0);
    if (c.child_ended) {
      siginfo_t info{};
      ::waitid(P_PID, child, &info, WEXITED | WNOWAIT);
    }
    WakeSources sources;
    sources.input = input.r;
    sources.child = pidfd;
    const Woken got = wait_for_wake(sources, Deadline::after_ms(c.timeout_ms));
    EXPECT_EQ(got.input, c.want.input) << c.name;
    EXPECT_EQ(got.input_gone, c.want.input_gone) << c.name;
    EXPECT_EQ(got.child, c.want.child) << c.name;
    EXPECT_FALSE(got.interrupted || got.failed) << c.name;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(pidfd);
  }
}

// A signal that sets a mark wakes the wait through the wake pipe, which the
// wait empties, leaving the mark itself for the program; a wait that does
// not look at the pipe leaves its byte there.
TEST(EventWait, TheMarksWakePipeIsLookedAtAndDrained) {
  testing::CleanProcessState clean;
  marks::install_signal_handlers();
  ::kill(::getpid(), SIGTERM);  // handled before kill() returns
  WakeSources blind;
  blind.marks = false;
  wait_for_wake(blind, Deadline::after_ms(0));
  EXPECT_FALSE(wake_pipe_empty()) << "a wait that does not look at the pipe drained it";
  ::kill(::getpid(), SIGTERM);
  const Woken got = wait_for_wake(WakeSources{}, Deadline::after_ms(60000));
  EXPECT_FALSE(got.input || got.input_gone || got.child);
  EXPECT_TRUE(wake_pipe_empty());
  EXPECT_TRUE(marks::take_terminate());
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGTERM, SIGINT, SIGTSTP, SIGTTIN, SIGTTOU}) ::sigaction(sig, &dfl, nullptr);
}

// The wall clock's whole second, microseconds and all.
struct WallTime {
  long long second;
  long nanosecond;
};
WallTime wall_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<long long>(ts.tv_sec), ts.tv_nsec};
}

// A wait to a second of the wall clock never ends before that second has
// begun, so the reading a pass takes next shows it; also right after a
// wait to an earlier second was ended by a key, whose timer was left set.
// A second already begun ends the wait at once, and a key ends one still
// far off.
TEST(EventWait, ASecondOfTheWallClockEndsTheWaitOnceItHasBegun) {
  testing::CleanProcessState clean;
  Pipe key;
  key.put();
  const Woken far = wait_for_pass(key.r, Deadline::at_second(wall_now().second + 3600));
  EXPECT_TRUE(far.input) << "a key did not end a wait for a second an hour away";
  EXPECT_TRUE(wait_for_pass(key.r, Deadline::at_second(wall_now().second + 1)).input);
  // That second's timer runs out unseen.
  wait_for_input(-1, Deadline::after_ms(1100));
  for (const bool sharp : {false, false, true, true}) {
    const long long next = wall_now().second + 1;
    const Woken woken =
        wait_for_pass(-1, sharp ? Deadline::at_second_sharp(next) : Deadline::at_second(next));
    EXPECT_FALSE(woken.input || woken.input_gone || woken.child || woken.failed);
    EXPECT_GE(wall_now().second, next)
        << "the wait ended before its second began" << (sharp ? " (sharp)" : "");
  }
  const WallTime before = wall_now();
  const Woken past = wait_for_wake(WakeSources{}, Deadline::at_second(before.second - 5));
  EXPECT_FALSE(past.input || past.input_gone || past.child || past.failed);
  EXPECT_LT(wall_now().second, before.second + 2) << "a second already gone was waited for";
}

void on_alarm(int) {}

// A deadline timer that never fires (a timer lost, a clock that jumps, a
// library that fakes the time) still lets the wait end, a little after its
// second, on the monotonic clock: the pass is on time, not late by the
// alarm that would otherwise end it.
TEST(EventWait, ATimerThatNeverFiresStillEndsTheWaitOnTime) {
  testing::CleanProcessState clean;
  Pipe never;
  never_firing_deadline_timer_for_tests(never.r);
  struct sigaction alarm = {};
  alarm.sa_handler = on_alarm;  // no SA_RESTART: the poll ends with EINTR
  struct sigaction before = {};
  ::sigaction(SIGALRM, &alarm, &before);
  for (const bool sharp : {false, true}) {
    const long long next = wall_now().second + 1;
    ::alarm(10);
    const Woken woken =
        wait_for_pass(-1, sharp ? Deadline::at_second_sharp(next) : Deadline::at_second(next));
    ::alarm(0);
    const WallTime after = wall_now();
    EXPECT_FALSE(woken.interrupted) << "only the alarm ended the wait" << (sharp ? " (sharp)" : "");
    EXPECT_FALSE(woken.input || woken.child || woken.failed);
    EXPECT_GE(after.second, next) << "the wait ended before its second began";
    // The margin is milliseconds; a loaded machine may add some.
    EXPECT_LT(after.second, next + 3) << "the wait ended seconds late";
  }
  ::sigaction(SIGALRM, &before, nullptr);
}

// The waits the program makes look at their own sources only: a look at
// the input leaves the wake pipe's byte for the next pass, the command's
// wait takes a key and the child's end, the pass's takes the marks.
TEST(EventWait, EachKindOfWaitLooksAtItsOwnSources) {
  testing::CleanProcessState clean;
  marks::install_signal_handlers();
  ::kill(::getpid(), SIGTERM);
  Pipe input;
  EXPECT_FALSE(wait_for_input(input.r, Deadline::after_ms(0)).input);
  EXPECT_FALSE(wake_pipe_empty()) << "a look at the input drained the wake pipe";
  ::kill(::getpid(), SIGTERM);
  const Woken child_wait = wait_for_child(-1, -1, true, Deadline::after_ms(60000));
  EXPECT_FALSE(child_wait.input || child_wait.child);
  EXPECT_TRUE(wake_pipe_empty());
  input.put();
  EXPECT_TRUE(wait_for_child(-1, input.r, false, Deadline::after_ms(60000)).input);
  EXPECT_TRUE(wait_for_input(input.r, Deadline::after_ms(60000)).input);
  ::kill(::getpid(), SIGTERM);
  const Woken pass = wait_for_pass(-1, Deadline::after_ms(60000));
  EXPECT_FALSE(pass.input || pass.child);
  EXPECT_TRUE(wake_pipe_empty());
  EXPECT_TRUE(marks::take_terminate());
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGTERM, SIGINT, SIGTSTP, SIGTTIN, SIGTTOU}) ::sigaction(sig, &dfl, nullptr);
}

}  // namespace
}  // namespace qiv
