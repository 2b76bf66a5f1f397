#include "timeofday/time_of_day.h"

#include <string>

namespace qiv {

Register whole_seconds(Number t) {
  // t x 3600 is exact in the register: 24 significant bits times 12.
  return floor_of(Register(t) * 3600 + 0.5L);
}

Number decimal_hours(Register h, Register m, Register s) { return store((m / 60 + h) + s / 3600); }

Number current_time(const ClockReading& now) {
  // The fields go through the clock text and the parser, as the clock lines
  // read them, so that a reading and a session time of the same second come
  // out of exactly the same conversion.
  const std::string text = clock_text(now);
  return decimal_hours(parse_number(middle_part(text, 1, 2)), parse_number(middle_part(text, 4, 2)),
                       parse_number(middle_part(text, 7, 2)));
}

Number midnight_flag(Number start, Number end) { return end < start ? 1 : 0; }

Number estimated_duration(Number start, Number end, Number midnight) {
  if (midnight == 1) return store((24 - Register(start)) + end);
  return store(Register(end) - start);
}

std::string time_text(Number t) {
  const Register n = whole_seconds(t);
  const Register h = floor_of(n / 3600);
  const Register m = floor_of((n - 3600 * h) / 60);
  const Register s = n - 3600 * h - 60 * m;
  return join(join(join(join(two_char_field(h), ":"), two_char_field(m)), ":"), two_char_field(s));
}

std::string two_char_field(Register n) { return right_part(string_form(n), 2); }

}  // namespace qiv
