// The service manager's messages over a run, the watchdog's schedule, a
// socket that refuses, and the settings read from the environment.
#include "monitoring/service_notifier.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/places.h"
#include "testing/fake_notify_socket.h"

namespace qiv::monitoring {
namespace {

using testing::FakeNotifySocket;

// Decimal hours as the session table has them: 8:30:00 is 8.5, while 10:15:30 is 10.258333...,
// which has no exact binary form.
Number hours(int h, int m, int s) { return Number((double(m) / 60 + h) + double(s) / 3600); }

// A clock reading on one fixed day; the status texts show only its time.
ClockReading at(int h, int m, int s) { return {2026, 12, 24, h, m, s, 0}; }

// Words of the test's own for the restart, saying what they were given:
// the controller's are its own tests' (and the run's, through the built
// controller).
const ServiceNotifier::Words kWords{
    [](int after_session) { return "restart after " + std::to_string(after_session); },
};

struct Captured {
  char* text = nullptr;
  size_t size = 0;
  // Must stay declared after `text` and `size`: open_memstream writes through their addresses, and
  // their own initialisers would otherwise run later and wipe what it stored.
  std::FILE* file = open_memstream(&text, &size);
  // The stream is closed first because closing may still move the buffer; free() then gets the
  // final pointer.
  ~Captured() {
    std::fclose(file);
    std::free(text);
  }
  std::string str() {
    // The pointer and size are only up to date after a flush or a close.
    std::fflush(file);
    return std::string(text, size);
  }
};

// Thirteen calls give twelve messages: pass() has nothing to say, as the notifier is made with no
// watchdog.
TEST(ServiceNotifierTest, EachChangeOfTheRunGivesItsMessage) {
  std::vector<std::string> sent;
  ServiceNotifier n(std::make_unique<FakeNotifySocket>(&sent), 0, kWords);
  const SessionView s1{1, hours(8, 30, 0), hours(10, 15, 30)};
  // This session ends after midnight, so its end is a smaller number than its start, and the text
  // must still give it as 00:15:00.
  const SessionView s2{2, hours(22, 30, 0), hours(0, 15, 0)};
  n.started({s1, s2});
  n.waiting(s1, at(7, 0, 0));
  n.pass(at(7, 0, 1));
  n.session_started(s1, at(8, 30, 0));
  n.dump_attempt(1, at(10, 15, 30));
  n.dump_attempt(2, at(10, 16, 0));
  // Two attempts and four files archived appear in the text; the 5 does not. With nothing held,
  // the part about waiting files is left out.
  n.dump_ended({true, 2, 5, 4, 0}, at(10, 16, 40));
  n.waiting(s2, at(10, 17, 0));
  n.session_started(s2, at(22, 30, 0));
  n.dump_attempt(1, at(0, 15, 0));
  // A failure with two files held: the text names the three attempts and the held files, and says
  // nothing of archived ones.
  n.dump_ended({false, 3, 1, 0, 2}, at(0, 17, 5));
  // The failure has replaced the first dump's outcome in the waiting text, which keeps only the
  // latest.
  n.waiting(s1, at(0, 17, 9));
  n.stopped(Stop{Stop::Cause::kError, 61, places::session::kEndText});
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "READY=1\nMAINPID=" + std::to_string(::getpid()) +
                          "\nSTATUS=Démarré : 2 session(s) au programme",
                      "STATUS=En attente de la session 1 à 08:30:00 TU",
                      "STATUS=Session 1 en cours jusqu'à 10:15:30 TU",
                      "STATUS=Session 1 : vidage du récepteur, essai 1",
                      "STATUS=Session 1 : vidage du récepteur, essai 2",
                      "STATUS=Session 1 : vidage à 10:16:40 TU : réussi en 2 essai(s), "
                      "4 fichier(s) archivé(s)",
                      "STATUS=En attente de la session 2 à 22:30:00 TU ; dernier vidage à "
                      "10:16:40 TU : réussi en 2 essai(s), 4 fichier(s) archivé(s)",
                      "STATUS=Session 2 en cours jusqu'à 00:15:00 TU",
                      "STATUS=Session 2 : vidage du récepteur, essai 1",
                      "STATUS=Session 2 : vidage à 00:17:05 TU : échec après 3 essai(s), "
                      "2 fichier(s) en attente d'archivage",
                      "STATUS=En attente de la session 1 à 08:30:00 TU ; dernier vidage à "
                      "00:17:05 TU : échec après 3 essai(s), 2 fichier(s) en attente d'archivage",
                      "STOPPING=1\nSTATUS=arrêt sur Erreur 61 au cpt-pgm : " +
                          std::to_string(places::session::kEndText),
                  }));
}

