// The service unit read as the service manager loads it, and the paths its
// sandbox lets the controller write.
#include "qivstation/service_unit.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/fakes.h"
#include "testing/rig.h"

namespace qiv::station_tool {
namespace {

using testing::write_file;

// Each case writes a unit and drop-ins into two directories, "etc" before "lib", reads them back
// and compares the merged result.
TEST(ServiceUnit, ReadAsTheManagerLoadsIt) {
  struct Case {
    const char* name;
    std::string unit;                          // qiv1.service in the first directory holding it
    std::map<std::string, std::string> early;  // drop-ins of the first directory (precedence)
    std::map<std::string, std::string> late;   // drop-ins of the second
    bool unit_in_late = false;                 // the unit in the second directory only
    std::vector<std::string> writable;
    std::string tty_path;
    bool uses_tty;
  };
  // Two decoys are built in: a ReadWritePaths= under [Unit] and another in a comment. Neither path
  // may show up in an expected list.
  const std::string shipped =
      "[Unit]\nDescription=x\nReadWritePaths=/ignored\n[Service]\nUser=qiv1\n"
      "WorkingDirectory=/var/lib/qiv1/pgm\nProtectSystem=strict\nReadWritePaths=/var/lib/qiv1\n"
      "RuntimeDirectory=qiv1\nTTYPath=/dev/tty1\nStandardInput=tty\nStandardOutput=tty\n"
      "# ReadWritePaths=/commented\n";
  // The expected paths are in order: those of ReadWritePaths= come first, even when a drop-in
  // added them, then the runtime directory and the state directory. "/srv/port" thus stands before
  // "/run/qiv1". The "-" and the quotes of the added paths are gone.
  const Case cases[] = {
      {"as shipped", shipped, {}, {}, false, {"/var/lib/qiv1", "/run/qiv1"}, "/dev/tty1", true},
      {"a drop-in adds paths",
       shipped,
       {{"port.conf", "[Service]\nReadWritePaths=-/srv/port \"/sys/class/gpio\"\n"}},
       {},
       false,
       {"/var/lib/qiv1", "/srv/port", "/sys/class/gpio", "/run/qiv1"},
       "/dev/tty1",
       true},
      {"an empty assignment clears the list",
       shipped,
       {{"a.conf", "[Service]\nReadWritePaths=\nReadWritePaths=/data\n"}},
       {},
       false,
       {"/data", "/run/qiv1"},
       "/dev/tty1",
       true},
      {"drop-ins in name order",
       shipped,
       {{"b.conf", "[Service]\nTTYPath=/dev/ttyS0\n"},
        {"a.conf", "[Service]\nTTYPath=/dev/tty2\n"}},
       {},
       false,
       {"/var/lib/qiv1", "/run/qiv1"},
       "/dev/ttyS0",
       true},
      {"headless drop-in",
       shipped,
       {{"headless.conf", "[Service]\nStandardInput=null\nStandardOutput=journal\n"}},
       {},
       false,
       {"/var/lib/qiv1", "/run/qiv1"},
       "/dev/tty1",
       false},
      // The same name in a directory of more precedence hides the other.
      {"a drop-in hidden by its namesake",
       shipped,
       {{"x.conf", "[Service]\nReadWritePaths=/etc-side\n"}},
       {{"x.conf", "[Service]\nReadWritePaths=/lib-side\n"},
        {"y.conf", "[Service]\nStateDirectory=qiv1-etat\n"}},
       false,
       {"/var/lib/qiv1", "/etc-side", "/run/qiv1", "/var/lib/qiv1-etat"},
       "/dev/tty1",
       true},
      {"the unit from a later directory",
       shipped,
       {},
       {},
       true,
       {"/var/lib/qiv1", "/run/qiv1"},
       "/dev/tty1",
       true},
      {"specifiers and continued lines",
       "[Service]\nReadWritePaths=%S/qiv1 \\\n  %t/port\nRuntimeDirectory=\n",
       {},
       {},
       false,
       {"/var/lib/qiv1", "/run/port"},
       "/dev/console",
       false},
  };
  // In the hidden drop-in case, x.conf of "etc" hides x.conf of "lib", so "/lib-side" is absent,
  // yet y.conf of "lib" still applies and brings "/var/lib/qiv1-etat". In the last case the empty
  // RuntimeDirectory= adds no path, and the terminal stays at the struct's default.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The relative names below land in this directory, which is then read through its full path.
    testing::TempDir dir;
    ::mkdir("etc", 0755);
    ::mkdir("lib", 0755);
    // The unit goes into one directory only, while both drop-in directories are made in every
    // case, so finding the unit in "lib" is tested with a drop-in directory present in "etc".
    write_file(c.unit_in_late ? "lib/qiv1.service" : "etc/qiv1.service", c.unit);
    ::mkdir("etc/qiv1.service.d", 0755);
    ::mkdir("lib/qiv1.service.d", 0755);
    for (const auto& [name, text] : c.early) write_file("etc/qiv1.service.d/" + name, text);
    for (const auto& [name, text] : c.late) write_file("lib/qiv1.service.d/" + name, text);
    // Present in every case: a name that doesn't end in ".conf" must be ignored, so
    // "/not-a-drop-in" would break any expected list.
    write_file("etc/qiv1.service.d/notes.txt", "[Service]\nReadWritePaths=/not-a-drop-in\n");
    const std::optional<ServiceUnit> u =
        read_service_unit({dir.path() + "/etc", dir.path() + "/lib"});
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->file, dir.path() + (c.unit_in_late ? "/lib" : "/etc") + "/qiv1.service");
    // Comparing vectors checks the order as well as the content.
    EXPECT_EQ(u->read_write_paths, c.writable);
    EXPECT_EQ(u->tty_path, c.tty_path);
    EXPECT_EQ(u->uses_tty(), c.uses_tty);
  }
  // With no unit at all the answer is an empty optional, not a ServiceUnit full of defaults.
  testing::TempDir empty;
  EXPECT_FALSE(read_service_unit({empty.path()}).has_value());
}

