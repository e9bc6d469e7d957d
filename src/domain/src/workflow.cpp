#include "orvanel/domain/workflow.hpp"

#include "orvanel/domain/sha256.hpp"
#include "orvanel/json/mapping.hpp"

namespace orvanel::workflow {

Expected<std::string> workflow_configuration_fingerprint(const RecipeDocument& recipe) {
  RecipeDraft copy = recipe.draft;
  copy.auto_measurement.selected_tool_id.reset();
  if (copy.manual_measurement.calibration) copy.manual_measurement.calibration->created_at_ms = 0;
  auto hex = digest::sha256_hex(json::write_compact(copy));
  if (!hex) {
    return fail(AppError::fatal("workflow_fingerprint_failed",
                                "Unable to fingerprint the recipe configuration: " + hex.error().cause));
  }
  return std::move(*hex);
}

WorkflowStepRunStatus auto_measurement_workflow_status(const AutoMeasurementBatchResult& result) {
  if (result.results.empty()) return WorkflowStepRunStatus::Warning;
  bool ng = false;
  bool doubtful = false;
  for (const auto& tool : result.results) {
    switch (tool.status) {
      case AutoMeasurementResultStatus::Error:
        return WorkflowStepRunStatus::Error;
      case AutoMeasurementResultStatus::Ng:
        ng = true;
        break;
      case AutoMeasurementResultStatus::NotRun:
      case AutoMeasurementResultStatus::NotSupported:
      case AutoMeasurementResultStatus::Warning:
      case AutoMeasurementResultStatus::NotEvaluated:
        doubtful = true;
        break;
      case AutoMeasurementResultStatus::Measured:
      case AutoMeasurementResultStatus::Ok:
        break;
    }
  }
  if (ng) return WorkflowStepRunStatus::Failed;
  return doubtful ? WorkflowStepRunStatus::Warning : WorkflowStepRunStatus::Passed;
}

}  // namespace orvanel::workflow
