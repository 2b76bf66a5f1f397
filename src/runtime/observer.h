// What the controller tells those who watch it from outside the station
// screen: the service manager, the status files, the event hook. Observers
// only look: nothing they do changes the screen, the log, the summaries or
// a command line, and none of them may throw, block or slow the cycle (each
// call returns at once; slow work such as a hook runs in a child that is
// not waited for).
//
// The calls come from the controller's one thread, in this order over a
// run: programme_read, started, unarchived, then for ever waiting /
// session_started / dump_attempt ... / dump_ended, with pass() once per
// polling pass and idle() at least once a second while a command runs,
// restart_pending() whenever the moment of a restart asked for is settled
// or moves; stopped() last.
#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"
#include "runtime/errors.h"
#include "runtime/value_format.h"

namespace qiv {

// A session of the table as the controller works on it.
struct SessionView {
  int number = 0;    // 1 to 10
  Number start = 0;  // decimal hours
  Number end = 0;
};

// A file a dump put in the archive, where it stands once the dump is done.
struct ArchivedFile {
  std::string name;    // the name it was received under, as on the disk
  long long size = 0;  // its bytes
  std::string path;    // under the archive, '/' between folder and name:
                       // "NAME", or "versions/NAME.YYYYMMDDTHHMMSSZ[-K]"
                       // for one a later file of its name displaced
  bool operator==(const ArchivedFile&) const = default;
};

// The dump program runs at most this many times in one dump: until a
// presence test finds that files came back. The only retry of the cycle,
// and the one home of its count: the dump, the status files' bounds, the
// metrics' help and qivstation's readers all take it from here.
inline constexpr int kDumpAttempts = 3;

// The outcome of one receiver dump, known once its summaries are written.
struct DumpReport {
  bool ok = false;          // a presence test passed
  int attempts = 0;         // dump program runs, 1 to kDumpAttempts
  long listed = 0;          // the file count the last presence test read
  int archived = 0;         // received files archived by this dump
  int held = 0;             // received files left unarchived (held for later)
  int set_aside = 0;        // entries of local moved aside that are not received
                            // files (notes.txt, an f_dir in the listing's way)
  int held_in_holding = 0;  // of the held files, those in the holding folder
                            // (the rest are in local)
  // The received files archived by this dump (`archived` of them), in the
  // order they went in.
  std::vector<ArchivedFile> files = {};
};

class Observer {
 public:
  virtual ~Observer() = default;
  // The start-up has just loaded the programme from "sessions.lst" in the
  // current directory (the start directory); "heure" has not run yet.
  virtual void programme_read() {}
  // Start-up is done (the log is open, the table loaded, "heure" has run);
  // `table` is the programme, sessions 1 up to the count. Observers that
  // need the time read their own clock: the steps' readings are their own.
  virtual void started(const std::vector<SessionView>& /*table*/) {}
  // Right after started: the received files the archive does not hold, as
  // an earlier run left them (a dump cut by a stop, a kill or a power
  // cut): `in_local` in the receiving directory, `in_holding` in the
  // holding folder.
  virtual void unarchived(int /*in_local*/, int /*in_holding*/) {}
  // The waiting step has chosen `next` and waits for its window.
  virtual void waiting(const SessionView& /*next*/, const ClockReading& /*now*/) {}
  // The session step has begun `session`; the port line is up.
  virtual void session_started(const SessionView& /*session*/, const ClockReading& /*now*/) {}
  // Attempt `attempt` (1 to kDumpAttempts) of the dump program is about to run.
  virtual void dump_attempt(int /*attempt*/, const ClockReading& /*now*/) {}
  // The dump and its filing are done.
  virtual void dump_ended(const DumpReport& /*report*/, const ClockReading& /*now*/) {}
  // The port line was written.
  virtual void port_written(int /*value*/) {}
  // Once per polling pass, with the pass's clock reading.
  virtual void pass(const ClockReading& /*now*/) {}
  // While a command runs, at least once a second.
  virtual void idle() {}
  // A restart has been asked for (scheduling/restart_request.h) and will
  // come: `after_session` 0 at the next moment of waiting that allows it,
  // N after session N and its dump.
  virtual void restart_pending(int /*after_session*/) {}
  // The program stop, before the channels are closed.
  virtual void stopped(const Stop& /*stop*/) {}
};

// Passes each call on to every observer added, in the order added.
class Observers : public Observer {
 public:
  void add(Observer* o) { list_.push_back(o); }
  bool empty() const { return list_.empty(); }
  void programme_read() override {
    for (auto* o : list_) o->programme_read();
  }
  void started(const std::vector<SessionView>& table) override {
    for (auto* o : list_) o->started(table);
  }
  void unarchived(int in_local, int in_holding) override {
    for (auto* o : list_) o->unarchived(in_local, in_holding);
  }
  void waiting(const SessionView& v, const ClockReading& now) override {
    for (auto* o : list_) o->waiting(v, now);
  }
  void session_started(const SessionView& v, const ClockReading& now) override {
    for (auto* o : list_) o->session_started(v, now);
  }
  void dump_attempt(int attempt, const ClockReading& now) override {
    for (auto* o : list_) o->dump_attempt(attempt, now);
  }
  void dump_ended(const DumpReport& r, const ClockReading& now) override {
    for (auto* o : list_) o->dump_ended(r, now);
  }
  void port_written(int value) override {
    for (auto* o : list_) o->port_written(value);
  }
  void pass(const ClockReading& now) override {
    for (auto* o : list_) o->pass(now);
  }
  void idle() override {
    for (auto* o : list_) o->idle();
  }
  void restart_pending(int after_session) override {
    for (auto* o : list_) o->restart_pending(after_session);
  }
  void stopped(const Stop& stop) override {
    for (auto* o : list_) o->stopped(stop);
  }

 private:
  std::vector<Observer*> list_;
};

}  // namespace qiv
