/*
 * Turns the calls an observer gets during a run into datagrams for the service manager. The calls
 * that change the state build a French text and pass it through status(), which remembers it and
 * adds the pending restart; start-up and the stop compose their own message. The polling and idle
 * calls only feed the watchdog, against a clock that tests can replace. Messages leave through
 * send(), which reports the first failure and no later one, except the barrier, which hands a pipe
 * to the socket directly. The session number and the last dump's outcome are kept between calls
 * because later texts need them.
 */
#include "monitoring/service_notifier.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/errno_text.h"
#include "runtime/value_format.h"

namespace qiv::monitoring {
namespace {

// The zero of this clock is arbitrary: only differences between two readings mean anything.
long long steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Holds for 0 to 99 only: 7 gives "07".
std::string two(int v) { return std::string(1, char('0' + v / 10)) + char('0' + v % 10); }

// A whole number of the environment, or -1 when it is not one.
long long whole(const char* text) {
  if (!text || !*text) return -1;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise reject a good number. "30s" stops at the s and gives -1.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (errno || *end || v < 0) return -1;
  return v;
}

}  // namespace

// Rounds to whole seconds before splitting, so that no field can show 60, then wraps into one day:
// 23.9999 h is 86399.64 s, rounds to 86400 and shows 00:00:00. The remainder of a negative number
// is negative, hence the day added: -0.5 h gives 23:30:00.
std::string hours_text(Number decimal_hours) {
  long s = std::lround(double(decimal_hours) * 3600.0) % 86400;
  if (s < 0) s += 86400;
  return two(int(s / 3600)) + ":" + two(int(s / 60 % 60)) + ":" + two(int(s % 60));
}

// Dividing microseconds by 4000 gives a quarter of the time in milliseconds: 30000000 becomes
// 7500. A very short time is raised to 1 ms, because 0 means no watchdog.
ServiceNotifier::ServiceNotifier(std::unique_ptr<NotifySocket> socket, long long watchdog_usec,
                                 Words words, Monotonic monotonic, std::FILE* errors)
    : socket_(std::move(socket)),
      interval_ms_(watchdog_usec > 0 ? std::max(1LL, watchdog_usec / 4000) : 0),
      words_(std::move(words)),
      monotonic_(monotonic ? std::move(monotonic) : Monotonic(steady_ms)),
      errors_(errors) {
  last_ping_ms_ = monotonic_();
}

std::unique_ptr<ServiceNotifier> ServiceNotifier::from_environment(Words words, std::FILE* errors) {
  const char* address = std::getenv("NOTIFY_SOCKET");
  if (!address) return nullptr;
  // Copied, because the pointer from getenv() may not outlive the unsetenv() below.
  const std::string where = address;
  long long usec = 0;
  if (const char* u = std::getenv("WATCHDOG_USEC")) {
    usec = whole(u);
    // An absent or malformed WATCHDOG_PID gives -1 here. Absent means the watchdog is for any
    // process, so the test below looks at the variable again; malformed never equals our pid and
    // turns the watchdog off.
    const long long pid = whole(std::getenv("WATCHDOG_PID"));
    if (usec <= 0) {
      std::fprintf(errors,
                   "qiv1 : WATCHDOG_USEC=\"%s\" n'est pas une durée en microsecondes ; "
                   "pas de chien de garde\n",
                   u);
      usec = 0;
    } else if (std::getenv("WATCHDOG_PID") && pid != ::getpid()) {
      usec = 0;  // the watchdog is another process's
    }
  }
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
  ::unsetenv("WATCHDOG_PID");
  std::string why;
  std::unique_ptr<NotifySocket> socket = open_notify_socket(where, &why);
  if (!socket) {
    std::fprintf(errors,
                 "qiv1 : NOTIFY_SOCKET : %s ; le gestionnaire de services ne sera pas "
                 "averti\n",
                 why.c_str());
    std::fflush(errors);
    return nullptr;
  }
  return std::make_unique<ServiceNotifier>(std::move(socket), usec, std::move(words), Monotonic{},
                                           errors);
}

void ServiceNotifier::send(const std::string& message) {
  const int r = socket_->send(message);
  // Later messages are still tried after a failure; only the report is not repeated.
  if (r == 0 || failed_) return;
  failed_ = true;
  std::fprintf(errors_,
               "qiv1 : NOTIFY_SOCKET : envoi impossible (%s) ; le contrôleur continue "
               "sans avertir le gestionnaire de services\n",
               errno_text(-r).c_str());
  std::fflush(errors_);
}

void ServiceNotifier::status(const std::string& text) {
  status_ = text;
  send("STATUS=" + text + (restart_.empty() ? "" : " ; " + restart_));
}

void ServiceNotifier::feed_watchdog() {
  if (!interval_ms_ || stopped_) return;
  const long long now = monotonic_();
  if (now - last_ping_ms_ < interval_ms_) return;
  // Set before sending, so a refused message is not retried until the next interval. Counting from
  // now rather than from the due time means a late call sends one message, not a burst.
  last_ping_ms_ = now;
  send("WATCHDOG=1");
}

void ServiceNotifier::started(const std::vector<SessionView>& table) {
  // MAINPID names the controller as the service's main process, for a
  // manager that started it through another program (the tmux drop-in).
  status_ = "Démarré : " + std::to_string(table.size()) + " session(s) au programme";
  send("READY=1\nMAINPID=" + std::to_string(::getpid()) + "\nSTATUS=" + status_);
  if (interval_ms_) {
    last_ping_ms_ = monotonic_();
    send("WATCHDOG=1");
  }
}

void ServiceNotifier::waiting(const SessionView& next, const ClockReading&) {
  std::string text = "En attente de la session " + std::to_string(next.number) + " à " +
                     hours_text(next.start) + " TU";
  if (!last_dump_.empty()) text += " ; dernier vidage " + last_dump_;
  status(text);
}

void ServiceNotifier::session_started(const SessionView& session, const ClockReading&) {
  // Kept because the dump calls that follow do not carry the session's number.
  session_ = session.number;
  status("Session " + std::to_string(session.number) + " en cours jusqu'à " +
         hours_text(session.end) + " TU");
}

void ServiceNotifier::dump_attempt(int attempt, const ClockReading&) {
  status("Session " + std::to_string(session_) + " : vidage du récepteur, essai " +
         std::to_string(attempt));
}

void ServiceNotifier::dump_ended(const DumpReport& r, const ClockReading& now) {
  const std::string at = clock_text(now) + " TU";
  if (r.ok) {
    last_dump_ = "à " + at + " : réussi en " + std::to_string(r.attempts) + " essai(s)";
    if (r.archived > 0) last_dump_ += ", " + std::to_string(r.archived) + " fichier(s) archivé(s)";
  } else {
    last_dump_ = "à " + at + " : échec après " + std::to_string(r.attempts) + " essai(s)";
  }
  // Files can be held after a success as well as after a failure, so this follows both.
  if (r.held > 0)
    last_dump_ += ", " + std::to_string(r.held) + " fichier(s) en attente d'archivage";
  status("Session " + std::to_string(session_) + " : vidage " + last_dump_);
}

void ServiceNotifier::pass(const ClockReading&) { feed_watchdog(); }

void ServiceNotifier::idle() { feed_watchdog(); }

// Replaces any earlier restart words and sends the current status again at once, rather than
// waiting for the next change of state.
void ServiceNotifier::restart_pending(int after_session) {
  restart_ = words_.restart_plan(after_session);
  status(status_);
}

void ServiceNotifier::refused(const std::string& message) {
  std::string line = message;
  // A line end in the message would start another NAME=value line of the datagram. The cast keeps
  // UTF-8 letters: where char is signed, their bytes are negative and would be blanked too.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  send("STATUS=" + line);
  barrier();
}

void ServiceNotifier::barrier() {
  // The manager closes the pipe's end it receives once it has read every
  // message before it: the read end then hangs up.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  // Our own copy of the write end must be closed after this, or the read end would never hang up.
  const int rc = socket_->send_with_fd("BARRIER=1", pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (rc == 0) {
    const long long until = monotonic_() + kBarrierMs;
    // The time left is worked out again after each interrupted poll, so signals cannot stretch the
    // wait. No events are asked for, since poll reports a hang-up regardless.
    for (long long left = kBarrierMs; left > 0; left = until - monotonic_()) {
      pollfd p{pipe_fds[0], 0, 0};
      if (::poll(&p, 1, int(left)) != -1 || errno != EINTR) break;
    }
  }
  ::close(pipe_fds[0]);
}

void ServiceNotifier::stopped(const Stop& stop) {
  send("STOPPING=1\nSTATUS=" + stop_words(stop));
  // Stops the watchdog messages only; status texts are not held back by it.
  stopped_ = true;
}

}  // namespace qiv::monitoring
