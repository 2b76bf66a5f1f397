// Times of day as decimal hours, and their texts.
#pragma once

#include <string>

#include "platform/clock.h"
#include "runtime/value_format.h"

namespace qiv {

// (m / 60 + h) + s / 3600 in extended precision, stored once in single
// precision: for a whole second the float nearest the exact value.
Number decimal_hours(Register h, Register m, Register s);

// The current-time operation on one clock reading: the fields of its clock
// text through the number parser, then decimal_hours. In [0, 24).
Number current_time(const ClockReading& now);

// 1 when end < start, else 0.
Number midnight_flag(Number start, Number end);

// end - start, or (24 - start) + end when the midnight flag is 1; stored.
Number estimated_duration(Number start, Number end, Number midnight);

// A value in decimal hours as whole seconds, halfway going up.
Register whole_seconds(Number t);

// "HH:MM:SS" with blank-padded two-character fields (" 8:30: 0").
std::string time_text(Number t);

// The last two characters of the string form of a whole number.
std::string two_char_field(Register n);

}  // namespace qiv
