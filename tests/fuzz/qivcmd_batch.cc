// The interpreter's batch files: the input is "t.bat" in a station's pgm,
// run with three parameters, inside the jail (jail.h); its loops end at
// the bound on batch lines.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "interpreter_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qiv::fuzz::InterpreterRun run;
  qiv::fuzz::write_file("t.bat", std::string_view(reinterpret_cast<const char*>(data), size));
  run.shell.run_line("t.bat r0010001.dat ..\\local remote.sum");
  return 0;
}
