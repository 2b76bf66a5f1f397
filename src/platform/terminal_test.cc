#include "platform/terminal.h"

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
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/marks.h"
#include "testing/process_state.h"

namespace qiv {
namespace {

// --- The terminal on a pseudo-terminal ------------------------------------
//
// Curses owns the process's standard input and output, so each case runs in
// a child whose standard streams are the slave side of a fresh
// pseudo-terminal. The test reads what the child sends to the terminal and
// types keys on the master side; a pipe pair paces the two.

using Clock = std::chrono::steady_clock;
// Only a bound on a stuck child, never a measure of speed.
constexpr auto kPatience = std::chrono::seconds(20);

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
  };

  PtyChild(const Options& opt, const std::function<int(const Pacer&)>& body) {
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
    const auto until = Clock::now() + kPatience;
    while (Clock::now() < until) {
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
    const auto until = Clock::now() + kPatience;
    while (output_.find(text) == std::string::npos && Clock::now() < until) {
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
    const auto until = Clock::now() + kPatience;
    while (Clock::now() < until) {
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
    if (n > 0) output_.append(buf, static_cast<std::size_t>(n));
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
  std::string output_;
};

ScreenCells blank_cells() {
  ScreenCells c;
  for (auto& row : c) row.fill(' ');
  return c;
}

void put(ScreenCells& c, int row, int col, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) c[row - 1][col - 1 + i] = text[i];
}

// The screen used by the drawing cases: a title, a row of every byte, and a
// word far to the right.
ScreenCells sample_cells() {
  ScreenCells c = blank_cells();
  put(c, 1, 1, "Programme de Controle GPS");
  for (int b = 0; b < 256; ++b) c[2 + b / 64][8 + b % 64] = static_cast<std::uint8_t>(b);
  put(c, 20, 1, "ABCDEFGH");
  put(c, 24, 70, "LOIN");
  return c;
}

// Counts F1 presses until Ctrl+C, which ends the child with that count.
int count_f1_until_break(const Pacer& p, Terminal& t) {
  p.say('R');
  int f1 = 0;
  for (int i = 0; i < 400; ++i) {
    t.wait(50);
    if (marks::take_f1()) ++f1;
    if (marks::take_break()) {
      t.finish();
      return f1;
    }
  }
  return 101;
}

TEST(CursesTerminal, ChoosesHeadlessWithoutAUsableTerminal) {
  const struct {
    const char* name;
    PtyChild::Options opt;
    bool live;
  } cases[] = {
      {"xterm on a terminal", {"xterm-256color", false}, true},
      {"standard input not a terminal", {"xterm-256color", true}, false},
      {"TERM unset", {nullptr, false}, false},
      {"TERM unknown", {"no-such-terminal-type", false}, false},
      {"TERM dumb", {"dumb", false}, false},
  };
  for (const auto& c : cases) {
    PtyChild child(c.opt, [](const Pacer& p) {
      auto t = open_terminal();
      const bool live = t->live();
      ScreenCells cells = sample_cells();
      t->draw(cells, 1, 1);
      t->finish();
      p.say('D');
      return live ? 1 : 0;
    });
    ASSERT_TRUE(child.await('D')) << c.name;
    EXPECT_EQ(child.exit_status(), c.live ? 1 : 0) << c.name;
    if (!c.live) {
      EXPECT_EQ(child.take_output(), "") << c.name << ": a headless terminal writes nothing";
    }
  }
}

TEST(CursesTerminal, DrawsGlyphsAndOnlyWhatChanged) {
  PtyChild child({}, [](const Pacer& p) {
    auto t = open_terminal();
    if (!t->live()) return 100;
    ScreenCells cells = sample_cells();
    t->draw(cells, 13, 24);
    p.say('1');
    p.await_go();
    cells[19][3] = 'Z';
    t->draw(cells, 13, 24);
    p.say('2');
    p.await_go();
    t->draw(cells, 13, 24);
    p.say('3');
    p.await_go();
    t->finish();
    return 0;
  });
  ASSERT_TRUE(child.await('1'));
  const std::string first = child.take_output();
  EXPECT_NE(first.find("Programme de Controle GPS"), std::string::npos);
  // Glyphs of bytes that would be controls on the terminal, and of bytes
  // above 127, in UTF-8.
  for (const char* glyph : {"\u263A", "\u2022", "\u25D9", "\u266A", "\u2190", "\u2302", "\u00E9",
                            "\u00B0", "\u25A0"}) {
    EXPECT_NE(first.find(glyph), std::string::npos) << glyph;
  }
  for (char control : {'\0', '\x07', '\x7f'}) {
    EXPECT_EQ(first.find(control), std::string::npos) << "byte " << int(control) << " went out raw";
  }
  EXPECT_NE(first.find("LOIN"), std::string::npos);

  child.go();
  ASSERT_TRUE(child.await('2'));
  const std::string second = child.take_output();
  EXPECT_NE(second.find('Z'), std::string::npos);
  for (const char* unchanged : {"Programme", "ABC", "EFGH", "LOIN", "\u263A"}) {
    EXPECT_EQ(second.find(unchanged), std::string::npos) << unchanged << " sent again";
  }

  child.go();
  ASSERT_TRUE(child.await('3'));
  EXPECT_EQ(child.take_output(), "") << "the same screen again sends nothing";
  child.go();
  EXPECT_EQ(child.exit_status(), 0);
}

// The terminal at start is left as found, content and cursor, until the
// program writes something: a command run before that prints where the
// terminal's cursor stood. (The byte strings are xterm's.)
TEST(CursesTerminal, LeavesTheScreenAsFoundUntilTheFirstWrite) {
  PtyChild child({}, [](const Pacer& p) {
    auto t = open_terminal();
    if (!t->live()) return 100;
    ScreenCells nothing{};  // the model at start: every byte 0
    t->draw(nothing, 1, 1);
    p.say('1');
    p.await_go();
    t->suspend();
    p.say('2');
    p.await_go();
    t->resume();
    t->draw(nothing, 1, 1);
    t->model_cleared();
    t->draw(sample_cells(), 5, 5);
    p.say('3');
    p.await_go();
    t->finish();
    return 0;
  });
  const std::string save_cursor = "\x1b" "7";
  const std::string restore_cursor = "\x1b" "8";
  const std::string normal_screen = "\x1b[?1049l\x1b[23;0;0t";
  ASSERT_TRUE(child.await('1'));
  const std::string opened = child.take_output();
  EXPECT_TRUE(opened.starts_with(save_cursor)) << ::testing::PrintToString(opened);
  EXPECT_TRUE(opened.ends_with(normal_screen)) << "something sent to the screen as found: "
                                               << ::testing::PrintToString(opened);
  child.go();
  ASSERT_TRUE(child.await('2'));
  EXPECT_TRUE(child.take_output().ends_with(restore_cursor));
  child.go();
  ASSERT_TRUE(child.await('3'));
  const std::string written = child.take_output();
  // Once the model has been cleared, the first write clears the screen.
  const std::string on_own = written.substr(written.rfind(normal_screen));
  EXPECT_NE(on_own.find("\x1b[H\x1b[2J"), std::string::npos) << "not cleared for the first write";
  EXPECT_NE(on_own.find("Programme"), std::string::npos);
  child.go();
  EXPECT_EQ(child.exit_status(), 0);
}

// Until the model is first cleared it is drawn over the screen as found:
// only the cells it wrote are sent, nothing is erased, and its cursor
// starts where the terminal says its own stands (row 1, column 1 when the
// terminal does not answer).
TEST(CursesTerminal, DrawsOverTheScreenAsFoundFromItsCursor) {
  const struct {
    const char* name;
    const char* reply;  // to the cursor position request, or null
    int row, col;
  } cases[] = {
      {"the terminal tells", "\x1b[4;7R", 4, 7},
      {"a key typed before the answer", "x\x1b[12;1R", 12, 1},
      {"beyond the 80 x 25 screen", "\x1b[40;100R", 25, 80},
      {"no answer", nullptr, 1, 1},
  };
  for (const auto& c : cases) {
    PtyChild child({}, [](const Pacer& p) {
      auto t = open_terminal();
      if (!t->live()) return 100;
      int row = 0, col = 0;
      t->start_cursor(&row, &col);
      p.say(static_cast<char>('A' + row));
      p.say(static_cast<char>('A' + col % 64));
      p.await_go();
      ScreenCells cells{};
      put(cells, 5, 1, "Erreur 53  au cpt-pgm : 104");
      t->draw(cells, 5, 28);
      p.say('D');
      p.await_go();
      t->finish();
      return 0;
    });
    if (c.reply) {
      ASSERT_TRUE(child.await_output("\x1b[6n")) << c.name;
      child.type(c.reply);
    }
    ASSERT_TRUE(child.await(static_cast<char>('A' + c.row))) << c.name;
    ASSERT_TRUE(child.await(static_cast<char>('A' + c.col % 64))) << c.name;
    child.take_output();
    child.go();
    ASSERT_TRUE(child.await('D')) << c.name;
    const std::string drawn = child.take_output();
    EXPECT_NE(drawn.find("Erreur 53  au cpt-pgm : 104"), std::string::npos) << c.name;
    for (const char* erase : {"\x1b[2J", "\x1b[J", "\x1b[K", "\x1b[1K", "\x1b[2K"}) {
      EXPECT_EQ(drawn.find(erase), std::string::npos)
          << c.name << ": erased " << ::testing::PrintToString(drawn);
    }
    child.go();
    EXPECT_EQ(child.exit_status(), 0) << c.name;
  }
}

// A command gets a cooked terminal with the cursor at the model's place;
// keys typed while it runs are not the controller's, and the screen comes
// back whole afterwards.
TEST(CursesTerminal, HandsTheTerminalToACommandAndTakesItBack) {
  PtyChild child({}, [](const Pacer& p) {
    marks::arm_f1();
    auto t = open_terminal();
    if (!t->live()) return 100;
    ScreenCells cells = sample_cells();
    t->draw(cells, 13, 24);
    p.say('1');
    p.await_go();
    t->suspend();
    termios tio{};
    ::tcgetattr(STDIN_FILENO, &tio);
    const bool cooked = (tio.c_lflag & ICANON) && (tio.c_lflag & ECHO) && (tio.c_lflag & ISIG);
    p.say(cooked ? 'S' : 's');
    p.await_go();  // the test types F1 now
    t->resume();
    ::tcgetattr(STDIN_FILENO, &tio);
    if (tio.c_lflag & (ICANON | ECHO | ISIG)) return 102;
    t->draw(cells, 13, 24);
    return count_f1_until_break(p, *t);
  });
  ASSERT_TRUE(child.await('1'));
  child.take_output();
  child.go();
  ASSERT_TRUE(child.await('S')) << "the terminal is not cooked for the command";
  const std::string handed = child.take_output();
  EXPECT_TRUE(handed.ends_with("\x1b[13;24H")) << "cursor not at the model's place";
  child.type("\x1bOP");
  child.go();
  ASSERT_TRUE(child.await('R'));
  const std::string back = child.take_output();
  EXPECT_NE(back.find("Programme de Controle GPS"), std::string::npos) << "not repainted";
  EXPECT_NE(back.find("LOIN"), std::string::npos) << "not repainted";
  child.type("\x03");
  EXPECT_EQ(child.exit_status(), 0) << "F1 typed during the command was acted on";
}

TEST(CursesTerminal, KeysTypedOnTheTerminal) {
  // Under "screen" curses knows F1 alone, so the modified forms reach the
  // decoder raw; under xterm curses decodes them itself.
  const struct {
    const char* term;
    std::string keys;
    int f1;
  } cases[] = {
      {"xterm-256color", "\x1bOP", 1},       {"xterm-256color", "\x1b[1;2P", 1},
      {"xterm-256color", "\x1b[1;5P", 1},    {"xterm-256color", "\x1b[1;3P", 1},
      {"xterm-256color", "\x1b[1;4P", 1},    {"xterm-256color", "\x1b[1;6P", 1},
      {"xterm-256color", "\x1b[11~", 1},     {"xterm-256color", "\x1bOQ", 0},
      {"xterm-256color", "x", 0},            {"xterm-256color", "\x1b[1;", 0},
      {"screen", "\x1bOP", 1},               {"screen", "\x1b[1;2P", 1},
      {"screen", "\x1b[1;5P", 1},            {"screen", "\x1b[[A", 1},
      {"screen", "\x1b[1;2Q", 0},
  };
  for (const auto& c : cases) {
    PtyChild child({c.term}, [](const Pacer& p) {
      marks::arm_f1();
      auto t = open_terminal();
      if (!t->live()) return 100;
      t->draw(blank_cells(), 1, 1);
      return count_f1_until_break(p, *t);
    });
    ASSERT_TRUE(child.await('R'));
    child.type(c.keys);
    child.type("\x03");
    EXPECT_EQ(child.exit_status(), c.f1) << c.term << " keys " << ::testing::PrintToString(c.keys);
  }
}

TEST(CursesTerminal, RepaintsWhenTheWindowGrows) {
  PtyChild child({"xterm-256color", false, 20, 60}, [](const Pacer& p) {
    auto t = open_terminal();
    if (!t->live()) return 100;
    t->draw(sample_cells(), 1, 1);
    return count_f1_until_break(p, *t);
  });
  ASSERT_TRUE(child.await('R'));
  const std::string small = child.take_output();
  EXPECT_NE(small.find("Programme"), std::string::npos);
  EXPECT_EQ(small.find("LOIN"), std::string::npos) << "drawn outside a 60 x 20 window";
  child.set_size(30, 100);  // the kernel signals the change to the child
  EXPECT_TRUE(child.await_output("LOIN"));
  EXPECT_NE(child.take_output().find("Programme"), std::string::npos) << "not repainted whole";
  child.type("\x03");
  EXPECT_EQ(child.exit_status(), 0);
}

// The line goes away (the master side closes): the run goes on headless,
// and nothing it does to the terminal afterwards ends it.
TEST(CursesTerminal, HangUpLeavesTheRunGoing) {
  PtyChild child({}, [](const Pacer& p) {
    auto t = open_terminal();
    if (!t->live()) return 100;
    ScreenCells cells = sample_cells();
    t->draw(cells, 1, 1);
    p.say('1');
    for (int i = 0; i < 400 && t->live(); ++i) t->wait(50);
    if (t->live()) return 101;
    cells[0][0] = 'X';
    t->draw(cells, 1, 1);
    t->beep();
    t->suspend();
    t->resume();
    t->wait(0);
    t->finish();
    return 0;
  });
  ASSERT_TRUE(child.await('1'));
  child.hang_up();
  EXPECT_EQ(child.exit_status(), 0);
}

// A signal that sets a mark ends a wait, on a live terminal and headless.
TEST(CursesTerminal, SignalEndsTheWait) {
  for (bool headless : {false, true}) {
    PtyChild child({"xterm-256color", headless}, [](const Pacer& p) {
      auto t = open_terminal();
      p.say('W');
      t->wait(60000);
      return marks::take_break() ? 1 : 0;
    });
    ASSERT_TRUE(child.await('W'));
    ::kill(child.pid(), SIGINT);
    EXPECT_EQ(child.exit_status(), 1) << (headless ? "headless" : "live");
  }
}

}  // namespace
}  // namespace qiv
