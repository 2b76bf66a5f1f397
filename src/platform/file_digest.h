// The SHA-256 of a station file, as the shipping ledger records it: read
// through the file-system seam.
#pragma once

#include <string>

namespace qiv {

// The digest of the bytes of the file open on `fd`, read from its start
// (pread: the descriptor's position is left as it is), as 64 lowercase hex
// digits into `*hex`: 0, or -errno of the read that failed.
int sha256_of(int fd, std::string* hex);

// True when `text` is a digest as sha256_of writes it.
bool is_sha256_text(const std::string& text);

}  // namespace qiv
