/*
 * Runs recipes through the workflow executor on a synthetic frame and checks the resulting run
 * record step by step. Most tests start from one runnable recipe, change a detail, and call either
 * execute or, past the setup check, detail::execute_stages. check_case then compares the steps,
 * overall status, kept results and returned pixels with a table entry. Wall-clock times are part
 * of the input, while durations come from an injected clock that advances by a fixed amount, so
 * records are repeatable. The last tests cover the small helpers for readiness, step lists and
 * elapsed time.
 */
#include "orvanel/application/workflow/executor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "edge_frames.hpp"
#include "inspection_frames.hpp"
#include "orvanel/domain/workflow.hpp"
#include "orvanel/json/mapping.hpp"
#include "project_drafts.hpp"
#include "tool_builders.hpp"

namespace orvanel::workflow {
namespace {

using Clock = std::chrono::steady_clock;
using Status = WorkflowStepRunStatus;
using Run = WorkflowRunStatus;
using Steps = std::vector<WorkflowStepType>;
using Lines = std::vector<std::string>;
using S = WorkflowStepType;

// The size is also written into expected texts: 160 x 120 x 3 gives the 57600 RGB bytes in the
// error messages, and the capture step prints the two sides.
constexpr Size kFrame{160, 120};
// Start and finish are passed in and copied to the record. They are unrelated to the stepping
// clock, so the 250 ms between them match no step duration.
constexpr std::uint64_t kStartedAt = 1700000000000;
constexpr std::uint64_t kFinishedAt = 1700000000250;
const std::string kResultPath = "/runs/1700000000000_op-1/workflow_run_result.json";

// A dark bar over rows 40 .. 79 (gray 50 on 200) of the 160 x 120 frame: the
// height tool over rows 30 .. 89 measures it as 40 px.
test::RgbFrame stripe() { return test::horizontal_bar(kFrame.width, kFrame.height, 200, test::Bar{40, 40, 50, {}}); }

// The stripe with the left half of the inspection ROI (columns 100 .. 119,
// rows 30 .. 49) brightened by 100: rows 30 .. 39 go from 200 to 255 (55) and
// rows 40 .. 49 from 50 to 150 (100), both above the pixel threshold 30, so
// 400 of the ROI's 800 pixels differ: 50 % > 5 %, NG.
test::RgbFrame stripe_with_defect() {
  // The defect covers columns 100 to 119, well away from columns 10 to 49 where the height tool
  // searches. The inspection turns NG while the measurement stays OK.
  auto frame = stripe();
  test::add_defect(frame, 100, 30, 20, 20, 100);
  return frame;
}

// The tolerance is 0.5 px to either side. As the bar measures 40 px, a target of 40 is OK, and a
// target of 30 is NG because 40 lies above the upper limit of 30.5.
AutoMeasurementTool height_tool(double target) {
  auto tool = test::with_tolerance_check(
      test::tool_with_search_roi(AutoMeasurementToolType::Height, {10, 30, 40, 60}),
      test::target_tolerance(target, 0.5, 0.5, "px"));
  tool.name = "Stripe height";
  // The settings are spelled out because default ones are refused as a structural error, which
  // ReturnsTheErrorsThatLeaveNoRecord uses.
  tool.edge_settings = {30, false, 200, 0.2, 5};
  return tool;
}

// Runnable at 160 x 120 with every setup check passed: one inspection ROI
// over the right end of the bar, a reference, a calibration, the height tool
// with 40 +- 0.5 px and a PDF-only report.
RecipeDraft runnable_draft() {
  RecipeDraft d;
  d.name = "Stripe check";
  d.mode = RecipeMode::Mixed;
  d.workflow_steps = {S::Capture, S::Inspect, S::Measure, S::Report};
  d.capture = {true, "160 × 120", kFrame};
  d.inspection.enabled = true;
  // The ROI covers columns 100 to 139 and rows 30 to 49, so it holds background as well as part of
  // the bar.
  d.inspection.rois = {NamedRoi{"roi-1", "Bar end", {100, 30, 40, 20}, false}};
  d.inspection.reference = test::valid_reference(kFrame);
  d.inspection.reference->annotated_image_relative_path = "references/ref-1/annotated.png";
  d.inspection.reference->metadata_relative_path = "references/ref-1/metadata.json";
  // An ROI is NG when more than 5 % of its pixels differ from the reference by more than 30.
  d.inspection.comparison = {5.0, 30, false};
  d.inspection.alignment = {false, std::nullopt, 40, 0.6, false, 8, 0.7};
  d.manual_measurement.calibration = test::valid_calibration(kFrame);
  d.auto_measurement.tools = {height_tool(40.0)};
  d.auto_measurement.selected_tool_id = "tool-1";
  // The four values are the report switch itself, then PDF, CSV and annotated image.
  d.report = {true, true, false, false};
  return d;
}

RecipeDocument document(RecipeDraft d) {
  RecipeDocument doc;
  doc.schema_version = 1;
  // The id and revision are fixed because the stored form of the run record is later compared as
  // text.
  doc.recipe_id = "recipe-7";
  doc.revision = 4;
  doc.draft = std::move(d);
  return doc;
}

// The reference defaults to the same stripe as the usual frame, so an unedited run finds no
// difference. The frame may hold an error instead of pixels, which is how a camera failure enters
// a run.
WorkflowExecutionInput input_for(RecipeDraft draft, Expected<WorkflowFrame> frame,
                                 std::optional<std::vector<std::uint8_t>> reference = stripe().rgb) {
  WorkflowExecutionInput in;
  in.recipe = document(std::move(draft));
  in.operation_id = "0f4c1b2a-9d3e-4f5a-8b6c-7d8e9f0a1b2c";
  in.run_id = "run-1";
  in.frame_source = "Synthetic pattern";
  // Has to remain the folder part of kResultPath, since the record stores both.
  in.output_folder = "/runs/1700000000000_op-1";
  in.result_json_path = kResultPath;
  in.frame = std::move(frame);
  in.reference_rgb = std::move(reference);
  in.active_batch_id = "batch-1";
  in.started_at_ms = kStartedAt;
  in.finished_at_ms = kFinishedAt;
  return in;
}

WorkflowFrame frame_of(const test::RgbFrame& f) { return WorkflowFrame{f.rgb, Size{f.width, f.height}}; }

// Every read advances by 2.5 ms, so a stage measured between two reads lasts
// 2 whole milliseconds, and a step that is not timed keeps 0.
MonotonicClock stepping_clock(int& reads) {
  // The counter belongs to the caller and must outlive the clock. Readings come at 0, 2.5, 5 and
  // 7.5 ms and so on; one extra read inside a timed stage would make it last 5 ms and fail the
  // duration check.
  return [&reads] { return Clock::time_point{} + std::chrono::microseconds(2500) * reads++; };
}

// Builds the overview from the same recipe and frame size as the run, so check_case can expect its
// texts without writing them out again.
WorkflowOverview overview_of(const WorkflowExecutionInput& in) {
  std::optional<Size> size;
  if (in.frame) size = in.frame->size;
  auto o = build_workflow_overview(in.recipe, size, false);
  // EXPECT is used because ASSERT returns without a value and does not compile in a function that
  // returns one. On failure an empty overview lets the test go on to report the rest.
  EXPECT_TRUE(o) << o.error().message;
  return o ? *o : WorkflowOverview{};
}

struct StepWant {
  const char* name;
  Status status;
  std::string message;
  Lines lines;
  // A timed step must last exactly 2 ms on the stepping clock, and any other must report 0.
  bool timed = false;
};

// Expected as the last step of each case, even when the run was blocked or had no frame.
StepWant save_step() { return {"Save Workflow Result", Status::Passed, "Saved to " + kResultPath, {}}; }
StepWant capture_step() {
  return {"Capture Current Frame", Status::Passed, "Using current frame: 160 × 120.", {"Frame source: Synthetic pattern"},
          true};
}
StepWant inspect_ok() {
  return {"Inspect / Compare", Status::Passed, "All 1 ROI results are within the difference threshold.",
          {"Decision: Ok", "ROI count: 1", "NG count: 0", "Failed count: 0"}, true};
}
StepWant inspect_ng() {
  return {"Inspect / Compare", Status::Failed, "1 of 1 ROI results exceed the difference threshold.",
          {"Decision: Ng", "ROI count: 1", "NG count: 1", "Failed count: 0"}, true};
}
StepWant auto_ok() {
  return {"Auto Measurement Branch", Status::Passed,
          "1 enabled tools · 1 measured · 1 OK · 0 NG · 0 warning · 0 error.",
          {"Stripe height: Ok · Measured value is inside tolerance."}, true};
}
StepWant report_pdf() {
  return {"Generate Report Outputs", Status::Passed, "PDF: true · CSV: false · annotated image: false.", {}};
}

// execute takes no overview, so a case that wants to alter one has to go through Stages. The same
// holds for states that execute turns away, such as a missing frame.
enum class Route {
  Execute,  // through WorkflowExecutor::execute
  Stages,   // past the setup check, on the overview built for the input
};

struct Case {
  const char* name;
  // Called without a check, so each case must set it; an empty std::function would throw. Cases
  // that change nothing pass no_edit.
  std::function<void(RecipeDraft&)> edit;
  std::function<void(WorkflowExecutionInput&)> edit_input;  // frame and reference; none keeps the stripe
  Route route;
  std::function<void(WorkflowOverview&)> edit_overview;  // Stages only
  std::vector<StepWant> steps;  // after "Validate Recipe" and "Build Execution Preview"
  Run overall;
  std::optional<std::string> error_message;
  // The statuses expected of the first two steps, which most cases leave at Passed.
  Status validate = Status::Passed;
  Status preview = Status::Passed;
};

void no_edit(RecipeDraft&) {}

// Applies the edits of one case to the runnable recipe, runs it by the chosen route and compares
// the whole outcome. The expected steps are the two setup steps, then those of the case, then the
// save step.
void check_case(const Case& c) {
  SCOPED_TRACE(c.name);
  RecipeDraft draft = runnable_draft();
  c.edit(draft);
  auto in = input_for(draft, frame_of(stripe()));
  if (c.edit_input) c.edit_input(in);
  // Built after both edits, so that it describes the same recipe and frame as the run.
  WorkflowOverview overview = overview_of(in);
  int reads = 0;
  Expected<WorkflowExecutionOutput> out;
  if (c.route == Route::Execute) {
    out = WorkflowExecutor::execute(in, stepping_clock(reads));
  } else {
    if (c.edit_overview) c.edit_overview(overview);
    // Both clocks share one counter. The explicit reading at 0 ms is the start of the run, and the
    // next one at 2.5 ms ends the first step, which gives it its 2 ms.
    out = detail::execute_stages(in, overview, stepping_clock(reads)(), stepping_clock(reads));
  }
  ASSERT_TRUE(out) << out.error().code << ": " << out.error().message;
  const WorkflowRunResult& r = out->result;

  // The setup steps take their message and lines from the overview, including any change made to
  // it by edit_overview.
  std::vector<StepWant> want = {
      {"Validate Recipe", c.validate, std::string(json::variant_name(overview.validation.severity)),
       overview.validation.summary_lines, true},
      {"Build Execution Preview", c.preview, std::string(json::variant_name(overview.preview.severity)),
       overview.preview.summary_lines},
  };
  want.insert(want.end(), c.steps.begin(), c.steps.end());
  want.push_back(save_step());
  // The size is asserted because the loop below indexes both lists.
  ASSERT_EQ(r.step_results.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& got = r.step_results[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got.step_index, i + 1);
    EXPECT_EQ(got.step_name, want[i].name);
    EXPECT_EQ(got.status, want[i].status);
    EXPECT_EQ(got.message, want[i].message);
    EXPECT_EQ(got.detail_lines, want[i].lines);
    // Each step carries the start time of the whole run and no finish time; its own length is
    // found in duration_ms alone.
    EXPECT_EQ(got.started_at_ms, kStartedAt);
    EXPECT_EQ(got.finished_at_ms, std::nullopt);
    EXPECT_EQ(got.duration_ms, want[i].timed ? 2u : 0u);
  }
  EXPECT_EQ(r.overall_status, c.overall);
  EXPECT_EQ(r.error_message, c.error_message);
  EXPECT_EQ(r.validation_result, overview.validation);
  EXPECT_EQ(r.execution_preview, overview.preview);
  // The executor notes the chosen outputs in the report step but records no artifacts, even when
  // that step passed.
  EXPECT_EQ(r.report_artifacts, std::nullopt);

  // The inspection result is kept only when the inspection ran and produced
  // one, the measurement result only when the tools ran.
  bool inspection_ran = false;
  bool tools_ran = false;
  // An inspection that ended in Error leaves no result, while NG counts as a result. For the
  // tools, Warning and Failed still mean that they ran.
  for (const auto& s : r.step_results) {
    if (s.step_name == std::string("Inspect / Compare") &&
        (s.status == Status::Passed || s.status == Status::Failed))
      inspection_ran = true;
    if (s.step_name == std::string("Auto Measurement Branch") && s.status != Status::Skipped) tools_ran = true;
  }
  EXPECT_EQ(r.inspection_result.has_value(), inspection_ran);
  if (r.inspection_result) {
    EXPECT_EQ(r.inspection_result->reference_id, "ref-1");
  }
  EXPECT_EQ(r.auto_measurement_result.has_value(), tools_ran);
  if (r.auto_measurement_result) {
    // The measurement has a run id of its own, made from the workflow's id and a suffix.
    EXPECT_EQ(r.auto_measurement_result->run_id, "run-1-auto");
    EXPECT_EQ(r.auto_measurement_result->created_at_ms, kStartedAt);
  }

  // The pixels the report needs: the frame only when the capture stage ran.
  const bool captured = r.step_results.size() > 2 &&
                        r.step_results[2].step_name == std::string("Capture Current Frame") &&
                        r.step_results[2].status == Status::Passed;
  EXPECT_EQ(out->frame_rgb.has_value(), captured);
  // The frame is read only when capture passed; a frame that holds an error has no size to read.
  EXPECT_EQ(out->frame_size, captured ? in.frame->size : Size{});
  if (captured) {
    EXPECT_EQ(*out->frame_rgb, in.frame->rgb);
  }
  // The reference comes back whatever happened, also when the run was blocked or it was missing
  // from the start.
  EXPECT_EQ(out->reference_rgb, in.reference_rgb);
  EXPECT_EQ(out->report, draft.report);
  // Depends on the step list alone: a report step that is listed but switched off in the recipe
  // still counts.
  EXPECT_EQ(out->has_report_step, std::find(draft.workflow_steps.begin(), draft.workflow_steps.end(), S::Report) !=
                                      draft.workflow_steps.end());
}

TEST(WorkflowExecutor, RunsTheStagesInTheirFixedOrder) {
  // The reference keeps the clean stripe, so the added patch is the whole difference.
  const auto defect = [](WorkflowExecutionInput& in) { in.frame = frame_of(stripe_with_defect()); };
  const auto disable_tools = [](RecipeDraft& d) { d.auto_measurement.tools[0].enabled = false; };
  // The setup check of a Recipe without an enabled inspection warns or blocks;
  // these cases show the measurement branch's own effect on a clean start.
  const auto clean_setup = [](WorkflowOverview& o) {
    // Both severities are set because either one can lower the overall status, as the draft mode
    // case shows with its warnings.
    o.validation.severity = RecipeValidationSeverity::Passed;
    o.validation.issues.clear();
    o.preview.severity = RecipeExecutionPreviewSeverity::Ready;
  };
  // The listed steps decide what runs, not in which order: Report, Measure, Inspect, Inspect,
  // Measure runs as inspect, measure, report, each once, after a capture that was not even listed.
  // The overall status is the worst outcome, so NG beats a warning. An inspection error goes
  // further: it skips the measurement, yet the report step still runs.
  const Case cases[] = {
      {"every stage passes", no_edit, {}, Route::Execute, {},
       {capture_step(), inspect_ok(), auto_ok(), report_pdf()}, Run::Passed, std::nullopt},
      {"workflow steps out of order and repeated",
       [](RecipeDraft& d) { d.workflow_steps = {S::Report, S::Measure, S::Inspect, S::Inspect, S::Measure}; }, {},
       Route::Execute, {}, {capture_step(), inspect_ok(), auto_ok(), report_pdf()}, Run::Passed, std::nullopt},
      {"only the capture step", [](RecipeDraft& d) { d.workflow_steps = {S::Capture}; }, {}, Route::Stages, {},
       {capture_step()}, Run::Passed, std::nullopt},
      {"draft mode is a validation warning", [](RecipeDraft& d) { d.mode = RecipeMode::Draft; }, {}, Route::Execute,
       {}, {capture_step(), inspect_ok(), auto_ok(), report_pdf()}, Run::Warning, std::nullopt, Status::Warning,
       Status::Warning},
      {"an NG inspection fails the run", no_edit, defect, Route::Execute, {},
       {capture_step(), inspect_ng(), auto_ok(), report_pdf()}, Run::Failed, std::nullopt},
      {"an NG inspection and a measurement warning fail the run",
       [](RecipeDraft& d) {
         auto second = height_tool(40.0);
         // Tool and search ROI need new ids, and the ROI's link must name the new tool, because
         // the copy still carries those of the first.
         second.id = "tool-2";
         second.name = "Second height";
         second.search_roi->id = "roi-2";
         second.search_roi->linked_tool_id = "tool-2";
         second.search_roi->rect = {10, 85, 40, 30};  // rows 85 .. 114 are all background
         d.auto_measurement.tools.push_back(second);
       },
       defect, Route::Execute, {},
       {capture_step(), inspect_ng(),
        {"Auto Measurement Branch", Status::Warning,
         "2 enabled tools · 1 measured · 1 OK · 0 NG · 1 warning · 0 error.",
         {"Stripe height: Ok · Measured value is inside tolerance.",
          "Second height: Warning · No stable edge pair found."},
         true},
        report_pdf()},
       Run::Failed, std::nullopt},
      {"an NG measurement fails the run", [](RecipeDraft& d) { d.auto_measurement.tools = {height_tool(30.0)}; }, {},
       Route::Execute, {},
       {capture_step(), inspect_ok(),
        {"Auto Measurement Branch", Status::Failed,
         "1 enabled tools · 1 measured · 0 OK · 1 NG · 0 warning · 0 error.",
         {"Stripe height: Ng · Measured value is above upper limit."}, true},
        report_pdf()},
       Run::Failed, std::nullopt},
      {"no reference pixels", no_edit, [](WorkflowExecutionInput& in) { in.reference_rgb.reset(); }, Route::Execute,
       {},
       {capture_step(),
        {"Inspect / Compare", Status::Error, "The saved Recipe reference image is unavailable.", {}, true},
        {"Auto Measurement Branch", Status::Skipped, "Skipped because inspection execution failed.", {}},
        report_pdf()},
       Run::Error, "The saved Recipe reference image is unavailable."},
      {"reference pixels of another size", no_edit,
       [](WorkflowExecutionInput& in) { in.reference_rgb = std::vector<std::uint8_t>(3, 0); }, Route::Execute, {},
       {capture_step(),
        {"Inspect / Compare", Status::Error, "Expected 57600 RGB bytes for the reference frame, received 3.", {},
         true},
        {"Auto Measurement Branch", Status::Skipped, "Skipped because inspection execution failed.", {}},
        report_pdf()},
       Run::Error, "Expected 57600 RGB bytes for the reference frame, received 3."},
      {"stored manual definitions count whatever their flag, and the tools still run",
       [](RecipeDraft& d) {
         // Switching the branch off does not hide the two stored definitions. They are reported as
         // skipped, and since that skip is harmless the run still passes.
         d.manual_measurement.enabled = false;
         d.manual_measurement.measurements = {test::line_measurement("m-1"), test::line_measurement("m-2")};
       },
       {}, Route::Execute, {},
       {capture_step(), inspect_ok(),
        {"Manual Measurement Branch", Status::Skipped,
         "Manual Measurement definitions require operator pointer input and are not replayed by Run Workflow.",
         {"Stored manual definitions: 2"}},
        auto_ok(), report_pdf()},
       Run::Passed, std::nullopt},
      {"stored manual definitions and no enabled tool",
       [&](RecipeDraft& d) {
         // With manual definitions stored, their step stands for the whole branch, and no further
         // step reports the missing tool.
         disable_tools(d);
         d.manual_measurement.measurements = {test::line_measurement("m-1")};
       },
       {}, Route::Execute, {},
       {capture_step(), inspect_ok(),
        {"Manual Measurement Branch", Status::Skipped,
         "Manual Measurement definitions require operator pointer input and are not replayed by Run Workflow.",
         {"Stored manual definitions: 1"}},
        report_pdf()},
       Run::Passed, std::nullopt},
      {"no enabled tool under an inspection role", disable_tools, {}, Route::Execute, {},
       {capture_step(), inspect_ok(),
        {"Measurement Branch", Status::Skipped,
         "No enabled Auto Measurement tool is available; the inspection branch is not affected.", {}},
        report_pdf()},
       Run::Passed, std::nullopt},
      {"no enabled tool under the empty role warns",
       [&](RecipeDraft& d) {
         disable_tools(d);
         // With neither an inspection nor a tool, nothing was judged, so the skipped branch lowers
         // the run to Warning. In the case above, the inspection still gave a verdict and the run
         // passed.
         d.inspection.enabled = false;
         d.workflow_steps = {S::Capture, S::Measure};
       },
       {}, Route::Stages, clean_setup,
       {capture_step(), {"Measurement Branch", Status::Skipped, "No enabled Auto Measurement tool is available.", {}}},
       Run::Warning, std::nullopt},
      {"no warning over a failed run",
       [&](RecipeDraft& d) {
         // The missing tool alone would make the run Warning. The NG inspection has already made
         // it Failed, and the weaker status must not replace that.
         disable_tools(d);
         d.inspection.enabled = false;  // still listed, so it runs
       },
       defect, Route::Stages, clean_setup,
       {capture_step(), inspect_ng(),
        {"Measurement Branch", Status::Skipped, "No enabled Auto Measurement tool is available.", {}}, report_pdf()},
       Run::Failed, std::nullopt},
      {"report disabled", [](RecipeDraft& d) { d.report = {false, true, true, true}; }, {}, Route::Execute, {},
       {capture_step(), inspect_ok(), auto_ok(),
        {"Generate Report Outputs", Status::Skipped, "Report output is disabled in this recipe.", {}}},
       Run::Warning, std::nullopt, Status::Warning, Status::Warning},  // a listed report step that is off warns
      {"report with every output", [](RecipeDraft& d) { d.report = {true, false, true, true}; }, {}, Route::Execute,
       {},
       {capture_step(), inspect_ok(), auto_ok(),
        {"Generate Report Outputs", Status::Passed, "PDF: false · CSV: true · annotated image: true.", {}}},
       Run::Passed, std::nullopt},
  };
  for (const auto& c : cases) check_case(c);
}

// Covers runs that stop before the stages. Their steps follow the recipe's own list, in its order
// and with repeats, unlike the fixed order of a normal run. Measurement and report steps also
// carry other names here: "Measurement Branch" and "Save Report Outputs".
TEST(WorkflowExecutor, BlockedAndFramelessRunsFollowTheWorkflowSteps) {
  // No failed issue is added, so the run has to fall back on the general text about a blocked
  // preview.
  const auto blocked_overview = [](WorkflowOverview& o) { o.preview.severity = RecipeExecutionPreviewSeverity::Blocked; };
  const auto failed_issue = [](WorkflowOverview& o) {
    o.preview.severity = RecipeExecutionPreviewSeverity::Blocked;
    // The warning stands first to show that the error is picked by severity and not by position.
    // Of the two failed issues after it, the earlier one wins.
    o.validation.issues.push_back({RecipeValidationSeverity::Warning, RecipeValidationCategory::General, "w",
                                   "A warning comes first.", std::nullopt});
    o.validation.issues.push_back({RecipeValidationSeverity::Failed, RecipeValidationCategory::Inspection, "f1",
                                   "The first failed issue.", std::nullopt});
    o.validation.issues.push_back({RecipeValidationSeverity::Failed, RecipeValidationCategory::Inspection, "f2",
                                   "The second failed issue.", std::nullopt});
  };
  const auto no_frame = [](WorkflowExecutionInput& in) {
    // This error's message becomes both the text of the capture step and the error of the run.
    in.frame = fail(AppError::recoverable("camera_not_streaming", "The camera is not streaming."));
  };
  // Lifts the block, so that the missing frame is what stops the run.
  const auto ready_preview = [](WorkflowOverview& o) { o.preview.severity = RecipeExecutionPreviewSeverity::Ready; };
  const StepWant skipped_capture{"Capture Current Frame", Status::Skipped, "Skipped because workflow setup is blocked.",
                                 {}};
  const StepWant skipped_inspect{"Inspect / Compare", Status::Skipped, "Skipped because workflow setup is blocked.",
                                 {}};
  const std::string no_frame_skip = "Skipped because no current frame is available.";
  const Case cases[] = {
      {"an empty workflow is blocked", [](RecipeDraft& d) { d.workflow_steps.clear(); }, {}, Route::Stages, {}, {},
       Run::Error, "Workflow execution preview is blocked.", Status::Warning, Status::Failed},
      {"blocked: every listed step skipped, with repeats",
       [](RecipeDraft& d) { d.workflow_steps = {S::Capture, S::Inspect, S::Inspect}; }, {}, Route::Stages,
       blocked_overview, {skipped_capture, skipped_inspect, skipped_inspect}, Run::Error,
       "Workflow execution preview is blocked.", Status::Passed, Status::Failed},
      {"blocked: the first failed issue is the error",
       [](RecipeDraft& d) { d.workflow_steps = {S::Report, S::Measure}; }, {}, Route::Stages, failed_issue,
       {{"Save Report Outputs", Status::Skipped, "Skipped because workflow setup is blocked.", {}},
        {"Measurement Branch", Status::Skipped, "Skipped because workflow setup is blocked.", {}}},
       Run::Error, "The first failed issue.", Status::Passed, Status::Failed},
      {"blocked wins over a missing frame", no_edit, no_frame, Route::Stages, blocked_overview,
       {skipped_capture, skipped_inspect,
        {"Measurement Branch", Status::Skipped, "Skipped because workflow setup is blocked.", {}},
        {"Save Report Outputs", Status::Skipped, "Skipped because workflow setup is blocked.", {}}},
       Run::Error, "Workflow execution preview is blocked.", Status::Warning, Status::Failed},
      {"no frame: the listed steps but capture skipped",
       [](RecipeDraft& d) {
         // Capture is listed twice but appears once, as the step that failed. Measure is also
         // listed twice and appears as two skipped steps.
         d.workflow_steps = {S::Capture, S::Inspect, S::Measure, S::Report, S::Capture, S::Measure};
       },
       no_frame, Route::Stages, ready_preview,
       {{"Capture Current Frame", Status::Error, "The camera is not streaming.", {}},
        {"Inspect / Compare", Status::Skipped, no_frame_skip, {}},
        {"Measurement Branch", Status::Skipped, no_frame_skip, {}},
        {"Save Report Outputs", Status::Skipped, no_frame_skip, {}},
        {"Measurement Branch", Status::Skipped, no_frame_skip, {}}},
       Run::Error, "The camera is not streaming.", Status::Warning},
  };
  for (const auto& c : cases) check_case(c);
}

TEST(WorkflowExecutor, ReturnsTheErrorsThatLeaveNoRecord) {
  struct ErrorCase {
    const char* name;
    std::function<void(RecipeDraft&)> edit;
    std::function<void(WorkflowExecutionInput&)> edit_input;
    AppError want;
  };
  // All four are returned as errors in place of a run record. In the setup errors the text joins
  // the reason and the suggested action with "Next action:", so both parts are pinned here.
  const ErrorCase cases[] = {
      {"structural error of the draft",
       [](RecipeDraft& d) { d.auto_measurement.tools[0].edge_settings = {}; }, {},
       AppError::recoverable("recipe_edge_settings_invalid",
                             "Edge settings require positive point counts and an edge band ratio between 0 and 0.5.")},
      {"no frame cannot run", no_edit,
       [](WorkflowExecutionInput& in) { in.frame = fail(AppError::recoverable("camera_off", "Camera is off.")); },
       AppError::recoverable("workflow_setup_cannot_run",
                             "No current frame is available. Next action: Start camera preview")},
      {"a failed setup check cannot run", [](RecipeDraft& d) { d.inspection.rois.clear(); }, {},
       AppError::recoverable("workflow_setup_cannot_run",
                             "No ROI is defined for inspection. Next action: Draw at least one inspection ROI.")},
      {"nothing automatic cannot run", [](RecipeDraft& d) { d.workflow_steps = {S::Capture, S::Report}; }, {},
       AppError::recoverable(
           "workflow_setup_cannot_run",
           "Run Workflow schedules no automatic inspection or enabled Auto Measurement branch; stored manual "
           "measurement definitions are not replayed. Next action: Enable an Auto Measurement tool or schedule the "
           "Inspect step")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecipeDraft d = runnable_draft();
    c.edit(d);
    auto in = input_for(d, frame_of(stripe()));
    // The frame is replaced after the input is complete, so the recipe stays runnable and the
    // frame alone is at fault.
    if (c.edit_input) c.edit_input(in);
    const auto out = WorkflowExecutor::execute(in);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), c.want);
  }
}

TEST(WorkflowExecutor, AnAutoMeasurementErrorEndsTheRunWithoutARecord) {
  RecipeDraft d = runnable_draft();
  // Inspect is left out so that the measurement is the stage that meets the short frame.
  d.workflow_steps = {S::Capture, S::Measure};
  auto frame = frame_of(stripe());
  frame.rgb.pop_back();  // one byte short of 160 x 120 x 3
  const auto out = WorkflowExecutor::execute(input_for(d, frame));
  ASSERT_FALSE(out);
  // Unlike an inspection error, which becomes a step with status Error in the record, a
  // measurement error is returned in place of the record.
  EXPECT_EQ(out.error(), AppError::recoverable("invalid_rgb_frame", "Expected 57600 RGB bytes, received 57599."));
}

TEST(WorkflowExecutor, MovesThePixelsItIsGivenIntoTheOutput) {
  auto in = input_for(runnable_draft(), frame_of(stripe()));
  // The addresses are taken before the move. A moved vector hands over its buffer, so finding the
  // same addresses in the output shows that the pixels were not copied on the way.
  const std::uint8_t* frame_pixels = in.frame->rgb.data();
  const std::uint8_t* reference_pixels = in.reference_rgb->data();
  const auto out = WorkflowExecutor::execute(std::move(in));
  ASSERT_TRUE(out) << out.error().message;
  // The inspection and the measurement read the caller's buffer, which the
  // output then holds: no copy is made inside the run.
  ASSERT_TRUE(out->frame_rgb);
  EXPECT_EQ(out->frame_rgb->data(), frame_pixels);
  EXPECT_EQ(*out->frame_rgb, stripe().rgb);
  ASSERT_TRUE(out->reference_rgb);
  EXPECT_EQ(out->reference_rgb->data(), reference_pixels);
  EXPECT_EQ(out->frame_size, kFrame);
}

TEST(WorkflowExecutor, WritesTheRunRecordInItsStoredForm) {
  auto in = input_for(runnable_draft(), frame_of(stripe()));
  // Computed from the same recipe, so the expected text need not spell out the hash.
  const auto fingerprint = workflow_configuration_fingerprint(in.recipe);
  ASSERT_TRUE(fingerprint);
  // The stepping clock makes "durationMs":2 in the expected text repeatable.
  int reads = 0;
  const auto out = WorkflowExecutor::execute(in, stepping_clock(reads));
  ASSERT_TRUE(out) << out.error().message;
  const std::string compact = json::write_compact(out->result);
  // Pins key names, key order and number format of the record up to the detail lines of the first
  // step. A renamed or moved field fails here.
  const std::string head =
      R"({"schemaVersion":3,"operationId":"0f4c1b2a-9d3e-4f5a-8b6c-7d8e9f0a1b2c","runId":"run-1",)"
      R"("startedAtMs":1700000000000,"finishedAtMs":1700000000250,"recipeId":"recipe-7","recipeRevision":4,)"
      R"("recipeName":"Stripe check","recipeMode":"mixed","configurationFingerprint":")" +
      *fingerprint +
      R"(","batchBindingKnown":true,"activeBatchId":"batch-1","referenceContentSha256":")" + std::string(64, 'a') +
      R"(","overallStatus":"passed","frameSource":"Synthetic pattern","outputFolder":"/runs/1700000000000_op-1",)"
      R"("resultJsonPath":"/runs/1700000000000_op-1/workflow_run_result.json","stepResults":[{"stepIndex":1,)"
      R"("stepName":"Validate Recipe","status":"passed","startedAtMs":1700000000000,"finishedAtMs":null,)"
      R"("durationMs":2,"message":"Passed","detailLines":[)";
  EXPECT_EQ(compact.substr(0, head.size()), head);
  // The long middle part is sampled by the opening keys of each section rather than compared in
  // full.
  EXPECT_NE(compact.find(R"(,"executionPreview":{"severity":"ready",)"), std::string::npos);
  EXPECT_NE(compact.find(R"(,"inspectionResult":{"evidenceContextId":"","referenceId":"ref-1",)"), std::string::npos);
  EXPECT_NE(compact.find(R"(,"autoMeasurementResult":{"runId":"run-1-auto","createdAtMs":1700000000000,)"),
            std::string::npos);
  // Absent values are written as null and not left out, so the record keeps the same keys for each
  // run.
  const std::string tail = R"(,"reportArtifacts":null,"errorMessage":null})";
  EXPECT_EQ(compact.substr(compact.size() - tail.size()), tail);

  // The stored file is the pretty form, read back by the streaming reader.
  const auto back = json::read_stream<WorkflowRunResult>(json::write_pretty(out->result));
  ASSERT_TRUE(back) << back.error().message;
  // Comparing the whole structure also covers the parts that the text checks above skip.
  EXPECT_EQ(*back, out->result);
}

