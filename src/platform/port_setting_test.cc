// The port setting read once for the controller and check: each backend,
// what names none, the gpio: form, and the operator's word for 0x3BC.
#include "platform/port_setting.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qiv {
namespace {

// Compares all four fields for each text, so a refused gpio text must also leave path and line at
// their defaults.
TEST(PortSetting, EachValueNamesItsBackend) {
  struct Case {
    const char* value;
    PortBackend backend;
    const char* path;
    unsigned line;
    bool malformed;
  };
  // Null and "" differ: the first is unset and gives kIo, the second names no backend. An empty
  // path after "ppdev:" or "file:" is not malformed, as that flag belongs to gpio texts.
  const Case cases[] = {
      {nullptr, PortBackend::kIo, "", 0, false},
      {"io", PortBackend::kIo, "", 0, false},
      {"ppdev:/dev/parport1", PortBackend::kPpdev, "/dev/parport1", 0, false},
      {"ppdev:", PortBackend::kPpdev, "", 0, false},
      {"file:../port-line", PortBackend::kFile, "../port-line", 0, false},
      {"file:", PortBackend::kFile, "", 0, false},
      {"gpio:/dev/gpiochip0:17", PortBackend::kGpio, "/dev/gpiochip0", 17, false},
      // The chip is what comes before the last colon.
      {"gpio:/dev/by-name/a:b:3", PortBackend::kGpio, "/dev/by-name/a:b", 3, false},
      {"gpio:/dev/gpiochip0", PortBackend::kGpio, "", 0, true},
      {"gpio:/dev/gpiochip0:", PortBackend::kGpio, "", 0, true},
      {"gpio::4", PortBackend::kGpio, "", 0, true},
      {"gpio:17", PortBackend::kGpio, "", 0, true},
      {"gpio:/dev/gpiochip0:4x", PortBackend::kGpio, "", 0, true},
      {"gpio:/dev/gpiochip0:-1", PortBackend::kGpio, "", 0, true},
      {"gpio:/dev/gpiochip0:99999999999", PortBackend::kGpio, "", 0, true},
      {"", PortBackend::kUnknown, "", 0, false},
      {"IO", PortBackend::kUnknown, "", 0, false},
      {"lpt1", PortBackend::kUnknown, "", 0, false},
      {"File:/x", PortBackend::kUnknown, "", 0, false},
      {" io", PortBackend::kUnknown, "", 0, false},
  };
  for (const Case& c : cases) {
    // The checks below are the same lines for each row, so the trace tells which value failed.
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    const PortSetting s = parse_port_setting(c.value);
    // A scoped enum does not convert by itself; as int, a mismatch prints as plain numbers.
    EXPECT_EQ(int(s.backend), int(c.backend));
    EXPECT_EQ(s.path, c.path);
    EXPECT_EQ(s.line, c.line);
    EXPECT_EQ(s.malformed, c.malformed);
  }
}

// The setting is compared as text, not as a number: "956" is 0x3BC in decimal (768 + 176 + 12) and
// still does not confirm.
TEST(PortSetting, OnlyTheAddressItselfConfirmsThePort) {
  const struct {
    const char* value;
    bool confirmed;
  } cases[] = {{nullptr, false}, {"0x3BC", true}, {"0x3bc", true},  {"0X3BC", true},
               {"", false},      {"yes", false},  {"0x378", false}, {"956", false}};
  for (const auto& c : cases) {
    // The environment is read again at each call, so a change between rows takes effect. The last
    // argument, 1, lets a row overwrite what the previous one set.
    c.value ? ::setenv("QIV1_IO_CONFIRMED", c.value, 1) : ::unsetenv("QIV1_IO_CONFIRMED");
    EXPECT_EQ(io_address_confirmed(), c.confirmed) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("QIV1_IO_CONFIRMED");
}

}  // namespace
}  // namespace qiv
