// qivstation status [DIR]: the controller's state as its status file tells
// it, in a few French lines, with the exit status of a monitoring plugin
// (kStatusOk to kStatusUnknown below).
// The first line is always "QIV1 <verdict> - <summary>", also for a usage
// error, so that a monitoring system always has something to show.
// DIR is the status directory: by default QIV1_STATUS_DIR, else the
// service's runtime directory /run/qiv1.
#pragma once

#include <ctime>
#include <string>

#include "qivstation/tool.h"

namespace qiv::station_tool {

// Exit statuses of status, a monitoring plugin's.
// Running, and nothing to look at.
inline constexpr int kStatusOk = 0;
// Running, with something to look at: no session can open, the last dump
// failed or needed more than one attempt, a dump is past its first
// attempt, received files wait outside the archive (in local or garde,
// whenever they got there), files were set aside, a session was missed
// since the last dump that passed, local or DATA cannot be read, the disk
// is low, the clock unsynchronised, the programme on disk is not the one
// loaded and no restart is asked for, an upgrade installed more than a day
// ago is not applied.
inline constexpr int kStatusWarning = 1;
// The controller has stopped (or refused to start), is no longer running,
// is hung (no update well past the moment it said it would write again),
// or its status is more than three minutes off; a stop for a restart asked
// for only once it has not started again within two minutes.
inline constexpr int kStatusCritical = 2;
// No status to read, or one that cannot be trusted (the reason is said).
inline constexpr int kStatusUnknown = 3;

// The moment `status` judges the status at, read once per verdict: the
// wall clock, or a moment of a test's own.
extern std::time_t (*status_clock)();

// When a restart asked for comes, as status and check say it: "après la
// session N" + `end_note` + " et son vidage" for one that waits for session
// N's end (`after_session` > 0), else "à la prochaine attente qui le permet".
std::string restart_when(int after_session, const std::string& end_note = "");

}  // namespace qiv::station_tool
