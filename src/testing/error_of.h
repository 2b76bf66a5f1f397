// The run-time error a piece of code raises, for tests of the code that
// raises it.
#pragma once

#include <gtest/gtest.h>

#include "runtime/errors.h"

namespace qiv::testing {

// The run-time error number that `f` raises, or 0 when it raises none. A
// stop that is no run-time error (F1, Ctrl+Break, SIGTERM) fails the test.
template <typename F>
int error_of(F&& f) {
  try {
    f();
  } catch (const Stop& s) {
    EXPECT_EQ(s.cause, Stop::Cause::kError);
    return s.error;
  }
  return 0;
}

}  // namespace qiv::testing
