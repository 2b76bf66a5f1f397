#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/command_runner.h"
#include "platform/marks.h"

extern char** environ;

namespace qiv {
namespace {

long long monotonic_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The terminal this process holds as the foreground job, or -1: only then
// is it handed to the command and taken back.
int foreground_terminal() {
  if (!::isatty(STDIN_FILENO)) return -1;
  if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return -1;
  return STDIN_FILENO;
}

// Gives the terminal back to this process's group. Done while this process
// is a background job, which SIGTTOU would stop unless it is ignored.
void take_terminal_back(int tty) {
  struct sigaction ignore = {}, old;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGTTOU, &ignore, &old);
  ::tcsetpgrp(tty, ::getpgrp());
  ::sigaction(SIGTTOU, &old, nullptr);
}

}  // namespace

CommandLimits command_limits_from_environment() {
  CommandLimits limits;
  const char* text = std::getenv("QIV1_COMMAND_TIMEOUT");
  if (text == nullptr || *text == '\0') return limits;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > 100L * 365 * 86400) return limits;
  limits.timeout_seconds = static_cast<int>(value);
  return limits;
}

// Waits for the child `pid` (the leader of its own process group) to end,
// waking at least once a second to call idle(), and once more at the end. A pidfd in poll() sees the
// end at once, the wake pipe a SIGTERM; without a pidfd (an old kernel) the
// child is looked at every 50 ms. The group is ended when the time bound
// passes or SIGTERM came: SIGTERM first, SIGKILL once the grace period is
// over; after the leader has gone, SIGKILL sweeps what is left of the group
// (the leader is not reaped yet, so the group's id is still its own).
void SpawnRunner::wait_for(int pid) {
  const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  const long long start = monotonic_ms();
  const long long deadline =
      limits_.timeout_seconds > 0 ? start + 1000LL * limits_.timeout_seconds : -1;
  long long kill_at = -1;  // when SIGKILL goes, once the group is being ended
  bool ending = false;
  bool reaped = false;
  int status = 0;
  for (;;) {
    const long long now = monotonic_ms();
    if (!ending && (marks::terminate_pending() || (deadline >= 0 && now >= deadline))) {
      ending = true;
      ::kill(-pid, SIGTERM);
      ::kill(-pid, SIGCONT);  // a stopped group (Ctrl+Z) takes SIGTERM only once running
      kill_at = now + limits_.grace_ms;
    } else if (ending && kill_at >= 0 && now >= kill_at) {
      ::kill(-pid, SIGKILL);
      kill_at = -1;
    }
    long long wait_ms = pidfd >= 0 ? 1000 : 50;
    if (!ending && deadline >= 0) wait_ms = std::min(wait_ms, deadline - now);
    if (ending && kill_at >= 0) wait_ms = std::min(wait_ms, kill_at - now);
    wait_ms = std::max(wait_ms, 0LL);

    pollfd fds[2] = {{pidfd, POLLIN, 0}, {marks::wake_fd(), POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(wait_ms));
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) break;
    if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    // The marks a signal set stay for the program; only the pipe's bytes go.
    if (n > 0 && (fds[1].revents & POLLIN)) marks::drain_wake();
    if (pidfd < 0) {
      const int w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) {
        reaped = true;
        break;
      }
    }
    idle();
  }
  if (pidfd >= 0) ::close(pidfd);
  // Once more at the end, so a run of short commands that each end within
  // the second still reaches it.
  idle();
  last_was_ended_ = ending;
  if (ending && !reaped) ::kill(-pid, SIGKILL);
  if (reaped) return;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int SpawnRunner::run(const std::string& program, const std::vector<std::string>& argv) {
  last_was_ended_ = false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The command starts as a fresh program would: default handling of the
  // signals this process catches or ignores, nothing blocked. Without it the
  // command would inherit the ignored SIGINT below, and Ctrl+C in the
  // terminal could not stop it. It leads a process group of its own, so
  // that it can be ended with everything it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTTOU, SIGTTIN}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  // The terminal is the command's while it runs: its group becomes the
  // foreground job before the program starts, so it may read the keyboard
  // and set the terminal's modes.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int tty = foreground_terminal();
  if (tty >= 0) posix_spawn_file_actions_addtcsetpgrp_np(&actions, tty);

  // Ctrl+C and Ctrl+\ in the terminal reach the foreground group, which is
  // the command's; a kill aimed at this process alone is not its either.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_int, old_quit;
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  if (rc == 0) wait_for(pid);
  if (tty >= 0) take_terminal_back(tty);

  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace qiv
