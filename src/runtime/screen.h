// The 80 x 25 text screen model.
//
// Rows and columns count from 1; row 1 is the top. Each cell holds a code
// page 437 byte and a display attribute (always 7 here, light grey on
// black). The cursor is where the next byte goes. Rows 1 to 24 form the
// scroll region; row 25 never scrolls. A byte written in column 80 of row 24
// or 25 as the last byte of an item sets the deferred wrap instead of moving:
// the cursor is then logically past the end of the row, and the next item or
// line end scrolls first. The model is the truth; the terminal only shows it.
//
// The model reaches the terminal in three places only, each drawing the
// whole model with its cursor: once a second, in the pause of the polling
// pass (Services::pause_until_next_second); before each command, which
// gets the terminal showing the screen as it stands (Commands::run); and at
// the program stop, before the terminal is given back (run_controller).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/terminal.h"
#include "runtime/value_format.h"

namespace qiv {

class Screen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;
  static constexpr std::uint8_t kAttribute = 7;

  // A blank screen, cursor at row 1, column 1.
  Screen();

  // All 25 rows blank; cursor to (1, 1); deferred wrap cleared.
  void clear();
  // Moves the cursor; clears the deferred wrap. Error 5 outside the screen
  // (the cursor then stays where it was).
  void place(int row, int col);
  // Shows an item by the wrap-before rule and the writing rules; control
  // codes inside it act. Takes the break mark first, also for an empty item:
  // if set, the item is not shown and the run stops (Stop::Cause::kBreak).
  void show(std::string_view text);
  // Shows the number print form as an item (the break mark as for show).
  void show_number(Register x);
  // The screen zone separator: blanks up to the next print zone, or a line
  // end when that zone would start at column 71 or later. Not an item: the
  // break mark is left alone. A pending deferred wrap is carried out first,
  // so the separator then counts from column 1 of row 24.
  void zone();
  // Line end: column 1 of the next row; on rows 24 and 25 the scroll region
  // scrolls and the cursor goes to row 24. A pending deferred wrap is
  // carried out first, so an 80-column line moves the cursor two rows on.
  void line_end();
  // Shows a text without the wrap-before rule and without taking the break
  // mark (the run-time error report). The other writing rules still hold.
  void show_unwrapped(std::string_view text);

  int row() const { return row_; }
  int col() const { return col_; }
  bool wrap_pending() const { return wrap_pending_; }
  std::uint8_t at(int row, int col) const { return cells_[row - 1][col - 1]; }
  std::uint8_t attribute_at(int row, int col) const { return attrs_[row - 1][col - 1]; }
  const ScreenCells& cells() const { return cells_; }

  // Row `row` as 80 bytes.
  std::string row_text(int row) const;
  // The whole screen as 25 lines of UTF-8 (glyphs of code page 437), each
  // with its trailing blanks removed and a '\n': the golden-screen form.
  // Bytes 0x00 and 0x20 both look blank and are both trimmed. No byte below
  // 0x20 other than the '\n', and no 0x7F, ever comes out.
  std::string render() const;
  // The non-blank rows only, as UTF-8 lines: what is left readable after
  // the program stop. A row counts when some cell is neither 0x00 nor 0x20.
  std::string render_nonblank() const;

  // Called for the bell (code 7). Default: nothing.
  void set_beep(std::function<void()> beep) { beep_ = std::move(beep); }
  // Called after each clearing of the screen (clear, or code 12). Default:
  // nothing.
  void set_on_clear(std::function<void()> cleared) { on_clear_ = std::move(cleared); }

 private:
  // Writes `text` from the cursor: carries out a pending deferred wrap when
  // the text is not empty, then each byte by the writing rules.
  void write_item(std::string_view text);
  // Writes one cell and advances; `more_follow` says whether further bytes
  // of the same item come, which decides between scrolling and the deferred
  // wrap at column 80 of rows 24 and 25.
  void put_byte(std::uint8_t b, bool more_follow);
  // Acts on control code `b`; returns false when `b` is not one.
  bool control(std::uint8_t b, bool more_follow);
  void carry_out_wrap();
  void scroll_up();
  // The cursor move of a line end, without the deferred wrap.
  void next_row();

  ScreenCells cells_{};
  ScreenCells attrs_{};
  int row_ = 1;
  int col_ = 1;
  bool wrap_pending_ = false;
  std::function<void()> beep_;
  std::function<void()> on_clear_;
};

}  // namespace qiv
