#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qiv::dospath {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The entry of `directory` that `component` names: the component itself
// when an entry of exactly that name exists, else the first entry in byte
// order that differs from it only in letter case, else the component as
// written (it names nothing yet, or the directory cannot be read).
std::string match_component(const std::string& directory, const std::string& component) {
  std::string exact = directory;
  if (!exact.empty() && exact.back() != '/') exact.push_back('/');
  exact += component;
  struct stat st;
  if (::lstat(exact.c_str(), &st) == 0) return component;
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (!dir) return component;
  std::string best;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == component) {  // appeared since the lstat: it wins
      best = component;
      break;
    }
    // std::string ordering compares bytes as unsigned char: byte order.
    if (same_name(name, component) && (best.empty() || name < best)) best = name;
  }
  ::closedir(dir);
  return best.empty() ? component : best;
}

}  // namespace

std::string resolve(std::string_view name) {
  if (name.empty()) return std::string();
  const bool absolute = is_separator(name.front());
  std::vector<std::string> components;
  std::string current;
  for (char c : name) {
    if (is_separator(c)) {
      if (!current.empty()) components.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  const bool trailing = current.empty() && !components.empty();
  if (!current.empty()) components.push_back(current);

  // `path` is the resolved prefix; "" stands for the current directory.
  std::string path = absolute ? "/" : "";
  for (const std::string& component : components) {
    std::string matched = (component == "." || component == "..")
                              ? component
                              : match_component(path, component);
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path += matched;
  }
  if (trailing && path.back() != '/') path.push_back('/');
  return path;
}

bool has_drive(std::string_view name) {
  if (name.size() < 2 || name[1] != ':') return false;
  const char c = name[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int change_directory(std::string_view arg) {
  const std::string path = resolve(trim_blanks(arg));
  if (::chdir(path.c_str()) != 0) return errno;
  return 0;
}

bool parse_cd(std::string_view command_line, std::string* arg) {
  std::string_view s = command_line;
  while (!s.empty() && (is_blank(s.front()) || s.front() == '@')) s.remove_prefix(1);
  size_t name_length = 0;
  for (std::string_view name : {std::string_view("chdir"), std::string_view("cd")}) {
    if (s.size() >= name.size() && same_name(s.substr(0, name.size()), name)) {
      name_length = name.size();
      break;
    }
  }
  if (name_length == 0) return false;
  std::string_view rest = s.substr(name_length);
  // "cd.." and "cd\" are cd with their argument; "cdx" is another command.
  if (!rest.empty() && !is_blank(rest.front()) && rest.front() != '\\' && rest.front() != '.')
    return false;
  *arg = std::string(trim_blanks(rest));
  return true;
}

}  // namespace qiv::dospath
