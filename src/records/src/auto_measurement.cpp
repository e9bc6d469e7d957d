/*
 * Builds the starting values that automatic measurement shows when nothing has been measured or no
 * tolerance is set. Both functions return a fresh record filled with explicit statuses and texts,
 * and they share no state.
 */
#include "orvanel/records/auto_measurement.hpp"

namespace orvanel {

// Accepts null. With a setting, its mode and unit are carried over even though the result is
// marked as not configured; without one, the unit is "mm" and mode keeps its member default.
AutoMeasurementToleranceResult AutoMeasurementToleranceResult::not_configured(
    const AutoMeasurementTolerance* setting) {
  AutoMeasurementToleranceResult r;
  r.configured = false;
  r.status = AutoMeasurementResultStatus::NotEvaluated;
  if (setting != nullptr) {
    r.mode = setting->mode;
    r.unit = setting->unit;
  } else {
    r.unit = "mm";
  }
  r.message = "Tolerance is not configured.";
  return r;
}

// Fills every part with a neutral status and a readable text, so a display needs no special case
// before the first run.
AutoMeasurementDiagnostics AutoMeasurementDiagnostics::make_default() {
  using Status = AutoMeasurementDiagnosticStatus;
  AutoMeasurementDiagnostics d;

  d.roi_quality.status = Status::NotEvaluated;
  d.roi_quality.message = "ROI quality has not been evaluated.";
  d.roi_quality.reason = "Supporting data is unavailable.";
  d.roi_quality.edge_point_count = 0;

  d.image_quality.status = Status::NotEvaluated;
  d.image_quality.message = "Image quality has not been evaluated.";
  d.image_quality.brightness_status = Status::NotEvaluated;
  d.image_quality.contrast_status = Status::NotEvaluated;
  d.image_quality.edge_strength_status = Status::NotEvaluated;
  d.image_quality.sharpness_status = Status::NotEvaluated;

  d.roi_guidance.status = Status::NotEvaluated;
  d.roi_guidance.message = "ROI guidance has not been evaluated.";
  d.roi_guidance.size_status = Status::NotEvaluated;
  d.roi_guidance.boundary_status = Status::NotEvaluated;
  d.roi_guidance.coverage_status = Status::NotEvaluated;
  d.roi_guidance.shape_status = Status::NotEvaluated;

  d.confidence.level = AutoMeasurementConfidenceLevel::Unknown;
  d.confidence.message = "Run Auto Measurement.";
  d.confidence.reason = "No measurement result.";
  d.confidence.calibration_quality = "unknown";
  d.confidence.roi_quality = Status::NotEvaluated;
  d.confidence.feature_quality = AutoMeasurementQualityLevel::Invalid;
  // NotRun and not NotEvaluated: no measurement has taken place at all, whereas not_configured
  // describes a missing tolerance.
  d.confidence.result_status = AutoMeasurementResultStatus::NotRun;

  d.trustworthiness.status = Status::NotEvaluated;
  d.trustworthiness.message = "Trustworthiness has not been evaluated.";
  d.trustworthiness.main_issue = "Supporting checks are incomplete.";
  d.trustworthiness.next_action = "Run the measurement and review details.";
  d.trustworthiness.evaluated_indicator_count = 0;

  // Left empty instead of getting a placeholder like the other parts.
  d.repeatability.reset();
  return d;
}

}  // namespace orvanel
