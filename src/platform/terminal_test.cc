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
#include "testing/pty_child.h"

namespace qiv {
namespace {

using testing::Pacer;
using testing::PtyChild;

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
    t.wait(Deadline::after_ms(50));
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
  for (const char* glyph :
       {"\u263A", "\u2022", "\u25D9", "\u266A", "\u2190", "\u2302", "\u00E9", "\u00B0", "\u25A0"}) {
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
  const std::string save_cursor =
      "\x1b"
      "7";
  const std::string restore_cursor =
      "\x1b"
      "8";
  const std::string normal_screen = "\x1b[?1049l\x1b[23;0;0t";
  ASSERT_TRUE(child.await('1'));
  const std::string opened = child.take_output();
  EXPECT_TRUE(opened.starts_with(save_cursor)) << ::testing::PrintToString(opened);
  EXPECT_TRUE(opened.ends_with(normal_screen))
      << "something sent to the screen as found: " << ::testing::PrintToString(opened);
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
    PtyChild child({.answers_cursor = false}, [](const Pacer& p) {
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

// A command gets the screen, with the cursor at the model's place; the
// keyboard stays in the controller's mode: nothing typed is echoed, makes a
// signal (Ctrl+Z does not stop the child, Ctrl+\ does not end it) or holds
// the output. A key typed before the command is the controller's (F1 is
// marked); those typed meanwhile are the command's: Ctrl+C is reported as
// its break, F1 and the rest are dropped, and no mark is set. Afterwards
// whatever the command's bytes left is undone, a control string never
// ended first, and the screen is painted whole again.
TEST(CursesTerminal, LendsTheScreenToACommandWithItsKeys) {
  PtyChild child({}, [](const Pacer& p) {
    marks::arm_f1();
    termios found{};
    ::tcgetattr(STDIN_FILENO, &found);
    auto t = open_terminal();
    if (!t->live()) return 100;
    ScreenCells cells = sample_cells();
    t->draw(cells, 13, 24);
    p.say('1');
    p.await_go();  // the test has typed F1
    pollfd typed{STDIN_FILENO, POLLIN, 0};
    ::poll(&typed, 1, 5000);
    t->suspend();
    const bool before_is_ours = marks::take_f1();
    termios tio{};
    ::tcgetattr(STDIN_FILENO, &tio);
    const bool own_mode = !(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) &&
                          !(tio.c_iflag & IXON) && tio.c_oflag == found.c_oflag &&
                          t->key_fd() == STDIN_FILENO;
    // A command that puts the terminal back in line mode with echo gets
    // the controller's mode back at the next look at the keys.
    termios cooked = tio;
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &cooked);
    t->take_keys();
    ::tcgetattr(STDIN_FILENO, &tio);
    const bool kept = !(tio.c_lflag & (ICANON | ECHO | ISIG));
    p.say(own_mode && kept ? 'S' : 's');
    p.say(before_is_ours ? 'K' : 'k');
    p.await_go();  // the test has typed its keys
    bool interrupt = false;
    for (int i = 0; i < 400 && !interrupt; ++i) {
      pollfd fd{t->key_fd(), POLLIN, 0};
      ::poll(&fd, 1, 50);
      const keys::Taken taken = t->take_keys();
      if (!taken.live) return 101;
      interrupt = taken.interrupt;
    }
    p.say(interrupt ? 'C' : 'c');
    p.say(!marks::f1_pending() && !marks::break_pending() ? 'N' : 'n');
    p.await_go();
    t->resume();
    if (t->key_fd() != -1 || t->take_keys().live) return 102;
    ::tcgetattr(STDIN_FILENO, &tio);
    if (tio.c_lflag & (ICANON | ECHO | ISIG)) return 103;
    t->draw(cells, 13, 24);
    return count_f1_until_break(p, *t);
  });
  ASSERT_TRUE(child.await('1'));
  child.take_output();
  child.type("\x1bOP");
  child.go();
  ASSERT_TRUE(child.await('S')) << "the keyboard is not in the controller's mode for the command";
  ASSERT_TRUE(child.await('K')) << "F1 typed before the command was not the controller's";
  const std::string handed = child.take_output();
  EXPECT_TRUE(handed.ends_with("\x1b[13;24H")) << "cursor not at the model's place";
  // F1 first, so that it has been read once Ctrl+C is.
  child.type("\x1bOP\x1a\x1c\x13qzkx\x03");
  child.go();
  ASSERT_TRUE(child.await('C')) << "Ctrl+C typed during the command was not its break";
  ASSERT_TRUE(child.await('N')) << "a key typed during the command set a mark of the controller's";
  EXPECT_EQ(child.take_output().find("qzkx"), std::string::npos) << "keys echoed";
  child.go();
  ASSERT_TRUE(child.await('R'));
  const std::string back = child.take_output();
  EXPECT_TRUE(back.starts_with("\x18\x1b\\")) << "a control string left open is not ended first: "
                                              << ::testing::PrintToString(back.substr(0, 16));
  for (const char* repair : {"\x1b[1;25r", "\x1b[?7h", "\x1b(B", "\x1b[?1049l"}) {
    EXPECT_NE(back.find(repair), std::string::npos) << ::testing::PrintToString(repair);
  }
  EXPECT_NE(back.find("Programme de Controle GPS"), std::string::npos) << "not repainted";
  EXPECT_NE(back.find("LOIN"), std::string::npos) << "not repainted";
  child.type("\x1bOP\x03");
  EXPECT_EQ(child.exit_status(), 1) << "F1 after the command was not acted on once";
}

// A controller started again on a terminal whose foreground job is gone (a
// run killed while one of its commands held the terminal) takes the
// terminal back and reads its keys; one started while a live job holds the
// terminal runs headless. Neither is ever stopped by the terminal.
TEST(CursesTerminal, TakesBackATerminalLeftToAJobThatIsGone) {
  for (bool job_gone : {true, false}) {
    SCOPED_TRACE(job_gone ? "the job is gone" : "a live job holds the terminal");
    PtyChild child({}, [job_gone](const Pacer& p) {
      // A job of this session holds the terminal.
      const pid_t job = ::fork();
      if (job == 0) {
        ::setpgid(0, 0);
        ::pause();
        ::_exit(0);
      }
      ::setpgid(job, job);
      if (::tcsetpgrp(STDIN_FILENO, job) != 0) return 110;
      if (job_gone) {
        ::kill(job, SIGKILL);
        ::waitpid(job, nullptr, 0);
      }
      // The controller, in a group of its own in the same session, as a
      // controller started again by a job-control shell is.
      const pid_t controller = ::fork();
      if (controller == 0) {
        ::setpgid(0, 0);
        marks::install_signal_handlers();
        marks::arm_f1();
        auto t = open_terminal();
        p.say(t->live() ? 'L' : 'H');
        if (!t->live()) ::_exit(0);
        t->draw(blank_cells(), 1, 1);
        ::_exit(count_f1_until_break(p, *t));
      }
      ::setpgid(controller, controller);
      int status = 0;
      ::waitpid(controller, &status, WUNTRACED);
      if (WIFSTOPPED(status)) ::kill(controller, SIGKILL);
      if (!job_gone) {
        ::kill(job, SIGKILL);
        ::waitpid(job, nullptr, 0);
      }
      if (WIFSTOPPED(status)) return 120 + WSTOPSIG(status) % 100;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 119;
    });
    // 120 and up: the controller was stopped, by that signal less 120.
    if (!child.await(job_gone ? 'L' : 'H')) {
      ADD_FAILURE() << "the child ended with " << child.exit_status();
      continue;
    }
    if (job_gone) {
      ASSERT_TRUE(child.await('R'));
      child.type("\x1bOP\x03");
      EXPECT_EQ(child.exit_status(), 1);
    } else {
      EXPECT_EQ(child.exit_status(), 0);
      EXPECT_EQ(child.take_output(), "") << "a background job wrote on the terminal";
    }
  }
}

TEST(CursesTerminal, KeysTypedOnTheTerminal) {
  // Under "screen" curses knows F1 alone, so the modified forms reach the
  // decoder raw; under xterm curses decodes them itself.
  const struct {
    const char* term;
    std::string keys;
    int f1;
  } cases[] = {
      {"xterm-256color", "\x1bOP", 1},
      {"xterm-256color", "\x1b[1;2P", 1},
      {"xterm-256color", "\x1b[1;5P", 1},
      {"xterm-256color", "\x1b[1;3P", 1},
      {"xterm-256color", "\x1b[1;4P", 1},
      {"xterm-256color", "\x1b[1;6P", 1},
      {"xterm-256color", "\x1b[11~", 1},
      {"xterm-256color", "\x1bOQ", 0},
      {"xterm-256color", "x", 0},
      {"xterm-256color", "\x1b[1;", 0},
      {"screen", "\x1bOP", 1},
      {"screen", "\x1b[1;2P", 1},
      {"screen", "\x1b[1;5P", 1},
      {"screen", "\x1b[[A", 1},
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
    for (int i = 0; i < 400 && t->live(); ++i) t->wait(Deadline::after_ms(50));
    if (t->live()) return 101;
    cells[0][0] = 'X';
    t->draw(cells, 1, 1);
    t->beep();
    t->suspend();
    t->resume();
    t->wait(Deadline::after_ms(0));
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
      t->wait(Deadline::after_ms(60000));
      return marks::take_break() ? 1 : 0;
    });
    ASSERT_TRUE(child.await('W'));
    ::kill(child.pid(), SIGINT);
    EXPECT_EQ(child.exit_status(), 1) << (headless ? "headless" : "live");
  }
}

}  // namespace
}  // namespace qiv
