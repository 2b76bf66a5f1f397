// The shipping ledger on any bytes (a file cut by a power failure or
// edited by hand): read, written again, read back, the same records; a
// line that is no record never becomes one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qivstation/ship_ledger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const qiv::station_tool::Ledger ledger = qiv::station_tool::Ledger::parse(bytes);
  const std::string text = ledger.text();
  const qiv::station_tool::Ledger back = qiv::station_tool::Ledger::parse(text);
  if (back.unreadable_lines() != 0 || back.size() != ledger.size() || back.text() != text)
    std::abort();
  for (const qiv::station_tool::LedgerRecord* r : ledger.at("c:x"))
    if (!back.verified(r->path, r->size, r->where)) std::abort();
  return 0;
}
