/*
 * Condenses a workflow run result into one flat history row. Identity, times and recipe fields are
 * copied as they are, while the inspection columns and the message depend on which optional parts
 * of the result are present.
 */
#include "orvanel/records/workflow.hpp"

namespace orvanel {

namespace {

// The first source that exists wins: the run's error, then the first Warning step that carries a
// message, then the inspection decision, then the overall status. A Warning step without a message
// is passed over, so a later one can still supply the text.
std::string history_message(const WorkflowRunResult& result) {
  if (result.error_message.has_value()) return *result.error_message;
  for (const auto& step : result.step_results) {
    if (step.status == WorkflowStepRunStatus::Warning && step.message.has_value()) return *step.message;
  }
  if (result.inspection_result.has_value()) {
    std::string message = "Inspection: ";
    message += json::variant_name(result.inspection_result->decision);
    return message;
  }
  return std::string(json::variant_name(result.overall_status));
}

}  // namespace

WorkflowRunHistoryItem WorkflowRunHistoryItem::from(const WorkflowRunResult& result) {
  WorkflowRunHistoryItem item;
  item.operation_id = result.operation_id;
  item.run_id = result.run_id;
  item.started_at_ms = result.started_at_ms;
  item.finished_at_ms = result.finished_at_ms;
  item.recipe_id = result.recipe_id;
  item.recipe_name = result.recipe_name;
  item.recipe_revision = result.recipe_revision;
  item.recipe_mode = result.recipe_mode;
  item.workflow_status = result.overall_status;
  if (result.inspection_result.has_value()) {
    item.inspection_result = std::string(json::json_string(result.inspection_result->decision));
    item.roi_count = result.inspection_result->roi_count;
    item.ng_count = result.inspection_result->ng_count;
  } else {
    item.inspection_result = std::string(1, '-');  // no inspection ran
  }
  item.output_folder = result.output_folder;
  item.result_json_path = result.result_json_path;
  item.message = history_message(result);
  return item;
}

}  // namespace orvanel
