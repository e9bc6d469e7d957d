#pragma once

// The Inspect workspace: storing the current frame as a reference, comparing
// the current frame with a stored reference (keeping the evidence for the
// inspection report), checking one ROI, and fitting ROIs to a new frame
// size.

#include "orvanel/app/commands/frame.hpp"
#include "orvanel/app/commands/reply.hpp"
#include "orvanel/app/tasks/task.hpp"
#include "orvanel/records/common.hpp"
#include "orvanel/records/project.hpp"
#include "orvanel/records/reference_inspection.hpp"
#include "orvanel/records/roi.hpp"

namespace orvanel::commands::inspection {

tasks::Task<Reply> capture_reference(Call call, ReferenceCaptureRequest request);
tasks::Task<Reply> inspect_reference(Call call, ReferenceInspectionRequest request);
tasks::Task<Reply> evaluate_roi(Call call, Roi roi, BrightnessInspectionSettings settings);
// Synchronous; reads no state.
Reply update_rois_for_frame_size(const Call& call, RoiFrameSizeUpdateRequest request);

}  // namespace orvanel::commands::inspection
