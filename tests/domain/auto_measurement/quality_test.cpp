/*
 * Table-driven checks of how separate quality ratings are folded into one confidence level and
 * into one trustworthiness verdict. Confidence is worked out from the calibration, the frame size,
 * the tolerance-check switch, the tool result and three diagnostic statuses. The trustworthiness
 * tests take the confidence level as plain input, so the two stages are tested apart. Small
 * builders supply inputs with nothing wrong in them, and a table row spoils the ones it is about.
 * Texts are compared in full, so rewording a rule means changing the tables here too.
 */
#include "orvanel/domain/auto_measurement_quality.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "result_builders.hpp"

namespace orvanel::auto_measurement_quality {
namespace {

using Status = AutoMeasurementDiagnosticStatus;
using Level = AutoMeasurementConfidenceLevel;
using Quality = AutoMeasurementQualityLevel;
using Result = AutoMeasurementResultStatus;
using test::ToleranceShape;

// Calibrations are built for this frame size and normally evaluated at it, which keeps the
// frame-size cap out of the rule tables. One test passes 1280 x 720 on purpose.
constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 480;

// A calibration at the test frame size whose line length gives the rating:
// 100 px good, 50 px check, 20 px poor.
CalibrationInfo calibration_of_length(double pixels) {
  // The fields agree with one another: the points lie on a horizontal line, and 100 px stands for
  // 10 mm, so 10 / 100 gives the 0.1 mm per pixel at any length. The ratings therefore differ only
  // through the length.
  CalibrationInfo c;
  c.point1 = ImagePoint{0, 0};
  // The cast drops a fraction, so pass whole, non-negative lengths or the points no longer match
  // pixel_distance.
  c.point2 = ImagePoint{static_cast<std::uint32_t>(pixels), 0};
  c.pixel_distance = pixels;
  c.real_distance_millimeters = pixels / 10.0;
  c.millimeters_per_pixel = 0.1;
  c.frame_size = Size{kWidth, kHeight};
  return c;
}

// Holds one value of 40 px, with 4.0 mm beside it on request, which fits the 0.1 mm per pixel of
// the test calibrations. With the default level and status nothing is wrong with the result, so a
// caller names only what it wants to spoil.
AutoMeasurementToolResult measured(ToleranceShape shape, bool millimetres, Quality level = Quality::Good,
                                   Result status = Result::Measured) {
  return test::result_of(level, status,
                         {test::value_of("Distance", 40.0, millimetres ? std::optional(4.0) : std::nullopt, shape)});
}

// Inputs come first, down to guidance, then the expected outcome. The expected calibration_quality
// rates the calibration by itself, so it can read "poor" in a row whose level is Good because the
// calibration is not in use.
struct ConfidenceCase {
  const char* name;
  std::optional<CalibrationInfo> calibration;
  bool tolerance_check;
  AutoMeasurementToolResult result;
  Status roi = Status::Good;
  Status image = Status::Good;
  Status guidance = Status::Good;
  Level level;
  const char* message;
  const char* reason;
  const char* calibration_quality;
};

// Several rows set two rules against each other to fix their order: guidance Poor beside an ROI
// Warning must give Poor, not Check. NotSupported gives Poor although every rating is Good, and a
// result without values whose checks were not evaluated gives Unknown, even with a Good feature
// level.
TEST(Confidence, FirstRuleThatAppliesDecides) {
  const auto good_cal = calibration_of_length(100.0);
  const auto check_cal = calibration_of_length(50.0);
  const auto poor_cal = calibration_of_length(20.0);
  // The unit of the tolerance decides whether the calibration counts, not the presence of a
  // millimetre figure: check_cal lowers the level to Check under a millimetre tolerance, but
  // leaves it Good under a pixel tolerance on a value that also has 4.0 mm.
  const ConfidenceCase cases[] = {
      {"pixels, all good", std::nullopt, false, measured(ToleranceShape::None, false), Status::Good, Status::Good,
       Status::Good, Level::Good, "Ready to measure.", "Measurement setup looks reliable.", "unknown"},
      {"mm tolerance without calibration", std::nullopt, true, measured(ToleranceShape::MillimetresUnjudged, false),
       Status::Good, Status::Good, Status::Good, Level::Poor, "Recheck calibration.",
       "Calibration is required for millimeter tolerance.", "unknown"},
      {"mm tolerance, calibration to check", check_cal, true, measured(ToleranceShape::MillimetresOk, true),
       Status::Good, Status::Good, Status::Good, Level::Check, "Review the detected feature.",
       "Measurement confidence needs attention.", "check"},
      {"mm tolerance, good calibration", good_cal, true, measured(ToleranceShape::MillimetresOk, true), Status::Good,
       Status::Good, Status::Good, Level::Good, "Ready to measure.", "Measurement setup looks reliable.", "good"},
      {"mm tolerance, poor calibration", poor_cal, true, measured(ToleranceShape::MillimetresOk, true), Status::Good,
       Status::Good, Status::Good, Level::Poor, "Recheck calibration.", "Calibration quality is poor.", "poor"},
      // The calibration is in use only through a millimetre tolerance check.
      {"measure-only ignores a poor calibration", poor_cal, false, measured(ToleranceShape::MillimetresOk, true),
       Status::Good, Status::Good, Status::Good, Level::Good, "Ready to measure.",
       "Measurement setup looks reliable.", "poor"},
      {"pixel tolerance ignores a check calibration", check_cal, true, measured(ToleranceShape::PixelsOk, true),
       Status::Good, Status::Good, Status::Good, Level::Good, "Ready to measure.",
       "Measurement setup looks reliable.", "check"},
      {"failure result", std::nullopt, false, test::result_of(Quality::Poor, Result::Warning, {}, "Circle not found."),
       Status::Poor, Status::Good, Status::Good, Level::Poor, "Review ROI and image quality.",
       "Measurement confidence is low under the current setup.", "unknown"},
      {"poor guidance outranks a warning", std::nullopt, false, measured(ToleranceShape::None, false), Status::Warning,
       Status::Good, Status::Poor, Level::Poor, "Review ROI and image quality.",
       "Measurement confidence is low under the current setup.", "unknown"},
      {"not-supported status", std::nullopt, false,
       measured(ToleranceShape::None, false, Quality::Good, Result::NotSupported), Status::Good, Status::Good,
       Status::Good, Level::Poor, "Review ROI and image quality.",
       "Measurement confidence is low under the current setup.", "unknown"},
      {"image warning", std::nullopt, false, measured(ToleranceShape::None, false), Status::Good, Status::Warning,
       Status::Good, Level::Check, "Review the detected feature.", "Measurement confidence needs attention.",
       "unknown"},
      {"fair feature", std::nullopt, false, measured(ToleranceShape::None, false, Quality::Fair), Status::Good,
       Status::Good, Status::Good, Level::Check, "Review the detected feature.",
       "Measurement confidence needs attention.", "unknown"},
      {"warning status", std::nullopt, false, measured(ToleranceShape::None, false, Quality::Good, Result::Warning),
       Status::Good, Status::Good, Status::Good, Level::Check, "Review the detected feature.",
       "Measurement confidence needs attention.", "unknown"},
      {"no values, nothing wrong", std::nullopt, false, test::result_of(Quality::Good, Result::NotEvaluated, {}),
       Status::NotEvaluated, Status::NotEvaluated, Status::NotEvaluated, Level::Unknown, "Run Auto Measurement.",
       "Measurement result is not available.", "unknown"},
  };
  for (const auto& c : cases) {
    // All rows share the checks below, so the row name has to be added to a failure message to
    // tell them apart.
    SCOPED_TRACE(c.name);
    const auto got =
        evaluate_confidence(c.calibration, kWidth, kHeight, c.tolerance_check, c.result, c.roi, c.image, c.guidance);
    EXPECT_EQ(got.level, c.level);
    EXPECT_EQ(got.message, c.message);
    EXPECT_EQ(got.reason, c.reason);
    EXPECT_EQ(got.calibration_quality, c.calibration_quality);
    // These three are inputs handed through unchanged, so they are compared with the case's own
    // inputs instead of separate expected values.
    EXPECT_EQ(got.roi_quality, c.roi);
    EXPECT_EQ(got.feature_quality, c.result.quality.level);
    EXPECT_EQ(got.result_status, c.result.status);
  }
}

TEST(Confidence, RatesTheCalibrationAtTheCurrentFrameSize) {
  // Good at 640 x 480; at another size the rating is capped at check.
  const auto result = measured(ToleranceShape::MillimetresOk, true);
  const auto cal = calibration_of_length(100.0);
  const auto here = evaluate_confidence(cal, kWidth, kHeight, true, result, Status::Good, Status::Good, Status::Good);
  // Only the frame size differs from the call above. The tolerance check must be on with a
  // millimetre tolerance, or the calibration would not be in use and the level would stay Good
  // despite the capped rating.
  const auto there = evaluate_confidence(cal, 1280, 720, true, result, Status::Good, Status::Good, Status::Good);
  EXPECT_EQ(here.level, Level::Good);
  EXPECT_EQ(there.level, Level::Check);
  EXPECT_EQ(there.calibration_quality, "check");
}

// Each of these three builders has its own default text, so the action in a verdict shows which
// input it was taken from.
AutoMeasurementRoiQuality roi_quality(Status status, std::string reason = "ROI reason.") {
  AutoMeasurementRoiQuality q;
  q.status = status;
  q.reason = std::move(reason);
  return q;
}
// No row expects this default text. Seeing it in a verdict means the image was picked over a more
// serious or earlier issue.
AutoMeasurementImageQuality image_quality(Status status, std::string message = "Image message.") {
  AutoMeasurementImageQuality q;
  q.status = status;
  q.message = std::move(message);
  return q;
}
AutoMeasurementRoiGuidance guidance(Status status, std::string message = "Guidance message.") {
  AutoMeasurementRoiGuidance g;
  g.status = status;
  g.message = std::move(message);
  return g;
}

// The braces of want hold status, message, issue, action and a count of indicators. The count
// covers ROI, image, guidance, feature quality and confidence, leaving out those NotEvaluated or
// Unknown, so five rated inputs give 5. Two early outcomes use fixed counts instead: 0 for a
// failure and 1 for a millimetre tolerance without calibration.
struct TrustCase {
  const char* name;
  AutoMeasurementToolResult result;
  Status roi;
  Status image;
  Status guidance;
  Level confidence;
  AutoMeasurementTrustworthiness want;
};

// Severity is compared first and table order second: with guidance and ROI quality both at
// Warning, guidance is named. At least three rated indicators are needed for a good verdict, but
// not for an issue: a Fair feature is reported as a Warning even when it is the only indicator.
TEST(Trustworthiness, NamesTheMostSeriousIssue) {
  AutoMeasurementTool tool;
  // The name opens the message of a Good verdict, while the other verdicts do not mention it.
  tool.name = "Slot width";
  // Shared by the Poor rows except the missing calibration, which has a sentence of its own
  // because the pixel measurement is still usable.
  const char* kPoor = "Measurement is not stable enough to rely on under the current setup.";
  const char* kAttention = "Measurement may need attention. Review the guidance.";
  const TrustCase cases[] = {
      {"all good", measured(ToleranceShape::None, false), Status::Good, Status::Good, Status::Good, Level::Good,
       {Status::Good, "Slot width looks trustworthy under the current setup.", "-", "Continue or export results.", 5}},
      {"mm tolerance without calibration", measured(ToleranceShape::MillimetresUnjudged, false), Status::Good,
       Status::Good, Status::Good, Level::Poor,
       {Status::Poor, "Measurement is available in pixels, but millimeter tolerance cannot be evaluated.",
        "Calibration required.", "Calibrate before evaluating mm tolerance.", 1}},
      {"failure", test::result_of(Quality::Poor, Result::Warning, {}, "Circle not found."), Status::Poor, Status::Poor,
       Status::Good, Level::Poor,
       {Status::NotEvaluated, "Measurement cannot run with the current setup.", "Circle not found.",
        "Check the Search ROI and current image, then run again.", 0}},
      // Poor outranks warning whatever the table order.
      {"image warning, guidance poor", measured(ToleranceShape::None, false), Status::Good, Status::Warning,
       Status::Poor, Level::Poor,
       {Status::Poor, kPoor, "ROI setup needs attention.", "Guidance message.", 5}},
      {"first warning in table order", measured(ToleranceShape::None, false), Status::Warning, Status::Good,
       Status::Warning, Level::Check,
       {Status::Warning, kAttention, "ROI setup needs attention.", "Guidance message.", 5}},
      {"roi quality gives its reason", measured(ToleranceShape::None, false), Status::Poor, Status::Good,
       Status::Good, Level::Poor, {Status::Poor, kPoor, "ROI quality needs attention.", "ROI reason.", 5}},
      {"fair feature", measured(ToleranceShape::None, false, Quality::Fair), Status::NotEvaluated,
       Status::NotEvaluated, Status::NotEvaluated, Level::Unknown,
       {Status::Warning, kAttention, "Detected feature quality needs attention.",
        "Review the detected feature and Search ROI.", 1}},
      {"invalid feature", measured(ToleranceShape::None, false, Quality::Invalid), Status::Good, Status::Good,
       Status::Good, Level::Good,
       {Status::Poor, kPoor, "Detected feature quality is poor.", "Check ROI, lighting, focus, or target edges.", 5}},
      {"confidence check", measured(ToleranceShape::None, false), Status::Good, Status::Good, Status::Good,
       Level::Check,
       {Status::Warning, kAttention, "Measurement confidence needs attention.",
        "Review calibration, ROI, and detected feature quality.", 5}},
      {"confidence poor", measured(ToleranceShape::None, false), Status::Good, Status::Good, Status::Good,
       Level::Poor,
       {Status::Poor, kPoor, "Measurement confidence is low.", "Check calibration, ROI, and detected feature quality.",
        5}},
      {"no valid Search ROI", measured(ToleranceShape::None, false), Status::NotEvaluated, Status::NotEvaluated,
       Status::NotEvaluated, Level::Unknown,
       {Status::NotEvaluated, "Trustworthiness could not be fully evaluated under the current setup.",
        "Supporting checks are incomplete.", "Review quality details and run again.", 1}},
      {"three indicators are enough", measured(ToleranceShape::None, false), Status::NotEvaluated, Status::Good,
       Status::NotEvaluated, Level::Good,
       {Status::Good, "Slot width looks trustworthy under the current setup.", "-", "Continue or export results.", 3}},
      {"two are not", measured(ToleranceShape::None, false), Status::NotEvaluated, Status::Good, Status::NotEvaluated,
       Level::Unknown,
       {Status::NotEvaluated, "Trustworthiness could not be fully evaluated under the current setup.",
        "Supporting checks are incomplete.", "Review quality details and run again.", 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Confidence is chosen by the row, not computed from the other inputs. That makes combinations
    // such as an Invalid feature with Good confidence possible, where the feature alone must cause
    // the Poor verdict. The whole record is compared, count included.
    EXPECT_EQ(evaluate_trustworthiness(tool, c.result, roi_quality(c.roi), image_quality(c.image),
                                       guidance(c.guidance), c.confidence),
              c.want);
  }
}

// The status alone picks the message, while issue, action and count pass through as given. The
// count is not judged here: a Warning with 2 indicators keeps its normal wording.
TEST(Trustworthiness, ResultBuilderWordsByStatus) {
  const IssueAction pair{"Issue.", "Action."};
  EXPECT_EQ(trustworthiness_result(Status::Poor, pair, 4),
            (AutoMeasurementTrustworthiness{Status::Poor,
                                            "Measurement is not stable enough to rely on under the current setup.",
                                            "Issue.", "Action.", 4}));
  EXPECT_EQ(trustworthiness_result(Status::Warning, pair, 2).message,
            "Measurement may need attention. Review the guidance.");
}

}  // namespace
}  // namespace orvanel::auto_measurement_quality
