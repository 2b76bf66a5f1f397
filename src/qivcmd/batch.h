// The parts of batch files that do not run anything: cutting a file into
// lines, replacing %0..%9 and %NAME%, finding labels, and reading the
// condition of an IF line. The interpreter runs the lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qivcmd/environment.h"

namespace qiv::cmd {

// The lines of a batch file: split at LF, a CR before the LF dropped (CR LF
// and LF line ends both work), up to the first end mark 0x1A.
std::vector<std::string> batch_lines(std::string_view content);

// `line` with "%%" made "%", "%N" (a digit) replaced by parameter
// `shift` + N of `params` (params[0] is the batch file's name as called;
// a missing one is empty), and "%NAME%" by the variable's value, empty when
// it is not defined. A '%' with no closing '%' stays as written.
std::string expand_parameters(std::string_view line, const std::vector<std::string>& params,
                              std::size_t shift, const Environment& env);

// The label a line defines (":fin" gives "fin"), if it is a label line.
std::optional<std::string> label_of(std::string_view line);

// The index of the first line that defines `label` (case ignored; a ':'
// before it is allowed: "GOTO :fin").
std::optional<std::size_t> find_label(const std::vector<std::string>& lines,
                                      std::string_view label);

// The condition and the command of "IF [NOT] EXIST name command",
// "IF [NOT] ERRORLEVEL n command" and "IF [NOT] a==b command" (blanks
// around "==" allowed; quotes are part of the compared texts, so
// IF "%1"=="" works).
struct IfLine {
  enum class Test { kExist, kErrorlevel, kEqual };
  bool negated = false;
  Test test = Test::kEqual;
  std::string left;   // the name, the level's digits, or the left text
  std::string right;  // the right text of a comparison
  std::string command;
};
// Parses what follows "IF"; nullopt on a malformed condition or a missing
// command.
std::optional<IfLine> parse_if(std::string_view tail);

// Whether IF EXIST finds `name`: a file, a directory, or with wildcards any
// matching entry; "dir\NUL" tests that the directory exists.
bool exists(std::string_view name);

}  // namespace qiv::cmd
