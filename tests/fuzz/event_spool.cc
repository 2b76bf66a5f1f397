// An event file of the hook's spool on any bytes (a file edited by hand, or
// another layout's): refused whole or read; an event read is written again
// and read back the same, and its text says nothing it did not hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "monitoring/event_spool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<qiv::monitoring::SpooledEvent> e = qiv::monitoring::parse_event(bytes);
  if (!e) return 0;
  const std::string text = qiv::monitoring::event_text(*e);
  const std::optional<qiv::monitoring::SpooledEvent> back = qiv::monitoring::parse_event(text);
  if (!back || !(*back == *e) || qiv::monitoring::event_text(*back) != text) std::abort();
  // Every file's path stays under the archive: relative, no ".." part.
  for (const qiv::ArchivedFile& f : e->files) {
    if (f.path.empty() || f.path.front() == '/') std::abort();
    const std::string p = "/" + f.path + "/";
    if (p.find("/../") != std::string::npos || p.find("/./") != std::string::npos) std::abort();
  }
  return 0;
}