// The settings taken for a station where no unit is installed are the
// unit the build makes.
TEST(ServiceUnit, ShippedSettingsAreTheBuiltUnit) {
  // Reads the unit from the packaging directory next to the binaries, so the build must have made
  // it before this test runs.
  const std::optional<ServiceUnit> built =
      read_service_unit({testing::bin_dir() + "/../packaging"});
  ASSERT_TRUE(built.has_value());
  const ServiceUnit shipped = shipped_service_unit();
  // The file name and drop-ins are not compared, as the shipped settings have neither. A setting
  // added to shipped_service_unit needs its own line here, or the two can drift apart unnoticed.
  EXPECT_EQ(shipped.user, built->user);
  EXPECT_EQ(shipped.working_directory, built->working_directory);
  EXPECT_EQ(shipped.protect_system, built->protect_system);
  EXPECT_EQ(shipped.protect_home, built->protect_home);
  EXPECT_EQ(shipped.protect_kernel_tunables, built->protect_kernel_tunables);
  EXPECT_EQ(shipped.private_tmp, built->private_tmp);
  EXPECT_EQ(shipped.read_write_paths, built->read_write_paths);
  EXPECT_EQ(shipped.runtime_directories, built->runtime_directories);
  EXPECT_EQ(shipped.tty_path, built->tty_path);
  // The terminal and the capability are compared by their effect rather than by the raw settings
  // behind them.
  EXPECT_EQ(shipped.uses_tty(), built->uses_tty());
  EXPECT_EQ(shipped.has_capability("CAP_SYS_RAWIO"), built->has_capability("CAP_SYS_RAWIO"));
}

