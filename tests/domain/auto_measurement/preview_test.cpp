#include "orvanel/domain/auto_measurement/preview.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "edge_frames.hpp"
#include "shape_frames.hpp"
#include "tool_builders.hpp"

namespace orvanel::auto_measurement::preview {
namespace {

using Point = AutoMeasurementEdgePoint;
using Status = AutoMeasurementResultStatus;
using Direction = AutoMeasurementDirection;
using Polarity = AutoMeasurementEdgePolarity;

AutoMeasurementEdgePreviewResult preview(const test::RgbFrame& frame, const AutoMeasurementTool& tool) {
  auto r = preview_auto_measurement_edges(frame.rgb, frame.width, frame.height, tool);
  EXPECT_TRUE(r.has_value());
  return r.value_or(AutoMeasurementEdgePreviewResult{});
}

AutoMeasurementTool edge_tool(Roi rect, Direction direction) {
  auto tool = test::tool_with_search_roi(AutoMeasurementToolType::EdgeDistance, rect);
  tool.search_roi->direction = direction;
  return tool;
}

// The failure form: the tool's identity and effective settings, nothing found.
AutoMeasurementEdgePreviewResult failure_form(std::string search_roi_id, std::string roi_name, Direction direction,
                                              Polarity polarity, Status status, std::string message) {
  AutoMeasurementEdgePreviewResult r;
  r.tool_id = "tool-1";
  r.search_roi_id = std::move(search_roi_id);
  r.roi_name = std::move(roi_name);
  r.tool_type = AutoMeasurementToolType::EdgeDistance;
  r.direction = direction;
  r.polarity = polarity;
  r.threshold = 30;
  r.edge_quality = AutoMeasurementQualityLevel::Invalid;
  r.status = status;
  r.message = std::move(message);
  return r;
}

TEST(EdgePreview, RefusesASetupInTheOrderOfItsChecks) {
  const auto frame = test::constant_frame(80, 60, 128);
  const auto base = edge_tool(Roi{10, 10, 20, 20}, Direction::Vertical);

  // The frame comes first, even for a tool without a Search ROI.
  auto no_roi = base;
  no_roi.search_roi.reset();
  std::vector<std::uint8_t> short_rgb(frame.rgb.begin(), frame.rgb.end() - 1);
  const auto bad_frame = preview_auto_measurement_edges(short_rgb, 80, 60, no_roi);
  ASSERT_FALSE(bad_frame.has_value());
  EXPECT_EQ(bad_frame.error().code, "invalid_rgb_frame");
  EXPECT_EQ(bad_frame.error().message, "Expected 14400 RGB bytes, received 14399.");

  // Without a Search ROI the tool's own direction and polarity are shown.
  no_roi.direction = Direction::Horizontal;
  no_roi.polarity = Polarity::LightToDark;
  EXPECT_EQ(preview(frame, no_roi), failure_form("", "Search ROI", Direction::Horizontal, Polarity::LightToDark,
                                                 Status::Warning, "Search ROI is missing."));

  // The type is checked before the rectangle: a circle Search ROI outside the
  // frame is not supported rather than out of bounds.
  auto circle = base;
  circle.search_roi->roi_type = AutoMeasurementSearchRoiType::Circle;
  circle.search_roi->rect = Roi{70, 10, 20, 20};
  EXPECT_EQ(preview(frame, circle), failure_form("roi-1", "Search ROI 1", Direction::Vertical, Polarity::Any,
                                                 Status::NotSupported,
                                                 "Edge Preview supports Edge Distance Search ROI tools."));

  struct Case {
    Roi rect;
    const char* message;
  };
  for (const auto& c : {Case{Roi{70, 10, 20, 20}, "ROI must stay inside the 80 × 60 frame."},
                        Case{Roi{90, 10, 4, 20}, "ROI must be at least 5 × 5 pixels."}}) {
    SCOPED_TRACE(c.message);
    auto tool = base;
    tool.search_roi->rect = c.rect;
    EXPECT_EQ(preview(frame, tool),
              failure_form("roi-1", "Search ROI 1", Direction::Vertical, Polarity::Any, Status::Warning, c.message));
  }

  // Whether the Search ROI is enabled and where the tool searches is for the
  // evaluation to decide: the preview still runs.
  auto disabled = base;
  disabled.search_roi->enabled = false;
  disabled.search_roi->search_area_mode = AutoMeasurementSearchAreaMode::FullFrame;
  EXPECT_EQ(preview(frame, disabled).message, "No edge points found. Try lowering threshold or checking lighting.");
}

// The stripe of the edge-pair tests: gray 50 over lines 20 .. 59 of a 200
// background, a Search ROI 60 long across it from line 10. Each band finds a
// plateau of two equal Sobel sums of 600 half a line outside the stripe, at
// 19.5 and 59.5, on the 38 scan lines 11 .. 48.
TEST(EdgePreview, PairModeShowsBothBandsAndTheirAlignedLines) {
  const test::Bar bar{20, 40, 50, std::nullopt};
  const auto frame = test::horizontal_bar(60, 80, 200, bar);
  const auto r = preview(frame, edge_tool(Roi{10, 10, 40, 60}, Direction::Vertical));
  EXPECT_TRUE(r.uses_pair_preview);
  EXPECT_EQ(r.direction, Direction::Vertical);
  EXPECT_EQ(r.status, Status::Measured);
  EXPECT_EQ(r.message, "Pair found. Top: 38 pts | Bottom: 38 pts.");
  EXPECT_EQ(r.edge_quality, AutoMeasurementQualityLevel::Good);
  EXPECT_EQ(r.edge_point_count_a, 38u);
  EXPECT_EQ(r.edge_point_count_b, 38u);
  ASSERT_EQ(r.edge_points_a.size(), 38u);
  ASSERT_EQ(r.edge_points_b.size(), 38u);
  EXPECT_EQ(r.edge_points_a.front(), (Point{11, 19.5, 600}));
  EXPECT_EQ(r.edge_points_b.back(), (Point{48, 59.5, 600}));
  EXPECT_EQ(r.edge_point_count, 76u);
  ASSERT_EQ(r.edge_points.size(), 76u);
  EXPECT_EQ(r.edge_points[37], (Point{48, 19.5, 600}));  // display order: the upper edge first
  EXPECT_EQ(r.edge_points[38], (Point{11, 59.5, 600}));
  EXPECT_EQ(r.first_edge, (AutoMeasurementCandidateLine{11, 19.5, 48, 19.5, 0, 1}));
  EXPECT_EQ(r.second_edge, (AutoMeasurementCandidateLine{11, 59.5, 48, 59.5, 0, 1}));
  EXPECT_EQ(r.candidate_line, std::nullopt);
  EXPECT_EQ(r.threshold, 30);
}

TEST(EdgePreview, DirectionFollowsTheSearchRoiThenTheToolThenTheToolType) {
  // The same stripe standing upright: a width tool with both directions any
  // previews the pair horizontally, labelled left and right; the points of
  // both edges interleave in display order.
  const auto frame = test::vertical_bar(80, 60, 200, test::Bar{20, 40, 50, std::nullopt});
  auto width = test::tool_with_search_roi(AutoMeasurementToolType::Width, Roi{10, 10, 60, 40});
  auto r = preview(frame, width);
  EXPECT_EQ(r.direction, Direction::Horizontal);
  EXPECT_TRUE(r.uses_pair_preview);
  EXPECT_EQ(r.message, "Pair found. Left: 38 pts | Right: 38 pts.");
  ASSERT_EQ(r.edge_points.size(), 76u);
  EXPECT_EQ(r.edge_points[0], (Point{19.5, 11, 600}));
  EXPECT_EQ(r.edge_points[1], (Point{59.5, 11, 600}));

  // The tool's own direction decides when the Search ROI's is any.
  auto edge = edge_tool(Roi{10, 10, 60, 40}, Direction::Any);
  edge.direction = Direction::Horizontal;
  r = preview(frame, edge);
  EXPECT_EQ(r.direction, Direction::Horizontal);
  EXPECT_EQ(r.message, "Pair found. Left: 38 pts | Right: 38 pts.");

  // An edge-distance tool with both any previews a single line, direction
  // any: the gradient magnitude of every inner pixel on the two edge columns.
  edge.direction = Direction::Any;
  r = preview(frame, edge);
  EXPECT_EQ(r.direction, Direction::Any);
  EXPECT_FALSE(r.uses_pair_preview);
  EXPECT_EQ(r.message, "Candidate points found: 152.");  // 2 x 2 columns x 38 rows
  EXPECT_EQ(r.status, Status::Measured);
}

// A stripe whose lower edge ends: below it, from column `lower_end`, the
// frame stays dark. The lower edge is seen by the scan columns 11 .. lower_end
// (the column at lower_end still reads its left neighbour), all at 59.5.
test::RgbFrame stripe_with_short_lower_edge(std::uint32_t lower_end) {
  auto frame = test::horizontal_bar(60, 80, 200, test::Bar{20, 40, 50, std::nullopt});
  test::fill_block(frame, lower_end, 60, 60, 80, 50);
  return frame;
}

TEST(EdgePreview, PairMessagesCountTheInliersOfEachBand) {
  struct Case {
    const char* name;
    test::RgbFrame frame;
    AutoMeasurementEdgePolarity polarity;
    std::uint32_t minimum;
    const char* message;
    Status status;
  };
  const std::vector<Case> cases = {
      {"9 below the minimum of 10", stripe_with_short_lower_edge(19), Polarity::Any, 10,
       "Not enough points on one edge. Top: 38 pts | Bottom: 9 pts.", Status::Warning},
      // 38 >= 4 x 8 and 9 < 0.25 x 38: the weaker edge is named.
      {"38 and 9", stripe_with_short_lower_edge(19), Polarity::Any, 0,
       "Pair found. Top: 38 pts | Bottom: 9 pts. Confirm bottom edge.", Status::Measured},
      {"38 and 10", stripe_with_short_lower_edge(20), Polarity::Any, 0,
       "Pair found. Top: 38 pts | Bottom: 10 pts.", Status::Measured},
      // Dark-to-light drops the upper edge, which darkens downwards.
      {"one edge", stripe_with_short_lower_edge(60), Polarity::DarkToLight, 0,
       "Only one edge found. Top: 0 pts | Bottom: 38 pts.", Status::Warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tool = edge_tool(Roi{10, 10, 40, 60}, Direction::Vertical);
    tool.search_roi->polarity = c.polarity;
    tool.edge_settings.minimum_edge_points_per_band = c.minimum;
    const auto r = preview(c.frame, tool);
    EXPECT_TRUE(r.uses_pair_preview);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.status, c.status);
  }

  // Confirm the top edge when it is the short one: the same fixture upside down.
  auto frame = test::horizontal_bar(60, 80, 200, test::Bar{20, 40, 50, std::nullopt});
  test::fill_block(frame, 19, 0, 60, 20, 50);
  EXPECT_EQ(preview(frame, edge_tool(Roi{10, 10, 40, 60}, Direction::Vertical)).message,
            "Pair found. Top: 9 pts | Bottom: 38 pts. Confirm top edge.");
}

TEST(EdgePreview, BandsWithPointsButNoLineFindNoPair) {
  // A dark column only at the last crop column of a 5-wide Search ROI: scan
  // column 3 alone reads it (weight 1, 150), once in each band, at plateaus
  // 2.5 and 16.5 of the crop. One point per band makes no line.
  auto frame = test::constant_frame(20, 30, 200);
  test::fill_block(frame, 9, 8, 10, 22, 50);
  const auto r = preview(frame, edge_tool(Roi{5, 5, 5, 20}, Direction::Vertical));
  EXPECT_TRUE(r.uses_pair_preview);
  EXPECT_EQ(r.message, "No stable pair found. Try lower threshold.");
  EXPECT_EQ(r.status, Status::Warning);
  EXPECT_EQ(r.edge_quality, AutoMeasurementQualityLevel::Invalid);
  EXPECT_EQ(r.edge_points, (std::vector<Point>{{8, 7.5, 150}, {8, 21.5, 150}}));
  EXPECT_EQ(r.edge_points_a, (std::vector<Point>{{8, 7.5, 150}}));
  EXPECT_EQ(r.edge_points_b, (std::vector<Point>{{8, 21.5, 150}}));
  EXPECT_EQ(r.edge_point_count_a, 1u);
  EXPECT_EQ(r.edge_point_count_b, 1u);
  EXPECT_EQ(r.first_edge, std::nullopt);
  EXPECT_EQ(r.second_edge, std::nullopt);
}

TEST(EdgePreview, FallsBackToOneLineWhenNeitherBandSeesAPoint) {
  // A step from 200 to 50 between rows 19 and 20, in the middle of a Search
  // ROI 40 high whose bands cover rows 1 .. 10 and 30 .. 38: sobel_y is -600
  // on rows 19 and 20 only.
  auto frame = test::constant_frame(12, 40, 200);
  test::fill_block(frame, 0, 20, 12, 40, 50);
  const auto tool = edge_tool(Roi{1, 0, 10, 40}, Direction::Vertical);
  const auto r = preview(frame, tool);
  EXPECT_FALSE(r.uses_pair_preview);
  EXPECT_EQ(r.direction, Direction::Vertical);
  EXPECT_EQ(r.status, Status::Measured);
  EXPECT_EQ(r.message, "Candidate points found: 16.");
  EXPECT_EQ(r.edge_point_count, 16u);
  ASSERT_EQ(r.edge_points.size(), 16u);
  EXPECT_EQ(r.edge_points.front(), (Point{2, 19, 600}));
  EXPECT_EQ(r.edge_points[8], (Point{2, 20, 600}));
  EXPECT_EQ(r.edge_points.back(), (Point{9, 20, 600}));
  EXPECT_EQ(r.candidate_line, (AutoMeasurementCandidateLine{2, 19.5, 9, 19.5, 0, 600}));
  EXPECT_EQ(r.edge_point_count_a, 0u);
  EXPECT_TRUE(r.edge_points_a.empty());
  EXPECT_EQ(r.edge_quality, AutoMeasurementQualityLevel::Invalid);

  // Nothing strong anywhere: a single-line warning without a line.
  const auto flat = preview(test::constant_frame(12, 40, 90), tool);
  EXPECT_FALSE(flat.uses_pair_preview);
  EXPECT_EQ(flat.status, Status::Warning);
  EXPECT_EQ(flat.message, "No edge points found. Try lowering threshold or checking lighting.");
  EXPECT_EQ(flat.candidate_line, std::nullopt);
  EXPECT_EQ(flat.edge_point_count, 0u);
}

TEST(EdgePreview, SendsTheStrongestPointsUpToTheLimitInDisplayOrder) {
  // Row y holds y (y + 1) / 2, so sobel_y = 4 (v(y + 1) - v(y - 1)) = 8 y + 4
  // grows with the row: rows 4 .. 20 reach 30, 200 points a row. The
  // strongest come from the bottom rows; within a row the cut keeps the
  // first columns (ties keep row-major order); then rows ascend.
  auto frame = test::constant_frame(202, 22, 0);
  for (std::uint32_t y = 0; y < 22; ++y) {
    test::fill_block(frame, 0, y, 202, y + 1, static_cast<std::uint8_t>(y * (y + 1) / 2));
  }
  struct Case {
    std::uint32_t maximum;
    std::size_t count;
    Point first;
    Point last;
  };
  for (const auto& c : {Case{0, 200, {1, 20, 164}, {200, 20, 164}}, Case{10, 20, {1, 20, 164}, {20, 20, 164}},
                        Case{250, 250, {1, 19, 156}, {200, 20, 164}},
                        Case{5000, 2000, {1, 11, 92}, {200, 20, 164}}}) {
    SCOPED_TRACE(c.maximum);
    auto tool = edge_tool(Roi{0, 0, 202, 22}, Direction::Any);
    tool.edge_settings.maximum_edge_points = c.maximum;
    const auto r = preview(frame, tool);
    ASSERT_EQ(r.edge_points.size(), c.count);
    EXPECT_EQ(r.edge_point_count, c.count);
    EXPECT_EQ(r.edge_points.front(), c.first);
    EXPECT_EQ(r.edge_points.back(), c.last);
    if (c.maximum == 250) {
      EXPECT_EQ(r.edge_points[49], (Point{50, 19, 156}));
      EXPECT_EQ(r.edge_points[50], (Point{1, 20, 164}));
    }
    EXPECT_EQ(r.message, "Candidate points found: " + std::to_string(c.count) + ".");
  }
}

TEST(CollectPreviewPoints, JudgesThePolarityOnTheMeasuredGradient) {
  // The one inner pixel of this 3 x 3 crop has sobel_x 300 and sobel_y -100.
  const std::vector<std::uint8_t> crop = {0, 0, 100, 0, 0, 100, 0, 0, 0};
  const Roi roi{7, 9, 3, 3};
  struct Case {
    Direction direction;
    Polarity polarity;
    double threshold;
    std::optional<double> strength;
  };
  const double magnitude = std::hypot(300.0, 100.0);
  const std::vector<Case> cases = {
      {Direction::Horizontal, Polarity::DarkToLight, 30, 300},
      {Direction::Horizontal, Polarity::LightToDark, 30, std::nullopt},
      {Direction::Vertical, Polarity::LightToDark, 100, 100},  // the threshold itself is enough
      {Direction::Vertical, Polarity::LightToDark, 101, std::nullopt},
      {Direction::Vertical, Polarity::DarkToLight, 30, std::nullopt},
      {Direction::Any, Polarity::DarkToLight, 30, magnitude},  // judged on the larger sobel_x
      {Direction::Any, Polarity::LightToDark, 30, std::nullopt},
      {Direction::Any, Polarity::Any, 30, magnitude},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.direction) << " " << static_cast<int>(c.polarity) << " "
                                    << c.threshold);
    const auto points = collect_preview_points(crop, roi, c.direction, c.polarity, c.threshold);
    if (c.strength) {
      EXPECT_EQ(points, (std::vector<Point>{{8, 10, *c.strength}}));
    } else {
      EXPECT_TRUE(points.empty());
    }
  }
  EXPECT_TRUE(collect_preview_points(std::vector<std::uint8_t>(2 * 9, 0), Roi{0, 0, 2, 9}, Direction::Any,
                                     Polarity::Any, 0)
                  .empty());
}

