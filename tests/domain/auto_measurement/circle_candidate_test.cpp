#include "orvanel/domain/auto_measurement/circle_candidate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace orvanel::auto_measurement::circle_candidate {
namespace {

std::vector<CirclePoint> numbered(std::size_t n) {
  std::vector<CirclePoint> points;
  for (std::size_t i = 0; i < n; ++i) points.push_back({static_cast<double>(i), 0.0});
  return points;
}

TEST(CircleRandomDraws, FollowTheSeededXorshiftSequences) {
  EXPECT_EQ(xorshift64(1), 0x40822041u);
  // The first three hypothesis draws over a pool of 100 points.
  std::uint64_t s = 100 ^ 0xD1B54A32D192ED03ull;
  const std::size_t want[3][3] = {{33, 59, 10}, {0, 94, 46}, {5, 77, 31}};
  for (const auto& w : want) {
    const auto r1 = xorshift64(s), r2 = xorshift64(r1), r3 = xorshift64(r2);
    s = r3;
    EXPECT_EQ(r1 % 100, w[0]);
    EXPECT_EQ(r2 % 100, w[1]);
    EXPECT_EQ(r3 % 100, w[2]);
  }
  // The first shuffle step of 20 hull points swaps point 19 with point 5.
  EXPECT_EQ(xorshift64(20 ^ 0x9E3779B97F4A7C15ull) % 20, 5u);
}

TEST(PointPool, TakesEvenlySpacedPointsUpToItsQuota) {
  std::vector<CirclePoint> pool;
  feed_point_pool(pool, numbered(200));
  ASSERT_EQ(pool.size(), 67u);  // every third point
  EXPECT_EQ(pool[1].x, 3.0);
  EXPECT_EQ(pool.back().x, 198.0);
  feed_point_pool(pool, numbered(50));
  EXPECT_EQ(pool.size(), 117u);
  feed_point_pool(pool, {{7, 7}});
  EXPECT_EQ(pool.size(), 118u);  // single points count too
  pool.resize(4090);
  feed_point_pool(pool, numbered(1000));
  EXPECT_EQ(pool.size(), 4096u);
  EXPECT_EQ(pool.back().x, 835.0);  // step ceil(1000 / 6) = 167, sixth point
  feed_point_pool(pool, numbered(10));
  EXPECT_EQ(pool.size(), 4096u);
}

TEST(ConvexHull, DropsInteriorDuplicateAndCollinearPoints) {
  const std::vector<CirclePoint> points = {{0, 0}, {2, 0}, {1, 0}, {2, 2}, {0, 2}, {1, 1}, {2, 2}, {0, 1}};
  // Sorted by x then y; lower chain then upper chain, each without its last point.
  EXPECT_EQ(convex_hull(points), (std::vector<CirclePoint>{{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
  EXPECT_EQ(convex_hull({{3, 1}, {3, 1}, {1, 1}}), (std::vector<CirclePoint>{{1, 1}, {3, 1}}));
}

TEST(EnclosingCircle, HoldsEveryPointAndTakesTheSmallestDiameterOfACollinearTriple) {
  // Square corners: the circumcircle through three of them, centre (1, 1).
  const auto square = minimum_enclosing_circle({{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}});
  ASSERT_TRUE(square.has_value());
  EXPECT_NEAR(square->center_x, 1.0, 1e-12);
  EXPECT_NEAR(square->center_y, 1.0, 1e-12);
  EXPECT_NEAR(square->radius, std::sqrt(2.0), 1e-12);
  // Collinear: the circle on the two outer points holds the middle one.
  const auto line = circle_through_three_points({0, 0}, {4, 0}, {1, 0});
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, (Circle{2.0, 0.0, 2.0}));
  const auto circumcircle = circle_through_three_points({0, 0}, {6, 0}, {3, 3});
  ASSERT_TRUE(circumcircle.has_value());
  EXPECT_EQ(*circumcircle, (Circle{3.0, 0.0, 3.0}));
  EXPECT_FALSE(minimum_enclosing_circle({}).has_value());
}

TEST(CircleShapeMeasures, CoverageBinsAndCircularity) {
  // One point per 10-degree bin centre around (0, 0): all 36 bins.
  std::vector<CirclePoint> ring;
  for (int k = 0; k < 36; ++k) {
    const double a = (k * 10 + 5) * std::numbers::pi / 180.0 - std::numbers::pi;
    ring.push_back({10 * std::cos(a), 10 * std::sin(a)});
  }
  EXPECT_EQ(angular_coverage(ring, 0, 0), 1.0);
  ring.resize(9);
  EXPECT_EQ(angular_coverage(ring, 0, 0), 0.25);
  // atan2 = pi lands at 36 and is capped into the last bin.
  EXPECT_EQ(angular_coverage({{-1, 0}}, 0, 0), 1.0 / 36);
  // Unit square: 4 pi area / perimeter^2 = pi / 4.
  EXPECT_DOUBLE_EQ(polygon_circularity({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), std::numbers::pi / 4);
  EXPECT_EQ(polygon_circularity({{2, 2}, {2, 2}}), 0.0);
}

CircleCandidate candidate(double score, double coverage, bool fragmented) {
  CircleCandidate c;
  c.points = numbered(140);
  c.radius = 20;
  c.residual = 0.4;  // ratio 0.02
  c.coverage = coverage;
  c.circularity = 0.9;
  c.score = score;
  c.inside = true;
  c.fragmented = fragmented;
  return c;
}

TEST(CandidateClass, DemandsFullerCoverageOfFragmentedHypotheses) {
  EXPECT_EQ(candidate_class(candidate(0.9, 0.85, false)), 2);
  EXPECT_EQ(candidate_class(candidate(0.9, 0.85, true)), 1);
  EXPECT_EQ(candidate_class(candidate(0.9, 0.9, true)), 2);
  CircleCandidate outside = candidate(0.9, 1.0, false);
  outside.inside = false;
  EXPECT_EQ(candidate_class(outside), 1);
  EXPECT_EQ(candidate_class(candidate(0.49, 1.0, false)), 0);
  // Better means a higher class, then a strictly higher score.
  EXPECT_TRUE(candidate_is_better(candidate(0.83, 0.9, true), candidate(0.99, 0.85, true)));
  EXPECT_FALSE(candidate_is_better(candidate(0.9, 0.85, true), candidate(0.9, 0.85, true)));
  EXPECT_TRUE(candidate_is_better(candidate(0.91, 0.85, true), candidate(0.9, 0.85, true)));
}

}  // namespace
}  // namespace orvanel::auto_measurement::circle_candidate