// Whether the controller the unit runs has CAP_SYS_RAWIO (the io port):
// the unit's lines and its drop-ins' merged as the manager merges them.
TEST(ServiceUnit, TheCapabilityIsTheUnitsAndItsDropIns) {
  // The empty bounding line counts as an assignment, so the set starts with nothing in it, unlike
  // a unit without the line, where every capability is allowed. Later lines then add to that empty
  // set.
  const std::string unit = "[Service]\nUser=qiv1\nCapabilityBoundingSet=\n";
  // A user other than root needs the capability in both sets, so several cases fill only one of
  // them. With "~CAP_SYS_RAWIO CAP_SYS_ADMIN" as the first bounding line, the set is everything
  // but those two, and the ambient line can't bring it back. In the case that takes it out later,
  // the bounding set goes from empty to two names, then down to CAP_NET_RAW.
  const struct {
    const char* name;
    std::string unit;
    std::string drop_in;  // in qiv1.service.d/io.conf; empty: none
    bool has;
  } cases[] = {
      {"as shipped: no capability", unit, "", false},
      {"the guide's drop-in", unit,
       "[Service]\nEnvironment=QIV1_PORT=io\nAmbientCapabilities=CAP_SYS_"
       "RAWIO\nCapabilityBoundingSet=CAP_SYS_RAWIO\n",
       true},
      {"ambient alone, the bounding set empty", unit,
       "[Service]\nAmbientCapabilities=CAP_SYS_RAWIO\n", false},
      {"bounded but not given to qiv1", unit, "[Service]\nCapabilityBoundingSet=CAP_SYS_RAWIO\n",
       false},
      {"lower case, among others", unit,
       "[Service]\nAmbientCapabilities=cap_net_raw "
       "cap_sys_rawio\nCapabilityBoundingSet=cap_sys_rawio cap_net_raw\n",
       true},
      {"an empty line takes it back", unit,
       "[Service]\nAmbientCapabilities=CAP_SYS_RAWIO\nCapabilityBoundingSet=CAP_SYS_"
       "RAWIO\nAmbientCapabilities=\n",
       false},
      {"no bounding line: every capability", "[Service]\nUser=qiv1\n",
       "[Service]\nAmbientCapabilities=CAP_SYS_RAWIO\n", true},
      {"all but others", "[Service]\nUser=qiv1\nCapabilityBoundingSet=~CAP_SYS_ADMIN\n",
       "[Service]\nAmbientCapabilities=CAP_SYS_RAWIO\n", true},
      {"all but it", "[Service]\nUser=qiv1\nCapabilityBoundingSet=~CAP_SYS_RAWIO CAP_SYS_ADMIN\n",
       "[Service]\nAmbientCapabilities=CAP_SYS_RAWIO\n", false},
      {"taken out of the set later", unit,
       "[Service]\nAmbientCapabilities=CAP_SYS_RAWIO\nCapabilityBoundingSet=CAP_SYS_RAWIO "
       "CAP_NET_RAW\n"
       "CapabilityBoundingSet=~CAP_SYS_RAWIO\n",
       false},
      {"root needs no ambient set", "[Service]\nUser=root\nCapabilityBoundingSet=CAP_SYS_RAWIO\n",
       "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    write_file("qiv1.service", c.unit);
    // Cases without a drop-in leave the directory out altogether, which also checks that a failed
    // listing doesn't spoil the reading.
    if (!c.drop_in.empty()) {
      ::mkdir("qiv1.service.d", 0755);
      write_file("qiv1.service.d/io.conf", c.drop_in);
    }
    const std::optional<ServiceUnit> u = read_service_unit({dir.path()});
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->has_capability("CAP_SYS_RAWIO"), c.has);
  }
}

