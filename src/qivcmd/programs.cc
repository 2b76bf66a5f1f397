/*
 * Resolves a command word to a file and runs files as child processes. The lookup first settles
 * which directories to visit, either the one written in the word or the current directory followed
 * by PATH, then visits them in order and stops at the first runnable file or batch file. Running a
 * file fills a spawn request that points into the caller's environment, and folds a failed start
 * and a failed wait into the same -1 result.
 */
#include "qivcmd/programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/spawn.h"
#include "qivcmd/wildcard.h"

namespace qiv::cmd {

namespace {

bool ends_with_bat(std::string_view name) {
  return name.size() >= 4 && dospath::same_name(name.substr(name.size() - 4), ".BAT");
}

// An empty entry is skipped and does not stand for the current directory, which is already first:
// "a;;b" gives ".", a, b. An entry that resolves to nothing is dropped too.
std::vector<std::string> search_directories(const Environment& env) {
  std::vector<std::string> dirs = {"."};
  const std::string path = env.get("PATH").value_or("");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(":;", start);
    if (end == std::string::npos) end = path.size();
    const std::string_view entry = std::string_view(path).substr(start, end - start);
    if (!entry.empty()) {
      const std::string r = dospath::resolve(entry);
      if (!r.empty()) dirs.push_back(r);
    }
    start = end + 1;
  }
  return dirs;
}

}  // namespace

ProgramLookup find_program(std::string_view word, const Environment& env) {
  ProgramLookup found;
  if (word.empty()) return found;
  std::vector<std::string> dirs;
  std::string name;
  if (word.find('\\') != std::string_view::npos) {
    const PathPattern p = split_path(word);
    if (p.last.empty()) return found;
    dirs.push_back(p.dir);
    name = p.last;
  } else {
    dirs = search_directories(env);
    name = std::string(word);
  }
  const bool batch_name = ends_with_bat(name);
  for (const std::string& dir : dirs) {
    const std::vector<std::string> same = dospath::named_entries(dir, name);
    if (!batch_name) {
      for (const std::string& n : same) {
        const std::string path = join_path(dir, n);
        if (!is_regular_file(path)) continue;
        if (fs().access(path, X_OK) == 0) {
          found.kind = ProgramLookup::Kind::kProgram;
          found.path = path;
          found.without_run_bit.clear();
          return found;
        }
        // The search goes on, so a batch file here or a match in a later directory still wins and
        // clears this path.
        if (found.without_run_bit.empty()) found.without_run_bit = path;
      }
    }
    // A word already ending in .BAT reuses the names found above, so that X.BAT is not looked up
    // as X.BAT.BAT.
    for (const std::string& n : batch_name ? same : dospath::named_entries(dir, name + ".BAT")) {
      const std::string path = join_path(dir, n);
      if (is_regular_file(path)) {
        found.kind = ProgramLookup::Kind::kBatch;
        found.path = path;
        found.without_run_bit.clear();
        return found;
      }
    }
  }
  return found;
}

int run_program(const std::string& path, const std::vector<std::string>& argv,
                const Environment& env, ChildIo io, int* error) {
  SpawnRequest request;
  request.program = path;
  request.argv = argv;
  request.environment = &env.entries();
  request.stdin_fd = io.in;
  request.stdout_fd = io.out;
  WaitOutcome outcome;
  const int rc = spawn_and_wait(request, WaitLimits{}, &outcome);
  if (rc != 0) {
    *error = rc;
    return -1;
  }
  if (!outcome.reaped) {
    *error = outcome.error;
    return -1;
  }
  return exit_status(outcome.status);
}

}  // namespace qiv::cmd
