// The GPIO line: the requests sent to the kernel (through a fake device:
// no GPIO chip here), and the refusals as the controller prints them.
#include "platform/port_gpio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "testing/fakes.h"

namespace qiv {
namespace {

struct FakeGpio : GpioDevice {
  std::vector<std::string> opened;
  std::vector<gpio_v2_line_request> requests;
  std::vector<gpio_v2_line_values> writes;
  std::vector<int> closed;
  int open_error = 0, line_error = 0;
  int open_chip(const std::string& path) override {
    opened.push_back(path);
    if (open_error) {
      errno = open_error;
      return -1;
    }
    return 7;
  }
  int get_line(int chip_fd, gpio_v2_line_request* r) override {
    EXPECT_EQ(chip_fd, 7);
    // Copied before the error check and before fd is filled in, so a refused request is recorded
    // too, and as the caller built it.
    requests.push_back(*r);
    if (line_error) {
      errno = line_error;
      return -1;
    }
    r->fd = 9;
    return 0;
  }
  int set_values(int line_fd, gpio_v2_line_values* v) override {
    EXPECT_EQ(line_fd, 9);
    writes.push_back(*v);
    return 0;
  }
  void close(int fd) override { closed.push_back(fd); }
};

TEST(GpioPort, RequestsOneOutputLineAndHoldsItForTheRun) {
  FakeGpio gpio;
  std::string reason;
  std::unique_ptr<Port> port = open_gpio_port("/dev/gpiochip2", 17, &reason, gpio);
  ASSERT_NE(port, nullptr) << reason;
  EXPECT_EQ(gpio.opened, std::vector<std::string>{"/dev/gpiochip2"});
  ASSERT_EQ(gpio.requests.size(), 1u);
  const gpio_v2_line_request& r = gpio.requests[0];
  EXPECT_EQ(r.num_lines, 1u);
  EXPECT_EQ(r.offsets[0], 17u);
  EXPECT_STREQ(r.consumer, "qiv1");
  EXPECT_EQ(r.config.flags, std::uint64_t(GPIO_V2_LINE_FLAG_OUTPUT));
  EXPECT_EQ(r.config.num_attrs, 0u);
  EXPECT_EQ(r.event_buffer_size, 0u);
  // The chip is let go at once; the line's descriptor holds the line.
  EXPECT_EQ(gpio.closed, std::vector<int>{7});

  // The last two values have bits above bit 0: 3 must give 1 and 2 must give 0.
  for (std::uint8_t v : {1, 0, 1, 3, 2}) port->write(v);
  ASSERT_EQ(gpio.writes.size(), 5u);
  const std::uint64_t expected_bits[] = {1, 0, 1, 1, 0};
  for (size_t i = 0; i < gpio.writes.size(); ++i) {
    EXPECT_EQ(gpio.writes[i].mask, 1u) << i;
    EXPECT_EQ(gpio.writes[i].bits, expected_bits[i]) << i;
  }
  // Destroying the port closes the line, after the chip that was closed during opening.
  port.reset();
  EXPECT_EQ(gpio.closed, (std::vector<int>{7, 9}));
}

// The first two cases fail at the chip, so no line is requested and the reason is the bare error
// text. The last two fail at the line request, so the reason starts with the offset, as in "ligne
// 4 : occupe".
TEST(GpioPort, WhatCannotBeHadIsRefusedWithItsReason) {
  struct Case {
    const char* chip;
    unsigned offset;
    int open_error, line_error;
    const char* reason;
  };
  const Case cases[] = {
      {"/dev/gpiochip9", 4, ENOENT, 0, "n'existe pas"},
      {"/dev/gpiochip0", 4, EACCES, 0, "acces refuse"},
      {"/dev/gpiochip0", 4, 0, EBUSY, "ligne 4 : occupe"},
      {"/dev/gpiochip0", 400, 0, EINVAL, "ligne 400 : valeur refusee"},
  };
  for (const Case& c : cases) {
    FakeGpio gpio;
    gpio.open_error = c.open_error;
    gpio.line_error = c.line_error;
    std::string reason;
    EXPECT_EQ(open_gpio_port(c.chip, c.offset, &reason, gpio), nullptr) << c.reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(gpio.opened.size(), 1u);
    EXPECT_TRUE(gpio.writes.empty());
    // Nothing stays open after a refusal.
    EXPECT_EQ(gpio.closed.size(), gpio.opened.size() - (c.open_error ? 1 : 0)) << c.reason;
  }
}

// Goes through QIV1_PORT and the kernel's real calls, unlike the tests above. Each case stops at a
// different stage: the chip's open, the line request, and the reading of the setting, where the
// missing offset is refused before a device is opened.
TEST(GpioPort, TheRefusalNamesTheSettingAndTheReason) {
  testing::TempDir dir;
  testing::write_file(dir.path() + "/not-a-chip", "");
  const struct {
    std::string value;
    const char* reason;
  } cases[] = {
      {"gpio:" + dir.path() + "/gpiochip9:3", "n'existe pas"},
      {"gpio:" + dir.path() + "/not-a-chip:3", "ligne 3 : peripherique d'un autre type"},
      {"gpio:/dev/gpiochip0", "attendu gpio:"},
  };
  for (const auto& c : cases) {
    ::setenv("QIV1_PORT", c.value.c_str(), 1);
    PortRefusal why;
    EXPECT_EQ(open_port_from_environment(&why), nullptr) << c.value;
    // The setting must come back whole, prefix included, even when it could not be parsed.
    EXPECT_EQ(why.value, c.value);
    EXPECT_NE(why.reason.find(c.reason), std::string::npos) << why.reason;
  }
  ::unsetenv("QIV1_PORT");
}

}  // namespace
}  // namespace qiv
