#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace qiv {
namespace {

// The digests sha256sum prints; the long input crosses the 64-byte blocks
// and is given in uneven pieces.
TEST(Sha256, DigestsAsSha256sumPrintsThem) {
  const std::string million(1000000, 'a');
  struct Case {
    std::string bytes;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("\0\r\n\xff", 4),
       "d0585d080e1306012af277c93878dfdff7c00b3e8602893d8361bbcc6e8a791c"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(sha256_hex(c.bytes), c.digest);
    Sha256 pieces;
    for (size_t at = 0, n = 1; at < c.bytes.size(); at += n, n = n * 3 % 1000 + 1)
      pieces.update(std::string_view(c.bytes).substr(at, n));
    EXPECT_EQ(pieces.hex(), c.digest);
  }
}

}  // namespace
}  // namespace qiv
