// The port setting QIV1_PORT, read in one place for the controller, which
// opens the port it names, and for `qivstation check`, which judges it.
#pragma once

#include <string>
#include <string_view>

namespace qiv {

// The address of the parallel port's data register that the io backend
// drives.
inline constexpr unsigned kIoPortAddress = 0x3BC;

enum class PortBackend {
  kIo,     // unset or "io": direct port I/O at kIoPortAddress
  kPpdev,  // "ppdev:/dev/parportN": the kernel's parallel-port driver
  kFile,   // "file:PATH": "0\n" or "1\n" written to PATH
  kGpio,   // "gpio:/dev/gpiochipN:OFFSET": a line of a GPIO chip
  kUnknown,
};

struct PortSetting {
  PortBackend backend = PortBackend::kUnknown;
  // ppdev: the device; file: the path as written (relative to the start
  // directory, possibly empty); gpio: the chip.
  std::string path;
  unsigned line = 0;       // gpio: the line's offset
  bool malformed = false;  // gpio: not of the form /dev/gpiochipN:OFFSET
};

// Why a setting cannot be used as written (plain ASCII): one that names no
// backend, and a gpio: one that is not /dev/gpiochipN:OFFSET.
inline constexpr char kUnknownPortSetting[] =
    "valeur inconnue (io, ppdev:/dev/parportN, file:CHEMIN ou gpio:/dev/gpiochipN:LIGNE)";
inline constexpr char kMalformedGpioSetting[] = "attendu gpio:/dev/gpiochipN:NUMERO_DE_LIGNE";

// Reads `value`, QIV1_PORT as found (null: unset, which is io). Case
// matters: "IO" or "File:x" name no backend.
PortSetting parse_port_setting(const char* value);

// Whether QIV1_IO_CONFIRMED says that a parallel port answers at 0x3BC
// (the value "0x3BC", in either case): the operator's word for a port the
// kernel cannot see and whose data register does not read back.
bool io_address_confirmed();

// The setting QIV1_IO_CONFIRMED as found (empty when unset).
std::string io_confirmation_setting();

}  // namespace qiv
