/*
 * Hashes an open file in 64 KiB pieces, so its size never decides the memory used, and checks the
 * form of a stored digest.
 */
#include "platform/file_digest.h"

#include <cerrno>
#include <vector>

#include "platform/file_system.h"
#include "platform/sha256.h"

namespace qiv {

int sha256_of(int fd, std::string* hex) {
  Sha256 digest;
  std::vector<char> buffer(1 << 16);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = fs().pread(fd, buffer.data(), buffer.size(), offset);
    if (n == -EINTR) continue;
    if (n < 0) return int(n);
    if (n == 0) break;
    digest.update(std::string_view(buffer.data(), size_t(n)));
    // pread leaves the descriptor's position alone, so only this moves the reading on.
    offset += n;
  }
  *hex = digest.hex();
  return 0;
}

bool is_sha256_text(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace qiv
