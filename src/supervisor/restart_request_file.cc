/*
 * Creates or truncates a small file holding this process's pid, carrying any failure as a negative
 * errno from open through write and close to one report at the end; the caller gets no result.
 */
#include "supervisor/restart_request_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/errno_text.h"
#include "platform/file_system.h"
#include "supervisor/stop_reason.h"

namespace qiv {

void leave_restart_request() {
  const char* dirs = std::getenv("RUNTIME_DIRECTORY");
  if (!dirs || !*dirs) return;
  std::string dir = dirs;
  // With no colon, find gives npos and substr keeps the whole value; "/run/a:/run/b" gives
  // "/run/a".
  dir = dir.substr(0, dir.find(':'));
  const std::string path = dir + "/" + kRestartRequestName;
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Written only into a file of its own: a link under the name is refused.
  int rc = fs().open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (rc >= 0) {
    const int fd = rc;
    const ssize_t n = fs().write(fd, pid.data(), pid.size());
    // A byte count becomes 0, since the close step below tests for exactly 0.
    rc = n < 0 ? int(n) : 0;
    // The descriptor is closed even after a failed write, whose error is then kept over one from
    // close.
    if (const int closed = fs().close(fd); rc == 0 && closed < 0) rc = closed;
  }
  if (rc < 0)
    report_line(STDERR_FILENO, "demande de redémarrage non laissée dans " + path + " : " +
                                   errno_text(-rc) +
                                   " ; le service relance le contrôleur après RestartSec=");
}

}  // namespace qiv
