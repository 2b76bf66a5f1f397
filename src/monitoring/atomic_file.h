// Replacing a file so that a reader sees either the old content or the new
// one, never a part: the bytes go to a temporary file in the same
// directory, which is then renamed over the name.
#pragma once

#include <string>
#include <string_view>

namespace qiv::monitoring {

// Writes `bytes` to `dir`/`name` through the safe-writing module. The
// temporary file is "."+name+".tmp" (hidden, and not ending like the name,
// so a collector reading "*.prom" never picks it up). 0, or -errno of the
// step that failed; after a failure the temporary file is gone and the old
// file, if any, is untouched. No fsync: the files live in a runtime
// directory and are rewritten within a minute.
int replace_file(const std::string& dir, const std::string& name, std::string_view bytes);

}  // namespace qiv::monitoring
