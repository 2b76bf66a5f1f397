#include "monitoring/event_hook.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "monitoring/station_status.h"
#include "platform/errno_text.h"
#include "platform/safe_write.h"
#include "platform/spawn.h"

extern char** environ;

namespace qiv::monitoring {
namespace {

// A worker still running this long after its hook's bound is ended: its
// own work (the spool, the manifest's hashing) is over long before.
constexpr double kWorkerMargin = 600;

// The hang limit is measured on this clock because setting the system time does not move it.
double monotonic_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The hook's environment: the controller's, without any entry of its own
// under a name set here, then `added` (add_environment's) and the event's
// variables: its name and detail, id, time and run, and its manifest when
// it has one.
std::vector<std::string> hook_environment(const SpooledEvent& e, int run,
                                          const std::string& manifest,
                                          const std::vector<std::string>& added) {
  std::vector<std::string> set = added;
  set.push_back(kEventVariable + e.name);
  set.push_back(kDetailVariable + e.detail);
  set.push_back(kEventIdVariable + e.id);
  set.push_back(kEventTimeVariable + iso_utc(e.when));
  set.push_back(kEventTryVariable + std::to_string(run));
  if (!manifest.empty()) set.push_back(kManifestVariable + manifest);
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
  auto set_here = [&](std::string_view entry) {
    if (name_of(entry) == kManifestVariable) return true;  // also when this event has none
    return std::any_of(set.begin(), set.end(),
                       [&](const std::string& v) { return name_of(v) == name_of(entry); });
  };
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry)
    if (!set_here(*entry)) env.emplace_back(*entry);
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "code de sortie " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "arrete par le signal " + std::to_string(WTERMSIG(status));
  return "fin anormale";
}

// What a worker tells of its run, through its pipe, just before it ends.
struct WorkerNews {
  enum Outcome : int { kNone, kDelivered, kFailed, kNotStarted, kHung };
  int outcome = kNone;
  int value = 0;        // kFailed: the wait status; kNotStarted: the errno
  int spool_error = 0;  // -errno of a write to the spool that failed
  int spooled = 0;      // 1: the event's file is in the spool after the run
};

// Waits for the child `pid` for `seconds` at most; past them its group is
// killed. The wait status, and whether it had to be killed.
int wait_bounded(pid_t pid, double seconds, bool* killed) {
  *killed = false;
  const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  const double until = monotonic_seconds() + seconds;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) break;
    const double left = until - monotonic_seconds();
    if (left <= 0) {
      // Its own group: whatever it started goes with it.
      ::kill(-pid, SIGKILL);
      *killed = true;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    // The pidfd wakes the wait at the end; without one (an old kernel) the
    // child is looked at every 50 ms.
    const int ms = int(std::min(left * 1000.0 + 1, pidfd >= 0 ? 1000.0 : 50.0));
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      ::poll(&p, 1, ms);
    } else {
      timespec pause{0, long(ms) * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return status;
}

}  // namespace

double retry_delay(const HookRetries& retries, int tries) {
  // Doubled at most 40 times: past that every delay is the longest anyway.
  const double d = retries.first_delay * std::ldexp(1.0, std::clamp(tries, 1, 41) - 1);
  return std::min(d, retries.longest_delay);
}

EventHook::EventHook(std::string program, std::string station_dir, Report report,
                     double hang_seconds, HookRetries retries)
    : program_(std::move(program)),
      station_dir_(std::move(station_dir)),
      spool_(safe_write::join(station_dir_, kSpoolFolder)),
      report_(std::move(report)),
      hang_seconds_(hang_seconds),
      retries_(retries) {
  // What a previous run left for the hook, each when it is due.
  std::vector<std::string> unreadable;
  const std::time_t now = std::time(nullptr);
  const double mono = monotonic_seconds();
  for (SpooledEvent& e : spool_.read_all(&unreadable)) {
    Pending p;
    p.due = mono + double(std::max<std::time_t>(0, e.next - now));
    p.event = std::move(e);
    p.spooled = true;
    queue_.push_back(std::move(p));
  }
  while (queue_.size() > kSpoolEvents) queue_.pop_front();
  if (!unreadable.empty())
    tell_once(&told_unreadable_,
              "evenement(s) illisible(s) dans la file d'attente, laisse(s) de cote : " +
                  unreadable.front() + (unreadable.size() > 1 ? " ..." : ""));
}

void EventHook::tell_once(bool* told, const std::string& line) {
  if (*told) return;
  *told = true;
  if (report_) report_(line);
}

void EventHook::add_environment(const std::string& entry) { environment_.push_back(entry); }

void EventHook::post(const Event& event) {
  Pending p;
  p.event.when = std::time(nullptr);
  p.event.id = event_id(p.event.when, long(::getpid()), ++count_);
  p.event.name = event.name;
  p.event.detail = event.detail;
  p.event.files = event.files;
  p.event.next = p.event.when;
  p.due = monotonic_seconds();
  queue_.push_back(std::move(p));
  // Past the bound the oldest goes (never the one a worker has).
  while (queue_.size() > kSpoolEvents) {
    auto oldest = std::find_if(queue_.begin(), queue_.end(),
                               [&](const Pending& q) { return q.event.id != running_id_; });
    queue_.erase(oldest);
    tell_once(&told_dropped_, "programme d'evenement (QIV1_EVENT_HOOK=" + program_ +
                                  ") trop lent : des evenements anciens sont abandonnes");
  }
  poll();
}

void EventHook::poll() {
  reap();
  if (pid_ >= 0) return;
  if (Pending* p = next_due()) start(*p);
}

EventHook::Pending* EventHook::next_due() {
  const double now = monotonic_seconds();
  Pending* best = nullptr;
  for (Pending& p : queue_)
    if (p.due <= now && (!best || p.due < best->due)) best = &p;
  return best;
}

void EventHook::start(Pending& p) {
  int news[2];
  if (::pipe2(news, O_CLOEXEC) != 0) return;  // tried again at the next poll
  ::fcntl(news[0], F_SETFL, O_NONBLOCK);
  // What the worker needs is its copy of this process's memory.
  const Pending job = p;
  const int run = p.event.tries + 1;
  auto work = [&, run] {
    WorkerNews told;
    SpooledEvent e = job.event;
    const std::time_t now = std::time(nullptr);
    if (!job.spooled) {
      e.next = now;
      told.spool_error = spool_.keep(e);
    }
    std::string manifest;
    if (!e.files.empty()) {
      int rc = 0;
      if (!spool_.has_manifest(e.id))
        rc = spool_.keep_manifest(e.id,
                                  manifest_text(safe_write::join(station_dir_, "DATA"), e.files));
      if (rc == 0)
        manifest = spool_.manifest_path(e.id);
      else if (told.spool_error == 0)
        told.spool_error = rc;
    }
    std::vector<std::string> env = hook_environment(e, run, manifest, environment_);
    SpawnRequest request;
    request.program = program_;
    request.argv = {program_};
    request.environment = &env;
    request.search_path = true;
    request.stdin_path = "/dev/null";
    request.stdout_path = "/dev/null";
    // (the worker's standard error is /dev/null when ours is the terminal)
    request.workdir = station_dir_;
    request.close_others = true;
    request.own_group = true;
    pid_t hook = -1;
    const int rc = spawn_child(request, &hook);
    if (rc != 0) {
      told.outcome = WorkerNews::kNotStarted;
      told.value = rc;
    } else {
      bool killed = false;
      const int status = wait_bounded(hook, hang_seconds_, &killed);
      told.value = status;
      told.outcome = killed                                          ? WorkerNews::kHung
                     : WIFEXITED(status) && WEXITSTATUS(status) == 0 ? WorkerNews::kDelivered
                                                                     : WorkerNews::kFailed;
    }
    if (told.outcome == WorkerNews::kDelivered || run >= retries_.tries) {
      spool_.remove(e.id);
    } else {
      e.tries = run;
      e.next = std::time(nullptr) + std::time_t(std::ceil(retry_delay(retries_, run)));
      const int kept = spool_.keep(e);
      if (kept != 0 && told.spool_error == 0) told.spool_error = kept;
      told.spooled = kept == 0;
    }
    [[maybe_unused]] const ssize_t n = ::write(3, &told, sizeof told);
  };
  pid_t pid = -1;
  const int rc = fork_worker(work, news[1], &pid);
  ::close(news[1]);
  if (rc != 0) {
    ::close(news[0]);
    return;  // no process to be had now: tried again at the next poll
  }
  pid_ = pid;
  news_fd_ = news[0];
  running_id_ = p.event.id;
  started_ = monotonic_seconds();
}

void EventHook::reap() {
  if (pid_ < 0) return;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) {
    if (monotonic_seconds() - started_ > hang_seconds_ + kWorkerMargin) {
      // The worker's own group; its hook, in a group of its own, is ended
      // by the worker at its bound.
      ::kill(-pid_, SIGKILL);
    }
    return;
  }
  if (r < 0 && errno == EINTR) return;
  WorkerNews news;
  if (::read(news_fd_, &news, sizeof news) != ssize_t(sizeof news)) news = WorkerNews{};
  ::close(news_fd_);
  news_fd_ = -1;
  pid_ = -1;
  const std::string id = running_id_;
  running_id_.clear();
  auto it = std::find_if(queue_.begin(), queue_.end(),
                         [&](const Pending& p) { return p.event.id == id; });
  if (it == queue_.end()) return;

