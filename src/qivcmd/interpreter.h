// The command interpreter: runs command lines, batch files and programs the
// way the station's command lines and batch files expect, and reports every
// failure with a French message instead of stopping.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "qivcmd/command_line.h"
#include "qivcmd/environment.h"
#include "qivcmd/file_commands.h"
#include "qivcmd/output.h"
#include "qivcmd/programs.h"

namespace qiv::cmd {

class Interpreter {
 public:
  // Texts go to `out`, failure messages to `err`, unless a line redirects
  // its output. Programs get `env`, and the process's own standard input
  // and output unless a line redirects them.
  Interpreter(Output& out, Output& err, Environment env);

  // Runs one command line, as "/C" does, and returns its status: 0 or 1 for
  // an internal command, a program's exit status, a batch file's last
  // command's status, or EXIT's number.
  int run_line(std::string_view line);

  // Reads and runs lines until EXIT or the end of `in`; shows the prompt
  // (the current directory and '>') before each line when `prompt` and
  // ECHO is on. Lines from a terminal are UTF-8 and are turned into code
  // page 437 first when `from_terminal`. Returns the last status.
  int run_interactive(std::istream& in, bool prompt, bool from_terminal);

  // The last program's exit status, as IF ERRORLEVEL reads it. Internal
  // commands leave it alone, so "ECHO" between a program and its test does
  // not hide the program's status.
  int errorlevel() const { return errorlevel_; }
  // The last command's status.
  int status() const { return status_; }
  // True once EXIT has run: no further line runs.
  bool exited() const { return exited_; }
  bool echo() const { return echo_; }
  Environment& environment() { return env_; }
  // The write call COPY uses (tests fill a disk with it).
  void set_copy_write(WriteCall write) { copy_write_ = std::move(write); }

 private:
  struct Frame;  // a batch file being run: its lines, parameters and next line

  // Runs one line. `frame` is the batch file it belongs to (null at the
  // prompt or under /C); `call` makes a batch file it names return here
  // afterwards instead of taking over `frame`. Sets and returns status_.
  // Blank lines and labels run nothing and keep status_.
  int execute(std::string_view line, Frame* frame, bool call);
  // The command of a parsed line, with its redirections already in place.
  int dispatch(const CommandLine& cl, Frame* frame, bool call);
  // IF: runs the command when the condition holds (status 0 when not).
  int run_if(std::string_view tail, Frame* frame, bool call);
  // A program or a batch file found by find_program; sets ERRORLEVEL for a
  // program that ran.
  int run_external(const CommandLine& cl, Frame* frame, bool call);
  // Loads the batch file `path`: into `frame` when it takes over (no CALL
  // inside a batch), else runs it to its end in a frame of its own.
  int run_batch(const std::string& path, std::vector<std::string> params, Frame* frame, bool call);
  // Runs `frame`'s lines from its next line until its end or EXIT, each
  // echoed first (prompt and line) when ECHO is on and it has no '@'.
  void run_frame(Frame& frame);
  int cd(const std::vector<Word>& words);
  // `tail` is everything after the name, so "ECHO." and "ECHO  x" keep
  // what follows their first character.
  int echo_command(std::string_view tail);
  // "SET", "SET PREFIX", "SET NAME=value", "SET NAME=".
  int set_command(std::string_view tail);
  // Marks the end; the status is EXIT's number (0 to 255) or the last one.
  int exit_command(const std::vector<Word>& words);
  // The current directory and '>', as the prompt and the batch echo show it.
  std::string prompt() const;

  Output* out_;  // the current line's output: the caller's sink or a redirection
  Output& err_;
  Environment env_;
  ChildIo child_;  // what a program started now gets as standard input and output
  WriteCall copy_write_;
  int errorlevel_ = 0;
  int status_ = 0;
  bool exited_ = false;
  bool echo_ = true;
  int batch_depth_ = 0;  // batch files running in frames of their own
};

// The current directory as a Linux path ("" when it cannot be read).
std::string current_directory();

}  // namespace qiv::cmd
