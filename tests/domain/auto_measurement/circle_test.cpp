#include "orvanel/domain/auto_measurement/circle.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "orvanel/domain/auto_measurement/image.hpp"
#include "result_checks.hpp"
#include "synthetic_frames.hpp"
#include "tool_builders.hpp"

namespace orvanel::auto_measurement::circle {
namespace {

constexpr std::uint32_t kWidth = 200;
constexpr std::uint32_t kHeight = 150;
const Roi kRoi{40, 15, 120, 120};

// A dark disc (or the part of it below `cut_y`) on a bright frame, drawn by
// the pixel-centre distance test.
test::RgbFrame disc_frame(double cx, double cy, double radius, double cut_y = -1.0) {
  test::RgbFrame frame = test::constant_frame(kWidth, kHeight, 220);
  test::paint(frame, 30, [&](double x, double y) { return y >= cut_y && std::hypot(x - cx, y - cy) <= radius; });
  return frame;
}

AutoMeasurementToolResult measure(const test::RgbFrame& frame, const AutoMeasurementTool& tool) {
  const auto gray = image::rgb_to_gray(frame.rgb);
  return measure_circle(gray, frame.width, frame.height, std::nullopt, tool, kRoi);
}

AutoMeasurementTool circle_tool() { return test::tool_with_search_roi(AutoMeasurementToolType::CircleDiameter, kRoi); }

TEST(MeasureCircle, MeasuresACrispDiscAsAGoodContourCircle) {
  const auto result = measure(disc_frame(100.0, 75.0, 30.0), circle_tool());
  EXPECT_EQ(result.status, AutoMeasurementResultStatus::Measured);
  EXPECT_EQ(result.quality.level, AutoMeasurementQualityLevel::Good);
  EXPECT_EQ(result.quality.message, "Circle measured.");
  ASSERT_EQ(result.values.size(), 1u);
  EXPECT_EQ(result.values[0].label, "Diameter");
  EXPECT_EQ(result.values[0].unit, "px");
  // Edge pixels sit on the pixel grid within a pixel of the drawn boundary on
  // either side, and the enclosing circle holds the outermost of them: the
  // radius lies within 1.5 px of 30. Pixel indices of a disc centred on the
  // pixel corner (100, 75) are symmetric about 99.5 and 74.5.
  EXPECT_NEAR(result.values[0].pixels, 60.0, 3.0);
  const auto* geometry = std::get_if<AutoMeasurementCircleGeometry>(&result.geometry);
  ASSERT_NE(geometry, nullptr);
  EXPECT_NEAR(geometry->center_x, 99.5, 1.0);
  EXPECT_NEAR(geometry->center_y, 74.5, 1.0);
  EXPECT_EQ(result.values[0].pixels, 2.0 * geometry->radius_pixels);
  EXPECT_EQ(result.quality.support_ratio, result.quality.coverage.value());
  EXPECT_LT(result.quality.residual_pixels.value(), 1.5);
  ASSERT_FALSE(geometry->edge_points.empty());
  EXPECT_LE(geometry->edge_points.size(), 240u);
  for (const auto& p : geometry->edge_points) {
    EXPECT_NEAR(std::hypot(p.x - 99.5, p.y - 74.5), 30.0, 2.0);  // frame pixels, not crop pixels
    EXPECT_EQ(p.strength, 1.0);
  }
  EXPECT_TRUE(test::round_trips(result));
  EXPECT_EQ(json::write_compact(result), json::write_compact(measure(disc_frame(100.0, 75.0, 30.0), circle_tool())));
}

TEST(MeasureCircle, UniformAndTooSmallTargetsAreNotFound) {
  // Radius 2.5: every contour's enclosing radius stays below 4 (the edge
  // pixels lie within about 3.5 px of the centre).
  for (const auto& frame : {test::constant_frame(kWidth, kHeight, 220), disc_frame(100.0, 75.0, 2.5)}) {
    const auto result = measure(frame, circle_tool());
    EXPECT_EQ(result.status, AutoMeasurementResultStatus::Warning);
    EXPECT_EQ(result.message, "Circle not found.");
    EXPECT_TRUE(result.values.empty());
    EXPECT_TRUE(std::holds_alternative<AutoMeasurementNoGeometry>(result.geometry));
    EXPECT_EQ(result.quality.level, AutoMeasurementQualityLevel::Poor);
  }
}

TEST(MeasureCircle, HalfADiscIsAFairCircleWithLimitedCoverage) {
  const auto result = measure(disc_frame(100.0, 70.0, 30.0, 70.0), circle_tool());
  EXPECT_EQ(result.quality.level, AutoMeasurementQualityLevel::Fair);
  EXPECT_EQ(result.quality.message, "Circle edge coverage limited.");
  EXPECT_LT(result.quality.coverage.value(), 0.75);
  ASSERT_EQ(result.values.size(), 1u);
  EXPECT_EQ(result.message, "Circle edge coverage limited. Tolerance is not configured.");
  EXPECT_TRUE(test::round_trips(result));
}

}  // namespace
}  // namespace orvanel::auto_measurement::circle
