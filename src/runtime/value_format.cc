#include "runtime/value_format.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "runtime/errors.h"

namespace qiv {

namespace {

// An unsigned integer of any size, held as little-endian 32-bit limbs with
// no zero limb at the top. Just enough arithmetic to scale the exact binary
// value of a number by a power of ten and cut it to 16 digits without any
// rounding on the way.
class Big {
 public:
  explicit Big(std::uint64_t v) {
    while (v != 0) {
      limbs_.push_back(static_cast<std::uint32_t>(v));
      v >>= 32;
    }
  }

  void multiply(std::uint32_t k) {
    std::uint64_t carry = 0;
    for (auto& limb : limbs_) {
      const std::uint64_t p = std::uint64_t{limb} * k + carry;
      limb = static_cast<std::uint32_t>(p);
      carry = p >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
    trim();
  }

  void multiply_pow10(int k) {
    for (; k >= 9; k -= 9) multiply(1000000000u);
    for (; k > 0; --k) multiply(10);
  }

  void shift_left(unsigned bits) {
    if (limbs_.empty() || bits == 0) return;
    const unsigned whole_limbs = bits / 32;
    const unsigned rest = bits % 32;
    if (rest != 0) {
      std::uint32_t carry = 0;
      for (auto& limb : limbs_) {
        const std::uint32_t next = limb >> (32 - rest);
        limb = (limb << rest) | carry;
        carry = next;
      }
      if (carry != 0) limbs_.push_back(carry);
    }
    limbs_.insert(limbs_.begin(), whole_limbs, 0u);
  }

  // *this -= o; requires *this >= o.
  void subtract(const Big& o) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      std::int64_t d =
          std::int64_t{limbs_[i]} - borrow - (i < o.limbs_.size() ? std::int64_t{o.limbs_[i]} : 0);
      borrow = d < 0 ? 1 : 0;
      if (d < 0) d += std::int64_t{1} << 32;
      limbs_[i] = static_cast<std::uint32_t>(d);
    }
    trim();
  }

