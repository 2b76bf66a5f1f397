#include "monitoring/event_hook.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/spawn.h"

extern char** environ;

namespace qiv::monitoring {
namespace {

constexpr size_t kQueueLimit = 32;

double monotonic_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The controller's environment without any QIV1_EVENT or QIV1_DETAIL of its
// own, nor what `added` sets, then `added` and the event's two.
std::vector<std::string> hook_environment(const std::string& event, const std::string& detail,
                                          const std::vector<std::string>& added) {
  auto set_here = [&](std::string_view entry) {
    if (entry.starts_with("QIV1_EVENT=") || entry.starts_with("QIV1_DETAIL=")) return true;
    for (const std::string& a : added)
      if (entry.substr(0, entry.find('=') + 1) == a.substr(0, a.find('=') + 1)) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    if (set_here(entry)) continue;
    env.emplace_back(entry);
  }
  env.insert(env.end(), added.begin(), added.end());
  env.push_back("QIV1_EVENT=" + event);
  env.push_back("QIV1_DETAIL=" + detail);
  return env;
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "code de sortie " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "arrete par le signal " + std::to_string(WTERMSIG(status));
  return "fin anormale";
}

}  // namespace

EventHook::EventHook(std::string program, std::string workdir, Report report, double hang_seconds)
    : program_(std::move(program)),
      workdir_(std::move(workdir)),
      report_(std::move(report)),
      hang_seconds_(hang_seconds) {}

void EventHook::add_environment(const std::string& entry) { environment_.push_back(entry); }

void EventHook::post(const std::string& event, const std::string& detail) {
  if (queue_.size() >= kQueueLimit) {
    queue_.pop_front();
    if (!told_dropped_) {
      told_dropped_ = true;
      report_("programme d'evenement (QIV1_EVENT_HOOK=" + program_ +
              ") trop lent : des evenements anciens sont abandonnes");
    }
  }
  queue_.emplace_back(event, detail);
  poll();
}

void EventHook::poll() {
  reap();
  if (pid_ < 0 && !queue_.empty()) start_next();
}

void EventHook::reap() {
  if (pid_ < 0) return;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    const bool failed = r == pid_ && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (failed && !killed_ && !told_failed_) {
      told_failed_ = true;
      report_("le programme d'evenement (QIV1_EVENT_HOOK=" + program_ + ") a echoue : " +
              describe_status(status));
    }
    pid_ = -1;
    return;
  }
  if (!killed_ && monotonic_seconds() - started_ > hang_seconds_) {
    // Its own group: whatever it started goes with it.
    ::kill(-pid_, SIGKILL);
    killed_ = true;
    if (!told_hung_) {
      told_hung_ = true;
      report_("le programme d'evenement (QIV1_EVENT_HOOK=" + program_ + ") ne se termine pas : " +
              "arrete apres " + std::to_string(int(hang_seconds_)) + " s");
    }
  }
}

void EventHook::start_next() {
  auto [event, detail] = std::move(queue_.front());
  queue_.pop_front();

  const std::vector<std::string> env = hook_environment(event, detail, environment_);
  SpawnRequest request;
  request.program = program_;
  request.argv = {program_};
  request.environment = &env;
  request.search_path = true;
  request.stdin_path = "/dev/null";
  request.stdout_path = "/dev/null";
  if (::isatty(STDERR_FILENO)) request.stderr_path = "/dev/null";
  request.workdir = workdir_;
  // Nothing of the controller's (log, terminal, locks) stays open in the hook.
  request.close_others = true;
  request.own_group = true;

  pid_t pid = -1;
  const int rc = spawn_child(request, &pid);
  if (rc != 0) {
    if (!told_missing_) {
      told_missing_ = true;
      report_("programme d'evenement (QIV1_EVENT_HOOK=" + program_ + ") impossible a lancer : " +
              std::strerror(rc));
    }
    return;
  }
  pid_ = pid;
  started_ = monotonic_seconds();
  killed_ = false;
}

void EventHook::finish(double seconds) {
  const double until = monotonic_seconds() + seconds;
  for (;;) {
    poll();
    if (pid_ < 0 && queue_.empty()) return;
    if (monotonic_seconds() >= until) return;
    timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace qiv::monitoring
