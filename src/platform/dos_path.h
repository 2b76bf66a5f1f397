// File names as the station writes them ("..\local\remote.sum") on a file
// system whose names distinguish letter case.
//
// The controller and the command interpreter (its wildcard matcher and its
// program search included) both go through this one place, whose lookup
// rule is written once (choose_entry below), so a name means the same file
// to each of them: `\` separates components,
// and each component is matched without regard to the case of ASCII letters
// against the entries of its directory. An exact match wins over others; of
// several case-insensitive matches the first in byte order wins. A component
// that matches nothing keeps the case it was written with, so a new file is
// created under the name the program gave.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qiv::dospath {

// The ASCII rules of names and command lines: only the letters A to Z and
// a to z have a case; the blanks are ' ' and TAB.
char upper(char c);
char lower(char c);
std::string upper(std::string_view s);
std::string lower(std::string_view s);
bool is_blank(char c);
// `s` without blanks at either end.
std::string_view trim(std::string_view s);

// The Linux path for `name`, relative when `name` is relative. `/` is also
// accepted as a separator. An empty name gives an empty path.
std::string resolve(std::string_view name);

// True when `name` begins with a drive letter and a colon ("C:", "a:\x").
bool has_drive(std::string_view name);

// True when `a` and `b` are the same text apart from the case of ASCII letters.
bool same_name(std::string_view a, std::string_view b);

// The lookup of one name in a directory, the rule every component above
// is resolved by. All of them read the directory through the file-system
// seam (platform/file_system.h); `directory` "" or "." is the current one.

// Of `names` (in any order), the one that `name` designates: `name` itself
// when it is there, else the first in byte order that differs from it only
// in letter case, else "".
std::string choose_entry(const std::vector<std::string>& names, std::string_view name);
// The entry of `directory` that `name` designates by that rule, or "" when
// there is none or the directory cannot be read.
std::string find_entry(const std::string& directory, std::string_view name);
// Every entry of `directory` whose name is `name` apart from letter case:
// the exact one first, then the others in byte order.
std::vector<std::string> named_entries(const std::string& directory, std::string_view name);
// The names of `directory` ("." and ".." left out) in byte order; 0, or the
// errno of a directory that cannot be read (`*names` then empty).
int sorted_entries(const std::string& directory, std::vector<std::string>* names);

// Changes the process's current directory as the interpreter's "CD ARG" does:
// ARG resolved as above; blanks around it ignored. Returns 0 on success, else
// the errno of the failure (ENOENT or ENOTDIR for a missing directory); the
// current directory is then unchanged.
int change_directory(std::string_view arg);

// When `command_line` is a "cd" or "chdir" command (any case, after leading
// blanks and '@'; the name followed by the end, a blank, `\` or `.`), sets
// `*arg` to its argument (trimmed of blanks; "cd.." gives "..") and returns
// true. An argument that is empty means "show the directory" and changes
// nothing.
bool parse_cd(std::string_view command_line, std::string* arg);

}  // namespace qiv::dospath
