// The presence test's reading of the dump listing: the input is "f_dir" as
// "dir > f_dir" leaves it in local, read by the presence test with the
// controller's own channels, screen and log in a fresh station directory
// (the command lines it runs are recorded, never run). A listing without a
// summary line ends the run with error 62 as on a station; the test stops
// in no other way.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "display/exec_log.h"
#include "retrieval/presence.h"
#include "runtime/errors.h"
#include "scratch.h"
#include "testing/rig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string listing(reinterpret_cast<const char*>(data), size);
  qiv::fuzz::FreshDir dir;
  ::mkdir("local", 0755);
  if (::chdir("local") != 0) std::abort();
  ::setenv("COMSPEC", "/qivcmd", 1);
  qiv::testing::Rig rig;
  rig.fake_runner.on_run = [&](const std::string& text) {
    if (text == "dir > f_dir") qiv::fuzz::write_file("f_dir", listing);
  };
  rig.files.open("qiv1.out", "O", qiv::execlog::kChannel);
  qiv::DumpState d;
  try {
    qiv::test_presence(rig.s, d);
  } catch (const qiv::Stop& stop) {
    if (stop.cause != qiv::Stop::Cause::kError || stop.error != qiv::err::kInputPastEnd)
      std::abort();
  }
  if (d.test_result != 0 && d.test_result != 1) std::abort();
  rig.files.close_all();
  return 0;
}
