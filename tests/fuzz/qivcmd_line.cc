// The interpreter's command lines: each line of the input (split at LF, at
// most 32) run in turn as "/C" runs one, from a station's pgm, inside the
// jail (jail.h).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "interpreter_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr int kMaxLines = 32;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  qiv::fuzz::InterpreterRun run;
  for (int n = 0; n < kMaxLines && !input.empty(); ++n) {
    const std::size_t end = input.find('\n');
    run.shell.run_line(input.substr(0, end));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  return 0;
}
