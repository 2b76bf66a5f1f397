/*
 * Matches names against '*' and '?' patterns and lists the directory entries that a pattern
 * designates. A match cuts pattern and name into base and extension and needs both halves to
 * agree. A written path is split into a real directory and a last component, which can then serve
 * as directory and pattern for the listing, and join_path puts a found name back behind its
 * directory.
 */
#include "qivcmd/wildcard.h"

#include <vector>

#include "platform/dos_path.h"

namespace qiv::cmd {

namespace {

// One part of a pattern against one part of a name, in time proportional
// to their lengths' product whatever the stars: `rest[j]` says whether the
// pattern from the position under way matches the name from j on.
bool match_part(std::string_view p, std::string_view t) {
  const std::size_t n = t.size();
  std::vector<char> rest(n + 1, 0), next(n + 1, 0);
  rest[n] = 1;  // the empty pattern matches only the empty rest of the name
  for (std::size_t i = p.size(); i-- > 0;) {
    const char c = p[i];
    for (std::size_t j = n + 1; j-- > 0;) {
      bool m;
      if (c == '*') {
        // The star either matches nothing (rest[j]) or takes t[j] and stays in force (next[j +
        // 1]). The second case needs j to run downwards, so that next[j + 1] is already set for
        // this pattern character.
        m = rest[j] || (j < n && next[j + 1]);
      } else if (c == '?') {
        // At the end of the part '?' matches nothing, so "r?" accepts "r"; but "?x" refuses "x",
        // because '?' takes the x and leaves nothing for the rest of the pattern.
        m = j == n ? rest[j] : rest[j + 1];
      } else {
        m = j < n && dospath::lower(c) == dospath::lower(t[j]) && rest[j + 1];
      }
      next[j] = m;
    }
    rest.swap(next);
  }
  return rest[0] != 0;
}

void cut(std::string_view s, std::string_view* base, std::string_view* ext) {
  const std::size_t dot = s.rfind('.');
  if (s == "." || s == ".." || dot == std::string_view::npos) {
    *base = s;
    *ext = {};
  } else {
    *base = s.substr(0, dot);
    *ext = s.substr(dot + 1);
  }
}

}  // namespace

bool has_wildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool wildcard_match(std::string_view pattern, std::string_view name) {
  std::string_view pb, pe, nb, ne;
  cut(pattern, &pb, &pe);
  cut(name, &nb, &ne);
  return match_part(pb, nb) && match_part(pe, ne);
}

PathPattern split_path(std::string_view written) {
  PathPattern p;
  const std::size_t sep = written.find_last_of("\\/");
  if (sep == std::string_view::npos) {
    p.dir = ".";
    p.last = std::string(written);
    return p;
  }
  p.written_dir = std::string(written.substr(0, sep + 1));
  p.last = std::string(written.substr(sep + 1));
  std::string_view dir = written.substr(0, sep);
  // "\tmp" is cut at position 0 and leaves an empty directory, which means the root and not the
  // current directory.
  if (dir.empty()) {
    p.dir = "/";
  } else {
    p.dir = dospath::resolve(dir);
    if (p.dir.empty()) p.dir = ".";
  }
  return p;
}

std::vector<std::string> matching_entries(const std::string& dir, std::string_view pattern,
                                          bool with_dots, int* error) {
  std::vector<std::string> out;
  if (with_dots) {
    for (const char* dot : {".", ".."}) {
      if (wildcard_match(pattern, dot)) out.emplace_back(dot);
    }
  }
  std::vector<std::string> names;
  *error = dospath::sorted_entries(dir, &names);
  if (*error != 0) return {};
  if (!has_wildcards(pattern)) {
    // The dot names were settled above by with_dots, so they must not reach the entry lookup.
    if (pattern == "." || pattern == "..") return out;
    std::string entry = dospath::choose_entry(names, pattern);
    if (!entry.empty()) out.push_back(std::move(entry));
    return out;
  }
  for (std::string& n : names) {
    if (wildcard_match(pattern, n)) out.push_back(std::move(n));
  }
  return out;
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir == "." || dir.empty()) return name;
  // Keeps the root from being doubled: "/" and "tmp" give "/tmp", not "//tmp".
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace qiv::cmd
