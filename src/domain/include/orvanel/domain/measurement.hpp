#pragma once

// Manual measurement and calibration: the two-point calibration, the metrics
// of a manual line, rectangle, angle, circle or polygon, and how far a
// calibration can be trusted at the current frame size. Pure; reads no
// pixels.

#include <optional>

#include "orvanel/domain/expected.hpp"
#include "orvanel/records/measurement.hpp"

namespace orvanel::measurement {

// The calibration of a line of known real length, checked at the request's
// frame size.
Expected<CalibrationInfo> calibrate_measurement(const CalibrationRequest& request);

// The metrics of one manual measurement; the evidence fields stay empty and 0
// for the command to fill.
Expected<ManualMeasurementResult> evaluate_manual_measurement(const ManualMeasurementEvaluationRequest& request);

// Never fails; without a usable calibration the rating is unknown.
CalibrationQualityInfo evaluate_calibration_quality(const std::optional<CalibrationInfo>& calibration,
                                                    const std::optional<Size>& current_frame_size);

}  // namespace orvanel::measurement
