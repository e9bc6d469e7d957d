/*
 * Rates how far a finished measurement can be relied on, in two stages. evaluate_confidence weighs
 * calibration, feature quality, result status and three diagnostic statuses into a confidence
 * level. evaluate_trustworthiness takes such a level as input, so confidence is worked out first,
 * and turns it and four other checks into indicators. The first poor indicator, or else the first
 * warning, supplies the issue and action shown. Neither stage changes the measurement itself.
 */
#include "orvanel/domain/auto_measurement_quality.hpp"

#include <array>

#include "orvanel/domain/auto_measurement/tolerance.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/measurement.hpp"
#include "orvanel/json/mapping.hpp"

namespace orvanel::auto_measurement_quality {
namespace {

using Status = AutoMeasurementDiagnosticStatus;
using Level = AutoMeasurementConfidenceLevel;
using Quality = AutoMeasurementQualityLevel;
using ResultStatus = AutoMeasurementResultStatus;

// Invalid ranks with Poor here, as it does in feature_indicator.
bool poor_feature(Quality q) { return q == Quality::Poor || q == Quality::Invalid; }

// Counts a configured tolerance even if it could not be evaluated, so decide_confidence still
// notices that millimetres are missing.
bool has_millimetre_tolerance(const AutoMeasurementToolResult& result) {
  for (const auto& v : result.values) {
    if (v.tolerance.configured && !auto_measurement::tolerance::is_pixel_unit(v.tolerance.unit)) return true;
  }
  return false;
}

AutoMeasurementConfidence confidence(Level level, const char* message, const char* reason) {
  AutoMeasurementConfidence c;
  c.level = level;
  c.message = message;
  c.reason = reason;
  return c;
}

// Level, message and reason; Q is the quality of the calibration in use.
AutoMeasurementConfidence decide_confidence(bool tolerance_check, const AutoMeasurementToolResult& result,
                                            const std::array<Status, 3>& statuses, CalibrationQualityLevel q) {
  // Q only matters once a millimetre tolerance puts the calibration to use.
  bool calibration_in_use = false;
  // Pixel tolerances alone skip this block, so even a poor calibration does not lower their
  // confidence.
  if (tolerance_check && !result.values.empty() && has_millimetre_tolerance(result)) {
    for (const auto& v : result.values) {
      // Once one tolerance needs millimetres, each value must have them, including a value judged
      // in pixels.
      if (!v.millimeters) {
        return confidence(Level::Poor, "Recheck calibration.", "Calibration is required for millimeter tolerance.");
      }
    }
    if (q == CalibrationQualityLevel::Poor) {
      return confidence(Level::Poor, "Recheck calibration.", "Calibration quality is poor.");
    }
    calibration_in_use = true;
  }
  auto any = [&](Status s) { return statuses[0] == s || statuses[1] == s || statuses[2] == s; };
  const Quality feature = result.quality.level;
  // A poor sign outweighs the warnings tested after it: Good features with one Poor diagnostic
  // status give Poor.
  if (poor_feature(feature) || any(Status::Poor) || result.status == ResultStatus::NotSupported ||
      result.status == ResultStatus::Error) {
    return confidence(Level::Poor, "Review ROI and image quality.",
                      "Measurement confidence is low under the current setup.");
  }
  if ((calibration_in_use && q == CalibrationQualityLevel::Check) || any(Status::Warning) ||
      feature == Quality::Fair || result.status == ResultStatus::Warning) {
    return confidence(Level::Check, "Review the detected feature.", "Measurement confidence needs attention.");
  }
  // Diagnostics at NotEvaluated match neither test above, so they do not stand in the way of Good.
  if (!result.values.empty()) return confidence(Level::Good, "Ready to measure.", "Measurement setup looks reliable.");
  // Reached only without values and without a poor or warning sign. A result built by
  // support::failure has Poor quality and has already returned Poor above.
  return confidence(Level::Unknown, "Run Auto Measurement.", "Measurement result is not available.");
}

// An indicator's severity; None was not judged.
enum class Severity { None, Ok, Warning, Poor };

// NotEvaluated becomes None, so it is neither counted nor reported. Poor shares its exit with a
// value outside the enumeration, which therefore also ranks as Poor.
Severity severity_of(Status s) {
  switch (s) {
    case Status::NotEvaluated:
      return Severity::None;
    case Status::Good:
      return Severity::Ok;
    case Status::Warning:
      return Severity::Warning;
    case Status::Poor:
      break;
  }
  return Severity::Poor;
}

// text is read only for Warning and Poor, so Ok and None can leave it empty.
struct Indicator {
  Severity severity = Severity::None;
  IssueAction text;
};

Indicator feature_indicator(Quality q) {
  switch (q) {
    case Quality::Good:
      return {Severity::Ok, {}};
    case Quality::Fair:
      return {Severity::Warning,
              {"Detected feature quality needs attention.", "Review the detected feature and Search ROI."}};
    case Quality::Poor:
    case Quality::Invalid:
      break;
  }
  return {Severity::Poor, {"Detected feature quality is poor.", "Check ROI, lighting, focus, or target edges."}};
}

// Unknown maps to None, so a missing confidence does not count as a check that was made.
Indicator confidence_indicator(Level level) {
  switch (level) {
    case Level::Unknown:
      return {Severity::None, {}};
    case Level::Good:
      return {Severity::Ok, {}};
    case Level::Check:
      return {Severity::Warning,
              {"Measurement confidence needs attention.", "Review calibration, ROI, and detected feature quality."}};
    case Level::Poor:
      break;
  }
  return {Severity::Poor,
          {"Measurement confidence is low.", "Check calibration, ROI, and detected feature quality."}};
}

AutoMeasurementTrustworthiness trustworthiness(Status status, std::string message, std::string main_issue,
                                               std::string next_action, std::uint32_t count) {
  return AutoMeasurementTrustworthiness{status, std::move(message), std::move(main_issue), std::move(next_action),
                                        count};
}

}  // namespace

// Once the level is decided, the calibration, ROI and feature ratings and the result status are
// copied in beside it. image_quality and roi_guidance influence the level but are not copied.
AutoMeasurementConfidence evaluate_confidence(const std::optional<CalibrationInfo>& calibration,
                                              std::uint32_t frame_width, std::uint32_t frame_height,
                                              bool tolerance_check, const AutoMeasurementToolResult& result,
                                              AutoMeasurementDiagnosticStatus roi_quality,
                                              AutoMeasurementDiagnosticStatus image_quality,
                                              AutoMeasurementDiagnosticStatus roi_guidance) {
  const CalibrationQualityLevel q =
      measurement::evaluate_calibration_quality(calibration, Size{frame_width, frame_height}).quality;
  AutoMeasurementConfidence c = decide_confidence(tolerance_check, result, {roi_quality, image_quality, roi_guidance}, q);
  c.calibration_quality = std::string(json::json_string(q));
  c.roi_quality = roi_quality;
  c.feature_quality = result.quality.level;
  c.result_status = result.status;
  return c;
}

// Two cases bypass the indicators: no values at all gives NotEvaluated with count 0, and a
// millimetre tolerance left unevaluated gives Poor with count 1, however good the other checks
// are.
AutoMeasurementTrustworthiness evaluate_trustworthiness(const AutoMeasurementTool& tool,
                                                        const AutoMeasurementToolResult& result,
                                                        const AutoMeasurementRoiQuality& roi_quality,
                                                        const AutoMeasurementImageQuality& image_quality,
                                                        const AutoMeasurementRoiGuidance& roi_guidance,
                                                        AutoMeasurementConfidenceLevel confidence) {
  if (result.values.empty()) {
    return trustworthiness(Status::NotEvaluated, "Measurement cannot run with the current setup.", result.message,
                           "Check the Search ROI and current image, then run again.", 0);
  }
  for (const auto& v : result.values) {
    if (v.tolerance.configured && v.tolerance.status == ResultStatus::NotEvaluated &&
        !auto_measurement::tolerance::is_pixel_unit(v.tolerance.unit)) {
      return trustworthiness(Status::Poor,
                             "Measurement is available in pixels, but millimeter tolerance cannot be evaluated.",
                             "Calibration required.", "Calibrate before evaluating mm tolerance.", 1);
    }
  }
  // The order decides whose text is shown among equal severities. Confidence comes last because it
  // may have dropped for the same reason as an earlier entry, and the specific cause then gets
  // named instead of the summary. An image Warning with a Poor ROI quality shows the ROI text, as
  // Poor beats Warning.
  const std::array<Indicator, 5> indicators{
      Indicator{severity_of(image_quality.status), {"Image quality needs attention.", image_quality.message}},
      Indicator{severity_of(roi_guidance.status), {"ROI setup needs attention.", roi_guidance.message}},
      Indicator{severity_of(roi_quality.status), {"ROI quality needs attention.", roi_quality.reason}},
      feature_indicator(result.quality.level),
      confidence_indicator(confidence),
  };
  std::uint32_t count = 0;
  const Indicator* first_poor = nullptr;
  const Indicator* first_warning = nullptr;
  for (const auto& indicator : indicators) {
    // Counts judged indicators, Ok included; the feature is always one of them.
    if (indicator.severity != Severity::None) ++count;
    // The pointers refer into indicators, which stays alive through both uses below.
    if (indicator.severity == Severity::Poor && first_poor == nullptr) first_poor = &indicator;
    if (indicator.severity == Severity::Warning && first_warning == nullptr) first_warning = &indicator;
  }
  if (first_poor != nullptr) return trustworthiness_result(Status::Poor, first_poor->text, count);
  if (first_warning != nullptr) return trustworthiness_result(Status::Warning, first_warning->text, count);
  // Good features and Good confidence make only 2, so at least one image or ROI diagnostic must
  // have been judged as well.
  if (count >= 3) {
    return trustworthiness(Status::Good, fmt::format("{} looks trustworthy under the current setup.", tool.name),
                           "-", "Continue or export results.", count);
  }
  return trustworthiness(Status::NotEvaluated, "Trustworthiness could not be fully evaluated under the current setup.",
                         "Supporting checks are incomplete.", "Review quality details and run again.", count);
}

// Any status other than Poor gets the milder wording; evaluate_trustworthiness passes Poor or
// Warning.
AutoMeasurementTrustworthiness trustworthiness_result(AutoMeasurementDiagnosticStatus status,
                                                      const IssueAction& issue, std::uint32_t indicator_count) {
  return trustworthiness(status,
                         status == Status::Poor ? "Measurement is not stable enough to rely on under the current setup."
                                                : "Measurement may need attention. Review the guidance.",
                         issue.issue, issue.action, indicator_count);
}

}  // namespace orvanel::auto_measurement_quality
