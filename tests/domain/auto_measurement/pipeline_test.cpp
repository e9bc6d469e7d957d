/*
 * Exercises automatic measurement from the whole batch down to its single ratings. The first half
 * sends synthetic frames and tool lists through the batch or the single-tool entry point and
 * checks statuses, counters, calibration use and the diagnostics attached to each result. The
 * second half checks the Search ROI statistics on tiny images, then feeds hand-made statistics,
 * results and geometries straight into the ROI, image and guidance ratings, so that each limit can
 * be hit from both sides without a matching picture. Refused or failed measurements are results
 * with a status; only a frame whose bytes do not fit its size makes the batch itself fail.
 */
#include "orvanel/domain/auto_measurement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "circle_frames.hpp"
#include "edge_frames.hpp"
#include "orvanel/domain/auto_measurement/edge.hpp"
#include "orvanel/domain/auto_measurement/image.hpp"
#include "result_checks.hpp"
#include "shape_frames.hpp"
#include "tool_builders.hpp"

namespace orvanel::auto_measurement {
namespace {

using Status = AutoMeasurementDiagnosticStatus;
using Result = AutoMeasurementResultStatus;
using Type = AutoMeasurementToolType;

// An ROI that cannot be rated carries this one text in three places: ROI quality, image quality
// and ROI guidance.
constexpr const char* kNoValidRoi = "Create or fix a valid Search ROI before evaluating measurement quality.";

// A dark stripe over rows 40 .. 79 (gray 50 on 200) of a 160 x 120 frame.
test::RgbFrame stripe_frame() { return test::horizontal_bar(160, 120, 200, test::Bar{40, 40, 50, std::nullopt}); }

// A height tool across the stripe: the ROI starts 10 rows above it and ends
// 10 rows below, as the edge-pair tests measure it (40 px).
AutoMeasurementTool height_tool(Roi roi = Roi{10, 30, 40, 60}) { return test::tool_with_search_roi(Type::Height, roi); }

// Runs a batch that is expected to succeed and returns it by value. Each result is also sent
// through the round-trip check, so every test built on this helper covers that as well. A test
// that expects an error has to call evaluate_auto_measurements itself.
AutoMeasurementBatchResult run(const test::RgbFrame& frame, std::vector<AutoMeasurementTool> tools,
                               std::optional<CalibrationInfo> calibration = std::nullopt) {
  AutoMeasurementRunRequest request;
  // Fixed id and time, so that a test can check that the batch hands both back unchanged.
  request.run_id = "run-1";
  request.created_at_ms = 42;
  request.tools = std::move(tools);
  request.calibration = std::move(calibration);
  auto batch = evaluate_auto_measurements(frame.rgb, frame.width, frame.height, std::move(request));
  EXPECT_TRUE(batch.has_value());
  for (const auto& r : batch->results) EXPECT_TRUE(test::round_trips(r));
  return *batch;
}

TEST(EvaluateAutoMeasurements, RatesAStripeMeasurementWorkedOutByHand) {
  const auto batch = run(stripe_frame(), {height_tool()});
  EXPECT_EQ(batch.run_id, "run-1");
  EXPECT_EQ(batch.created_at_ms, 42u);
  EXPECT_EQ(batch.frame_size, (Size{160, 120}));
  ASSERT_EQ(batch.results.size(), 1u);
  const auto& r = batch.results[0];
  EXPECT_EQ(r.status, Result::Measured);
  EXPECT_EQ(r.values.at(0).pixels, 40.0);
  const auto& d = r.diagnostics;
  // ROI rows 30 .. 89: 20 rows of 200 and 40 of 50 over 40 columns, mean
  // (20 x 200 + 40 x 50) / 60 = 100, squared deviations 800 x 100^2 +
  // 1600 x 50^2 over 2400 pixels = 5000. Interior 38 x 58: the rows next to
  // each edge (39, 40, 79, 80) have |gy| = 4 x 150 = 600 and Laplacian
  // +-150, every other interior pixel 0.
  AutoMeasurementRoiQuality roi;
  // The expected structs are filled in full and compared as a whole, so a changed figure or text
  // in any compared field fails the test. Good follows from the limits tested further down: a mean
  // of 100 is at least 25 and a range of 150 is at least 30.
  roi.status = Status::Good;
  roi.message = "Ready to measure.";
  roi.reason = "ROI brightness, contrast, and detected feature quality look suitable.";
  roi.brightness_mean = 100.0;
  roi.brightness_minimum = 50.0;
  roi.brightness_maximum = 200.0;
  roi.brightness_range = 150.0;
  // The contrast score is the brightness range as a share of the full byte range: 150 / 255 is
  // about 0.59.
  roi.contrast_score = 150.0 / 255.0;
  roi.edge_quality = AutoMeasurementQualityLevel::Good;
  // Taken from the result rather than written out: what matters here is that the diagnostics
  // repeat the measurement's own point count.
  roi.edge_point_count = r.quality.point_count;
  EXPECT_EQ(d.roi_quality, roi);
  AutoMeasurementImageQuality image;
  image.status = Status::Good;
  image.message = "Image quality looks suitable for measurement.";
  image.brightness_status = image.contrast_status = image.edge_strength_status = image.sharpness_status =
      Status::Good;
  image.brightness_mean = 100.0;
  image.near_white_ratio = 0.0;
  // The population deviation: the squared deviations are divided by all 2400 pixels, giving the
  // square root of 5000, about 70.7.
  image.contrast_standard_deviation = std::sqrt(5000.0);
  // The mean gradient magnitude over the interior: four rows of 38 pixels at 600, divided by 38 x
  // 58 = 2204 pixels, about 41.4.
  image.edge_strength = 4 * 38 * 600.0 / (38 * 58);
  // Sharpness averages squared Laplacians, 150 x 150 = 22500 on the same four rows, about 1552.
  // The values +150 and -150 occur equally often, so their mean is zero and does not enter the
  // figure.
  image.sharpness = 4 * 38 * 22500.0 / (38 * 58);
  EXPECT_EQ(d.image_quality, image);
  // Clearance to the frame: min(10, 30, 160 - 50, 120 - 90) = 10 > 3; the
  // edges at rows 39.5 and 79.5 lie 9.5 and 10.5 rows inside the ROI.
  AutoMeasurementRoiGuidance guidance;
  guidance.status = Status::Good;
  guidance.message = "ROI looks suitable for this measurement.";
  guidance.size_status = guidance.boundary_status = guidance.coverage_status = guidance.shape_status = Status::Good;
  guidance.roi_width = 40;
  guidance.roi_height = 60;
  guidance.boundary_clearance_pixels = 10.0;
  // The smaller of the two edge clearances counts: 39.5 - 30 = 9.5 at the top against 90 - 79.5 =
  // 10.5 at the bottom.
  guidance.target_clearance_pixels = 9.5;
  EXPECT_EQ(d.roi_guidance, guidance);
  // The calibration quality is "unknown" because this run has no calibration; that alone does not
  // lower the confidence of a plain pixel measurement.
  EXPECT_EQ(d.confidence, (AutoMeasurementConfidence{AutoMeasurementConfidenceLevel::Good, "Ready to measure.",
                                                     "Measurement setup looks reliable.", "unknown", Status::Good,
                                                     AutoMeasurementQualityLevel::Good, Result::Measured}));
  // The final 5 is the number of evaluated indicators. The gate test below expects 0 there,
  // because a tool without values leaves nothing to judge.
  EXPECT_EQ(d.trustworthiness, (AutoMeasurementTrustworthiness{Status::Good,
                                                               "Tool 1 looks trustworthy under the current setup.",
                                                               "-", "Continue or export results.", 5}));
  // A single run has nothing to compare itself with, so repeatability stays unset.
  EXPECT_EQ(d.repeatability, std::nullopt);
}

TEST(EvaluateAutoMeasurements, RunsEnabledToolsInOrderAndCountsByStatus) {
  // Takes the tool by value, so each call names its own copy.
  auto named = [](AutoMeasurementTool tool, std::string id) {
    tool.id = std::move(id);
    return tool;
  };
  auto disabled = named(height_tool(), "disabled");
  disabled.enabled = false;
  // A min/max tolerance with a minimum but no maximum. The distance itself could be measured, yet
  // the tool must end as an error instead of being judged against half a range.
  AutoMeasurementTolerance broken = test::min_max_tolerance(30.0, std::nullopt, "px");
  auto no_roi = named(height_tool(), "no-roi");
  no_roi.search_roi.reset();
  // The disabled tool stands second, not last, so the test also shows that skipping it leaves no
  // gap and does not disturb the order of those after it.
  const auto batch = run(stripe_frame(), {
                                             named(height_tool(), "measured"),
                                             disabled,
                                             named(test::with_tolerance_check(
                                                       height_tool(), test::target_tolerance(40, 0.5, 0.5, "px")),
                                                   "ok"),
                                             named(test::with_tolerance_check(
                                                       height_tool(), test::target_tolerance(45, 1, 1, "px")),
                                                   "ng"),
                                             named(test::tool_with_search_roi(Type::EdgeAngle, Roi{10, 10, 100, 100}),
                                                   "angle"),
                                             named(test::with_tolerance_check(height_tool(), broken), "error"),
                                             no_roi,
                                         });
  std::vector<std::string> order;
  // Joins the id with the JSON text of the status, so one comparison covers the order, the
  // statuses and their serialized names.
  for (const auto& r : batch.results) order.push_back(r.tool_id + ":" + std::string(json::json_string(r.status)));
  EXPECT_EQ(order, (std::vector<std::string>{"measured:measured", "ok:ok", "ng:ng", "angle:not-supported",
                                             "error:error", "no-roi:warning"}));
  // Seven tools go in and six are counted, since the disabled one leaves no trace in the batch.
  EXPECT_EQ(batch.tool_count, 6u);
  // The counters overlap: the plain measurement, the ok and the ng all count as measured, 3 in
  // total. The ok and ng results are then counted again on their own.
  EXPECT_EQ(batch.measured_count, 3u);
  EXPECT_EQ(batch.ok_count, 1u);
  EXPECT_EQ(batch.ng_count, 1u);
  // The refused angle tool counts as an error next to the tool with the broken tolerance, 2 in
  // total. The missing ROI is only a warning.
  EXPECT_EQ(batch.error_count, 2u);
  EXPECT_EQ(batch.warning_count, 1u);
}

TEST(EvaluateAutoMeasurements, AllToolsDisabledGiveAnEmptyBatch) {
  auto tool = height_tool();
  tool.enabled = false;
  // Having nothing to run is no failure: the batch still succeeds, which run checks before it
  // returns.
  const auto batch = run(stripe_frame(), {tool, tool});
  EXPECT_TRUE(batch.results.empty());
  EXPECT_EQ(batch.tool_count, 0u);
}

TEST(EvaluateAutoMeasurements, WrongByteCountIsTheOnlyError) {
  const auto frame = stripe_frame();
  AutoMeasurementRunRequest request;
  request.tools = {height_tool()};
  // The frame needs 160 x 120 x 3 = 57600 bytes and gets 57599. The request holds a valid tool, so
  // the byte count is the only thing that can be refused.
  std::vector<std::uint8_t> short_by_one(frame.rgb.begin(), frame.rgb.end() - 1);
  const auto batch = evaluate_auto_measurements(short_by_one, frame.width, frame.height, request);
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error().code, "invalid_rgb_frame");
}

// One refused tool with the status and message of the gate that stops it. The statistics flag
// tells whether its ROI is rated all the same, which depends on the rectangle and on the ROI being
// enabled, not on the gate.
struct GateCase {
  const char* name;
  AutoMeasurementTool tool;
  Result status;
  std::string message;
  bool statistics;
};

// Some tools break two rules at once, and the message shows which gate comes first. An edge angle
// is refused by type even when its ROI leaves the frame, and a disabled ROI is reported before its
// full-frame mode is looked at.
TEST(EvaluateTool, GatesInOrderAndRatesEveryQualifyingRoi) {
  auto no_roi = height_tool();
  no_roi.search_roi.reset();
  auto roi_off = height_tool();
  roi_off.search_roi->enabled = false;
  auto full_frame = height_tool();
  full_frame.search_roi->search_area_mode = AutoMeasurementSearchAreaMode::FullFrame;
  // Disabled and full frame: the full-frame check never sees a disabled ROI.
  auto both = roi_off;
  both.search_roi->search_area_mode = AutoMeasurementSearchAreaMode::FullFrame;
  // The rectangle itself fits the frame, with its bottom at row 110 of 120, so only the mismatch
  // between ROI type and tool type can stop this tool.
  auto circle_on_edge_roi = test::tool_with_search_roi(Type::CircleDiameter, Roi{10, 10, 100, 100});
  circle_on_edge_roi.search_roi->roi_type = AutoMeasurementSearchRoiType::EdgeDistance;
  // The right side would be at 100 + 100 = 200, beyond the frame width of 160. The type gate still
  // supplies the message, but the ROI cannot be rated.
  auto angle_outside = test::tool_with_search_roi(Type::EdgeAngle, Roi{100, 10, 100, 100});
  const std::string roi_mismatch =
      "Search ROI type does not match the Auto Measurement tool. Redraw the Search ROI after selecting the tool type.";
  // Each rated ROI contains part of the stripe and part of the background, which gives the
  // brightness range of 150 checked below. The 4 x 4 ROI is inside the frame but too small both to
  // measure and to rate.
  const GateCase cases[] = {
      {"edge angle", test::tool_with_search_roi(Type::EdgeAngle, Roi{10, 10, 100, 100}), Result::NotSupported,
       "Automatic Edge Angle is preserved for recipe compatibility but is not runnable.", true},
      {"edge angle outside the frame", angle_outside, Result::NotSupported,
       "Automatic Edge Angle is preserved for recipe compatibility but is not runnable.", false},
      {"no Search ROI", no_roi, Result::Warning, "Draw and enable a Search ROI before running this tool.", false},
      {"disabled Search ROI", roi_off, Result::Warning, "Draw and enable a Search ROI before running this tool.",
       false},
      {"disabled full-frame ROI", both, Result::Warning, "Draw and enable a Search ROI before running this tool.",
       false},
      {"full frame", full_frame, Result::NotSupported,
       "Full Frame search is preserved for recipe compatibility but is not runnable.", true},
      {"outside the frame", height_tool(Roi{100, 30, 100, 60}), Result::Warning,
       "ROI must stay inside the 160 × 120 frame.", false},
      {"4 x 4", height_tool(Roi{10, 30, 4, 4}), Result::Warning, "ROI must be at least 5 × 5 pixels.", false},
      {"ROI type", circle_on_edge_roi, Result::NotSupported, roi_mismatch, true},
  };
  const auto frame = stripe_frame();
  const auto gray = image::rgb_to_gray(frame.rgb);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = evaluate_tool(gray, frame.width, frame.height, std::nullopt, c.tool);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.message, c.message);
    EXPECT_TRUE(r.values.empty());
    const auto& d = r.diagnostics;
    // A refused tool still tells the user about the chosen area as long as the ROI is enabled,
    // inside the frame and large enough for statistics.
    if (c.statistics) {
      // The ROI has both levels of the stripe: only the failed measurement
      // makes it poor.
      EXPECT_EQ(d.roi_quality.status, Status::Poor);
      EXPECT_EQ(d.roi_quality.message, "Adjust Search ROI.");
      EXPECT_EQ(d.roi_quality.reason, "Measurement failed under the current setup.");
      EXPECT_EQ(d.roi_quality.brightness_range, 150.0);
      EXPECT_NE(d.image_quality.status, Status::NotEvaluated);
      EXPECT_NE(d.roi_guidance.status, Status::NotEvaluated);
    } else {
      // Starts from the default diagnostics and changes only the texts, so every other compared
      // field has to have its default value: no figure may leak out of an ROI that was not rated.
      auto want = AutoMeasurementDiagnostics::make_default();
      want.roi_quality.message = want.image_quality.message = want.roi_guidance.message = kNoValidRoi;
      want.roi_quality.reason = "No valid Search ROI.";
      EXPECT_EQ(d.roi_quality, want.roi_quality);
      EXPECT_EQ(d.image_quality, want.image_quality);
      EXPECT_EQ(d.roi_guidance, want.roi_guidance);
    }
    // No values: confidence poor through the failure's quality, nothing to trust.
    EXPECT_EQ(d.confidence.level, AutoMeasurementConfidenceLevel::Poor);
    // Without values there is nothing to trust, so the main issue repeats the message of the gate.
    EXPECT_EQ(d.trustworthiness.status, Status::NotEvaluated);
    EXPECT_EQ(d.trustworthiness.main_issue, c.message);
    EXPECT_EQ(d.trustworthiness.evaluated_indicator_count, 0u);
    EXPECT_TRUE(test::round_trips(r));
  }
}

