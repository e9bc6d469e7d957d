/*
 * Checks the steps that turn one band's edge points into a fitted line and two such lines into a
 * rated edge pair. Points are sorted and thinned, a line is fitted and scored from its inliers,
 * two lines are then aligned in place, and the alignment feeds the quality level and message. The
 * boolean argument picks the axes throughout: when true, along is x and across is y; when false
 * they swap, and slope and intercept give across as a function of along. Expected doubles are
 * mostly compared exactly, so inputs and expressions are chosen to round as the code under test
 * does.
 */
#include "orvanel/domain/auto_measurement/edge_candidate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvanel::auto_measurement::edge_candidate {
namespace {

using Point = AutoMeasurementEdgePoint;
using Level = AutoMeasurementQualityLevel;
using Type = AutoMeasurementToolType;

// The three points at along -1 settle the tie-breaks: across 1 comes before across 2, and at
// across 2 the strength 5 comes before 1. The NaN is negated on purpose, since it must still land
// behind the numbers whatever its sign.
TEST(SelectLongitudinalEdgePoints, SortsInTotalOrderThenByAcrossThenStrongestFirst) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Horizontal measurement: along is y, across is x.
  const std::vector<Point> points{{1, -nan, 1}, {1, 0.0, 2}, {1, -0.0, 3}, {2, -1, 1}, {1, -1, 1}, {2, -1, 5}};
  const auto sorted = select_longitudinal_edge_points(points, false, 10);
  ASSERT_EQ(sorted.size(), 6u);
  EXPECT_EQ(sorted[0], (Point{1, -1, 1}));
  EXPECT_EQ(sorted[1], (Point{2, -1, 5}));
  EXPECT_EQ(sorted[2], (Point{2, -1, 1}));
  // The two zeros compare equal with ==, so only the sign bit can show that -0.0 precedes 0.0.
  EXPECT_TRUE(std::signbit(sorted[3].y));
  EXPECT_EQ(sorted[3].strength, 3);
  EXPECT_FALSE(std::signbit(sorted[4].y));
  EXPECT_TRUE(std::isnan(sorted[5].y));
}

// The input runs from 9 down to 0, so ascending results also show that sorting happens before
// thinning. Keeping 4 of 10 steps through the indices by 9 / 3 = 3, which gives 0, 3, 6, 9.
TEST(SelectLongitudinalEdgePoints, ThinsEvenlyKeepingTheEnds) {
  std::vector<Point> points;
  for (int i = 9; i >= 0; --i) points.push_back({static_cast<double>(i), 0, 1});  // along is x when vertical
  const auto along_of = [](const std::vector<Point>& ps) {
    std::vector<double> xs;
    for (const auto& p : ps) xs.push_back(p.x);
    return xs;
  };
  EXPECT_EQ(along_of(select_longitudinal_edge_points(points, true, 4)), (std::vector<double>{0, 3, 6, 9}));
  // With one point to keep there is no step between ends to compute, so the middle one, index 10 /
  // 2 = 5, is taken.
  EXPECT_EQ(along_of(select_longitudinal_edge_points(points, true, 1)), (std::vector<double>{5}));
  EXPECT_TRUE(select_longitudinal_edge_points(points, true, 0).empty());
  EXPECT_EQ(select_longitudinal_edge_points(points, true, 10).size(), 10u);
}

TEST(Median, OfNothingOddEvenAndNan) {
  EXPECT_EQ(median({}), 0.0);
  EXPECT_EQ(median({3, 1, 2}), 2.0);
  EXPECT_EQ(median({4, 1, 3, 2}), 2.5);
  // NaN sorts last here too: 1, 2, NaN has 2 in the middle, so a single NaN does not spread into
  // the result.
  EXPECT_EQ(median({std::nan(""), 1, 2}), 2.0);
}

// Points share one across value x and lie at along 0 to count - 1, so they suit a horizontal
// measurement (false) and fit slope 0 exactly.
std::vector<Point> column_of_points(double x, int count, double strength) {
  std::vector<Point> points;
  for (int y = 0; y < count; ++y) points.push_back({x, static_cast<double>(y), strength});
  return points;
}

