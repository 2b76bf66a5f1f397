// Starting a child program and waiting for it.
#pragma once

#include <functional>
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

  // `idle` is called at least once a second while a child runs (the service
  // watchdog is fed from there), and never while nothing runs. It must
  // return at once.
  void set_idle(std::function<void()> idle) { idle_ = std::move(idle); }

 protected:
  void idle() {
    if (idle_) idle_();
  }

 private:
  std::function<void()> idle_;
};

// posix_spawn. While the child runs the parent ignores SIGINT and SIGQUIT;
// the child starts with default signal handling and an empty signal mask.
class SpawnRunner : public CommandRunner {
 public:
  int run(const std::string& program, const std::vector<std::string>& argv) override;

 private:
  void wait_for(int pid);
};

}  // namespace qiv
