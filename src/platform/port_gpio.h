// The port line on a GPIO line of a single-board computer, through the
// kernel's GPIO character device (/dev/gpiochipN) and its version 2
// interface: the line is requested once, as an output, and held for the
// whole run; the kernel gives it back when the controller exits.
#pragma once

#include <linux/gpio.h>

#include <memory>
#include <string>

#include "platform/port.h"

namespace qiv {

// The calls to the kernel, so a test can see the requests built (no GPIO
// chip needed). Each answers like the system call: >= 0, or -1 and errno.
class GpioDevice {
 public:
  virtual ~GpioDevice() = default;
  virtual int open_chip(const std::string& path) = 0;                    // open(O_RDWR | O_CLOEXEC)
  virtual int get_line(int chip_fd, gpio_v2_line_request* request) = 0;  // GPIO_V2_GET_LINE_IOCTL
  virtual int set_values(int line_fd,
                         gpio_v2_line_values* values) = 0;  // GPIO_V2_LINE_SET_VALUES_IOCTL
  virtual void close(int fd) = 0;
};

// The kernel's.
GpioDevice& kernel_gpio();

// Opens line `offset` of the GPIO chip `chip` (a setting gpio:CHIP:OFFSET,
// read by parse_port_setting): requests it as an output under the
// consumer name "qiv1", starting at 0. Returns null and sets `*reason`
// (plain ASCII) when the chip or line cannot be had; nothing is held then.
// Writes set the line to bit 0 of the value; a failed write is ignored, as
// with every port.
std::unique_ptr<Port> open_gpio_port(const std::string& chip, unsigned offset, std::string* reason,
                                     GpioDevice& device = kernel_gpio());

}  // namespace qiv
