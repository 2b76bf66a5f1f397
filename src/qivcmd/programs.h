// Finding and starting the programs that are not internal commands.
//
// A program is started directly with its argument vector: no line is ever
// handed to a shell. The child gets the interpreter's environment, its
// current directory and its terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qivcmd/environment.h"

namespace qiv::cmd {

struct ProgramLookup {
  enum class Kind { kNone, kProgram, kBatch };
  Kind kind = Kind::kNone;
  std::string path;  // Linux path of the file found
  // kNone: the first regular file of the name met that lacks its run bit
  // (the one a chmod +x would make the program), or "".
  std::string without_run_bit;
};

// The file that `word` names as a command. A word with '\' is a path
// ("..\pgm\remote") and is looked up in its own directory only; a bare
// name is looked up in the current directory first, then in each directory
// of PATH in order (entries separated by ':' or ';'). In each directory,
// a regular file with the run bit whose name is `word` in any case wins,
// then a regular file named `word` + ".BAT" in any case; a word that ends
// in ".BAT" itself only ever names a batch file.
ProgramLookup find_program(std::string_view word, const Environment& env);

// Standard input and output of a child: -1 keeps the interpreter's own.
struct ChildIo {
  int in = -1;
  int out = -1;
};

// Starts `path` with `argv` and `env`, waits for it and returns its status:
// its exit code, or 128 + the signal number when a signal ended it. While
// it runs, the interpreter ignores SIGINT and SIGQUIT, so Ctrl+C belongs to
// the child, which starts with default signal handling and an empty mask.
// -1 with `*error` set (errno) when it could not be started.
int run_program(const std::string& path, const std::vector<std::string>& argv,
                const Environment& env, ChildIo io, int* error);

}  // namespace qiv::cmd
