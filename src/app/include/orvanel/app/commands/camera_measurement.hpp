#pragma once

// Manual measurement and calibration on a frozen preview frame: the frame
// named by its preview evidence id (or kept by an earlier measurement), the
// fingerprint of the calibration a result was made with, and the three
// synchronous commands.

#include <optional>
#include <string>
#include <string_view>

#include "orvanel/app/commands/frame.hpp"
#include "orvanel/app/commands/reply.hpp"
#include "orvanel/app/runtime/frame_evidence.hpp"
#include "orvanel/domain/expected.hpp"
#include "orvanel/records/measurement.hpp"

namespace orvanel::state {
struct AppState;
}

namespace orvanel::commands::camera {

// The frozen frame of `evidence_id`: the preview frame while it is still
// registered under the active generation, otherwise a copy of the newest
// manual measurement entry made on it (refused with `frame_source_changed`
// once the source moved on). Without such an entry the preview's own
// refusal is the answer.
Expected<runtime::FrameEvidence> resolve_manual_measurement_frame(state::AppState& state,
                                                                  std::string_view evidence_id);

// SHA-256 (lower-case hex) of the calibration's compact JSON, or of "null"
// without one.
Expected<std::string> manual_measurement_calibration_fingerprint(const std::optional<CalibrationInfo>& calibration);

// The three commands, run in place on the main thread.
Reply get_calibration_quality(const Call& call, std::optional<CalibrationInfo> calibration,
                              std::optional<Size> current_frame_size);
Reply calibrate_measurement(const Call& call, CalibrationRequest request);
Reply evaluate_manual_measurement(const Call& call, ManualMeasurementEvaluationRequest request);

}  // namespace orvanel::commands::camera
