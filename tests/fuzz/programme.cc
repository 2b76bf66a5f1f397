// The programme as the operator's tool reads it: the input is
// "sessions.lst" in a fresh directory, looked over by read_programme, whose
// warnings are put in words. The tool finds the very table the controller's
// loader finds (session_table.cc fuzzes that loader alone, faster: the
// tool follows every second of the day for each session and pair).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qivstation/programme.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "scratch.h"
#include "timeofday/session_table_file.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qiv::fuzz::FreshDir dir;
  qiv::fuzz::write_file("sessions.lst",
                        std::string_view(reinterpret_cast<const char*>(data), size));

  qiv::SessionTable table;
  try {
    qiv::Files files;
    qiv::load_session_table_from(files, "sessions.lst", table, nullptr);
  } catch (const qiv::Stop&) {
    std::abort();
  }

  const qiv::station_tool::Programme p = qiv::station_tool::read_programme("sessions.lst");
  check(p.readable);
  check(p.table.count == table.count && p.table.start == table.start && p.table.end == table.end);
  check(int(p.sessions.size()) == table.size());
  for (const qiv::station_tool::Warning& w : p.warnings) {
    check(!w.text.empty());
    check(!qiv::station_tool::warning_text(w).empty());
  }
  return 0;
}
