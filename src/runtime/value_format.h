// How numbers become text and text becomes numbers, the clock and date
// texts, text pieces, and whole-number conversion.
//
// Numbers are stored in single precision (`float`); all arithmetic,
// comparison and conversion is carried in the extended register
// (`long double`) and a value is rounded to single precision only when
// stored. Texts are byte strings in code page 437.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"

namespace qiv {

using Number = float;          // a numeric variable
using Register = long double;  // the arithmetic register

// Stores `x` into a single-precision variable: rounds to nearest, ties to
// even. Raises error 6 when |x| is beyond single-precision range.
Number store(Register x);

// The number print form: sign place (blank or "-"), up to 16 significant
// digits without trailing zeros, one trailing blank. 0 gives " 0 ", 0.5
// gives " .5 ", 0.05 gives " 5.000000074505806E-002 " (stored as float).
std::string print_form(Register x);

// The print form without its trailing blank.
std::string string_form(Register x);

// The number parser: never fails; malformed text gives 0 or the value of
// its valid beginning. "&H", "&B", "&O"/"&Q" and "&digit" read radix forms.
Register parse_number(std::string_view text);

// "HH:MM:SS" of a clock reading, each field two digits.
std::string clock_text(const ClockReading& r);

// "MM-DD-YYYY" of a clock reading.
std::string date_text(const ClockReading& r);

// Text pieces; lengths and positions are whole numbers (error 5 when a
// length is negative or a position below 1). Results are clipped.
std::string left_part(std::string_view t, int n);
std::string right_part(std::string_view t, int n);
std::string middle_part(std::string_view t, int p, int n);

// Joins two texts; error 15 when the result would be 32768 bytes or more.
std::string join(std::string_view a, std::string_view b);

// Whole-number conversion: nearest, halfway cases to even; error 6 outside
// -32768 to 32767.
int whole(Register x);

// Floor: the greatest whole value not above `x`, still a number.
Register floor_of(Register x);

// Blanks that the file zone separator writes after `bytes_on_line` bytes:
// 14 - (bytes_on_line mod 14), between 1 and 14.
int zone_blanks(long long bytes_on_line);

}  // namespace qiv
