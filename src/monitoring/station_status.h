// What the controller tells the outside world about itself: the state of
// the run as the status files show it, and its two renderings, qiv1.json
// (for people and scripts) and qiv1.prom (the Prometheus text format, for
// the node exporter's textfile collector). qiv1.json is also read back
// here, by the one reader that checks every key the writer writes.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_identity.h"

namespace qiv::monitoring {

// Version of the qiv1.json layout: raised when a field changes meaning.
// Keys may be added within a version; a reader ignores keys it does not
// know and takes a key added later as unknown when it is absent.
inline constexpr int kStatusVersion = 1;

// A running controller rewrites its status files at least this often.
inline constexpr std::time_t kStatusRewriteSeconds = 60;
// Silent for three times that, a controller that holds the station is
// hung: `qivstation status` calls its status stale, `history` it hung.
inline constexpr std::time_t kStatusSilentSeconds = 3 * kStatusRewriteSeconds;

// A session as the status shows it.
struct SessionMoment {
  int number = 0;        // 1 to 10
  int start_second = 0;  // second of the day, UTC
  int end_second = 0;
  // The UTC moment the controller opens (or opened) its window; nothing
  // when the controller's readings never find it open.
  std::optional<std::time_t> starts_at;
  bool operator==(const SessionMoment&) const = default;
};

struct LastDump {
  std::time_t ended = 0;
  bool ok = false;
  int attempts = 0;
  long listed = 0;  // the file count the presence test read
  int archived = 0;
  int held = 0;       // received files kept unarchived (in local or the holding folder)
  int set_aside = 0;  // entries of local set aside in garde, not received files
  bool operator==(const LastDump&) const = default;
};

// Received files outside the archive, where they wait: counted when the
// run starts (what an earlier run left, a dump cut short among them) and
// at the end of each dump.
struct Unarchived {
  int local = 0;  // in local (or left aside there by an interrupted step)
  int garde = 0;  // in the holding folder
  bool operator==(const Unarchived&) const = default;
};

// The causes a stop is named by, in the order of kStopCauses: "reload" is
// the end of a run for a restart asked for (systemctl reload, qivstation
// apply), which the service manager starts again at once.
inline constexpr std::string_view kStopCauses[] = {"f1",   "break", "sigterm", "error",
                                                   "port", "lock",  "reload"};

struct StopMoment {
  std::string cause;  // one of kStopCauses
  int error = 0;      // for "error"
  int place = 0;
  std::string reason;  // for "port" and "lock": the start-up message (ASCII)
  bool operator==(const StopMoment&) const = default;
};

// The stop `stop` records, in the words of stop_words (runtime/errors.h)
// for a stop of the run; a refused start as "démarrage refusé : " and its
// message on one line ("ligne du port inaccessible" or "verrou
// inaccessible" when it holds none).
std::string recorded_stop_words(const StopMoment& stop);

// A session of the programme as written: its times in whole seconds from
// midnight, as the session table holds them (negative, or past a day, when
// the fields say so).
struct ProgrammeSession {
  int number = 0;  // 1 to 10
  long long start = 0;
  long long end = 0;
  bool operator==(const ProgrammeSession&) const = default;
};

// The programme as the controller will run it.
struct ProgrammeFacts {
  int sessions = 0;  // session lines read, 0 to 10
  int can_open = 0;  // of them, those whose window some reading finds open
  // The file the controller loaded it from (an absolute path), its bytes'
  // SHA-256 as sha256sum writes it, and when it was read; empty, empty and
  // nothing when unknown (an older writer; the digest, when the file could
  // not be read again).
  std::string file;
  std::string digest;
  std::optional<std::time_t> read;
  std::vector<ProgrammeSession> table;  // the sessions, 1 up to `sessions`
  bool operator==(const ProgrammeFacts&) const = default;
};

// The program file the controller runs, and whether the name it was
// started from still holds it (an upgrade replaces it: the new version
// runs from the next start).
struct ExecutableFacts {
  std::string path;
  bool replaced = false;
  std::optional<std::time_t> replaced_since;  // when the controller first saw it
  bool operator==(const ExecutableFacts&) const = default;
};

// A restart asked for (systemctl reload, qivstation apply) that has not
// come yet.
struct RestartPlan {
  std::time_t requested = 0;  // when the controller noticed the request
  int after_session = 0;      // 0: at the next moment of waiting that allows it;
                              // N: after session N and its dump
  bool operator==(const RestartPlan&) const = default;
};

// Who tells whether the clock is right: the kernel (asked whether it keeps
// the clock synchronised), or the station's own programs ("heure" setting
// it from the receiver), which the controller does not ask.
enum class ClockCheck { kKernel, kOff };

struct StationStatus {
  long pid = 0;
  ProcessIdentity process;                    // beside the pid: which process it was
  std::string station;                        // the station's name (QIV1_STATION); "" unknown
  std::string software_version;               // the controller's version; "" unknown
  std::optional<ExecutableFacts> executable;  // unknown when the kernel will not say
  std::time_t updated = 0;
  std::string state = "waiting";            // "waiting", "session", "dump", "stopped"
  std::optional<ProgrammeFacts> programme;  // unknown until it is read
  std::optional<SessionMoment> next_session;
  std::optional<SessionMoment> session;
  int dump_attempt = 0;     // 1 to kDumpAttempts while a dump runs, else 0
  std::optional<int> port;  // unknown until first written
  std::optional<LastDump> last_dump;
  std::optional<Unarchived> unarchived;  // unknown until first counted
  long sessions_done = 0;                // sessions whose dump has ended
  long dumps_failed = 0;
  long dumps_retried = 0;  // dumps that passed, but not at their first attempt
  long sessions_missed = 0;
  long sessions_missed_since_ok = 0;       // since the last dump that passed (the start before one)
  std::optional<std::int64_t> disk_local;  // free bytes, unknown when unreadable
  std::optional<std::int64_t> disk_data;
  // Why a free space is unknown: the errno name of the refusal ("ENOENT":
  // the directory is absent); empty when it was read.
  std::string disk_local_error;
  std::string disk_data_error;
  std::int64_t disk_floor = 0;  // QIV1_MIN_FREE_MB in bytes
  bool disk_low = false;        // local or DATA below the floor at the last check
  ClockCheck clock_check = ClockCheck::kKernel;
  std::optional<bool> clock_synchronised;  // unknown when the kernel will not say or is not asked
  std::optional<StopMoment> stop;
  std::optional<RestartPlan> restart;  // while a restart asked for is pending
  // While it runs, the moment by which the controller writes its status
  // again (a minute after `updated`, or sooner the opening of the session
  // waited for): no update well past it means a hung controller.
  std::optional<std::time_t> deadline;
  bool operator==(const StationStatus&) const = default;
};

// "HH:MM:SS" of a second of the day.
std::string hms(int second_of_day);
// A time of the programme in whole seconds as "HH:MM:SS", hours past 23
// as they are and "-" in front of a negative one.
std::string written_seconds(long long seconds);
// The text back: exactly the form written_seconds writes; else nothing.
std::optional<long long> parse_written_seconds(const std::string& text);

// A station's name as QIV1_STATION takes it: 1 to 64 letters, digits, '.',
// '_' or '-' (the same in a Prometheus label, a JSON text, an environment
// variable and a page's title).
bool valid_station_name(std::string_view name);

// "YYYY-MM-DDTHH:MM:SSZ".
std::string iso_utc(std::time_t t);
// The time ISO text back: exactly the form iso_utc writes, with a real
// date and time of day; else nothing.
std::optional<std::time_t> parse_iso_utc(const std::string& text);

// qiv1.json: one object, two-space indentation, a final line end.
std::string status_json(const StationStatus& status);
// qiv1.prom: # HELP and # TYPE before each metric; a metric whose value is
// not known has no sample.
std::string status_prom(const StationStatus& status);

// qiv1.json read back, whatever its bytes: the status, or nothing with
// `why` set to the first thing found wrong, in French, naming the key
// (not JSON, another version, a key missing, a value of the wrong kind or
// out of its range, a stop that does not match the state). Never throws.
std::optional<StationStatus> parse_status_json(std::string_view bytes, std::string* why);

}  // namespace qiv::monitoring
