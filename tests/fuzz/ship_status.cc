// The shipping's status file on any bytes: read by its one reader, and
// what it accepts written again and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qivstation/ship_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string why;
  const auto status = qiv::station_tool::parse_ship_status(
      std::string_view(reinterpret_cast<const char*>(data), size), &why);
  if (!status) {
    if (why.empty()) std::abort();
    return 0;
  }
  const auto back =
      qiv::station_tool::parse_ship_status(qiv::station_tool::ship_status_json(*status), &why);
  if (!back) std::abort();
  // Texts that are not UTF-8 are written with replacement characters:
  // the rest reads back as it was.
  qiv::station_tool::ShipStatus a = *status, b = *back;
  a.last_error = b.last_error = a.destination = b.destination = "";
  if (!(a == b)) std::abort();
  (void)qiv::station_tool::ship_status_prom(*status);
  return 0;
}
