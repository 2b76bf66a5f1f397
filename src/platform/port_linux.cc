#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define QIV_HAS_PORT_IO 1
#endif

#include "platform/port.h"
#include "platform/port_gpio.h"

namespace qiv {
namespace {

constexpr unsigned kDataRegister = 0x3BC;

// Every write below ignores its failure: the port line has no way to report
// one (the controller never reads it back, and a station whose line driver
// went away must go on dumping the receiver). A failure to open is reported,
// once, before the run starts.

#ifdef QIV_HAS_PORT_IO
// Direct I/O on the data register; ioperm has granted this one port.
class IoPort : public Port {
 public:
  void write(std::uint8_t value) override { ::outb(value, kDataRegister); }
};
#endif

// The kernel's parallel-port driver, the port claimed for the whole run.
class PpdevPort : public Port {
 public:
  explicit PpdevPort(int fd) : fd_(fd) {}
  ~PpdevPort() override {
    ::ioctl(fd_, PPRELEASE);
    ::close(fd_);
  }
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

PortRefusal refusal(const char* value, std::string_view reason) {
  PortRefusal r;
  if (value) r.value = value;
  r.reason = reason;
  return r;
}

}  // namespace

std::unique_ptr<Port> open_port_from_environment(PortRefusal* why) {
  const char* value = std::getenv("QIV1_PORT");
  const std::string_view v = value ? value : "io";
  constexpr std::string_view kPpdev = "ppdev:";
  constexpr std::string_view kFile = "file:";

  if (v == "io") {
#ifdef QIV_HAS_PORT_IO
    if (::ioperm(kDataRegister, 1, 1) != 0) {
      *why = refusal(value, std::strerror(errno));
      return nullptr;
    }
    return std::make_unique<IoPort>();
#else
    *why = refusal(value, "pas d'acces direct aux ports sur cette machine");
    return nullptr;
#endif
  }
  if (v.starts_with(kPpdev)) {
    const std::string path(v.substr(kPpdev.size()));
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      *why = refusal(value, std::strerror(errno));
      return nullptr;
    }
    if (::ioctl(fd, PPCLAIM) != 0) {
      *why = refusal(value, std::strerror(errno));
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<PpdevPort>(fd);
  }
  if (v.starts_with(kFile)) {
    const std::string path(v.substr(kFile.size()));
    // Not truncated: the line keeps what it holds until the first write.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      *why = refusal(value, std::strerror(errno));
      return nullptr;
    }
    return std::make_unique<FilePort>(fd);
  }
  if (v.starts_with("gpio:")) {
    std::string reason;
    if (auto gpio = open_gpio_port(v.substr(5), &reason)) return gpio;
    *why = refusal(value, reason);
    return nullptr;
  }
  *why = refusal(value, "valeur inconnue (io, ppdev:/dev/parportN, file:CHEMIN ou gpio:/dev/gpiochipN:LIGNE)");
  return nullptr;
}

}  // namespace qiv
