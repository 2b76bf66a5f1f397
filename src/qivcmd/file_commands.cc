#include "qivcmd/file_commands.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/safe_write.h"
#include "qivcmd/errno_messages.h"
#include "qivcmd/messages.h"
#include "qivcmd/wildcard.h"

namespace qiv::cmd {

namespace {

bool ends_with_separator(std::string_view s) {
  return !s.empty() && (s.back() == '\\' || s.back() == '/');
}

// The Linux path of a name written on the command line; a final separator
// is ignored ("..\DATA\" is "..\DATA"), a lone separator is the root.
std::string resolve_written(std::string_view text) {
  while (text.size() > 1 && ends_with_separator(text)) text.remove_suffix(1);
  if (text == "\\" || text == "/") return "/";
  const std::string r = dospath::resolve(text);
  return r.empty() ? std::string(".") : r;
}

struct Found {
  std::string path;   // Linux path
  std::string shown;  // as the messages show it: the directory as written, the name as on disk
  std::string name;   // as on disk
};

struct Expansion {
  std::vector<Found> found;
  int error = 0;  // errno of a directory that cannot be read
};

// The entries `text` designates. With `whole_directory`, a name that is a
// directory stands for all the entries in it.
Expansion expand(std::string_view text, bool whole_directory) {
  Expansion x;
  PathPattern p;
  if (whole_directory && !has_wildcards(text) && is_directory(resolve_written(text))) {
    p.dir = resolve_written(text);
    p.written_dir = std::string(text);
    if (!ends_with_separator(text)) p.written_dir += '\\';
    p.last = "*.*";
  } else {
    p = split_path(text);
  }
  if (p.last.empty()) return x;
  for (const std::string& n : matching_entries(p.dir, p.last, false, &x.error)) {
    x.found.push_back({join_path(p.dir, n), p.written_dir + n, n});
  }
  return x;
}

void report_missing(const Expansion& x, std::string_view text, Output& err) {
  report(err, x.error != 0 ? message_for(FileAction::kListDirectory, x.error) : msg::kFileNotFound,
         text);
}

using safe_write::parent_of;

// Copies the regular file `src` to `final` through a temporary file in the
// same directory. True when the final name holds the whole copy; else the
// temporary is gone and `final` is as it was. With `keep`, a file at
// `final` with other bytes, there before or put there meanwhile, is never
// replaced.
bool copy_one(const Found& src, const std::string& final, const std::string& shown, bool keep,
              Output& err) {
  const int in = fs().open(src.path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    report(err, message_for(FileAction::kOpenToRead, -in), src.shown);
    return false;
  }
  struct stat s;
  if (fs().fstat(in, &s) != 0 || !S_ISREG(s.st_mode)) {
    fs().close(in);
    report(err, msg::kNotRegular, src.shown);
    return false;
  }
  struct stat d;
  if (fs().stat(final, &d) == 0) {
    if (d.st_dev == s.st_dev && d.st_ino == s.st_ino) {
      fs().close(in);
      report(err, msg::kCopyOntoItself, src.shown);
      return false;
    }
  }
  // The destination's own entry, not what a link there points to: only a
  // regular file is ever replaced.
  if (fs().lstat(final, &d) == 0) {
    if (S_ISDIR(d.st_mode) || !S_ISREG(d.st_mode)) {
      fs().close(in);
      report(err, S_ISDIR(d.st_mode) ? msg::kIsDirectory : msg::kNotRegular, shown);
      return false;
    }
    // Already there byte for byte: nothing is written.
    if (d.st_size == s.st_size && safe_write::compare(in, final) == 1) {
      fs().close(in);
      return true;
    }
    if (keep) {
      fs().close(in);
      report(err, msg::kDestinationKept, shown);
      return false;
    }
  }

  // The copy keeps the source's permission bits (given once written, so the
  // umask takes none away) and its times.
  safe_write::Rules rules;
  // Under the keeping setting a file that appears meanwhile is not replaced.
  rules.replace = !keep;
  rules.temporary = safe_write::kCopyTemporary;
  rules.mode = s.st_mode & 0777;
  rules.mode_after_writing = true;
  const struct timespec times[2] = {s.st_atim, s.st_mtim};
  rules.times = times;
  const safe_write::Outcome copied = safe_write::copy(in, final, rules);
  fs().close(in);
  switch (copied.step) {
    case safe_write::Step::kNone: return true;
    case safe_write::Step::kCreate:
      report(err, message_for(FileAction::kCreateTemporary, -copied.error), shown);
      break;
    case safe_write::Step::kRead:
      report(err, message_for(FileAction::kRead, -copied.error), src.shown);
      break;
    case safe_write::Step::kRename:
      report(err,
             keep && copied.error == -EEXIST ? std::string(msg::kDestinationKept)
                                             : message_for(FileAction::kReplace, -copied.error),
             shown);
      break;
    case safe_write::Step::kWrite:
    case safe_write::Step::kFlush:
    case safe_write::Step::kClose:
      // A write that takes nothing more counts as a full disk.
      report(err, message_for(FileAction::kWrite, -copied.error), shown);
      break;
  }
  return false;
}

// What a guarded DEL did with one file.
enum class Guarded { kRemoved, kKept, kFailed };

// Removes the regular file `f` only when `archive` holds a file of exactly
// its name with the same bytes, checked at the moment of removal: the file
// is first moved aside under its own name into the aside folder (so a
// writer that opens its name afterwards makes a new file, which stays),
// then, when no other process has it open (a write lease is refused while
// one has) and the bytes match, unlinked. Otherwise it goes back under its
// name. Should the interpreter die on the way, the file is left in the
// aside folder, where the controller finds it.
Guarded remove_verified(const Found& f, const std::string& archive, Output& err) {
  const std::string folder = safe_write::delete_aside_folder(parent_of(f.path));
  fs().mkdir(folder, 0700);
  const std::string aside = join_path(folder, f.name);
  if (const int e = fs().rename_noreplace(f.path, aside); e != 0) {
    report(err, message_for(FileAction::kRemove, -e), f.shown);
    return Guarded::kFailed;
  }
  const char* kept = nullptr;
  const int fd = fs().open(aside, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fs().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    kept = msg::kNotRegular;
  } else if (const int e = fs().fcntl(fd, F_SETLEASE, F_WRLCK); e == -EAGAIN || e == -EBUSY) {
    kept = msg::kInUse;
  } else if (safe_write::compare(fd, join_path(archive, f.name)) != 1) {
    kept = msg::kNotArchived;
  } else if (fs().unlink(aside) != 0) {
    kept = msg::kCannotDelete;
  }
  if (fd >= 0) {
    fs().fcntl(fd, F_SETLEASE, F_UNLCK);
    fs().close(fd);
  }
  if (!kept) return Guarded::kRemoved;
  // Back under its own name; should a new file have taken the name
  // meanwhile, both are kept (the controller takes the aside one back).
  fs().rename_noreplace(aside, f.path);
  report(err, kept, f.shown);
  return Guarded::kKept;
}

// Moves the regular file `f` into `folder` (made when missing) under its
// own name instead of removing it, never replacing a file there. True when
// it went; otherwise it stays where it is, reported.
bool move_to_hold(const Found& f, const std::string& folder, Output& err) {
  fs().mkdir(folder, 0700);
  const std::string to = join_path(folder, f.name);
  int e = fs().rename_noreplace(f.path, to);
  if (e == -EINVAL || e == -ENOSYS) {
    // A file system without the no-replace flag: a second name, which is
    // never made over an existing one, then the first goes.
    e = fs().link(f.path, to);
    if (e == 0) e = fs().unlink(f.path);
  }
  if (e != 0) {
    report(err, message_for(FileAction::kRemove, -e), f.shown);
    return false;
  }
  safe_write::sync_directory(folder);
  safe_write::sync_directory(safe_write::parent_of(f.path));
  report(err, msg::kHeldForController, f.shown);
  return true;
}

// The device that discards: "NUL" in any case, with or without a
// directory before it or an extension after it.
bool is_nul_device(std::string_view text) {
  const std::size_t sep = text.find_last_of("\\/");
  std::string_view last = sep == std::string_view::npos ? text : text.substr(sep + 1);
  const std::size_t dot = last.find('.');
  if (dot != std::string_view::npos) last = last.substr(0, dot);
  return dospath::same_name(last, "NUL");
}

// Reads the regular file `src` to its end, keeping nothing: COPY to NUL.
bool read_through(const Found& src, Output& err) {
  const int in = fs().open(src.path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    report(err, message_for(FileAction::kOpenToRead, -in), src.shown);
    return false;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = fs().read(in, buf, sizeof buf);
    if (n == -EINTR) continue;
    if (n < 0) {
      fs().close(in);
      report(err, message_for(FileAction::kRead, int(-n)), src.shown);
      return false;
    }
    if (n == 0) break;
  }
  fs().close(in);
  return true;
}

}  // namespace

std::vector<std::string> files_read(std::string_view name, const std::vector<Word>& args) {
  std::vector<std::string> texts;
  for (const Word& w : args) {
    if (!w.is_switch) texts.push_back(w.text);
  }
  if (name == "COPY" && texts.size() >= 2) texts.pop_back();  // the destination
  if (name != "COPY" && name != "TYPE") texts.clear();
  std::vector<std::string> paths;
  for (const std::string& text : texts) {
    for (Found& f : expand(text, name == "COPY").found) paths.push_back(std::move(f.path));
  }
  return paths;
}

int copy_command(std::vector<std::string> names, Output& out, Output& err) {
  std::string dest_text = ".";
  if (names.size() >= 2) {
    dest_text = names.back();
    names.pop_back();
  }
  if (has_wildcards(dest_text)) {
    report(err, msg::kWildcardTarget, dest_text);
    return 1;
  }

  int status = 0;
  std::vector<Found> sources;
  for (const std::string& text : names) {
    Expansion x = expand(text, true);
    if (x.found.empty()) {
      report_missing(x, text, err);
      status = 1;
    }
    for (Found& f : x.found) {
      // Classified without opening: a FIFO or a device is never opened.
      struct stat st;
      if (fs().stat(f.path, &st) != 0 || !S_ISREG(st.st_mode)) {
        report(err, msg::kNotRegular, f.shown);
        status = 1;
        continue;
      }
      // The file the names copied are being written into.
      if (out.writes_into(st.st_dev, st.st_ino)) {
        report(err, msg::kInputIsOutput, f.shown);
        status = 1;
        continue;
      }
      sources.push_back(std::move(f));
    }
  }

  // NUL takes everything and keeps nothing, as in a redirection: each
  // source is read through and counted, and no file is made.
  if (is_nul_device(dest_text)) {
    std::size_t copied = 0;
    for (const Found& src : sources) {
      if (read_through(src, err)) {
        out.line(src.shown);
        ++copied;
      } else {
        status = 1;
      }
    }
    out.line(std::to_string(copied) + " " + msg::kCopied);
    return copied == 0 ? 1 : status;
  }

  const std::string dest = resolve_written(dest_text);
  const bool into_directory = is_directory(dest);
  if (!into_directory && ends_with_separator(dest_text)) {
    report(err, msg::kPathNotFound, dest_text);
    sources.clear();
    status = 1;
  }
  if (!into_directory && sources.size() > 1) {
    report(err, msg::kSeveralOntoFile, dest_text);
    sources.clear();
    status = 1;
  }

  if (!sources.empty()) {
    safe_write::remove_stale_temporaries(into_directory ? dest : parent_of(dest),
                                         safe_write::kCopyTemporary);
  }
  const char* keep = std::getenv(safe_write::kCopyKeep);
  std::size_t copied = 0;
  for (const Found& src : sources) {
    std::string final = dest;
    std::string shown = dest_text;
    if (into_directory) {
      // Into a directory a file keeps its own name exactly: a name there
      // that differs only in case is another file and stays as it is.
      final = join_path(dest, src.name);
      if (!ends_with_separator(shown)) shown += '\\';
      shown += src.name;
    }
    if (copy_one(src, final, shown, keep && *keep, err)) {
      out.line(src.shown);
      ++copied;
    } else {
      status = 1;
    }
  }
  out.line(std::to_string(copied) + " " + msg::kCopied);
  return copied == 0 ? 1 : status;
}

int del_command(const std::vector<std::string>& names, Output& err) {
  const char* guard = std::getenv(safe_write::kDeleteGuard);
  const std::string archive = guard && *guard ? guard : "";
  const char* hold_setting = std::getenv(safe_write::kDeleteHold);
  const std::string hold = hold_setting && *hold_setting ? hold_setting : "";
  int status = 0;
  for (const std::string& text : names) {
    const Expansion x = expand(text, false);
    if (x.found.empty()) {
      report_missing(x, text, err);
      status = 1;
      continue;
    }
    const bool named = !has_wildcards(text);
    std::size_t deleted = 0;
    bool reported = false;
    for (const Found& f : x.found) {
      struct stat st;
      if (fs().lstat(f.path, &st) != 0) continue;  // gone meanwhile
      if (S_ISDIR(st.st_mode)) {
        if (named) {
          report(err, msg::kIsDirectory, f.shown);
          reported = true;
          status = 1;
        }
        continue;
      }
      if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        report(err, msg::kNotRegular, f.shown);
        reported = true;
        status = 1;
        continue;
      }
      if (!archive.empty()) {
        // Guarded: only what the archive holds goes; a link is no received
        // file and stays.
        const Guarded g = S_ISREG(st.st_mode) ? remove_verified(f, archive, err) : Guarded::kKept;
        if (g == Guarded::kRemoved) {
          ++deleted;
        } else {
          if (g == Guarded::kKept && !S_ISREG(st.st_mode)) report(err, msg::kNotRegular, f.shown);
          reported = true;
          status = 1;
        }
        continue;
      }
      if (!hold.empty() && S_ISREG(st.st_mode)) {
        // Held: the file leaves its directory whole, for the controller.
        reported = true;
        if (move_to_hold(f, hold, err)) {
          ++deleted;
        } else {
          status = 1;
        }
        continue;
      }
      // unlink never opens nor follows: a link goes, its target stays.
      if (const int e = fs().unlink(f.path); e != 0) {
        report(err, message_for(FileAction::kRemove, -e), f.shown);
        reported = true;
        status = 1;
        continue;
      }
      ++deleted;
    }
    // The aside folder goes once empty (a file that could not go back under
    // its name stays in it for the controller).
    if (!archive.empty()) {
      fs().rmdir(safe_write::delete_aside_folder(parent_of(x.found.front().path)));
    }
    if (deleted == 0 && !reported) {
      report(err, msg::kFileNotFound, text);
      status = 1;
    }
  }
  return status;
}

