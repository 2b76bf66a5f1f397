// The error places: the fixed whole number of each step of the controller's
// own code. The statement boundary records it before the step runs; a
// run-time error reports it ("au cpt-pgm : N"). The numbers never change:
// operators and their logs know them.
#pragma once

namespace qiv::places {
// Start-up and the cycle (run_controller).
namespace start {
// The hundreds digit tells the group: 1 for start-up and the cycle, then 2 to 6 in the order of
// the namespaces below, ending with filing. A reported number therefore leads straight to its
// namespace: 314 is the third group, kReadClock of the session step.
inline constexpr int kOpenLog = 101;
inline constexpr int kLogTitle = 102;
inline constexpr int kLogHeading = 103;
inline constexpr int kLoadTable = 104;
inline constexpr int kLogTable = 105;
inline constexpr int kArmF1 = 106;
inline constexpr int kRunHeure = 107;
// The count jumps from 107 to 111 between start-up and the cycle; 108 to 110 belong to no place.
// These two stand for the steps seen from the cycle, while the places inside them are numbered
// from 201 and from 301.
inline constexpr int kWaitingStep = 111;
inline constexpr int kSessionStep = 112;
}  // namespace start

// The waiting step.
namespace waiting {
// Several names here return in `session` with another value, kTitle, kLoopTest, kReadClock and
// kPause among them, so a use must say which group it means: waiting::kReadClock is 214,
// session::kReadClock is 314. Taking the wrong one still compiles and makes an error report point
// at the other step.
inline constexpr int kPortOff = 201;
inline constexpr int kTitle = 202;
inline constexpr int kList = 203;
inline constexpr int kSelect = 204;
inline constexpr int kMidnight = 205;
inline constexpr int kStartText = 206;
inline constexpr int kDuration = 207;
inline constexpr int kAnnounceStart = 208;
inline constexpr int kAnnounceDuration = 209;
inline constexpr int kClearFlags = 210;
inline constexpr int kLoopTest = 211;
inline constexpr int kDateTime = 212;
inline constexpr int kExtraLineEnd = 213;
inline constexpr int kReadClock = 214;
inline constexpr int kWindowTest = 215;
inline constexpr int kPause = 216;
inline constexpr int kReturn = 217;
}  // namespace waiting

// The session step.
namespace session {
// The values must stay distinct across the groups as well as inside one, because the error report
// gives the bare number without the name of the step.
inline constexpr int kLogLine = 301;
inline constexpr int kPortOn = 302;
inline constexpr int kHeure = 303;
inline constexpr int kTitle = 304;
inline constexpr int kEndText = 305;
inline constexpr int kRunning = 306;
inline constexpr int kRule = 307;
inline constexpr int kNextDump = 308;
inline constexpr int kRate = 309;
inline constexpr int kPatience = 310;
inline constexpr int kSetRunning = 311;
inline constexpr int kLoopTest = 312;
inline constexpr int kDateTime = 313;
inline constexpr int kReadClock = 314;
inline constexpr int kEndTest = 315;
inline constexpr int kMidnightUpdate = 316;
inline constexpr int kPause = 317;
inline constexpr int kClear = 318;
inline constexpr int kDump = 319;
inline constexpr int kHeureAgain = 320;
inline constexpr int kReturn = 321;
}  // namespace session

// The receiver dump.
namespace dump {
inline constexpr int kHeading = 401;
inline constexpr int kLogStart = 402;
inline constexpr int kPortOn = 403;
inline constexpr int kResetAttempts = 404;
inline constexpr int kIntoLocal = 405;
inline constexpr int kClearLocal = 406;
inline constexpr int kResetResults = 407;
inline constexpr int kLoopTest = 408;
inline constexpr int kDateTime = 409;
inline constexpr int kLogDate = 410;
inline constexpr int kTimeAgain = 411;
inline constexpr int kRemote = 412;
inline constexpr int kLogTest = 413;
inline constexpr int kTest = 414;
inline constexpr int kPassed = 415;
inline constexpr int kCount = 416;
inline constexpr int kLogCounters = 417;
inline constexpr int kOutcome = 418;
inline constexpr int kLogOutcome = 419;
inline constexpr int kArchive = 420;
inline constexpr int kAppendTime = 421;
inline constexpr int kSummaries = 422;
inline constexpr int kReturn = 423;
// 424 to 427 follow kReturn (423), so the numbers are not a guide to the order in which steps run,
// and the return is not the largest value of the group. A further place takes a number not yet
// used; putting it in sequence would shift the numbers that logs already hold.
inline constexpr int kLogHeld = 424;
inline constexpr int kLogOwnSummary = 425;
inline constexpr int kLogSetAside = 426;
inline constexpr int kLogEntryAside = 427;
}  // namespace dump

// The presence test.
namespace presence {
inline constexpr int kLogEntry = 501;
inline constexpr int kInitBuffer = 502;
inline constexpr int kClearResult = 503;
inline constexpr int kListing = 504;
inline constexpr int kLogListing = 505;
inline constexpr int kOpenListing = 506;
inline constexpr int kScanTest = 507;
inline constexpr int kReadLine = 508;
inline constexpr int kShowLine = 509;
inline constexpr int kLogLine = 510;
inline constexpr int kShowFound = 511;
inline constexpr int kLogFound = 512;
inline constexpr int kValues = 513;
inline constexpr int kLogValues = 514;
inline constexpr int kDecide = 515;
inline constexpr int kDeleteSummary = 516;
inline constexpr int kCloseListing = 517;
inline constexpr int kDeleteListing = 518;
inline constexpr int kLogEnd = 519;
// Like 424 to 427 in the dump, this one is numbered past the end of its sequence, after kLogEnd
// (519).
inline constexpr int kLogListingAside = 520;
}  // namespace presence

// Archiving the received files and the summaries.
namespace filing {
inline constexpr int kCopyToArchive = 601;
inline constexpr int kDeleteReceived = 602;
// The group has two runs, 601 to 602 and 611 to 629, with 603 to 610 unassigned.
inline constexpr int kShowOutcome = 611;
inline constexpr int kLogOutcome = 612;
inline constexpr int kOpenSummary = 613;
inline constexpr int kWriteOutcome = 614;
inline constexpr int kWriteStars = 615;
inline constexpr int kCloseSummary = 616;
inline constexpr int kCopySummary = 617;
inline constexpr int kCheckSummary = 618;
// Not the place of the same name in `presence`, which is 516.
inline constexpr int kDeleteSummary = 619;
inline constexpr int kShowAgain = 620;
inline constexpr int kLogUpdate = 621;
inline constexpr int kOpenHistory = 622;
inline constexpr int kOpenLatest = 623;
inline constexpr int kCopyTest = 624;
inline constexpr int kCopyLine = 625;
inline constexpr int kCloseHistory = 626;
inline constexpr int kBackToProgram = 627;
inline constexpr int kBatch = 628;
inline constexpr int kReturn = 629;
}  // namespace filing

}  // namespace qiv::places