TEST(BuildEdgeCandidate, DropsAFarOutlierAndScoresTheInliers) {
  auto points = column_of_points(10, 20, 60);
  points.push_back({60, 10, 60});
  const auto c = build_edge_candidate(points, false, 8, 30);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->inlier_count, 20u);
  // Written as 1 - 20 / 21 and not as 1 / 21, because the comparison is exact and the two forms
  // may round differently.
  EXPECT_EQ(c->outlier_ratio, 1.0 - 20.0 / 21.0);
  EXPECT_EQ(c->residual, 0.0);
  EXPECT_EQ(c->slope, 0.0);
  EXPECT_EQ(c->intercept, 10.0);
  EXPECT_EQ(c->along_start, 0.0);
  EXPECT_EQ(c->along_end, 19.0);
  EXPECT_EQ(c->position, 10.0);
  // strength 60 / 120, residual score 1, support 20 / 16 capped at 1.
  const double outlier_score = 1.0 - 1.5 * (1.0 - 20.0 / 21.0);
  // The weights are 0.2 for strength, 0.25 for residual, 0.25 for outliers and 0.3 for support,
  // here about 0.1 + 0.25 + 0.232 + 0.3 = 0.882. The brackets fix the order of the additions;
  // regrouping them can change the last bit and fail the exact comparison.
  EXPECT_EQ(c->score, 0.5 * 0.2 + (1.0 * 0.25 + (outlier_score * 0.25 + 1.0 * 0.3)));
  EXPECT_EQ(c->line.score, c->score);
  EXPECT_EQ(c->line.x1, 10.0);
  EXPECT_EQ(c->line.y1, 0.0);
  EXPECT_EQ(c->line.x2, 10.0);
  EXPECT_EQ(c->line.y2, 19.0);
  EXPECT_NEAR(c->line.angle_degrees, 90.0, 1e-12);
}

// A slope needs two points at different along positions. The first pair differs only across, which
// would divide by a zero along distance, and the other inputs have fewer than two points.
TEST(BuildEdgeCandidate, RefusesDegenerateInput) {
  EXPECT_FALSE(build_edge_candidate({{3, 5, 50}, {4, 5, 50}}, false, 8, 30).has_value());  // equal along
  EXPECT_FALSE(build_edge_candidate({{3, 5, 50}}, false, 8, 30).has_value());
  EXPECT_FALSE(build_edge_candidate({}, true, 8, 30).has_value());
}

// Strength, residual and outlier scores are held at 1, so only support varies: 12 points against a
// minimum of 8 give 12 / 16 = 0.75, while 24 / 16 is capped at 1.
TEST(BuildEdgeCandidate, SupportScoreReachesOneAtTwiceTheMinimum) {
  struct Case {
    int count;
    double support;
  };
  for (const auto& c : {Case{16, 1.0}, Case{12, 0.75}, Case{24, 1.0}}) {
    SCOPED_TRACE(c.count);
    // Vertical measurement: a horizontal row of points at y = 7, strength 120 = 4 x threshold.
    std::vector<Point> points;
    for (int x = 0; x < c.count; ++x) points.push_back({static_cast<double>(x), 7, 120});
    const auto candidate = build_edge_candidate(points, true, 8, 30);
    ASSERT_TRUE(candidate.has_value());
    EXPECT_EQ(candidate->score, 1.0 * 0.2 + (1.0 * 0.25 + (1.0 * 0.25 + c.support * 0.3)));
    EXPECT_EQ(candidate->line.y1, 7.0);
    EXPECT_EQ(candidate->line.x2, c.count - 1.0);
    EXPECT_EQ(candidate->line.angle_degrees, 0.0);
  }
}

TEST(BuildEdgeCandidate, UsesEveryPointOfALongListForTheInliers) {
  // 100 points on y = 0.5 x + 2 (vertical measurement); the point at x = 50
  // lies 40 below. The slope sample holds 64 of them; every point is tested.
  std::vector<Point> points;
  for (int x = 0; x < 100; ++x) points.push_back({static_cast<double>(x), 0.5 * x + 2 + (x == 50 ? 40 : 0), 40});
  const auto c = build_edge_candidate(points, true, 8, 30);
  ASSERT_TRUE(c.has_value());
  // 99 is more than the 64 sampled points could supply, so the inliers must come from the full
  // list, less the one displaced point.
  EXPECT_EQ(c->inlier_count, 99u);
  EXPECT_EQ(c->along_start, 0.0);
  EXPECT_EQ(c->along_end, 99.0);
  EXPECT_NEAR(c->slope, 0.5, 1e-12);
  // The position is the line's across value at the middle of the inlier extent, (0 + 99) / 2 =
  // 49.5, hence 26.75.
  EXPECT_NEAR(c->position, 0.5 * 49.5 + 2, 1e-9);
}

// Sets slope and angle independently, so a test can give a pair angles that its slopes do not
// imply. The inlier count, position and line end points keep their defaults until a test or the
// alignment fills them.
EdgeLineCandidate candidate(double slope, double intercept, double start, double end, double angle) {
  EdgeLineCandidate c;
  c.slope = slope;
  c.intercept = intercept;
  c.along_start = start;
  c.along_end = end;
  c.line.angle_degrees = angle;
  c.score = 0.9;
  c.line.score = 0.9;
  return c;
}

