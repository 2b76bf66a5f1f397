#include "runtime/commands.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "runtime/errors.h"

extern char** environ;

namespace qiv {
namespace {

// The value of the entry named exactly "COMSPEC" (a lower-case or longer
// name is another variable), from its first non-blank byte; false when the
// environment has no such entry.
bool find_comspec(std::string* program) {
  static constexpr char kName[] = "COMSPEC=";
  constexpr size_t kLength = sizeof kName - 1;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, kName, kLength) != 0) continue;
    const char* value = *e + kLength;
    while (*value == ' ' || *value == '\t') ++value;
    *program = value;
    return true;
  }
  return false;
}

}  // namespace

void Commands::run(std::string_view text) {
  std::string comspec;
  if (!find_comspec(&comspec)) raise_error(err::kIllegalCall);
  std::vector<std::string> argv{comspec};
  if (!text.empty()) {
    argv.emplace_back("/C");
    argv.emplace_back(text);
  }

  // The command gets the terminal showing the screen as it stands, with the
  // cursor where the program's own output would go next.
  terminal_.draw(screen_.cells(), screen_.row(), screen_.col());
  if (before_each_) before_each_();
  terminal_.suspend();
  const int e = runner_.run(comspec, argv);
  terminal_.resume();
  // A missing interpreter is told apart from a missing directory of its path.
  if (e != 0) raise_error(error_for_path(e, comspec));

  // The interpreter's "cd" moved only the child; this process follows it, as
  // the one current directory is shared with the commands. A directory that
  // is not there leaves this one as it was, as it left the child's.
  std::string arg;
  if (dospath::parse_cd(text, &arg) && !arg.empty()) dospath::change_directory(arg);
}

void Commands::run_cd_checked(std::string_view text, std::string_view directory) {
  // Where the command must take us, known before it runs.
  std::string target;
  const bool known = fs().real_path(dospath::resolve(directory), &target) == 0;
  run(text);
  if (!known) raise_error(err::kPathNotFound);
  std::string here;
  if (fs().real_path(".", &here) != 0 || here != target) raise_error(err::kPathNotFound);
}

}  // namespace qiv
