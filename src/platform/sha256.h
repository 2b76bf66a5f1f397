// SHA-256 digests, written as sha256sum writes them (64 lower-case
// hexadecimal digits): what tells, from afar, which bytes a file held
// (the programme the controller loaded, say) without the file itself.
// The arithmetic is OpenSSL's libcrypto.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qiv {

// The digest of bytes given in pieces, in order.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given so far; the object may take no more.
  std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace qiv
