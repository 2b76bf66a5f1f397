#include "runtime/screen.h"

#include "platform/cp437.h"
#include "platform/marks.h"
#include "runtime/errors.h"

namespace qiv {
namespace {

constexpr std::uint8_t kBlank = 0x20;
constexpr int kLastScrollRow = 24;  // rows 1 to 24 scroll; row 25 stays

// Both look empty on the display.
bool blank_byte(std::uint8_t b) { return b == kBlank || b == 0x00; }

// Length of row `r` without its trailing blank-looking cells.
int used_length(const ScreenCells& cells, int r) {
  int n = Screen::kCols;
  while (n > 0 && blank_byte(cells[r][n - 1])) --n;
  return n;
}

std::string render_row(const ScreenCells& cells, int r) {
  const auto& row = cells[r];
  const std::string_view bytes(reinterpret_cast<const char*>(row.data()),
                               static_cast<std::size_t>(used_length(cells, r)));
  std::string line = cp437::to_utf8(bytes);
  line += '\n';
  return line;
}

}  // namespace

Screen::Screen() { clear(); }

void Screen::clear() {
  for (auto& row : cells_) row.fill(kBlank);
  for (auto& row : attrs_) row.fill(kAttribute);
  row_ = 1;
  col_ = 1;
  wrap_pending_ = false;
  if (on_clear_) on_clear_();
}

void Screen::place(int row, int col) {
  if (row < 1 || row > kRows || col < 1 || col > kCols) raise_error(err::kIllegalCall);
  row_ = row;
  col_ = col;
  wrap_pending_ = false;
}

void Screen::show(std::string_view text) {
  // The break mark is looked at before every item, empty ones included.
  if (marks::take_break()) throw Stop{Stop::Cause::kBreak};
  const int len = static_cast<int>(text.size());
  // Wrap-before: an item that does not fit on the rest of the row starts on
  // the next one, unless it could not fit on any row. A pending deferred
  // wrap already means "next row", so the item counts as fitting.
  if (!wrap_pending_ && len <= kCols && col_ + len - 1 > kCols) line_end();
  write_item(text);
}

void Screen::show_number(Register x) { show(print_form(x)); }

void Screen::show_unwrapped(std::string_view text) { write_item(text); }

void Screen::zone() {
  // The deferred wrap first: the separator then works from row 24, column 1
  // and gives a full zone of blanks, as at the start of any row.
  if (wrap_pending_) carry_out_wrap();
  const int z = col_ - 1;
  const int k = 14 - (z % 14);
  if (z + k + 14 >= kCols) {
    line_end();
    return;
  }
  for (int i = 0; i < k; ++i) put_byte(kBlank, i + 1 < k);
}

void Screen::line_end() {
  if (wrap_pending_) carry_out_wrap();
  next_row();
}

void Screen::write_item(std::string_view text) {
  if (text.empty()) return;
  if (wrap_pending_) carry_out_wrap();
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    const bool more = i + 1 < n;
    if (!control(b, more)) put_byte(b, more);
  }
}

bool Screen::control(std::uint8_t b, bool more_follow) {
  switch (b) {
    case 7:
      if (beep_) beep_();
      return true;
    case 9: {
      // Tab stops at columns 9, 17, 25, ...; the blanks are ordinary bytes,
      // so the last one may wrap or set the deferred wrap like any other.
      const int k = 8 - ((col_ - 1) % 8);
      for (int i = 0; i < k; ++i) put_byte(kBlank, i + 1 < k || more_follow);
      return true;
    }
    case 10:
    case 13: line_end(); return true;
    case 11:
      row_ = 1;
      col_ = 1;
      return true;
    case 12: clear(); return true;
    case 28:
      if (col_ < kCols) {
        ++col_;
      } else if (row_ < kLastScrollRow) {
        ++row_;
        col_ = 1;
      }
      return true;
    case 29:
      if (col_ > 1) {
        --col_;
      } else if (row_ > 1) {
        --row_;
        col_ = kCols;
      }
      return true;
    case 30:
      if (row_ > 1) --row_;
      return true;
    case 31:
      if (row_ < kLastScrollRow) ++row_;
      return true;
    default: return false;
  }
}

void Screen::put_byte(std::uint8_t b, bool more_follow) {
  cells_[row_ - 1][col_ - 1] = b;
  attrs_[row_ - 1][col_ - 1] = kAttribute;
  if (col_ < kCols) {
    ++col_;
    return;
  }
  if (row_ < kLastScrollRow) {
    ++row_;
    col_ = 1;
  } else if (more_follow) {
    scroll_up();
    row_ = kLastScrollRow;
    col_ = 1;
  } else {
    // The cursor stays on column 80 until the next item or line end.
    wrap_pending_ = true;
  }
}

void Screen::carry_out_wrap() {
  wrap_pending_ = false;
  scroll_up();
  row_ = kLastScrollRow;
  col_ = 1;
}

void Screen::scroll_up() {
  for (int r = 0; r + 1 < kLastScrollRow; ++r) {
    cells_[r] = cells_[r + 1];
    attrs_[r] = attrs_[r + 1];
  }
  cells_[kLastScrollRow - 1].fill(kBlank);
  attrs_[kLastScrollRow - 1].fill(kAttribute);
}

void Screen::next_row() {
  if (row_ < kLastScrollRow) {
    ++row_;
  } else {
    scroll_up();
    row_ = kLastScrollRow;
  }
  col_ = 1;
}

std::string Screen::row_text(int row) const {
  const auto& r = cells_[row - 1];
  return std::string(reinterpret_cast<const char*>(r.data()), r.size());
}

std::string Screen::render() const {
  std::string out;
  for (int r = 0; r < kRows; ++r) out += render_row(cells_, r);
  return out;
}

std::string Screen::render_nonblank() const {
  std::string out;
  for (int r = 0; r < kRows; ++r) {
    if (used_length(cells_, r) > 0) out += render_row(cells_, r);
  }
  return out;
}

}  // namespace qiv
