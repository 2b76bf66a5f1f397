// The number conversions: the parser on the input as text, and the print
// form, the store to single precision and the whole-number conversion on
// what it gives and on the input's first eight bytes read as a double.
// Beyond not crashing, each result keeps the rules every log and screen
// line rely on:
//   - the parser always gives a finite value;
//   - a print form starts with its sign place, ends with one blank, and
//     holds at most 24 characters for a value stored in single precision;
//   - the print form reads back: its text parsed gives the value within
//     one half of its 16th digit, a value read back from a print form
//     prints to the same value again (not always the same text: 10^16 - 0.1
//     prints as 10000000000000000, 10^16 as 1E+016), and a stored value
//     parsed back and stored again is the same value;
//   - a whole number lies in -32768..32767 within one half of its value.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/errors.h"
#include "runtime/value_format.h"

namespace {

using qiv::Register;

void check(bool holds) {
  if (!holds) std::abort();
}

void check_print_form(Register x, bool stored) {
  std::string p;
  try {
    p = qiv::print_form(x);
  } catch (const qiv::Stop&) {
    check(!std::isfinite(x));  // only a value beyond range may not print
    return;
  }
  check(p.size() >= 3 && (p[0] == ' ' || p[0] == '-') && p.back() == ' ');
  check(p[p.size() - 2] != ' ');
  if (stored) check(p.size() <= 24);
  // The parser reads exponents of -306 to 306 only: the print form of a
  // register value beyond reads back as 0.
  const Register a = std::fabs(x);
  if (a != 0 && (a < 1e-290L || a > 1e290L)) return;
  const std::string s = qiv::string_form(x);
  check(p == s + " ");
  const Register back = qiv::parse_number(s);
  check(std::fabs(back - x) <= a * 1e-15L);
  check(qiv::parse_number(qiv::string_form(back)) == back);
  if (stored) check(qiv::store(back) == float(x));
}

void check_conversions(Register x) {
  check_print_form(x, false);
  try {
    const float f = qiv::store(x);
    check_print_form(f, true);
  } catch (const qiv::Stop& stop) {
    check(stop.error == qiv::err::kOverflow && !(std::fabs(x) <= FLT_MAX));
  }
  try {
    const int w = qiv::whole(x);
    check(w >= -32768 && w <= 32767 && std::fabs(Register(w) - x) <= 0.5L);
  } catch (const qiv::Stop& stop) {
    check(stop.error == qiv::err::kOverflow && !(x > -32768.5L && x < 32767.5L));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Register x = qiv::parse_number(text);
  check(std::isfinite(x));
  check_conversions(x);
  if (size >= sizeof(double)) {
    double d;
    std::memcpy(&d, data, sizeof d);
    if (std::isfinite(d)) check_conversions(d);
  }
  return 0;
}
