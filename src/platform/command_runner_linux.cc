#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/command_runner.h"

extern char** environ;

namespace qiv {

// Waits for the child `pid` to end, waking at least once a second to call
// idle(), and calls it once more at the end, so a run of short commands
// that each end within the second still reaches it. A pidfd in poll() sees the end at once; without one (an old
// kernel) the wait is a plain blocking waitpid.
void SpawnRunner::wait_for(int pid) {
  int status = 0;
  const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    for (;;) {
      struct pollfd p = {pidfd, POLLIN, 0};
      const int n = ::poll(&p, 1, 1000);
      if (n > 0) break;
      if (n < 0 && errno != EINTR) break;
      idle();
    }
    ::close(pidfd);
  }
  idle();
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int SpawnRunner::run(const std::string& program, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The command starts as a fresh program would: default handling of the
  // signals this process catches or ignores, nothing blocked. Without it the
  // command would inherit the ignored SIGINT below, and Ctrl+C in the
  // terminal could not stop it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // Ctrl+C and Ctrl+\ in the terminal reach the whole foreground group:
  // while the command runs they are the command's, not this process's.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_int, old_quit;
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, args.data(), environ);
  if (rc == 0) wait_for(pid);

  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace qiv
