#pragma once

// How far to rely on one tool result: a four-level confidence with an action
// and a reason, and a trustworthiness summary over five indicators (image
// quality, ROI setup, ROI quality, detected feature, confidence) that names
// the most serious issue and the next action.

#include <cstdint>
#include <optional>
#include <string>

#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/common.hpp"
#include "orvanel/records/project.hpp"
#include "orvanel/records/recipe.hpp"

namespace orvanel::auto_measurement_quality {

// What an indicator found and what to do about it.
struct IssueAction {
  std::string issue;
  std::string action;
};

// `calibration` is the calibration in use at the frame size; the three
// statuses are those of the ROI quality, image quality and ROI guidance.
AutoMeasurementConfidence evaluate_confidence(const std::optional<CalibrationInfo>& calibration,
                                              std::uint32_t frame_width, std::uint32_t frame_height,
                                              bool tolerance_check, const AutoMeasurementToolResult& result,
                                              AutoMeasurementDiagnosticStatus roi_quality,
                                              AutoMeasurementDiagnosticStatus image_quality,
                                              AutoMeasurementDiagnosticStatus roi_guidance);

AutoMeasurementTrustworthiness evaluate_trustworthiness(const AutoMeasurementTool& tool,
                                                        const AutoMeasurementToolResult& result,
                                                        const AutoMeasurementRoiQuality& roi_quality,
                                                        const AutoMeasurementImageQuality& image_quality,
                                                        const AutoMeasurementRoiGuidance& roi_guidance,
                                                        AutoMeasurementConfidenceLevel confidence);

// A warning or poor summary naming one issue.
AutoMeasurementTrustworthiness trustworthiness_result(AutoMeasurementDiagnosticStatus status,
                                                      const IssueAction& issue, std::uint32_t indicator_count);

}  // namespace orvanel::auto_measurement_quality