TEST(EvaluateTool, SmallRoiIsMeasuredButNotRated) {
  // validate_roi accepts 6 x 6, the statistics need 8 x 8.
  const auto frame = stripe_frame();
  const auto gray = image::rgb_to_gray(frame.rgb);
  // One square below 8 on both sides, then one ROI with only the width at 7 and one with only the
  // height at 7: a single short side is enough to skip the rating.
  for (const Roi roi : {Roi{10, 36, 6, 6}, Roi{10, 36, 7, 40}, Roi{10, 36, 40, 7}}) {
    const auto tool = height_tool(roi);
    const auto r = evaluate_tool(gray, frame.width, frame.height, std::nullopt, tool);
    // The expected outcome comes from a direct call with the same ROI. The test therefore does not
    // depend on whether edges can be found in so small an area, only on the pipeline passing the
    // outcome on.
    const auto measured = edge::measure_edge_pair(gray, frame.width, frame.height, std::nullopt, tool, roi);
    EXPECT_EQ(r.message, measured.message);
    EXPECT_EQ(r.status, measured.status);
    EXPECT_EQ(r.diagnostics.roi_quality.reason, "No valid Search ROI.");
    EXPECT_EQ(r.diagnostics.image_quality.message, kNoValidRoi);
  }
}

TEST(EvaluateAutoMeasurements, UsesOnlyACalibrationThatFitsTheFrame) {
  // A consistent calibration: 10 mm over 100 px is 0.1 mm per pixel, taken on a frame of the same
  // size as the stripe frame. The 40 px stripe then measures 4.0 mm, within the limits 3.9 .. 4.1.
  CalibrationInfo fits;
  fits.point1 = {0, 0};
  fits.point2 = {100, 0};
  fits.pixel_distance = 100.0;
  fits.real_distance_millimeters = 10.0;
  fits.millimeters_per_pixel = 0.1;
  fits.frame_size = Size{160, 120};
  const auto tool = test::with_tolerance_check(height_tool(), test::target_tolerance(4.0, 0.1, 0.1, "mm"));
  const auto used = run(stripe_frame(), {tool}, fits).results.at(0);
  EXPECT_EQ(used.values.at(0).unit, "mm");
  // Compared with a small margin because 0.1 has no exact binary form.
  EXPECT_NEAR(used.values.at(0).value, 4.0, 1e-12);
  EXPECT_EQ(used.status, Result::Ok);
  EXPECT_EQ(used.diagnostics.confidence.calibration_quality, "good");

  // A calibration that must be ignored: each case replaces the frame size and the scale of the
  // fitting one and leaves the rest alone.
  struct Ignored {
    const char* name;
    Size size;
    double scale;
  };
  const Ignored cases[] = {
      {"another frame size", Size{1920, 1080}, 0.1},
      {"zero scale", Size{160, 120}, 0.0},
      {"negative scale", Size{160, 120}, -0.1},
      {"infinite scale", Size{160, 120}, std::numeric_limits<double>::infinity()},
      {"NaN scale", Size{160, 120}, std::numeric_limits<double>::quiet_NaN()},
      // 1e307 x 40 px is finite, but the frame diagonal of 200 px is not.
      {"scale that overflows across the frame", Size{160, 120}, 1e307},
  };
  // An ignored calibration is not an error. The distance is still reported, in pixels, and only
  // the millimetre tolerance stays unjudged, so the tool ends as measured, neither ok nor ng.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cal = fits;
    cal.frame_size = c.size;
    cal.millimeters_per_pixel = c.scale;
    const auto r = run(stripe_frame(), {tool}, cal).results.at(0);
    EXPECT_EQ(r.values.at(0).unit, "px");
    EXPECT_EQ(r.values.at(0).millimeters, std::nullopt);
    EXPECT_EQ(r.values.at(0).tolerance.status, Result::NotEvaluated);
    EXPECT_EQ(r.status, Result::Measured);
    EXPECT_EQ(r.diagnostics.confidence.calibration_quality, "unknown");
    // The user is told why no verdict was given: the confidence asks for a calibration and the
    // trust rating names it as the main issue.
    EXPECT_EQ(r.diagnostics.confidence.reason, "Calibration is required for millimeter tolerance.");
    EXPECT_EQ(r.diagnostics.trustworthiness.main_issue, "Calibration required.");
  }
}

