/*
 * Finds the machine's parallel ports in the kernel's text files, tells who holds one, and claims
 * one through the ppdev driver. The list is merged by address from the driver's own entries and
 * the PnP devices; the functions that word messages take that list and read what is blank in it as
 * what the system still lacks. `root` goes before the paths that are read, but not into the device
 * names returned. A descriptor from a successful claim belongs to the caller until it is released.
 * Register access goes through IoPorts, so the probe at the end works on any implementation of it.
 */
#include "platform/parallel_ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define QIV_HAS_PORT_IO 1
#endif

#include "platform/bounded_call.h"

namespace qiv {
namespace {

constexpr unsigned kPpdevMajor = 99;

// A directory that can't be opened counts as empty, so callers need no check of their own. The
// order is the directory's, hence the sorting done by the callers.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return names;
}

std::string text_of(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A missing file gives "", as an empty one does.
std::string first_line(const std::string& path) {
  std::string line = text_of(path);
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.pop_back();
  return line;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The number N of "PREFIXN", or -1.
long long number_after(const std::string& name, const std::string& prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return -1;
  long long n = -1;
  const char* first = name.data() + prefix.size();
  const char* last = name.data() + name.size();
  const auto r = std::from_chars(first, last, n);
  // The digits must reach the end of the name: "parport0" gives 0, "parport0a" gives -1.
  return r.ec == std::errc() && r.ptr == last ? n : -1;
}

// "io 0x378-0x37f" among the lines of a PnP device's resources.
bool first_io_range(const std::string& resources, unsigned* base) {
  std::istringstream lines(resources);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("io 0x")) continue;
    // Past the five characters "io 0x", since from_chars takes no "0x" prefix. It stops at the
    // dash: "io 0x378-0x37f" gives 0x378.
    const char* first = line.data() + 5;
    const auto r = std::from_chars(first, line.data() + line.size(), *base, 16);
    if (r.ec == std::errc()) return true;
  }
  return false;
}

// The PnP ids of a standard parallel port and of an ECP one.
bool is_parallel_port_id(const std::string& ids) {
  return ids.find("PNP0400") != std::string::npos || ids.find("PNP0401") != std::string::npos;
}

// For deadlines: setting the system's clock doesn't move it.
long long monotonic_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Printable ASCII only, for a process name in a plain message.
std::string ascii(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
  return out;
}

#ifdef QIV_HAS_PORT_IO
// The process must already have been granted these ports (ioperm or iopl): without that, Linux
// answers the instruction with SIGSEGV.
class MachineIoPorts : public IoPorts {
 public:
  std::uint8_t read(unsigned address) override { return ::inb(address); }
  // outb takes the value first, then the address.
  void write(unsigned address, std::uint8_t value) override { ::outb(value, address); }
};
#else
class MachineIoPorts : public IoPorts {
 public:
  // No register keeps the probe's 0xAA here, so data_register_answers() says false.
  std::uint8_t read(unsigned) override { return 0xFF; }
  void write(unsigned, std::uint8_t) override {}
};
#endif

}  // namespace

std::vector<ParallelPort> machine_parallel_ports(const std::string& root) {
  std::vector<ParallelPort> ports;
  auto known = [&](unsigned address) {
    return std::any_of(ports.begin(), ports.end(),
                       [&](const ParallelPort& p) { return p.address == address; });
  };
  const std::string parport = root + "/proc/sys/dev/parport";
  for (const std::string& name : entries(parport)) {
    const long long n = number_after(name, "parport");
    if (n < 0) continue;
    const std::string base = first_line(parport + "/" + name + "/base-addr");
    unsigned address = 0;
    // Decimal, and only the first number: "888 1912" gives 888, which is 0x378.
    const auto r = std::from_chars(base.data(), base.data() + base.size(), address);
    if (r.ec != std::errc() || known(address)) continue;
    const std::string device = "/dev/parport" + std::to_string(n);
    ports.push_back({address, name, exists(root + device) ? device : ""});
  }
  // Read second, so a port in both lists keeps the driver's name and device. One found only here
  // has neither, which ppdev_fix() takes to mean that the driver doesn't have it.
  const std::string pnp = root + "/sys/bus/pnp/devices";
  for (const std::string& name : entries(pnp)) {
    if (!is_parallel_port_id(text_of(pnp + "/" + name + "/id"))) continue;
    unsigned address = 0;
    if (first_io_range(text_of(pnp + "/" + name + "/resources"), &address) && !known(address))
      ports.push_back({address, "", ""});
  }
  std::sort(ports.begin(), ports.end(),
            [](const ParallelPort& a, const ParallelPort& b) { return a.address < b.address; });
  return ports;
}

std::vector<std::string> device_files(const std::string& prefix, const std::string& root) {
  std::vector<std::pair<long long, std::string>> found;
  for (const std::string& name : entries(root + "/dev")) {
    const long long n = number_after(name, prefix);
    if (n >= 0) found.push_back({n, "/dev/" + name});
  }
  // Sorted by number, not as text: 2 comes before 10.
  std::sort(found.begin(), found.end());
  std::vector<std::string> files;
  for (const auto& f : found) files.push_back(f.second);
  return files;
}