// Three units share one list of writable paths and differ in their protections, so the same kind
// of path can be asked of each.
TEST(ServiceUnit, WhereTheSandboxLetsTheControllerWrite) {
  ServiceUnit strict;
  strict.protect_system = "strict";
  strict.protect_home = "yes";
  strict.protect_kernel_tunables = true;
  strict.private_tmp = true;
  strict.read_write_paths = {"/var/lib/qiv1", "/run/qiv1", "/sys/class/gpio/gpio17"};
  // Copied from `strict`, so it keeps the same writable paths while the other protections are
  // lifted; only what "full" itself forbids should be refused.
  ServiceUnit full = strict;
  full.protect_system = "full";
  full.protect_kernel_tunables = false;
  full.protect_home = "no";
  full.private_tmp = false;
  // One more path under /home, longer than the "/home" rule, must open that directory while
  // ProtectHome= stays on.
  ServiceUnit home = strict;
  home.read_write_paths.push_back("/home/op/station");
  // An empty `why` or `remedy` asks nothing: find("") succeeds in any string, so the checks below
  // hold for writable paths, where both texts stay empty, and for refusals that leave the remedy
  // unstated.
  struct Case {
    const ServiceUnit* unit;
    const char* path;
    bool writable;
    const char* why = "";
    const char* remedy = "";
  };
  // The "qiv10" row guards against a plain prefix match with "/var/lib/qiv1". The two gpio rows
  // differ by one digit: gpio17 is listed and its longer prefix beats "/sys", gpio18 falls back to
  // the read-only "/sys". Under `full`, the same gpio18 path is writable because nothing covers
  // it.
  const Case cases[] = {
      {&strict, "/var/lib/qiv1/port-line", true},
      {&strict, "/var/lib/qiv1", true},
      {&strict, "/var/lib/qiv10/port-line", false, "ProtectSystem=strict",
       "ReadWritePaths=/var/lib/qiv10/port-line"},
      {&strict, "/srv/port-line", false, "ProtectSystem=strict", "ReadWritePaths=/srv/port-line"},
      {&strict, "/run/qiv1", true},
      {&strict, "/run/port-line", false, "ProtectSystem=strict"},
      // Its own /tmp, which no other program sees.
      {&strict, "/tmp/port-line", false, "(PrivateTmp=yes), qu'aucun autre programme ne voit",
       "hors de /tmp"},
      {&strict, "/var/tmp/qiv1/port-line", false, "son propre /var/tmp",
       "hors de /tmp et de /var/tmp"},
      {&strict, "/dev/parport0", true},
      {&strict, "/sys/class/gpio/gpio17/value", true},
      {&strict, "/sys/class/gpio/gpio18/value", false, "ProtectKernelTunables=yes",
       "ReadWritePaths=/sys/class/gpio/gpio18/value et ProtectKernelTunables=no"},
      {&strict, "/home/op/port-line", false, "ProtectHome=yes", "et ProtectHome=no"},
      {&home, "/home/op/station/port-line", true},
      {&full, "/srv/port-line", true},
      {&full, "/etc/qiv1-port", false, "ProtectSystem=full"},
      {&full, "/usr/local/port", false, "ProtectSystem=full"},
      {&full, "/tmp/port-line", true},
      {&full, "/sys/class/gpio/gpio18/value", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why, remedy;
    // Both texts are fresh for each case, so a message left by an earlier refusal can't satisfy a
    // later row.
    EXPECT_EQ(writable_under(*c.unit, c.path, &why, &remedy), c.writable);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_NE(remedy.find(c.remedy), std::string::npos) << remedy;
  }
  EXPECT_EQ(writable_paths_text(strict), "/var/lib/qiv1, /run/qiv1, /sys/class/gpio/gpio17");
  // Without a service there is no sandbox to judge by, so the same path that is refused just below
  // passes.
  EXPECT_EQ(sandbox_refusal(nullptr, "/srv/port-line"), "");
  // The whole sentence is pinned here: the reason, " ; ", then the remedy. The list of writable
  // paths inside it is the text checked two lines above.
  EXPECT_EQ(sandbox_refusal(&strict, "/srv/port-line"),
            "le service ne peut pas y écrire (ProtectSystem=strict ; il n'écrit que sous "
            "/var/lib/qiv1, /run/qiv1, "
            "/sys/class/gpio/gpio17) ; ajoutez ReadWritePaths=/srv/port-line dans un complément "
            "(systemctl edit qiv1)");
}

}  // namespace
}  // namespace qiv::station_tool