TEST(PreviewCandidateLine, FollowsTheDirection) {
  const std::vector<Point> points = {{1, 1, 10}, {3, 5, 20}, {5, 3, 30}};
  EXPECT_EQ(preview_candidate_line(points, Direction::Horizontal), (AutoMeasurementCandidateLine{3, 1, 3, 5, 90, 20}));
  EXPECT_EQ(preview_candidate_line(points, Direction::Vertical), (AutoMeasurementCandidateLine{1, 3, 5, 3, 0, 20}));
  // Least squares: mean (3, 3), slope 4 / 8, intercept 1.5.
  const auto any = preview_candidate_line(points, Direction::Any);
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(any->x1, 1.0);
  EXPECT_EQ(any->y1, 2.0);
  EXPECT_EQ(any->x2, 5.0);
  EXPECT_EQ(any->y2, 4.0);
  EXPECT_NEAR(any->angle_degrees, 26.565051177077990, 1e-12);  // atan(1 / 2)
  EXPECT_EQ(any->score, 20.0);
  // Points in one column have no least-squares line: the line runs down them.
  EXPECT_EQ(preview_candidate_line({{4, 7, 1}, {4, 1, 3}}, Direction::Any),
            (AutoMeasurementCandidateLine{4, 1, 4, 7, 90, 2}));
  EXPECT_EQ(preview_candidate_line({{4, 7, 1}}, Direction::Vertical), std::nullopt);
  EXPECT_EQ(preview_candidate_line({}, Direction::Any), std::nullopt);
}

TEST(SortPointsForDisplay, ByRowThenColumnInTotalOrderKeepingTies) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Point> points = {{2, 1, 1}, {1, -nan, 2}, {0.0, 1, 3}, {-0.0, 1, 4}, {5, -0.0, 5}, {2, 1, 6}};
  sort_points_for_display(points);
  std::vector<double> strengths;
  for (const auto& p : points) strengths.push_back(p.strength);
  // y -0 first, then the three of y 1 by x (-0 before +0), NaN last.
  EXPECT_EQ(strengths, (std::vector<double>{5, 4, 3, 1, 6, 2}));
}

}  // namespace
}  // namespace orvanel::auto_measurement::preview