// The shared extent runs from max(10, 12) to min(90, 91), 78 long. Coverage divides it by the
// usable ROI length, 103 - 3 = 100; the overlap ratio divides it by the shorter edge, 91 - 12 =
// 79.
TEST(AlignEdgePair, GivesACommonSlopeAndClipsAgreeingExtents) {
  auto a = candidate(0.5, 20, 10, 90, 26.5);
  auto b = candidate(-0.5, 50, 12, 91, -26.5);
  // Vertical measurement over a ROI 103 wide: usable length 100.
  const auto r = align_edge_pair(a, b, true, Roi{0, 0, 103, 40});
  EXPECT_EQ(r.coverage, 0.78);
  EXPECT_EQ(r.overlap_ratio, 78.0 / 79.0);
  EXPECT_EQ(r.angle_difference, 53.0);
  // Overlap 12 .. 90, mid 51, common slope 0.
  for (const auto* c : {&a, &b}) {
    EXPECT_EQ(c->slope, 0.0);
    EXPECT_EQ(c->along_start, 12.0);
    EXPECT_EQ(c->along_end, 90.0);
    EXPECT_EQ(c->line.x1, 12.0);
    EXPECT_EQ(c->line.x2, 90.0);
    EXPECT_EQ(c->line.angle_degrees, 0.0);
    EXPECT_EQ(c->line.score, 0.9);
  }
  // Each line turns about its own point at the shared middle, evaluated with its old slope, so
  // levelling the pair does not shift either edge there.
  EXPECT_EQ(a.position, 45.5);  // 20 + 51 x 0.5
  EXPECT_EQ(a.line.y1, 45.5);
  EXPECT_EQ(b.position, 24.5);  // 50 - 51 x 0.5
  EXPECT_EQ(b.line.y2, 24.5);
}

// The starts differ by 10, beyond the agreement of 2, so neither extent is clipped although the
// figures still use the overlap 10 to 40: 30 / 40 for both coverage and ratio.
TEST(AlignEdgePair, KeepsExtentsThatDisagreeAndReportsNegativeOverlap) {
  auto a = candidate(0, 10, 0, 40, 90);
  auto b = candidate(0, 30, 10, 50, 90);
  // Horizontal measurement over a ROI 43 high: usable 40, end agreement 2.
  auto r = align_edge_pair(a, b, false, Roi{0, 0, 40, 43});
  EXPECT_EQ(r.coverage, 0.75);
  EXPECT_EQ(r.overlap_ratio, 0.75);
  EXPECT_EQ(a.along_start, 0.0);
  EXPECT_EQ(b.along_end, 50.0);
  EXPECT_EQ(a.line.x1, 10.0);
  EXPECT_EQ(a.line.y2, 40.0);

  // These extents are disjoint, so the overlap is 10 - 20 = -10 and stays negative instead of
  // being cut to 0. Angles 179 and 1 describe nearly the same undirected line, so they differ by
  // 180 - 178 = 2.
  auto c = candidate(0, 10, 0, 10, 179);
  auto d = candidate(0, 30, 20, 30, 1);
  const auto before_c = c;
  r = align_edge_pair(c, d, false, Roi{0, 0, 40, 2});  // usable length at least 1
  EXPECT_EQ(r.coverage, -10.0);
  EXPECT_EQ(r.overlap_ratio, -1.0);
  EXPECT_EQ(r.angle_difference, 2.0);
  // Without a shared extent the candidates must come back untouched.
  EXPECT_EQ(c, before_c);
}

struct QualityCase {
  const char* name;
  Type type;
  double score;
  double angle;
  std::uint32_t inliers_b;
  std::optional<EdgePairAlignment> alignment;
  Level level;
  const char* message;
};

