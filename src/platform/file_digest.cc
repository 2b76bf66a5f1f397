#include "platform/file_digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/file_system.h"

namespace qiv {

int sha256_of(int fd, std::string* hex) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return -ENOMEM;
  std::vector<unsigned char> buffer(1 << 16);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = fs().pread(fd, buffer.data(), buffer.size(), offset);
    if (n == -EINTR) continue;
    if (n < 0) return int(n);
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), size_t(n)) != 1) return -ENOMEM;
    offset += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return -ENOMEM;
  static constexpr char kHex[] = "0123456789abcdef";
  hex->clear();
  for (unsigned int i = 0; i < length; ++i) {
    hex->push_back(kHex[digest[i] >> 4]);
    hex->push_back(kHex[digest[i] & 15]);
  }
  return 0;
}

bool is_sha256_text(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace qiv
