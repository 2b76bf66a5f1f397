// The machine's parallel ports as the kernel knows them, who holds one, a
// claim of one that cannot hang, and the test that tells a data register
// from an empty address. `root`, where a function takes one, is put before
// every path it reads (/proc, /sys, /dev), so a test can lay out a machine
// of its own; the machine's own is "".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qiv {

struct ParallelPort {
  unsigned address = 0;  // the base of its registers (its data register)
  std::string name;      // the kernel's "parportN"; empty when no driver has it
  std::string device;    // "/dev/parportN" when that device exists, else empty
};

// The ports the kernel sees, each address once, in the order of their
// addresses: its parallel-port driver's entries
// (/proc/sys/dev/parport/parportN/base-addr), and the ports the firmware
// describes (/sys/bus/pnp/devices/*, id PNP0400 or PNP0401, its first "io"
// range) whether or not a driver has them.
std::vector<ParallelPort> machine_parallel_ports(const std::string& root = "");

// The device files /dev/PREFIXN (prefix "parport", "gpiochip"), in the
// order of N, as "/dev/PREFIXN".
std::vector<std::string> device_files(const std::string& prefix, const std::string& root = "");

// Who holds parallel port N (plain ASCII, empty when nobody is known): the
// kernel's device that has it now ("lp0", "ppdev0": a program through
// /dev/parportN), then the programs other than this one that have
// /dev/parportN open, "NAME, pid P" each (those whose descriptors this user
// may read).
std::string parallel_port_holder(unsigned number, const std::string& root = "");

// How long a claim of a parallel port waits for whoever holds it.
inline constexpr int kClaimMilliseconds = 5000;

// Opens the ppdev device at `path` and claims its port (PPCLAIM), waiting
// at most `milliseconds` for whoever holds it. Returns the descriptor
// holding the claim, or -errno: -ETIMEDOUT when the port stayed held,
// another when the device cannot be opened or claimed (nothing is left
// open then). The claim moves no data line. Give it back with
// release_parallel_port.
int claim_parallel_port(const std::string& path, int milliseconds);

// PPRELEASE, then close.
void release_parallel_port(int fd);

// The number N of the parallel port behind the ppdev device `path` (its
// minor number, whatever the file's name), or -1 when it is not one.
int parallel_port_number(const std::string& path);

// The addresses of `ports` for a message: "0x378", "0x278 et 0x378".
std::string addresses_text(const std::vector<ParallelPort>& ports);

// What drives one of `ports` through the kernel's driver (plain ASCII):
// "QIV1_PORT=ppdev:/dev/parportN" for the first whose device exists, else
// after "modprobe ppdev, puis " for the first a driver has, else after
// "modprobe parport_pc ppdev, puis ". Empty for no port.
std::string ppdev_fix(const std::vector<ParallelPort>& ports);

// A byte in or out of an I/O port; the machine's needs ioperm to have
// granted the address. A seam for the tests.
class IoPorts {
 public:
  virtual ~IoPorts() = default;
  virtual std::uint8_t read(unsigned address) = 0;
  virtual void write(unsigned address, std::uint8_t value) = 0;
};

// inb/outb; -ENOSYS-like answers (0xFF, nothing written) off x86.
IoPorts& machine_io_ports();

// Whether a parallel port's data register answers at `address`: two
// patterns (D0 low in both) are written and read back. When both come back
// the byte first found there is written back, so D0 is only low for the
// two writes; when not, 0 is written (every line low: nothing drives the
// receiver's line). Nothing else is touched.
bool data_register_answers(IoPorts& io, unsigned address);

}  // namespace qiv
