// check's reading of the service unit, on any unit file and drop-in: the
// input up to its first NUL byte is "qiv1.service" of a fresh unit
// directory, the rest "qiv1.service.d/override.conf". The unit read is then
// asked what check asks of it: the paths it may write, whether it uses the
// console, whether the controller may write in the station.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "qivstation/service_unit.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  qiv::fuzz::FreshDir dir;
  ::mkdir("qiv1.service.d", 0755);
  qiv::fuzz::write_file("qiv1.service", input.substr(0, nul));
  if (nul != std::string_view::npos)
    qiv::fuzz::write_file("qiv1.service.d/override.conf", input.substr(nul + 1));
  const std::optional<qiv::station_tool::ServiceUnit> unit =
      qiv::station_tool::read_service_unit({dir.path()});
  if (!unit) std::abort();  // the unit file is there
  std::string why, remedy;
  for (const char* path : {"/var/lib/qiv1/pgm", "/run/qiv1", "/tmp/x", "/"})
    qiv::station_tool::writable_under(*unit, path, &why, &remedy);
  (void)qiv::station_tool::writable_paths_text(*unit);
  (void)unit->uses_tty();
  (void)qiv::station_tool::sandbox_refusal(&*unit, dir.path());
  return 0;
}
