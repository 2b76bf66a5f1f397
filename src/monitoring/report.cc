/*
 * One isatty test on each call decides whether the line goes out or is dropped.
 */
#include "monitoring/report.h"

#include <unistd.h>

#include "platform/file_system.h"

namespace qiv::monitoring {

void report_on_stderr(const std::string& line) {
  if (::isatty(STDERR_FILENO)) return;
  write_all(STDERR_FILENO, "qiv1 : " + line + "\n");
}

}  // namespace qiv::monitoring
