// The curses terminal.
//
// This is the only file that includes curses: its headers define macros
// with everyday names (lines, columns, tab, ...), so every other header is
// included first and nothing of curses leaks into the rest of the program.
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/cp437.h"
#include "platform/event_wait.h"
#include "platform/file_system.h"
#include "platform/keys.h"
#include "platform/marks.h"
#include "platform/terminal.h"

// ---------------------------------------------------------------------------
// The curses terminal

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <term.h>

namespace qiv {
namespace {

constexpr int kRows = 25;
constexpr int kCols = 80;

// Sequences from a terminal arrive together; a lone ESC need not hold the
// wait for curses' default second.
constexpr int kEscapeDelayMs = 25;

// Curses shows the glyphs through the locale's multibyte encoding. Only the
// character type is set, and to UTF-8 with no language: the rest of the
// program keeps the "C" rules for numbers and letters.
void use_utf8_characters() {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) return;
  if (std::setlocale(LC_CTYPE, "C.utf8") != nullptr) return;
  std::setlocale(LC_CTYPE, "");
}

// True when a string capability is in the terminal description (curses
// gives -1 for a name that is not a string capability).
bool present(const char* cap) { return cap != nullptr && cap != reinterpret_cast<char*>(-1); }

// The bytes of capability `cap` with its padding applied, ready to be
// written while curses is not the one writing; empty when absent.
std::string g_expanded;
int collect(int c) {
  g_expanded.push_back(static_cast<char>(c));
  return c;
}
std::string expanded(const char* cap) {
  g_expanded.clear();
  if (present(cap)) ::tputs(cap, 1, collect);
  std::string out;
  out.swap(g_expanded);
  return out;
}

// How long the terminal has to tell where its cursor is.
constexpr int kCursorReplyMs = 250;

// Asks the terminal where its cursor stands (the description's "u7", whose
// reply is "ESC [ row ; col R"), keys aside. Leaves *row and *col as they
// are when the terminal cannot be asked or does not answer in time.
void ask_cursor_position(int in_fd, int out_fd, int* row, int* col) {
  const char* ask = ::tigetstr("u7");
  if (!present(ask)) return;
  termios saved{};
  if (::tcgetattr(in_fd, &saved) != 0) return;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  if (::tcsetattr(in_fd, TCSANOW, &quiet) != 0) return;
  (void)write_all(out_fd, expanded(ask));
  std::string reply;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCursorReplyMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const Woken woken = wait_for_input(in_fd, Deadline::after_ms(left.count()));
    if (!woken.input && !woken.input_gone) break;
    char buf[64];
    const ssize_t n = ::read(in_fd, buf, sizeof buf);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
    const std::size_t at = reply.rfind("\x1b[");
    if (at == std::string::npos) continue;
    int r = 0, c = 0;
    char end = 0;
    if (std::sscanf(reply.c_str() + at, "\x1b[%d;%d%c", &r, &c, &end) == 3 && end == 'R') {
      if (r >= 1 && c >= 1) {
        *row = r;
        *col = c;
      }
      break;
    }
  }
  ::tcsetattr(in_fd, TCSANOW, &saved);
}

// True when this process may use the terminal `fd`: its group is the
// terminal's foreground job, or the terminal is not its controlling one (no
// job control then). A foreground job with no process left in it (a run
// killed while one of its commands held the terminal) is taken over; a live
// one is left alone: this process is then a background job, which would be
// stopped, or refused, at its first read or change of the terminal's modes.
bool hold_terminal(int fd) {
  const pid_t foreground = ::tcgetpgrp(fd);
  if (foreground < 0) return errno == ENOTTY;
  const pid_t own = ::getpgrp();
  if (foreground == own) return true;
  if (foreground > 0 && (::kill(-foreground, 0) == 0 || errno != ESRCH)) return false;
  // Taking the terminal as a background job would stop this process, unless
  // SIGTTOU is ignored meanwhile.
  struct sigaction ignore = {}, old;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGTTOU, &ignore, &old);
  const bool taken = ::tcsetpgrp(fd, own) == 0;
  ::sigaction(SIGTTOU, &old, nullptr);
  return taken;
}

