/*
 * Runs a recipe's workflow on one frame and assembles the full run record. The executor builds an
 * overview of the recipe, refuses a setup that cannot run, then passes through the stages:
 * validation, preview, frame, inspection, measurement and report. The stages share a Run object
 * that collects numbered steps, the overall status and the stage results. Trouble inside a stage
 * is mostly recorded as a step, so the caller still gets a result; a few errors abort the
 * execution and return no result at all. Large inputs are moved into the output once the stages no
 * longer read them.
 */
#include "orvanel/application/workflow/executor.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "orvanel/domain/auto_measurement.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/recipe.hpp"
#include "orvanel/domain/reference_inspection.hpp"
#include "orvanel/domain/workflow.hpp"
#include "orvanel/json/mapping.hpp"

namespace orvanel::workflow {

namespace {

using Clock = std::chrono::steady_clock;
using StepStatus = WorkflowStepRunStatus;
using RunStatus = WorkflowRunStatus;

// Tests membership only. The position of a step in the recipe and any repeats have no influence on
// the caller.
bool has_step(const RecipeDraft& draft, WorkflowStepType type) {
  return std::find(draft.workflow_steps.begin(), draft.workflow_steps.end(), type) != draft.workflow_steps.end();
}

const char* skipped_step_name(WorkflowStepType type) {
  switch (type) {
    case WorkflowStepType::Capture:
      return "Capture Current Frame";
    case WorkflowStepType::Inspect:
      return "Inspect / Compare";
    case WorkflowStepType::Measure:
      return "Measurement Branch";
    case WorkflowStepType::Report:
      return "Save Report Outputs";
  }
  return "";
}

// One-to-one by name. The return after the switch covers a value outside the enum and treats it as
// an error.
RunStatus run_status(StepStatus status) {
  switch (status) {
    case StepStatus::NotStarted:
      return RunStatus::NotStarted;
    case StepStatus::Running:
      return RunStatus::Running;
    case StepStatus::Passed:
      return RunStatus::Passed;
    case StepStatus::Failed:
      return RunStatus::Failed;
    case StepStatus::Warning:
      return RunStatus::Warning;
    case StepStatus::Error:
      return RunStatus::Error;
    case StepStatus::Skipped:
      return RunStatus::Skipped;
  }
  return RunStatus::Error;
}

// Error over failed over warning over passed.
RunStatus combined(RunStatus overall, StepStatus step) {
  // Tries the statuses from worst to mildest and returns the first that either side has: Warning
  // with Failed gives Failed. A Skipped step matches none of them, so Passed with Skipped stays
  // Passed.
  const RunStatus other = run_status(step);
  for (const RunStatus s : {RunStatus::Error, RunStatus::Failed, RunStatus::Warning}) {
    if (overall == s || other == s) return s;
  }
  return RunStatus::Passed;
}

// Validation severity to step status; a failed validation never gets past
// the setup check, and reads as a failed step if it ever did.
StepStatus validation_step_status(RecipeValidationSeverity severity) {
  switch (severity) {
    case RecipeValidationSeverity::Passed:
      return StepStatus::Passed;
    case RecipeValidationSeverity::Warning:
      return StepStatus::Warning;
    case RecipeValidationSeverity::Failed:
      return StepStatus::Failed;
  }
  return StepStatus::Failed;
}

// A blocked preview is a Failed step here, while execute_stages() sets the run as a whole to
// Error.
StepStatus preview_step_status(RecipeExecutionPreviewSeverity severity) {
  switch (severity) {
    case RecipeExecutionPreviewSeverity::Ready:
      return StepStatus::Passed;
    case RecipeExecutionPreviewSeverity::Warning:
      return StepStatus::Warning;
    case RecipeExecutionPreviewSeverity::Blocked:
      return StepStatus::Failed;
  }
  return StepStatus::Failed;
}

// Starting point for the overall status. Later stages can worsen a Warning but do not lift it back
// to Passed.
RunStatus seed_status(RecipeValidationSeverity severity) {
  return severity == RecipeValidationSeverity::Passed    ? RunStatus::Passed
         : severity == RecipeValidationSeverity::Warning ? RunStatus::Warning
                                                         : RunStatus::Failed;
}

// The run under construction: the steps pushed so far and the figures the
// stages set.
class Run {
 public:
  // Keeps references, not copies, so the input and the clock must outlive the run. Fields of the
  // input may be moved out only after the stages that read them are done.
  Run(const WorkflowExecutionInput& input, const MonotonicClock& clock) : input_(input), clock_(clock) {}

