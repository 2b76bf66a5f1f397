// The controller's service unit as the service manager will run it: the
// settings of qiv1.service and its drop-ins that decide where the controller
// may write and whether it needs a console. `check` uses them to judge paths
// as the sandboxed controller will meet them, not as the operator's shell
// does.
//
// Only what those questions need is read: the [Service] section's
// User, WorkingDirectory, ProtectSystem, ProtectHome, ProtectKernelTunables,
// PrivateTmp, ReadWritePaths, RuntimeDirectory, StateDirectory,
// CacheDirectory, LogsDirectory, TTYPath, StandardInput, StandardOutput,
// CapabilityBoundingSet and AmbientCapabilities.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qiv::station_tool {

// A capability set as the manager builds it from the unit's lines: every
// capability but `names` when `inverted`, else `names` alone.
struct CapabilitySet {
  bool assigned = false;  // some line has set it (else the manager's default)
  bool inverted = false;
  std::set<std::string> names;  // upper case: "CAP_SYS_RAWIO"
  bool contains(const std::string& name) const { return inverted != (names.count(name) > 0); }
};

struct ServiceUnit {
  // The unit file read and the drop-ins applied over it, in order; both
  // empty for the settings the package ships (shipped_service_unit).
  std::string file;
  std::vector<std::string> drop_ins;
  std::string user = "qiv1";
  std::string working_directory;
  std::string protect_system;       // "strict", "full", "yes" or "no"
  std::string protect_home = "no";  // "yes", "read-only", "tmpfs" or "no"
  bool protect_kernel_tunables = false;
  bool private_tmp = false;
  // ReadWritePaths=, then the directories the manager makes writable for
  // the unit (RuntimeDirectory= under /run, StateDirectory= under /var/lib,
  // ...), absolute.
  std::vector<std::string> read_write_paths;
  std::vector<std::string> runtime_directories;  // absolute, under /run
  std::string tty_path = "/dev/console";
  std::string standard_input = "null";
  std::string standard_output;  // "" : the manager's default (journal, or the input's tty)

  // CapabilityBoundingSet= (unset: every capability) and
  // AmbientCapabilities= (unset: none).
  CapabilitySet bounding{false, true, {}};
  CapabilitySet ambient;

  // Whether the controller run by the unit has capability `name`
  // ("CAP_SYS_RAWIO"): within the bounding set, and given as ambient to a
  // user other than root.
  bool has_capability(const std::string& name) const;

  // Whether the manager gives the unit TTYPath (its standard input or
  // output is the terminal).
  bool uses_tty() const;
};

// qiv1.service as the service manager will load it from `dirs` (searched in
// order of precedence, the first holding the unit wins; drop-ins from every
// one of them, one name shadowing the same name further down, applied in
// the order of their names). Nothing when no directory holds the unit.
std::optional<ServiceUnit> read_service_unit(const std::vector<std::string>& dirs);

// Where the service manager looks for system units, in its order.
std::vector<std::string> system_unit_directories();

// The unit as the package ships it, for a station where none is installed.
ServiceUnit shipped_service_unit();

// Whether the controller run by `unit` may write at the absolute, normal
// path `path` where other programs see it; when not, `*why` says which
// setting forbids it and `*remedy` the fix, a drop-in to add or another
// place (French). The unit's private /tmp is not such a place.
bool writable_under(const ServiceUnit& unit, const std::string& path, std::string* why,
                    std::string* remedy);

// The paths the unit may write, its private /tmp aside, for the operator
// ("/var/lib/qiv1, /run/qiv1").
std::string writable_paths_text(const ServiceUnit& unit);

// Empty when `unit` is null (no service runs the station) or lets the
// controller write at `path` (made absolute from the current directory,
// its links resolved as far as it exists); else why not, with the drop-in
// that mends it (French).
std::string sandbox_refusal(const ServiceUnit* unit, const std::string& path);

}  // namespace qiv::station_tool