// The terminal's mode while a command runs: the mode found at start, for
// the command's output as the terminal always shows it, but with the keys
// this program's alone: no echo, no line editing, no key that makes a
// signal, no flow control (a Ctrl+S would hold the command's output), and
// a read that never waits.
termios command_mode(const termios& found) {
  termios mode = found;
  mode.c_lflag &=
      ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN | TOSTOP);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  return mode;
}

// True when `a` reads the keys as `b` does (the settings command_mode sets).
bool same_key_mode(const termios& a, const termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
         a.c_cc[VTIME] == b.c_cc[VTIME];
}

// True when the terminal description for TERM can place the cursor and
// clear the screen; a "dumb" terminal would only scroll garbage. A usable
// terminal is then told to remember where its cursor stands, before curses
// sends anything: until the program first writes on the screen, the cursor
// goes back there whenever the terminal is handed over. It is also asked
// where that is (*row, *col from 1), for the model to start there.
bool usable_terminal_type(int in_fd, int out_fd, int* row, int* col) {
  int status = 0;
  if (::setupterm(nullptr, out_fd, &status) != OK) return false;
  const bool usable = present(::tigetstr("cup")) && present(::tigetstr("clear"));
  if (usable) {
    (void)write_all(out_fd, expanded(::tigetstr("sc")));
    ask_cursor_position(in_fd, out_fd, row, col);
  }
  ::del_curterm(cur_term);
  return usable;
}

// True when every cell shows a blank (bytes 0 and 32 look the same).
bool blank(const ScreenCells& cells) {
  for (const auto& row : cells) {
    for (std::uint8_t b : row) {
      if (b != 0x00 && b != 0x20) return false;
    }
  }
  return true;
}

class CursesTerminal : public Terminal {
 public:
  // `leave_alternate` takes the terminal back from the alternate screen,
  // `back_to_start` puts the cursor back where it stood at start (each
  // empty when the terminal has no such thing).
  // `reset` is the terminal's own reset strings, sent after each command
  // once the model covers the screen. (`start_row`, `start_col`) is where
  // the cursor stood at start, from 1. `found` is the terminal's mode at
  // start, whose output settings commands keep.
  CursesTerminal(SCREEN* screen, int in_fd, int out_fd, std::string leave_alternate,
                 std::string back_to_start, std::string reset, int start_row, int start_col,
                 const termios& found)
      : screen_(screen),
        in_fd_(in_fd),
        out_fd_(out_fd),
        leave_alternate_(std::move(leave_alternate)),
        back_to_start_(std::move(back_to_start)),
        reset_(std::move(reset)),
        start_row_(std::clamp(start_row, 1, kRows)),
        start_col_(std::clamp(start_col, 1, kCols)),
        command_mode_(command_mode(found)) {
    for (int b = 0; b < 256; ++b) {
      wchar_t text[2] = {static_cast<wchar_t>(cp437::to_unicode(static_cast<std::uint8_t>(b))),
                         L'\0'};
      ::setcchar(&glyphs_[b], text, A_NORMAL, 0, nullptr);
    }
    settle_on_own_screen();
  }

  ~CursesTerminal() override {
    finish();
    ::delscreen(screen_);
  }

  // Only the cells that differ from what was drawn before go to curses,
  // which then sends only what changed on the terminal itself.
  void draw(const ScreenCells& cells, int row, int col) override {
    model_ = cells;
    row_ = row;
    col_ = col;
    have_model_ = true;
    if (showing()) paint();
  }

  void suspend() override {
    if (!showing()) return;
    // What was typed before the command is the controller's.
    read_keys(false);
    if (!showing()) return;
    ::def_prog_mode();
    ::endwin();
    suspended_ = true;
    // The keys stay this program's, read in take_keys(); output held by a
    // Ctrl+S typed before would hold the command too.
    ::tcsetattr(in_fd_, TCSANOW, &command_mode_);
    ::tcflow(out_fd_, TCOON);
    // endwin leaves the cursor on the last line; the command's output
    // belongs at the controller's own cursor, which is the one found at
    // start as long as nothing has been written on the screen.
    if (painted_) {
      place_cursor_directly(clamp_row(row_ - 1), clamp_col(col_ - 1));
    } else {
      (void)write_all(out_fd_, back_to_start_);
    }
  }