TEST(EvaluateAutoMeasurements, NgWidthIsNotHiddenBehindAnUnjudgedHeight) {
  // A 60 x 40 block: the width misses its pixel tolerance, the height's
  // millimetre tolerance cannot be judged without a calibration.
  const Roi roi{10, 20, 120, 80};
  // The block covers columns 40 .. 99 and rows 40 .. 79. It keeps 30 px of background to the left
  // and right inside the ROI and 20 px above and below, so all four sides can be found.
  const auto frame = test::block_frame(150, 110, roi.x + 30, roi.y + 20, roi.x + 90, roi.y + 60, 200, 20);
  auto tool = test::tool_with_search_roi(Type::RectangleWidthHeight, roi);
  tool.evaluation_mode = AutoMeasurementEvaluationMode::ToleranceCheck;
  // 60 px is below the minimum of 70, which makes the width ng. The height of 40 px has a
  // millimetre tolerance and therefore gets no verdict; if that outcome won, a bad part would pass
  // as merely measured.
  tool.width_tolerance = test::min_max_tolerance(70.0, 80.0, "px");
  tool.height_tolerance = test::min_max_tolerance(3.0, 5.0, "mm");
  const auto batch = run(frame, {tool});
  EXPECT_EQ(batch.results.at(0).status, Result::Ng);
  // The single result raises both counters, since an ng value has been measured too.
  EXPECT_EQ(batch.ng_count, 1u);
  EXPECT_EQ(batch.measured_count, 1u);
}

