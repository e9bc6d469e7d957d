/*
 * Pins down two single-ROI inspections by running them on small frames whose pixel counts can be
 * worked out by hand. The brightness check reads RGB bytes and counts ROI pixels whose gray level
 * falls outside a range; the synthetic check takes just a ROI and measures its overlap with a disc
 * at a fixed place in a 1280 × 720 frame. Both yield either a full result record or an error with
 * a code and a message. They treat their limit differently: a share equal to the maximum passes
 * the brightness check, while a share equal to the threshold fails the synthetic one.
 */
#include "orvanel/domain/single_roi_checks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "orvanel/json/mapping.hpp"
#include "synthetic_frames.hpp"

namespace orvanel {
namespace {

using test::RgbFrame;

BrightnessInspectionSettings range(std::uint8_t low, std::uint8_t high, double maximum_percent) {
  return BrightnessInspectionSettings{low, high, maximum_percent};
}

// Takes the buffer and both dimensions from one frame, so they agree. The refusal test calls
// evaluate_brightness_roi directly because it needs sizes that disagree.
Expected<InspectionResult> brightness(const RgbFrame& frame, Roi roi, BrightnessInspectionSettings settings) {
  return evaluate_brightness_roi(frame.rgb, frame.width, frame.height, roi, settings);
}

// A 10 x 8 frame of gray 100 with three pixels of 201: with the range 50-150
// they are the affected ones, 3 / 80 = 3.75 %, and the mean is
// (77 x 100 + 3 x 201) / 80 = 103.7875, shown as 103.8.
TEST(BrightnessRoiCheck, FillsTheWholeResultRecord) {
  RgbFrame frame = test::constant_frame(10, 8, 100);
  // Two of the three pixels sit in opposite corners, so a loop that stops one row or column early,
  // or starts one late, changes the count.
  frame.set_gray(0, 0, 201);
  frame.set_gray(9, 7, 201);
  frame.set_gray(4, 3, 201);
  const auto ok = brightness(frame, {0, 0, 10, 8}, range(50, 150, 5.0));
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  // Comparing the whole text fixes key order and number form as well as values: the mean keeps its
  // full precision in its own field and is rounded in the message alone.
  EXPECT_EQ(json::write_compact(*ok),
            R"({"mode":"brightness-range","status":"ok","differencePercent":3.75,"thresholdPercent":5.0,)"
            R"("affectedPixels":3,"inspectedPixels":80,"averageBrightness":103.7875,)"
            R"("message":"3.75% of ROI pixels are outside brightness 50–150; average brightness is 103.8.",)"
            R"("roi":{"x":0,"y":0,"width":10,"height":8}})");

  // The same text serves an NG result; only the status changes.
  const auto ng = brightness(frame, {0, 0, 10, 8}, range(50, 150, 3.7));
  ASSERT_TRUE(ng.has_value());
  // 3.75 % is above the maximum of 3.7 and below the earlier 5.0, so lowering the maximum is
  // enough to flip the status.
  EXPECT_EQ(ng->status, "ng");
  EXPECT_EQ(ng->message, ok->message);
}

TEST(BrightnessRoiCheck, ReadsOnlyTheRoiAndCountsItsBoundsAsInside) {
  // Left half 40, right half 220; the ROI lies in the right half except for
  // its first column.
  RgbFrame frame = test::constant_frame(20, 10, 40);
  test::fill_block(frame, 10, 0, 20, 10, 220);
  // Columns 9 to 18 and rows 2 to 6 give 50 pixels: 5 of level 40 and 45 of level 220. Reading one
  // column too far left or right would shift these counts.
  const Roi roi{9, 2, 10, 5};  // one column of 40, nine of 220

  struct Case {
    const char* what;
    BrightnessInspectionSettings settings;
    std::uint64_t affected;
    const char* status;
  };
  // The third and fourth values are the affected count and the status. With the range 220-220 the
  // five pixels of 40 are outside, 5 / 50 = 10 %: NG against a maximum of 9, ok against 10,
  // because the share must exceed the maximum.
  const std::vector<Case> cases = {
      {"both levels are the range's bounds", range(40, 220, 0.0), 0, "ok"},
      {"a single-level range holds only that level", range(220, 220, 9.0), 5, "ng"},
      {"a share of exactly the maximum is not NG", range(220, 220, 10.0), 5, "ok"},
      {"maximum 0: one affected pixel is NG", range(0, 219, 0.0), 45, "ng"},
      {"maximum 100 is never NG", range(0, 10, 100.0), 50, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = brightness(frame, roi, c.settings);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->affected_pixels, c.affected);
    EXPECT_EQ(r->inspected_pixels, 50u);
    EXPECT_EQ(r->status, c.status);
    // The mean covers the whole ROI whatever the range, here (200 + 9900) / 50 = 202. Sums and
    // quotient are whole numbers that a double holds exactly, so plain equality works.
    EXPECT_EQ(r->average_brightness, (40.0 * 5 + 220.0 * 45) / 50);
    EXPECT_EQ(r->roi, roi);
  }
}

TEST(BrightnessRoiCheck, UsesTheMeasurementGrayWeights) {
  // Pure green is (150 x 255) >> 8 = 149 here (the reference comparison's
  // own gray makes it 150); pure blue 28, pure red 76.
  RgbFrame frame = test::constant_frame(15, 5, 0);
  // Paints three 5 x 5 squares side by side, pure red, green and blue from left to right.
  for (std::uint32_t y = 0; y < 5; ++y) {
    for (std::uint32_t x = 0; x < 15; ++x) {
      std::uint8_t* p = &frame.rgb[(std::size_t{y} * 15 + x) * 3];
      // x / 5 picks the channel: 0 for columns 0-4, 1 for 5-9, 2 for 10-14. For x = 7, y = 1 the
      // pixel starts at byte (15 + 7) * 3 = 66 and byte 67, its green, is set.
      p[x / 5] = 255;
    }
  }
  // A range of one level with a maximum of 0 passes only if all 25 pixels have exactly that gray,
  // so a weight that moves a colour by one level fails here.
  const auto red = brightness(frame, {0, 0, 5, 5}, range(76, 76, 0.0));
  const auto green = brightness(frame, {5, 0, 5, 5}, range(149, 149, 0.0));
  const auto blue = brightness(frame, {10, 0, 5, 5}, range(28, 28, 0.0));
  for (const auto* r : {&red, &green, &blue}) {
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->affected_pixels, 0u);
  }
  // The loop above has already asserted that green holds a value, so it can be dereferenced here.
  EXPECT_EQ(green->average_brightness, 149.0);
}

// The order under test is ROI size, ROI bounds, brightness range, share, frame dimensions, byte
// count. Where several inputs are bad at once, the expected code shows which check comes first.
TEST(BrightnessRoiCheck, RefusesUnusableInputInCheckOrder) {
  const RgbFrame frame = test::constant_frame(20, 10, 100);
  const std::uint32_t huge = std::numeric_limits<std::uint32_t>::max();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::uint32_t width;
    std::uint32_t height;
    std::size_t bytes;
    Roi roi;
    BrightnessInspectionSettings settings;
    const char* code;
    std::string message;
    bool recoverable;
  };
  // The first case also has a reversed range, a NaN share and no bytes, yet reports the ROI. In
  // the dimensions case width x height still fits 64 bits but the three bytes per pixel overflow
  // it; this is the one refusal marked as not recoverable.
  const std::vector<Case> cases = {
      {"ROI too small before anything else", 20, 10, 0, {0, 0, 4, 5}, range(9, 1, nan), "roi_too_small",
       "ROI must be at least 5 × 5 pixels.", true},
      {"ROI outside the frame", 20, 10, 600, {16, 0, 5, 5}, range(0, 255, 5.0), "roi_out_of_bounds",
       "ROI must stay inside the 20 × 10 frame.", true},
      {"range before share", 20, 10, 600, {0, 0, 5, 5}, range(9, 1, 101.0), "invalid_brightness_range",
       "Minimum brightness cannot exceed maximum brightness.", true},
      {"share not finite", 20, 10, 600, {0, 0, 5, 5}, range(0, 255, nan), "invalid_brightness_threshold",
       "Maximum affected pixels must be between 0% and 100%.", true},
      {"share below 0", 20, 10, 600, {0, 0, 5, 5}, range(0, 255, -0.5), "invalid_brightness_threshold",
       "Maximum affected pixels must be between 0% and 100%.", true},
      {"share above 100", 20, 10, 600, {0, 0, 5, 5}, range(0, 255, 100.5), "invalid_brightness_threshold",
       "Maximum affected pixels must be between 0% and 100%.", true},
      {"dimensions beyond memory", huge, huge, 600, {0, 0, 5, 5}, range(0, 255, 5.0), "invalid_rgb_frame",
       "The RGB frame dimensions exceed the supported memory range.", false},
      {"byte count", 20, 10, 599, {0, 0, 5, 5}, range(0, 255, 5.0), "invalid_rgb_frame",
       "Expected 600 RGB bytes for a 20 × 10 frame, received 599.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The span is cut from a real 600-byte buffer and capped at its size, so a case can claim
    // fewer bytes than the frame needs but cannot point past the allocation.
    const std::span<const std::uint8_t> bytes(frame.rgb.data(), std::min(c.bytes, frame.rgb.size()));
    const auto r = evaluate_brightness_roi(bytes, c.width, c.height, c.roi, c.settings);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().is_recoverable, c.recoverable);
  }
}

