/*
 * Builds records with fixed values, the same on every call, for tests to compare, write or alter.
 * Each builder starts from a default-constructed record, so a member it does not set shows the
 * type's default. Small builders feed larger ones: full_run_result() nests the validation,
 * preview, inspection and receipt samples, and sample_batch_session() makes its items with
 * sample_run_item(). Tests repeat some of these values in literals and golden files, which must
 * change along with them.
 */
#pragma once

// Builders of run, Batch and report records for the record tests and for the
// storage, Batch and report tests that reuse them.

#include <string>
#include <utility>

#include "auto_measurement_fixtures.hpp"
#include "orvanel/records/batch.hpp"
#include "orvanel/records/report.hpp"
#include "orvanel/records/workflow.hpp"

namespace orvanel::test {

// ---------------------------------------------------------------------------
// Builders.

// A receipt with every path present.
inline ReportArtifactReceipt full_receipt() {
  // The receipt equality test resets paths of this record one at a time and relies on each being
  // present beforehand.
  ReportArtifactReceipt r;
  r.schema_version = kReportArtifactReceiptSchemaVersion;
  r.report_id = "report-1700000000500";
  // The same number appears in the report id and in the folder name, so the three should be
  // changed together.
  r.created_at_ms = 1700000000500;
  r.output_folder = "/home/op/Pictures/ORVANEL Studio/Reports/report-1700000000500";
  r.result_json_path = "/home/op/Pictures/ORVANEL Studio/Reports/report-1700000000500/result.json";
  r.current_raw_image_path = "/r/current.jpg";
  r.reference_raw_image_path = "/r/reference.jpg";
  r.reference_annotated_image_path = "/r/reference_annotated.jpg";
  r.annotated_image_path = "/r/annotated.jpg";
  r.csv_path = "/r/report.csv";
  r.pdf_path = "/r/report.pdf";
  return r;
}

// A receipt of a report written without images, CSV and PDF.
inline ReportArtifactReceipt bare_receipt() {
  // The six optional paths are left unset, which is what makes them come out as null.
  ReportArtifactReceipt r;
  r.schema_version = kReportArtifactReceiptSchemaVersion;
  r.report_id = "r2";
  r.created_at_ms = 7;
  r.output_folder = "/out/r2";
  r.result_json_path = "/out/r2/result.json";
  return r;
}

// An inspection that ended as Ng, used on its own in the report requests and as a part of
// full_run_result().
inline ReferenceInspectionResult sample_inspection() {
  ReferenceInspectionResult r;
  r.reference_id = "ref-1";
  r.frame_size = Size{640, 480};
  r.decision = ReferenceInspectionDecision::Ng;
  // Agrees with the pixel counts below: 120 of 4800 pixels is 2.5 percent.
  r.difference_percent = 2.5;
  r.difference_pixels = 120;
  r.inspected_pixels = 4800;
  r.roi_count = 3;
  r.ng_count = 1;
  r.failed_count = 0;
  r.comparison = ReferenceComparisonSettings{1.0, 25, true};
  r.alignment_status = "disabled";
  r.message = "1 of 3 ROI results exceed the difference threshold.";
  return r;
}

// One warning issue.
inline RecipeValidationResult sample_validation() {
  RecipeValidationResult v;
  // The overall severity equals that of the single issue below.
  v.severity = RecipeValidationSeverity::Warning;
  v.issues = {RecipeValidationIssue{RecipeValidationSeverity::Warning, RecipeValidationCategory::Inspection,
                                    "inspection_alignment_disabled", "Alignment is disabled.", std::nullopt}};
  v.summary_lines = {"1 warning to review."};
  return v;
}

// Passed, with no issues and no summary lines; minimal_run_result() uses it because its validation
// result is set even there.
inline RecipeValidationResult passed_validation() {
  RecipeValidationResult v;
  v.severity = RecipeValidationSeverity::Passed;
  return v;
}

// One inspect step.
inline RecipeExecutionPreview sample_preview() {
  RecipeExecutionPreview p;
  // Matches the severity of the only step.
  p.severity = RecipeExecutionPreviewSeverity::Ready;
  p.steps = {RecipeExecutionPreviewStep{0, WorkflowStepType::Inspect, "Inspect reference", {"ROIs: 3"},
                                        RecipeExecutionPreviewSeverity::Ready, "Ready"}};
  return p;
}

// Two steps: an inspection that warned and a report step, every optional
// present; the auto-measurement result is the one of its own golden files.
inline WorkflowRunResult full_run_result() {
  WorkflowRunResult r;
  r.schema_version = kWorkflowRunResultSchemaVersion;
  r.operation_id = "0b7e4f1c-9a52-4d0e-8f3b-2c6d1e9a7b40";
  // The run id repeats the operation id here; sample_batch_session() has an item where the two
  // differ.
  r.run_id = r.operation_id;
  r.started_at_ms = 1700000000000;
  r.finished_at_ms = 1700000000900;
  r.recipe_id = "recipe-7";
  r.recipe_revision = 4;
  // The quotes and the tab have to be escaped in JSON, so writing this name also exercises string
  // escaping.
  r.recipe_name = "Bracket \"A\"\tline";
  r.recipe_mode = RecipeMode::Mixed;
  r.configuration_fingerprint = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  r.batch_binding_known = true;
  // This batch id, the recipe id, the revision and the fingerprint are the same as in
  // sample_batch_session(), so the two records can be used together.
  r.active_batch_id = "batch-1700000000000";
  r.reference_content_sha256 = "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae";
  // The steps below end as Warning and Passed, and the run carries the more serious of the two.
  r.overall_status = WorkflowRunStatus::Warning;
  r.frame_source = "Camera: USB Cam";
  r.output_folder = "/home/op/Pictures/ORVANEL Studio/WorkflowRuns/1700000000000_0b7e4f1c";
  r.result_json_path = "/home/op/Pictures/ORVANEL Studio/WorkflowRuns/1700000000000_0b7e4f1c/workflow_run_result.json";
  WorkflowStepRunResult inspect;
  inspect.step_index = 1;
  inspect.step_name = "Inspect";
  inspect.status = WorkflowStepRunStatus::Warning;
  inspect.started_at_ms = 1700000000000;
  inspect.finished_at_ms = 1700000000400;
  // Set apart from the timestamps, which lie 400 ms apart; the report step likewise has 480
  // against 900. A duration recomputed from start and finish would therefore not match.
  inspect.duration_ms = 0;
  inspect.message = "1 ROI is NG.";
  inspect.detail_lines = {"ROIs: 3", "NG: 1"};
  WorkflowStepRunResult report;
  report.step_index = 2;
  report.step_name = "Report";
  report.status = WorkflowStepRunStatus::Passed;
  report.started_at_ms = 1700000000000;
  report.finished_at_ms = 1700000000900;
  report.duration_ms = 480;
  // An empty message and an empty list, next to a step that has both filled.
  report.message = "";
  report.detail_lines = {};
  r.step_results = {inspect, report};
  r.validation_result = sample_validation();
  r.execution_preview = sample_preview();
  r.inspection_result = sample_inspection();
  r.auto_measurement_result = fixtures::golden_batch();
  r.report_artifacts = full_receipt();
  r.error_message = "Report PDF could not be written.";
  return r;
}

// Every optional absent, no steps, the defaults at their values.
inline WorkflowRunResult minimal_run_result() {
  WorkflowRunResult r;
  // A literal, not the schema constant, so this record keeps version 2 even if the constant moves
  // on.
  r.schema_version = 2;
  r.run_id = "run-1";
  r.started_at_ms = 5;
  r.recipe_id = "rc";
  r.recipe_revision = 1;
  r.recipe_name = "R";
  r.recipe_mode = RecipeMode::Inspection;
  r.configuration_fingerprint = "";
  r.overall_status = WorkflowRunStatus::NotStarted;
  r.frame_source = "Synthetic";
  r.output_folder = "/o";
  r.result_json_path = "/o/r.json";
  r.validation_result = passed_validation();
  return r;
}

inline BatchRunItem sample_run_item(std::string run_id) {
  BatchRunItem item;
  // The id is copied here before the next line moves it away; in the opposite order this would
  // read a moved-from string.
  item.operation_id = run_id;
  item.run_id = std::move(run_id);
  item.started_at_ms = 1700000000000;
  item.workflow_status = WorkflowRunStatus::Passed;
  item.recipe_name = "Bracket";
  item.recipe_mode = RecipeMode::Measurement;
  item.inspection_result = "-";
  // Two tools, both measured, one ok and one ng.
  item.auto_measurement_tool_count = 2;
  item.auto_measurement_measured_count = 2;
  item.auto_measurement_ok_count = 1;
  item.auto_measurement_ng_count = 1;
  item.first_tool_name = "Width";
  item.first_measurement_value = 12.5;
  item.first_measurement_unit = "mm";
  item.first_measurement_status = "ok";
  item.first_measurement_quality = "good";
  item.output_folder = "/runs/a";
  item.result_json_path = "/runs/a/workflow_run_result.json";
  item.message = "passed";
  return item;
}

// A completed Batch of two runs.
inline BatchSessionInfo sample_batch_session() {
  BatchSessionInfo s;
  s.schema_version = kBatchSessionSchemaVersion;
  s.batch_id = "batch-1700000000000";
  s.recipe_id = "recipe-7";
  s.recipe_revision = 4;
  s.recipe_name = "Bracket";
  s.recipe_mode = RecipeMode::Measurement;
  s.configuration_fingerprint = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  s.started_at_ms = 1700000000000;
  s.finished_at_ms = 1700000100000;
  s.status = BatchSessionStatus::Completed;
  s.output_folder = "/home/op/Pictures/ORVANEL Studio/Batches/batch-1700000000000";
  // Takes every name from the constant, so the list follows it when export files are added or
  // renamed.
  s.exports.assign(kBatchExportFileNames.begin(), kBatchExportFileNames.end());
  // One pass and one warning make the two runs, which gives the pass rate of 50.0.
  s.total_count = 2;
  s.pass_count = 1;
  s.fail_count = 0;
  s.warning_count = 1;
  s.error_count = 0;
  s.pass_rate = 50.0;
  // A reference into s, so the assignments below fill the session itself.
  auto& a = s.auto_measurement_summary;
  a.run_count = 2;
  // Two ok and one ng make three, hence rates of 66.7 and 33.3 to one decimal. These figures are
  // set by hand and not summed from the items, which hold two measured values each.
  a.measured_count = 3;
  a.ok_count = 2;
  a.ng_count = 1;
  a.warning_count = 1;
  a.error_count = 0;
  a.ok_rate = 66.7;
  a.ng_rate = 33.3;
  a.average_value = 12.25;
  a.minimum_value = 12.0;
  a.maximum_value = 12.5;
  a.unit = "mm";
  a.good_quality_count = 1;
  a.fair_quality_count = 1;
  // Starts as a copy of the standard item and then loses its operation id, value and unit, so the
  // session holds one filled item and one with gaps.
  BatchRunItem second = sample_run_item("run-b");
  second.operation_id = "";
  second.workflow_status = WorkflowRunStatus::Skipped;
  second.first_measurement_value = std::nullopt;
  second.first_measurement_unit = "";
  // With "good" on the first item, this accounts for the one good and one fair quality in the
  // summary.
  second.first_measurement_quality = "fair";
  second.message = "skipped";
  s.run_items = {sample_run_item("run-a"), second};
  return s;
}

}  // namespace orvanel::test