  int key_fd() const override { return live_ && !finished_ && suspended_ ? in_fd_ : -1; }

  // Reads only what a look at the input finds there, so it never waits,
  // whatever mode a command may have put the terminal in; a command that
  // changed how the keys are read gets the controller's mode back first.
  keys::Taken take_keys() override {
    keys::Taken taken;
    if (key_fd() < 0) return taken;
    termios now{};
    if (::tcgetattr(in_fd_, &now) == 0 && !same_key_mode(now, command_mode_)) {
      ::tcsetattr(in_fd_, TCSANOW, &command_mode_);
    }
    for (;;) {
      const Woken woken = wait_for_input(in_fd_, Deadline::after_ms(0));
      if (woken.input_gone) {
        hang_up();
        break;
      }
      if (!woken.input) break;
      char buf[256];
      const ssize_t n = ::read(in_fd_, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        hang_up();
        break;
      }
      // 0: an end of input typed in a line mode, or nothing left.
      if (n == 0) break;
      // The command's keys: Ctrl+C is its break, the rest is dropped.
      for (ssize_t i = 0; i < n; ++i) {
        if (decoder_.feed(static_cast<unsigned char>(buf[i])) == keys::Key::kBreak)
          taken.interrupt = true;
      }
    }
    decoder_.reset();
    taken.live = live_;
    return taken;
  }

  void resume() override {
    if (!live_ || finished_ || !suspended_) return;
    take_keys();
    suspended_ = false;
    if (!live_) return;
    // Whatever the command's bytes left on the terminal is undone before
    // curses takes over again and repaints the model. The reset strings may
    // clear the screen, so the screen found at start is spared them.
    (void)write_all(out_fd_, repair());
    if (!found_screen_) (void)write_all(out_fd_, reset_);
    ::reset_prog_mode();
    ::flushinp();
    decoder_.reset();
    settle_on_own_screen();
    if (hung_up_now()) hang_up();
  }

  void beep() override {
    if (showing()) ::beep();
  }

  void finish() override {
    if (finished_) return;
    finished_ = true;
    if (!live_ || suspended_) return;
    ::endwin();
    if (!painted_) {
      (void)write_all(out_fd_, back_to_start_);
      return;
    }
    // What the controller prints next starts on a line of its own, below
    // the screen when the terminal is taller than it.
    const int below = std::min(kRows, LINES);
    if (below < LINES) {
      place_cursor_directly(below, 0);
    } else {
      place_cursor_directly(LINES - 1, 0);
      (void)write_all(out_fd_, "\r\n");
    }
  }

  bool live() const override { return live_; }

  void start_cursor(int* row, int* col) const override {
    *row = start_row_;
    *col = start_col_;
  }

  void model_cleared() override {
    if (!found_screen_) return;
    found_screen_ = false;
    // The next draw clears the terminal and paints the model whole.
    drawn_valid_ = false;
    if (showing()) ::clearok(::curscr, TRUE);
  }

 private:
  // Curses owns the terminal and the model is drawn on it.
  bool showing() const { return live_ && !suspended_ && !finished_; }

  // The keys of the pause (Terminal::wait), read through curses.
  int shown_key_fd() const override { return showing() ? in_fd_ : -1; }

  void take_shown_keys(const Woken& woken) override {
    if (!showing()) return;
    if (woken.interrupted || woken.failed) {
      // A signal: the marks it set are the caller's to look at. A change of
      // window size is a signal too, which curses reports as a key.
      if (woken.interrupted) read_keys(false);
    } else if (woken.input_gone) {
      hang_up();
    } else if (woken.input) {
      read_keys(true);
    } else {
      // A change of window size signalled outside the wait did not wake
      // it; curses still holds it and reports it as a key.
      read_keys(false);
    }
  }

  int clamp_row(int r) const { return std::clamp(r, 0, std::max(0, std::min(kRows, LINES) - 1)); }
  int clamp_col(int c) const { return std::clamp(c, 0, std::max(0, std::min(kCols, COLS) - 1)); }

