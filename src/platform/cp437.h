// Code page 437, the station's byte encoding, and its mapping to Unicode.
//
// Every text of the controller is a byte string in code page 437. The screen
// is drawn, and readable copies of it are printed, in Unicode: each of the
// 256 bytes has a glyph of its own, bytes 0 to 31 and 127 included, so that a
// byte read from a file can never reach a terminal as a control code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qiv::cp437 {

// The Unicode glyph shown for byte `b` (never a control character).
char32_t to_unicode(std::uint8_t b);

// Each byte of `bytes` as the UTF-8 encoding of its glyph.
std::string to_utf8(std::string_view bytes);

// The code page 437 byte whose glyph is `c`, if any. Plain ASCII letters,
// digits and punctuation map to themselves; control characters have no byte.
std::optional<std::uint8_t> from_unicode(char32_t c);

// Converts UTF-8 text to code page 437. Characters with no code page 437
// form, control characters and malformed sequences each become `replacement`.
std::string from_utf8(std::string_view utf8, char replacement = '?');

}  // namespace qiv::cp437
