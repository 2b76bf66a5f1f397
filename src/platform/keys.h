// The keys the controller listens to on a terminal: F1 (any modifier) for
// the F1 trap and Ctrl+C for the break mark. Everything else is dropped.
//
// Curses decodes the function keys its terminal description lists; the
// decoder (keys.cc) reads the raw escape sequences it leaves undecoded, in the
// forms that xterm, tmux, rxvt and the Linux console send for F1.
#pragma once

#include <cstdint>
#include <string>

namespace qiv::keys {

// What one key press means to the controller.
enum class Key { kNone, kF1, kBreak };

// What a look at the keys typed while a command runs found (they are the
// command's, never the controller's: Terminal::take_keys).
struct Taken {
  bool live = false;       // false: the terminal has gone, nothing more to read
  bool interrupt = false;  // Ctrl+C was among them: the command's break
};

// True when curses' function key number `n` (KEY_F(n)) is F1 under some
// modifier: curses numbers F1 as 1 plain, 13 with Shift, 25 Ctrl, 37
// Ctrl+Shift, 49 Alt and 61 Alt+Shift.
bool is_f1_function_key(int n);

// Reads input bytes one at a time and tells when a complete key is F1 or
// Ctrl+C. An escape sequence is held until it is complete; a byte that
// cannot continue it ends it unrecognised and is then read as a key of its
// own, so Ctrl+C is never swallowed by a half-sequence.
class Decoder {
 public:
  // Takes the next byte; returns the key it completes (kNone while a
  // sequence is still open, or for any key other than F1 and Ctrl+C).
  Key feed(std::uint8_t byte);
  // Forgets a sequence in progress: the input ran dry, or curses decoded a
  // key of its own in between, so what was held cannot be completed.
  void reset();

 private:
  std::string pending_;  // an escape sequence so far, ESC first
};

}  // namespace qiv::keys
