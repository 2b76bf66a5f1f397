// The DIR command and its French listing.
//
// The controller's presence test reads the listing for the one line that
// has "fichier" in columns 11 to 17: the summary line, whose count of
// regular files ends in column 9. Every other line is laid out so that it
// cannot hold that word there, whatever the names listed: the header has
// "e de " in those columns, an entry line starts with its date and time
// (columns 1 to 17 are digits, '/', ':' and blanks) and ends with its name.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "qivcmd/command_line.h"
#include "qivcmd/output.h"

namespace qiv::cmd {

struct ListingEntry {
  enum class Kind { kFile, kDirectory, kLink, kOther };
  std::string name;  // as on disk
  Kind kind = Kind::kFile;
  std::uint64_t size = 0;
  std::time_t modified = 0;
};

// `n` with a blank between groups of three digits ("1 234 567").
std::string group_digits(std::uint64_t n);

// A name from the file system (UTF-8) in code page 437. A character with no
// code page 437 form, a malformed byte and anything that would be a control
// byte in the listing (CR, LF, the end mark 0x1A...) become '?', so a name
// can neither break a line of the listing nor end the file early.
std::string display_name(std::string_view name);

// The lines of a listing of the directory `shown` (already in display
// form). Entries are listed in the order given. No line is longer than 255
// bytes: a longer name is cut at its end and a longer path at its start,
// each marked "...". The files count and total
// take regular files only; the directories count takes every directory
// entry, "." and ".." included.
std::vector<std::string> listing_lines(std::string_view shown,
                                       const std::vector<ListingEntry>& entries,
                                       std::uint64_t free_bytes);

// "DIR [path] [/W] [/P]" (`names`: none or the path): lists a directory, or the entries of a
// directory that match a pattern ("r*", "..\DATA\*.obs"; a pattern without a dot gets
// ".*"). Sorted by name, "." and ".." first. /W and /P are accepted and give
// the same long listing (the station is unattended and the long form is
// the one the presence test reads). The summary lines are always written,
// also when nothing matches (then with a message and status 1).
int dir_command(const std::vector<std::string>& names, Output& out, Output& err);

}  // namespace qiv::cmd