  friend int compare(const Big& a, const Big& b) {
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    for (std::size_t i = a.limbs_.size(); i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

 private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }

  std::vector<std::uint32_t> limbs_;
};

// floor(num / den), leaving the remainder in `num`. The caller guarantees a
// quotient below 2^64.
std::uint64_t divide(Big& num, const Big& den) {
  std::uint64_t q = 0;
  for (int b = 63; b >= 0; --b) {
    Big t = den;
    t.shift_left(static_cast<unsigned>(b));
    if (compare(t, num) <= 0) {
      num.subtract(t);
      q |= std::uint64_t{1} << b;
    }
  }
  return q;
}

// A number as digits x 10^scale.
struct Decimal {
  std::string digits;
  int scale = 0;
};

// The digits of a finite a > 0: all of them, scale 0, for a whole number
// below about 10^15.5; otherwise 16 significant digits of the exact binary
// value, rounded to nearest with ties to even (17 when the rounding carries
// into 10^16). The decimal exponent comes from the binary one and may be one
// too high; the comparisons with 10^15 and 10^16 put that right.
Decimal decimal_of(Register a) {
  int e = 0;
  const Register m = std::frexp(a, &e);  // a = m * 2^e, 0.5 <= m < 1
  const int e2 = e - 1;
  constexpr Register kLog10Of2 = 0.301029995663981195213738894724493027L;
  const int e10 = static_cast<int>(std::lround(static_cast<Register>(e2) * kLog10Of2));

  Decimal d;
  if (e10 >= 0 && e10 <= 15 && a == std::floor(a)) {
    d.digits = std::to_string(static_cast<std::uint64_t>(a));
    return d;
  }

  // The exact value is M * 2^q; the significand holds 64 bits, so M is a
  // whole number below 2^64.
  const std::uint64_t big_m = static_cast<std::uint64_t>(std::ldexp(m, 64));
  const int q = e - 64;

  // s = a * 10^(15 - e10) as the fraction num / den, exactly.
  const int p = 15 - e10;
  Big num(big_m);
  Big den(1);
  if (q >= 0) {
    num.shift_left(static_cast<unsigned>(q));
  } else {
    den.shift_left(static_cast<unsigned>(-q));
  }
  if (p >= 0) {
    num.multiply_pow10(p);
  } else {
    den.multiply_pow10(-p);
  }
  d.scale = -p;

  Big upper = den;
  upper.multiply_pow10(16);
  if (compare(num, upper) > 0) {
    den.multiply(10);
    ++d.scale;
  } else {
    Big lower = den;
    lower.multiply_pow10(15);
    if (compare(num, lower) < 0) {
      num.multiply(10);
      --d.scale;
    }
  }

  std::uint64_t whole_part = divide(num, den);
  num.shift_left(1);  // twice the remainder, against the divisor
  const int half = compare(num, den);
  if (half > 0 || (half == 0 && (whole_part & 1) != 0)) ++whole_part;
  d.digits = std::to_string(whole_part);
  return d;
}

void append_scientific(std::string& out, const Decimal& d) {
  const int n = static_cast<int>(d.digits.size());
  out += d.digits[0];
  if (n > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  const int x = n - 1 + d.scale;
  out += 'E';
  out += x < 0 ? '-' : '+';
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", x < 0 ? -x : x);
  out += buf;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digit value of `c` in `base`, or -1 when it is not a digit of it.
int digit_in_base(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (c >= 'A' && c <= 'F') {
    v = c - 'A' + 10;
  } else if (c >= 'a' && c <= 'f') {
    v = c - 'a' + 10;
  }
  return v < base ? v : -1;
}

// The radix form after its "&": a base letter (or directly an octal digit)
// and digits, as an unsigned 16-bit value read as signed.
Register parse_radix(std::string_view text, std::size_t i) {
  int base = 8;
  if (i < text.size()) {
    switch (text[i]) {
      case 'H':
      case 'h':
        base = 16;
        ++i;
        break;
      case 'B':
      case 'b':
        base = 2;
        ++i;
        break;
      case 'O':
      case 'o':
      case 'Q':
      case 'q':
        base = 8;
        ++i;
        break;
      default: break;
    }
  }
  std::uint32_t value = 0;
  bool any = false;
  for (; i < text.size(); ++i) {
    const int v = digit_in_base(text[i], base);
    if (v < 0) break;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(v);
    if (value > 0xFFFF) return 0;
    any = true;
  }
  if (!any) return 0;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

}  // namespace

Number store(Register x) {
  // Halfway between the largest float and 2^128: from there on (ties go to
  // the even 2^128) rounding would give an infinity. Below it and above the
  // largest float the value rounds down to the largest float.
  constexpr Register kRoundsToInfinity = 0x1p128L - 0x1p103L;
  const Register magnitude = std::fabs(x);
  if (!(magnitude < kRoundsToInfinity)) raise_error(err::kOverflow);
  if (magnitude > FLT_MAX) return x < 0 ? -FLT_MAX : FLT_MAX;
  return static_cast<float>(x);
}

std::string print_form(Register x) {
  if (x == 0) return " 0 ";
  if (!std::isfinite(x)) raise_error(err::kOverflow);

  std::string out(1, x < 0 ? '-' : ' ');
  const Decimal d = decimal_of(std::fabs(x));
  const int n = static_cast<int>(d.digits.size());
  if (d.scale == 0) {
    out += d.digits;
  } else if (d.scale > 0) {
    if (n + 1 + d.scale > 17) {
      append_scientific(out, d);
    } else {
      out += d.digits;
      out.append(static_cast<std::size_t>(d.scale), '0');
    }
  } else {
    const int decimals = -d.scale;
    if (decimals > 16) {
      append_scientific(out, d);
    } else if (n > decimals) {
      out.append(d.digits, 0, static_cast<std::size_t>(n - decimals));
      out += '.';
      out.append(d.digits, static_cast<std::size_t>(n - decimals));
    } else {
      out += '.';
      out.append(static_cast<std::size_t>(decimals - n), '0');
      out += d.digits;
    }
  }
  out += ' ';

  // Zeros closing the run of digits after the point go, and the point with
  // them when nothing is left behind it; the exponent and the blank close up.
  const std::size_t point = out.find('.');
  if (point != std::string::npos) {
    std::size_t end = point + 1;
    while (end < out.size() && is_digit(out[end])) ++end;
    std::size_t keep = end;
    while (keep > point + 1 && out[keep - 1] == '0') --keep;
    if (keep == point + 1) keep = point;
    out.erase(keep, end - keep);
  }
  return out;
}

std::string string_form(Register x) {
  std::string s = print_form(x);
  s.pop_back();
  return s;
}

Register parse_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  if (i < text.size() && text[i] == '&') return parse_radix(text, i + 1);

  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction_digits = 0;
  for (; i < text.size() && is_digit(text[i]); ++i, ++digits) {
    if (digits < 18) mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i, ++digits, ++fraction_digits) {
      if (digits < 18) mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
  }
  if (digits == 0 || digits > 18) return 0;

  int exponent = 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exponent_negative = text[i] == '-';
      ++i;
    }
    if (i >= text.size() || !is_digit(text[i])) return 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      exponent = exponent * 10 + (text[i] - '0');
      if (exponent > 324) return 0;
    }
    if (exponent_negative) exponent = -exponent;
  }

