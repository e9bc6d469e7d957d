/*
 * Ties a batch session to one recipe configuration and keeps the totals of the runs recorded in
 * it. start_batch_session stores the recipe's id, revision and fingerprint; add_workflow_run
 * accepts only runs that match them, flattens each into an item and has the totals recomputed. The
 * list of items is the source of truth: counters, rates and the measurement summary are rebuilt
 * from it on each accepted run. All state lives in the BatchSessionInfo passed in.
 */
#include "orvanel/domain/batch.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "orvanel/domain/format.hpp"
#include "orvanel/domain/text.hpp"
#include "orvanel/domain/workflow.hpp"
#include "orvanel/json/mapping.hpp"

namespace orvanel::batch {

namespace {

// round(part × 100 ÷ total × 10) ÷ 10, left to right, halves away from zero.
double rate(std::uint32_t part, std::uint64_t total) {
  // 2 of 3 gives 66.67, then 667 after scaling and rounding, and so 66.7. The total must not be
  // zero; both callers check that first.
  return std::round(static_cast<double>(part) * 100.0 / static_cast<double>(total) * 10.0) / 10.0;
}

// Stays at the 32-bit maximum instead of wrapping to zero.
void count(std::uint32_t& counter) { counter = saturating_add_u32(counter, 1); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII letters without regard to case, every other byte exactly.
bool same_unit(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// A run is already present if its run id or its operation id matches. Empty operation ids are not
// compared, otherwise two runs without one would pass for the same run.
bool holds_run(const BatchSessionInfo& session, const WorkflowRunResult& run) {
  for (const auto& item : session.run_items) {
    if (item.run_id == run.run_id) return true;
    if (!run.operation_id.empty() && item.operation_id == run.operation_id) return true;
  }
  return false;
}

}  // namespace

Expected<BatchSessionInfo> start_batch_session(std::string batch_id, RecipeDocument recipe,
                                               std::uint64_t started_at_ms, std::string output_folder) {
  // Taken while the recipe is still whole, because its id is moved out below. If it fails, the
  // error is returned and no session is created.
  auto fingerprint = workflow::workflow_configuration_fingerprint(recipe);
  if (!fingerprint) return fail(fingerprint.error());
  const std::string_view name = text::trim(recipe.draft.name);

  BatchSessionInfo session;
  session.schema_version = kBatchSessionSchemaVersion;
  session.batch_id = std::move(batch_id);
  session.recipe_id = std::move(recipe.recipe_id);
  session.recipe_revision = recipe.revision;
  // A name that is blank after trimming gets the placeholder, so the session does not end up with
  // an empty name.
  session.recipe_name = name.empty() ? std::string("Unsaved Recipe") : std::string(name);
  session.recipe_mode = recipe.draft.mode;
  session.configuration_fingerprint = std::move(*fingerprint);
  session.started_at_ms = started_at_ms;
  session.finished_at_ms.reset();
  session.status = BatchSessionStatus::Active;
  session.output_folder = std::move(output_folder);
  session.exports.assign(kBatchExportFileNames.begin(), kBatchExportFileNames.end());
  session.auto_measurement_summary = BatchAutoMeasurementSummary{};
  return session;
}

// True means the run was recorded; false means nothing was done because the batch is completed or
// already holds the run. A run that does not belong is an error. Only the true case changes the
// session.
Expected<bool> add_workflow_run(BatchSessionInfo& session, const WorkflowRunResult& run) {
  // Every check comes before the one change.
  if (session.status == BatchSessionStatus::Completed) return false;
  // Comes before the duplicate check, so a run from another batch is reported as an error even if
  // its id is already listed.
  if (!run.batch_binding_known || !run.active_batch_id || *run.active_batch_id != session.batch_id) {
    return fail(AppError::recoverable(
        "batch_workflow_binding_mismatch",
        fmt::format("Workflow operation '{}' is not bound to active Batch '{}'.", run.operation_id, session.batch_id)));
  }
  // Checked before the recipe, so handing in a recorded run again is quietly ignored and does not
  // distort the totals.
  if (holds_run(session, run)) return false;
  // A session without a binding must stop here. In the comparison below, its empty fields could
  // equal empty ones in the run, or give a misleading mismatch message.
  if (session.recipe_id.empty() || session.configuration_fingerprint.empty()) {
    return fail(AppError::recoverable("batch_recipe_binding_missing",
                                      "This recovered batch predates Recipe binding. End it and start a new batch "
                                      "before recording another run."));
  }
  // All three must agree: the same recipe at another revision, or with another fingerprint, would
  // mix results from different setups.
  if (run.recipe_id != session.recipe_id || run.recipe_revision != session.recipe_revision ||
      run.configuration_fingerprint != session.configuration_fingerprint) {
    return fail(AppError::recoverable(
        "batch_recipe_mismatch",
        fmt::format("Workflow Recipe {} revision {} does not match active Batch Recipe {} revision {}.", run.recipe_id,
                    run.recipe_revision, session.recipe_id, session.recipe_revision)));
  }
  // The item must be in the list before the totals are recomputed, since they are read from that
  // list.
  session.run_items.push_back(workflow_run_item(run));
  recalculate_batch_statistics(session);
  return true;
}

// Copies out what the batch needs as flat fields. Parts that did not run keep their initial
// values, and a missing inspection shows as "-".
BatchRunItem workflow_run_item(const WorkflowRunResult& run) {
  BatchRunItem item;
  item.operation_id = run.operation_id;
  item.run_id = run.run_id;
  item.started_at_ms = run.started_at_ms;
  item.workflow_status = run.overall_status;
  item.recipe_name = run.recipe_name;
  item.recipe_mode = run.recipe_mode;
  item.output_folder = run.output_folder;
  item.result_json_path = run.result_json_path;

  const auto& inspection = run.inspection_result;
  item.inspection_result = inspection ? std::string(json::json_string(inspection->decision)) : std::string("-");
  if (inspection) {
    item.roi_count = inspection->roi_count;
    item.ng_count = inspection->ng_count;
  }

  if (const auto& automatic = run.auto_measurement_result) {
    item.auto_measurement_tool_count = automatic->tool_count;
    item.auto_measurement_measured_count = automatic->measured_count;
    item.auto_measurement_ok_count = automatic->ok_count;
    item.auto_measurement_ng_count = automatic->ng_count;
    item.auto_measurement_warning_count = automatic->warning_count;
    item.auto_measurement_error_count = automatic->error_count;
    // The first value of the first tool stands for the whole run in the batch averages; the other
    // tools appear only in the counts above.
    if (!automatic->results.empty()) {
      const auto& first = automatic->results.front();
      item.first_tool_name = first.tool_name;
      item.first_measurement_status = json::json_string(first.status);
      // auto_measurement_summary compares this text with "good", "fair", "poor" and "invalid", so
      // the JSON names and those literals have to stay the same.
      item.first_measurement_quality = json::json_string(first.quality.level);
      if (!first.values.empty()) {
        item.first_measurement_value = first.values.front().value;
        item.first_measurement_unit = first.values.front().unit;
      }
    }
  }

  // The most specific text wins: the error, then the inspection's message, then the bare status.
  if (run.error_message) {
    item.message = *run.error_message;
  } else if (inspection) {
    item.message = inspection->message;
  } else {
    item.message = json::json_string(run.overall_status);
  }
  return item;
}

// Sets the counters to zero and counts anew, so calling it repeatedly gives the same totals.
void recalculate_batch_statistics(BatchSessionInfo& session) {
  session.total_count = saturating_u32(session.run_items.size());
  session.pass_count = 0;
  session.fail_count = 0;
  session.warning_count = 0;
  session.error_count = 0;
  for (const auto& item : session.run_items) {
    switch (item.workflow_status) {
      case WorkflowRunStatus::Passed:
        count(session.pass_count);
        break;
      case WorkflowRunStatus::Failed:
        count(session.fail_count);
        break;
      // Skipped runs are counted as warnings.
      case WorkflowRunStatus::Warning:
      case WorkflowRunStatus::Skipped:
        count(session.warning_count);
        break;
      case WorkflowRunStatus::Error:
        count(session.error_count);
        break;
      // Unfinished runs are in total_count but in none of the four counters, and so they lower the
      // pass rate: three passed and one running gives 75.0.
      case WorkflowRunStatus::NotStarted:
      case WorkflowRunStatus::Running:
        break;
    }
  }
  session.pass_rate = session.total_count == 0 ? 0.0 : rate(session.pass_count, session.total_count);
  session.auto_measurement_summary = auto_measurement_summary(session.run_items);
}

// Adds up the measurement counts of all items and averages their first values. Counts and averages
// are independent: an item whose value is unusable still contributes its counts.
BatchAutoMeasurementSummary auto_measurement_summary(const std::vector<BatchRunItem>& items) {
  BatchAutoMeasurementSummary s;
  // The unit is a view into the item's string, which spares a copy; it holds because the items
  // outlive this function, and the result gets its own string.
  struct Value {
    double value;
    std::string_view unit;
  };
  std::vector<Value> values;
  for (const auto& item : items) {
    if (item.auto_measurement_tool_count != 0) count(s.run_count);
    s.measured_count = saturating_add_u32(s.measured_count, item.auto_measurement_measured_count);
    s.ok_count = saturating_add_u32(s.ok_count, item.auto_measurement_ok_count);
    s.ng_count = saturating_add_u32(s.ng_count, item.auto_measurement_ng_count);
    s.warning_count = saturating_add_u32(s.warning_count, item.auto_measurement_warning_count);
    s.error_count = saturating_add_u32(s.error_count, item.auto_measurement_error_count);
    // Values that are absent, not finite or without a unit are left out, as they cannot be
    // averaged with the others.
    if (item.first_measurement_value && std::isfinite(*item.first_measurement_value)) {
      const std::string_view unit = text::trim(item.first_measurement_unit);
      if (!unit.empty()) values.push_back({*item.first_measurement_value, unit});
    }
    const std::string& quality = item.first_measurement_quality;
    if (quality == "good") count(s.good_quality_count);
    if (quality == "fair") count(s.fair_quality_count);
    if (quality == "poor") count(s.poor_quality_count);
    if (quality == "invalid") count(s.invalid_quality_count);
  }

  // The two counts are each at most the 32-bit maximum; their sum is taken in
  // 64 bits so that it cannot wrap.
  const std::uint64_t judged = static_cast<std::uint64_t>(s.ok_count) + s.ng_count;
  // Warnings and errors are not part of the base: 1 OK and 2 NG give 33.3 and 66.7 whatever their
  // number. With nothing judged, both rates keep their initial values.
  if (judged > 0) {
    s.ok_rate = rate(s.ok_count, judged);
    s.ng_rate = rate(s.ng_count, judged);
  }

  if (values.empty()) return s;
  const std::string_view first_unit = values.front().unit;
  for (const auto& v : values) {
    // One differing unit is enough to drop average, minimum and maximum, since mm and px cannot be
    // combined. The counts and rates gathered above are still returned.
    if (!same_unit(v.unit, first_unit)) {
      s.unit = "Mixed";
      return s;
    }
  }
  // Units match without regard to case; the spelling of the first one is reported.
  s.unit = std::string(first_unit);
  double sum = 0.0;
  double low = values.front().value;
  double high = values.front().value;
  for (const auto& v : values) {
    sum += v.value;
    low = std::min(low, v.value);
    high = std::max(high, v.value);
  }
  const double average = sum / static_cast<double>(values.size());
  // A sum of finite values can overflow; the average is then unknown.
  if (std::isfinite(average)) s.average_value = average;
  // Set even when the average is unknown, because comparing finite values cannot overflow.
  s.minimum_value = low;
  s.maximum_value = high;
  return s;
}

}  // namespace orvanel::batch
