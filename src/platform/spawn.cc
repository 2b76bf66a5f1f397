#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/event_wait.h"
#include "platform/marks.h"

extern char** environ;

namespace qiv {
namespace {

long long monotonic_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (const std::string& t : texts) p.push_back(const_cast<char*>(t.c_str()));
  p.push_back(nullptr);
  return p;
}

int spawn(const SpawnRequest& r, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (r.stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, r.stdin_fd, 0);
  if (r.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, r.stdout_fd, 1);
  if (r.stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, r.stderr_fd, 2);
  if (!r.stdin_path.empty())
    posix_spawn_file_actions_addopen(&actions, 0, r.stdin_path.c_str(), O_RDONLY, 0);
  if (!r.stdout_path.empty())
    posix_spawn_file_actions_addopen(&actions, 1, r.stdout_path.c_str(), O_WRONLY, 0);
  if (!r.stderr_path.empty())
    posix_spawn_file_actions_addopen(&actions, 2, r.stderr_path.c_str(), O_WRONLY, 0);
  if (!r.workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, r.workdir.c_str());
  if (r.close_others) posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // A session leader cannot be moved into a group: the session's own group
  // is the one it leads.
  if (r.own_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (r.own_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv = pointers(r.argv);
  std::vector<char*> envp;
  if (r.environment) envp = pointers(*r.environment);
  char* const* env = r.environment ? envp.data() : environ;
  const int rc = r.search_path
                     ? ::posix_spawnp(pid, r.program.c_str(), &actions, &attr, argv.data(), env)
                     : ::posix_spawn(pid, r.program.c_str(), &actions, &attr, argv.data(), env);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

int spawn_child(const SpawnRequest& request, pid_t* pid) { return spawn(request, pid); }

int fork_worker(const std::function<void()>& work, int keep, pid_t* pid) {
  const bool quiet_stderr = ::isatty(STDERR_FILENO) == 1;
  const pid_t child = ::fork();
  if (child < 0) return errno;
  if (child > 0) {
    // Both sides set the group, so it is the worker's whichever runs first.
    ::setpgid(child, child);
    *pid = child;
    return 0;
  }
  ::setpgid(0, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    if (quiet_stderr) ::dup2(null, STDERR_FILENO);
  }
  int first_closed = 3;
  if (keep >= 0) {
    if (keep != 3) ::dup2(keep, 3);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    first_closed = 4;
  }
  if (::syscall(SYS_close_range, unsigned(first_closed), ~0U, 0U) != 0) {
    const long most = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first_closed; fd < (most > 0 ? most : 1024); ++fd) ::close(int(fd));
  }
  work();
  ::_exit(0);
}

// A pidfd in the wait sees the end at once, the wake pipe a SIGTERM; without
// a pidfd (an old kernel) the child is looked at every 50 ms. The leader is
// not reaped before the last SIGKILL, so the group's id is still its own.
WaitOutcome wait_child(pid_t pid, const WaitLimits& limits) {
  WaitOutcome outcome;
  const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  int key_fd = limits.take_keys ? limits.key_fd : -1;
  const long long start = monotonic_ms();
  const long long deadline = limits.timeout_ms > 0 ? start + limits.timeout_ms : -1;
  // A stopped group takes a signal only once running again.
  auto signal_group = [pid](int sig) {
    ::kill(-pid, sig);
    ::kill(-pid, SIGCONT);
  };
  bool terminated = false;  // SIGTERM has gone to the group
  long long term_at = -1;   // when SIGTERM goes, once the group was interrupted
  long long kill_at = -1;   // when SIGKILL goes, once SIGTERM has gone
  bool interrupt = false;   // a Ctrl+C taken and not yet passed on
  auto idle = [&] {
    if (limits.idle) limits.idle();
  };
  for (;;) {
    const long long now = monotonic_ms();
    if (!terminated) {
      const bool stop = (limits.end_on_terminate && marks::terminate_pending()) ||
                        (limits.end_on_break && marks::break_pending());
      if (stop || (deadline >= 0 && now >= deadline) || (term_at >= 0 && now >= term_at)) {
        terminated = true;
        signal_group(SIGTERM);
        kill_at = now + limits.grace_ms;
      } else if (interrupt) {
        // Every Ctrl+C reaches the group, as at the group's own terminal;
        // the first one starts the grace period.
        signal_group(SIGINT);
        outcome.interrupted = true;
        if (term_at < 0) term_at = now + limits.grace_ms;
      }
    } else if (kill_at >= 0 && now >= kill_at) {
      ::kill(-pid, SIGKILL);
      kill_at = -1;
    }
    interrupt = false;
    long long wait_ms = pidfd >= 0 ? 1000 : 50;
    if (!terminated && deadline >= 0) wait_ms = std::min(wait_ms, deadline - now);
    if (!terminated && term_at >= 0) wait_ms = std::min(wait_ms, term_at - now);
    if (terminated && kill_at >= 0) wait_ms = std::min(wait_ms, kill_at - now);
    wait_ms = std::max(wait_ms, 0LL);

    const Woken woken = wait_for_child(
        pidfd, key_fd, limits.end_on_terminate || limits.end_on_break, Deadline::after_ms(wait_ms));
    if (woken.child || woken.failed) break;
    // Keys are taken as they come, so a Ctrl+C interrupts the child at
    // once, and at every wake besides (take_keys also keeps the keyboard's
    // mode); a terminal that has gone is watched no more.
    if (key_fd >= 0) {
      const keys::Taken taken = limits.take_keys();
      if (!taken.live) key_fd = -1;
      interrupt = taken.interrupt;
    }
    if (pidfd < 0) {
      const int w = ::waitpid(pid, &outcome.status, WNOHANG);
      if (w == pid) {
        outcome.reaped = true;
        break;
      }
      if (w < 0 && errno != EINTR) {
        outcome.error = errno;
        break;
      }
    }
    idle();
  }
  if (pidfd >= 0) ::close(pidfd);
  // Once more at the end, so a run of short commands that each end within
  // the second still reaches it.
  idle();
  // What is left of a group that had to be ended goes with its leader.
  outcome.ended = terminated || outcome.interrupted;
  if (outcome.ended && !outcome.reaped) ::kill(-pid, SIGKILL);
  if (outcome.reaped || outcome.error != 0) return outcome;
  pid_t w;
  while ((w = ::waitpid(pid, &outcome.status, 0)) < 0 && errno == EINTR) {
  }
  if (w == pid) {
    outcome.reaped = true;
  } else {
    outcome.error = errno;
  }
  return outcome;
}

int spawn_and_wait(const SpawnRequest& request, const WaitLimits& limits, WaitOutcome* outcome) {
  // An interrupt meant for the child, and a kill aimed at this process
  // alone while it waits, are not this process's to act on.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_int, old_quit;
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);

  pid_t pid = -1;
  const int rc = spawn(request, &pid);
  if (rc == 0) *outcome = wait_child(pid, limits);

  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  return rc;
}

int exit_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace qiv
