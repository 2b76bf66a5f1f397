/*
 * Judges the station at one moment from two witnesses: who holds the station's lock, and what the
 * status file claims. controller_now lets the lock decide whether a controller is there, then
 * accepts the status file if it fits that holder or, with no holder, the run in the current log; a
 * file that fits neither is reset. What survives is the form machine_now takes: with a status it
 * uses the controller's view of the disk floor and the clock, without one the answers of the
 * sources.
 */
#include "qivstation/history_station.h"

#include "monitoring/station_status.h"
#include "platform/station_lock.h"

namespace qiv::station_tool {
namespace {

constexpr Moment kDay = 86400;
// Silent this long while it holds the station, a controller is hung.
constexpr Moment kSilentBound = monitoring::kStatusSilentSeconds;

// What a running controller is doing, as its status says.
std::string doing_words(const monitoring::StationStatus& st) {
  if (st.state == "waiting" && st.next_session)
    return "en attente de la session " + std::to_string(st.next_session->number) + " (" +
           monitoring::hms(st.next_session->start_second) + " TU)";
  if (st.state == "session" && st.session)
    return "session " + std::to_string(st.session->number) + " en cours";
  if (st.state == "dump")
    return "vidage en cours" + (st.dump_attempt > 0
                                    ? " (essai " + std::to_string(st.dump_attempt) + ")"
                                    : std::string());
  return {};
}

// Whether the stopped controller's status file `st` is the current log's
// run: the same dumps ended, the last one at the same time with the same
// attempts. With no current log, a refused start after the last keep.
bool status_of_run(const monitoring::StationStatus& st, const LogSource* current,
                   Moment last_keep) {
  // With no current log to compare against, the file must tell of a start refused over the port or
  // the lock, and must not predate the last keep.
  if (!current)
    return st.stop && (st.stop->cause == "port" || st.stop->cause == "lock") &&
           Moment(st.updated) >= last_keep;
  const LoggedDump* last = nullptr;
  long ended = 0;
  for (const LoggedSession& s : current->run.sessions)
    if (s.ended()) {
      ++ended;
      last = &s.dump;
    }
  // The count must equal the ended sessions of the log: a file saying 5 against a log with 1
  // belongs to another run.
  if (st.sessions_done != ended) return false;
  if (current->shown.started >= 0 && Moment(st.updated) < current->shown.started) return false;
  if (!st.last_dump) return last == nullptr;
  const Moment ended_at = Moment(st.last_dump->ended);
  // The log gives a time of day, so the status time loses its date first: 10:00:20 on any day
  // becomes 36020 seconds.
  return last && st.last_dump->attempts == last->attempts_made &&
         ended_at - day_of(ended_at) * kDay == Moment(last->filed_second);
}

}  // namespace

HistoryController controller_now(const std::string& pgm, const HistorySources& sources,
                                 const LogSource* current, Moment last_keep, Moment now,
                                 std::vector<std::string>* remarks,
                                 std::optional<monitoring::StationStatus>* status) {
  HistoryController c;
  std::string why;
  *status = read_status_file(sources.status_dir, &why);
  if (!why.empty()) remarks->push_back("état du contrôleur illisible, laissé de côté : " + why);
  const std::optional<long> holder =
      sources.lock_holder ? sources.lock_holder(join_path(pgm, kStationLockName)) : std::nullopt;
  if (holder) {
    c.pid = *holder;
    c.suspended = c.pid > 0 && sources.suspended && sources.suspended(c.pid);
    // A matching pid is not enough: a file left in state "stopped" says nothing of the process
    // that holds the lock now.
    c.status = *status && c.pid > 0 && (*status)->pid == c.pid && (*status)->state != "stopped";
    const bool silent = c.status && now - Moment((*status)->updated) > kSilentBound;
    c.state = c.suspended || silent ? ControllerState::kHung : ControllerState::kRunning;
    if (c.status) {
      c.last_sign = Moment((*status)->updated);
      c.doing = doing_words(**status);
    }
  } else if (*status && (*status)->state == "stopped" &&
             status_of_run(**status, current, last_keep)) {
    c.status = true;
    c.stopped_at = Moment((*status)->updated);
    if ((*status)->stop) c.stop = monitoring::recorded_stop_words(*(*status)->stop);
  }
  // Empties the caller's status when it was not accepted, so that machine_now does not take it for
  // this controller's.
  if (!c.status) status->reset();
  return c;
}

HistoryMachine machine_now(const std::string& root, const HistorySources& sources,
                           const std::optional<monitoring::StationStatus>& status) {
  HistoryMachine m;
  if (sources.free_bytes) {
    m.free_local = sources.free_bytes(join_path(root, "local"));
    m.free_data = sources.free_bytes(join_path(root, "DATA"));
  }
  m.floor = status ? status->disk_floor : sources.min_free_bytes;
  if (status) {
    m.clock_check = status->clock_check;
    m.clock_synchronised = status->clock_synchronised;
    m.clock_from_status = true;
  } else {
    m.clock_check = sources.clock_check;
    // The kernel is asked under kKernel alone; under another check the field keeps its default.
    if (m.clock_check == monitoring::ClockCheck::kKernel && sources.clock_synchronised)
      m.clock_synchronised = sources.clock_synchronised();
  }
  return m;
}

}  // namespace qiv::station_tool
