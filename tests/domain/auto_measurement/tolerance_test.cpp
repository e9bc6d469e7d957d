/*
 * Follows a measured pixel length through its judgement to a result status, a message and a record
 * fit for JSON. build_value converts the length, works out the limits and judges it; result_status
 * and the message functions then turn judged values into one outcome. Failure results and the
 * filter for non-finite figures are checked last. Later stages get hand-built values, so they are
 * tested without build_value deciding their input. JSON has no form for NaN or infinity, which is
 * why records are also read back from their own text.
 */
#include "orvanel/domain/auto_measurement/tolerance.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "orvanel/domain/auto_measurement/support.hpp"
#include "result_checks.hpp"
#include "tool_builders.hpp"

namespace orvanel::auto_measurement {
namespace {

using Status = AutoMeasurementResultStatus;
using test::min_max_tolerance;
using test::target_tolerance;

// Used both as a bad setting and as a bad measured figure, since the two are treated differently:
// a bad setting gives an Error status, a bad figure is dropped or refuses the result.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sets only the scale. At 0.02 a length of 500 px becomes 10 mm, so one row can judge the same
// length against 500 px and another against 10 mm.
CalibrationInfo calibration(double mm_per_px) {
  CalibrationInfo c;
  c.millimeters_per_pixel = mm_per_px;
  return c;
}

// There are two units because they can differ: a calibrated value is shown in mm while a px
// tolerance still judges its pixel figure. Without a tolerance the expected tolerance unit is
// "mm".
struct ValueCase {
  const char* name;
  std::optional<CalibrationInfo> calibration;
  bool tolerance_check;
  std::optional<AutoMeasurementTolerance> tolerance;
  double pixels;
  // expected value
  std::optional<double> millimeters;
  // Equals the millimetre figure when the calibration gives a finite one, otherwise the pixel
  // figure; unit tells which.
  double value;
  const char* unit;
  // expected tolerance result
  bool configured;
  // A configured tolerance can still end as NotEvaluated or Error: configured says that a
  // tolerance applies, not that it could be judged.
  Status status;
  std::optional<double> lower;
  std::optional<double> upper;
  const char* tolerance_unit;
  const char* message;
};

// The rows fix the order of the checks. A measure-only run or a disabled tolerance ends first;
// then a millimetre tolerance needs a calibration, so a plus of -1 without one reports the
// calibration, not the bad figure. Missing figures are reported before non-finite or negative
// ones, and only then are the limits compared.
TEST(BuildValue, JudgesTheFigureOfTheToleranceUnit) {
  // Limits are 10 - 0.5 = 9.5 and 10 + 0.5 = 10.5. Halves are exact in binary, so the limits can
  // be compared with plain equality.
  const auto px = target_tolerance(10, 0.5, 0.5, "px");
  const auto mm = target_tolerance(10, 0.5, 0.5, "mm");
  const char* inside = "Measured value is inside tolerance.";
  const char* above = "Measured value is above upper limit.";
  const char* below = "Measured value is below lower limit.";
  const char* calibration_missing = "Calibration is required to evaluate mm tolerance.";
  const char* bad_target = "Tolerance values must be finite; plus and minus must be non-negative.";
  const char* bad_min_max = "Minimum tolerance value must be less than or equal to maximum value.";
  // Mode and unit stay set, and the outcome is expected to keep them although nothing is judged.
  auto disabled = px;
  disabled.enabled = false;
  // The unit is matched without regard to case but not trimmed: "pX" counts as pixels, while "px "
  // is handled as millimetres and so asks for a calibration.
  auto trailing_blank = px;
  trailing_blank.unit = "px ";
  auto no_minus = px;
  no_minus.tolerance_minus.reset();
  // Comparisons with NaN are false, so its row makes sure that it ends as Ng and does not slip
  // through as Ok. Overflow is treated by where it arises: an infinite maximum that was entered is
  // an Error, but 1.7e308 + 1.7e308, which overflows while the limit is computed, only leaves the
  // upper limit absent. Likewise 1e10 px at a scale of 1e300 has no finite millimetre figure, so
  // the value stays in pixels.
  const ValueCase cases[] = {
      {"upper limit inclusive", std::nullopt, true, px, 10.5, std::nullopt, 10.5, "px", true, Status::Ok, 9.5, 10.5,
       "px", inside},
      {"above", std::nullopt, true, px, 10.6, std::nullopt, 10.6, "px", true, Status::Ng, 9.5, 10.5, "px", above},
      {"below", std::nullopt, true, px, 9.4, std::nullopt, 9.4, "px", true, Status::Ng, 9.5, 10.5, "px", below},
      {"NaN is below", std::nullopt, true, px, std::nan(""), std::nullopt, std::nan(""), "px", true, Status::Ng, 9.5,
       10.5, "px", below},
      {"pixel unit in any case", std::nullopt, true, target_tolerance(10, 0.5, 0.5, "pX"), 10, std::nullopt, 10,
       "px", true, Status::Ok, 9.5, 10.5, "pX", inside},
      {"mm without calibration", std::nullopt, true, mm, 10, std::nullopt, 10, "px", true, Status::NotEvaluated,
       std::nullopt, std::nullopt, "mm", calibration_missing},
      {"px with a trailing blank is mm", std::nullopt, true, trailing_blank, 10, std::nullopt, 10, "px", true,
       Status::NotEvaluated, std::nullopt, std::nullopt, "px ", calibration_missing},
      {"calibrated value, px tolerance judged on pixels", calibration(0.02), true,
       target_tolerance(500, 0, 0, "px"), 500, 10, 10, "mm", true, Status::Ok, 500, 500, "px", inside},
      {"calibrated value, mm tolerance, unit text kept", calibration(0.02), true,
       target_tolerance(10, 0.5, 0.5, "MM"), 500, 10, 10, "mm", true, Status::Ok, 9.5, 10.5, "MM", inside},
      {"measure-only", std::nullopt, false, mm, 10, std::nullopt, 10, "px", false, Status::NotEvaluated,
       std::nullopt, std::nullopt, "mm", "Tolerance is not configured."},
      {"disabled", std::nullopt, true, disabled, 10, std::nullopt, 10, "px", false, Status::NotEvaluated,
       std::nullopt, std::nullopt, "px", "Tolerance is not configured."},
      {"no tolerance", std::nullopt, true, std::nullopt, 10, std::nullopt, 10, "px", false, Status::NotEvaluated,
       std::nullopt, std::nullopt, "mm", "Tolerance is not configured."},
      {"min-max equal limits", std::nullopt, true, min_max_tolerance(5, 5, "px"), 5, std::nullopt, 5, "px", true,
       Status::Ok, 5, 5, "px", inside},
      {"min above max", std::nullopt, true, min_max_tolerance(6, 5, "px"), 5, std::nullopt, 5, "px", true,
       Status::Error, std::nullopt, std::nullopt, "px", bad_min_max},
      {"infinite max", std::nullopt, true, min_max_tolerance(0, kInf, "px"), 5, std::nullopt, 5, "px", true,
       Status::Error, std::nullopt, std::nullopt, "px", bad_min_max},
      {"minimum missing", std::nullopt, true, min_max_tolerance(std::nullopt, 5, "px"), 5, std::nullopt, 5, "px",
       true, Status::Error, std::nullopt, std::nullopt, "px",
       "Min/Max tolerance requires both minimum and maximum values."},
      {"missing is checked before finite", std::nullopt, true, min_max_tolerance(std::nullopt, kInf, "px"), 5,
       std::nullopt, 5, "px", true, Status::Error, std::nullopt, std::nullopt, "px",
       "Min/Max tolerance requires both minimum and maximum values."},
      {"minus missing", std::nullopt, true, no_minus, 10, std::nullopt, 10, "px", true, Status::Error, std::nullopt,
       std::nullopt, "px", "Target tolerance requires target, plus tolerance, and minus tolerance."},
      {"negative minus", std::nullopt, true, target_tolerance(10, 0.5, -0.1, "px"), 10, std::nullopt, 10, "px", true,
       Status::Error, std::nullopt, std::nullopt, "px", bad_target},
      {"negative zero minus passes", std::nullopt, true, target_tolerance(10, 0.5, -0.0, "px"), 10, std::nullopt, 10,
       "px", true, Status::Ok, 10, 10.5, "px", inside},
      {"infinite target", std::nullopt, true, target_tolerance(kInf, 0.5, 0.5, "px"), 10, std::nullopt, 10, "px",
       true, Status::Error, std::nullopt, std::nullopt, "px", bad_target},
      {"mm check error before limits need a calibration", std::nullopt, true, target_tolerance(10, -1, 0, "mm"), 10,
       std::nullopt, 10, "px", true, Status::NotEvaluated, std::nullopt, std::nullopt, "mm", calibration_missing},
      // A scale that overflows is no calibration.
      {"overflowing scale gives pixels", calibration(1e300), true, mm, 1e10, std::nullopt, 1e10, "px", true,
       Status::NotEvaluated, std::nullopt, std::nullopt, "mm", calibration_missing},
      // An upper limit that overflows is not stored; the figure is inside.
      {"overflowing upper limit is absent", std::nullopt, true, target_tolerance(1.7e308, 1.7e308, 0, "px"), 1.7e308,
       std::nullopt, 1.7e308, "px", true, Status::Ok, 1.7e308, std::nullopt, "px", inside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = tolerance::build_value("Distance", c.calibration, c.tolerance_check, c.tolerance, c.pixels);
    EXPECT_EQ(v.label, "Distance");
    // NaN is not equal to itself, so an equality check would fail on the right answer.
    if (std::isnan(c.pixels)) {
      EXPECT_TRUE(std::isnan(v.pixels) && std::isnan(v.value));
    } else {
      EXPECT_EQ(v.pixels, c.pixels);
      EXPECT_EQ(v.value, c.value);
    }
    EXPECT_EQ(v.millimeters, c.millimeters);
    EXPECT_EQ(v.unit, c.unit);
    EXPECT_EQ(v.tolerance.configured, c.configured);
    EXPECT_EQ(v.tolerance.status, c.status);
    // The mode is reported whenever a tolerance was given, even a disabled one or one in a
    // measure-only run.
    EXPECT_EQ(v.tolerance.mode, c.tolerance ? std::optional(c.tolerance->mode) : std::nullopt);
    // An empty optional equals only another empty one, so this also catches a missing limit stored
    // as 0.
    EXPECT_EQ(v.tolerance.lower_limit, c.lower);
    EXPECT_EQ(v.tolerance.upper_limit, c.upper);
    EXPECT_EQ(v.tolerance.unit, c.tolerance_unit);
    EXPECT_EQ(v.tolerance.message, c.message);
    // A NaN figure cannot pass the round trip: JSON cannot carry it, and the records would not
    // compare equal anyway.
    if (!std::isnan(c.pixels)) {
      EXPECT_TRUE(test::round_trips(v));
    }
  }
}

// NotRun serves as a marker here and is not stored: it becomes NotEvaluated with configured false,
// the same pair build_value gives without a tolerance. NotEvaluated passed directly stays
// configured, as with a missing calibration. The label in the text shows which value a message was
// copied from.
AutoMeasurementValue judged(const char* label, Status status) {
  AutoMeasurementValue v;
  v.label = label;
  v.tolerance.configured = status != Status::NotRun;
  v.tolerance.status = status == Status::NotRun ? Status::NotEvaluated : status;
  v.tolerance.message = std::string(label) + " text";
  return v;
}

struct StatusCase {
  const char* name;
  Status width;  // NotRun: not configured
  Status height;
  Status status;
  const char* composite;  // with the quality-warning flag set
};

// An unconfigured value does not count, so Ok beside it stays Ok. A configured one that could not
// be judged does count: Ok beside it gives only Measured, while Ng or Error still decides. With
// Error beside Ng, the text comes from the value in error, not from the first value.
TEST(ResultStatus, ErrorThenNgThenNotEvaluatedAndTheCompositeMessageFollows) {
  const StatusCase cases[] = {
      {"nothing configured", Status::NotRun, Status::NotRun, Status::Measured,
       "Width / Height measured with a quality warning."},
      {"both ok", Status::Ok, Status::Ok, Status::Ok, "Configured Width / Height tolerances are OK."},
      {"one ok, one not configured", Status::Ok, Status::NotRun, Status::Ok,
       "Configured Width / Height tolerances are OK."},
      {"both ng", Status::Ng, Status::Ng, Status::Ng, "Width and Height outside tolerance."},
      {"ng height beside a width without calibration", Status::NotEvaluated, Status::Ng, Status::Ng,
       "Height outside tolerance."},
      {"error beside an ng", Status::Ng, Status::Error, Status::Error, "Height text"},
      {"error beside a width without calibration", Status::NotEvaluated, Status::Error, Status::Error,
       "Height text"},
      {"ok beside a width without calibration", Status::NotEvaluated, Status::Ok, Status::Measured,
       "Calibration is required to evaluate mm tolerance."},
      {"ok height, error width", Status::Ok, Status::Error, Status::Error, "Height text"},
      {"other mixture", Status::Ok, Status::Warning, Status::Warning,
       "Width / Height measured with a quality warning."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector values{judged("Width", c.width), judged("Height", c.height)};
    const auto status = tolerance::result_status(values);
    EXPECT_EQ(status, c.status);
    // The status just computed is passed on, so both functions are checked as a pair. The
    // quality-warning flag is set throughout, yet its sentence appears only when no tolerance text
    // applies; a missing calibration outranks it.
    EXPECT_EQ(tolerance::composite_result_message(status, values, true), c.composite);
  }
}

// The status is set by hand to one the values do not have, so there is no text to copy and the
// general sentence must be used.
TEST(CompositeResultMessage, FallsBackWhenTheStatusHasNoMatchingValue) {
  const std::vector values{judged("Width", Status::NotRun), judged("Height", Status::NotRun)};
  EXPECT_EQ(tolerance::composite_result_message(Status::Error, values, false),
            "Width / Height tolerance could not be evaluated.");
  // With the flag set, the same unconfigured values give the quality-warning sentence instead.
  EXPECT_EQ(tolerance::composite_result_message(Status::Measured, values, false), "Tolerance is not configured.");
}

// The single-value counterpart of the composite message. The tolerance text is copied when the
// status comes from it, or when a configured tolerance could not be evaluated.
TEST(ResultMessage, CopiesTheToleranceTextOnlyWhenItDecides) {
  const auto configured_ng = judged("Distance", Status::Ng);
  const auto missing_calibration = judged("Distance", Status::NotEvaluated);
  const auto not_configured = AutoMeasurementToleranceResult::not_configured(nullptr);
  using Q = AutoMeasurementQualityLevel;
  const char* fair = "Measured with a quality warning. Check ROI, focus, lighting, and background.";
  EXPECT_EQ(tolerance::result_message(Status::Ng, configured_ng.tolerance, Q::Fair), "Distance text");
  EXPECT_EQ(tolerance::result_message(Status::Measured, missing_calibration.tolerance, Q::Good), "Distance text");
  // The tolerance is Ng but the status is Measured, so its text did not decide and the Fair
  // quality is reported.
  EXPECT_EQ(tolerance::result_message(Status::Measured, configured_ng.tolerance, Q::Fair), fair);
  EXPECT_EQ(tolerance::result_message(Status::Measured, not_configured, Q::Fair), fair);
  EXPECT_EQ(tolerance::result_message(Status::Measured, not_configured, Q::Good), "Tolerance is not configured.");
  // Status Ok keeps the quality warning out of the message, even at Poor.
  EXPECT_EQ(tolerance::result_message(Status::Ok, not_configured, Q::Poor), "Tolerance is not configured.");
}

// The edge-pair key is left out of the JSON altogether, while the absent residual and coverage are
// written as null.
TEST(Failure, CarriesNoMeasurementAndNoEdgePairKey) {
  auto tool = test::tool_with_search_roi(AutoMeasurementToolType::Gap, Roi{1, 2, 30, 40});
  tool.evaluation_mode = AutoMeasurementEvaluationMode::ToleranceCheck;
  const auto r = support::failure(tool, Status::NotSupported, "Cannot run.");
  EXPECT_EQ(r.tool_id, "tool-1");
  EXPECT_EQ(r.tool_name, "Tool 1");
  EXPECT_EQ(r.tool_type, AutoMeasurementToolType::Gap);
  EXPECT_EQ(r.evaluation_mode, AutoMeasurementEvaluationMode::ToleranceCheck);
  EXPECT_EQ(r.status, Status::NotSupported);
  EXPECT_EQ(r.message, "Cannot run.");
  // Starts from a default record and sets two fields, so any other quality figure that a failure
  // fills in breaks the comparison.
  AutoMeasurementQuality quality;
  quality.level = AutoMeasurementQualityLevel::Poor;
  quality.message = "Cannot run.";
  EXPECT_EQ(r.quality, quality);
  EXPECT_TRUE(r.values.empty());
  EXPECT_TRUE(std::holds_alternative<AutoMeasurementNoGeometry>(r.geometry));
  EXPECT_EQ(r.diagnostics, AutoMeasurementDiagnostics::make_default());
  // Compares the raw text because a round trip alone would not show a change in key order or an
  // extra null key.
  EXPECT_EQ(json::write_compact(r.quality),
            R"({"level":"poor","score":0.0,"message":"Cannot run.","pointCount":0,"supportRatio":0.0,)"
            R"("residualPixels":null,"coverage":null})");
  EXPECT_TRUE(test::round_trips(r));
}

// A bad figure the record can do without is removed and the rest is kept, whereas a bad required
// figure replaces the whole result with a failure.
TEST(FiniteOrFailure, DropsNonFiniteOptionalsAndRefusesNonFiniteRequiredFigures) {
  const auto tool = test::tool_with_search_roi(AutoMeasurementToolType::Width, Roi{0, 0, 20, 20});
  // failure() is used here just to fill in the tool's fields; the value, quality and geometry are
  // added afterwards.
  auto good = support::failure(tool, Status::Measured, "Measured.");
  good.values.push_back(tolerance::build_value("Width", std::nullopt, false, std::nullopt, 12.0));
  good.quality.residual_pixels = kInf;
  good.quality.coverage = 0.5;
  AutoMeasurementEdgePairGeometry geometry;
  // One NaN among its figures costs the whole line, while the other line must survive unchanged.
  geometry.first_edge = AutoMeasurementCandidateLine{1, 2, 3, 4, std::nan(""), 1};
  geometry.second_edge = AutoMeasurementCandidateLine{1, 2, 3, 4, 90, 1};
  good.geometry = geometry;

  const auto kept = support::finite_or_failure(tool, good);
  EXPECT_EQ(kept.status, Status::Measured);
  EXPECT_EQ(kept.quality.residual_pixels, std::nullopt);
  EXPECT_EQ(kept.quality.coverage, 0.5);
  const auto& g = std::get<AutoMeasurementEdgePairGeometry>(kept.geometry);
  EXPECT_EQ(g.first_edge, std::nullopt);
  EXPECT_EQ(g.second_edge, geometry.second_edge);
  EXPECT_TRUE(test::round_trips(kept));

  // Comparing with a fresh failure for the same tool shows that no value, geometry or quality of
  // the refused result is left over. The cases below start from a copy of the result that was kept
  // above, so the one figure each adds must cause the refusal.
  const auto expect_refused = [&](AutoMeasurementToolResult r) {
    const auto refused = support::finite_or_failure(tool, std::move(r));
    EXPECT_EQ(refused, support::failure(tool, Status::Warning,
                                        "Measurement could not produce a finite result. Check the Search ROI and "
                                        "calibration."));
  };
  auto bad_value = good;
  bad_value.values[0].pixels = kInf;
  expect_refused(bad_value);
  auto bad_position = good;
  std::get<AutoMeasurementEdgePairGeometry>(bad_position.geometry).second_position = std::nan("");
  expect_refused(bad_position);
  // Points inside the edge lists are required figures too: a single bad coordinate refuses the
  // result instead of being dropped from the list.
  auto bad_point = good;
  std::get<AutoMeasurementEdgePairGeometry>(bad_point.geometry).edge_points_b.push_back({1, kInf, 3});
  expect_refused(bad_point);
  auto bad_score = good;
  // The edge-pair quality is optional as a whole, but once present its figures are required, so
  // negative infinity in one of them refuses the result.
  bad_score.quality.edge_pair = AutoMeasurementEdgePairQuality{};
  bad_score.quality.edge_pair->edge_b_outlier_ratio = -kInf;
  expect_refused(bad_score);
}

}  // namespace
}  // namespace orvanel::auto_measurement
