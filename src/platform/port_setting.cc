/*
 * Turns the text of a port setting into a backend with its path or line, and reads from the
 * environment whether the I/O address is confirmed. Prefixes are tried in turn, and text that
 * matches none keeps the default kUnknown. Only the gpio form is checked beyond its prefix.
 */
#include "platform/port_setting.h"

#include <strings.h>
#include <charconv>
#include <cstdlib>

namespace qiv {
namespace {

constexpr std::string_view kPpdev = "ppdev:";
constexpr std::string_view kFile = "file:";
constexpr std::string_view kGpio = "gpio:";

// "/dev/gpiochipN:OFFSET": the chip before the last colon, a whole number
// after it.
void read_gpio(std::string_view text, PortSetting* s) {
  const size_t colon = text.rfind(':');
  s->malformed = true;
  if (colon == std::string_view::npos || colon == 0) return;
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  unsigned line = 0;
  const auto parsed = std::from_chars(first, last, line);
  // from_chars stops quietly at the first non-digit, so "4x" gives 4 and is refused only because
  // parsed.ptr falls short of last.
  if (first == last || parsed.ec != std::errc() || parsed.ptr != last) return;
  s->path = std::string(text.substr(0, colon));
  s->line = line;
  s->malformed = false;
}

}  // namespace

PortSetting parse_port_setting(const char* value) {
  const std::string_view v = value ? value : "io";
  PortSetting s;
  if (v == "io") {
    s.backend = PortBackend::kIo;
  } else if (v.starts_with(kPpdev)) {
    s.backend = PortBackend::kPpdev;
    s.path = v.substr(kPpdev.size());
  } else if (v.starts_with(kFile)) {
    s.backend = PortBackend::kFile;
    s.path = v.substr(kFile.size());
  } else if (v.starts_with(kGpio)) {
    s.backend = PortBackend::kGpio;
    read_gpio(v.substr(kGpio.size()), &s);
  }
  return s;
}

std::string io_confirmation_setting() {
  const char* v = std::getenv("QIV1_IO_CONFIRMED");
  return v ? v : "";
}

bool io_address_confirmed() {
  return ::strcasecmp(io_confirmation_setting().c_str(), "0x3BC") == 0;
}

}  // namespace qiv