int ren_command(const std::vector<std::string>& names, Output& err) {
  const std::string& new_name = names[1];
  if (new_name.find_first_of("\\/") != std::string::npos || new_name == "." || new_name == "..") {
    report(err, msg::kSyntax, new_name);
    return 1;
  }
  if (has_wildcards(new_name)) {
    report(err, msg::kWildcardTarget, new_name);
    return 1;
  }
  const PathPattern p = split_path(names[0]);
  int error = 0;
  const std::vector<std::string> found =
      p.last.empty() ? std::vector<std::string>{} : matching_entries(p.dir, p.last, false, &error);
  if (found.empty()) {
    report(err, error == 0 ? msg::kFileNotFound : message_for(FileAction::kFindInDirectory, error),
           names[0]);
    return 1;
  }
  if (found.size() > 1) {
    report(err, msg::kSeveralMatches, names[0]);
    return 1;
  }
  const std::string& old_name = found.front();
  if (old_name == new_name) return 0;
  const std::string existing = dospath::find_entry(p.dir, new_name);
  if (!existing.empty() && existing != old_name) {
    report(err, msg::kAlreadyExists, new_name);
    return 1;
  }
  const std::string from = join_path(p.dir, old_name);
  const std::string to = join_path(p.dir, new_name);
  int rc = fs().rename_noreplace(from, to);
  if (rc == -EINVAL || rc == -ENOSYS) {
    // A file system without the no-replace flag: the check above stands.
    rc = fs().rename(from, to);
  }
  if (rc != 0) {
    report(err, message_for(FileAction::kRename, -rc), names[0]);
    return 1;
  }
  return 0;
}

