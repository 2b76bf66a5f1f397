// bench/filing: the filing of one dump, as the controller does it, timed.
//
// Run from a station's receiving directory "local" (with "..\DATA" beside
// it, and "..\filing.out" for the log) and COMSPEC naming the interpreter:
// it files the received files there exactly as a dump that passed does
// (the held files, the versions, "copy r*.* ..\DATA", the checks, the
// guarded "del r*.*", then the counts of what stayed), and prints on
// standard output one line:
//   MICROSECONDS ARCHIVED HELD
// the wall-clock time the filing took, the received files it archived, and
// those left unarchived. The interpreter's own output goes where standard
// error goes.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/port.h"
#include "platform/terminal.h"
#include "retrieval/archive.h"
#include "retrieval/dump_state.h"
#include "retrieval/filing.h"
#include "runtime/commands.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/screen.h"
#include "runtime/services.h"

namespace {

// The port line is not part of the filing.
class NoPort : public qiv::Port {
 public:
  void write(std::uint8_t) override {}
};

}  // namespace

int main() {
  // The commands' output is not the figure: it goes to standard error.
  const int out = ::dup(1);
  ::dup2(2, 1);
  qiv::SystemClock clock;
  NoPort port;
  std::unique_ptr<qiv::Terminal> terminal = qiv::headless_terminal();
  qiv::Screen screen;
  qiv::Files files;
  qiv::SpawnRunner runner;
  qiv::Commands commands(runner, *terminal, screen);
  qiv::Services s{screen, files, clock, port, *terminal, commands, {}};
  qiv::DumpState d;
  int held = 0;
  const auto begin = std::chrono::steady_clock::now();
  try {
    // The log is channel 4 for the whole run; the filing flushes it.
    files.open("..\\filing.out", "O", 4);
    qiv::archive_received(s, d);
    // What the dump counts after its filing, twice (the log's line and the
    // summary's counts).
    held = qiv::unarchived_in_local() + qiv::archive::held_count();
    held = qiv::unarchived_in_local() + qiv::archive::held_count();
  } catch (const qiv::Stop& stop) {
    std::fprintf(stderr, "filing: erreur %d\n", stop.error);
    return 1;
  }
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - begin)
                      .count();
  ::dprintf(out, "%lld %d %d\n", static_cast<long long>(us), d.archived, held);
  return 0;
}