TEST(EvaluateAutoMeasurements, MeasuresOneTargetPerToolTypeInOneFrame) {
  // The targets in the scene are drawn in multiples of its unit, so the expected sizes below
  // follow from the unit instead of being fixed numbers.
  const auto scene = test::six_tool_scene(384, 216);
  const double u = scene.unit;
  const auto batch = run(scene.frame, scene.tools);
  ASSERT_EQ(batch.results.size(), 6u);
  EXPECT_EQ(batch.measured_count, 6u);
  // The first four tools each have a target two units across with straight edges, which allows an
  // exact comparison. The disc after them is made of whole pixels and needs a margin.
  for (std::size_t i : {0u, 1u, 2u, 3u}) EXPECT_EQ(batch.results[i].values.at(0).pixels, 2 * u) << i;
  // The disc's edge pixels lie within a pixel of the drawn circle.
  EXPECT_NEAR(batch.results[4].values.at(0).pixels, 4 * u, 3.0);
  // The last tool returns two values, the width first and then the height.
  EXPECT_EQ(batch.results[5].values.at(0).pixels, 6 * u);
  EXPECT_EQ(batch.results[5].values.at(1).pixels, 3 * u);
}

// ---------------------------------------------------------------------------
// Search ROI statistics

TEST(SearchRoiStatistics, UniformAndTwoLevelRois) {
  // 8 x 8 is the smallest ROI the pipeline rates. With one gray level everything that measures
  // variation has to be exactly 0.
  const std::vector<std::uint8_t> uniform(64, 128);
  const auto flat = SearchRoiStatistics::compute(uniform, 8, 8);
  EXPECT_EQ(flat.pixel_count, 64u);
  EXPECT_EQ(flat.mean, 128.0);
  EXPECT_EQ(flat.range, 0.0);
  EXPECT_EQ(flat.standard_deviation, 0.0);
  EXPECT_EQ(flat.edge_strength, 0.0);
  EXPECT_EQ(flat.sharpness, 0.0);

  // Columns 0 .. 3 at 0, 4 .. 7 at 250 (above 244): interior columns 3 and
  // 4 see gx = 4 x 250 and Laplacians +250 and -250 on 6 rows each, over
  // 6 x 6 interior pixels.
  std::vector<std::uint8_t> two_level(64);
  // The column of a pixel is its index modulo 8, so the left half is 0 and the right half 250.
  for (std::size_t i = 0; i < 64; ++i) two_level[i] = (i % 8) < 4 ? 0 : 250;
  const auto s = SearchRoiStatistics::compute(two_level, 8, 8);
  EXPECT_EQ(s.mean, 125.0);
  EXPECT_EQ(s.minimum, 0.0);
  EXPECT_EQ(s.maximum, 250.0);
  EXPECT_EQ(s.range, 250.0);
  // The 32 pixels of the right half are near white, half of the 64. Every pixel is 125 away from
  // the mean of 125, so the deviation is 125 as well.
  EXPECT_EQ(s.near_white_count, 32u);
  EXPECT_EQ(s.near_white_ratio, 0.5);
  EXPECT_EQ(s.standard_deviation, 125.0);
  // Two interior columns of 6 rows are 12 pixels with a gradient of 1000, averaged over 36: about
  // 333.3. The sharpness uses the squared Laplacian in the same way, 250 x 250 = 62500.
  EXPECT_EQ(s.edge_strength, 12 * 1000.0 / 36);
  EXPECT_EQ(s.sharpness, 12 * 62500.0 / 36);

  // A diagonal step: gx = gy = 3 x 100 on the pixels next to it, magnitude
  // sqrt(2) x 300 (the square root of the integer sum, not hypot).
  std::vector<std::uint8_t> diagonal(9, 0);
  // A 3 x 3 image has the centre as its only interior pixel, so the mean is that one magnitude.
  // Its right column weighs 100 + 200 + 100 = 400 and its left column 100 from the corner, hence
  // gx = 300; gy is the same by symmetry.
  diagonal[2] = diagonal[5] = diagonal[8] = diagonal[6] = diagonal[7] = 100;  // right column and bottom row
  const auto corner = SearchRoiStatistics::compute(diagonal, 3, 3);
  EXPECT_EQ(corner.edge_strength, std::sqrt(300.0 * 300.0 + 300.0 * 300.0));
}

