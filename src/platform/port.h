// The port line: data line D0 of the parallel port at 0x3BC.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qiv {

class Port {
 public:
  virtual ~Port() = default;
  // Writes `value` (0x00 or 0x01) to the data register. Never read back.
  virtual void write(std::uint8_t value) = 0;
};

// Why the port named by QIV1_PORT could not be had: the setting as found
// (none when QIV1_PORT is unset) and the platform's reason, plain ASCII.
// The controller words the start-up message from it (display/layout.h).
struct PortRefusal {
  std::optional<std::string> value;
  std::string reason;
};

// Opens the port that the environment variable QIV1_PORT names
// (port_setting.h):
//   unset or "io"        direct port I/O at 0x3BC (x86, needs CAP_SYS_RAWIO),
//                        only where a parallel port answers there: the
//                        kernel sees one, QIV1_IO_CONFIRMED=0x3BC says so, or
//                        its data register reads back (parallel_ports.h)
//   "ppdev:/dev/parportN" the kernel's parallel-port driver, the port
//                        claimed within kClaimMilliseconds
//   "file:PATH"           each write replaces PATH's content with "0\n" or "1\n"
//   "gpio:/dev/gpiochipN:OFFSET" a GPIO line held as an output (port_gpio.h)
// Returns null and fills `*why` when the port cannot be opened; nothing has
// been written to it then, but by the test of the data register at 0x3BC,
// which leaves every data line low where no port answers.
std::unique_ptr<Port> open_port_from_environment(PortRefusal* why);

}  // namespace qiv