TEST(WorkflowExecutor, KeepsTheRunsBindingAndReferenceIdentity) {
  struct BindingCase {
    const char* name;
    std::optional<std::string> batch;
    std::optional<ReferenceAsset> reference;
    std::optional<std::string> want_sha;
  };
  auto upper = test::valid_reference(kFrame);
  // Upper-case digits show that the hash is copied from the recipe as it stands, without changing
  // its case.
  upper.raw_image_sha256 = std::string(64, 'B');
  const BindingCase cases[] = {
      {"no Batch, a reference", std::nullopt, upper, std::string(64, 'B')},
      {"a Batch, no reference", "batch-9", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecipeDraft d = runnable_draft();
    d.inspection.reference = c.reference;
    // Without a reference there is nothing to compare with, so the inspection is dropped from the
    // steps.
    if (!c.reference) d.workflow_steps = {S::Capture, S::Measure};
    auto in = input_for(d, frame_of(stripe()), std::nullopt);
    in.active_batch_id = c.batch;
    auto overview = overview_of(in);
    // The stages are called directly because neither the missing reference pixels nor the step
    // durations matter here, just the identity fields of the record.
    const auto out = detail::execute_stages(in, overview, Clock::time_point{}, steady_now);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->result.active_batch_id, c.batch);
    // True in both cases, so a record with no batch says that there was none, and not that the
    // binding is unknown.
    EXPECT_TRUE(out->result.batch_binding_known);
    EXPECT_EQ(out->result.reference_content_sha256, c.want_sha);
    EXPECT_EQ(out->reference_rgb, std::nullopt);
  }
}