// Brightness 128 is fine, but there is no variation at all, so the three other indicators are
// poor. The message names the contrast and not the weak edge, which shows that contrast is
// reported first.
TEST(EvaluateTool, UniformRoiIsRatedPoorForContrast) {
  const auto frame = test::constant_frame(160, 120, 128);
  const auto gray = image::rgb_to_gray(frame.rgb);
  const auto r = evaluate_tool(gray, 160, 120, std::nullopt, height_tool());
  const auto& image = r.diagnostics.image_quality;
  EXPECT_EQ(image.brightness_status, Status::Good);
  EXPECT_EQ(image.contrast_status, Status::Poor);
  EXPECT_EQ(image.edge_strength_status, Status::Poor);
  EXPECT_EQ(image.sharpness_status, Status::Poor);
  EXPECT_EQ(image.status, Status::Poor);
  EXPECT_EQ(image.message, "ROI contrast is low. Improve lighting, focus, or background.");
  EXPECT_EQ(r.diagnostics.roi_quality.status, Status::Poor);
  EXPECT_EQ(r.diagnostics.roi_quality.contrast_score, 0.0);
  EXPECT_EQ(r.diagnostics.roi_quality.brightness_mean, 128.0);
}

// ---------------------------------------------------------------------------
// ROI quality and image quality at their boundaries

SearchRoiStatistics figures(double mean, double ratio, double range, double sigma = 30.0, double g = 20.0,
                            double l = 40.0) {
  // Makes statistics without an image. The defaults for deviation, edge strength and sharpness lie
  // above their good limits of 12, 7 and 12, so a case spells out only what it tests. The figures
  // need not agree with each other: a mean of 250 goes with a maximum of 100, because the ratings
  // look at each figure separately.
  SearchRoiStatistics s;
  s.pixel_count = 100;
  s.mean = mean;
  s.near_white_ratio = ratio;
  s.minimum = 0.0;
  s.maximum = range;
  s.range = range;
  s.standard_deviation = sigma;
  s.edge_strength = g;
  s.sharpness = l;
  return s;
}

// A successful result with one blank value. The value matters even though its content does not:
// with a value but no geometry the guidance rates the coverage as a warning, and without a value
// it leaves the coverage unevaluated.
AutoMeasurementToolResult measured_result(AutoMeasurementQualityLevel level = AutoMeasurementQualityLevel::Good) {
  AutoMeasurementToolResult r;
  r.status = Result::Measured;
  r.quality.level = level;
  r.values.push_back(AutoMeasurementValue{});
  return r;
}

AutoMeasurementEdgePairQuality pair(std::uint32_t a, std::uint32_t b, double outlier_a = 0.0,
                                    double outlier_b = 0.0) {
  // The found flags follow from the counts, so a count of 0 also means that the edge was not
  // found. The two figures of 0.9 stay the same throughout; cases vary only the counts and the
  // outlier ratios.
  return AutoMeasurementEdgePairQuality{a > 0, b > 0, 0.9, 0.9, a, b, outlier_a, outlier_b};
}

// Holds the status and the reason only. The message depends on nothing but the status, so the loop
// derives it.
struct RoiCase {
  const char* name;
  SearchRoiStatistics statistics;
  AutoMeasurementToolResult result;
  Status status;
  const char* reason;
};

// The rating goes through its checks one after another, and a later finding may replace an earlier
// one. A warning does not soften a poor that is already set: mean 5 with range 20 stays "too dark"
// although the range alone would give a warning.
TEST(RoiQuality, EachStepReplacesStatusAndTexts) {
  auto with_pair = [](AutoMeasurementEdgePairQuality p, AutoMeasurementQualityLevel level =
                                                            AutoMeasurementQualityLevel::Good) {
    auto r = measured_result(level);
    r.quality.edge_pair = p;
    return r;
  };
  // The feature quality is left at good on purpose, so the poor rating can only come from the
  // failed measurement.
  auto failed = [] {
    AutoMeasurementToolResult r;
    r.status = Result::Warning;
    r.quality.level = AutoMeasurementQualityLevel::Good;
    return r;
  };
  // Differs from the failed result in the status alone, which shows that a tool that has not run
  // yet is not held against the ROI.
  auto not_run = failed();
  not_run.status = Result::NotRun;
  const char* suitable = "ROI brightness, contrast, and detected feature quality look suitable.";
  // Limits are tested on both sides. Outliers are good up to 0.5, a warning above that and poor
  // above 0.6. Balance compares the two counts: with 8 points on one side, 4 x 8 = 32 on the other
  // is still good and 33 is a warning. The 7 of 8 case also has a poor feature, yet the reason
  // names the missing points.
  const RoiCase cases[] = {
      {"dark", figures(9.99, 0, 100), measured_result(), Status::Poor, "ROI is too dark."},
      {"slightly dark from 10", figures(10, 0, 100), measured_result(), Status::Warning, "ROI is slightly dark."},
      {"bright enough from 25", figures(25, 0, 100), measured_result(), Status::Good, suitable},
      {"mean above 245", figures(245.5, 0, 100), measured_result(), Status::Warning, "ROI is bright."},
      {"mean 250, ratio 0.6", figures(250, 0.6, 100), measured_result(), Status::Warning, "ROI is bright."},
      {"mean 247, half near white", figures(247, 0.5, 100), measured_result(), Status::Warning, "ROI is bright."},
      {"ratio above 0.4", figures(100, 0.41, 100), measured_result(), Status::Warning, "ROI is bright."},
      {"mean above 250", figures(250.5, 0, 100), measured_result(), Status::Poor, "ROI is overexposed."},
      {"ratio above 0.6", figures(200, 0.61, 100), measured_result(), Status::Poor, "ROI is overexposed."},
      {"range 14", figures(100, 0, 14), measured_result(), Status::Poor, "ROI contrast is too low."},
      {"range 15", figures(100, 0, 15), measured_result(), Status::Warning, "ROI contrast is low."},
      {"range 30", figures(100, 0, 30), measured_result(), Status::Good, suitable},
      {"low range keeps a dark poor", figures(5, 0, 20), measured_result(), Status::Poor, "ROI is too dark."},
      {"one edge", figures(100, 0, 100), with_pair(pair(12, 0)), Status::Poor, "Only one edge was found."},
      {"no edge", figures(100, 0, 100), with_pair(pair(0, 0)), Status::Poor, "Edge pair was not found."},
      // An edge-pair finding ends the rating: the poor feature is not reached.
      {"7 of 8 points", figures(100, 0, 100), with_pair(pair(7, 20), AutoMeasurementQualityLevel::Poor),
       Status::Poor, "Not enough edge points were found."},
      {"outliers above 0.6", figures(100, 0, 100), with_pair(pair(20, 20, 0.0, 0.61)), Status::Poor,
       "Edge points are unstable."},
      {"outliers above 0.5", figures(100, 0, 100), with_pair(pair(20, 20, 0.51, 0.0)), Status::Warning,
       "Edge points are unstable."},
      {"outliers 0.5", figures(100, 0, 100), with_pair(pair(20, 20, 0.5, 0.5)), Status::Good, suitable},
      {"fair feature", figures(100, 0, 100), measured_result(AutoMeasurementQualityLevel::Fair), Status::Warning,
       "Detected feature quality needs attention."},
      {"fair feature keeps a poor", figures(100, 0, 10), measured_result(AutoMeasurementQualityLevel::Fair),
       Status::Poor, "ROI contrast is too low."},
      {"invalid feature", figures(100, 0, 100), measured_result(AutoMeasurementQualityLevel::Invalid), Status::Poor,
       "Detected feature quality is poor."},
      {"unbalanced 8 : 33", figures(100, 0, 100), with_pair(pair(8, 33)), Status::Warning,
       "Edge balance needs attention."},
      {"balanced 8 : 32", figures(100, 0, 100), with_pair(pair(8, 32)), Status::Good, suitable},
      {"failed measurement", figures(100, 0, 100), failed(), Status::Poor,
       "Measurement failed under the current setup."},
      {"not run is no failure", figures(100, 0, 100), not_run, Status::Good, suitable},
  };
  // The default tool asks for 8 points per edge, which the cases with 7 and 8 points rely on.
  AutoMeasurementTool tool;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto q = evaluate_roi_quality(c.statistics, tool, c.result).roi_quality;
    EXPECT_EQ(q.status, c.status);
    EXPECT_EQ(q.reason, c.reason);
    const char* message = c.status == Status::Poor      ? "Adjust Search ROI."
                          : c.status == Status::Warning ? "Confirm target edges."
                                                        : "Ready to measure.";
    EXPECT_EQ(q.message, message);
  }
}

