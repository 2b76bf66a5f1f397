// qivstation apply FILE [DIR] [--dry-run]: a new programme for a station,
// read as the controller reads it, refused when the controller could not
// run it (check's ERREUR), its remarks and its differences with the
// programme the controller runs shown, then written in place of
// pgm/sessions.lst (the previous one kept beside it as
// sessions.lst.precedent) and taken by the controller at its next idle
// moment: apply asks it for a restart (SIGHUP), which it takes while
// waiting, never during a session, a dump or a command.
//
// Run as root, everything in the station is done as the owner of its pgm
// directory (the station's user), so nothing there is made or read with
// more rights than the controller has; FILE itself is read first, with
// the caller's rights.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitoring/station_status.h"
#include "qivstation/running_controller.h"
#include "qivstation/tool.h"

namespace qiv::station_tool {

// A session as the differences compare it: its times in whole seconds as
// written (monitoring::ProgrammeSession).
using TableSession = monitoring::ProgrammeSession;

// One difference between two programmes.
struct TableChange {
  enum Kind { kAdded, kRemoved, kMoved, kRenumbered } kind;
  TableSession from;  // kRemoved, kMoved, kRenumbered: as it was
  TableSession to;    // kAdded, kMoved, kRenumbered: as it becomes
  bool operator==(const TableChange&) const = default;
};

// What changes from `loaded` to `next`: a session of the same times is the
// same session (renumbered when its number changes); of the rest, one of
// the same number has moved; what is left was removed or added. In the
// order of `next`'s numbers, the removed ones last.
std::vector<TableChange> table_changes(const std::vector<TableSession>& loaded,
                                       const std::vector<TableSession>& next);

// Where apply gets what the machine answers; tests put their own.
struct ApplySources {
  // The controller of the station whose pgm is given (running_controller).
  std::function<RunningController(const std::string& pgm)> controller;
  // Sends SIGHUP to `pid`: 0 or -errno.
  std::function<int(long pid)> ask_restart;
  // When no station directory is given and the current one is none.
  std::string installed_station;
  // The machine's own answers (the status directory of status_directory()).
  static ApplySources system();
};

// `qivstation apply` with the given sources: the report goes to `*out`,
// complaints to `*err`. 0 applied (or, with --dry-run, would be) without
// remarks, 1 with remarks, 2 refused or failed: nothing changed.
int run_apply(const Args& args, const ApplySources& sources, std::string* out, std::string* err);

}  // namespace qiv::station_tool
