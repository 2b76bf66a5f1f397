// A temporary station for tests that run the real interpreter and the
// sample dump program: pgm (the current directory), local, DATA and sum,
// with "remote", "heure" and "r2rin_iq.bat" in pgm and COMSPEC naming the
// built interpreter.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace qiv::testing
