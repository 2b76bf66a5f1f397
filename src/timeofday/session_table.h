// The session table: the station's daily programme.
//
// Up to 10 sessions, each a start and an end time of day in decimal hours
// (single precision). Index 0 is not used; entries above the count stay 0.
// The count is a number, used as the bound of every scan.
#pragma once

#include <array>

#include "runtime/value_format.h"

namespace qiv {

struct SessionTable {
  static constexpr int kCapacity = 10;
  Number count = 0;
  std::array<Number, kCapacity + 1> start{};
  std::array<Number, kCapacity + 1> end{};

  // The count as a whole number (never above kCapacity for a loaded table).
  int size() const { return whole(count); }
};

}  // namespace qiv
