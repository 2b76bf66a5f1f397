// The command interpreter: runs command lines, batch files and programs the
// way the station's command lines and batch files expect, and reports every
// failure with a French message instead of stopping.
#pragma once

#include <array>
#include <istream>
#include <optional>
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
  // command's status, or EXIT's number. Batch files it runs may nest 32
  // deep and number 10,000 in all; past either bound every one of them
  // ends, with one message, and the status is 1.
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

  // Lets at most `lines` more lines of batch files run; the next one ends
  // the interpreter as EXIT does. For callers that run batch files of any
  // content (a fuzzer), whose GOTO loops would otherwise never end. No
  // bound unless this is called.
  void limit_batch_lines(std::size_t lines) { batch_lines_left_ = lines; }

 private:
  struct Frame;  // a batch file being run: its lines, parameters and next line

  // One internal command run: its line, its words, and (for a command
  // whose words are checked) the names among them.
  struct Call {
    const CommandLine& line;
    std::vector<Word> words;
    std::vector<std::string> names;
    Frame* frame;  // the batch file it runs in, or null
  };
  // An entry of the command table (kCommands in interpreter.cc).
  struct Command {
    std::string_view name;   // in capitals
    std::string_view alias;  // a second name, or ""
    // True: the words are checked against the switches allowed and the
    // number of names before the handler runs, and a name with a drive
    // letter is refused. False: the handler reads its tail itself.
    bool checked;
    std::array<std::string_view, 4> switches;  // allowed, in capitals
    int min_names;
    int max_names;
    // True (CD, DIR): a name beyond max_names is reported where it stands,
    // and drive letters only once every word is read. False: every word is
    // looked at in order first (switch, drive letter), then the count.
    bool counted_first;
    bool batch_only;  // GOTO and SHIFT: refused outside a batch file
    int (Interpreter::*handler)(Call&);
  };
  static const Command kCommands[];
  // The entry of `name` (in capitals) or its alias, or null.
  static const Command* find_command(std::string_view name);
  // Checks `words` against `c`; sets `*names`, or reports the first fault
  // on err_ and returns false.
  bool check_arguments(const Command& c, const std::vector<Word>& words,
                       std::vector<std::string>* names);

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
  // The handlers of the command table.
  // CD with no name shows the current directory; else changes it.
  int cd(Call& c);
  int dir(Call& c);
  int copy(Call& c);
  int del(Call& c);
  int ren(Call& c);
  int md(Call& c);
  int rd(Call& c);
  int type(Call& c);
  // The tail is everything after the name, so "ECHO." and "ECHO  x" keep
  // what follows their first character.
  int echo_command(Call& c);
  // "SET", "SET PREFIX", "SET NAME=value", "SET NAME=".
  int set_command(Call& c);
  // Marks the end; the status is EXIT's number (0 to 255) or the last one.
  int exit_command(Call& c);
  int cls(Call& c);
  // GOTO LABEL: the batch file goes on after the label's line.
  int goto_command(Call& c);
  // SHIFT: %1 becomes %0, and so on.
  int shift(Call& c);
  // The current directory and '>', as the prompt and the batch echo show it.
  std::string prompt() const;

  Output* out_;  // the current line's output: the caller's sink or a redirection
  Output& err_;
  Environment env_;
  ChildIo child_;  // what a program started now gets as standard input and output
  int errorlevel_ = 0;
  int status_ = 0;
  bool exited_ = false;
  bool echo_ = true;
  int batch_depth_ = 0;     // batch files running in frames of their own
  int calls_ = 0;           // such batch files run for the current command line
  bool abandoned_ = false;  // a bound was met: every batch file of the line ends
  std::optional<std::size_t> batch_lines_left_;  // see limit_batch_lines
};

// The current directory as a Linux path ("" when it cannot be read).
std::string current_directory();

}  // namespace qiv::cmd
