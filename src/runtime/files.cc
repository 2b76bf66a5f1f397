#include "runtime/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/safe_write.h"
#include "runtime/errors.h"

namespace qiv {
namespace {

constexpr unsigned char kEndMark = 0x1A;
constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;
constexpr int kBlockSize = 128;
constexpr size_t kMaxLine = 255;
constexpr size_t kMaxName = 255;

// Puts an fd opened with O_NONBLOCK back to ordinary, blocking I/O.
void blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

char mode_letter(std::string_view mode) {
  if (mode.empty()) return 0;
  switch (mode.front()) {
    case 'I':
    case 'i': return 'I';
    case 'O':
    case 'o': return 'O';
    case 'A':
    case 'a': return 'A';
    default: return 0;
  }
}

// Opens the resolved `path` read-only and refuses a directory (access
// denied), as a file of that name cannot be read. Returns the fd, or -1 with
// `*error` set to the run-time error number.
int open_for_reading(const std::string& path, int* error) {
  // Without O_NONBLOCK a FIFO of that name would hold the open for ever.
  const int fd = fs().open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = error_for_path(-fd, path);
    return -1;
  }
  struct stat st;
  if (fs().fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) ||
      S_ISSOCK(st.st_mode)) {
    *error = err::kAccessDenied;
    fs().close(fd);
    return -1;
  }
  blocking(fd);
  return fd;
}

// True when `st` is a file the controller may write: a regular file with no
// other name, so writing it can change nothing but itself.
bool writable_kind(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink <= 1; }

// Opens the resolved `path` for output (emptied when `empty`) or append,
// creating it when it is missing. A final symbolic link is never followed
// and only a regular file of one name is written: a link, a directory, a
// FIFO, a device or a second name of another file is refused as access
// denied before anything is opened or changed. Returns the fd, or -1 with
// `*error` set to the run-time error number.
int open_for_writing(const std::string& path, bool empty, int* error) {
  struct stat st;
  const int known = fs().lstat(path, &st);
  if (known == 0 && !writable_kind(st)) {
    *error = err::kAccessDenied;
    return -1;
  }
  // O_NONBLOCK: should a FIFO take the name between the look and the
  // open, the open is answered at once instead of waiting for a reader.
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | (empty ? O_TRUNC : 0);
  const int fd = fs().open(path, flags, 0666);
  if (fd < 0) {
    // ELOOP here is a link put in the name's place since the look.
    *error = (-fd == ELOOP && fs().lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
                 ? err::kAccessDenied
                 : error_for_path(-fd, path);
    return -1;
  }
  if (fs().fstat(fd, &st) != 0 || !writable_kind(st)) {
    fs().close(fd);
    *error = err::kAccessDenied;
    return -1;
  }
  blocking(fd);
  return fd;
}

}  // namespace

Files::~Files() { close_all(); }

void Files::open(std::string_view name, std::string_view mode, int channel) {
  const char letter = mode_letter(mode);
  if (letter == 0) raise_error(err::kBadMode);
  name = name.substr(0, kMaxName);
  if (name.empty() || name.find('\0') != std::string_view::npos) raise_error(err::kBadFileName);
  if (is_open(channel)) raise_error(err::kAlreadyOpen);

  const std::string path = dospath::resolve(name);
  Channel c;
  c.mode = letter;
  if (letter == 'I') {
    int error = 0;
    c.fd = open_for_reading(path, &error);
    if (c.fd < 0) raise_error(error);
    // The first block is read now; a failure leaves the channel closed.
    const ssize_t n = read_fully(c.fd, c.block, kBlockSize);
    if (n < 0) {
      fs().close(c.fd);
      raise_error(error_for_errno(int(-n)));
    }
    c.block_len = int(n);
    c.end_mark = n < kBlockSize;
  } else {
    int error = 0;
    c.fd = open_for_writing(path, letter == 'O', &error);
    if (c.fd < 0) raise_error(error);
    if (letter == 'A') {
      const off_t at = fs().seek_end(c.fd);
      if (at < 0) {
        fs().close(c.fd);
        raise_error(error_for_errno(int(-at)));
      }
    }
  }
  channels_.emplace(channel, c);
}

Files::Channel& Files::output_channel(int channel) {
  auto it = channels_.find(channel);
  if (it == channels_.end()) raise_error(err::kBadChannel);
  if (it->second.mode == 'I') raise_error(err::kBadMode);
  return it->second;
}

Files::Channel& Files::input_channel(int channel) {
  auto it = channels_.find(channel);
  if (it == channels_.end()) raise_error(err::kBadChannel);
  if (it->second.mode != 'I') raise_error(err::kBadMode);
  return it->second;
}

void Files::write_bytes(Channel& c, std::string_view bytes) {
  if (bytes.empty()) return;
  ssize_t n;
  do {
    n = fs().write(c.fd, bytes.data(), bytes.size());
  } while (n == -EINTR);
  if (n < 0) raise_error(error_for_errno(int(-n)));
  c.line_bytes += n;
  if (n > 0) c.unsynced = true;
  if (size_t(n) < bytes.size()) raise_error(err::kDiskFull);
}

void Files::write_text(int channel, std::string_view text) {
  write_bytes(output_channel(channel), text);
}

void Files::write_number(int channel, Register x) {
  Channel& c = output_channel(channel);
  write_bytes(c, print_form(x));
}

void Files::zone(int channel) {
  Channel& c = output_channel(channel);
  write_bytes(c, std::string(size_t(zone_blanks(c.line_bytes)), ' '));
}

void Files::line_end(int channel) {
  Channel& c = output_channel(channel);
  write_bytes(c, "\r\n");
  c.line_bytes = 0;
}

