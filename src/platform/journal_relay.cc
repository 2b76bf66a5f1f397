#include "platform/journal_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/cp437.h"

namespace qiv {
namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;
// After SIGTERM (the service manager stops every process of the unit at
// once) the relay still passes on what the controller says as it stops,
// for this long at most.
constexpr auto kDrainAfterTerm = std::chrono::seconds(10);

bool journal_fd[3] = {false, false, false};
volatile sig_atomic_t terminated = 0;
volatile sig_atomic_t aborted = 0;

// The length of the UTF-8 sequence at `s[i]`, or 0 when it is not one
// (overlong forms, surrogates and code points past U+10FFFF included).
size_t utf8_length(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  size_t n = 0;
  char32_t c = 0;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF)
    n = 2, c = b & 0x1F;
  else if (b >= 0xE0 && b <= 0xEF)
    n = 3, c = b & 0x0F;
  else if (b >= 0xF0 && b <= 0xF4)
    n = 4, c = b & 0x07;
  else
    return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (at(i + k) & 0x3F);
  }
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF))
    return 0;
  return n;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void on_term(int) { terminated = 1; }
// The manager's watchdog signal, sent to the whole unit: what is already
// in the pipe goes on, then the relay ends, without a core dump.
void on_abort(int) { aborted = 1; }

// The relay's life: the pipe's bytes, as lines, to the journal, until
// every writer has closed the pipe (or, once the manager asked it to stop,
// until kDrainAfterTerm has passed).
[[noreturn]] void relay(int in, int journal) {
  ::prctl(PR_SET_NAME, "qiv1-journal", 0, 0, 0);
  struct sigaction term {};
  term.sa_handler = on_term;
  ::sigaction(SIGTERM, &term, nullptr);
  struct sigaction abort_action {};
  abort_action.sa_handler = on_abort;
  ::sigaction(SIGABRT, &abort_action, nullptr);
  for (int s : {SIGINT, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE, SIGTTOU, SIGTTIN}) ::signal(s, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Nothing of the station's, its console or its directory, stays held.
  if (const int null = ::open("/dev/null", O_RDWR); null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
  }
  [[maybe_unused]] const int rc = ::chdir("/");
  JournalLines lines;
  auto pass_on = [journal](const std::string& text) {
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(journal, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a journal that takes nothing loses this line only
      done += size_t(n);
    }
  };
  std::chrono::steady_clock::time_point until{};
  char buffer[4096];
  for (;;) {
    int wait_ms = -1;
    if (aborted) {
      wait_ms = 0;
    } else if (terminated) {
      if (until == std::chrono::steady_clock::time_point{})
        until = std::chrono::steady_clock::now() + kDrainAfterTerm;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      wait_ms = int(left.count());
    }
    pollfd p{in, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    pass_on(lines.take(std::string_view(buffer, size_t(n))));
  }
  pass_on(lines.finish());
  ::_exit(0);
}

}  // namespace

std::string JournalLines::take(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // A line ends an escape sequence cut short.
    if (escape_ != Escape::kNone && b != '\n' && b != '\r') {
      switch (escape_) {
        case Escape::kStart:
          escape_ = b == '['                                                     ? Escape::kSequence
                    : (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') ? Escape::kString
                                                                                 : Escape::kNone;
          break;
        case Escape::kSequence:
          if (b >= 0x40 && b <= 0x7E) escape_ = Escape::kNone;
          break;
        case Escape::kString:
          if (b == kBel)
            escape_ = Escape::kNone;
          else if (b == kEsc)
            escape_ = Escape::kStringEnd;
          break;
        case Escape::kStringEnd: escape_ = b == '\\' ? Escape::kNone : Escape::kString; break;
        case Escape::kNone: break;
      }
      continue;
    }
    if (b == '\n') {
      escape_ = Escape::kNone;
      after_cr_ = false;
      out += ended();
      continue;
    }
    if (b == '\r') {
      escape_ = Escape::kNone;
      after_cr_ = true;
      continue;
    }
    if (after_cr_) {
      // What follows a CR alone is written over the line.
      after_cr_ = false;
      line_.clear();
    }
    if (b == kEsc) {
      escape_ = Escape::kStart;
      continue;
    }
    if ((b < 0x20 && b != '\t') || b == 0x7F) continue;
    // A long line is cut between two characters, never inside one.
    if (line_.size() >= kLongestLine && (b & 0xC0) != 0x80) out += ended();
    line_ += ch;
  }
  return out;
}

std::string JournalLines::finish() {
  after_cr_ = false;
  escape_ = Escape::kNone;
  return ended();
}

std::string JournalLines::ended() {
  std::string text;
  if (valid_utf8(line_)) {
    // Without the C1 controls (U+0080 to U+009F), which the journal takes
    // for binary data.
    for (size_t i = 0; i < line_.size(); i += utf8_length(line_, i)) {
      const auto b = static_cast<unsigned char>(line_[i]);
      const auto next = i + 1 < line_.size() ? static_cast<unsigned char>(line_[i + 1]) : 0;
      if (b == 0xC2 && next >= 0x80 && next <= 0x9F) continue;
      text.append(line_, i, utf8_length(line_, i));
    }
  } else {
    for (const char c : line_)
      text += c == '\t' ? std::string("\t") : cp437::to_utf8(std::string_view(&c, 1));
  }
  line_.clear();
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  if (text.find_first_not_of(" \t") == std::string::npos) return "";
  return text + "\n";
}

bool is_journal_stream(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long dev = 0, ino = 0;
  int used = 0;
  if (std::sscanf(stream, "%llu:%llu%n", &dev, &ino, &used) != 2 || stream[used] != '\0')
    return false;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (unsigned long long)st.st_dev == dev &&
         (unsigned long long)st.st_ino == ino;
}

void relay_to_journal() {
  const bool out = is_journal_stream(STDOUT_FILENO);
  const bool err = is_journal_stream(STDERR_FILENO);
  if (!out && !err) return;
  journal_fd[STDOUT_FILENO] = out;
  journal_fd[STDERR_FILENO] = err;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  // The relay's own copy of the journal, away from 0 to 2.
  const int journal = ::fcntl(out ? STDOUT_FILENO : STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (journal < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[1]);
    relay(pipe_fds[0], journal);
  }
  ::close(pipe_fds[0]);
  ::close(journal);
  if (pid > 0) {
    if (out) ::dup2(pipe_fds[1], STDOUT_FILENO);
    if (err) ::dup2(pipe_fds[1], STDERR_FILENO);
  }
  ::close(pipe_fds[1]);
}

bool goes_to_journal(int fd) { return fd >= 0 && fd <= 2 && journal_fd[fd]; }

}  // namespace qiv
