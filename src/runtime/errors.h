// Run-time errors and the program stop: the controller's one failure path.
//
// Every failure that a service detects raises a numbered run-time error by
// throwing `Stop`; F1, Ctrl+Break, SIGTERM and a restart asked for (at the
// waiting step's idle moment, scheduling/restart_request.h) end the run by
// throwing it too.
// Only the program entry catches it: it reports an error on the screen,
// closes every channel and exits with status 0. Nothing else throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qiv {

// Error numbers of the run-time error report.
namespace err {
inline constexpr int kIllegalCall = 5;  // bad text piece, cursor off screen, no COMSPEC
inline constexpr int kOverflow = 6;     // whole-number or single-precision range
inline constexpr int kOutOfMemory = 7;
inline constexpr int kDivisionByZero = 11;
inline constexpr int kOutOfTextSpace = 14;
inline constexpr int kTextTooLong = 15;
inline constexpr int kOutOfPaper = 27;
inline constexpr int kInternal = 51;    // any platform error not listed
inline constexpr int kBadChannel = 52;  // channel not open
inline constexpr int kFileNotFound = 53;
inline constexpr int kBadMode = 54;
inline constexpr int kAlreadyOpen = 55;
inline constexpr int kDeviceFault = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEnd = 62;
inline constexpr int kBadFileName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kWriteProtected = 70;
inline constexpr int kNotReady = 71;
inline constexpr int kDeviceIo = 72;
inline constexpr int kRenameAcrossDisks = 74;
inline constexpr int kAccessDenied = 75;
inline constexpr int kPathNotFound = 76;
}  // namespace err

// The end of the run. Thrown, caught only by the program entry.
struct Stop {
  enum class Cause { kError, kF1, kBreak, kTerminate, kReload };
  Cause cause = Cause::kError;
  int error = 0;  // the error number, for kError
  int place = 0;  // the step at which it arose, for kError
};

// The name the status files record `cause` by (stop.cause): "f1", "break",
// "sigterm", "reload" or "error".
std::string_view stop_cause_name(Stop::Cause cause);

// The cause stop_cause_name names `name`; nothing for a name of no Stop
// (a refused start's "port" or "lock", a name unknown).
std::optional<Stop::Cause> stop_cause_named(std::string_view name);

// The stop in French (UTF-8), the one wording of the journal's stop line,
// the service manager's status line, the hook's detail and qivstation's
// `status` and `history`: "arrêt par la touche F1", "arrêt par
// Ctrl+Break", "arrêt sur SIGTERM", "arrêt pour redémarrer (redémarrage
// demandé)", or the run-time error in the words of the screen's report,
// "arrêt sur Erreur 53 au cpt-pgm : 104".
std::string stop_words(const Stop& stop);

// The step of the program now running: a fixed whole number per step, set by
// the statement boundary, reported as the error place.
void set_place(int place);
int current_place();

// Raises run-time error `number` at the current place.
[[noreturn]] void raise_error(int number);

// The error number for a refusal of the platform given as an errno value.
// ENOENT for a name whose directory does not exist is the caller's to turn
// into 76 (see error_for_path).
int error_for_errno(int e);

// The error number for errno `e` met while opening or creating `path` (a
// Linux path): ENOENT/ENOTDIR become 76 when the directory part is missing,
// 53 when only the file is.
int error_for_path(int e, std::string_view path);

}  // namespace qiv
