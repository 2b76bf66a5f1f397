#include "supervisor/stop_reason.h"

#include <unistd.h>

#include <cerrno>

#include "platform/file_system.h"

namespace qiv {

std::string stop_reason(const Stop& stop) {
  switch (stop.cause) {
    case Stop::Cause::kF1:
      return "arrêt par la touche F1";
    case Stop::Cause::kBreak:
      return "arrêt par Ctrl+Break";
    case Stop::Cause::kTerminate:
      return "arrêt sur SIGTERM";
    case Stop::Cause::kError:
      break;
  }
  return "arrêt sur Erreur " + std::to_string(stop.error) + " au cpt-pgm : " +
         std::to_string(stop.place);
}

void report_stop_outside_terminal(const Stop& stop, int fd) {
  if (::isatty(fd)) return;
  const std::string line = "qiv1 : " + stop_reason(stop) + "\n";
  // One write: the line reaches the journal whole or not at all. A journal
  // that takes nothing loses only this copy of the cause: the screen and
  // the observers have it.
  while (fs().write(fd, line.data(), line.size()) == -EINTR) {
  }
}

}  // namespace qiv
