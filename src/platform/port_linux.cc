#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define QIV_HAS_PORT_IO 1
#endif

#include "platform/errno_text.h"
#include "platform/parallel_ports.h"
#include "platform/port.h"
#include "platform/port_gpio.h"
#include "platform/port_setting.h"

namespace qiv {
namespace {

// Every write below ignores its failure: the port line has no way to report
// one (the controller never reads it back, and a station whose line driver
// went away must go on dumping the receiver). A failure to open is reported,
// once, before the run starts.

#ifdef QIV_HAS_PORT_IO
// Direct I/O on the data register; ioperm has granted this one port.
class IoPort : public Port {
 public:
  void write(std::uint8_t value) override { ::outb(value, kIoPortAddress); }
};
#endif

// The kernel's parallel-port driver, the port claimed for the whole run.
class PpdevPort : public Port {
 public:
  explicit PpdevPort(int fd) : fd_(fd) {}
  ~PpdevPort() override { release_parallel_port(fd_); }
  void write(std::uint8_t value) override {
    unsigned char data = value;
    ::ioctl(fd_, PPWDATA, &data);
  }

 private:
  int fd_;
};

// A file that always holds the last value as "0\n" or "1\n". The two bytes
// go at offset 0 in one write, over the two already there, and only then is
// anything longer cut back: a reader never finds the file empty. (A GPIO
// "value" file of sysfs refuses the cut, which is harmless.)
class FilePort : public Port {
 public:
  explicit FilePort(int fd) : fd_(fd) {}
  ~FilePort() override { ::close(fd_); }
  void write(std::uint8_t value) override {
    const char* text = (value & 1) ? "1\n" : "0\n";
    [[maybe_unused]] ssize_t n = ::pwrite(fd_, text, 2, 0);
    [[maybe_unused]] int t = ::ftruncate(fd_, 2);
  }

 private:
  int fd_;
};

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// What follows the reason for a missing ppdev device: the ports there are.
std::string missing_parport_hint() {
  const std::vector<std::string> devices = device_files("parport");
  if (!devices.empty()) {
    std::string list;
    for (const std::string& d : devices) list += (list.empty() ? "" : ", ") + d;
    return " ; ports paralleles de cette machine : " + list;
  }
  const std::vector<ParallelPort> ports = machine_parallel_ports();
  if (!ports.empty())
    return " ; le port de cette machine est a " + addresses_text(ports) + " : " + ppdev_fix(ports);
  return " ; aucun port parallele sur cette machine";
}

// What follows the reason for a missing GPIO chip: the chips there are.
std::string missing_chip_hint() {
  const std::vector<std::string> chips = device_files("gpiochip");
  if (chips.empty()) return " ; aucune puce GPIO sur cette machine";
  std::string list;
  for (const std::string& c : chips) list += (list.empty() ? "" : ", ") + c;
  return " ; puces GPIO de cette machine : " + list;
}

// Why io may not drive 0x3BC: no port of the kernel's there, none
// confirmed by the operator, and the data register does not read back.
std::string no_port_at_io_address() {
  const std::vector<ParallelPort> ports = machine_parallel_ports();
  std::string why = "aucun port parallele ne repond a 0x3BC";
  if (ports.empty()) {
    why += " et le noyau n'en voit aucun";
  } else {
    why += (ports.size() == 1 ? " ; le port de cette machine est a "
                              : " ; les ports de cette machine sont a ") +
           addresses_text(ports) + " : " + ppdev_fix(ports);
  }
  return why + " ; un port a 0x3BC que le noyau ne voit pas : QIV1_IO_CONFIRMED=0x3BC";
}

// Whether a parallel port answers at 0x3BC: the kernel sees one there, the
// operator says so, or its data register reads back (ioperm granted).
bool port_at_io_address() {
  const std::vector<ParallelPort> ports = machine_parallel_ports();
  if (std::any_of(ports.begin(), ports.end(),
                  [](const ParallelPort& p) { return p.address == kIoPortAddress; }))
    return true;
  return io_address_confirmed() || data_register_answers(machine_io_ports(), kIoPortAddress);
}

using Opened = std::unique_ptr<Port>;

Opened open_io(const PortSetting&, std::string* reason) {
#ifdef QIV_HAS_PORT_IO
  if (::ioperm(kIoPortAddress, 1, 1) != 0) {
    *reason = errno_text_ascii(errno);
    return nullptr;
  }
  if (!port_at_io_address()) {
    ::ioperm(kIoPortAddress, 1, 0);
    *reason = no_port_at_io_address();
    return nullptr;
  }
  return std::make_unique<IoPort>();
#else
  *reason = "pas d'acces direct aux ports sur cette machine";
  return nullptr;
#endif
}

Opened open_ppdev(const PortSetting& s, std::string* reason) {
  const int fd = claim_parallel_port(s.path, kClaimMilliseconds);
  if (fd >= 0) return std::make_unique<PpdevPort>(fd);
  *reason = errno_text_ascii(-fd);
  if (fd == -ENOENT) *reason += missing_parport_hint();
  if (fd == -ETIMEDOUT) {
    *reason = "port tenu par un autre programme";
    if (const int number = parallel_port_number(s.path); number >= 0)
      if (const std::string who = parallel_port_holder(unsigned(number)); !who.empty())
        *reason += " (" + who + ")";
  }
  return nullptr;
}

Opened open_file(const PortSetting& s, std::string* reason) {
  // Not truncated: the line keeps what it holds until the first write.
  const int fd = ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *reason = errno_text_ascii(errno);
    return nullptr;
  }
  return std::make_unique<FilePort>(fd);
}

Opened open_gpio(const PortSetting& s, std::string* reason) {
  if (s.malformed) {
    *reason = kMalformedGpioSetting;
    return nullptr;
  }
  Opened port = open_gpio_port(s.path, s.line, reason);
  if (!port && !exists(s.path)) *reason += missing_chip_hint();
  return port;
}

Opened open_unknown(const PortSetting&, std::string* reason) {
  *reason = kUnknownPortSetting;
  return nullptr;
}

// One opener per backend, in the order of PortBackend.
constexpr Opened (*kOpeners[])(const PortSetting&, std::string*) = {open_io, open_ppdev, open_file,
                                                                    open_gpio, open_unknown};
static_assert(std::size(kOpeners) == static_cast<size_t>(PortBackend::kUnknown) + 1);

}  // namespace

std::unique_ptr<Port> open_port_from_environment(PortRefusal* why) {
  const char* value = std::getenv("QIV1_PORT");
  const PortSetting setting = parse_port_setting(value);
  std::string reason;
  Opened port = kOpeners[static_cast<int>(setting.backend)](setting, &reason);
  if (port) return port;
  why->value = value ? std::optional<std::string>(value) : std::nullopt;
  why->reason = reason;
  return nullptr;
}

}  // namespace qiv
