#include "supervisor/stop_reason.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_system.h"
#include "scheduling/restart_request.h"

namespace qiv {

std::string restart_plan_text(int after_session) {
  if (after_session > 0)
    return "redémarrage demandé : après la session " + std::to_string(after_session) +
           " et son vidage";
  return "redémarrage demandé : dès que la session attendue s'ouvre à plus de " +
         std::to_string(kRestartLeadSeconds) + " s";
}

// One write: the line reaches the journal whole or not at all. A journal
// that takes nothing loses only this copy: the screen has it too.
void report_line(int fd, std::string_view text) {
  std::string line = "qiv1 : " + std::string(text);
  // One line whatever a setting holds.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  line += '\n';
  while (fs().write(fd, line.data(), line.size()) == -EINTR) {
  }
}

void report_line_outside_terminal(std::string_view text, int fd) {
  if (!::isatty(fd)) report_line(fd, text);
}

void report_stop_outside_terminal(const Stop& stop, int fd) {
  report_line_outside_terminal(stop_words(stop), fd);
}

void report_refusal_outside_terminal(std::string_view message, int fd) {
  if (::isatty(fd)) return;
  struct stat here {
  }, out{};
  if (fs().fstat(fd, &here) == 0 && fs().fstat(STDOUT_FILENO, &out) == 0 &&
      here.st_dev == out.st_dev && here.st_ino == out.st_ino)
    return;
  report_line(fd, message);
}

}  // namespace qiv