TEST(WorkflowExecutor, MeasuresWithTheRecipesCalibration) {
  struct CalibrationCase {
    const char* name;
    std::optional<CalibrationInfo> calibration;
    std::optional<double> want_mm;
  };
  // 0.5 mm per pixel: the 40 px bar is 20 mm.
  const CalibrationCase cases[] = {
      {"with the Recipe's calibration", test::valid_calibration(kFrame), 20.0},
      {"without one", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecipeDraft d = runnable_draft();
    d.manual_measurement.calibration = c.calibration;
    const auto out = WorkflowExecutor::execute(input_for(d, frame_of(stripe())));
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_TRUE(out->result.auto_measurement_result);
    const auto& values = out->result.auto_measurement_result->results.at(0).values;
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].pixels, 40.0);
    // Without a calibration the millimetre value is absent rather than 0, while the pixel value is
    // the same in both cases.
    EXPECT_EQ(values[0].millimeters, c.want_mm);
  }
}

TEST(EnsureWorkflowRunnable, RefusesCannotRunAndFailedValidation) {
  struct RunnableCase {
    const char* name;
    WorkflowSetupStatus readiness;
    RecipeValidationSeverity validation;
    bool runnable;
  };
  // The two reasons to refuse work separately: readiness CannotRun is enough, and so is a failed
  // validation under readiness Ready. Missing setup with a mere warning does not stop a run.
  const RunnableCase cases[] = {
      {"ready", WorkflowSetupStatus::Ready, RecipeValidationSeverity::Passed, true},
      {"needs setup with a warning", WorkflowSetupStatus::NeedsSetup, RecipeValidationSeverity::Warning, true},
      {"cannot run", WorkflowSetupStatus::CannotRun, RecipeValidationSeverity::Passed, false},
      {"failed validation while ready", WorkflowSetupStatus::Ready, RecipeValidationSeverity::Failed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkflowOverview o;
    // The action comes before the reason in this structure, but the error text puts the reason
    // first.
    o.readiness = {c.readiness, "Draw at least one inspection ROI.", "No ROI is defined for inspection."};
    o.validation.severity = c.validation;
    const auto r = ensure_workflow_runnable(o);
    EXPECT_EQ(r.has_value(), c.runnable);
    if (!r) {
      EXPECT_EQ(r.error(), AppError::recoverable("workflow_setup_cannot_run",
                                                 "No ROI is defined for inspection. Next action: Draw at least one "
                                                 "inspection ROI."));
    }
  }
}

TEST(WorkflowSteps, PushNumbersStepsFromOneAndSkipsByStepType) {
  std::vector<WorkflowStepRunResult> steps;
  push_step(steps, "Validate Recipe", Status::Warning, "Warning", {"a", "b"}, 7);
  // The list is deliberately out of order and repeats Report. Skipped steps keep that order and
  // the repeat, and numbering goes on from the steps already present, so these become 2 to 6.
  push_skipped_recipe_steps(steps, {S::Report, S::Measure, S::Inspect, S::Capture, S::Report}, "Skipped here.", 9);
  // An empty list adds nothing, so "none" must not appear in the result.
  push_skipped_recipe_steps(steps, {}, "none", 9);
  const std::vector<WorkflowStepRunResult> want = {
      {1, "Validate Recipe", Status::Warning, 7, std::nullopt, 0, "Warning", {"a", "b"}},
      {2, "Save Report Outputs", Status::Skipped, 9, std::nullopt, 0, "Skipped here.", {}},
      {3, "Measurement Branch", Status::Skipped, 9, std::nullopt, 0, "Skipped here.", {}},
      {4, "Inspect / Compare", Status::Skipped, 9, std::nullopt, 0, "Skipped here.", {}},
      {5, "Capture Current Frame", Status::Skipped, 9, std::nullopt, 0, "Skipped here.", {}},
      {6, "Save Report Outputs", Status::Skipped, 9, std::nullopt, 0, "Skipped here.", {}},
  };
  EXPECT_EQ(steps, want);
}

TEST(ElapsedMs, CountsWholeMillisecondsOfTheMonotonicClock) {
  using std::chrono::nanoseconds;
  struct ElapsedCase {
    std::int64_t start_ns;
    std::int64_t end_ns;
    std::uint64_t want;
  };
  constexpr auto kMaxNs = std::numeric_limits<std::int64_t>::max();
  // Part milliseconds are cut: 999'999 - 5 ns is still 0. An end before the start gives 0 and not
  // a huge unsigned number. The last span is twice the signed maximum, about 1.8 x 10^19 ns, which
  // fits an unsigned 64-bit count but not a signed one.
  const ElapsedCase cases[] = {
      {0, 0, 0},
      {5, 999'999, 0},                           // under a millisecond
      {0, 1'000'000, 1},                         // exactly one
      {0, 2'999'999'999, 2999},                  // 2 s + 999.999999 ms
      {1'000'000'000, 0, 0},                     // a clock that went back
      {0, kMaxNs, 9'223'372'036'854},            // the whole range of the clock
      {-kMaxNs, kMaxNs, 18'446'744'073'709},     // a span a signed nanosecond count cannot hold
  };
  for (const auto& c : cases) {
    const Clock::time_point start{nanoseconds(c.start_ns)};
    const Clock::time_point end{nanoseconds(c.end_ns)};
    EXPECT_EQ(elapsed_ms(start, end), c.want) << c.start_ns << " .. " << c.end_ns;
  }
}

}  // namespace
}  // namespace orvanel::workflow
