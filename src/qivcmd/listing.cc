#include "qivcmd/listing.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/cp437.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "qivcmd/errno_messages.h"
#include "qivcmd/messages.h"
#include "qivcmd/wildcard.h"

namespace qiv::cmd {

namespace {

// Pads on the left and never cuts: a text longer than `width` comes back whole and pushes what
// follows to the right.
std::string right(std::string s, std::size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

std::string left(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// "DD/MM/YYYY  HH:MM " in local time; 18 characters whatever the date.
std::string stamp(std::time_t t) {
  std::tm tm{};
  // A year of 10000 would print five digits and shift every later column, so such dates get a
  // placeholder of the same 18 characters.
  if (!::localtime_r(&t, &tm) || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) {
    return "--/--/----  --:-- ";
  }
  char buf[80];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d  %02d:%02d ", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
  return buf;
}

// The longest line a listing holds: the controller reads lines of up to
// 255 bytes, so no listing line ever comes back to it in two pieces.
constexpr std::size_t kMaxLine = 255;

// `text` cut to `width` bytes, keeping its start and ending with "..." when
// cut.
std::string cut_end(std::string text, std::size_t width) {
  // `width` must be at least 3, or the unsigned subtraction wraps. entry_line leaves at least 210
  // even with the longest 64-bit size.
  if (text.size() > width) text = text.substr(0, width - 3) + "...";
  return text;
}

// `text` cut to `width` bytes, keeping its end (the innermost directories
// of a path) and starting with "..." when cut.
std::string cut_start(std::string text, std::size_t width) {
  if (text.size() > width) text = "..." + text.substr(text.size() - (width - 3));
  return text;
}

// The date takes columns 1 to 18, the size or tag 19 to 32, and the name starts in column 34. That
// leaves 255 - 33 = 222 bytes for a name; a longer one keeps 219 and gets "...".
std::string entry_line(const ListingEntry& e) {
  std::string field;
  switch (e.kind) {
    case ListingEntry::Kind::kFile: field = right(group_digits(e.size), 14); break;
    case ListingEntry::Kind::kDirectory: field = left("<REP>", 14); break;
    case ListingEntry::Kind::kLink: field = left("<LIEN>", 14); break;
    case ListingEntry::Kind::kOther: field = left("<AUTRE>", 14); break;
  }
  const std::string start = stamp(e.modified) + field + " ";
  return start + cut_end(display_name(e.name), kMaxLine - start.size());
}

bool listed_before(const ListingEntry& a, const ListingEntry& b) {
  auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
  if (rank(a.name) != rank(b.name)) return rank(a.name) < rank(b.name);
  // Names that differ only in case tie here, and their raw bytes then decide, so "A.TXT" comes
  // before "a.txt" on every run.
  const std::string la = dospath::lower(a.name), lb = dospath::lower(b.name);
  if (la != lb) return la < lb;
  return a.name < b.name;
}

}  // namespace

std::string group_digits(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  const std::size_t lead = digits.size() % 3;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Adding 3 before taking `lead` away keeps the unsigned value from wrapping. For 1234567,
    // `lead` is 1 and the blanks go in before i = 1 and i = 4.
    if (i > 0 && (i + 3 - lead) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

std::string display_name(std::string_view name) {
  std::string out = cp437::from_utf8(name, '?');
  for (char& c : out) {
    // Plain char may be signed; without the cast, 0x82 would be negative and an accented letter
    // would become '?'.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return out;
}

std::vector<std::string> listing_lines(std::string_view shown,
                                       const std::vector<ListingEntry>& entries,
                                       std::uint64_t free_bytes) {
  std::vector<std::string> lines;
  const std::string heading = msg::kDirectoryOf;
  // The heading takes 15 bytes, so a path of more than 240 keeps its last 237.
  lines.push_back(heading + cut_start(std::string(shown), kMaxLine - heading.size()));
  lines.emplace_back();
  std::uint64_t files = 0, directories = 0, bytes = 0;
  for (const ListingEntry& e : entries) {
    lines.push_back(entry_line(e));
    if (e.kind == ListingEntry::Kind::kFile) {
      ++files;
      bytes += e.size;
    } else if (e.kind == ListingEntry::Kind::kDirectory) {
      ++directories;
    }
  }
  // Nine columns for the count and one blank put "fichier" in columns 11 to 17. A change of width
  // here breaks the presence test.
  lines.push_back(right(std::to_string(files), 9) + " " + msg::kFiles + " " +
                  right(group_digits(bytes), 14) + " " + msg::kBytes);
  lines.push_back(right(std::to_string(directories), 9) + " " + msg::kDirectories + " " +
                  right(group_digits(free_bytes), 17) + " " + msg::kBytesFree);
  return lines;
}

int dir_command(const std::vector<std::string>& names, Output& out, Output& err) {
  const std::string target = names.empty() ? std::string() : names.front();

  std::string dir = ".";
  std::string pattern = "*.*";
  if (!target.empty()) {
    bool whole_directory = false;
    // A name without wildcards is first tried as a directory, so "..\DATA" lists what is in DATA
    // rather than the entry DATA.
    if (!has_wildcards(target)) {
      std::string_view t = target;
      while (t.size() > 1 && (t.back() == '\\' || t.back() == '/')) t.remove_suffix(1);
      // The root is handled apart from resolve. An empty result counts as no directory, and the
      // argument is then read as a pattern.
      const std::string r = (t == "\\" || t == "/") ? std::string("/") : dospath::resolve(t);
      if (!r.empty() && is_directory(r)) {
        dir = r;
        whole_directory = true;
      }
    }
    if (!whole_directory) {
      const PathPattern p = split_path(target);
      dir = p.dir;
      pattern = p.last.empty() ? "*.*" : p.last;
      // "r*" becomes "r*.*".
      if (pattern.find('.') == std::string::npos) pattern += ".*";
    }
  }

  int error = 0;
  const std::vector<std::string> matched = matching_entries(dir, pattern, true, &error);
  if (error != 0) {
    report(err, message_for(FileAction::kListDirectory, error), target);
    return 1;
  }
  std::vector<ListingEntry> entries;
  for (const std::string& n : matched) {
    struct stat st;
    // lstat does not follow links, so a link is listed as itself even when its target is missing.
    if (fs().lstat(join_path(dir, n), &st) != 0) continue;  // gone meanwhile
    ListingEntry e;
    e.name = n;
    e.modified = st.st_mtime;
    if (S_ISREG(st.st_mode)) {
      e.kind = ListingEntry::Kind::kFile;
      e.size = static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      e.kind = ListingEntry::Kind::kDirectory;
    } else if (S_ISLNK(st.st_mode)) {
      e.kind = ListingEntry::Kind::kLink;
    } else {
      e.kind = ListingEntry::Kind::kOther;
    }
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(), listed_before);

  std::string shown = dir;
  // realpath allocates the buffer, which must be freed here. If it fails, the heading shows `dir`
  // as it is.
  if (char* real = ::realpath(dir.c_str(), nullptr)) {
    shown = real;
    std::free(real);
  }
  std::uint64_t free_bytes = 0;
  struct statvfs vfs;
  if (fs().statvfs(dir, &vfs) == 0) {
    // Widening before the multiplication keeps large disks from overflowing where the block count
    // is 32 bits. If statvfs fails, the listing shows 0.
    free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  }
  for (const std::string& l : listing_lines(display_name(shown), entries, free_bytes)) out.line(l);
  // Tested after the lines are written, so the reader still gets a summary with a count of 0.
  if (entries.empty()) {
    report(err, msg::kFileNotFound, target);
    return 1;
  }
  return 0;
}

}  // namespace qiv::cmd