  void paint() {
    // The screen at start is the terminal as found, content and cursor: it
    // is not cleared for a model that holds nothing yet.
    if (!painted_) {
      if (blank(model_)) return;
      painted_ = true;
    }
    const int rows = std::min(kRows, LINES);
    const int cols = std::min(kCols, COLS);
    const bool all = !drawn_valid_;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const std::uint8_t b = model_[r][c];
        if (all || drawn_[r][c] != b) ::mvwadd_wch(::stdscr, r, c, &glyphs_[b]);
      }
    }
    // Cells cut off by a small terminal count as drawn: a larger window
    // comes with a full repaint anyway.
    drawn_ = model_;
    drawn_valid_ = true;
    ::wmove(::stdscr, clamp_row(row_ - 1), clamp_col(col_ - 1));
    ::wrefresh(::stdscr);
  }

  // Takes every key typed so far. `expect_input`: the wait said there was
  // input, so finding none means end of file.
  void read_keys(bool expect_input) {
    bool got = false;
    for (;;) {
      const int ch = ::wgetch(::stdscr);
      if (ch == ERR) break;
      got = true;
      take_key(ch);
      if (!live_) return;
    }
    // Sequences do not span reads: a key's bytes come in one piece, and a
    // leftover ESC must not join later keys into a false F1.
    decoder_.reset();
    if (expect_input && !got) check_end_of_input();
  }

  void take_key(int ch) {
    if (ch == KEY_RESIZE) {
      decoder_.reset();
      drawn_valid_ = false;
      ::clearok(::curscr, TRUE);
      if (have_model_) paint();
      return;
    }
    if (ch >= KEY_MIN) {
      decoder_.reset();
      if (ch >= KEY_F0 && ch <= KEY_F(63) && keys::is_f1_function_key(ch - KEY_F0)) {
        marks::set_f1();
      }
      return;
    }
    if (ch < 0 || ch > 0xFF) return;
    take_byte(static_cast<std::uint8_t>(ch));
  }

  // A byte of a key as the terminal sent it.
  void take_byte(std::uint8_t b) {
    switch (decoder_.feed(b)) {
      case keys::Key::kF1: marks::set_f1(); break;
      case keys::Key::kBreak: marks::set_break(); break;
      case keys::Key::kNone: break;
    }
  }

  // The wait said readable and curses read nothing: either the line hung up
  // (read gives 0 or EIO) or bytes arrived in between, which are keys.
  void check_end_of_input() {
    const Woken woken = wait_for_input(in_fd_, Deadline::after_ms(0));
    if (woken.input_gone) {
      hang_up();
      return;
    }
    if (!woken.input) return;
    char buf[64];
    const ssize_t n = ::read(in_fd_, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
      hang_up();
      return;
    }
    for (ssize_t i = 0; i < n; ++i) take_byte(static_cast<unsigned char>(buf[i]));
    decoder_.reset();
  }

  // The bytes that undo what a command's output can leave on a terminal,
  // whatever it was in the middle of: CAN, then ST, end a control sequence
  // or control string never finished (which would swallow everything that
  // follows); then back to the normal screen, a scroll region of the whole
  // screen, autowrap on, the ordinary character sets (and UTF-8, in which
  // the glyphs are sent), no attribute, no insert mode and the cursor
  // shown. The terminal's own strings where its description has them, the
  // usual ones of a VT100 otherwise. Nothing here clears the screen.
  std::string repair() const {
    std::string out = "\x18\x1b\\";
    out += leave_alternate_.empty() ? std::string("\x1b[?1049l") : leave_alternate_;
    if (present(change_scroll_region)) {
      out += expanded(::tiparm(change_scroll_region, 0, std::max(1, LINES) - 1));
    } else {
      out += "\x1b[r";
    }
    if (present(enter_am_mode)) {
      out += expanded(enter_am_mode);
    } else if (auto_right_margin) {
      out += "\x1b[?7h";
    }
    out += "\x1b(B";
    out += expanded(ena_acs);
    out += "\x0f";
    if (utf8_) out += "\x1b%G";
    out += expanded(exit_attribute_mode);
    out += expanded(exit_insert_mode);
    out += expanded(cursor_normal);
    return out;
  }

  // Curses switches to the alternate screen whenever it starts or comes back
  // after endwin. Its update is let run on an empty window there, then the
  // terminal goes back to its own screen, the one the controller writes on:
  // what a command printed lands at the controller's cursor and the last
  // screen stays after the stop. The next draw clears that screen and
  // repaints the model. The update also takes in a new window size.
  // While the screen found at start is kept, curses is left believing the
  // screen blank, so that it sends only what the model wrote.
  void settle_on_own_screen() {
    if (!leave_alternate_.empty()) {
      ::werase(::stdscr);
      ::clearok(::curscr, TRUE);
      ::doupdate();  // flushes: the switch back follows it
      (void)write_all(out_fd_, leave_alternate_);
    }
    if (found_screen_) {
      ::werase(::stdscr);
      // Not even the clear curses makes at its first refresh.
      ::clearok(::curscr, FALSE);
      ::clearok(::stdscr, FALSE);
      // Where the cursor is, curses does not know after the switches: it is
      // told by an absolute move to the place found at start.
      ::mvcur(-1, -1, start_row_ - 1, start_col_ - 1);
    } else {
      ::clearok(::curscr, TRUE);
    }
    drawn_valid_ = false;
  }

  bool hung_up_now() const { return wait_for_input(in_fd_, Deadline::after_ms(0)).input_gone; }

  // The terminal went away: from now on nothing is drawn and waits sleep on
  // the wake pipe alone. Curses is not called again, its output would only
  // fail; the run itself goes on.
  void hang_up() { live_ = false; }

  // Moves the terminal's cursor while curses is not in charge of it.
  void place_cursor_directly(int r, int c) {
    if (!present(cursor_address)) return;
    const char* seq = ::tiparm(cursor_address, r, c);
    if (seq != nullptr) (void)write_all(out_fd_, seq);
  }

  SCREEN* screen_;
  int in_fd_;
  int out_fd_;
  std::string leave_alternate_;
  std::string back_to_start_;
  std::string reset_;
  int start_row_;
  int start_col_;
  termios command_mode_;
  // The glyphs go out in UTF-8 (use_utf8_characters took).
  bool utf8_ = std::string_view(::nl_langinfo(CODESET)) == "UTF-8";
  bool found_screen_ = true;  // the screen found at start is still kept
  bool live_ = true;
  bool suspended_ = false;
  bool finished_ = false;
  std::array<cchar_t, 256> glyphs_{};
  ScreenCells model_{};
  int row_ = 1;
  int col_ = 1;
  bool have_model_ = false;
  bool painted_ = false;  // something has been written on the screen
  ScreenCells drawn_{};
  bool drawn_valid_ = false;
  keys::Decoder decoder_;
};

}  // namespace

