#pragma once

// Workflow rules: the configuration fingerprint that binds operations, run
// results and Batch sessions to one Recipe configuration, and the status of
// the Auto Measurement step of a run.

#include <string>

#include "orvanel/domain/expected.hpp"
#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/recipe.hpp"
#include "orvanel/records/workflow.hpp"

namespace orvanel::workflow {

// SHA-256, as 64 lower-case hex digits, of the draft's compact JSON with the
// tool selection cleared and the calibration time set to 0. The only one:
// every caller that binds to a Recipe configuration uses this function.
Expected<std::string> workflow_configuration_fingerprint(const RecipeDocument& recipe);

// Error before NG before every unfinished or doubtful status; an empty run
// is a warning.
WorkflowStepRunStatus auto_measurement_workflow_status(const AutoMeasurementBatchResult& result);

}  // namespace orvanel::workflow
