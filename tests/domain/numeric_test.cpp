/*
 * Pins down the edge cases of the numeric helpers: sorting with signed zeros and NaNs, two kinds
 * of rounding, and mirrored indices at a border.
 */
#include "orvanel/domain/numeric.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace orvanel::numeric {
namespace {

TEST(TotalOrder, PutsNegativeZeroFirstAndEveryNanLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Both NaN signs and both zeros are out of order on purpose, so neither plain < nor a sort by
  // sign bit would pass.
  std::vector<double> values = {std::copysign(nan, -1.0), 1.0, 0.0, -0.0, nan, -inf, inf, -2.5};
  numeric::stable_sort(values.begin(), values.end(), total_less);
  EXPECT_EQ(values[0], -inf);
  EXPECT_EQ(values[1], -2.5);
  EXPECT_TRUE(std::signbit(values[2]) && values[2] == 0.0);
  EXPECT_TRUE(!std::signbit(values[3]) && values[3] == 0.0);
  EXPECT_EQ(values[4], 1.0);
  EXPECT_EQ(values[5], inf);
  // Both NaNs, whatever their sign bit, after every number and in input order.
  EXPECT_TRUE(std::isnan(values[6]) && std::signbit(values[6]));
  EXPECT_TRUE(std::isnan(values[7]) && !std::signbit(values[7]));
  EXPECT_EQ(total_compare(-0.0, 0.0), -1);
  EXPECT_EQ(total_compare(nan, std::copysign(nan, -1.0)), 0);
}

TEST(Rounding, TiesToEvenAndHalvesAwayWithSaturation) {
  EXPECT_EQ(round_ties_even(2.5), 2.0);
  EXPECT_EQ(round_ties_even(3.5), 4.0);
  EXPECT_EQ(round_ties_even(-2.5), -2.0);
  // The unsigned version rounds 2.5 up to 3, where ties-to-even gives 2; negatives and NaN become
  // 0 and 1e12 stops at the largest 32-bit value.
  EXPECT_EQ(round_half_away_u32(2.5), 3u);
  EXPECT_EQ(round_half_away_u32(0.49), 0u);
  EXPECT_EQ(round_half_away_u32(-3.0), 0u);
  EXPECT_EQ(round_half_away_u32(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(round_half_away_u32(1e12), 4294967295u);
}

TEST(ReflectIndex, ReflectsWithoutRepeatingTheEdgeUntilInside) {
  struct Case {
    // For -4 in 3, the first mirror gives 4, still outside, and the second gives 2 x 2 - 4 = 0. A
    // length of 1 has only index 0.
    std::int64_t i, n, want;
  } cases[] = {{-1, 5, 1}, {-2, 5, 2}, {5, 5, 3}, {6, 5, 2}, {-4, 3, 0}, {-5, 3, 1}, {7, 3, 1},
               {3, 2, 1},  {-1, 2, 1}, {0, 1, 0}, {-3, 1, 0}, {9, 1, 0},  {2, 5, 2}};
  for (const auto& c : cases) EXPECT_EQ(reflect_index(c.i, c.n), c.want) << c.i << " in " << c.n;
}

}  // namespace
}  // namespace orvanel::numeric
