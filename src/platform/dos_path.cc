/*
 * Turns names with backslashes into paths whose components are spelled as the directory entries
 * are. resolve walks a name from left to right and passes each component to find_entry, which
 * tries the exact spelling first and then lists the directory for choose_entry to pick from.
 * same_name is the comparison behind every loose match. change_directory runs its trimmed argument
 * through resolve, while parse_cd only splits text and touches no file.
 */
#include "platform/dos_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/file_system.h"

namespace qiv::dospath {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// An empty directory adds no separator, so the name stays relative; "/" gets no second slash, so
// "/" and "dev" give "/dev".
std::string in_directory(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path += name;
  return path;
}

// The entry of `directory` that `component` names, or the component as
// written when it names nothing yet (or the directory cannot be read), so
// that a new file is created under the name the program gave.
std::string match_component(const std::string& directory, const std::string& component) {
  std::string found = find_entry(directory, component);
  return found.empty() ? component : found;
}

}  // namespace

// Works on plain byte ranges, so the result does not depend on the locale and bytes outside a to z
// pass unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// An exact match ends the scan at once, even after a loose candidate was kept. best points into
// names and is copied only on return.
std::string choose_entry(const std::vector<std::string>& names, std::string_view name) {
  const std::string* best = nullptr;
  for (const std::string& n : names) {
    if (n == name) return n;
    // std::string ordering compares bytes as unsigned char: byte order.
    if (same_name(n, name) && (!best || n < *best)) best = &n;
  }
  return best ? *best : std::string();
}

std::string find_entry(const std::string& directory, std::string_view name) {
  struct stat st;
  // lstat does not follow links, so a symbolic link with a missing target still counts as an
  // entry. A hit also spares the listing.
  if (fs().lstat(in_directory(directory, name), &st) == 0) return std::string(name);
  std::vector<std::string> names;
  if (fs().list(directory.empty() ? "." : directory, &names) != 0) return std::string();
  return choose_entry(names, name);
}

std::vector<std::string> named_entries(const std::string& directory, std::string_view name) {
  std::vector<std::string> names;
  sorted_entries(directory, &names);
  std::vector<std::string> out;
  bool exact = false;
  for (std::string& n : names) {
    if (n == name) {
      exact = true;
    } else if (same_name(n, name)) {
      out.push_back(std::move(n));
    }
  }
  // The exact name is put in front after the loop because sorting may place it behind its
  // variants: REMOTE.SUM sorts before Remote.Sum.
  if (exact) out.insert(out.begin(), std::string(name));
  return out;
}

int sorted_entries(const std::string& directory, std::vector<std::string>* names) {
  const int rc = fs().list(directory.empty() ? "." : directory, names);
  if (rc != 0) {
    // Drops whatever a failed listing left behind, so named_entries, which ignores the result
    // code, sees an empty list.
    names->clear();
    return -rc;
  }
  std::sort(names->begin(), names->end());
  return 0;
}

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
  // For a lone separator there are no components, so trailing stays false and the path remains
  // "/". When it is true, path is not empty and back() below is valid.
  const bool trailing = current.empty() && !components.empty();
  if (!current.empty()) components.push_back(current);

  // `path` is the resolved prefix; "" stands for the current directory.
  std::string path = absolute ? "/" : "";
  for (const std::string& component : components) {
    // Each component is looked up below the prefix already matched, so order matters: in
    // ..\LOCAL\remote.sum the file is sought in ../local.
    std::string matched =
        (component == "." || component == "..") ? component : match_component(path, component);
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
  const std::string path = resolve(trim(arg));
  return -fs().chdir(path);
}

// *arg is written only on success, and keeps its case and backslashes as typed; resolving it is
// left to change_directory.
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
  *arg = std::string(trim(rest));
  return true;
}

}  // namespace qiv::dospath