TEST(RoiQuality, RequiredPointsFollowTheEdgeSettings) {
  // 0 means 8; other values are clamped to 3 .. 200.
  struct Case {
    // The configured minimum, and the number of points per edge that the rating really asks for.
    std::uint32_t setting;
    std::uint32_t enough;
  };
  // Covers the default and both ends of the clamp: 0 becomes 8, 2 is raised to 3, 12 stays as it
  // is and 500 is cut to 200.
  for (const Case c : {Case{0, 8}, Case{2, 3}, Case{12, 12}, Case{500, 200}}) {
    SCOPED_TRACE(c.setting);
    AutoMeasurementTool tool;
    tool.edge_settings.minimum_edge_points_per_band = c.setting;
    auto enough = measured_result();
    // The second edge has exactly four times as many points, the largest imbalance that still
    // counts as good.
    enough.quality.edge_pair = pair(c.enough, 4 * c.enough);
    auto short_one = enough;
    // One point fewer also breaks the balance, for instance 2 against 12 where 3 are needed. The
    // expected reason is still the missing points, so that check comes before the balance.
    short_one.quality.edge_pair = pair(c.enough - 1, 4 * c.enough);
    EXPECT_EQ(evaluate_roi_quality(figures(100, 0, 100), tool, enough).roi_quality.status, Status::Good);
    EXPECT_EQ(evaluate_roi_quality(figures(100, 0, 100), tool, short_one).roi_quality.reason,
              "Not enough edge points were found.");
  }
}

// Each figure gets a value of its own, so a mix-up between two fields shows. The range of 51 gives
// a contrast score of 51 / 255 = 0.2, and the fair feature level is passed on as the edge quality.
TEST(RoiQuality, FiguresComeFromTheStatisticsAndTheResult) {
  auto r = measured_result(AutoMeasurementQualityLevel::Fair);
  r.quality.point_count = 77;
  auto s = figures(120, 0, 51);
  // Replaces the minimum of 0 that the helper sets, so the range stays 151 - 100 = 51.
  s.minimum = 100;
  s.maximum = 151;
  const auto q = evaluate_roi_quality(s, AutoMeasurementTool{}, r).roi_quality;
  EXPECT_EQ(q.brightness_mean, 120.0);
  EXPECT_EQ(q.brightness_minimum, 100.0);
  EXPECT_EQ(q.brightness_maximum, 151.0);
  EXPECT_EQ(q.brightness_range, 51.0);
  EXPECT_EQ(q.contrast_score, 51.0 / 255.0);
  EXPECT_EQ(q.edge_quality, AutoMeasurementQualityLevel::Fair);
  EXPECT_EQ(q.edge_point_count, 77u);
}

// One status for each of the four indicators, the overall status they add up to, and the single
// message shown for them.
struct ImageCase {
  const char* name;
  SearchRoiStatistics statistics;
  Status brightness, contrast, edge, sharpness, overall;
  const char* message;
};

