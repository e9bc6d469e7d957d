#pragma once

// Checks every tool result of the measurement tests must pass.

#include <gtest/gtest.h>

#include <string>

#include "orvanel/json/mapping.hpp"
#include "orvanel/json/reader.hpp"
#include "orvanel/records/auto_measurement.hpp"

namespace orvanel::test {

// The result reads back from its own compact JSON as the same record (so it
// holds no figure that the JSON form cannot carry).
template <class T>
::testing::AssertionResult round_trips(const T& record) {
  const std::string text = json::write_compact(record);
  auto tree = json::parse(text);
  if (!tree) return ::testing::AssertionFailure() << "unparsable: " << text;
  auto back = json::read_tree<T>(*tree);
  if (!back) return ::testing::AssertionFailure() << "unreadable: " << text;
  if (!(*back == record)) return ::testing::AssertionFailure() << "changed by a round trip: " << text;
  return ::testing::AssertionSuccess();
}

}  // namespace orvanel::test