  Clock::time_point now() const { return clock_(); }

  // The step's start time is the start of the whole run, not the moment of the push. Its duration
  // keeps the default unless time_last_step() follows.
  void push(std::string name, StepStatus status, std::string message, std::vector<std::string> lines = {}) {
    push_step(steps_, std::move(name), status, std::move(message), std::move(lines), input_.started_at_ms);
  }

  // The duration of the step just pushed: from `since` to now.
  void time_last_step(Clock::time_point since) { steps_.back().duration_ms = elapsed_ms(since, now()); }

  void skip_steps(const std::vector<WorkflowStepType>& types, const std::string& message) {
    push_skipped_recipe_steps(steps_, types, message, input_.started_at_ms);
  }

  // Empties the run's list, so it belongs after the last push; step numbers are taken from the
  // size of that list.
  std::vector<WorkflowStepRunResult> take_steps() { return std::move(steps_); }

  RunStatus overall = RunStatus::Passed;
  std::optional<std::string> error_message;
  std::optional<ReferenceInspectionResult> inspection;
  std::optional<AutoMeasurementBatchResult> auto_measurement;

 private:
  const WorkflowExecutionInput& input_;
  const MonotonicClock& clock_;
  std::vector<WorkflowStepRunResult> steps_;
};

// The inspection stage; false when the inspection could not be carried out.
bool inspect(Run& run, const WorkflowExecutionInput& input, std::span<const std::uint8_t> frame, Size size) {
  const auto since = run.now();
  const auto& inspection = input.recipe.draft.inspection;
  // Starts out as the error for a missing reference image and is overwritten when one is present,
  // so both kinds of failure go through the single check below.
  Expected<ReferenceInspectionResult> result =
      fail(AppError::recoverable("workflow_reference_evidence_missing",
                                 "The saved Recipe reference image is unavailable."));
  if (input.reference_rgb) {
    result = reference_inspection::evaluate_reference_inspection(*input.reference_rgb, frame, size.width,
                                                                 size.height, inspection.rois, inspection.comparison,
                                                                 inspection.alignment);
  }
  if (!result) {
    run.error_message = result.error().message;
    run.push("Inspect / Compare", StepStatus::Error, result.error().message);
    run.time_last_step(since);
    run.overall = RunStatus::Error;
    return false;
  }
  // The evaluation receives only pixels and settings, so the id of the reference is filled in
  // afterwards.
  if (inspection.reference) result->reference_id = inspection.reference->id;
  const bool ok = result->decision == ReferenceInspectionDecision::Ok;
  run.push("Inspect / Compare", ok ? StepStatus::Passed : StepStatus::Failed, result->message,
           {fmt::format("Decision: {}", json::variant_name(result->decision)),
            fmt::format("ROI count: {}", result->roi_count), fmt::format("NG count: {}", result->ng_count),
            fmt::format("Failed count: {}", result->failed_count)});
  run.time_last_step(since);
  // Failed can replace the seeded Passed or Warning directly, since no earlier stage leaves Error
  // when this one is reached.
  if (!ok) run.overall = RunStatus::Failed;
  // Moved last, because the step above still reads the message and counts from the result.
  run.inspection = std::move(*result);
  return true;
}

// The measurement stage; fails only with an error of the auto measurement.
Checked measure(Run& run, const WorkflowExecutionInput& input, RecipeAutomationRole role,
                std::span<const std::uint8_t> frame, Size size) {
  const auto& draft = input.recipe.draft;
  std::vector<AutoMeasurementTool> tools;
  std::copy_if(draft.auto_measurement.tools.begin(), draft.auto_measurement.tools.end(), std::back_inserter(tools),
               [](const AutoMeasurementTool& t) { return t.enabled; });
  const auto stored = draft.manual_measurement.measurements.size();
  if (stored > 0) {
    run.push("Manual Measurement Branch", StepStatus::Skipped,
             "Manual Measurement definitions require operator pointer input and are not replayed by Run Workflow.",
             {fmt::format("Stored manual definitions: {}", stored)});
    // With manual definitions and no enabled tool, the step just pushed is the only trace and the
    // overall status is unchanged. With enabled tools the automatic branch follows as well.
    if (tools.empty()) return {};
  }
  if (tools.empty()) {
    const bool inspection_role =
        role == RecipeAutomationRole::InspectionAutomation || role == RecipeAutomationRole::MixedAutomation;
    if (inspection_role) {
      run.push("Measurement Branch", StepStatus::Skipped,
               "No enabled Auto Measurement tool is available; the inspection branch is not affected.");
    } else {
      run.push("Measurement Branch", StepStatus::Skipped, "No enabled Auto Measurement tool is available.");
      // A recipe whose role does not include inspection has measured nothing at this point, so the
      // run drops to Warning. A worse status is kept.
      if (run.overall != RunStatus::Failed && run.overall != RunStatus::Error) run.overall = RunStatus::Warning;
    }
    return {};
  }
  const auto since = run.now();
  AutoMeasurementRunRequest request;
  // Derived from the run's id so the batch can be traced to it: run "r1" gives "r1-auto".
  request.run_id = input.run_id + "-auto";
  request.created_at_ms = input.started_at_ms;
  // Only the enabled tools go in, so with three tools and one disabled the request holds two.
  request.tools = std::move(tools);
  request.calibration = draft.manual_measurement.calibration;
  auto batch = auto_measurement::evaluate_auto_measurements(frame, size.width, size.height, std::move(request));
  if (!batch) return fail(std::move(batch.error()));
  const StepStatus status = auto_measurement_workflow_status(*batch);
  std::vector<std::string> lines;
  lines.reserve(batch->results.size());
  for (const auto& tool : batch->results) {
    lines.push_back(fmt::format("{}: {} · {}", tool.tool_name, json::variant_name(tool.status), tool.message));
  }
  run.push("Auto Measurement Branch", status,
           fmt::format("{} enabled tools · {} measured · {} OK · {} NG · {} warning · {} error.", batch->tool_count,
                       batch->measured_count, batch->ok_count, batch->ng_count, batch->warning_count,
                       batch->error_count),
           std::move(lines));
  run.time_last_step(since);
  // Merged rather than assigned, so a good measurement cannot hide a failed inspection: Failed
  // with Passed remains Failed.
  run.overall = combined(run.overall, status);
  run.auto_measurement = std::move(*batch);
  return {};
}

// Records which outputs the recipe asks for and creates none of them. A disabled report is a
// skipped step and leaves the overall status alone.
void report(Run& run, const ReportDefinition& report) {
  if (report.enabled) {
    run.push("Generate Report Outputs", StepStatus::Passed,
             fmt::format("PDF: {} · CSV: {} · annotated image: {}.", report.include_pdf, report.include_csv,
                         report.include_annotated_image));
  } else {
    run.push("Generate Report Outputs", StepStatus::Skipped, "Report output is disabled in this recipe.");
  }
}

}  // namespace

Clock::time_point steady_now() { return Clock::now(); }

// Rounds down to whole milliseconds and returns 0 when the end is not after the start, so the
// unsigned subtraction below cannot produce a huge value from reversed readings.
std::uint64_t elapsed_ms(Clock::time_point start, Clock::time_point end) {
  if (end <= start) return 0;
  // The span in unsigned nanoseconds: exact even where the signed difference
  // of the two readings would overflow.
  using std::chrono::nanoseconds;
  // Each reading is converted before subtracting, and unsigned wraparound gives the right distance
  // even across zero: a start of -5 ns and an end of 7 ns give 12.
  const auto ns = static_cast<std::uint64_t>(std::chrono::duration_cast<nanoseconds>(end.time_since_epoch()).count()) -
                  static_cast<std::uint64_t>(std::chrono::duration_cast<nanoseconds>(start.time_since_epoch()).count());
  // Whole seconds times 1000 plus the remaining nanoseconds in whole
  // milliseconds, saturating (a nanosecond span always fits).
  const std::uint64_t seconds = ns / 1'000'000'000;
  // For 2'500'900'000 ns, seconds is 2 and rest is 500, so the result is 2500 and the last 0.9 ms
  // is dropped.
  const std::uint64_t rest = ns % 1'000'000'000 / 1'000'000;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Written as a division so that the test itself cannot overflow.
  if (seconds > (kMax - rest) / 1000) return kMax;
  return seconds * 1000 + rest;
}

// Either condition alone is enough to refuse. The message joins the readiness summary with the
// next action, so the user learns what to do and not just that the run was refused.
Checked ensure_workflow_runnable(const WorkflowOverview& overview) {
  if (overview.readiness.status == WorkflowSetupStatus::CannotRun ||
      overview.validation.severity == RecipeValidationSeverity::Failed) {
    return fail(AppError::recoverable(
        "workflow_setup_cannot_run",
        fmt::format("{} Next action: {}", overview.readiness.summary, overview.readiness.next_action)));
  }
  return {};
}

// Numbers steps from 1 by list length: the first push gets 1, the third gets 3. Numbers stay
// gapless as long as steps are appended through here and not removed.
void push_step(std::vector<WorkflowStepRunResult>& steps, std::string name, WorkflowStepRunStatus status,
               std::string message, std::vector<std::string> detail_lines, std::uint64_t started_at_ms) {
  WorkflowStepRunResult step;
  step.step_index = static_cast<std::uint32_t>(steps.size() + 1);
  step.step_name = std::move(name);
  step.status = status;
  step.started_at_ms = started_at_ms;
  step.message = std::move(message);
  step.detail_lines = std::move(detail_lines);
  steps.push_back(std::move(step));
}

// Adds one skipped step for each entry in the given order, so a type listed twice appears twice.
void push_skipped_recipe_steps(std::vector<WorkflowStepRunResult>& steps, const std::vector<WorkflowStepType>& types,
                               const std::string& message, std::uint64_t started_at_ms) {
  for (const WorkflowStepType type : types) {
    push_step(steps, skipped_step_name(type), StepStatus::Skipped, message, {}, started_at_ms);
  }
}

Expected<WorkflowExecutionOutput> WorkflowExecutor::execute(WorkflowExecutionInput input,
                                                            const MonotonicClock& clock) {
  // Read before the overview is built, so the duration of the validation step includes that work.
  const auto t0 = clock();
  std::optional<Size> frame_size;
  // A missing frame does not stop the run here. The overview is built without a size, and
  // execute_stages() records the frame's error as a step.
  if (input.frame) frame_size = input.frame->size;
  auto overview = build_workflow_overview(input.recipe, frame_size, false);
  if (!overview) return fail(std::move(overview.error()));
  if (auto runnable = ensure_workflow_runnable(*overview); !runnable) return fail(std::move(runnable.error()));
  return detail::execute_stages(std::move(input), *overview, t0, clock);
}

namespace detail {

// Takes the input by value, so its parts can be moved into the output at the end. The draft
// reference points into that local copy, whose recipe is copied from and never moved.
Expected<WorkflowExecutionOutput> execute_stages(WorkflowExecutionInput input, const WorkflowOverview& overview,
                                                 Clock::time_point t0, const MonotonicClock& clock) {
  const RecipeDraft& draft = input.recipe.draft;
  const RecipeAutomationRole role = recipe::recipe_automation_role(draft);
  // Computed before the first step, so a failure returns before any stage has done work.
  auto fingerprint = workflow_configuration_fingerprint(input.recipe);
  if (!fingerprint) return fail(std::move(fingerprint.error()));

  WorkflowExecutionOutput out;
  out.has_report_step = has_step(draft, WorkflowStepType::Report);
  out.report = draft.report;

  Run run(input, clock);
  const auto& validation = overview.validation;
  const auto& preview = overview.preview;
  run.push("Validate Recipe", validation_step_status(validation.severity),
           std::string(json::variant_name(validation.severity)), validation.summary_lines);
  run.time_last_step(t0);
  run.push("Build Execution Preview", preview_step_status(preview.severity),
           std::string(json::variant_name(preview.severity)), preview.summary_lines);
  run.overall = seed_status(validation.severity);

  // A blocked setup takes precedence over a missing frame, so in that case the frame's error is
  // not reported.
  if (preview.severity == RecipeExecutionPreviewSeverity::Blocked) {
    // The first failed issue supplies the error message; a preview blocked without one falls back
    // to the general text.
    const auto failed = std::find_if(validation.issues.begin(), validation.issues.end(), [](const auto& issue) {
      return issue.severity == RecipeValidationSeverity::Failed;
    });
    run.error_message =
        failed != validation.issues.end() ? failed->message : std::string("Workflow execution preview is blocked.");
    run.skip_steps(draft.workflow_steps, "Skipped because workflow setup is blocked.");
    run.overall = RunStatus::Error;
  } else if (!input.frame) {
    const std::string& message = input.frame.error().message;
    run.push("Capture Current Frame", StepStatus::Error, message);
    run.error_message = message;
    std::vector<WorkflowStepType> rest;
    // Capture is left out because it already has its own Error step; listing it again as skipped
    // would contradict that.
    std::copy_if(draft.workflow_steps.begin(), draft.workflow_steps.end(), std::back_inserter(rest),
                 [](WorkflowStepType t) { return t != WorkflowStepType::Capture; });
    run.skip_steps(rest, "Skipped because no current frame is available.");
    run.overall = RunStatus::Error;
  } else {
    const auto capture_since = run.now();
    out.frame_size = input.frame->size;
    out.frame_rgb = std::move(input.frame->rgb);
    // A view of the pixels reached through out.frame_rgb, not a copy. They must stay in place
    // until the last stage that reads the frame has finished.
    const std::span<const std::uint8_t> frame(*out.frame_rgb);
    run.push("Capture Current Frame", StepStatus::Passed,
             fmt::format("Using current frame: {} × {}.", out.frame_size.width, out.frame_size.height),
             {fmt::format("Frame source: {}", input.frame_source)});
    run.time_last_step(capture_since);

    bool inspection_failed = false;
    // The stages run in this fixed order, at most once each, however the recipe lists them.
    // Measurement comes second because it depends on whether the inspection could be carried out.
    if (has_step(draft, WorkflowStepType::Inspect)) inspection_failed = !inspect(run, input, frame, out.frame_size);
    if (has_step(draft, WorkflowStepType::Measure)) {
      if (inspection_failed) {
        run.push("Auto Measurement Branch", StepStatus::Skipped, "Skipped because inspection execution failed.");
      } else if (auto measured = measure(run, input, role, frame, out.frame_size); !measured) {
        return fail(std::move(measured.error()));
      }
    }
    if (out.has_report_step) report(run, draft.report);
  }
  run.push("Save Workflow Result", StepStatus::Passed, fmt::format("Saved to {}", input.result_json_path));

  WorkflowRunResult& r = out.result;
  r.schema_version = kWorkflowRunResultSchemaVersion;
  // Moves from the input start here, after the last step is pushed; earlier stages still read the
  // run id, the frame source and the result path.
  r.operation_id = std::move(input.operation_id);
  r.run_id = std::move(input.run_id);
  r.started_at_ms = input.started_at_ms;
  r.finished_at_ms = input.finished_at_ms;
  r.recipe_id = input.recipe.recipe_id;
  r.recipe_revision = input.recipe.revision;
  r.recipe_name = draft.name;
  r.recipe_mode = draft.mode;
  r.configuration_fingerprint = std::move(*fingerprint);
  r.batch_binding_known = true;
  r.active_batch_id = std::move(input.active_batch_id);
  // Stays unset for a recipe without a reference, so the result does not claim one.
  if (draft.inspection.reference) r.reference_content_sha256 = draft.inspection.reference->raw_image_sha256;
  r.overall_status = run.overall;
  r.frame_source = std::move(input.frame_source);
  r.output_folder = std::move(input.output_folder);
  r.result_json_path = std::move(input.result_json_path);
  r.step_results = run.take_steps();
  r.validation_result = validation;
  r.execution_preview = preview;
  r.inspection_result = std::move(run.inspection);
  r.auto_measurement_result = std::move(run.auto_measurement);
  r.error_message = std::move(run.error_message);
  // Handed on only now, because the inspection read these pixels through the input.
  out.reference_rgb = std::move(input.reference_rgb);
  return out;
}

}  // namespace detail

}  // namespace orvanel::workflow