TEST(ServiceNotifierTest, ARestartAskedForFollowsEachStatus) {
  std::vector<std::string> sent;
  ServiceNotifier n(std::make_unique<FakeNotifySocket>(&sent), 0, kWords);
  const SessionView s1{1, hours(8, 30, 0), hours(10, 15, 30)};
  n.waiting(s1, at(7, 0, 0));
  // Nothing else has changed, yet the waiting text goes out again with the restart added.
  n.restart_pending(0);
  // The second request takes the place of the first. If the words were added to the stored status,
  // this message would carry both.
  n.restart_pending(1);
  n.session_started(s1, at(8, 30, 0));
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "STATUS=En attente de la session 1 à 08:30:00 TU",
                      "STATUS=En attente de la session 1 à 08:30:00 TU ; restart after 0",
                      "STATUS=En attente de la session 1 à 08:30:00 TU ; restart after 1",
                      "STATUS=Session 1 en cours jusqu'à 10:15:30 TU ; restart after 1",
                  }));
}

TEST(ServiceNotifierTest, WatchdogGoesOutOnceAQuarterOfItsTimeHasPassed) {
  // WATCHDOG_USEC of 4 s: a message once 1 s has gone by since the last
  // one, from passes and idle calls alike, and none after the stop.
  std::vector<std::string> sent;
  // The notifier's clock reads this variable by reference, so the test moves time by assigning to
  // it.
  long long now = 0;
  ServiceNotifier n(std::make_unique<FakeNotifySocket>(&sent), 4000000, kWords,
                    [&] { return now; });
  EXPECT_EQ(n.watchdog_interval_ms(), 1000);
  struct Call {
    long long ms;
    bool idle;
    bool ping;
  };
  // The message at 2001 makes the next one due at 3001, so 2002 is silent. At 5000 a single
  // message goes out although almost three intervals have passed, and 6000 is due exactly, since a
  // full interval is enough.
  const Call calls[] = {
      {500, false, false}, {999, true, false},   {1000, true, true}, {1700, false, false},
      {2001, true, true},  {2002, false, false}, {5000, true, true}, {6000, false, true},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.ms);
    now = c.ms;
    // Emptied before each call, so the check sees what that one call sent.
    sent.clear();
    c.idle ? n.idle() : n.pass(at(0, 0, 0));
    EXPECT_EQ(sent, c.ping ? std::vector<std::string>{"WATCHDOG=1"} : std::vector<std::string>{});
  }
  // Start-up done: READY comes with a fresh watchdog message, which the
  // next interval counts from.
  now = 6500;
  sent.clear();
  // Only 500 ms after the message at 6000, so the watchdog message here comes from start-up itself
  // and not from the schedule.
  n.started({});
  EXPECT_EQ(sent.back(), "WATCHDOG=1");
  // This is 1400 ms after the message of 6000 but 900 ms after start-up's. Silence shows that the
  // count began again at 6500, and `sent` keeps its two messages.
  now = 7400;
  n.idle();
  EXPECT_EQ(sent.back(), "WATCHDOG=1");
  EXPECT_EQ(sent.size(), 2u);
  now = 20000;
  n.stopped(Stop{Stop::Cause::kTerminate});
  sent.clear();
  // Ten seconds after the stop, many intervals have gone by, so it is the stop and not the
  // schedule that keeps both calls silent.
  now = 30000;
  n.idle();
  n.pass(at(0, 0, 0));
  EXPECT_TRUE(sent.empty());
}

TEST(ServiceNotifierTest, NoWatchdogAskedSendsNoWatchdogMessage) {
  std::vector<std::string> sent;
  long long now = 0;
  ServiceNotifier n(std::make_unique<FakeNotifySocket>(&sent), 0, kWords, [&] { return now; });
  // With an interval of 0 the elapsed time would always seem enough, and each of these hundred
  // calls would send a message if the notifier did not test for 0 first.
  for (now = 0; now < 100000; now += 1000) n.idle();
  EXPECT_TRUE(sent.empty());
}