// The expected counts follow from a disc of radius 28 centred on (820, 355), whose rim is
// included: 28 x 28 = 784.
TEST(SyntheticRoiCheck, CountsTheDefectDiscFromItsGeometry) {
  struct Case {
    const char* what;
    Roi roi;
    std::uint64_t covered;
    const char* status;
    const char* message;
  };
  // One pixel of 100 is exactly 1 % and already NG; adding a row makes it 1 / 110 = 0.91 % and ok.
  // The last case ends at 1275 + 5 = 1280 and 715 + 5 = 720, so a ROI may touch the frame's edge.
  const std::vector<Case> cases = {
      {"far from the disc", {0, 0, 50, 50}, 0, "ok", "Difference 0.00% is within the 1.00% threshold."},
      // The lattice points with dx^2 + dy^2 <= 784: 2453 of the 57 x 57 square.
      {"the disc's bounding square", {792, 327, 57, 57}, 2453, "ng",
       "Difference 75.50% exceeds the 1.00% threshold."},
      // (848, 355) is the disc's rightmost pixel; (848, 356) is 785 away.
      {"exactly 1 % is NG", {848, 355, 10, 10}, 1, "ng", "Difference 1.00% exceeds the 1.00% threshold."},
      {"just under 1 %", {848, 355, 10, 11}, 1, "ok", "Difference 0.91% is within the 1.00% threshold."},
      // Left of the centre: x - 820 is negative. Columns 792..796 hold 1, 10,
      // 10, 10 and 10 disc pixels of rows 350..359.
      {"left rim of the disc", {792, 350, 5, 10}, 41, "ng", "Difference 82.00% exceeds the 1.00% threshold."},
      {"the frame's last corner", {1275, 715, 5, 5}, 0, "ok", "Difference 0.00% is within the 1.00% threshold."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = evaluate_synthetic_roi(c.roi);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->mode, InspectionMode::SyntheticDifference);
    EXPECT_EQ(r->affected_pixels, c.covered);
    // Widening the width first makes the product 64-bit, the type of the count it is compared
    // with.
    EXPECT_EQ(r->inspected_pixels, std::uint64_t{c.roi.width} * c.roi.height);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->message, c.message);
    EXPECT_EQ(r->threshold_percent, 1.0);
    // This check reads no pixels, so the mean is absent rather than zero.
    EXPECT_FALSE(r->average_brightness.has_value());
    EXPECT_EQ(r->roi, c.roi);
  }
}

TEST(SyntheticRoiCheck, WritesNullBrightnessAndFailsOnlyThroughTheRoi) {
  const auto r = evaluate_synthetic_roi({848, 355, 10, 10});
  ASSERT_TRUE(r.has_value());
  // The absent mean is written as an explicit null; the key stays in the record.
  EXPECT_EQ(json::write_compact(*r),
            R"({"mode":"synthetic-difference","status":"ng","differencePercent":1.0,"thresholdPercent":1.0,)"
            R"("affectedPixels":1,"inspectedPixels":100,"averageBrightness":null,)"
            R"("message":"Difference 1.00% exceeds the 1.00% threshold.","roi":{"x":848,"y":355,"width":10,"height":10}})");

  // 1276 + 5 = 1281 passes the right edge by one column, the smallest overrun.
  const auto outside = evaluate_synthetic_roi({1276, 0, 5, 5});
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().code, "roi_out_of_bounds");
  EXPECT_EQ(outside.error().message, "ROI must stay inside the 1280 × 720 frame.");
  // The width is just enough and the height one short, so the minimum of 5 applies to both sides.
  const auto small = evaluate_synthetic_roi({0, 0, 5, 4});
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().code, "roi_too_small");
}

}  // namespace
}  // namespace orvanel
