#include "monitoring/atomic_file.h"

#include <fcntl.h>

#include "platform/file_system.h"

namespace qiv::monitoring {

int replace_file(const std::string& dir, const std::string& name, std::string_view bytes) {
  const std::string path = dir + "/" + name;
  const std::string temporary = dir + "/." + name + ".tmp";
  FileSystem& f = fs();
  // O_TRUNC: a temporary file left by a process that died mid-write is
  // simply reused.
  const int fd = f.open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fd;
  int rc = write_all(fd, bytes);
  const int closed = f.close(fd);
  if (rc == 0) rc = closed;
  if (rc == 0) rc = f.rename(temporary, path);
  if (rc != 0) f.unlink(temporary);
  return rc;
}

}  // namespace qiv::monitoring
