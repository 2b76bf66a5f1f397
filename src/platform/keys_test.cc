// The key decoder: F1 in the raw forms terminals send, Ctrl+C, and what
// ends a sequence unrecognised.
#include "platform/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qiv {
namespace {

using keys::Decoder;
using keys::Key;

TEST(KeysFunctionNumbers, F1UnderEachModifierOnly) {
  for (int n : {1, 13, 25, 37, 49, 61}) EXPECT_TRUE(keys::is_f1_function_key(n)) << n;
  // -11 and 73 also leave no remainder in (n - 1) % 12, so they check the range limits 1 and 61;
  // neighbours such as 12 and 14 check the step of 12.
  for (int n : {-11, 0, 2, 11, 12, 14, 24, 26, 60, 62, 63, 73}) {
    EXPECT_FALSE(keys::is_f1_function_key(n)) << n;
  }
}

// Feeds all the bytes to one decoder, so an open sequence carries over from byte to byte, and
// keeps only the real keys. A sequence still open at the end gives no entry.
std::vector<Key> decode(const std::string& bytes) {
  Decoder d;
  std::vector<Key> keys;
  for (unsigned char b : bytes) {
    Key k = d.feed(b);
    if (k != Key::kNone) keys.push_back(k);
  }
  return keys;
}

// The Ctrl+C cases inside a sequence depend on the breaking byte being fed again after the reset.
// In the overlong case the decoder drops what it holds at 32 bytes: ESC, '[' and 30 of the 40
// digits. The other 10 and the P are then plain keys, so no F1 comes out.
TEST(KeysDecoder, RawForms) {
  const std::vector<Key> f1 = {Key::kF1};
  const std::vector<Key> brk = {Key::kBreak};
  const std::vector<Key> none = {};
  const struct {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
  } cases[] = {
      {"SS3 F1", "\x1bOP", f1},
      {"Shift+F1", "\x1b[1;2P", f1},
      {"Alt+F1", "\x1b[1;3P", f1},
      {"Ctrl+F1", "\x1b[1;5P", f1},
      {"Ctrl+Shift+F1", "\x1b[1;6P", f1},
      {"F1 with event type", "\x1b[1;2:1P", f1},
      {"CSI P", "\x1b[P", f1},
      {"old modified SS3", "\x1bO5P", f1},
      {"vt220 F1", "\x1b[11~", f1},
      {"vt220 Ctrl+F1", "\x1b[11;5~", f1},
      {"rxvt Ctrl+F1", "\x1b[11^", f1},
      {"rxvt Shift+F1", "\x1b[11$", f1},
      {"rxvt Ctrl+Shift+F1", "\x1b[11@", f1},
      {"console F1", "\x1b[[A", f1},
      {"Alt as ESC prefix", "\x1b\x1bOP", f1},
      {"F2", "\x1bOQ", none},
      {"Shift+F2", "\x1b[1;2Q", none},
      {"vt220 F2", "\x1b[12~", none},
      {"not key 11", "\x1b[111~", none},
      {"first parameter not 1", "\x1b[2;2P", none},
      {"console F2", "\x1b[[B", none},
      {"cursor up", "\x1b[A", none},
      {"Alt+P", "\x1bP", none},
      {"letters O P", "OP", none},
      {"Ctrl+C", "\x03", brk},
      {"Ctrl+C after ESC", "\x1b\x03", brk},
      {"Ctrl+C inside CSI", "\x1b[1;\x03", brk},
      {"Ctrl+C inside SS3", "\x1bO\x03", brk},
      {"Ctrl+C among letters", "x\x03y", brk},
      {"two F1 then Ctrl+C", "\x1bOP\x1b[1;5P\x03", {Key::kF1, Key::kF1, Key::kBreak}},
      {"overlong sequence dropped", "\x1b[" + std::string(40, '1') + "P", none},
      {"other bytes", "a\r\n\x7f\x80\xff", none},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << c.name;
}

TEST(KeysDecoder, ResetDropsAHalfSequence) {
  Decoder d;
  for (unsigned char b : std::string("\x1b[1;2")) EXPECT_EQ(d.feed(b), Key::kNone);
  d.reset();
  // Without the reset this P would complete ESC [ 1 ; 2 P, which is Shift+F1.
  EXPECT_EQ(d.feed('P'), Key::kNone);
  // A fresh sequence shows that the decoder still works after the reset.
  for (unsigned char b : std::string("\x1bO")) d.feed(b);
  EXPECT_EQ(d.feed('P'), Key::kF1);
}

}  // namespace
}  // namespace qiv
