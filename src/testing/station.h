// A temporary station for tests that run the real interpreter and the
// sample dump program: pgm (the current directory), local, DATA and sum,
// with "remote", "heure" and "r2rin_iq.bat" in pgm and COMSPEC naming the
// built interpreter; and how the built controller is started on a station.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/command_runner.h"
#include "testing/fakes.h"
#include "testing/rig.h"

namespace qiv::testing {

class Station {
 public:
  Station() {
    for (const char* d : {"pgm", "local", "DATA", "sum"}) ::mkdir(d, 0755);
    namespace fs = std::filesystem;
    const std::string bin = bin_dir();
    fs::copy_file(bin + "/remote", "pgm/remote");
    fs::copy_file(bin + "/heure", "pgm/heure");
    fs::copy_file(source_dir() + "/station/r2rin_iq.bat", "pgm/r2rin_iq.bat");
    ::setenv("COMSPEC", (bin + "/qivcmd").c_str(), 1);
    ::unsetenv("QIV_REMOTE_MODE");
    ::unsetenv("QIV_REMOTE_FAIL_FIRST");
    fs::current_path("pgm");
  }
  ~Station() { ::unsetenv("QIV_REMOTE_MODE"); }
  // The station's root (the parent of pgm).
  std::string root() const { return dir_.path(); }
  std::string path(const std::string& rel) const { return dir_.path() + "/" + rel; }

 private:
  TempDir dir_;
};

// The environment of the built controller started on the station whose
// root is `root` (as run_process takes it): the built interpreter, the port
// line as the file "port" of the root, TERM removed; then `extra`.
inline std::vector<std::string> controller_env(const std::string& root,
                                               const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env = {"COMSPEC=" + bin_dir() + "/qivcmd",
                                  "QIV1_PORT=file:" + root + "/port", "TERM"};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Runs the built controller in the station's program directory `pgm` (see
// run_process).
inline ProcessResult run_qiv1(const std::string& pgm, const std::vector<std::string>& env,
                              const std::function<void(int pid)>& while_running = {}) {
  return run_process({bin_dir() + "/qiv1"}, pgm, env, while_running);
}

}  // namespace qiv::testing
