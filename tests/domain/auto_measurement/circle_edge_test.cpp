#include "orvanel/domain/auto_measurement/circle_edge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanel::auto_measurement::circle_edge {
namespace {

// A class image written as rows of '.' (none) and '#' (edge).
struct Grid {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> classes;
};

Grid grid(const std::vector<std::string>& rows) {
  Grid g{static_cast<std::uint32_t>(rows[0].size()), static_cast<std::uint32_t>(rows.size()), {}};
  for (const auto& row : rows) {
    for (char c : row) g.classes.push_back(c == '#' ? kEdge : kNone);
  }
  return g;
}

std::vector<Contour> trace(const std::vector<std::string>& rows) {
  const Grid g = grid(rows);
  return trace_edge_contours(g.classes, g.width, g.height);
}

Contour points(std::initializer_list<std::pair<int, int>> xy) {
  Contour c;
  for (auto [x, y] : xy) c.push_back({static_cast<double>(x), static_cast<double>(y)});
  return c;
}

TEST(EdgeThresholds, LowFromTheThresholdByteAndHighAtMostFullScale) {
  struct Case {
    std::uint8_t t;
    double low, high;
  } cases[] = {{0, 30, 90}, {5, 10, 30}, {10, 10, 30}, {100, 100, 255}, {200, 180, 255}};
  for (const auto& c : cases) {
    const auto t = edge_thresholds(c.t);
    EXPECT_EQ(t.low, c.low) << int(c.t);
    EXPECT_EQ(t.high, c.high) << int(c.t);
  }
}

TEST(TraceEdgeContours, FollowsOuterBordersCounterclockwiseFromTheRasterStart) {
  // An isolated pixel is a one-point contour.
  EXPECT_EQ(trace({".....", "..#..", "....."}), (std::vector<Contour>{points({{2, 1}})}));
  // A filled 3 x 3 block: 8 border points down the left side first; the centre is on no contour.
  EXPECT_EQ(trace({".....", ".###.", ".###.", ".###.", "....."}),
            (std::vector<Contour>{points({{1, 1}, {1, 2}, {1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 1}, {2, 1}})}));
  // Two pixels side by side: out along the pair and back.
  EXPECT_EQ(trace({"##"}), (std::vector<Contour>{points({{0, 0}, {1, 0}})}));
}

TEST(TraceEdgeContours, OnePixelRingGivesOneContourAndNoHole) {
  const auto contours = trace({".......", ".#####.", ".#...#.", ".#...#.", ".#...#.", ".#####.", "......."});
  ASSERT_EQ(contours.size(), 1u);
  const Contour& ring = contours[0];
  ASSERT_EQ(ring.size(), 16u);
  EXPECT_EQ(ring[0], (CirclePoint{1, 1}));
  EXPECT_EQ(ring[1], (CirclePoint{1, 2}));
  EXPECT_EQ(ring[14], (CirclePoint{3, 1}));
  EXPECT_EQ(ring[15], (CirclePoint{2, 1}));
}

TEST(TraceEdgeContours, ThickRingHasAnOuterAndAHoleBorderInDiscoveryOrder) {
  const auto contours = trace({"#####", "#####", "##.##", "#####", "#####"});
  ASSERT_EQ(contours.size(), 2u);
  EXPECT_EQ(contours[0].size(), 16u);  // the outer border of the 5 x 5 square
  EXPECT_EQ(contours[0].front(), (CirclePoint{0, 0}));
  // The hole's border starts at the pixel left of the hole and runs through
  // its four 4-neighbours (diagonal steps are allowed).
  EXPECT_EQ(contours[1], points({{1, 2}, {2, 1}, {3, 2}, {2, 3}}));
}

// Columns below `step_x` are 0, the rest `first + rise x row`.
std::vector<std::uint8_t> step_crop(std::uint32_t w, std::uint32_t h, std::uint32_t step_x, std::uint8_t first,
                                    std::uint8_t rise) {
  std::vector<std::uint8_t> crop(std::size_t{w} * h, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = step_x; x < w; ++x) crop[y * w + x] = static_cast<std::uint8_t>(first + rise * y);
  }
  return crop;
}

TEST(CircleEdgeMap, MarksBothColumnsOfAStrongStepAndNothingOnTheBorder) {
  const std::uint32_t w = 20;
  const std::uint32_t h = 12;
  // A 0 -> 255 step between columns 9 and 10: after the blur both columns
  // carry the same gradient (about 2.34 x 255), so both survive suppression.
  const auto map = circle_edge_map(step_crop(w, h, 10, 255, 0), w, h, 0);
  ASSERT_TRUE(map.has_value());
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool interior = x > 0 && y > 0 && x + 1 < w && y + 1 < h;
      EXPECT_EQ((*map)[y * w + x], interior && (x == 9 || x == 10) ? kEdge : kNone) << x << "," << y;
    }
  }
}

TEST(CircleEdgeMap, KeepsWeakPixelsOnlyWhereTheyJoinAStrongOne) {
  const std::uint32_t w = 20;
  const std::uint32_t h = 16;
  // A step of height v gives a gradient near 2.34 v after the blur: weak for
  // the default thresholds 30 / 90 while v stays below about 38.
  const auto weak_only = circle_edge_map(step_crop(w, h, 10, 20, 1), w, h, 0);
  ASSERT_TRUE(weak_only.has_value());
  EXPECT_EQ(std::count(weak_only->begin(), weak_only->end(), kEdge), 0);
  EXPECT_GT(std::count(weak_only->begin(), weak_only->end(), kWeak), 0);
  // A step rising 3 a row from 20: the upper rows are weak, the lower strong,
  // and the weak ones join the strong ones along the edge column.
  const auto joined = circle_edge_map(step_crop(w, h, 10, 20, 3), w, h, 0);
  ASSERT_TRUE(joined.has_value());
  for (std::uint32_t y = 1; y + 1 < h; ++y) EXPECT_EQ((*joined)[y * w + 10], kEdge) << y;
}

TEST(CircleEdgeMap, UniformOrTinyCropsGiveNoEdges) {
  const std::vector<std::uint8_t> flat(9 * 7, 140);
  const auto map = circle_edge_map(flat, 9, 7, 0);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(std::count(map->begin(), map->end(), kNone), 63);
  EXPECT_TRUE(trace_edge_contours(*map, 9, 7).empty());
  EXPECT_FALSE(circle_edge_map(std::vector<std::uint8_t>(2 * 9, 0), 2, 9, 0).has_value());
  EXPECT_FALSE(circle_edge_map(std::vector<std::uint8_t>(9 * 2, 0), 9, 2, 0).has_value());
}

}  // namespace
}  // namespace orvanel::auto_measurement::circle_edge
