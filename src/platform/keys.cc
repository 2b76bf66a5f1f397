// The key decoder: raw escape sequences for F1, and Ctrl+C.
#include "platform/keys.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qiv::keys {
namespace {

constexpr char kEsc = 0x1B;
constexpr std::uint8_t kCtrlC = 0x03;
// No key sends a longer sequence; a longer one is noise and is dropped.
constexpr std::size_t kLongestSequence = 32;

enum class Scan { kOpen, kF1, kOther, kBroken };

bool is_param(char c) { return c >= 0x30 && c <= 0x3F; }
bool is_intermediate(char c) { return c >= 0x20 && c <= 0x2F; }
bool is_final(char c) { return c >= 0x40 && c <= 0x7E; }

// Modifier parameters after "1;" or "11;": digits, with ':' sub-fields in
// the forms that report the key event too.
bool is_modifier_list(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == ':'; });
}

// `params` is the first parameter, alone or followed by ";modifiers".
bool first_param_is(std::string_view params, std::string_view first) {
  if (params == first) return true;
  if (!params.starts_with(first) || params.size() == first.size()) return false;
  return params[first.size()] == ';' && is_modifier_list(params.substr(first.size() + 1));
}

// CSI sequences for F1: "CSI P" and "CSI 1;m P" (xterm, tmux, kitty), and
// "CSI 11 ~" with rxvt's '^', '$', '@' variants for Ctrl, Shift, Ctrl+Shift.
bool csi_is_f1(std::string_view params, char final) {
  if (final == 'P') return params.empty() || first_param_is(params, "1");
  if (final == '~' || final == '^' || final == '$' || final == '@') {
    return first_param_is(params, "11");
  }
  return false;
}

// Examines `s` (ESC first, at least two bytes) whose last byte has just been
// added to a sequence that was open before it.
Scan scan(std::string_view s) {
  const char second = s[1];
  if (second == '[') {
    if (s.size() == 2) return Scan::kOpen;
    // The Linux console's function keys: ESC [ [ A to ESC [ [ E.
    if (s[2] == '[') {
      if (s.size() == 3) return Scan::kOpen;
      if (!is_final(s[3])) return Scan::kBroken;
      return s[3] == 'A' ? Scan::kF1 : Scan::kOther;
    }
    std::size_t i = 2;
    while (i < s.size() && is_param(s[i])) ++i;
    // rxvt ends its Shift forms with '$', which is otherwise an intermediate.
    while (i < s.size() && is_intermediate(s[i]) && s[i] != '$') ++i;
    if (i == s.size()) return Scan::kOpen;
    if (!is_final(s[i]) && s[i] != '$') return Scan::kBroken;
    return csi_is_f1(s.substr(2, i - 2), s[i]) ? Scan::kF1 : Scan::kOther;
  }
  if (second == 'O') {
    // SS3 P, and the older modified forms ESC O 2 P, ESC O 5 P.
    std::size_t i = 2;
    while (i < s.size() && is_param(s[i])) ++i;
    if (i == s.size()) return Scan::kOpen;
    if (!is_final(s[i])) return Scan::kBroken;
    return s[i] == 'P' ? Scan::kF1 : Scan::kOther;
  }
  // ESC followed by a printable byte is Alt with that key. A second ESC or a
  // control byte starts afresh (ESC ESC O P is Alt+F1 on some terminals).
  const auto b = static_cast<unsigned char>(second);
  if (b < 0x20 || b >= 0x7F) return Scan::kBroken;
  return Scan::kOther;
}

}  // namespace

bool is_f1_function_key(int n) { return n >= 1 && n <= 61 && (n - 1) % 12 == 0; }

Key Decoder::feed(std::uint8_t byte) {
  if (pending_.empty()) {
    if (byte == kCtrlC) return Key::kBreak;
    if (byte == kEsc) pending_.push_back(kEsc);
    return Key::kNone;
  }
  pending_.push_back(static_cast<char>(byte));
  switch (scan(pending_)) {
    case Scan::kOpen:
      if (pending_.size() >= kLongestSequence) reset();
      return Key::kNone;
    case Scan::kF1: reset(); return Key::kF1;
    case Scan::kOther: reset(); return Key::kNone;
    case Scan::kBroken: break;
  }
  reset();
  return feed(byte);
}

void Decoder::reset() { pending_.clear(); }

}  // namespace qiv::keys
