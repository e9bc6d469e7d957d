/*
 * Checks how a line of known length becomes a millimetre scale, how that scale turns pixel shapes
 * into millimetre figures, and how a stored calibration is rated. Small builders make a valid
 * request or calibration, a test spoils part of it, and the outcome is compared with an expected
 * value or error. Many rows break two rules at once, which fixes the order of the checks as well
 * as their texts. The shared calibration has a line of 100 pixels and 0.5 mm per pixel.
 */
#include "orvanel/domain/measurement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "project_drafts.hpp"

namespace orvanel {
namespace {

// NaN compares false with any number, so a rule written only as "zero or less is bad" would let it
// through. The tables use it to demand a test for finiteness.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

CalibrationRequest calibration_request(ImagePoint a, ImagePoint b, double millimeters) {
  return CalibrationRequest{"evidence-1", a, b, millimeters, {640, 480}, 1234};
}

TEST(CalibrateMeasurement, DerivesTheScaleFromTheLine) {
  // The points lie 100 pixels apart and stand for 50 mm, so the scale is 50 / 100 = 0.5 mm per
  // pixel.
  const auto r = measurement::calibrate_measurement(calibration_request({10, 10}, {110, 10}, 50.0));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (CalibrationInfo{{10, 10}, {110, 10}, 0.5, 50.0, 100.0, {640, 480}, 1234}));
}

TEST(CalibrateMeasurement, RefusesBadDistancesThenClosePointsThenTheFrameRules) {
  struct Case {
    const char* name;
    CalibrationRequest request;
    AppError error;
  };
  const AppError bad_distance = AppError::recoverable("calibration_real_distance_invalid",
                                                      "Calibration distance must be finite and greater than zero.");
  const AppError too_close = AppError::recoverable("calibration_points_too_close", "Calibration points are too close.");
  // The first row breaks two rules, distance and equal points, and must report the distance. The
  // points at x = 900 lie outside the 640 wide frame, yet being equal is reported first. In the
  // last row y = 480 is refused because rows run from 0 to 479.
  const Case cases[] = {
      {"zero, even with equal points", calibration_request({5, 5}, {5, 5}, 0.0), bad_distance},
      {"negative", calibration_request({5, 5}, {50, 5}, -1.0), bad_distance},
      {"infinite", calibration_request({5, 5}, {50, 5}, kInf), bad_distance},
      {"NaN", calibration_request({5, 5}, {50, 5}, kNaN), bad_distance},
      {"equal points, even outside the frame", calibration_request({900, 5}, {900, 5}, 10.0), too_close},
      {"a point outside the frame", calibration_request({5, 5}, {5, 480}, 10.0),
       AppError::recoverable("project_point_out_of_bounds", "Point (5, 480) must stay inside the 640 × 480 frame.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = measurement::calibrate_measurement(c.request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

// The scale also decides whether there is a calibration. Zero, a negative number or NaN fails the
// comparison with 0 and leaves it empty, so a test that wants a calibration with such a scale must
// write it into the request afterwards.
ManualMeasurementEvaluationRequest evaluation(ManualMeasurementGeometry geometry, double scale = 0.5,
                                              Size frame = {640, 480}) {
  ManualMeasurementEvaluationRequest request;
  request.evidence_id = "evidence-1";
  request.definition = {" m-1 ", " Gap ", std::move(geometry)};
  if (scale > 0.0) {
    request.calibration = test::valid_calibration(frame);
    request.calibration->millimeters_per_pixel = scale;
  }
  request.frame_size = frame;
  return request;
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and cannot stand in a function
// that returns one. After a failure the caller gets default metrics. The streamed error code is
// evaluated only when the check fails.
ManualMeasurementMetrics metrics_of(const ManualMeasurementEvaluationRequest& request) {
  const auto r = measurement::evaluate_manual_measurement(request);
  EXPECT_TRUE(r.has_value()) << r.error().code;
  return r ? r->metrics : ManualMeasurementMetrics{};
}

TEST(EvaluateManualMeasurement, MeasuresEachShape) {
  EXPECT_EQ(metrics_of(evaluation(LineGeometry{{0, 0}, {3, 4}})), ManualMeasurementMetrics(ManualLineMetrics{5.0, 2.5}));
  // Lengths take the scale once and areas take it squared: 30 × 40 = 1200 square pixels, times 0.5
  // × 0.5, is 300 square millimetres.
  EXPECT_EQ(metrics_of(evaluation(RectangleGeometry{{10, 20, 30, 40}})),
            ManualMeasurementMetrics(ManualRectangleMetrics{30, 40, 1200, 15.0, 20.0, 300.0}));
  EXPECT_EQ(metrics_of(evaluation(PolygonGeometry{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}})),
            ManualMeasurementMetrics(ManualPolygonMetrics{4, 40.0, 100.0, 20.0, 25.0}));

  // The circle through (0, 10), (10, 0) and (20, 10) has its centre at (10, 10) and radius 10.
  const auto circle = std::get<ManualCircleMetrics>(metrics_of(evaluation(CircleGeometry{{0, 10}, {10, 0}, {20, 10}})));
  EXPECT_DOUBLE_EQ(circle.center_x, 10.0);
  EXPECT_DOUBLE_EQ(circle.center_y, 10.0);
  EXPECT_DOUBLE_EQ(circle.radius_pixels, 10.0);
  EXPECT_DOUBLE_EQ(circle.radius_millimeters, 5.0);
  EXPECT_DOUBLE_EQ(circle.diameter_millimeters, 10.0);
  EXPECT_DOUBLE_EQ(circle.circumference_millimeters, 10.0 * std::numbers::pi);
  EXPECT_DOUBLE_EQ(circle.area_millimeters_squared, 25.0 * std::numbers::pi);
}

TEST(EvaluateManualMeasurement, MeasuresAnglesWithoutACalibration) {
  struct Case {
    AngleGeometry geometry;
    double degrees;
  };
  // The middle point is the vertex. In the second row both arms run the same way along the x axis
  // and give 0 degrees; in the third they point opposite ways and give 180.
  const Case cases[] = {
      {{{10, 0}, {0, 0}, {0, 10}}, 90.0},
      {{{10, 0}, {0, 0}, {20, 0}}, 0.0},
      {{{10, 5}, {5, 5}, {0, 5}}, 180.0},
      {{{10, 10}, {0, 0}, {0, 10}}, 45.0},
  };
  for (const auto& c : cases) {
    const auto angle = std::get<ManualAngleMetrics>(metrics_of(evaluation(c.geometry, 0.0)));
    EXPECT_NEAR(angle.angle_degrees, c.degrees, 1e-12);
  }
}

TEST(EvaluateManualMeasurement, ReturnsTheDefinitionAsStoredAndNoEvidence) {
  const auto request = evaluation(LineGeometry{{0, 0}, {3, 4}});
  const auto r = measurement::evaluate_manual_measurement(request);
  ASSERT_TRUE(r.has_value());
  ManualMeasurementResult expected;
  expected.measurement_id = " m-1 ";
  expected.label = " Gap ";
  expected.geometry = request.definition.geometry;
  expected.metrics = ManualLineMetrics{5.0, 2.5};
  EXPECT_EQ(*r, expected);
}

TEST(EvaluateManualMeasurement, AppliesACalibrationMadeAtAnotherFrameSize) {
  auto request = evaluation(LineGeometry{{0, 0}, {3, 4}});
  // The frame now differs from the request's 640 × 480, but the scale is used as it stands: 5 ×
  // 0.5 is still 2.5 mm, with no correction by 1920 / 640.
  request.calibration->frame_size = {1920, 1080};
  EXPECT_EQ(metrics_of(request), ManualMeasurementMetrics(ManualLineMetrics{5.0, 2.5}));
}

// The rows fix this order: identity, geometry, a usable calibration, the shape's own limits, and
// last the overflow of the millimetre figures. Swapping two steps changes the error reported for
// input that breaks both.
TEST(EvaluateManualMeasurement, ReportsErrorsInOrder) {
  struct Case {
    const char* name;
    ManualMeasurementEvaluationRequest request;
    const char* code;
    const char* message;
  };
  auto blank_label = evaluation(LineGeometry{{0, 0}, {0, 0}});
  // An em space, which a trim limited to ASCII blanks would keep and take for a label. The equal
  // points break the geometry rule as well.
  blank_label.definition.label = "\u2003";
  auto zero_scale = evaluation(RectangleGeometry{{0, 0, 5, 5}});
  zero_scale.calibration->millimeters_per_pixel = 0.0;
  auto nan_scale = evaluation(CircleGeometry{{0, 10}, {10, 0}, {20, 10}});
  nan_scale.calibration->millimeters_per_pixel = kNaN;
  // Points 1 pixel apart are too close, also between the third and the first, where (1, 1) is
  // about 1.41 from (0, 0). The huge circle has a half chord of 2,000,000 and a height of 1, so
  // its radius is about 2e12; its frame is widened so that the points stay in bounds. At scale
  // 1e308 a length of 5 exceeds the largest double, about 1.8e308, while 1e160 keeps these lengths
  // finite and overflows once squared for an area.
  const Case cases[] = {
      {"blank label before the geometry", blank_label, "measurement_identity_invalid",
       "Measurement id and label are required."},
      {"geometry before the calibration", evaluation(LineGeometry{{0, 0}, {0, 0}}, 0.0),
       "project_measurement_geometry_invalid", "The line measurement contains duplicate points."},
      {"line without calibration", evaluation(LineGeometry{{0, 0}, {3, 4}}, 0.0), "measurement_calibration_required",
       "Calibrate before measuring line dimensions."},
      {"rectangle with a zero scale", zero_scale, "measurement_calibration_required",
       "Calibrate before measuring rectangle dimensions."},
      {"circle with a NaN scale", nan_scale, "measurement_calibration_required",
       "Calibrate before measuring circle dimensions."},
      {"calibration before the polygon's own check", evaluation(PolygonGeometry{{{0, 0}, {5, 5}, {9, 9}}}, 0.0),
       "measurement_calibration_required", "Calibrate before measuring polygon dimensions."},
      {"circle points too close", evaluation(CircleGeometry{{0, 0}, {1, 0}, {10, 10}}), "measurement_circle_invalid",
       "Select three distinct points on the circle."},
      {"circle third point close to the first", evaluation(CircleGeometry{{0, 0}, {10, 0}, {1, 1}}),
       "measurement_circle_invalid", "Select three distinct points on the circle."},
      {"circle collinear", evaluation(CircleGeometry{{0, 0}, {5, 5}, {10, 10}}), "measurement_circle_collinear",
       "The selected circle points are collinear or too close to collinear."},
      {"circle radius above a million",
       evaluation(CircleGeometry{{0, 0}, {2000000, 1}, {4000000, 0}}, 0.5, {4000001, 10}), "measurement_circle_invalid",
       "Invalid circle measurement."},
      {"polygon on one line", evaluation(PolygonGeometry{{{0, 0}, {5, 5}, {9, 9}}}), "measurement_polygon_invalid",
       "Invalid polygon measurement."},
      {"polygon of area one half", evaluation(PolygonGeometry{{{0, 0}, {1, 0}, {0, 1}}}), "measurement_polygon_invalid",
       "Invalid polygon measurement."},
      // A scale whose millimetre figures overflow cannot be used.
      {"line length overflowing", evaluation(LineGeometry{{0, 0}, {3, 4}}, 1e308), "measurement_calibration_required",
       "Calibrate before measuring line dimensions."},
      {"rectangle area overflowing", evaluation(RectangleGeometry{{0, 0, 400, 400}}, 1e160),
       "measurement_calibration_required", "Calibrate before measuring rectangle dimensions."},
      {"circle area overflowing", evaluation(CircleGeometry{{0, 10}, {10, 0}, {20, 10}}, 1e160),
       "measurement_calibration_required", "Calibrate before measuring circle dimensions."},
      {"polygon area overflowing", evaluation(PolygonGeometry{{{0, 0}, {10, 0}, {10, 10}}}, 1e160),
       "measurement_calibration_required", "Calibrate before measuring polygon dimensions."},
      {"the variant's own check before the overflow", evaluation(PolygonGeometry{{{0, 0}, {5, 5}, {9, 9}}}, 1e308),
       "measurement_polygon_invalid", "Invalid polygon measurement."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = measurement::evaluate_manual_measurement(c.request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AppError::recoverable(c.code, c.message));
  }
}

// Changes the stored length but leaves the points 100 pixels apart. The ratings therefore show
// that the stored figure is read, not a distance worked out anew.
CalibrationInfo calibration_with_length(double d) {
  CalibrationInfo c = test::valid_calibration();
  c.pixel_distance = d;
  return c;
}

TEST(EvaluateCalibrationQuality, RatesTheLineAtItsOwnFrameSize) {
  struct Case {
    double d;
    CalibrationQualityLevel level;
    const char* message;
    const char* reason;
  };
  // Both limits belong to the better rating: 80.0 is still good and 79.9 is not, 40.0 still asks
  // for a check and 39.9 is poor.
  const Case cases[] = {
      {80.0, CalibrationQualityLevel::Good, "Calibration is usable.", "Calibration line length is good."},
      {79.9, CalibrationQualityLevel::Check, "Calibration should be checked.",
       "Calibration line is short. A longer line is recommended."},
      {40.0, CalibrationQualityLevel::Check, "Calibration should be checked.",
       "Calibration line is short. A longer line is recommended."},
      {39.9, CalibrationQualityLevel::Poor, "Calibration line is too short.",
       "Calibration line is too short. Use a longer calibration line."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d);
    const auto info = measurement::evaluate_calibration_quality(calibration_with_length(c.d), Size{640, 480});
    EXPECT_EQ(info, (CalibrationQualityInfo{c.level, c.message, c.reason, c.d, 0.5, Size{640, 480}, Size{640, 480},
                                            true}));
  }
}

TEST(EvaluateCalibrationQuality, CapsTheRatingElsewhere) {
  struct Case {
    double d;
    std::optional<Size> current;
    CalibrationQualityLevel level;
    const char* message;
    const char* reason;
  };
  const char* changed = "Frame size changed. Recheck calibration.";
  const char* unknown_size = "Frame size is not available. Recheck calibration if the camera setup changed.";
  // Without a matching frame the rating reaches Check at most, even for a line of 120 pixels. The
  // cap does not lift a rating, so 39.9 stays poor. The reason speaks of the frame in place of the
  // line length, even when the line is too short.
  const Case cases[] = {
      {120.0, Size{1280, 720}, CalibrationQualityLevel::Check, "Frame size changed.", changed},
      {40.0, Size{1280, 720}, CalibrationQualityLevel::Check, "Frame size changed.", changed},
      {39.9, Size{1280, 720}, CalibrationQualityLevel::Poor, "Frame size changed.", changed},
      {120.0, std::nullopt, CalibrationQualityLevel::Check, "Calibration should be checked.", unknown_size},
      {10.0, std::nullopt, CalibrationQualityLevel::Poor, "Calibration should be checked.", unknown_size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d);
    const auto info = measurement::evaluate_calibration_quality(calibration_with_length(c.d), c.current);
    EXPECT_EQ(info, (CalibrationQualityInfo{c.level, c.message, c.reason, c.d, 0.5, Size{640, 480}, c.current,
                                            false}));
  }
}

TEST(EvaluateCalibrationQuality, UnknownWithoutAUsableCalibration) {
  // Length, scale and calibration frame are empty, while the current size is still passed on. The
  // last flag is false even in the loop below, where the calibration's own frame equals the
  // current one.
  const CalibrationQualityInfo expected{CalibrationQualityLevel::Unknown, "Not calibrated.", "Not calibrated.",
                                        std::nullopt, std::nullopt, std::nullopt, Size{640, 480}, false};
  EXPECT_EQ(measurement::evaluate_calibration_quality(std::nullopt, Size{640, 480}), expected);
  for (const double scale : {0.0, -1.0, kInf, kNaN}) {
    CalibrationInfo c = test::valid_calibration();
    c.millimeters_per_pixel = scale;
    EXPECT_EQ(measurement::evaluate_calibration_quality(c, Size{640, 480}), expected);
  }
  EXPECT_EQ(measurement::evaluate_calibration_quality(std::nullopt, std::nullopt).current_frame_size, std::nullopt);
}

TEST(EvaluateCalibrationQuality, TreatsAnUnknownLineLengthAsTooShort) {
  // Infinity is above the limit of 80 but must still rate as poor, so comparing with the limits is
  // not enough. The length is reported as empty, which keeps the record comparable, as NaN never
  // equals itself.
  for (const double d : {kNaN, kInf}) {
    const auto same = measurement::evaluate_calibration_quality(calibration_with_length(d), Size{640, 480});
    EXPECT_EQ(same, (CalibrationQualityInfo{CalibrationQualityLevel::Poor, "Calibration line is too short.",
                                            "Calibration line is too short. Use a longer calibration line.",
                                            std::nullopt, 0.5, Size{640, 480}, Size{640, 480}, true}));
    const auto other = measurement::evaluate_calibration_quality(calibration_with_length(d), Size{1, 1});
    EXPECT_EQ(other.quality, CalibrationQualityLevel::Poor);
    EXPECT_EQ(other.message, "Frame size changed.");
    EXPECT_EQ(other.pixel_distance, std::nullopt);
  }
}

}  // namespace
}  // namespace orvanel
