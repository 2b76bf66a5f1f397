// Tells the service manager how the run goes, in its notification protocol
// (one datagram of NAME=value lines per message): READY=1 (with MAINPID,
// the controller's own pid) once start-up is done, STATUS= a short French
// text at each change of state (followed by when a restart asked for
// comes, while one is pending), WATCHDOG=1
// while the controller is alive, STOPPING=1 at the program stop.
//
// The watchdog is fed from the polling passes and from the idle calls made
// while a command runs, so a dump program that takes many minutes keeps it
// fed, while a controller stuck anywhere else stops feeding it. A message
// that cannot be sent is dropped: the first failure is said once on
// standard error and the run goes on as if nothing had happened.
//
// The words of the stop and of a restart asked for are the controller's
// (the journal's lines say the same), handed in by the program that makes
// the notifier.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/notify_socket.h"
#include "runtime/observer.h"

namespace qiv::monitoring {

class ServiceNotifier : public Observer {
 public:
  // Milliseconds of a clock that never goes back (CLOCK_MONOTONIC by default).
  using Monotonic = std::function<long long()>;

  // The status's words that the controller owns: when a restart asked for
  // comes (`after_session` as restart_pending() gets it), added to each
  // status while one is pending. The stop's are stop_words (runtime).
  struct Words {
    std::function<std::string(int after_session)> restart_plan;
  };

  // `watchdog_usec` is the manager's WATCHDOG_USEC, 0 for no watchdog.
  // WATCHDOG=1 goes out from pass() and idle() once a quarter of it has
  // gone by since the last one; as both come at least once a second, no
  // gap exceeds half of it when it is 4 s or more. `errors` receives the
  // one-line messages.
  ServiceNotifier(std::unique_ptr<NotifySocket> socket, long long watchdog_usec, Words words,
                  Monotonic monotonic = {}, std::FILE* errors = stderr);

  // The notifier the service manager asks for through the environment
  // (NOTIFY_SOCKET, WATCHDOG_USEC, WATCHDOG_PID), or null when it asks for
  // none or the socket is unusable (then one line on `errors` says why).
  // The three variables are taken out of the environment, so the commands
  // the controller runs do not speak to the manager in its name.
  static std::unique_ptr<ServiceNotifier> from_environment(Words words, std::FILE* errors = stderr);

  void started(const std::vector<SessionView>& table) override;
  void waiting(const SessionView& next, const ClockReading& now) override;
  void session_started(const SessionView& session, const ClockReading& now) override;
  void dump_attempt(int attempt, const ClockReading& now) override;
  void dump_ended(const DumpReport& report, const ClockReading& now) override;
  void pass(const ClockReading& now) override;
  void idle() override;
  void restart_pending(int after_session) override;
  void stopped(const Stop& stop) override;

  // The run ends before it began (a refused start, another controller in
  // the station): STATUS= the one-line `message`, so the manager's status
  // of the unit says why; then waits, at most kBarrierMs, until the
  // manager has read it (its barrier), since the process ends at once.
  void refused(const std::string& message);
  static constexpr int kBarrierMs = 2000;

  // The interval between two watchdog messages, in ms (0: no watchdog).
  long long watchdog_interval_ms() const { return interval_ms_; }

 private:
  void send(const std::string& message);
  // STATUS= `text`, and the restart asked for when there is one.
  void status(const std::string& text);
  void barrier();
  void feed_watchdog();

  std::unique_ptr<NotifySocket> socket_;
  long long interval_ms_ = 0;
  Words words_;
  Monotonic monotonic_;
  std::FILE* errors_;
  long long last_ping_ms_ = 0;
  bool failed_ = false;  // a send has failed (already said)
  bool stopped_ = false;
  int session_ = 0;        // the session under way
  std::string last_dump_;  // the outcome of the latest dump, for the status
  std::string status_;     // the latest status text, without the restart
  std::string restart_;    // when a restart asked for comes ("" none)
};

// HH:MM:SS (zero-padded) of decimal hours, to the nearest second.
std::string hours_text(Number decimal_hours);

}  // namespace qiv::monitoring