// Joins the driver's active device with the processes that have the port's file open, in order of
// pid: "lp : dump, pid 812 ; ?, pid 901", where "?" is a process whose name can't be read. Empty
// when neither is found.
std::string parallel_port_holder(unsigned number, const std::string& root) {
  const std::string port = "parport" + std::to_string(number);
  std::string text;
  const std::string active = first_line(root + "/proc/sys/dev/parport/" + port + "/devices/active");
  if (!active.empty() && active != "none") text = ascii(active);

  const std::string device = "/dev/" + port;
  const std::string self = std::to_string(::getpid());
  std::vector<std::pair<long long, std::string>> holders;
  for (const std::string& pid : entries(root + "/proc")) {
    // Keeps only the entries of /proc that are all digits, so the stoll below gets a number. This
    // process isn't counted as a holder.
    if (number_after("p" + pid, "p") < 0 || pid == self) continue;
    const std::string fds = root + "/proc/" + pid + "/fd";
    for (const std::string& fd : entries(fds)) {
      char target[256];
      const ssize_t n = ::readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
      // readlink adds no final zero, so the text is cut at `n`. A process whose descriptors may
      // not be listed shows none and is passed over.
      if (n <= 0 || std::string(target, size_t(n)) != device) continue;
      holders.push_back({std::stoll(pid), ascii(first_line(root + "/proc/" + pid + "/comm"))});
      // One descriptor is enough: a process that opened the port twice is named once.
      break;
    }
  }
  std::sort(holders.begin(), holders.end());
  std::string programs;
  for (const auto& [pid, name] : holders)
    programs += (programs.empty() ? "" : " ; ") + (name.empty() ? std::string("?") : name) +
                ", pid " + std::to_string(pid);
  if (!programs.empty()) text += (text.empty() ? "" : " : ") + programs;
  return text;
}

std::string addresses_text(const std::vector<ParallelPort>& ports) {
  std::string text;
  for (size_t i = 0; i < ports.size(); ++i) {
    char a[16];
    std::snprintf(a, sizeof a, "0x%X", ports[i].address);
    // Three ports give "0x278, 0x378 et 0x3BC", two only the "et", one no separator.
    text += (i == 0 ? "" : i + 1 == ports.size() ? " et " : ", ") + std::string(a);
  }
  return text;
}

// Proposes the setting that needs the least work: a port with a device file, else one the driver
// has named, else loading the driver too. Within a step the first in the list wins; no ports, no
// advice.
std::string ppdev_fix(const std::vector<ParallelPort>& ports) {
  auto first = [&](auto has) { return std::find_if(ports.begin(), ports.end(), has); };
  if (auto p = first([](const ParallelPort& p) { return !p.device.empty(); }); p != ports.end())
    return "QIV1_PORT=ppdev:" + p->device;
  if (auto p = first([](const ParallelPort& p) { return !p.name.empty(); }); p != ports.end())
    return "modprobe ppdev, puis QIV1_PORT=ppdev:/dev/" + p->name;
  if (ports.empty()) return "";
  // A port the driver takes is numbered after those it has: none here.
  return "modprobe parport_pc ppdev, puis QIV1_PORT=ppdev:/dev/parport0";
}

// Returns the open, claimed descriptor, or a negative errno with nothing left open. The deadline
// is set once for all the tries: of 5000 ms, a signal after 2000 leaves about 3000 for the next.
int claim_parallel_port(const std::string& path, int milliseconds) {
  const long long deadline = monotonic_ms() + milliseconds;
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -errno;
    // One claim per open: a claim ended by a signal leaves the kernel's
    // record of the wait behind, and only closing the device clears it.
    const long long left = std::max(1LL, deadline - monotonic_ms());
    const int rc = call_within([fd] { return ::ioctl(fd, PPCLAIM); }, int(left));
    if (rc == 0) return fd;
    ::close(fd);
    // Another signal (a stop asked for) ended the wait early: the rest of
    // the time is waited again, so the answer is still bounded.
    if (rc != -EINTR || monotonic_ms() >= deadline) return rc == -EINTR ? -ETIMEDOUT : rc;
  }
}

void release_parallel_port(int fd) {
  ::ioctl(fd, PPRELEASE);
  ::close(fd);
}

// Judges by the device's type and major number, not its name, so a symbolic link to a port works
// too. The minor number is the port's.
int parallel_port_number(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) != kPpdevMajor)
    return -1;
  return int(minor(st.st_rdev));
}

IoPorts& machine_io_ports() {
  static MachineIoPorts io;
  return io;
}

// Writes to the port, so it must not run while a device there is in use. Bits 1 to 7 are each
// tried at 1 and at 0 (10101010, then 01010100); bit 0 stays 0 in both. An address that reads 0xFF
// whatever is written fails at the first pattern.
bool data_register_answers(IoPorts& io, unsigned address) {
  const std::uint8_t found = io.read(address);
  for (std::uint8_t pattern : {std::uint8_t(0xAA), std::uint8_t(0x54)}) {
    io.write(address, pattern);
    if (io.read(address) != pattern) {
      io.write(address, 0);
      return false;
    }
  }
  // Puts back the byte read at the start; a failed probe leaves 0 instead.
  io.write(address, found);
  return true;
}

}  // namespace qiv
