// A complete set of services on fakes, for tests of the program's steps:
// the screen model, real channels in the current directory, a fake clock,
// port and terminal, and a command runner that is either a fake or the real
// one (with COMSPEC naming the built interpreter).
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/command_runner.h"
#include "runtime/commands.h"
#include "runtime/files.h"
#include "runtime/screen.h"
#include "runtime/services.h"
#include "testing/fakes.h"

namespace qiv::testing {

struct Rig {
  explicit Rig(CommandRunner* runner = nullptr)
      : runner_(runner ? runner : &fake_runner),
        commands(*runner_, terminal, screen),
        s{screen, files, clock, port, terminal, commands, {}} {}

  FakeClock clock;
  FakePort port;
  FakeTerminal terminal;
  FakeRunner fake_runner;
  Screen screen;
  Files files;

 private:
  CommandRunner* runner_;

 public:
  Commands commands;
  Services s;
};

// The built programs' directory.
inline std::string bin_dir() { return QIV_BIN_DIR; }

// The source tree (for the sample station files).
inline std::string source_dir() { return QIV_SOURCE_DIR; }

}  // namespace qiv::testing
