// Running command lines through the command interpreter named by COMSPEC.
#pragma once

#include <functional>
#include <string_view>

#include "platform/command_runner.h"
#include "platform/terminal.h"
#include "runtime/screen.h"

namespace qiv {

class Commands {
 public:
  Commands(CommandRunner& runner, Terminal& terminal, Screen& screen)
      : runner_(runner), terminal_(terminal), screen_(screen) {}

  // Runs `text` as `COMSPEC /C text` (the command text one argument) and
  // waits for it; an empty text starts the interpreter alone. Error 5 when
  // COMSPEC is not in the environment, before anything runs; when the
  // interpreter cannot be started, 53 (no such file), 76 (no such
  // directory), 7 (no memory), 75 (not executable). The command's exit
  // status is never looked at. The command writes on the terminal; the keys
  // typed meanwhile are the command's (CommandRunner): F1 has no effect on
  // the run, Ctrl+C is the command's break, and either way the run goes on
  // as after a command that returned. SIGTERM ends the command at once, and
  // the run at the caller's next step (boundary). A "cd"/"chdir" command line also changes this
  // process's current directory (dospath::change_directory); a missing
  // directory leaves it.
  void run(std::string_view text);

  // Runs the "cd" command line `text` and makes sure it took the controller
  // into `directory` (a station path such as "..\local"): when it did not
  // (the directory does not exist, or either place cannot be named), the
  // run ends with error 76 before any other command can act in the wrong
  // directory.
  void run_cd_checked(std::string_view text, std::string_view directory);

  // Called before each command starts, once the screen is drawn (the
  // controller flushes its log there, so what the steps wrote is on disk
  // before a command, which may run long, begins); it must not throw.
  // Empty: nothing.
  void set_before_each(std::function<void()> before) { before_each_ = std::move(before); }

 private:
  std::function<void()> before_each_;
  CommandRunner& runner_;
  Terminal& terminal_;
  Screen& screen_;
};

}  // namespace qiv
