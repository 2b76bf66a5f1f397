/*
 * Sets the terminate and F1 marks by hand, calls boundary() and checks what it records, throws or
 * counts. The handler and trap are globals of the process, not of a test, so the tests share a
 * fixture whose first member deals with process state.
 */
#include "runtime/boundary.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/marks.h"
#include "runtime/errors.h"
#include "runtime/places.h"
#include "testing/process_state.h"

namespace qiv {
namespace {

class BoundaryTest : public ::testing::Test {
 protected:
  testing::CleanProcessState clean_;  // first made, last gone
  void bind_counting() {
    bind_f1([this] { ++calls_; });
  }
  int calls_ = 0;
};

TEST_F(BoundaryTest, RecordsThePlaceForTheErrorReport) {
  boundary(places::start::kLoadTable);
  EXPECT_EQ(current_place(), places::start::kLoadTable);
  try {
    // No place is passed here: the Stop gets the one that the last boundary() recorded.
    raise_error(err::kFileNotFound);
  } catch (const Stop& s) {
    EXPECT_EQ(s.place, places::start::kLoadTable);
  }
}

TEST_F(BoundaryTest, APendingTerminateEndsTheRunOnce) {
  marks::set_terminate();
  try {
    boundary(7);
    FAIL() << "no stop";
  } catch (const Stop& s) {
    EXPECT_EQ(s.cause, Stop::Cause::kTerminate);
  }
  // The throwing boundary took the mark, so one request gives one Stop.
  EXPECT_NO_THROW(boundary(8));
}

TEST_F(BoundaryTest, F1HasNoEffectUntilTheTrapIsOn) {
  bind_counting();
  marks::set_f1();
  boundary(1);
  EXPECT_EQ(calls_, 0);
  EXPECT_FALSE(marks::f1_armed());

  switch_f1_on();
  EXPECT_TRUE(marks::f1_armed());
  boundary(2);
  EXPECT_EQ(calls_, 0);  // the early press was never marked
  marks::set_f1();
  marks::set_f1();  // two presses before the boundary count as one
  boundary(3);
  boundary(4);
  EXPECT_EQ(calls_, 1);
}

TEST_F(BoundaryTest, APressWhileTheHandlerRunsIsActedOnAfterItReturns) {
  int depth = 0, deepest = 0;
  bind_f1([&] {
    ++calls_;
    ++depth;
    deepest = std::max(deepest, depth);
    // Only the first call marks a new press; otherwise each return would leave another one
    // pending.
    if (calls_ == 1) {
      marks::set_f1();
      // Returns before take_f1(), as the trap is suspended, so the mark survives for boundary(11).
      boundary(20);  // suspended: not entered again
    }
    --depth;
  });
  switch_f1_on();
  marks::set_f1();
  boundary(10);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(deepest, 1);
  boundary(11);  // on again: the press marked meanwhile
  EXPECT_EQ(calls_, 2);
}

TEST_F(BoundaryTest, TheHandlersStopComesOutOfTheBoundary) {
  // Throwing skips the line that turns the trap back on, so it stays suspended afterwards.
  bind_f1([] { throw Stop{Stop::Cause::kF1}; });
  switch_f1_on();
  marks::set_f1();
  try {
    boundary(30);
    FAIL() << "no stop";
  } catch (const Stop& s) {
    EXPECT_EQ(s.cause, Stop::Cause::kF1);
  }
}

}  // namespace
}  // namespace qiv
