// What every fuzzer shares: each input runs in a fresh directory of its
// own under $TMPDIR that goes with everything in it once the input is done,
// so a harness writes nowhere else and leaves nothing behind (but after a
// crash, whose directory stays to be looked at).
#pragma once

#include <string>
#include <string_view>

namespace qiv::fuzz {

// A fresh empty directory under $TMPDIR (else /tmp), named by an absolute
// path free of symbolic links, the current directory while the object
// lives. When it goes, the previous current directory comes back and the
// directory is removed with everything in it.
class FreshDir {
 public:
  FreshDir();
  ~FreshDir();
  FreshDir(const FreshDir&) = delete;
  FreshDir& operator=(const FreshDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// Replaces the content of `path` with `bytes` (mode 0644) through the
// kernel, never the file-system seam; aborts when it cannot.
void write_file(const std::string& path, std::string_view bytes);

// Removes `path` and everything below it, never following a symbolic link
// nor leaving its file system.
void remove_tree(const std::string& path);

}  // namespace qiv::fuzz
