// Splitting one command line into its command, its arguments and its
// redirections. Nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_path.h"

namespace qiv::cmd {

struct Redirection {
  enum class Kind { kInput, kOutput, kAppend };
  Kind kind = Kind::kOutput;
  std::string target;  // file name as written, quotes removed
};

struct CommandLine {
  // Leading '@': the line is not echoed by a batch file.
  bool quiet = false;
  // The line without its leading blanks and '@', and without its
  // redirections (the blanks around them stay).
  std::string text;
  // The command name for internal commands: `text` up to the first blank,
  // '\', '/', '.', '>' or '<', so that "cd.." gives "cd" and "dir/w" "dir".
  std::string name;
  std::string after_name;
  // The program word for anything else: `text` up to the first blank or '/'
  // ("..\pgm\remote", "r2rin_iq.bat"); a leading double quote makes it run
  // to the closing quote, quotes removed.
  std::string program;
  std::string after_program;
  // In the order written. Each output file is created when the line runs,
  // before its command, so a listing sees its own file.
  std::vector<Redirection> redirections;
  // Empty, or the reason the line cannot run ("> " without a file name, a
  // pipe): the line is then reported and not run.
  std::string error;
};

// Parses `line`. Blanks are ' ' and TAB. '<', '>', '>>' and '|' inside
// double quotes are plain text.
CommandLine parse_command_line(std::string_view line);

// `line` without its leading blanks and '@' characters; `*quiet` (when
// given) tells whether there was an '@'.
std::string_view skip_leading(std::string_view line, bool* quiet = nullptr);

// The command name at the start of `text` (see CommandLine::name).
std::string_view command_name(std::string_view text);

// One argument of an internal command.
struct Word {
  std::string text;
  bool is_switch = false;  // began with '/': "/W" gives text "/W"
};

// Arguments of an internal command: split at blanks; a '/' outside quotes
// starts a switch, which runs to the next blank or '/' ("r*.*/y" is "r*.*"
// and "/y"); double quotes group blanks into a word and are removed.
std::vector<Word> split_words(std::string_view tail);

// Arguments of a program: split at blanks only, double quotes group and are
// removed. '/' is plain text here, so a program sees "-x/y" whole.
std::vector<std::string> split_arguments(std::string_view tail);

// The ASCII helpers of names (blanks ' ' and TAB, capitals A to Z only),
// from the one place that defines them.
using dospath::is_blank;
using dospath::trim;
using dospath::upper;

}  // namespace qiv::cmd
