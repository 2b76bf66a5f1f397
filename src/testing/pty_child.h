// A test's child process on a pseudo-terminal of its own.
//
// Curses and the command runner work on the process's standard input and
// output, so a case runs in a child whose standard streams are the slave
// side of a fresh pseudo-terminal, which is also its controlling terminal
// (the child leads a session of its own). The test reads what the child
// sends to the terminal and types keys on the master side; a pipe pair
// paces the two. Only for tests: failures are reported through gtest.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/marks.h"
#include "testing/process_state.h"

namespace qiv::testing {

// Only a bound on a stuck child, never a measure of speed.
inline constexpr auto kPtyPatience = std::chrono::seconds(20);

// The child's side of the pacing pipes.
struct Pacer {
  int report = -1;  // to the test
  int go = -1;      // from the test
  void say(char c) const { [[maybe_unused]] ssize_t n = ::write(report, &c, 1); }
  void await_go() const {
    char c;
    [[maybe_unused]] ssize_t n = ::read(go, &c, 1);
  }
};

class PtyChild {
 public:
  struct Options {
    const char* term = "xterm-256color";  // null: TERM unset
    bool stdin_from_null = false;
    unsigned short rows = 25;
    unsigned short cols = 80;
    // Answers each cursor position request ("ESC [ 6 n") with row 1,
    // column 1, as a terminal does at once; false: the test answers, or
    // leaves it unanswered.
    bool answers_cursor = true;
  };

  PtyChild(const Options& opt, const std::function<int(const Pacer&)>& body)
      : answers_cursor_(opt.answers_cursor) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return;
    }
    set_size(opt.rows, opt.cols);
    const std::string slave = ::ptsname(master_);
    int to_test[2], to_child[2];
    if (::pipe2(to_test, O_CLOEXEC) != 0 || ::pipe2(to_child, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only the test holds the master side, so closing it hangs the line up.
      ::close(master_);
      ::close(to_test[0]);
      ::close(to_child[1]);
      ::setsid();
      int fd = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
      if (fd < 0) ::_exit(120);
      int in = opt.stdin_from_null ? ::open("/dev/null", O_RDONLY) : fd;
      ::dup2(in, STDIN_FILENO);
      ::dup2(fd, STDOUT_FILENO);
      if (opt.term) {
        ::setenv("TERM", opt.term, 1);
      } else {
        ::unsetenv("TERM");
      }
      testing::reset_process_state();
      marks::install_signal_handlers();
      Pacer p{to_test[1], to_child[0]};
      ::_exit(body(p));
    }
    ::close(to_test[1]);
    ::close(to_child[0]);
    report_ = to_test[0];
    go_ = to_child[1];
  }

  ~PtyChild() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, report_, go_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void set_size(unsigned short rows, unsigned short cols) {
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = cols;
    ::ioctl(master_, TIOCSWINSZ, &ws);
  }

  // Waits for the child to say `c`, collecting what it sent to the terminal
  // meanwhile; all of it is in by then, since the child writes to the
  // terminal before it speaks.
  bool await(char c) {
    const auto until = std::chrono::steady_clock::now() + kPtyPatience;
    while (std::chrono::steady_clock::now() < until) {
      pollfd fds[2] = {{master_, POLLIN, 0}, {report_, POLLIN, 0}};
      if (::poll(fds, master_ >= 0 ? 2 : 1, 100) < 0) continue;
      if (master_ >= 0 && (fds[0].revents & POLLIN)) read_master();
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        char got = 0;
        if (::read(report_, &got, 1) != 1) return false;
        drain_master();
        EXPECT_EQ(got, c);
        return got == c;
      }
    }
    ADD_FAILURE() << "the child never said " << c;
    return false;
  }

  // Reads the terminal until `text` has come, or gives up.
  bool await_output(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + kPtyPatience;
    while (output_.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd fd{master_, POLLIN, 0};
      if (::poll(&fd, 1, 100) > 0) read_master();
    }
    return output_.find(text) != std::string::npos;
  }

  // What the child sent to the terminal since the last call.
  std::string take_output() {
    std::string out;
    out.swap(output_);
    return out;
  }

  void go() { [[maybe_unused]] ssize_t n = ::write(go_, "g", 1); }
  void type(const std::string& bytes) {
    [[maybe_unused]] ssize_t n = ::write(master_, bytes.data(), bytes.size());
  }
  void hang_up() {
    ::close(master_);
    master_ = -1;
  }
  pid_t pid() const { return pid_; }

  // The child's exit status, -1 when a signal ended it.
  int exit_status() {
    const auto until = std::chrono::steady_clock::now() + kPtyPatience;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (master_ >= 0) {
        pollfd fd{master_, POLLIN, 0};
        if (::poll(&fd, 1, 50) > 0) read_master();
      } else {
        ::usleep(20000);
      }
    }
    ADD_FAILURE() << "the child did not end";
    return -2;
  }

 private:
  void read_master() {
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return;
    output_.append(buf, static_cast<std::size_t>(n));
    if (!answers_cursor_) return;
    // A request may straddle two reads: the last bytes of the previous one
    // are looked at again.
    const std::string seen = unanswered_ + std::string(buf, static_cast<std::size_t>(n));
    for (size_t at = seen.find("\x1b[6n"); at != std::string::npos;
         at = seen.find("\x1b[6n", at + 4))
      type("\x1b[1;1R");
    unanswered_ = seen.substr(seen.size() > 3 ? seen.size() - 3 : 0);
  }
  void drain_master() {
    for (;;) {
      pollfd fd{master_, POLLIN, 0};
      if (master_ < 0 || ::poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN)) return;
      read_master();
    }
  }

  int master_ = -1;
  int report_ = -1;
  int go_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool answers_cursor_ = true;
  std::string unanswered_;  // the end of what was read last
  std::string output_;
};

}  // namespace qiv::testing
