#include "platform/sha256.h"

#include <nettle/sha2.h>

#include <new>

namespace qiv {
namespace {

static_assert(sizeof(sha256_ctx) <= 128, "Sha256::state_ holds nettle's context");

sha256_ctx* context(unsigned char* state) {
  return std::launder(reinterpret_cast<sha256_ctx*>(state));
}

}  // namespace

Sha256::Sha256() { sha256_init(new (state_) sha256_ctx); }

void Sha256::update(std::string_view bytes) {
  sha256_update(context(state_), bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
}

std::string Sha256::hex() {
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(context(state_), sizeof digest, digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex();
}

}  // namespace qiv