// Brightness and contrast pass their own status on to the overall one. Edge strength and sharpness
// are weaker signals: one of them poor gives only a warning, and it takes both poor to make the
// image poor. The brightness limits are not those of the ROI rating: a mean above 240 is already a
// warning here, against 245 there, and the near-white ratio turns poor above 0.65 instead of 0.6.
TEST(ImageQuality, IndicatorsAtTheirBoundaries) {
  const char* dark = "ROI is too dark. Improve lighting or exposure.";
  const char* glare = "ROI may be overexposed. Reduce glare or brightness.";
  const char* flat = "ROI contrast is low. Improve lighting, focus, or background.";
  const char* weak = "Edge appears weak or soft. Check focus, lighting, or ROI position.";
  const char* fine = "Image quality looks suitable for measurement.";
  const Status P = Status::Poor, W = Status::Warning, G = Status::Good;
  // A value equal to a limit falls on the better side: mean 25, ratio 0.4, deviation 12, edge
  // strength 7 and sharpness 12 are all still good, while deviation 4, edge strength 2 and
  // sharpness 3 are warnings rather than poor.
  const ImageCase cases[] = {
      {"all good at the lower bounds", figures(25, 0.4, 100, 12, 7, 12), G, G, G, G, G, fine},
      {"mean 240", figures(240, 0, 100), G, G, G, G, G, fine},
      {"mean 24.9", figures(24.9, 0, 100), W, G, G, G, W, dark},
      {"mean 10", figures(10, 0, 100), W, G, G, G, W, dark},
      {"mean 9.9", figures(9.9, 0, 100), P, G, G, G, P, dark},
      {"mean 240.5", figures(240.5, 0, 100), W, G, G, G, W, glare},
      {"mean 250", figures(250, 0, 100), W, G, G, G, W, glare},
      {"mean 250.5", figures(250.5, 0, 100), P, G, G, G, P, glare},
      {"mean 247, half near white", figures(247, 0.5, 100), W, G, G, G, W, glare},
      {"ratio 0.65", figures(100, 0.65, 100), W, G, G, G, W, glare},
      {"ratio 0.66", figures(100, 0.66, 100), P, G, G, G, P, glare},
      {"sigma 3.9", figures(100, 0, 100, 3.9), G, P, G, G, P, flat},
      {"sigma 4", figures(100, 0, 100, 4), G, W, G, G, W, flat},
      {"edge 1.9", figures(100, 0, 100, 30, 1.9), G, G, P, G, W, weak},
      {"edge 2", figures(100, 0, 100, 30, 2), G, G, W, G, W, weak},
      {"sharpness 2.9", figures(100, 0, 100, 30, 20, 2.9), G, G, G, P, W, weak},
      {"sharpness 3", figures(100, 0, 100, 30, 20, 3), G, G, G, W, W, weak},
      {"soft and weak", figures(100, 0, 100, 30, 1, 1), G, G, P, P, P, weak},
  };
  AutoMeasurementTool tool;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One call rates the ROI and the image together. The measurement is a good one in each case,
    // so the differences come from the statistics alone.
    const auto q = evaluate_roi_quality(c.statistics, tool, measured_result()).image_quality;
    EXPECT_EQ(q.brightness_status, c.brightness);
    EXPECT_EQ(q.contrast_status, c.contrast);
    EXPECT_EQ(q.edge_strength_status, c.edge);
    EXPECT_EQ(q.sharpness_status, c.sharpness);
    EXPECT_EQ(q.status, c.overall);
    EXPECT_EQ(q.message, c.message);
    // The figures behind the statuses are handed through unrounded, so exact comparison is right.
    EXPECT_EQ(q.brightness_mean, c.statistics.mean);
    EXPECT_EQ(q.near_white_ratio, c.statistics.near_white_ratio);
    EXPECT_EQ(q.contrast_standard_deviation, c.statistics.standard_deviation);
    EXPECT_EQ(q.edge_strength, c.statistics.edge_strength);
    EXPECT_EQ(q.sharpness, c.statistics.sharpness);
  }
  // The ratings are the same for a rectangle tool, only the wording changes. An edge strength of 1
  // is poor, and the text speaks of a boundary instead of an edge.
  AutoMeasurementTool rectangle;
  rectangle.tool_type = Type::RectangleWidthHeight;
  EXPECT_EQ(evaluate_roi_quality(figures(100, 0, 100, 30, 1), rectangle, measured_result()).image_quality.message,
            "Boundary appears weak or soft. Check focus, lighting, or ROI.");
  EXPECT_EQ(evaluate_roi_quality(figures(100, 0, 100), rectangle, measured_result()).image_quality.message,
            "Image quality looks suitable for Width / Height measurement.");
}

// ---------------------------------------------------------------------------
// ROI guidance

AutoMeasurementTool guided_tool(Type type, AutoMeasurementDirection roi_direction = AutoMeasurementDirection::Any,
                                AutoMeasurementDirection tool_direction = AutoMeasurementDirection::Any) {
  // The tool's own ROI rectangle stays blank because the guidance receives the rectangle as a
  // separate argument. Both directions can be set, to test which of them decides.
  auto tool = test::tool_with_search_roi(type, Roi{});
  tool.search_roi->direction = roi_direction;
  tool.direction = tool_direction;
  return tool;
}

// A good measurement that differs from measured_result only in its geometry, which is what the
// clearance to the target is worked out from.
AutoMeasurementToolResult with_geometry(AutoMeasurementGeometry geometry) {
  auto r = measured_result();
  r.geometry = std::move(geometry);
  return r;
}

AutoMeasurementCircleGeometry circle_at(double cx, double cy, double r) { return {cx, cy, r, {}}; }

// The target clearance is optional, as without a geometry there is no distance to give. It can be
// negative when the detected shape reaches beyond the ROI.
struct GuidanceCase {
  const char* name;
  Roi rect;
  AutoMeasurementTool tool;
  AutoMeasurementToolResult result;
  Status size, boundary, coverage, shape, overall;
  std::optional<double> target;
  const char* message;
};