std::unique_ptr<Terminal> open_terminal() {
  const int in_fd = STDIN_FILENO;
  const int out_fd = STDOUT_FILENO;
  if (!::isatty(in_fd) || !::isatty(out_fd)) return headless_terminal();
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0') return headless_terminal();
  if (!hold_terminal(in_fd)) return headless_terminal();
  int start_row = 1, start_col = 1;
  if (!usable_terminal_type(in_fd, out_fd, &start_row, &start_col)) return headless_terminal();
  termios found{};
  if (::tcgetattr(in_fd, &found) != 0) return headless_terminal();

  use_utf8_characters();
  // newterm, not initscr: it returns null on failure instead of exiting.
  SCREEN* screen = ::newterm(nullptr, stdout, stdin);
  if (screen == nullptr) return headless_terminal();
  ::set_term(screen);

  ::raw();
  ::noecho();
  ::keypad(::stdscr, TRUE);
  ::nodelay(::stdscr, TRUE);
  ::intrflush(::stdscr, FALSE);
  ::leaveok(::stdscr, FALSE);
  ::scrollok(::stdscr, FALSE);
  ::set_escdelay(kEscapeDelayMs);
  ::curs_set(1);
  return std::make_unique<CursesTerminal>(
      screen, in_fd, out_fd, expanded(exit_ca_mode), expanded(restore_cursor),
      expanded(reset_1string) + expanded(reset_2string) + expanded(reset_3string), start_row,
      start_col, found);
}

}  // namespace qiv
