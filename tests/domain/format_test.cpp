/*
 * Checks the text built by fmt::format: placeholders filled in order, fixed decimals and escaped
 * braces.
 */
#include "orvanel/domain/format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace orvanel {
namespace {

TEST(Format, FillsPlaceholdersInOrder) {
  EXPECT_EQ(fmt::format("Expected {} RGB bytes, received {}.", std::uint64_t{12}, std::size_t{11}),
            "Expected 12 RGB bytes, received 11.");
  EXPECT_EQ(fmt::format("{} × {} at {:.2} and {:.3}", 1280u, -720, 2.0, 0.0005), "1280 × -720 at 2.00 and 0.001");
  EXPECT_EQ(fmt::format("'{}' {} {}", std::string("a"), "b", 1.5), "'a' b 1.5");
  EXPECT_EQ(fmt::format("{{}} {}", true), "{} true");
  // A placeholder with no argument left turns into empty text instead of raising an error.
  EXPECT_EQ(fmt::format("no arguments {}"), "no arguments ");
}

}  // namespace
}  // namespace orvanel
