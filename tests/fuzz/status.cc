// qivstation status on any status file: the input is "qiv1.json" in a
// fresh status directory, read by the subcommand itself (its report goes
// to /dev/null). A thin call of the subcommand, whatever reads the file
// inside it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "qivstation/tool.h"
#include "scratch.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qiv::fuzz::FreshDir dir;
  qiv::fuzz::write_file("qiv1.json", std::string_view(reinterpret_cast<const char*>(data), size));
  const int code = qiv::station_tool::status({dir.path()});
  std::fflush(stdout);
  if (code < 0 || code > 3) std::abort();  // the four codes of a monitoring plugin
  return 0;
}
