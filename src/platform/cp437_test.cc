/*
 * Checks the code page 437 table from both sides: sample entries first, then properties over the
 * whole byte range, then the UTF-8 conversions built on it. Byte 0 is left out of the uniqueness
 * and inverse checks, because it shares its blank with 0x20 and so converts back to 0x20.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qiv::cp437 {
namespace {

std::string all_bytes_from(int first) {
  std::string s;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int b = first; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

// Glyphs the operator texts rely on, and the corners of the table where a
// slip of one row would show.
TEST(Cp437Glyphs, KnownBytes) {
  struct Case {
    std::uint8_t byte;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x0A, U'\u25D9'}, {0x1A, U'\u2192'},
      {0x1F, U'\u25BC'}, {0x20, U' '},      {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'},
      {0x80, U'\u00C7'}, {0x82, U'\u00E9'}, {0x85, U'\u00E0'}, {0x88, U'\u00EA'}, {0x9E, U'\u20A7'},
      {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'},
      {0xF8, U'\u00B0'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_unicode(c.byte), c.glyph) << "byte " << int(c.byte);
  }
}

TEST(Cp437Glyphs, NoByteShowsAsAControlAndNoTwoShare) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    const char32_t g = to_unicode(static_cast<std::uint8_t>(b));
    EXPECT_FALSE(g < 0x20 || (g >= 0x7F && g <= 0x9F)) << "byte " << b;
    if (b != 0) {
      EXPECT_TRUE(seen.insert(g).second) << "byte " << b << " repeats a glyph";
    }
  }
}

TEST(Cp437Utf8, EncodesEachByteAsItsGlyph) {
  // The literal is split after \x82 because a hex escape takes every hex digit that follows, and
  // the b of "but" is one.
  EXPECT_EQ(to_utf8("N\xF8 1 \x85 d\x82"
                    "but"),
            "N\u00B0 1 \u00E0 d\u00E9but");
  // The length is given because the string would otherwise end at its leading NUL.
  EXPECT_EQ(to_utf8(std::string("\x00\x07\x0D\x7F\xFF", 5)), " \u2022\u266A\u2302\u00A0");
  EXPECT_EQ(to_utf8(""), "");
}

TEST(Cp437FromUnicode, InvertsTheTable) {
  for (int b = 1; b < 256; ++b) {
    auto back = from_unicode(to_unicode(static_cast<std::uint8_t>(b)));
    ASSERT_TRUE(back.has_value()) << "byte " << b;
    EXPECT_EQ(*back, b);
  }
  EXPECT_EQ(from_unicode(U' '), 0x20);
}

TEST(Cp437FromUnicode, ControlsAndForeignCharactersHaveNoByte) {
  for (char32_t c : {U'\0', U'\t', U'\n', U'\r', U'\x1B', U'\x7F', U'\x85', U'\x9F', U'\u20AC',
                     U'\u0153', U'\U0001F600'}) {
    EXPECT_FALSE(from_unicode(c).has_value()) << "U+" << std::hex << unsigned(c);
  }
}

TEST(Cp437FromUtf8, ConvertsOrReplaces) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Each '?' stands for one rejected step, not one character. E2 82 x: E2 needs two more bytes,
  // takes 82 and stops at x, giving one '?' before x is read afresh. ED A0 80: ED allows a second
  // byte up to 9F only, so it fails alone, then A0 and 80 are strays, giving three.
  const Case cases[] = {
      {"ascii", "cd ..\\local", "cd ..\\local"},
      {"accents", "donn\u00E9es \u00E0 9600",
       "donn\x82"
       "es \x85 9600"},
      {"box and degree", "\u2500\u00B0\u00A0", "\xC4\xF8\xFF"},
      {"low glyphs", "\u263A\u25BC\u2302", "\x01\x1F\x7F"},
      {"control chars", "a\tb\nc\x7F", "a?b?c?"},
      {"unmapped", "5\u20AC", "5?"},
      {"stray continuation", "a\x80z", "a?z"},
      {"truncated at end", "a\xC3", "a?"},
      {"truncated before ascii", "\xE2\x82x", "?x"},
      {"overlong slash", "\xC0\xAF", "??"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"invalid lead", "\xFF", "?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(from_utf8(c.in), c.out) << c.name;
  }
  EXPECT_EQ(from_utf8("x\u20ACy", '_'), "x_y");
}

TEST(Cp437FromUtf8, RoundTripsEveryByteButZero) {
  // Low bytes survive because they travel as glyphs, not controls: 0x01 becomes U+263A, which the
  // table search turns back into 0x01.
  const std::string bytes = all_bytes_from(1);
  EXPECT_EQ(from_utf8(to_utf8(bytes)), bytes);
}

}  // namespace
}  // namespace qiv::cp437
