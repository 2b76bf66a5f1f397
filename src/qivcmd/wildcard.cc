#include "qivcmd/wildcard.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/dos_path.h"

namespace qiv::cmd {

namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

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
        m = rest[j] || (j < n && next[j + 1]);
      } else if (c == '?') {
        m = j == n ? rest[j] : rest[j + 1];
      } else {
        m = j < n && fold(c) == fold(t[j]) && rest[j + 1];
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

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Every name of `dir` but "." and "..".
std::vector<std::string> read_names(const std::string& dir, int* error) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) {
    *error = errno;
    return names;
  }
  errno = 0;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view n(e->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
  }
  *error = 0;
  std::sort(names.begin(), names.end());
  return names;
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
  if (dir.empty()) {
    p.dir = "/";
  } else {
    p.dir = dospath::resolve(dir);
    if (p.dir.empty()) p.dir = ".";
  }
  return p;
}

std::vector<std::string> named_entries(const std::string& dir, std::string_view name) {
  int error = 0;
  std::vector<std::string> out;
  bool exact = false;
  for (std::string& n : read_names(dir, &error)) {
    if (n == name) {
      exact = true;
    } else if (dospath::same_name(n, name)) {
      out.push_back(std::move(n));
    }
  }
  if (exact) out.insert(out.begin(), std::string(name));
  return out;
}

std::string find_entry(const std::string& dir, std::string_view name) {
  std::vector<std::string> all = named_entries(dir, name);
  return all.empty() ? std::string() : std::move(all.front());
}

std::vector<std::string> matching_entries(const std::string& dir, std::string_view pattern,
                                          bool with_dots, int* error) {
  std::vector<std::string> out;
  if (with_dots) {
    for (const char* dot : {".", ".."}) {
      if (wildcard_match(pattern, dot)) out.emplace_back(dot);
    }
  }
  std::vector<std::string> names = read_names(dir, error);
  if (*error != 0) return {};
  if (!has_wildcards(pattern)) {
    if (pattern == "." || pattern == "..") return out;
    std::string first;
    for (const std::string& n : names) {
      if (n == pattern) {
        first = n;
        break;
      }
      if (first.empty() && dospath::same_name(n, pattern)) first = n;
    }
    if (!first.empty()) out.push_back(std::move(first));
    return out;
  }
  for (std::string& n : names) {
    if (wildcard_match(pattern, n)) out.push_back(std::move(n));
  }
  return out;
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir == "." || dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace qiv::cmd
