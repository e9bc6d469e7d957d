// The circle tool on the kit's round targets: broken rings, discs crossing
// the Search ROI's border, the tolerance messages, textured ROIs that fill
// the point pool, and the same answer on any thread.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "circle_frames.hpp"
#include "orvanel/domain/auto_measurement/circle.hpp"
#include "orvanel/domain/auto_measurement/image.hpp"
#include "result_checks.hpp"
#include "tool_builders.hpp"

namespace orvanel::auto_measurement::circle {
namespace {

using Level = AutoMeasurementQualityLevel;

constexpr std::uint32_t kWidth = 200;
constexpr std::uint32_t kHeight = 150;
const Roi kRoi{40, 15, 120, 120};
constexpr double kCx = 100.0;
constexpr double kCy = 75.0;

AutoMeasurementTool circle_tool() { return test::tool_with_search_roi(AutoMeasurementToolType::CircleDiameter, kRoi); }

AutoMeasurementToolResult measure(const test::RgbFrame& frame, const AutoMeasurementTool& tool = circle_tool(),
                                  const Roi& roi = kRoi) {
  const auto gray = image::rgb_to_gray(frame.rgb);
  auto result = measure_circle(gray, frame.width, frame.height, std::nullopt, tool, roi);
  EXPECT_TRUE(test::round_trips(result));
  return result;
}

test::RgbFrame ring(unsigned gaps, double gap_degrees, double gap_phase = 0.0) {
  // A dark ring 4 px thick between radii 36 and 40. The gaps are centred at
  // gap_phase + k x 90 degrees.
  test::RgbFrame frame = test::constant_frame(kWidth, kHeight, 220);
  test::paint_ring(frame, kCx, kCy, 36.0, 40.0, 30, gaps, gap_degrees, gap_phase);
  return frame;
}

// The diameter of any of the ring's edges: the inner one at radius 36 or the
// outer one at 40, each within the 1.5 px that edge pixels and the enclosing
// circle may add or lose on the pixel grid.
void expect_ring_diameter(const AutoMeasurementToolResult& r) {
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_GE(r.values[0].pixels, 2 * (36.0 - 1.5));
  EXPECT_LE(r.values[0].pixels, 2 * (40.0 + 1.5));
  const auto& g = std::get<AutoMeasurementCircleGeometry>(r.geometry);
  EXPECT_NEAR(g.center_x, kCx - 0.5, 1.0);  // pixel indices are symmetric about 99.5, 74.5
  EXPECT_NEAR(g.center_y, kCy - 0.5, 1.0);
}

TEST(CircleTargets, RingWithNarrowGapsStaysAGoodCircle) {
  // Gaps of 6 degrees centred on coverage bins (5, 95, ... degrees): no
  // 10-degree bin lies inside a gap, so the ring's edges still mark them all.
  const auto r = measure(ring(4, 6.0, 5.0));
  EXPECT_EQ(r.quality.level, Level::Good);
  EXPECT_EQ(r.quality.message, "Circle measured.");
  EXPECT_GE(r.quality.coverage.value(), 0.9);
  expect_ring_diameter(r);
}

TEST(CircleTargets, RingWithWideGapsIsOnlyFair) {
  // Gaps of 40 degrees centred on bin boundaries (0, 90, ...): the two bins
  // on either side of each centre lie 10 degrees (about 6 px) inside the gap,
  // where no edge pixel is, so at least 8 bins stay empty.
  for (const double gap : {40.0, 60.0}) {
    SCOPED_TRACE(gap);
    const auto r = measure(ring(4, gap));
    EXPECT_EQ(r.quality.level, Level::Fair);
    EXPECT_LE(r.quality.coverage.value(), 28.0 / 36.0);
    EXPECT_EQ(r.status, AutoMeasurementResultStatus::Measured);
    expect_ring_diameter(r);
  }
}

TEST(CircleTargets, StraightBarIsAPoorCircleThatKeepsItsGeometry) {
  // A dark bar 80 x 4 px (columns 60 .. 139, rows 74 .. 77): the only circle
  // that passes the tests is the enclosing circle of its contour, radius
  // about 40 on the bar's middle, whose residual is half its radius and whose
  // polygon is far from round: class 0. No three-point circle collects 20
  // edge pixels within its band over a third of the bins.
  test::RgbFrame frame = test::constant_frame(kWidth, kHeight, 220);
  test::fill_block(frame, 60, 74, 140, 78, 30);
  const auto r = measure(frame);
  EXPECT_EQ(r.quality.level, Level::Poor);
  EXPECT_EQ(r.status, AutoMeasurementResultStatus::Warning);
  EXPECT_EQ(r.message, r.quality.coverage.value() < 0.75 ? "Circle edge coverage limited." : "Circle quality check.");
  EXPECT_TRUE(r.values.empty());
  const auto* geometry = std::get_if<AutoMeasurementCircleGeometry>(&r.geometry);
  ASSERT_NE(geometry, nullptr);
  EXPECT_NEAR(geometry->radius_pixels, 40.0, 1.5);
  EXPECT_NEAR(geometry->center_x, 99.5, 1.0);
  EXPECT_NEAR(geometry->center_y, 75.5, 1.0);
}

TEST(CircleTargets, DiscCrossingTheRoiBorderIsNeverGood) {
  // A disc of radius 30 passing the ROI's right side by 5 % of its radius is
  // not inside the ROI: at most fair, with its geometry kept.
  const auto frame = test::disc_crossing_roi_frame(kWidth, kHeight, kRoi, 30.0, 0.05, 30, 220);
  const auto r = measure(frame);
  EXPECT_NE(r.quality.level, Level::Good);
  EXPECT_TRUE(std::holds_alternative<AutoMeasurementCircleGeometry>(r.geometry));
  // The same disc well inside is good.
  const auto inside = measure(test::disc_crossing_roi_frame(kWidth, kHeight, kRoi, 30.0, -0.5, 30, 220));
  EXPECT_EQ(inside.quality.level, Level::Good);
}

TEST(CircleTargets, ToleranceCheckMessagesComeFromTheJudgement) {
  const auto disc = test::disc_frame(kWidth, kHeight, kCx, kCy, 30.0, 30, 220);
  const auto ok = measure(disc, test::with_tolerance_check(circle_tool(), test::target_tolerance(60, 4, 4, "px")));
  EXPECT_EQ(ok.status, AutoMeasurementResultStatus::Ok);
  EXPECT_EQ(ok.message, "Measured value is inside tolerance.");
  const auto ng = measure(disc, test::with_tolerance_check(circle_tool(), test::target_tolerance(80, 4, 4, "px")));
  EXPECT_EQ(ng.status, AutoMeasurementResultStatus::Ng);
  EXPECT_EQ(ng.message, "Measured value is below lower limit.");

  // Half a disc is fair: measure-only appends the tolerance note to the
  // detection message, a tolerance check without a tolerance warns about the
  // quality.
  const auto half = test::lower_half_disc_frame(kWidth, kHeight, kCx, 70.0, 30.0, 30, 220);
  const auto measured = measure(half);
  EXPECT_EQ(measured.quality.level, Level::Fair);
  EXPECT_EQ(measured.message, "Circle edge coverage limited. Tolerance is not configured.");
  auto checked_tool = circle_tool();
  checked_tool.evaluation_mode = AutoMeasurementEvaluationMode::ToleranceCheck;
  EXPECT_EQ(measure(half, checked_tool).message,
            "Measured with a quality warning. Check ROI, focus, lighting, and background.");
}

TEST(CircleTargets, TexturedRoiFullOfBlobsGivesTheSameAnswerOnEveryThread) {
  // Small dark blobs every 9 px on texture: hundreds of contours fill the
  // point pool. Two threads and a second call see the same bytes.
  const auto frame = test::blobs_on_texture_frame(kWidth, kHeight, 7, 9, 2.5);
  const auto gray = image::rgb_to_gray(frame.rgb);
  const auto tool = circle_tool();
  std::string on_thread[2];
  std::thread a([&] { on_thread[0] = json::write_compact(measure_circle(gray, kWidth, kHeight, std::nullopt, tool, kRoi)); });
  std::thread b([&] { on_thread[1] = json::write_compact(measure_circle(gray, kWidth, kHeight, std::nullopt, tool, kRoi)); });
  a.join();
  b.join();
  const auto here = measure_circle(gray, kWidth, kHeight, std::nullopt, tool, kRoi);
  EXPECT_EQ(on_thread[0], on_thread[1]);
  EXPECT_EQ(on_thread[0], json::write_compact(here));
  EXPECT_TRUE(test::round_trips(here));
}

}  // namespace
}  // namespace orvanel::auto_measurement::circle
