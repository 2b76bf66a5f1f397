// The controller's session table loader: the input is "sessions.lst" in a
// fresh directory, loaded on channel 2 and written to the log on channel 4
// as at start-up. The loader stops on no readable file, keeps at most ten
// sessions, and fills nothing past the count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "display/exec_log.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "scratch.h"
#include "timeofday/session_table_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qiv::fuzz::FreshDir dir;
  qiv::fuzz::write_file("sessions.lst",
                        std::string_view(reinterpret_cast<const char*>(data), size));
  qiv::SessionTable table;
  std::vector<qiv::SessionTableLine> seen;
  try {
    qiv::Files files;
    files.open("qiv1.out", "O", qiv::execlog::kChannel);
    qiv::load_session_table_from(files, "sessions.lst", table, &seen);
    qiv::execlog::session_table(files, table);
  } catch (const qiv::Stop&) {
    std::abort();
  }
  const int n = table.size();
  if (n < 0 || n > qiv::SessionTable::kCapacity) std::abort();
  for (int i = n + 1; i <= qiv::SessionTable::kCapacity; ++i)
    if (table.start[i] != 0 || table.end[i] != 0) std::abort();
  int sessions = 0;
  for (const qiv::SessionTableLine& l : seen) {
    if (l.text.size() > 255) std::abort();
    if (l.session > 0) ++sessions;
  }
  if (sessions != n) std::abort();
  return 0;
}