// The overall status is the worst of the four, and an indicator that was not evaluated does not
// count. If several apply, a size finding supplies the message: the 30 x 30 circle also touches
// the frame edge but is reported as small.
TEST(RoiGuidance, StatusesAndTheFirstMessageThatApplies) {
  using Dir = AutoMeasurementDirection;
  const Status P = Status::Poor, W = Status::Warning, G = Status::Good, N = Status::NotEvaluated;
  const auto circle = guided_tool(Type::CircleDiameter);
  const auto rectangle = guided_tool(Type::RectangleWidthHeight);
  const auto gap = guided_tool(Type::Gap, Dir::Horizontal);
  // Reused for the ROI that is 23 wide. There the circle ends at 150 + 30 = 180 while the ROI ends
  // at 123, which gives the clearance of -57.
  const auto centred = with_geometry(circle_at(150, 150, 30));  // in ROI {100, 100, 100, 100}: 20 px clear
  const char* fine = "ROI looks suitable for this measurement.";
  // A clearance equal to its limit is still a warning. At 3 px from the ROI a circle of radius 30
  // warns and at 3.5 px it does not. Circle and rectangle ROIs are poor at 23 px and edge ROIs at
  // 15 px, so a round or rectangular target needs more room. For shape, a circle ROI may be up to
  // 1.8 times as long as wide: 72 / 40 passes and 73 / 40 warns.
  const GuidanceCase cases[] = {
      {"circle 30 x 30 touching the frame edge", Roi{0, 0, 30, 30}, circle, with_geometry(circle_at(15, 15, 10)), W,
       W, G, G, W, 5.0, "ROI may be small. Use a larger ROI if measurement is unstable."},
      {"circle 23 wide", Roi{100, 100, 23, 100}, circle, centred, P, G, W, W, P, -57.0,
       "ROI may be too small for stable measurement. Draw a larger Search ROI."},
      {"rectangle 23 high", Roi{100, 100, 100, 23}, rectangle, measured_result(), P, G, W, G, P, std::nullopt,
       "ROI may be too small for stable Width / Height measurement."},
      {"edge 16 x 16", Roi{100, 100, 16, 16}, gap, measured_result(), W, G, W, G, W, std::nullopt,
       "ROI may be small. Use a larger ROI if measurement is unstable."},
      {"edge 15 x 15", Roi{100, 100, 15, 15}, gap, measured_result(), P, G, W, G, P, std::nullopt,
       "ROI may be too small for stable measurement. Draw a larger Search ROI."},
      // 640 x 480: the frame-edge limit is max(4.8, 3).
      {"x = 2 of 640", Roi{2, 100, 100, 100}, circle, with_geometry(circle_at(52, 150, 30)), G, W, G, G, W, 20.0,
       "ROI is close to the frame edge. Keep the target away from the image boundary."},
      {"x = 4 of 640", Roi{4, 100, 100, 100}, circle, with_geometry(circle_at(54, 150, 30)), G, W, G, G, W, 20.0,
       "ROI is close to the frame edge. Keep the target away from the image boundary."},
      {"x = 5 of 640", Roi{5, 100, 100, 100}, circle, with_geometry(circle_at(55, 150, 30)), G, G, G, G, G, 20.0,
       fine},
      {"right edge 4 px from the frame's", Roi{536, 100, 100, 100}, circle, with_geometry(circle_at(586, 150, 30)),
       G, W, G, G, W, 20.0, "ROI is close to the frame edge. Keep the target away from the image boundary."},
      // Circle coverage limit max(0.08 r, 3): 3 for r = 30.
      {"circle 3 px from the ROI", Roi{100, 100, 100, 100}, circle, with_geometry(circle_at(133, 150, 30)), G, G, W,
       G, W, 3.0, "Detected circle is close to the ROI boundary. Include more area around the circle."},
      {"circle 3.5 px from the ROI", Roi{100, 100, 100, 100}, circle, with_geometry(circle_at(133.5, 150, 30)), G, G,
       G, G, G, 3.5, fine},
      {"circle 40 x 72", Roi{100, 100, 40, 72}, circle, with_geometry(circle_at(120, 136, 10)), G, G, G, G, G, 10.0,
       fine},
      {"circle 40 x 73", Roi{100, 100, 40, 73}, circle, with_geometry(circle_at(120, 136, 10)), G, G, G, W, W, 10.0,
       "ROI should fully cover the circular edge."},
      // Edge pair along x over 100 px: limit max(1.5, 3).
      {"edge 3 px inside", Roi{100, 100, 100, 100}, gap,
       with_geometry(AutoMeasurementEdgePairGeometry{Dir::Horizontal, 103.0, 150.0, {}, {}, {}, {}}), G, G, W, G, W,
       3.0, "Detected edge is close to the ROI boundary. Include more area around the edge."},
      {"edge along y", Roi{100, 100, 100, 300}, gap,
       with_geometry(AutoMeasurementEdgePairGeometry{Dir::Vertical, 110.0, 350.0, {}, {}, {}, {}}), G, G, G, G, G,
       10.0, fine},
      // Rectangle limit max(0.03 x side, 3): 3 for a 100 px side.
      {"rectangle tight at the bottom", Roi{100, 100, 100, 100}, rectangle,
       with_geometry(AutoMeasurementRectangleGeometry{120, 120, 180, 197}), G, G, W, G, W, 3.0,
       "ROI may be too tight. Include more area around the object."},
      {"rectangle clear", Roi{100, 100, 100, 100}, rectangle,
       with_geometry(AutoMeasurementRectangleGeometry{120, 120, 180, 180}), G, G, G, G, G, 20.0,
       "ROI looks suitable for Width / Height measurement."},
      {"no geometry, no values", Roi{100, 100, 100, 100}, gap, AutoMeasurementToolResult{}, G, G, N, G, G,
       std::nullopt, fine},
      // Horizontal: good while 4 x width >= height.
      {"horizontal 10 x 40", Roi{100, 100, 10, 40}, guided_tool(Type::EdgeDistance, Dir::Horizontal),
       AutoMeasurementToolResult{}, P, G, N, G, P, std::nullopt,
       "ROI may be too small for stable measurement. Draw a larger Search ROI."},
      {"horizontal 40 x 161", Roi{100, 100, 40, 161}, guided_tool(Type::EdgeDistance, Dir::Horizontal),
       AutoMeasurementToolResult{}, G, G, N, W, W, std::nullopt,
       "ROI shape may be narrow for the selected search direction."},
      {"horizontal 40 x 160", Roi{100, 100, 40, 160}, guided_tool(Type::EdgeDistance, Dir::Horizontal),
       AutoMeasurementToolResult{}, G, G, N, G, G, std::nullopt, fine},
      // The ROI's direction prevails unless it is any.
      {"vertical ROI 161 x 40", Roi{100, 100, 161, 40}, guided_tool(Type::EdgeDistance, Dir::Vertical, Dir::Horizontal),
       AutoMeasurementToolResult{}, G, G, N, W, W, std::nullopt,
       "ROI shape may be narrow for the selected search direction."},
      {"any ROI, vertical tool, 161 x 40", Roi{100, 100, 161, 40}, guided_tool(Type::EdgeDistance, Dir::Any, Dir::Vertical),
       AutoMeasurementToolResult{}, G, G, N, W, W, std::nullopt,
       "ROI shape may be narrow for the selected search direction."},
      {"any and any, 161 x 40", Roi{100, 100, 161, 40}, guided_tool(Type::EdgeDistance), AutoMeasurementToolResult{},
       G, G, N, G, G, std::nullopt, fine},
  };
  // One frame size serves the whole table, so a boundary status changes only with the rectangle:
  // 640 - 636 = 4 px on the right warns just as 4 px on the left does.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = evaluate_roi_guidance(c.rect, 640, 480, c.tool, c.result);
    EXPECT_EQ(g.size_status, c.size);
    EXPECT_EQ(g.boundary_status, c.boundary);
    EXPECT_EQ(g.coverage_status, c.coverage);
    EXPECT_EQ(g.shape_status, c.shape);
    EXPECT_EQ(g.status, c.overall);
    // Compares the optionals themselves, so a clearance reported where none is expected fails as
    // well.
    EXPECT_EQ(g.target_clearance_pixels, c.target);
    EXPECT_EQ(g.message, c.message);
    EXPECT_EQ(g.roi_width, c.rect.width);
    EXPECT_EQ(g.roi_height, c.rect.height);
  }
}

TEST(RoiGuidance, FrameEdgeLimitIsAtLeastThreePixels) {
  // A 200 x 150 frame: 0.01 x 150 = 1.5 < 3.
  const auto tool = guided_tool(Type::Gap, AutoMeasurementDirection::Horizontal);
  // The floor of 3 px decides, since one per cent of the shorter side is less. A clearance of
  // exactly 3 still warns and 4 is good. The result passed in is a default one because only the
  // boundary figures are looked at.
  EXPECT_EQ(evaluate_roi_guidance(Roi{3, 50, 50, 50}, 200, 150, tool, {}).boundary_status, Status::Warning);
  const auto clear = evaluate_roi_guidance(Roi{4, 50, 50, 50}, 200, 150, tool, {});
  EXPECT_EQ(clear.boundary_status, Status::Good);
  // The left side is the nearest of the four: 4 px, against 50 above, 50 below and 146 on the
  // right.
  EXPECT_EQ(clear.boundary_clearance_pixels, 4.0);
}

}  // namespace
}  // namespace orvanel::auto_measurement
