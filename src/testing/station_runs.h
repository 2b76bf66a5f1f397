// Runs of the controller on a temporary station, as the history tools find
// them afterwards: each run's log written by the controller's own writers
// (the title, the session table, a session step line, then the real dump
// with the real interpreter and the sample dump program under a fake
// clock), kept into historique/ before the next run as the service's
// keep-log does, the file times set to the fake clock. A kill or a power
// cut is a log truncated after a chosen line.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "display/exec_log.h"
#include "platform/clock.h"
#include "retrieval/dump.h"
#include "testing/fakes.h"
#include "testing/rig.h"
#include "testing/station.h"
#include "timeofday/time_of_day.h"

namespace qiv::testing {

class StationRuns {
 public:
  using Windows = std::vector<std::pair<std::string, std::string>>;  // "HH:MM:SS" start, end

  // Each clock reading of a dump moves the clock on by this much, so an
  // attempt and the filing take their time.
  static constexpr int kSecondsPerReading = 20;

  StationRuns() : rig_(&runner_) {
    rig_.clock.advance = [](ClockReading& r) {
      r = reading_at_epoch(epoch_seconds(r) + kSecondsPerReading);
    };
  }
  ~StationRuns() { rig_.files.close_all(); }

  // "YYYY-MM-DD HH:MM:SS" as a reading.
  static ClockReading at(const std::string& t) {
    ClockReading r;
    r.year = std::stoi(t.substr(0, 4));
    r.month = std::stoi(t.substr(5, 2));
    r.day = std::stoi(t.substr(8, 2));
    r.hour = std::stoi(t.substr(11, 2));
    r.minute = std::stoi(t.substr(14, 2));
    r.second = std::stoi(t.substr(17, 2));
    return r;
  }

  // A run starting at `when` with the programme `windows` (also written to
  // sessions.lst): the previous log kept first under `when`, then a fresh
  // log with the title and the session table.
  void start(const std::string& when, const Windows& windows) {
    rig_.files.close_all();
    keep(when);
    programme(windows);
    rig_.files.open(execlog::kFileName, "O", execlog::kChannel);
    execlog::title(rig_.files);
    execlog::sessions_heading(rig_.files);
    for (const auto& [s, e] : windows) execlog::session_entry(rig_.files, hours(s), hours(e));
    touch(at(when));
  }

  // sessions.lst rewritten (the next run loads it).
  void programme(const Windows& windows) {
    std::string text = "Programme\r\n";
    for (size_t i = 0; i < windows.size(); ++i)
      text += session_fields(windows[i].first, windows[i].second,
                             "sess_" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1)) +
              "\r\n";
    write_file(station_.path("pgm/sessions.lst"), text);
  }

  // How a dump goes: its receiver silent throughout (`fails`) or only at
  // its first attempts, or the archive missing while it runs (its files
  // are then held).
  struct Dump {
    bool fails = false;
    int silent_attempts = 0;
    bool archive_missing = false;
  };

  // A session step begun at `begin`, whose session ends at `end`; the dump
  // runs then, its receiver silent when `fails`.
  void session(const std::string& begin, const std::string& end, bool fails = false) {
    session(begin, end, Dump{fails, 0, false});
  }
  void session(const std::string& begin, const std::string& end, const Dump& how) {
    begun(begin);
    rig_.clock.reading = at(end);
    if (how.fails)
      ::setenv("QIV_REMOTE_MODE", "fail", 1);
    else
      ::unsetenv("QIV_REMOTE_MODE");
    // The sample receiver counts its runs beside itself.
    ::unlink(station_.path("pgm/.remote-runs").c_str());
    if (how.silent_attempts > 0)
      ::setenv("QIV_REMOTE_FAIL_FIRST", std::to_string(how.silent_attempts).c_str(), 1);
    if (how.archive_missing)
      ::rename(station_.path("DATA").c_str(), station_.path("DATA.away").c_str());
    DumpState d;
    dump_receiver(rig_.s, d);
    if (how.archive_missing)
      ::rename(station_.path("DATA.away").c_str(), station_.path("DATA").c_str());
    ::unsetenv("QIV_REMOTE_MODE");
    ::unsetenv("QIV_REMOTE_FAIL_FIRST");
    touch(rig_.clock.reading);
  }

  // Only the line of a session step begun at `begin` (a run stopped, or
  // still under way, during its session).
  void begun(const std::string& begin) {
    execlog::session_step(rig_.files);
    touch(at(begin));
  }

  // The current log as a kill or a power cut leaves it: everything after
  // the `nth` line (from 1) that begins with `text` is gone; the file's time
  // becomes `when`. `history_entries` outcome lines go from the end of
  // transfer.sum too (the dump did not reach it).
  void cut_after(const std::string& text, int nth, const std::string& when,
                 int history_entries = 0) {
    rig_.files.close_all();
    const std::string path = station_.path("pgm/qiv1.out");
    const std::string log = read_file(path);
    size_t at_line = 0;
    for (int seen = 0;;) {
      if (log.compare(at_line, text.size(), text) == 0 && ++seen == nth) break;
      at_line = log.find("\r\n", at_line);
      if (at_line == std::string::npos) return;
      at_line += 2;
    }
    write_file(path, log.substr(0, log.find("\r\n", at_line) + 2));
    touch(at(when));
    if (history_entries > 0) {
      const std::string sum = station_.path("sum/transfer.sum");
      std::string h = read_file(sum);
      for (int i = 0; i < 2 * history_entries; ++i) {
        const size_t end = h.rfind("\r\n", h.size() - 3);
        h.resize(end == std::string::npos ? 0 : end + 2);
      }
      write_file(sum, h);
    }
  }

  std::string root() const { return station_.root(); }
  std::string path(const std::string& rel) const { return station_.path(rel); }

 private:
  static Number hours(const std::string& hms) {
    return decimal_hours(std::stoi(hms.substr(0, 2)), std::stoi(hms.substr(3, 2)),
                         std::stoi(hms.substr(6, 2)));
  }

  // The current log into historique/, named by the time it is kept.
  void keep(const std::string& when) {
    const std::string log = station_.path("pgm/qiv1.out");
    if (!file_exists(log)) return;
    ::mkdir(station_.path("historique").c_str(), 0755);
    const std::string stamp = when.substr(0, 4) + when.substr(5, 2) + when.substr(8, 2) + "-" +
                              when.substr(11, 2) + when.substr(14, 2) + when.substr(17, 2) + "Z";
    ::rename(log.c_str(), station_.path("historique/qiv1-" + stamp + ".out").c_str());
  }

  // The log's time: its last change.
  void touch(const ClockReading& when) {
    const struct timespec times[2] = {{epoch_seconds(when), 0}, {epoch_seconds(when), 0}};
    ::utimensat(AT_FDCWD, station_.path("pgm/qiv1.out").c_str(), times, 0);
  }

  Station station_;
  SpawnRunner runner_;
  Rig rig_;
};

}  // namespace qiv::testing
