// Comparing a JSON document with the part of it a test cares about.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qiv::testing {

// Holds when every key of `expected` has the same value in `actual`
// (objects compared key by key, at every depth; other keys of `actual`
// are not looked at).
inline ::testing::AssertionResult has(const nlohmann::json& actual,
                                      const nlohmann::json& expected) {
  for (const auto& [k, v] : expected.items()) {
    if (!actual.contains(k))
      return ::testing::AssertionFailure() << "no " << k << " in " << actual.dump();
    if (v.is_object() && actual[k].is_object()) {
      auto r = has(actual[k], v);
      if (!r) return r;
    } else if (actual[k] != v) {
      return ::testing::AssertionFailure()
             << k << " is " << actual[k].dump() << ", not " << v.dump();
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qiv::testing
