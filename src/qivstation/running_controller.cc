/*
 * Finds the process that holds a station's lock, then asks two independent sources about it: the
 * status file and the process's control group. The lock comes first because its pid is the key to
 * both: a status counts only when it carries that pid, and the control group is read from that
 * pid's /proc entry. Whatever can't be read gives an absent status or false, not an error.
 */
#include "qivstation/running_controller.h"

#include <fcntl.h>

#include <cstdlib>

#include "platform/file_system.h"
#include "platform/station_lock.h"
#include "qivstation/history_sources.h"

namespace qiv::station_tool {

std::string status_directory() {
  const char* env = std::getenv("QIV1_STATUS_DIR");
  return env && *env ? env : "/run/qiv1";
}

RunningController running_controller(const std::string& pgm, const std::string& status_dir) {
  RunningController c;
  c.pid = station_lock_holder(join_path(pgm, kStationLockName));
  // Both 0 and -1 stop here: without a real pid there is nothing to match a status against or to
  // look up in /proc.
  if (c.pid <= 0) return c;
  c.status = status_of_controller(c.pid, status_dir);
  c.under_service = runs_under_service(c.pid);
  return c;
}

std::optional<monitoring::StationStatus> status_of_controller(long pid,
                                                              const std::string& status_dir) {
  std::string why;
  std::optional<monitoring::StationStatus> st = read_status_file(status_dir, &why);
  // A status file may be left by an earlier process. If it names pid 812 while 900 holds the lock,
  // it is not taken.
  if (st && pid > 0 && st->pid == pid && st->state != "stopped") return st;
  return std::nullopt;
}

bool runs_under_service(long pid) {
  const int fd = fs().open("/proc/" + std::to_string(pid) + "/cgroup", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  const ssize_t n = read_fully(fd, buffer, sizeof buffer);
  fs().close(fd);
  if (n <= 0) return false;
  // "0::/system.slice/qiv1.service", one line per hierarchy.
  const std::string text(buffer, size_t(n));
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    // A last line without a newline still counts; `from` then passes the end of the text and stops
    // the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    if (line.ends_with(".service")) return true;
    from = end + 1;
  }
  return false;
}

}  // namespace qiv::station_tool