void Files::fill_block(Channel& c) {
  const ssize_t n = read_fully(c.fd, c.block, kBlockSize);
  if (n < 0) raise_error(error_for_errno(int(-n)));
  c.block_offset += c.block_len;
  c.block_len = int(n);
  c.block_pos = 0;
  c.end_mark = n < kBlockSize;
}

int Files::peek(Channel& c) {
  if (c.block_pos == c.block_len) {
    if (c.end_mark) return -1;
    fill_block(c);
    if (c.block_pos == c.block_len) return -1;
  }
  const unsigned char b = c.block[c.block_pos];
  return b == kEndMark ? -1 : b;
}

std::string Files::read_line(int channel, LineEnds ends) {
  Channel& c = input_channel(channel);
  const bool lf_ends = ends == LineEnds::kCRorLF;
  std::string line;
  bool after_lf = c.piece_ended_lf;
  c.piece_ended_lf = false;
  c.cut = false;
  c.line_offset = c.block_offset + c.block_pos;
  // The CR or LF at the next place ends the line there: taken, with the LFs
  // that follow a CR.
  auto take_line_end = [&](int b) {
    if (b == kCR && !after_lf) {
      ++c.block_pos;
      while (peek(c) == kLF) ++c.block_pos;
      return true;
    }
    if (b == kLF && lf_ends) {
      ++c.block_pos;
      return true;
    }
    return false;
  };
  for (;;) {
    const int b = peek(c);
    if (b < 0) break;
    if (take_line_end(b)) return line;
    ++c.block_pos;
    line.push_back(char(b));
    after_lf = (b == kLF);
    if (line.size() == kMaxLine) {
      // A full piece. The line end that would have ended the line here ends
      // it still, so a line of exactly 255 bytes reads as one line.
      const int next = peek(c);
      if (!take_line_end(next)) {
        c.piece_ended_lf = after_lf;
        c.cut = next >= 0;
      }
      return line;
    }
  }
  if (line.empty()) raise_error(err::kInputPastEnd);
  return line;
}

bool Files::at_end(int channel) {
  // The next byte is the end mark, in the file or after a short block: the
  // whole test. A used-up full block is read on to see; this is the file's
  // end exactly when as many bytes were read as it holds, and a false
  // answer then always has a line behind it.
  return peek(input_channel(channel)) < 0;
}

void Files::sync(int channel) {
  Channel& c = output_channel(channel);
  const int rc = fs().fsync(c.fd);
  if (rc != 0) raise_error(error_for_errno(-rc));
  c.unsynced = false;
}

void Files::sync_written(int channel) {
  auto it = channels_.find(channel);
  if (it == channels_.end() || it->second.mode == 'I' || !it->second.unsynced) return;
  if (fs().fsync(it->second.fd) == 0) it->second.unsynced = false;
}

void Files::close(int channel) {
  auto it = channels_.find(channel);
  if (it == channels_.end()) return;
  const int fd = it->second.fd;
  channels_.erase(it);
  // The descriptor is gone whatever close says; a fault it reports about
  // bytes already written is a fault of this operation.
  const int rc = fs().close(fd);
  if (rc != 0 && rc != -EINTR) raise_error(error_for_errno(-rc));
}

void Files::close_all() {
  for (auto& [number, c] : channels_) fs().close(c.fd);
  channels_.clear();
}

long long Files::line_bytes(int channel) const {
  auto it = channels_.find(channel);
  return it == channels_.end() ? 0 : it->second.line_bytes;
}

long long Files::line_offset(int channel) const {
  auto it = channels_.find(channel);
  return it == channels_.end() ? 0 : it->second.line_offset;
}

bool Files::line_cut(int channel) const {
  auto it = channels_.find(channel);
  return it != channels_.end() && it->second.cut;
}

bool Files::is_open(int channel) const { return channels_.count(channel) != 0; }

bool same_file_bytes(std::string_view name_a, std::string_view name_b, int* why) {
  *why = 0;
  int fd_a = open_for_reading(dospath::resolve(name_a), why);
  if (fd_a < 0) return false;
  int fd_b = open_for_reading(dospath::resolve(name_b), why);
  if (fd_b < 0) {
    fs().close(fd_a);
    return false;
  }
  const int same = safe_write::compare(fd_a, fd_b);
  if (same < 0) *why = error_for_errno(-same);
  fs().close(fd_a);
  fs().close(fd_b);
  return same == 1;
}

int copy_failure(std::string_view source, std::string_view directory, int read_error) {
  const std::string dir = dospath::resolve(directory);
  if (!is_directory(dir)) return err::kPathNotFound;
  std::string bytes;
  {
    const int in = fs().open(dospath::resolve(source), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in >= 0) {
      char buf[4096];
      for (ssize_t n; (n = read_fully(in, buf, sizeof buf)) > 0;) bytes.append(buf, size_t(n));
      fs().close(in);
    }
  }
  if (bytes.empty()) bytes.push_back('x');
  // A scratch file under a temporary name of the controller's, which a
  // later run removes should this one be stopped before it does.
  std::string probe;
  int e = 0;
  const int fd = safe_write::create_temporary(dir, safe_write::kControllerTemporary, 0644, &probe);
  if (fd < 0) {
    e = -fd;
  } else {
    e = -write_all(fd, bytes);
    if (e == 0) e = -fs().fsync(fd);
    const int closed = fs().close(fd);
    if (e == 0) e = -closed;
    // The scratch file goes again; one that cannot be removed carries
    // this process's id and holds nothing of the station's.
    fs().unlink(probe);
  }
  if (e != 0) return error_for_path(e, probe);
  return read_error != 0 && read_error != err::kFileNotFound ? read_error : err::kDeviceFault;
}

}  // namespace qiv
