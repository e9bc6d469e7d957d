#pragma once

// Workflow rules: whether a Recipe can run now with its setup tree, the
// configuration fingerprint that binds operations, run results and Batch
// sessions to one Recipe configuration, and the status of the Auto
// Measurement step of a run.

#include <optional>
#include <string>

#include "orvanel/domain/expected.hpp"
#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/recipe.hpp"
#include "orvanel/records/workflow.hpp"

namespace orvanel::workflow {

// The setup validation and execution preview at the frame size available now
// (none before the first camera frame), the readiness with the operator's next
// action, and the setup tree. Fails only with the structural error of the
// draft.
Expected<WorkflowOverview> build_workflow_overview(const RecipeDocument& recipe, const std::optional<Size>& frame_size,
                                                   bool latest_result_is_stale);

// SHA-256, as 64 lower-case hex digits, of the draft's compact JSON with the
// tool selection cleared and the calibration time set to 0. The only one:
// every caller that binds to a Recipe configuration uses this function.
Expected<std::string> workflow_configuration_fingerprint(const RecipeDocument& recipe);

// Error before NG before every unfinished or doubtful status; an empty run
// is a warning.
WorkflowStepRunStatus auto_measurement_workflow_status(const AutoMeasurementBatchResult& result);

}  // namespace orvanel::workflow