  const std::string hook = "programme d'evenement (QIV1_EVENT_HOOK=" + program_ + ")";
  if (news.spool_error != 0)
    tell_once(&told_spool_, "file d'attente des evenements " + spool_.dir() +
                                " impossible a ecrire : " + errno_text_ascii(-news.spool_error));
  switch (news.outcome) {
    case WorkerNews::kDelivered: queue_.erase(it); return;
    case WorkerNews::kNotStarted:
      tell_once(&told_missing_, hook + " impossible a lancer : " + errno_text_ascii(news.value));
      break;
    case WorkerNews::kFailed:
      tell_once(&told_failed_, "le " + hook + " a echoue : " + describe_status(news.value));
      break;
    case WorkerNews::kHung:
    case WorkerNews::kNone:  // the worker itself was ended, or failed
      tell_once(&told_hung_, "le " + hook + " ne se termine pas : arrete apres " +
                                 std::to_string(int(hang_seconds_)) + " s");
      break;
  }
  Pending& p = *it;
  ++p.event.tries;
  if (news.outcome != WorkerNews::kNone) p.spooled = news.spooled == 1;
  if (p.event.tries >= retries_.tries) {
    tell_once(&told_given_up_, "evenement " + p.event.name + " du " + iso_utc(p.event.when) +
                                   " abandonne apres " + std::to_string(p.event.tries) +
                                   " essai(s) du " + hook);
    queue_.erase(it);
    return;
  }
  const double delay = retry_delay(retries_, p.event.tries);
  p.due = monotonic_seconds() + delay;
  p.event.next = std::time(nullptr) + std::time_t(std::ceil(delay));
}

void EventHook::finish(double seconds) {
  const double until = monotonic_seconds() + seconds;
  for (;;) {
    poll();
    if (pid_ < 0 && !next_due()) break;
    if (monotonic_seconds() >= until) break;
    timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  // The run is over: what never reached the spool goes there now, for the
  // next run (its manifest is made by the worker that runs it then).
  for (Pending& p : queue_) {
    if (p.spooled || p.event.id == running_id_) continue;
    const int rc = spool_.keep(p.event);
    if (rc == 0)
      p.spooled = true;
    else
      tell_once(&told_spool_, "file d'attente des evenements " + spool_.dir() +
                                  " impossible a ecrire : " + errno_text_ascii(-rc));
  }
}

}  // namespace qiv::monitoring