  const int effective = exponent - fraction_digits;
  if (effective < -306 || effective > 306) return 0;

  // Powers of ten up to 10^27 are exact in the register, so for every short
  // text the value is the correctly rounded quotient or product.
  const Register m = static_cast<Register>(mantissa);
  const int k = effective < 0 ? -effective : effective;
  Register scale = 1;
  if (k <= 27) {
    for (int j = 0; j < k; ++j) scale *= 10;
  } else {
    scale = std::pow(10.0L, static_cast<Register>(k));
  }
  const Register value = effective < 0 ? m / scale : m * scale;
  return negative ? -value : value;
}

std::string clock_text(const ClockReading& r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", r.hour % 100, r.minute % 100, r.second % 100);
  return buf;
}

std::string date_text(const ClockReading& r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%s%02d", r.month % 100, r.day % 100,
                r.year < 2000 ? "19" : "20", ((r.year % 100) + 100) % 100);
  return buf;
}

std::string left_part(std::string_view t, int n) {
  if (n < 0) raise_error(err::kIllegalCall);
  return std::string(t.substr(0, static_cast<std::size_t>(n)));
}

std::string right_part(std::string_view t, int n) {
  if (n < 0) raise_error(err::kIllegalCall);
  const std::size_t k = std::min(t.size(), static_cast<std::size_t>(n));
  return std::string(t.substr(t.size() - k));
}

std::string middle_part(std::string_view t, int p, int n) {
  if (n < 0 || p < 1) raise_error(err::kIllegalCall);
  const std::size_t from = static_cast<std::size_t>(p - 1);
  if (from >= t.size()) return {};
  return std::string(t.substr(from, static_cast<std::size_t>(n)));
}

std::string join(std::string_view a, std::string_view b) {
  if (a.size() + b.size() >= 32768) raise_error(err::kTextTooLong);
  std::string s;
  s.reserve(a.size() + b.size());
  s.append(a);
  s.append(b);
  return s;
}

int whole(Register x) {
  // The range test comes first so that the rounding below works on small
  // values only (and a NaN fails it too).
  if (!(x > -32769.0L && x < 32768.0L)) raise_error(err::kOverflow);
  Register r = std::floor(x);
  const Register rest = x - r;  // exact: the fraction bits of x
  if (rest > 0.5L || (rest == 0.5L && std::fmod(r, 2.0L) != 0)) r += 1;
  if (r < -32768.0L || r > 32767.0L) raise_error(err::kOverflow);
  return static_cast<int>(r);
}

Register floor_of(Register x) { return std::floor(x); }

int zone_blanks(long long bytes_on_line) {
  const long long into_zone = ((bytes_on_line % 14) + 14) % 14;
  return static_cast<int>(14 - into_zone);
}

}  // namespace qiv
