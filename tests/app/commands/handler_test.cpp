// The application's command table and the dispatcher over it.

#include "orvanel/app/commands/handler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "main_thread_queue.hpp"
#include "operation_lock_trace.hpp"
#include "reply_printing.hpp"
#include "orvanel/app/tasks/test_hooks.hpp"

namespace orvanel::commands {
namespace {

// Holds the command table and the failure areas to literal copies written here, then sends
// requests through a real Dispatcher. ExpectedCommand rows are matched to command_table by
// position, with helpers that turn a row's keys and injection mask into the same text as the copy.
// ExpectedArea lists which rows answer under each area, and the rows left without one are worked
// out from the first copy. The last test reads arguments by row index without running any body.
// Adding, moving or changing a command therefore means editing these tables in the same order.
struct ExpectedCommand {
  // Appears in the trace of a failing row and takes no part in the comparison, which goes by
  // position: number 1 is at index 0.
  int number;
  std::string_view name;
  std::string_view kind;
  // Must match the output of arguments_text character for character, including the "; " between
  // keys and the word "none" for a row without any.
  std::string_view arguments;
  // One of the texts injected_text can return; with both values the order is "app, state".
  std::string_view injected;
  bool operation_lock;
};

// The command table as the front end knows it. Row 9 receives the shell's
// handle and reaches the state through it: both are injected.
const std::vector<ExpectedCommand> kExpected = {
    {1, "open_report_output", "sync", "reportKind: string; reportId: string", "app", false},
    {2, "export_job_report", "async", "request: JobReportExportRequest", "app, state", false},
    {3, "export_manual_measurement_report", "async", "request: ManualMeasurementReportExportRequest", "app, state",
     false},
    {4, "export_inspection_report", "async", "request: InspectionReportExportRequest", "app, state", false},
    {5, "inspect_reference", "async", "request: ReferenceInspectionRequest", "state", false},
    {6, "capture_reference", "async", "request: ReferenceCaptureRequest", "state", false},
    {7, "open_workflow_run_output", "async", "runId: string", "app, state", true},
    {8, "list_workflow_run_history", "async", "none", "state", true},
    {9, "open_batch_run_output", "async", "batchId: string; runId: string", "app, state", false},
    {10, "open_batch_output", "async", "batchId: string", "app, state", false},
    {11, "end_batch", "async", "none", "state", true},
    {12, "start_batch", "async", "request: BatchStartRequest", "state", true},
    {13, "get_batch_workspace", "async", "none", "state", true},
    {14, "reconcile_workflow_operation", "async", "request: WorkflowOperationReconciliationRequest", "state", true},
    {15, "acknowledge_workflow_operation", "async", "request: WorkflowOperationAcknowledgementRequest", "state",
     true},
    {16, "run_workflow", "async", "request: WorkflowRunRequest", "state", true},
    {17, "get_workflow_overview", "sync", "recipe: RecipeDocument; latestResultIsStale: boolean", "state", false},
    {18, "preview_recipe_execution", "sync", "recipe: RecipeDocument", "state", false},
    {19, "validate_recipe_setup", "sync", "recipe: RecipeDocument", "state", false},
    {20, "save_recipe", "async", "request: RecipeSaveRequest", "state", false},
    {21, "open_recipe_folder", "async", "recipeId: string", "app, state", false},
    {22, "recipe_file_picker_root", "sync", "none", "state", false},
    {23, "import_recipe_file", "async", "recipePath: string", "state", false},
    {24, "load_recipe", "async", "recipeId: string", "state", false},
    {25, "list_recipes", "async", "none", "state", false},
    {26, "save_project", "async", "request: ProjectSaveRequest", "state", false},
    {27, "project_file_picker_root", "sync", "none", "state", false},
    {28, "import_project_file", "async", "projectPath: string", "state", false},
    {29, "load_project", "async", "projectId: string", "state", false},
    {30, "list_projects", "async", "none", "state", false},
    {31, "open_auto_measurement_output", "sync", "runId: string", "app", false},
    {32, "export_auto_measurement", "async",
     "request: AutoMeasurementExportRequest; format: AutoMeasurementExportFormat", "app, state", false},
    {33, "run_auto_measurement_repeatability", "async", "request: AutoMeasurementRepeatabilityRequest", "state",
     false},
    {34, "preview_auto_measurement_edge", "async", "request: AutoMeasurementEdgePreviewRequest", "state", false},
    {35, "run_auto_measurement", "async", "request: AutoMeasurementRunRequest", "state", false},
    {36, "get_calibration_quality", "sync", "calibration: optional CalibrationInfo; currentFrameSize: optional Size",
     "none", false},
    {37, "calibrate_measurement", "sync", "request: CalibrationRequest", "state", false},
    {38, "evaluate_manual_measurement", "sync", "request: ManualMeasurementEvaluationRequest", "state", false},
    {39, "evaluate_roi", "async", "roi: Roi; settings: BrightnessInspectionSettings", "state", false},
    {40, "update_rois_for_frame_size", "sync", "request: RoiFrameSizeUpdateRequest", "none", false},
    {41, "use_synthetic_source", "async", "none", "state", true},
    {42, "save_snapshot", "async", "none", "app, state", false},
    {43, "set_camera_control", "async", "update: CameraControlUpdate", "state", true},
    {44, "list_camera_controls", "async", "none", "state", false},
    {45, "stop_camera", "async", "none", "state", true},
    {46, "start_camera", "async", "request: CameraRequest", "state", true},
    {47, "list_camera_formats", "async", "cameraId: string", "state", false},
    {48, "list_cameras", "async", "none", "state", false},
    {49, "initialize_camera_access", "async", "none", "app, state", false},
    {50, "get_camera_status", "sync", "none", "state", false},
    {51, "get_preview_frame", "sync", "none", "state", false},
    {52, "set_preview_running", "sync", "running: boolean", "state", false},
    {53, "get_system_status", "sync", "none", "state", false},
    {54, "open_user_manual", "sync", "none", "app", false},
    {55, "archive_historical_result", "async", "kind: HistoricalResultKind; id: string", "state", false},
    {56, "list_historical_archives", "sync", "none", "state", false},
};

// Renders each key as its name, a colon, an optional marker and the type, in table order. Row 36
// becomes "calibration: optional CalibrationInfo; currentFrameSize: optional Size".
std::string arguments_text(const CommandInfo& c) {
  if (c.arguments().empty()) return "none";
  std::string out;
  for (const ArgumentInfo& a : c.arguments()) {
    // The text is empty just for the first key, so the separator goes between entries and not in
    // front of them.
    if (!out.empty()) out += "; ";
    out += std::string(a.key) + ": " + (a.optional ? "optional " : "") + std::string(a.type);
  }
  return out;
}

// Compares the whole mask and does not test single bits, so a mask with any further bit falls
// through to "unknown". No expected row uses that word, so such a row fails the comparison.
std::string injected_text(unsigned injected) {
  if (injected == (kInjectApp | kInjectState)) return "app, state";
  if (injected == kInjectApp) return "app";
  if (injected == kInjectState) return "state";
  return injected == kInjectNone ? "none" : "unknown";
}

TEST(CommandTable, EqualsTheFrontEndsTableRowForRow) {
  const auto table = command_table();
  // Ends the test on a size mismatch, because the loop indexes both tables with the same i.
  ASSERT_EQ(table.size(), kExpected.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const ExpectedCommand& e = kExpected[i];
    const CommandInfo& c = table[i];
    // Names the row in each failure below, since the values compared there, such as "state", fit
    // many rows.
    SCOPED_TRACE(std::to_string(e.number) + " " + std::string(e.name));
    EXPECT_EQ(c.name, e.name);
    EXPECT_EQ(c.kind == CommandKind::Sync ? "sync" : "async", e.kind);
    EXPECT_EQ(arguments_text(c), e.arguments);
    EXPECT_EQ(injected_text(c.injected), e.injected);
    EXPECT_EQ(c.operation_lock, e.operation_lock);
  }
}

struct ExpectedArea {
  std::string_view code;
  // The text with {} where the failure's own message goes.
  std::string_view message;
  std::vector<std::string_view> commands;  // the rows whose escapes it answers
};

TEST(CommandTable, TaskFailureAreasAndTheRowsTheyAnswerFor) {
  // The four workflow areas belong to steps of `run_workflow`, which names
  // them itself; that row, the two workflow operation commands and every
  // synchronous row have no area of their own.
  const std::vector<ExpectedArea> expected = {
      {"camera_task_failed", "The camera task stopped unexpectedly: {}",
       {"use_synthetic_source", "set_camera_control", "list_camera_controls", "stop_camera", "start_camera",
        "list_camera_formats", "list_cameras"}},
      {"camera_permission_task_failed", "The camera permission task stopped unexpectedly: {}",
       {"initialize_camera_access"}},
      {"snapshot_task_failed", "The snapshot writer stopped unexpectedly: {}", {"save_snapshot"}},
      {"inspection_task_failed", "The inspection task stopped unexpectedly: {}", {"evaluate_roi"}},
      {"reference_task_failed", "The reference task stopped unexpectedly: {}", {"capture_reference"}},
      {"reference_inspection_task_failed", "The reference inspection task stopped unexpectedly: {}",
       {"inspect_reference"}},
      {"auto_measurement_task_failed", "The Auto Measurement task stopped unexpectedly: {}", {"run_auto_measurement"}},
      {"auto_measurement_repeatability_task_failed", "A Repeatability sample stopped unexpectedly: {}",
       {"run_auto_measurement_repeatability"}},
      {"auto_measurement_edge_preview_task_failed", "The Edge Preview task stopped unexpectedly: {}",
       {"preview_auto_measurement_edge"}},
      {"auto_measurement_export_task_failed", "The Auto Measurement export task stopped unexpectedly: {}",
       {"export_auto_measurement"}},
      {"project_task_failed", "The project task stopped unexpectedly: {}",
       {"save_project", "import_project_file", "load_project", "list_projects"}},
      {"recipe_task_failed", "The recipe task stopped unexpectedly: {}",
       {"save_recipe", "open_recipe_folder", "import_recipe_file", "load_recipe", "list_recipes"}},
      {"inspection_report_task_failed", "Inspection report generation stopped unexpectedly: {}",
       {"export_inspection_report"}},
      {"measurement_report_task_failed", "Measurement report generation stopped unexpectedly: {}",
       {"export_manual_measurement_report"}},
      {"job_report_task_failed", "Job Report generation stopped unexpectedly: {}", {"export_job_report"}},
      {"workflow_reference_task_failed", "Workflow reference loading stopped unexpectedly: {}", {}},
      {"workflow_execution_task_failed", "Workflow execution stopped unexpectedly: {}", {}},
      {"workflow_report_task_failed", "Workflow report generation stopped unexpectedly: {}", {}},
      {"workflow_result_task_failed", "Workflow result persistence stopped unexpectedly: {}", {}},
      {"workflow_history_task_failed", "Workflow history loading stopped unexpectedly: {}",
       {"list_workflow_run_history"}},
      {"workflow_open_task_failed", "Workflow output lookup stopped unexpectedly: {}", {"open_workflow_run_output"}},
      {"batch_start_task_failed", "Batch start stopped unexpectedly: {}", {"start_batch"}},
      {"batch_end_task_failed", "Batch completion stopped unexpectedly: {}", {"end_batch"}},
      {"batch_workspace_task_failed", "Batch workspace loading stopped unexpectedly: {}", {"get_batch_workspace"}},
      {"batch_open_task_failed", "Batch output lookup stopped unexpectedly: {}", {"open_batch_output"}},
      {"batch_run_open_task_failed", "Batch run output lookup stopped unexpectedly: {}", {"open_batch_run_output"}},
      {"historical_archive_invalid", "Historical archive task failed: {}", {"archive_historical_result"}},
  };
  const auto areas = tasks::task_areas();
  // The loop below indexes both lists by position, so they must be equally long, and the areas
  // must come in the order written above.
  ASSERT_EQ(areas.size(), expected.size());
  // Collected from the real table and compared at the end with a list derived from kExpected.
  // Together with the lists per area this accounts for all 56 rows: 36 with an area and 20
  // without.
  std::vector<std::string_view> without_area;
  for (const CommandInfo& c : command_table())
    if (!c.area) without_area.push_back(c.name);
  for (std::size_t i = 0; i < areas.size(); ++i) {
    SCOPED_TRACE(expected[i].code);
    EXPECT_EQ(areas[i].code, expected[i].code);
    EXPECT_EQ(areas[i].message, expected[i].message);
    // Every area is fatal except the one for historical archives, so a new recoverable area would
    // have to be added to this condition.
    EXPECT_EQ(areas[i].recoverable, areas[i].code == "historical_archive_invalid");
    // Gathers the rows of this area by scanning the whole table. An empty optional does not equal
    // any area, so rows without one are not picked up. Areas that no row names must yield an empty
    // list.
    std::vector<std::string_view> rows;
    for (const CommandInfo& c : command_table())
      if (c.area == areas[i].area) rows.push_back(c.name);
    // Both sides are sorted because the lists above follow their own order and not the table's;
    // what counts here is which commands belong to the area.
    std::sort(rows.begin(), rows.end());
    std::vector<std::string_view> want = expected[i].commands;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(rows, want);
  }
  // Built from the 17 synchronous rows of kExpected and the three asynchronous ones added below. A
  // new synchronous command joins this list by itself, while a new asynchronous one without an
  // area has to be named by hand.
  std::vector<std::string_view> want_without;
  for (const ExpectedCommand& e : kExpected)
    if (e.kind == "sync") want_without.push_back(e.name);
  want_without.insert(want_without.end(),
                      {"reconcile_workflow_operation", "acknowledge_workflow_operation", "run_workflow"});
  std::sort(without_area.begin(), without_area.end());
  std::sort(want_without.begin(), want_without.end());
  EXPECT_EQ(without_area, want_without);

  // Follows one area all the way to the error: "lost" takes the place of {} and the result is
  // fatal, in line with the recoverable flag checked above.
  EXPECT_EQ(tasks::task_failure(tasks::TaskArea::Recipe, "lost"),
            AppError::fatal("recipe_task_failed", "The recipe task stopped unexpectedly: lost"));
}

TEST(CommandTable, EveryRowIsBoundToItsBody) {
  std::vector<std::string_view> unbound;
  for (const CommandInfo& c : command_table())
    if (!c.bound) unbound.push_back(c.name);
  // Comparing with an empty list prints the names of unbound rows on failure, which a plain true
  // or false would not.
  EXPECT_EQ(unbound, std::vector<std::string_view>{});
  // Guards against a table that is empty or cut short, for which the loop above would find nothing
  // unbound.
  EXPECT_EQ(command_table().size(), kExpected.size());
}

TEST(Dispatcher, RoutesEveryKindOfRowThroughTheFrame) {
  // The declaration order matters on the way out: the runtime is destroyed before the queue it
  // posts to, and the hooks are removed before the trace they write to.
  orvanel::testing::OperationLockTrace trace;
  tasks::testing::ScopedHooks installed(trace);
  orvanel::testing::MainThreadQueue main;
  tasks::Runtime runtime;
  // Filled without a shell handle. The two commands whose bodies run in this test inject neither
  // the shell nor the state, and the other requests are refused before a body is entered.
  DispatchEnvironment env;
  env.runtime = &runtime;
  env.main_thread = &main;
  // A real lock is supplied although no case should take it, so that an unexpected acquire would
  // show up in the trace checked at the end.
  env.operation_lock = std::make_shared<tasks::AsyncMutex>();
  const Dispatcher dispatcher(env);

  struct Case {
    std::string name;
    std::string body;
    bool handled;
    Reply expected;
  };
  // The optional arguments read as absent: the rating of no calibration.
  const std::string kNotCalibrated =
      R"({"quality":"unknown","message":"Not calibrated.","reason":"Not calibrated.","pixelDistance":null,)"
      R"("millimetersPerPixel":null,"savedFrameSize":null,"currentFrameSize":null,"isFrameSizeMatched":false})";
  // Covers in-place answers, refused arguments and unknown names. A refusal names the first key
  // that fails: {"kind":"workflow"} gets past `kind` and stops at `id`, and an array counts as
  // having no keys at all. The near misses on run_workflow differ by case, by a trailing space or
  // by one letter, and the reply repeats the name unchanged, which is why one text has two spaces
  // before "not found".
  const std::vector<Case> cases = {
      // A row that reads no state answers in place.
      {"update_rois_for_frame_size",
       R"({"request":{"rois":[],"previousFrameSize":{"width":1280,"height":720},)"
       R"("newFrameSize":{"width":1920,"height":1080}}})",
       true,
       JsonReply{R"({"rois":[],"previousFrameSize":{"width":1280,"height":720},)"
                 R"("newFrameSize":{"width":1920,"height":1080},"frameSizeChanged":true,"clearedRoiCount":0,)"
                 R"("removedRoiIds":[],"clampedRoiIds":[],)"
                 R"("message":"ROI coordinates remain valid for the current frame size."})"}},
      {"get_calibration_quality", "{}", true, JsonReply{kNotCalibrated}},
      {"get_calibration_quality", R"({"calibration":null,"currentFrameSize":null})", true,
       JsonReply{kNotCalibrated}},
      {"run_auto_measurement", "{}", true,
       ShellText{"invalid args `request` for command `run_auto_measurement`: command run_auto_measurement missing "
                 "required key request"}},
      {"archive_historical_result", R"({"kind":"workflow"})", true,
       ShellText{"invalid args `id` for command `archive_historical_result`: command archive_historical_result "
                 "missing required key id"}},
      {"start_camera", "[]", true,
       ShellText{"invalid args `request` for command `start_camera`: command start_camera missing required key "
                 "request"}},
      {"Run_workflow", "{}", false, ShellText{"Command Run_workflow not found"}},
      {"run_workflow ", "{}", false, ShellText{"Command run_workflow  not found"}},
      {"run_workflo", "{}", false, ShellText{"Command run_workflo not found"}},
      {"run_workflows", "{}", false, ShellText{"Command run_workflows not found"}},
      {"plugin:dialog|message", "{}", false, ShellText{"Command plugin:dialog|message not found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.body);
    // Created anew for each case and captured by value, so a stray reply from an earlier request
    // cannot be counted here.
    auto replies = std::make_shared<std::vector<Reply>>();
    // The result tells whether the name was found and not whether the command succeeded: refused
    // arguments still give true, and an unknown name gives false although a reply is sent.
    EXPECT_EQ(dispatcher.dispatch(c.name, c.body, ReplySink([replies](Reply r) { replies->push_back(std::move(r)); })),
              c.handled);
    // Serves both kinds of row, since an answer given in place already satisfies the condition,
    // while one sent through the queue is delivered by the pumping.
    ASSERT_TRUE(main.run_until([&] { return !replies->empty(); }));
    ASSERT_EQ(replies->size(), 1u);
    EXPECT_EQ(replies->front(), c.expected);
  }
  // Stopping first lets unfinished work end, so that a late lock event cannot slip in after the
  // trace is read. The case that matters is start_camera, whose row is marked for the lock.
  runtime.stop();
  // A locked row whose arguments do not read never takes the lock.
  EXPECT_EQ(trace.take(), std::vector<std::string>{});
}

TEST(Dispatcher, ReadsTheArgumentsOfEveryRowWithoutRunningIt) {
  // Every row with a required key refuses an empty object naming its first
  // key; rows without one (no keys, or only optional keys) accept it.
  const auto table = command_table();
  // The same index selects the row in both calls, so read_command_arguments has to use the order
  // of command_table.
  for (std::size_t i = 0; i < table.size(); ++i) {
    const CommandInfo& c = table[i];
    SCOPED_TRACE(c.name);
    const auto read = read_command_arguments(i, "{}");
    const auto args = c.arguments();
    // Keys are read in order and a missing optional one is accepted, so the first required key is
    // where an empty object must fail. For archive_historical_result that is `kind`, not `id`.
    const auto first_required = std::find_if(args.begin(), args.end(), [](const ArgumentInfo& a) { return !a.optional; });
    if (first_required == args.end()) {
      // Among the rows with keys, get_calibration_quality alone gets here, as both of its keys are
      // optional; the others have no keys.
      EXPECT_TRUE(read.has_value());
    } else {
      // Must end the test on failure, because the next line asks for the error of a result that
      // would then hold a value.
      ASSERT_FALSE(read.has_value());
      // The expected text comes from the shared helpers, so this checks which key and command are
      // named. The wording itself is fixed by the literal texts in the dispatcher test above.
      EXPECT_EQ(read.error().text, invalid_args(first_required->key, c.name, missing_key(c.name, first_required->key)).text);
    }
  }
}

}  // namespace
}  // namespace orvanel::commands
