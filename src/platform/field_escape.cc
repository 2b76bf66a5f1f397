/*
 * Turns raw bytes into field text and back, and checks path fields, keeping no state between
 * calls. Both directions use the same test for bytes that need escaping, so whatever escape_field
 * writes, unescape_field reads back to the same bytes.
 */
#include "platform/field_escape.h"

namespace qiv {
namespace {

bool needs_escape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '%'; }

}  // namespace

std::string escape_field(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_escape(c)) {
      out += '%';
      // The high four bits give the first digit, the low four the second: 0x1F becomes "%1F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

bool unescape_field(std::string_view text, std::string* out) {
  out->clear();
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it.
      if (i + 2 >= text.size()) return false;
      const int hi = digit(text[i + 1]), lo = digit(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out->push_back(char(hi * 16 + lo));
      i += 2;
    } else if (needs_escape(c)) {
      return false;
    } else {
      out->push_back(char(c));
    }
  }
  return true;
}

bool is_archive_path(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.back() == '/') return false;
  // One part a turn: "a//b" yields "a", then an empty part at 2.
  for (size_t start = 0; start <= p.size();) {
    size_t slash = p.find('/', start);
    if (slash == std::string_view::npos) slash = p.size();
    const std::string_view part = p.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

}  // namespace qiv