// Level and message are decided together but in a fixed order, so several cases break two
// conditions at once. Score 0.2 alone is Invalid, yet with edges 9 degrees apart it is Poor with
// the parallelism message; 7 inliers against a minimum of 8 outrank both a wrong orientation and a
// 9 degree difference. Orientation ignores line direction: -120 degrees counts as 60 from
// horizontal, enough for a width.
TEST(BuildEdgePairQuality, LevelThenMessageInTheirOrder) {
  const EdgePairAlignment aligned{0.9, 0.9, 2};
  const QualityCase cases[] = {
      {"stable", Type::EdgeDistance, 0.9, 90, 20, aligned, Level::Good, "Edge pair is stable."},
      {"partial overlap", Type::EdgeDistance, 0.9, 90, 20, EdgePairAlignment{0.9, 0.7, 2}, Level::Fair,
       "Edge pair is usable; review Search ROI and lighting."},
      {"no alignment", Type::EdgeDistance, 0.6, 90, 20, std::nullopt, Level::Fair,
       "Edge pair is usable; review Search ROI and lighting."},
      {"low score", Type::EdgeDistance, 0.3, 90, 20, aligned, Level::Poor,
       "Edge pair is unstable. Adjust Search ROI or lighting."},
      {"very low score", Type::EdgeDistance, 0.2, 90, 20, aligned, Level::Invalid, "No stable edge pair found."},
      {"very low score, not parallel", Type::EdgeDistance, 0.2, 90, 20, EdgePairAlignment{0.9, 0.9, 9}, Level::Poor,
       "Detected edges are not parallel enough."},
      {"no shared support", Type::EdgeDistance, 0.9, 90, 20, EdgePairAlignment{-0.1, -1, 0}, Level::Poor,
       "Detected edges do not share enough overlapping support."},
      {"low support first", Type::Width, 0.9, 30, 7, EdgePairAlignment{0.9, 0.9, 9}, Level::Poor,
       "Not enough points on one edge."},
      {"width at 30 degrees", Type::Width, 0.9, 30, 20, aligned, Level::Poor,
       "Width requires edges at least 45 degrees from horizontal."},
      {"width at -120 degrees", Type::Width, 0.9, -120, 20, aligned, Level::Good, "Edge pair is stable."},
      {"height at 60 degrees", Type::Height, 0.9, 60, 20, aligned, Level::Poor,
       "Height requires edges at most 45 degrees from horizontal."},
      {"gap is never misoriented", Type::Gap, 0.9, 30, 20, aligned, Level::Good, "Edge pair is stable."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = candidate(0, 0, 0, 10, c.angle);
    a.score = c.score;
    a.inlier_count = 20;
    auto b = a;
    b.inlier_count = c.inliers_b;
    const auto q = build_edge_pair_quality(a, b, c.alignment, c.type, 30, 30, 8);
    EXPECT_EQ(q.level, c.level);
    EXPECT_EQ(q.message, c.message);
  }
}

TEST(BuildEdgePairQuality, FiguresOfBothOneAndNoEdges) {
  auto a = candidate(0, 0, 0, 10, 90);
  a.score = 0.75;
  a.inlier_count = 18;
  a.outlier_ratio = 0.1;
  a.residual = 0.5;
  auto b = a;
  b.score = 0.625;
  b.inlier_count = 12;
  b.outlier_ratio = 0.25;
  b.residual = 1.5;
  // The support ratio is that of the weaker edge, min(18 / 20, 12 / 16) = 0.75, whereas score and
  // residual are means of the two edges: (0.75 + 0.625) / 2 and (0.5 + 1.5) / 2.
  const auto both = build_edge_pair_quality(a, b, EdgePairAlignment{0.5, 1, 0}, Type::Width, 20, 16, 8);
  AutoMeasurementQuality expected;
  expected.level = Level::Fair;
  expected.score = 0.6875;
  expected.message = "Edge pair is usable; review Search ROI and lighting.";
  expected.point_count = 30;
  expected.support_ratio = 0.75;
  expected.residual_pixels = 1.0;
  expected.coverage = 0.5;
  expected.edge_pair = AutoMeasurementEdgePairQuality{true, true, 0.75, 0.625, 18, 12, 0.1, 0.25};
  EXPECT_EQ(both, expected);

  // The missing edge reports its 5 raw points in place of inliers, so the total is 5 + 12 = 17,
  // and its outlier ratio is 1. The residual is the present edge's alone, not halved.
  const auto one = build_edge_pair_quality(std::nullopt, b, std::nullopt, Type::Width, 5, 16, 8);
  expected = AutoMeasurementQuality{};
  expected.level = Level::Invalid;
  expected.message = "Only one edge found.";
  expected.point_count = 17;
  expected.residual_pixels = 1.5;
  expected.edge_pair = AutoMeasurementEdgePairQuality{false, true, 0.0, 0.625, 5, 12, 1.0, 0.25};
  EXPECT_EQ(one, expected);

  // Larger than 32 bits can hold, which takes a 64-bit size_t. Both the edge's count and the total
  // must stop at 4294967295; adding the other 3 points after capping in 32 bits would wrap to 2.
  const std::size_t huge = std::size_t{1} << 40;
  const auto none = build_edge_pair_quality(std::nullopt, std::nullopt, std::nullopt, Type::Gap, huge, 3, 8);
  expected = AutoMeasurementQuality{};
  expected.level = Level::Invalid;
  expected.message = "No stable edge pair found.";
  expected.point_count = 4294967295u;
  expected.edge_pair = AutoMeasurementEdgePairQuality{false, false, 0.0, 0.0, 4294967295u, 3, 1.0, 1.0};
  EXPECT_EQ(none, expected);
}

}  // namespace
}  // namespace orvanel::auto_measurement::edge_candidate
