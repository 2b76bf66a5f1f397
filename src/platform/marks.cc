/*
 * Holds the pending marks in atomics, which signal handlers and ordinary code both set, and pairs
 * them with a pipe that ends a wait on its descriptor when a signal comes. A handler stores its
 * mark before it writes the wake byte, so whoever wakes finds the mark already set. The set
 * functions called from ordinary code leave the pipe alone. Taking a mark reads and clears it in
 * one exchange, so a set that comes just after stays for the next take.
 */
#include "platform/marks.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qiv::marks {
namespace {

std::atomic<bool> g_f1_armed{false};
std::atomic<bool> g_f1{false};
std::atomic<bool> g_break{false};
std::atomic<bool> g_terminate{false};
std::atomic<bool> g_reload{false};
int g_pipe[2] = {-1, -1};

// Does nothing once the pipe exists. Both ends are non-blocking: a handler can't hang on a full
// pipe, and drain_wake() stops when it is empty.
void make_pipe() {
  if (g_pipe[0] >= 0) return;
  if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
}

// Async-signal-safe: one write, errno kept.
void wake() {
  if (g_pipe[1] < 0) return;
  int saved = errno;
  char b = 1;
  // A byte refused because the pipe is full is no loss: the read end is readable already.
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);
  errno = saved;
}

void on_signal(int sig) {
  if (sig == SIGINT) g_break = true;
  if (sig == SIGTERM) g_terminate = true;
  wake();
}

// A terminal's hangup comes from the kernel (SI_KERNEL); a reload, from a
// process that sent it.
void on_hangup(int, siginfo_t* info, void*) {
  if (!info || info->si_code == SI_KERNEL) return;
  g_reload = true;
  wake();
}

}  // namespace

void arm_f1() { g_f1_armed = true; }
bool f1_armed() { return g_f1_armed; }
void set_f1() {
  if (g_f1_armed) g_f1 = true;
}
bool take_f1() { return g_f1.exchange(false); }
bool f1_pending() { return g_f1; }

void set_break() { g_break = true; }
bool take_break() { return g_break.exchange(false); }
bool break_pending() { return g_break; }

void set_terminate() { g_terminate = true; }
bool take_terminate() { return g_terminate.exchange(false); }
bool terminate_pending() { return g_terminate; }

void set_reload() { g_reload = true; }
bool reload_pending() { return g_reload; }

int wake_fd() {
  make_pipe();
  return g_pipe[0];
}

void drain_wake() {
  if (g_pipe[0] < 0) return;
  char buf[64];
  while (::read(g_pipe[0], buf, sizeof buf) > 0) {
  }
}

void install_signal_handlers() {
  // Before the handlers, so the first signal already has a pipe to write to.
  make_pipe();
  struct sigaction sa = {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  struct sigaction hup = {};
  hup.sa_sigaction = on_hangup;
  sigemptyset(&hup.sa_mask);
  hup.sa_flags = SA_RESTART | SA_SIGINFO;
  ::sigaction(SIGHUP, &hup, nullptr);
  struct sigaction ign = {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  for (int sig : {SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) ::sigaction(sig, &ign, nullptr);
}

// Declared for the tests in testing/process_state.h.
void reset_for_tests() {
  g_f1_armed = false;
  g_f1 = false;
  g_break = false;
  g_terminate = false;
  g_reload = false;
  drain_wake();
}

}  // namespace qiv::marks
