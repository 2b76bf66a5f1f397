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
  limits.timeout_seconds = static_cast<int>(value);
  return limits;
}

// The command leads a process group of its own, the terminal's foreground
// job while it runs, so that it can be ended with everything it started.
int SpawnRunner::run(const std::string& program, const std::vector<std::string>& argv) {
  last_was_ended_ = false;
  SpawnRequest request;
  request.program = program;
  request.argv = argv;
  request.own_group = true;
  request.foreground = true;
  WaitLimits limits;
  limits.timeout_seconds = limits_.timeout_seconds;
  limits.grace_ms = limits_.grace_ms;
  limits.end_on_terminate = true;
  limits.idle = [this] { idle(); };
  WaitOutcome outcome;
  const int rc = spawn_and_wait(request, limits, &outcome);
  if (rc == 0) last_was_ended_ = outcome.ended;
  return rc;
}

}  // namespace qiv
