// File name patterns with '*' and '?', matched against the entries of a
// directory as dos_path.h looks them up.
//
// A pattern and a name are each cut at their last dot into a base and an
// extension (a name without a dot has an empty extension; "." and ".." are
// all base). Both parts must match: '*' matches any run of characters, '?'
// one character, or none at the end of its part; letters match in either
// case. So "*.*" matches every name, with or without a dot, "r*.*" every
// name that begins with r or R, "r*." only names without a dot, and a long
// name like "rinex.2024.obs" is matched whole (base "rinex.2024").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qiv::cmd {

bool has_wildcards(std::string_view s);
bool wildcard_match(std::string_view pattern, std::string_view name);

// A path as written on a command line, cut before its last component.
struct PathPattern {
  std::string written_dir;  // as written, with its final '\' ("..\DATA\"), or ""
  std::string dir;          // the Linux directory it resolves to ("." when none)
  std::string last;         // the last component as written (may be empty)
};
PathPattern split_path(std::string_view written);

// The names in `dir` that `pattern` designates, in byte order. Without
// wildcards it is the one entry that the name resolves to by the lookup
// rule of dos_path.h (dospath::choose_entry), or nothing. "." and ".."
// only come when `with_dots` and the pattern matches them. `*error` is 0,
// or the errno of a directory that cannot be read.
std::vector<std::string> matching_entries(const std::string& dir, std::string_view pattern,
                                          bool with_dots, int* error);

// `dir`/`name`, with "." as `dir` giving `name` alone.
std::string join_path(const std::string& dir, const std::string& name);

}  // namespace qiv::cmd
