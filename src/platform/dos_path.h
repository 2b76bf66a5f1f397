// File names as the station writes them ("..\local\remote.sum") on a file
// system whose names distinguish letter case.
//
// The controller and the command interpreter both go through this one place,
// so a name means the same file to each of them: `\` separates components,
// and each component is matched without regard to the case of ASCII letters
// against the entries of its directory. An exact match wins over others; of
// several case-insensitive matches the first in byte order wins. A component
// that matches nothing keeps the case it was written with, so a new file is
// created under the name the program gave.
#pragma once

#include <string>
#include <string_view>

namespace qiv::dospath {

// The Linux path for `name`, relative when `name` is relative. `/` is also
// accepted as a separator. An empty name gives an empty path.
std::string resolve(std::string_view name);

// True when `name` begins with a drive letter and a colon ("C:", "a:\x").
bool has_drive(std::string_view name);

// True when `a` and `b` are the same text apart from the case of ASCII letters.
bool same_name(std::string_view a, std::string_view b);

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