int md_command(const std::vector<std::string>& names, Output& err) {
  int status = 0;
  for (const std::string& text : names) {
    const int e = fs().mkdir(resolve_written(text), 0777);
    if (e == 0) continue;
    status = 1;
    report(err, message_for(FileAction::kMakeDirectory, -e), text);
  }
  return status;
}

int rd_command(const std::vector<std::string>& names, Output& err) {
  int status = 0;
  for (const std::string& text : names) {
    const int e = fs().rmdir(resolve_written(text));
    if (e == 0) continue;
    status = 1;
    report(err, message_for(FileAction::kRemoveDirectory, -e), text);
  }
  return status;
}

int type_command(const std::vector<std::string>& names, Output& out, Output& err) {
  int status = 0;
  for (const std::string& text : names) {
    const Expansion x = expand(text, false);
    if (x.found.empty()) {
      report_missing(x, text, err);
      status = 1;
      continue;
    }
    for (const Found& f : x.found) {
      struct stat st;
      const bool known = fs().stat(f.path, &st) == 0;
      if (!known || !S_ISREG(st.st_mode)) {
        report(err, known && S_ISDIR(st.st_mode) ? msg::kIsDirectory : msg::kNotRegular, f.shown);
        status = 1;
        continue;
      }
      // Reading the file its own output grows would never end.
      if (out.writes_into(st.st_dev, st.st_ino)) {
        report(err, msg::kInputIsOutput, f.shown);
        status = 1;
        continue;
      }
      const int fd = fs().open(f.path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        report(err, message_for(FileAction::kOpenToRead, -fd), f.shown);
        status = 1;
        continue;
      }
      char buf[65536];
      for (;;) {
        const ssize_t n = fs().read(fd, buf, sizeof buf);
        if (n == -EINTR) continue;
        if (n < 0) {
          report(err, message_for(FileAction::kRead, int(-n)), f.shown);
          status = 1;
        }
        if (n <= 0) break;
        const std::string_view chunk(buf, static_cast<std::size_t>(n));
        const std::size_t mark = chunk.find('\x1a');
        out.text(chunk.substr(0, mark));
        if (mark != std::string_view::npos) break;
      }
      fs().close(fd);
    }
  }
  return status;
}

}  // namespace qiv::cmd
