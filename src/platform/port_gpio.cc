/*
 * Turns a chip path and a line offset into a Port whose writes set that one line. Opening goes
 * from the chip's descriptor to a line request, whose answer carries a second descriptor; the port
 * then uses only that one and closes it when destroyed. Each kernel call passes through
 * GpioDevice, so the same steps run on the real device or on a test's.
 */
#include "platform/port_gpio.h"

#include "platform/errno_text.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qiv {
namespace {

class KernelGpio : public GpioDevice {
 public:
  int open_chip(const std::string& path) override {
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  int get_line(int chip_fd, gpio_v2_line_request* request) override {
    return ::ioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, request);
  }
  int set_values(int line_fd, gpio_v2_line_values* values) override {
    return ::ioctl(line_fd, GPIO_V2_LINE_SET_VALUES_IOCTL, values);
  }
  void close(int fd) override { ::close(fd); }
};

// Owns the line's descriptor but only refers to the device, which must outlive the port because
// the destructor still calls it.
class GpioPort : public Port {
 public:
  GpioPort(GpioDevice& device, int line_fd) : device_(device), line_fd_(line_fd) {}
  ~GpioPort() override { device_.close(line_fd_); }
  void write(std::uint8_t value) override {
    gpio_v2_line_values values{};
    values.mask = 1;  // the one line of the request
    // Only bit 0 counts: 3 sets the line to 1, 2 sets it to 0.
    values.bits = value & 1;
    device_.set_values(line_fd_, &values);
  }

 private:
  GpioDevice& device_;
  int line_fd_;
};

}  // namespace

GpioDevice& kernel_gpio() {
  static KernelGpio device;
  return device;
}

std::unique_ptr<Port> open_gpio_port(const std::string& chip, unsigned offset, std::string* reason,
                                     GpioDevice& device) {
  const int chip_fd = device.open_chip(chip);
  if (chip_fd < 0) {
    *reason = errno_text_ascii(errno);
    return nullptr;
  }
  gpio_v2_line_request request{};
  request.offsets[0] = offset;
  request.num_lines = 1;
  // The request starts zeroed and the copy stops one byte short of the field, so the name stays
  // terminated.
  std::strncpy(request.consumer, "qiv1", sizeof request.consumer - 1);
  request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
  // No output value attribute: the line starts at 0, as the first waiting
  // step would set it.
  request.config.num_attrs = 0;
  const int got = device.get_line(chip_fd, &request);
  // Saved before the chip is closed, since close may change errno.
  const int error = errno;
  // The line's own descriptor holds it; the chip's is no longer needed.
  device.close(chip_fd);
  if (got < 0) {
    *reason = "ligne " + std::to_string(offset) + " : " + errno_text_ascii(error);
    return nullptr;
  }
  // On success the request comes back with the line's descriptor in fd, and the port takes it
  // over.
  return std::make_unique<GpioPort>(device, request.fd);
}

}  // namespace qiv
