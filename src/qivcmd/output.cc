/*
 * Sends code page 437 text to a descriptor, as UTF-8 on a terminal and unchanged elsewhere. The
 * constructor settles the kind of descriptor once, and text() and writes_into() rely on it.
 */
#include "qivcmd/output.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/cp437.h"
#include "platform/file_system.h"

namespace qiv::cmd {

void Output::line(std::string_view cp437) {
  text(cp437);
  text("\r\n");
}

void report(Output& err, std::string_view message, std::string_view subject) {
  std::string l(message);
  if (!subject.empty()) {
    l += " - ";
    l += subject;
  }
  err.line(l);
}

FdOutput::FdOutput(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {
  struct stat st;
  // Device and inode together identify the file, whatever name it was opened by.
  if (fd >= 0 && fs().fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    regular_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
}

bool FdOutput::writes_into(dev_t dev, ino_t ino) const {
  return regular_ && dev == dev_ && ino == ino_;
}

void FdOutput::text(std::string_view cp437) {
  if (!terminal_) {
    write_all(cp437);
    return;
  }
  std::string out;
  std::size_t start = 0;
  auto flush_run = [&](std::size_t end) {
    // to_utf8 would turn TAB, LF and CR into glyphs too, so only the runs between them are
    // converted.
    if (end > start) out += cp437::to_utf8(cp437.substr(start, end - start));
  };
  for (std::size_t i = 0; i < cp437.size(); ++i) {
    const char c = cp437[i];
    if (c == '\t' || c == '\n' || c == '\r') {
      flush_run(i);
      out += c;
      start = i + 1;
    }
  }
  // Converts what follows the last of them.
  flush_run(cp437.size());
  write_all(out);
}

void FdOutput::clear_screen() {
  if (terminal_) write_all("\x1b[H\x1b[2J");
}

void FdOutput::write_all(std::string_view bytes) {
  // A failure ends this text only; the interpreter goes on.
  (void)qiv::write_all(fd_, bytes);
}

}  // namespace qiv::cmd
