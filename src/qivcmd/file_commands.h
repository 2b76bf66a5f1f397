// The commands that change or read files: COPY, DEL, REN, MD, RD, TYPE.
//
// They never lose data: COPY writes each file under a temporary name in the
// destination, flushes it to disk and only then renames it into place, so
// the final name holds either the old file or the whole new one. Only
// regular files are ever read or deleted; FIFOs, devices and directories
// are left alone and never opened, so a stray FIFO cannot hang a dump.
// Every file operation goes through the file-system seam (fs()), and every
// refusal of it is worded by the one table of errno_messages.h.
// Each command takes the names written on its line, its switches and their
// number already checked by the interpreter's command table, and returns 0
// when it did all it was asked, else 1 after its messages on `err`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qivcmd/command_line.h"
#include "qivcmd/output.h"

namespace qiv::cmd {

// "COPY SOURCE... [DEST] [/Y] [/-Y] [/V] [/B]" (`names`: at least one):
// each source a file, a pattern or a directory (all its files). DEST
// missing means the current directory.
// With DEST an existing directory every regular file goes into it under its
// own name exactly, replacing a regular file of that very name (a name that
// differs only in case is another file);
// otherwise DEST is a file name and exactly one source file is allowed:
// with several, nothing is copied. The copy keeps the source's permission
// bits and modification time. Names copied are written to `out`, then
// "N fichier(s) copié(s)". A source that is not a regular file is skipped
// with a message; so is a destination entry that is not a regular file (a
// link, a FIFO, a device, a directory): it is never written through nor
// replaced. A destination that already holds the same bytes is left as it
// is (and counted as copied). Disk full: the temporary file is removed, the
// old destination stays, and the message says so. Before copying, the
// temporary files that COPY processes no longer alive left in the
// destination directory are removed.
int copy_command(std::vector<std::string> names, Output& out, Output& err);

// "DEL PATTERN... [/Q] [/F]" (also ERASE; at least one name): removes matching regular files, and
// symbolic links as links (their targets are never touched). A directory
// named outright, a FIFO, a device or a socket is reported and kept; a
// directory that a wildcard happens to match is passed over in silence.
//
// Guarded DEL: while the environment variable QIVCMD_DEL_ARCHIVE
// (safe_write::kDeleteGuard) names a directory (the controller sets it for
// its "del r*.*"), DEL removes a regular file only when that directory
// holds a file of exactly the same name and bytes at the moment of removal
// and no other process has the file open; everything else (a file not
// archived, still being written, changed since it was archived, a link) is
// kept and reported.
// Holding DEL: while QIVCMD_DEL_HOLD (safe_write::kDeleteHold) names a
// directory (the controller sets it for the presence test's "del
// remote.sum"), DEL moves each regular file it would remove into that
// directory under its own name (made when needed, never replacing a file
// there), for the controller to hold; a file that cannot be moved stays and
// is reported. Links go as always.
// Keeping COPY: while QIVCMD_COPY_KEEP (safe_write::kCopyKeep) is set and
// not empty (the controller sets it for its "copy r*.* ..\DATA"), COPY never
// replaces a destination file with other bytes: such a file stays as it is,
// one line says so, and that source is not copied.
int del_command(const std::vector<std::string>& names, Output& err);

// "REN SOURCE NEWNAME" (also RENAME; exactly two names): renames one entry within its
// directory; never replaces an existing name (compared without case).
int ren_command(const std::vector<std::string>& names, Output& err);

// "MD PATH..." (MKDIR) and "RD PATH..." (RMDIR), at least one name: one
// directory each; RD removes only empty directories.
int md_command(const std::vector<std::string>& names, Output& err);
int rd_command(const std::vector<std::string>& names, Output& err);

// The files TYPE or COPY (`name`, in capitals) would read with `args`:
// each source, as a Linux path. Empty for any other command. A line that
// redirects its output into one of them is refused before anything opens.
std::vector<std::string> files_read(std::string_view name, const std::vector<Word>& args);

// "TYPE FILE..." (at least one name): writes the content of each regular file up to its end or
// its first end mark (0x1A). A file that `out` writes into is not read.
// (COPY too skips such a source, and copies to "NUL" only read.)
int type_command(const std::vector<std::string>& names, Output& out, Output& err);

}  // namespace qiv::cmd