TEST(ServiceNotifierTest, ARefusingSocketIsSaidOnceAndTheRunGoesOn) {
  std::vector<std::string> sent;
  auto socket = std::make_unique<FakeNotifySocket>(&sent);
  // The notifier takes over the socket below; this plain pointer lets the test still set it, and
  // is good only while `n` lives.
  FakeNotifySocket* raw = socket.get();
  raw->refuse = ECONNREFUSED;
  Captured errors;
  long long now = 0;
  // A watchdog time of 2 s gives an interval of 500 ms, so each pass from 1000 on tries to send.
  // With start-up's two messages and the stop's one, twelve sends are refused.
  ServiceNotifier n(
      std::move(socket), 2000000, kWords, [&] { return now; }, errors.file);
  n.started({});
  for (now = 0; now < 10000; now += 1000) n.pass(at(0, 0, 0));
  n.stopped(Stop{Stop::Cause::kF1});
  const std::string said = errors.str();
  EXPECT_NE(said.find("NOTIFY_SOCKET"), std::string::npos) << said;
  EXPECT_NE(said.find("connexion refusée"), std::string::npos) << said;
  // The first line end is also the last character, so the twelve refusals left a single line.
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
  // Once the manager listens again, the messages reach it.
  raw->refuse = 0;
  ServiceNotifier again(std::make_unique<FakeNotifySocket>(&sent), 0, kWords, {}, errors.file);
  again.stopped(Stop{Stop::Cause::kBreak});
  // Nothing that was refused earlier was recorded, so the only message is the second notifier's.
  EXPECT_EQ(sent, std::vector<std::string>{"STOPPING=1\nSTATUS=arrêt par Ctrl+Break"});
}

// The environment of the service manager, set for one case and cleared after.
class EnvironmentCase {
 public:
  // All three are cleared first, so that a test run which is itself started by a service manager
  // does not leak its own settings into a case.
  explicit EnvironmentCase(const std::vector<std::pair<const char*, std::string>>& vars) {
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) ::unsetenv(name);
    for (const auto& [name, value] : vars) ::setenv(name, value.c_str(), 1);
  }
  ~EnvironmentCase() {
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) ::unsetenv(name);
  }
};

TEST(ServiceNotifierTest, TheEnvironmentSaysWhetherToNotifyAndToFeedTheWatchdog) {
  const std::string ours = std::to_string(::getpid());
  // Any pid but ours will do; no process with this number needs to exist.
  const std::string other = std::to_string(::getpid() + 1);
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> vars;
    bool notifier;
    long long interval_ms;
    const char* said;  // a piece of the message on standard error, or ""
  };
  // A time of 30000000 microseconds gives 7500 ms. A bad watchdog time costs only the watchdog and
  // leaves the notifier, whereas a socket path that is neither absolute nor abstract leaves no
  // notifier at all.
  const std::vector<Case> cases = {
      {"no socket asked", {}, false, 0, ""},
      {"socket only", {{"NOTIFY_SOCKET", "/run/notify"}}, true, 0, ""},
      {"abstract socket", {{"NOTIFY_SOCKET", "@manager/notify"}}, true, 0, ""},
      {"watchdog for anyone",
       {{"NOTIFY_SOCKET", "/run/notify"}, {"WATCHDOG_USEC", "30000000"}},
       true,
       7500,
       ""},
      {"watchdog for us",
       {{"NOTIFY_SOCKET", "/run/notify"}, {"WATCHDOG_USEC", "30000000"}, {"WATCHDOG_PID", ours}},
       true,
       7500,
       ""},
      {"watchdog for another process",
       {{"NOTIFY_SOCKET", "/run/notify"}, {"WATCHDOG_USEC", "30000000"}, {"WATCHDOG_PID", other}},
       true,
       0,
       ""},
      {"watchdog time not a number",
       {{"NOTIFY_SOCKET", "/run/notify"}, {"WATCHDOG_USEC", "30s"}},
       true,
       0,
       "WATCHDOG_USEC"},
      {"relative socket path", {{"NOTIFY_SOCKET", "run/notify"}}, false, 0, "NOTIFY_SOCKET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnvironmentCase env(c.vars);
    Captured errors;
    auto n = ServiceNotifier::from_environment(kWords, errors.file);
    EXPECT_EQ(bool(n), c.notifier);
    if (n) {
      EXPECT_EQ(n->watchdog_interval_ms(), c.interval_ms);
    }
    if (*c.said) {
      EXPECT_NE(errors.str().find(c.said), std::string::npos) << errors.str();
    } else {
      // The cases with nothing to say must be wholly silent, including the one without a socket,
      // which is the normal state outside a service manager.
      EXPECT_EQ(errors.str(), "");
    }
    // Taken out, so the commands run by the controller do not inherit them.
    EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);
    EXPECT_EQ(std::getenv("WATCHDOG_USEC"), nullptr);
  }
}

TEST(ServiceNotifierTest, HoursTextOfDecimalHours) {
  // Several of these have no exact binary form, so cutting instead of rounding could show a second
  // too few.
  const std::pair<Number, const char*> cases[] = {
      {hours(8, 30, 0), "08:30:00"},   {hours(10, 15, 30), "10:15:30"}, {0, "00:00:00"},
      {hours(23, 59, 59), "23:59:59"}, {hours(0, 0, 1), "00:00:01"},
  };
  for (const auto& [h, text] : cases) EXPECT_EQ(hours_text(h), text);
}

}  // namespace
}  // namespace qiv::monitoring
