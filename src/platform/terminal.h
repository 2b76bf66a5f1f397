// The real display: the 80 x 25 screen model drawn on the controlling
// terminal, and the keyboard read from it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/event_wait.h"
#include "platform/keys.h"

namespace qiv {

// The characters of the 25 rows of 80 cells, row-major, in code page 437.
using ScreenCells = std::array<std::array<std::uint8_t, 80>, 25>;

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Shows `cells` with the cursor at (row, col), both from 1. Sends only
  // the cells that changed since the last draw.
  virtual void draw(const ScreenCells& cells, int row, int col) = 0;
  // The pause of a polling pass: blocks in the event wait (wait_for_pass)
  // until `until`, a key typed, a signal's mark or a setting of the system
  // clock (note_clock_step), whichever comes first. Keys read meanwhile set
  // the marks (F1 when armed, Ctrl+C as break); other keys are dropped.
  // Deadline::after_ms(0) only looks at the keys already typed.
  virtual void wait(Deadline until);
  // Lends the screen to a command: leaves the screen mode with the cursor at
  // the model's place, for the command's output. The keyboard stays this
  // program's, in its own mode: no key makes a signal, none is echoed, and
  // output never waits for a key (no flow control). The keys typed before,
  // still unread, are the controller's: they are taken first, as the pause
  // takes them (F1 when armed and Ctrl+C set their marks).
  virtual void suspend() = 0;
  // While the screen is lent (between suspend and resume): where the keys
  // arrive (-1: nowhere, nothing to read), and take_keys(), which takes
  // every key typed so far without ever waiting. These keys are the
  // command's, never the controller's: no mark is set; Ctrl+C is
  // reported (`interrupt`, the command's break), F1 and every other key are
  // dropped. A keyboard mode changed meanwhile (by the command) is put back
  // first. `live` is false once the terminal has gone: there is nothing
  // more to read.
  virtual int key_fd() const { return -1; }
  virtual keys::Taken take_keys() { return {}; }
  // Takes the screen back after a command: the keys typed meanwhile are
  // taken and dropped (a Ctrl+C among them came after the command's end),
  // then whatever the command's bytes left is undone (a control string
  // never ended, the alternate screen, a scroll region, autowrap off,
  // another character set; with the terminal's own reset strings too once
  // the model covers the screen), and the next draw repaints the whole
  // model.
  virtual void resume() = 0;
  // Sounds the bell.
  virtual void beep() = 0;
  // Leaves the screen mode for good; the terminal is as it was at start.
  virtual void finish() = 0;
  // False when nothing is drawn (no usable terminal).
  virtual bool live() const = 0;
  // Where the terminal's cursor stood at start, row and column from 1 and
  // within the 80 x 25 screen: the model's cursor starts there. (1, 1) when
  // nothing is drawn or the terminal did not tell.
  virtual void start_cursor(int* row, int* col) const {
    *row = 1;
    *col = 1;
  }
  // The model has been cleared: from now on it stands for the whole screen.
  // Until then the screen found at start is kept, and only the cells the
  // model has written are drawn over it.
  virtual void model_cleared() {}

 protected:
  // The keys' part of wait(): where they arrive while the model is shown
  // (-1: nowhere, nothing to read), and taking them once the wait has
  // ended, `woken` saying what it saw there.
  virtual int shown_key_fd() const { return -1; }
  virtual void take_shown_keys(const Woken&) {}
};

// The curses terminal on standard input/output when they are a usable
// terminal; otherwise a headless one that draws nothing and only waits.
std::unique_ptr<Terminal> open_terminal();

// A terminal that draws nothing; wait() looks at no keys.
std::unique_ptr<Terminal> headless_terminal();

}  // namespace qiv
