// The port line on a GPIO line of a single-board computer, through the
// kernel's GPIO character device (/dev/gpiochipN) and its version 2
// interface: the line is requested once, as an output, and held for the
// whole run; the kernel gives it back when the controller exits.
#pragma once

#include <linux/gpio.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/port.h"

namespace qiv {

// The calls to the kernel, so a test can see the requests built (no GPIO
// chip needed). Each answers like the system call: >= 0, or -1 and errno.
class GpioDevice {
 public:
  virtual ~GpioDevice() = default;
  virtual int open_chip(const std::string& path) = 0;          // open(O_RDWR | O_CLOEXEC)
  virtual int get_line(int chip_fd, gpio_v2_line_request* request) = 0;  // GPIO_V2_GET_LINE_IOCTL
  virtual int set_values(int line_fd, gpio_v2_line_values* values) = 0;  // GPIO_V2_LINE_SET_VALUES_IOCTL
  virtual void close(int fd) = 0;
};

// The kernel's.
GpioDevice& kernel_gpio();

// Reads "/dev/gpiochipN:OFFSET" (what follows "gpio:" in QIV1_PORT): the
// chip's path before the last colon, the line's offset, a whole number,
// after it. False when the setting is not of that form.
bool parse_gpio_setting(std::string_view setting, std::string* chip, unsigned* offset);

// Opens the line that `setting` names, "/dev/gpiochipN:OFFSET" (what follows
// "gpio:" in QIV1_PORT): requests line OFFSET of the chip as an output
// under the consumer name "qiv1", starting at 0. Returns null and sets
// `*reason` (plain French) when the setting is malformed or the chip or line
// cannot be had; nothing is held then. Writes set the line to bit 0 of the
// value; a failed write is ignored, as with every port.
std::unique_ptr<Port> open_gpio_port(std::string_view setting, std::string* reason,
                                     GpioDevice& device = kernel_gpio());

}  // namespace qiv
