// The machine's parallel ports read from a machine laid out in a temporary
// directory (its /proc, /sys and /dev), who holds a port, the texts that
// name them, and the data register's test on registers of three kinds.
#include "platform/parallel_ports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <vector>

#include "testing/fakes.h"

namespace qiv {
namespace {

using testing::write_file;

// A machine under a temporary directory.
class Machine : public ::testing::Test {
 protected:
  void file(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root() + path).parent_path());
    write_file(root() + path, text);
  }
  // A driver's port N at `address`, its /dev/parportN when `device`.
  void parport(int n, unsigned address, bool device) {
    const std::string name = "parport" + std::to_string(n);
    file("/proc/sys/dev/parport/" + name + "/base-addr", std::to_string(address) + "\t0\n");
    file("/proc/sys/dev/parport/" + name + "/devices/active", "none\n");
    if (device) file("/dev/" + name, "");
  }
  void pnp(const std::string& name, const std::string& id, const std::string& resources) {
    file("/sys/bus/pnp/devices/" + name + "/id", id + "\n");
    file("/sys/bus/pnp/devices/" + name + "/resources", resources);
  }
  // Process `pid`, named `comm`, with descriptor 3 on `target`.
  void process(int pid, const std::string& comm, const std::string& target) {
    const std::string dir = "/proc/" + std::to_string(pid);
    file(dir + "/comm", comm + "\n");
    std::filesystem::create_directories(root() + dir + "/fd");
    std::filesystem::create_symlink(target, root() + dir + "/fd/3");
  }
  const std::string& root() const { return dir_.path(); }

  testing::TempDir dir_;
};

TEST_F(Machine, PortsAreTheDriversAndTheFirmwaresEachAddressOnce) {
  EXPECT_TRUE(machine_parallel_ports(root()).empty());
  parport(1, 0x278, false);
  parport(0, 0x378, true);
  file("/proc/sys/dev/parport/default/timeslice", "200\n");
  // The firmware's description of the driver's port, and of one no driver
  // has; a serial port beside them.
  pnp("00:00", "PNP0400", "state = active\nio 0x378-0x37f\nirq 7\n");
  pnp("00:05", "PNP0401", "state = active\nio 0x3bc-0x3be\nio 0x7bc-0x7be\n");
  pnp("00:01", "PNP0501", "state = active\nio 0x3f8-0x3ff\nirq 4\n");
  const std::vector<ParallelPort> ports = machine_parallel_ports(root());
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].address, 0x278u);
  EXPECT_EQ(ports[0].name, "parport1");
  EXPECT_EQ(ports[0].device, "");
  EXPECT_EQ(ports[1].address, 0x378u);
  EXPECT_EQ(ports[1].name, "parport0");
  EXPECT_EQ(ports[1].device, "/dev/parport0");
  EXPECT_EQ(ports[2].address, 0x3BCu);
  EXPECT_EQ(ports[2].name, "");
  EXPECT_EQ(addresses_text(ports), "0x278, 0x378 et 0x3BC");
}

TEST_F(Machine, TheFixNamesWhatDrivesAPortThere) {
  const struct {
    std::vector<ParallelPort> ports;
    const char* fix;
  } cases[] = {
      {{}, ""},
      {{{0x378, "parport0", "/dev/parport0"}}, "QIV1_PORT=ppdev:/dev/parport0"},
      {{{0x278, "parport1", ""}, {0x378, "parport0", "/dev/parport0"}},
       "QIV1_PORT=ppdev:/dev/parport0"},
      {{{0x378, "parport0", ""}}, "modprobe ppdev, puis QIV1_PORT=ppdev:/dev/parport0"},
      {{{0x378, "", ""}}, "modprobe parport_pc ppdev, puis QIV1_PORT=ppdev:/dev/parport0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ppdev_fix(c.ports), c.fix);
  EXPECT_EQ(addresses_text({{0x378, "", ""}}), "0x378");
}

TEST_F(Machine, DeviceFilesAreListedInTheOrderOfTheirNumbers) {
  for (const char* name : {"gpiochip10", "gpiochip2", "gpiochip", "gpiochipx", "parport0", "tty1"})
    file(std::string("/dev/") + name, "");
  EXPECT_EQ(device_files("gpiochip", root()),
            (std::vector<std::string>{"/dev/gpiochip2", "/dev/gpiochip10"}));
  EXPECT_EQ(device_files("parport", root()), std::vector<std::string>{"/dev/parport0"});
  EXPECT_TRUE(device_files("ttyS", root()).empty());
}

TEST_F(Machine, TheHolderIsWhatTheKernelAndTheDescriptorsSay) {
  parport(0, 0x378, true);
  EXPECT_EQ(parallel_port_holder(0, root()), "");
  file("/proc/sys/dev/parport/parport0/devices/active", "lp0\n");
  EXPECT_EQ(parallel_port_holder(0, root()), "lp0");
  file("/proc/sys/dev/parport/parport0/devices/active", "ppdev0\n");
  process(812, "holdport", "/dev/parport0");
  process(40, "other\xE9", "/dev/parport0");
  process(77, "cat", "/dev/parport1");
  process(int(::getpid()), "self", "/dev/parport0");
  EXPECT_EQ(parallel_port_holder(0, root()), "ppdev0 : other?, pid 40 ; holdport, pid 812");
  EXPECT_EQ(parallel_port_holder(1, root()), "cat, pid 77");
}

// Registers at one address: a latch that reads back what was written, an
// empty bus that reads 0xFF, a device that always answers the same byte.
class FakeRegister : public IoPorts {
 public:
  enum Kind { kLatch, kEmptyBus, kFixedAnswer };
  FakeRegister(Kind kind, std::uint8_t held) : kind_(kind), held_(held) {}
  std::uint8_t read(unsigned address) override {
    EXPECT_EQ(address, 0x3BCu);
    return kind_ == kLatch ? held_ : kind_ == kEmptyBus ? 0xFF : 0xE9;
  }
  void write(unsigned address, std::uint8_t value) override {
    EXPECT_EQ(address, 0x3BCu);
    written.push_back(value);
    held_ = value;
  }
  std::vector<std::uint8_t> written;

 private:
  Kind kind_;
  std::uint8_t held_;
};

TEST(DataRegister, OnlyALatchAnswersAndTheLineIsLeftAsFoundOrLow) {
  const struct {
    FakeRegister::Kind kind;
    std::uint8_t held;
    bool answers;
    std::vector<std::uint8_t> written;
  } cases[] = {
      {FakeRegister::kLatch, 0x01, true, {0xAA, 0x54, 0x01}},
      {FakeRegister::kLatch, 0x00, true, {0xAA, 0x54, 0x00}},
      {FakeRegister::kEmptyBus, 0, false, {0xAA, 0x00}},
      {FakeRegister::kFixedAnswer, 0, false, {0xAA, 0x00}},
  };
  for (const auto& c : cases) {
    FakeRegister reg(c.kind, c.held);
    EXPECT_EQ(data_register_answers(reg, 0x3BC), c.answers) << int(c.kind);
    EXPECT_EQ(reg.written, c.written) << int(c.kind);
    // Never D0 high but for the byte found there.
    for (size_t i = 0; i + 1 < reg.written.size(); ++i) EXPECT_EQ(reg.written[i] & 1, 0);
  }
}

}  // namespace
}  // namespace qiv
