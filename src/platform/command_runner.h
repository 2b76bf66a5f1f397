// Starting a child program and waiting for it.
#pragma once

#include <string>
#include <vector>

namespace qiv {

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Starts `program` with `argv` (argv[0] included) and the current
  // environment, never through a shell, and waits for it to end. Returns 0
  // once it has run, whatever its exit status; else the errno that kept it
  // from starting (ENOENT, ENOTDIR, EACCES, ENOMEM, ...).
  virtual int run(const std::string& program, const std::vector<std::string>& argv) = 0;
};

// posix_spawn. While the child runs the parent ignores SIGINT and SIGQUIT;
// the child starts with default signal handling and an empty signal mask.
class SpawnRunner : public CommandRunner {
 public:
  int run(const std::string& program, const std::vector<std::string>& argv) override;
};

}  // namespace qiv
