/*
 * Pins down the edge-pair distance on synthetic frames that hold one dark stripe, so that
 * positions, strengths and point counts can be worked out exactly. The tests share one path: build
 * a frame, build a tool with a Search ROI, then let the local helper turn the frame gray and
 * measure it. The cases differ in the tool's direction, tolerance, polarity and type. A
 * measurement that cannot be made is expected as an ordinary result with a status and a message.
 */
#include "orvanel/domain/auto_measurement/edge.hpp"

#include <gtest/gtest.h>

#include "edge_frames.hpp"
#include "orvanel/domain/auto_measurement/image.hpp"
#include "orvanel/domain/auto_measurement/support.hpp"
#include "result_checks.hpp"
#include "tool_builders.hpp"

namespace orvanel::auto_measurement::edge {
namespace {

using Status = AutoMeasurementResultStatus;

// The tool must carry a Search ROI, as it is dereferenced here without a check. No calibration is
// passed, so the distances stay in pixels.
AutoMeasurementToolResult measure(const test::RgbFrame& frame, const AutoMeasurementTool& tool) {
  const auto gray = image::rgb_to_gray(frame.rgb);
  return measure_edge_pair(gray, frame.width, frame.height, std::nullopt, tool, tool.search_roi->rect);
}

// A dark stripe 40 lines thick (rows or columns 20 .. 59, gray 50 on 200)
// with a Search ROI 60 long across it from line 10: each band of 15 lines
// holds one edge, a plateau of two equal Sobel sums of 4 x 150, so both edges
// lie half a line outside the stripe, at 19.5 and 59.5, over the 38 scan lines
// 11 .. 48.
TEST(MeasureEdgePair, MeasuresAStripeInBothOrientations) {
  // The horizontal case is the vertical one with x and y swapped in frame, ROI and expected points
  // alike, so both runs must give the same figures.
  for (const bool vertical : {true, false}) {
    SCOPED_TRACE(vertical ? "vertical" : "horizontal");
    const test::Bar bar{20, 40, 50, std::nullopt};
    const auto frame = vertical ? test::horizontal_bar(60, 80, 200, bar) : test::vertical_bar(80, 60, 200, bar);
    auto tool = test::tool_with_search_roi(AutoMeasurementToolType::EdgeDistance,
                                           vertical ? Roi{10, 10, 40, 60} : Roi{10, 10, 60, 40});
    tool.search_roi->direction = vertical ? AutoMeasurementDirection::Vertical : AutoMeasurementDirection::Horizontal;
    const auto r = measure(frame, tool);
    EXPECT_EQ(r.status, Status::Measured);
    EXPECT_EQ(r.message, "Tolerance is not configured.");
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_EQ(r.values[0].label, "Distance");
    // Exact comparison works because halves have no rounding error in a double: 59.5 - 19.5 = 40.
    EXPECT_EQ(r.values[0].pixels, 40.0);
    EXPECT_EQ(r.values[0].unit, "px");
    EXPECT_EQ(r.quality.level, AutoMeasurementQualityLevel::Good);
    EXPECT_EQ(r.quality.message, "Edge pair is stable.");
    EXPECT_EQ(r.quality.score, 1.0);
    // Each of the 38 scan lines adds one point to either edge: 2 x 38 = 76.
    EXPECT_EQ(r.quality.point_count, 76u);
    EXPECT_EQ(r.quality.coverage, 1.0);
    EXPECT_EQ(r.quality.residual_pixels, 0.0);
    const auto& g = std::get<AutoMeasurementEdgePairGeometry>(r.geometry);
    EXPECT_EQ(g.first_position, 19.5);
    EXPECT_EQ(g.second_position, 59.5);
    ASSERT_EQ(g.edge_points_a.size(), 38u);
    ASSERT_EQ(g.edge_points_b.size(), 38u);
    const auto at = [vertical](double along, double across, double strength) {
      return vertical ? AutoMeasurementEdgePoint{along, across, strength}
                      : AutoMeasurementEdgePoint{across, along, strength};
    };
    EXPECT_EQ(g.edge_points_a.front(), at(11, 19.5, 600));
    EXPECT_EQ(g.edge_points_b.back(), at(48, 59.5, 600));
    // Only x and y of these two points are compared, so their strength of 0 carries no meaning.
    // The second edge runs at 59.5 from the first scan line to the last.
    const auto start = at(11, 59.5, 0);
    const auto end = at(48, 59.5, 0);
    EXPECT_EQ(g.second_edge->x1, start.x);
    EXPECT_EQ(g.second_edge->y1, start.y);
    EXPECT_EQ(g.second_edge->x2, end.x);
    EXPECT_EQ(g.second_edge->y2, end.y);
    EXPECT_TRUE(test::round_trips(r));
  }
}

TEST(MeasureEdgePair, JudgesTheDistanceAgainstItsTolerance) {
  const auto frame = test::horizontal_bar(60, 80, 200, test::Bar{20, 40, 50, std::nullopt});
  auto tool = test::tool_with_search_roi(AutoMeasurementToolType::Height, Roi{10, 10, 40, 60});
  // 40 lies within 39.5 .. 40.5. The second check below has the limits 44 .. 46, so the same 40 px
  // falls under the lower one.
  auto ok = measure(frame, test::with_tolerance_check(tool, test::target_tolerance(40, 0.5, 0.5, "px")));
  EXPECT_EQ(ok.status, Status::Ok);
  EXPECT_EQ(ok.values.at(0).label, "Height");
  EXPECT_EQ(ok.message, "Measured value is inside tolerance.");
  auto ng = measure(frame, test::with_tolerance_check(tool, test::target_tolerance(45, 1, 1, "px")));
  EXPECT_EQ(ng.status, Status::Ng);
  EXPECT_EQ(ng.message, "Measured value is below lower limit.");
}

TEST(MeasureEdgePair, WarnsWhenOnlyTheEdgeOfTheRightPolarityIsFound) {
  const auto frame = test::horizontal_bar(60, 80, 200, test::Bar{20, 40, 50, std::nullopt});
  auto tool = test::tool_with_search_roi(AutoMeasurementToolType::EdgeDistance, Roi{10, 10, 40, 60});
  tool.search_roi->direction = AutoMeasurementDirection::Vertical;
  tool.search_roi->polarity = AutoMeasurementEdgePolarity::DarkToLight;  // the top edge darkens downwards
  const auto r = measure(frame, tool);
  EXPECT_EQ(r.status, Status::Warning);
  EXPECT_EQ(r.message, "Only one edge found. Adjust Search ROI or threshold.");
  EXPECT_EQ(r.quality.message, r.message);
  EXPECT_EQ(r.quality.level, AutoMeasurementQualityLevel::Invalid);
  // Edge A goes from 200 to 50 and is rejected by the polarity; edge B goes from 50 back to 200
  // and keeps its point on all 38 scan lines. One edge gives no distance, hence neither geometry
  // nor values.
  EXPECT_EQ(r.quality.edge_pair->edge_a_point_count, 0u);
  EXPECT_EQ(r.quality.edge_pair->edge_b_point_count, 38u);
  EXPECT_TRUE(std::holds_alternative<AutoMeasurementNoGeometry>(r.geometry));
  EXPECT_TRUE(r.values.empty());
}

TEST(MeasureEdgePair, NeedsADirectionExceptForWidthAndHeight) {
  const auto frame = test::horizontal_bar(60, 80, 200, test::Bar{20, 40, 50, std::nullopt});
  for (const auto type : {AutoMeasurementToolType::EdgeDistance, AutoMeasurementToolType::Gap}) {
    const auto tool = test::tool_with_search_roi(type, Roi{10, 10, 40, 60});
    // Comparing the whole result also proves that nothing was measured before the direction was
    // found missing.
    EXPECT_EQ(measure(frame, tool),
              support::failure(tool, Status::Warning, "Edge pair distance requires Horizontal or Vertical direction."));
  }
  // A height tool measures vertically; a width tool horizontally finds no edge.
  const auto height = test::tool_with_search_roi(AutoMeasurementToolType::Height, Roi{10, 10, 40, 60});
  EXPECT_EQ(measure(frame, height).values.at(0).pixels, 40.0);
  // Within the ROI the gray is constant along each row, so a horizontal scan meets no gradient at
  // all.
  const auto width = test::tool_with_search_roi(AutoMeasurementToolType::Width, Roi{10, 10, 40, 60});
  EXPECT_EQ(measure(frame, width).message, "No stable edge pair found.");
}

}  // namespace
}  // namespace orvanel::auto_measurement::edge
