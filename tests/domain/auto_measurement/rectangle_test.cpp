#include "orvanel/domain/auto_measurement/rectangle.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orvanel/json/mapping.hpp"
#include "result_checks.hpp"
#include "shape_frames.hpp"
#include "tool_builders.hpp"

namespace orvanel::auto_measurement::rectangle {
namespace {

constexpr const char* kNoBoundaries = "Could not find reliable rectangular boundaries.";

TEST(RectangleProfiles, SmoothingDividesByTheValuesUsed) {
  const std::vector<double> v = {5, 10, 0, 0, 20, 40};
  // Ends average 3 values, their neighbours 4, the rest 5.
  const std::vector<double> want = {15.0 / 3, 15.0 / 4, 35.0 / 5, 70.0 / 5, 60.0 / 4, 60.0 / 3};
  EXPECT_EQ(smooth_projection(v), want);
  EXPECT_EQ(smooth_projection(std::vector<double>{4}), std::vector<double>{4});
  EXPECT_TRUE(smooth_projection(std::vector<double>{}).empty());
}

TEST(RectangleProfiles, PeakKeepsTheFirstOfEqualMaximaAndClipsItsRange) {
  const std::vector<double> v = {1, 7, 3, 7, 2, 9};
  EXPECT_EQ(projection_peak(v, 0, 4), (ProjectionPeak{1, 7}));
  EXPECT_EQ(projection_peak(v, 2, 100), (ProjectionPeak{5, 9}));
  EXPECT_EQ(projection_peak(v, 4, 1), (ProjectionPeak{4, 2}));    // end raised to start
  EXPECT_EQ(projection_peak(v, 50, 60), (ProjectionPeak{5, 9}));  // both clipped to the last index
  EXPECT_EQ(projection_peak(std::vector<double>{}, 0, 3), (ProjectionPeak{0, 0}));
}

TEST(RectangleProfiles, SupportAndTiltOfAStraightAndASlantedEdge) {
  // 20 x 16 image, dark left of column 8, light from it: |sobel_x| is 1020 in
  // columns 7 and 8 of every row.
  const std::uint32_t w = 20;
  const std::uint32_t h = 16;
  const auto straight = test::gray_bytes(test::block_frame(w, h, 8, 0, w, h, 255, 0));
  EXPECT_EQ(support_vertical(straight, w, h, 9, 1020.0), 1.0);  // column 7 is within two of 9
  EXPECT_EQ(support_vertical(straight, w, h, 11, 20.0), 0.0);   // 9 .. 13 see no step
  EXPECT_EQ(support_vertical(straight, w, h, 40, 0.0), 1.0);    // empty band: every row at threshold 0
  EXPECT_EQ(support_vertical(straight, w, h, 40, 1.0), 0.0);
  EXPECT_EQ(support_horizontal(straight, w, h, 5, 1.0), 0.0);
  // Every one of the 8 sampled rows finds the first strongest column, 7: no
  // tilt at all. With 9 rows only 5 rows (0, 2, .., 8) are sampled: no tilt.
  EXPECT_EQ(estimate_vertical_rotation(straight, w, h, 8, 20.0), 0.0);
  EXPECT_EQ(estimate_vertical_rotation(straight, w, 9, 8, 20.0), std::nullopt);
}

struct Scene {
  test::RgbFrame frame;
  Roi roi;
};

// A dark frame with a bright block at crop columns [30, 90) and rows
// [20, 20 + block_rows) of a 120 x 80 ROI placed at (10, 20).
Scene block_scene(std::uint32_t block_rows) {
  const Roi roi{10, 20, 120, 80};
  return Scene{test::block_frame(150, 110, roi.x + 30, roi.y + 20, roi.x + 90, roi.y + 20 + block_rows, 200, 20),
               roi};
}

RectangleDetection detect(const Scene& scene) {
  return detect_rectangle(test::gray_bytes(scene.frame), scene.frame.width, scene.frame.height, scene.roi);
}

TEST(RectangleDetection, BlockGivesItsBoundariesInFramePixels) {
  // The smoothed step of each side gives two equally strong neighbouring
  // columns (rows); the first wins: columns 29 and 89, rows 19 and 59.
  const auto found = detect(block_scene(40));
  ASSERT_EQ(found.failure, std::nullopt);
  EXPECT_EQ(found.geometry, (AutoMeasurementRectangleGeometry{39, 39, 99, 79}));
  EXPECT_EQ(found.width, 60.0);
  EXPECT_EQ(found.height, 40.0);
  EXPECT_FALSE(found.uncertain);
  EXPECT_EQ(found.quality.level, AutoMeasurementQualityLevel::Good);
  EXPECT_EQ(found.quality.message, "Width and height measured under the current setup.");
  // The block covers about half of each side of the ROI; balance 1.
  EXPECT_NEAR(found.quality.support_ratio, 0.52, 0.04);
  EXPECT_NEAR(found.quality.score, found.quality.support_ratio * 0.65 + 0.35, 1e-12);
  EXPECT_EQ(found.quality.residual_pixels, std::nullopt);
  EXPECT_EQ(found.quality.coverage, std::nullopt);
  EXPECT_EQ(found.quality.edge_pair, std::nullopt);
}

TEST(RectangleDetection, TightBlockIsDoubtfulButMeasured) {
  // Down to crop row 77: bottom boundary 76, margin 3 = the limit.
  const auto found = detect(block_scene(58));
  ASSERT_EQ(found.failure, std::nullopt);
  EXPECT_EQ(found.geometry.bottom, 76.0 + 20);
  EXPECT_EQ(found.height, 57.0);
  EXPECT_EQ(found.width, 60.0);
  EXPECT_TRUE(found.uncertain);
  EXPECT_EQ(found.quality.level, AutoMeasurementQualityLevel::Fair);
  EXPECT_EQ(found.quality.message, "ROI may be too tight. Include more area around the object.");
}

TEST(RectangleDetection, FullSupportCountsEveryRowAndColumn) {
  // Column and row steps added together: every row crosses both column
  // steps and every column both row steps at full contrast.
  test::RgbFrame frame = test::constant_frame(120, 80, 0);
  for (std::uint32_t y = 0; y < 80; ++y) {
    for (std::uint32_t x = 0; x < 120; ++x) {
      const int v = 20 + (x >= 30 && x < 90 ? 100 : 0) + (y >= 20 && y < 60 ? 100 : 0);
      frame.set_gray(x, y, static_cast<std::uint8_t>(v));
    }
  }
  const auto found = detect_rectangle(test::gray_bytes(frame), 120, 80, Roi{0, 0, 120, 80});
  ASSERT_EQ(found.failure, std::nullopt);
  EXPECT_EQ(found.quality.support_ratio, 1.0);
  EXPECT_EQ(found.quality.point_count, 2u * 80 + 2u * 120);
  EXPECT_EQ(found.geometry, (AutoMeasurementRectangleGeometry{29, 19, 89, 59}));
}

TEST(RectangleDetection, TiltedRectangleIsReportedAsRotated) {
  test::RgbFrame frame = test::constant_frame(120, 80, 20);
  test::paint_rotated_rectangle(frame, 60, 40, 60, 36, 10.0, 200);
  const auto found = detect_rectangle(test::gray_bytes(frame), 120, 80, Roi{0, 0, 120, 80});
  ASSERT_EQ(found.failure, std::nullopt);
  EXPECT_TRUE(found.uncertain);
  EXPECT_EQ(found.quality.level, AutoMeasurementQualityLevel::Fair);
  EXPECT_EQ(found.quality.message, "Target may be rotated. Width / Height uses axis-aligned boundaries.");
}

TEST(RectangleDetection, FailedChecksInTheirOrder) {
  struct Case {
    const char* name;
    test::RgbFrame frame;
    Roi roi;
    const char* message;
  };
  // Two 2-row bright stripes: strong top and bottom rows, but the column
  // steps at their ends are 6 rows high each, 12 of 120 rows < 0.12.
  test::RgbFrame stripes = test::constant_frame(120, 120, 0);
  test::fill_block(stripes, 30, 35, 90, 37, 255);
  test::fill_block(stripes, 30, 80, 90, 82, 255);
  const std::vector<Case> cases = {
      {"23 wide", test::block_frame(60, 60, 5, 5, 20, 20, 255, 0), Roi{0, 0, 23, 40},
       "Search ROI is too small. Use a larger ROI around the rectangular target."},
      {"23 high", test::block_frame(60, 60, 5, 5, 20, 20, 255, 0), Roi{0, 0, 40, 23},
       "Search ROI is too small. Use a larger ROI around the rectangular target."},
      {"uniform", test::constant_frame(60, 60, 128), Roi{0, 0, 60, 60}, kNoBoundaries},
      // 8 columns wide (55 .. 62): boundaries 54 and 62, 8 < max(12, 8).
      {"narrow", test::block_frame(120, 80, 55, 20, 63, 60, 200, 20), Roi{0, 0, 120, 80},
       "Detected width or height is too small. Draw a clearer ROI around the target."},
      {"short sides", stripes, Roi{0, 0, 120, 120}, kNoBoundaries},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = detect_rectangle(test::gray_bytes(c.frame), c.frame.width, c.frame.height, c.roi);
    EXPECT_EQ(found.failure, std::optional<std::string>(c.message));
  }
  // The smallest accepted side.
  const auto small = test::block_frame(24, 24, 6, 6, 18, 18, 255, 0);
  const auto found = detect_rectangle(test::gray_bytes(small), 24, 24, Roi{0, 0, 24, 24});
  EXPECT_EQ(found.failure, std::nullopt);
  EXPECT_EQ(found.width, 12.0);
  EXPECT_EQ(found.height, 12.0);
}

TEST(MeasureRectangle, DoubtfulResultMessageDependsOnTheEvaluationMode) {
  // The tight block: uncertain, no calibration, a px width tolerance that
  // holds 57 x 60.
  const auto scene = block_scene(58);
  const auto gray = test::gray_bytes(scene.frame);
  AutoMeasurementTool tool;
  tool.id = "t1";
  tool.name = "Box";
  tool.tool_type = AutoMeasurementToolType::RectangleWidthHeight;
  AutoMeasurementTolerance px;
  px.enabled = true;
  px.mode = AutoMeasurementToleranceMode::MinMax;
  px.minimum_value = 59.0;
  px.maximum_value = 61.0;
  px.unit = "px";
  tool.width_tolerance = px;

  auto result = measure_rectangle(gray, scene.frame.width, scene.frame.height, std::nullopt, tool, scene.roi);
  EXPECT_EQ(result.status, AutoMeasurementResultStatus::Measured);
  EXPECT_EQ(result.message, "ROI may be too tight. Include more area around the object. Tolerance is not configured.");
  ASSERT_EQ(result.values.size(), 2u);
  EXPECT_EQ(result.values[0].label, "Width");
  EXPECT_EQ(result.values[0].value, 60.0);
  EXPECT_EQ(result.values[1].label, "Height");
  EXPECT_EQ(result.values[1].value, 57.0);
  EXPECT_EQ(result.tool_id, "t1");
  EXPECT_EQ(result.geometry, AutoMeasurementGeometry(AutoMeasurementRectangleGeometry{39, 39, 99, 96}));

  tool.evaluation_mode = AutoMeasurementEvaluationMode::ToleranceCheck;
  result = measure_rectangle(gray, scene.frame.width, scene.frame.height, std::nullopt, tool, scene.roi);
  EXPECT_EQ(result.status, AutoMeasurementResultStatus::Ok);
  EXPECT_EQ(result.message, "Configured Width / Height tolerances are OK.");

  const auto failed = measure_rectangle(gray, scene.frame.width, scene.frame.height, std::nullopt, tool,
                                        Roi{0, 0, 23, 80});
  EXPECT_EQ(failed.status, AutoMeasurementResultStatus::Warning);
  EXPECT_TRUE(failed.values.empty());
  EXPECT_EQ(failed.message, "Search ROI is too small. Use a larger ROI around the rectangular target.");
}

TEST(MeasureRectangle, EveryResultEqualsItsJsonRoundTripAndRepeatsByteForByte) {
  // Measured, doubtful, rotated and failed results, judged against
  // tolerances one of which has an upper limit that overflows.
  test::RgbFrame tilted = test::constant_frame(120, 80, 20);
  test::paint_rotated_rectangle(tilted, 60, 40, 60, 36, 10.0, 200);
  const auto block = block_scene(40);
  const auto tight = block_scene(58);
  const std::vector<Scene> scenes = {block, tight, Scene{tilted, Roi{0, 0, 120, 80}},
                                     Scene{test::constant_frame(60, 60, 128), Roi{0, 0, 60, 60}},
                                     Scene{block.frame, Roi{0, 0, 23, 80}}};
  auto tool = test::with_tolerance_check(
      test::tool_with_search_roi(AutoMeasurementToolType::RectangleWidthHeight, Roi{}), {});
  tool.tolerance.reset();
  tool.width_tolerance = test::target_tolerance(60, 0.5, 0.5, "px");
  tool.height_tolerance = test::target_tolerance(1e308, 1e308, 0, "px");
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& s = scenes[i];
    const auto gray = test::gray_bytes(s.frame);
    const auto first = measure_rectangle(gray, s.frame.width, s.frame.height, std::nullopt, tool, s.roi);
    const auto again = measure_rectangle(gray, s.frame.width, s.frame.height, std::nullopt, tool, s.roi);
    EXPECT_TRUE(test::round_trips(first));
    EXPECT_EQ(json::write_compact(first), json::write_compact(again));
    if (first.values.size() == 2) {
      EXPECT_EQ(first.values[1].tolerance.upper_limit, std::nullopt);
      EXPECT_EQ(first.values[1].tolerance.lower_limit, 1e308);
    }
  }
}

}  // namespace
}  // namespace orvanel::auto_measurement::rectangle
