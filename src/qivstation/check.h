// qivstation check: one line per check of a station before (or while) the
// controller runs it, each OK, ATTENTION or ERREUR with its reason and, for
// what is wrong, the fix. ERREUR is what stops the controller or keeps the
// station from measuring or archiving; ATTENTION what it goes on through.
// Nothing of the station is written: directories are tested for writing by
// permission and mount flags, the port setting is opened without moving the
// line where its backend allows it, and the command interpreter answers its
// line in an empty temporary directory of its own (interpreter_check.h).
// Where the installed service unit runs this station, paths are also judged
// by the unit's sandbox (service_unit.h).
#pragma once

#include <linux/gpio.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/errno_text.h"
#include "platform/parallel_ports.h"
#include "qivstation/programme.h"
#include "qivstation/service_unit.h"
#include "qivstation/tool.h"

namespace qiv::station_tool {

enum class Level { kOk, kWarning, kError };

struct CheckLine {
  Level level = Level::kOk;
  std::string text;  // French, UTF-8
};

// Where the checks get what the machine answers; tests put their own.
// The file-system questions go through fs() (see platform/file_system.h).
struct CheckSources {
  // Whether the kernel keeps the clock synchronised (nothing: it will not say).
  std::function<std::optional<bool>()> clock_synchronised;
  // access(2) with the effective ids: 0 or -errno.
  std::function<int(const std::string& path, int mode)> access;
  // Asks for, then gives back, direct access to the port register (io
  // backend): 0 or -errno. Nothing is read or written on the port.
  std::function<int()> io_permission;
  // The parallel ports the kernel sees (platform/parallel_ports.h).
  std::function<std::vector<ParallelPort>()> parallel_ports;
  // The device files /dev/PREFIXN there are ("parport", "gpiochip").
  std::function<std::vector<std::string>(const std::string& prefix)> device_files;
  // Claims the ppdev device's port within kClaimMilliseconds and gives it
  // back at once: 0, -ETIMEDOUT with `*holder` naming who holds it where
  // the kernel says, or -errno. No data line moves.
  std::function<int(const std::string& device, std::string* holder)> claim_port;
  // Tries the data register at 0x3BC (data_register_answers): 1 it
  // answers, 0 it does not, -errno when the access is refused.
  std::function<int()> probe_io;
  // The pid of the controller holding the station lock of `pgm` (0 none,
  // -1 held by no pid known): while one runs, its port is not tried.
  std::function<int(const std::string& pgm)> controller_pid;
  // The kernel's description of line `offset` of the GPIO chip `chip`
  // (GPIO_V2_GET_LINEINFO_IOCTL: the line is not requested): 0 or -errno.
  std::function<int(const std::string& chip, unsigned offset, gpio_v2_line_info* info)>
      gpio_line_info;
  // Seconds the command interpreter may take to answer its line.
  int interpreter_seconds = 10;
  // Where the controller keeps its status file ("" none): what runs is
  // compared there with what is on disk.
  std::string status_dir;
  // Where the service manager looks for qiv1.service, in its order.
  std::vector<std::string> unit_directories;
  // The unit as the package ships it: the sandbox of the station it names
  // when no unit is installed.
  ServiceUnit shipped = shipped_service_unit();
  // The machine's own answers.
  static CheckSources system();
};

// The station checked from `dir`: the station's root (holding pgm) or its
// program directory. A `dir` that is neither gives one ERREUR line alone.
std::vector<CheckLine> check_station(const std::string& dir, const CheckSources& sources);

// The lines as printed ("OK         text").
std::string check_text(const std::vector<CheckLine>& lines);

// 0 all OK, 1 some ATTENTION, 2 some ERREUR.
int check_status(const std::vector<CheckLine>& lines);

// `qivstation check` with the given sources; the report goes to `*out`.
int run_check(const Args& args, const CheckSources& sources, std::string* out, std::string* err);

// The free-space floor: QIV1_MIN_FREE_MB (MiB, default 500), with a French
// remark in `*remark` when the setting is not a number.
long long free_space_floor(std::string* remark);

// What stops the station's cycle for good with programme `p` (French:
// no session can ever open, or the cycle comes to a session that never
// opens or never ends), "" when nothing does. An ERREUR of check, and
// what apply refuses.
std::string cycle_stop(const Programme& p);

}  // namespace qiv::station_tool
