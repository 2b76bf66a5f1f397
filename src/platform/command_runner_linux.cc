#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/command_runner.h"
#include "platform/spawn.h"

namespace qiv {

CommandLimits command_limits_from_environment() {
  CommandLimits limits;
  const char* text = std::getenv("QIV1_COMMAND_TIMEOUT");
  if (text == nullptr || *text == '\0') return limits;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > 100L * 365 * 86400) return limits;
  limits.timeout_ms = value * 1000LL;
  return limits;
}

namespace {

// What a command writes on, its standard output and error alike: where
// this process's standard output goes. A terminal is opened afresh for
// writing only, so that a command has nothing it could read keys from;
// when it cannot be (no name for it, no right to open it) it is shared as
// it is. -1 when this process has no standard output.
int command_output() {
  char name[PATH_MAX];
  if (::isatty(STDOUT_FILENO) && ::ttyname_r(STDOUT_FILENO, name, sizeof name) == 0) {
    const int fd = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
  }
  return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
}

}  // namespace

// The command leads a session of its own, so that it can be ended with
// everything it started and that nothing at the terminal can stop it.
int SpawnRunner::run(const std::string& program, const std::vector<std::string>& argv) {
  last_was_ended_ = false;
  const int output = command_output();
  SpawnRequest request;
  request.program = program;
  request.argv = argv;
  request.own_session = true;
  request.stdin_path = "/dev/null";
  request.stdout_fd = output;
  request.stderr_fd = output;
  WaitLimits limits;
  limits.timeout_ms = limits_.timeout_ms;
  limits.grace_ms = limits_.grace_ms;
  limits.end_on_terminate = true;
  limits.idle = [this] { idle(); };
  if (Terminal* t = terminal(); t != nullptr && t->key_fd() >= 0) {
    limits.key_fd = t->key_fd();
    limits.take_keys = [t] { return t->take_keys(); };
  }
  WaitOutcome outcome;
  const int rc = spawn_and_wait(request, limits, &outcome);
  if (output >= 0) ::close(output);
  if (rc == 0) last_was_ended_ = outcome.ended;
  return rc;
}

}  // namespace qiv
