/*
 * Binds each command name to its handler, its argument keys and the conditions it runs under, all
 * in the constant tuple kRows. Dispatcher::dispatch hands that tuple to dispatch_rows together
 * with the request, while command_table exposes the same rows as plain CommandInfo records.
 * read_command_arguments tries only the argument parsing of one row, without running its handler.
 * Since all three work from kRows, a command is added or changed by editing its row alone. The
 * position of a row doubles as its index in both the records and read_command_arguments.
 */
#include "orvanel/app/commands/handler.hpp"

#include <string>
#include <tuple>
#include <utility>

#include "orvanel/app/commands/archive.hpp"
#include "orvanel/app/commands/auto_measurement.hpp"
#include "orvanel/app/commands/batch.hpp"
#include "orvanel/app/commands/camera.hpp"
#include "orvanel/app/commands/camera_measurement.hpp"
#include "orvanel/app/commands/inspection.hpp"
#include "orvanel/app/commands/native_shell.hpp"
#include "orvanel/app/commands/project_recipe.hpp"
#include "orvanel/app/commands/report_export.hpp"
#include "orvanel/app/commands/workflow.hpp"
#include "orvanel/records/archive.hpp"
#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/batch.hpp"
#include "orvanel/records/common.hpp"
#include "orvanel/records/measurement.hpp"
#include "orvanel/records/project.hpp"
#include "orvanel/records/recipe.hpp"
#include "orvanel/records/reference_inspection.hpp"
#include "orvanel/records/report.hpp"
#include "orvanel/records/roi.hpp"
#include "orvanel/records/workflow.hpp"

namespace orvanel::commands {
namespace {

using tasks::TaskArea;
using std::optional;
using std::string;

// These short names fill the columns of the table below. The injection flags say what a handler
// receives through its Call, and a handler that dereferences call.state, such as
// inspection::evaluate_roi, needs a row with kState or kBoth. The argument keys in a row stand in
// the same order as its template types: evaluate_roi pairs "roi" with Roi and "settings" with
// BrightnessInspectionSettings. Where both types are string, as in open_batch_run_output, the
// compiler cannot notice swapped keys.
constexpr unsigned kState = kInjectState;
constexpr unsigned kApp = kInjectApp;
// The flags are separate bits, so OR asks for both the state and the app.
constexpr unsigned kBoth = kInjectState | kInjectApp;
// Rows with kLock ask for the operation lock. Among them are the commands that start or stop a
// camera, a batch or a workflow run, while listing cameras or projects goes without it.
constexpr bool kLock = true;
constexpr bool kNoLock = false;
// A row without an area has no task to name in a failure; escaped_error in frame.cpp answers
// command_failed when it gets none. Some asynchronous rows use it too, for example run_workflow.
constexpr std::optional<TaskArea> kNoArea;

// The command table: every row names its command's body.
constexpr auto kRows = std::tuple{
    SyncRow<string, string>{
        "open_report_output", kApp, kNoLock, kNoArea, {"reportKind", "reportId"}, &inspection::open_report_output},
    AsyncRow<JobReportExportRequest>{"export_job_report", kBoth, kNoLock, TaskArea::JobReport, {"request"},
                                     &inspection::export_job_report},
    AsyncRow<ManualMeasurementReportExportRequest>{
        "export_manual_measurement_report", kBoth, kNoLock, TaskArea::MeasurementReport, {"request"},
        &inspection::export_manual_measurement_report},
    AsyncRow<InspectionReportExportRequest>{
        "export_inspection_report", kBoth, kNoLock, TaskArea::InspectionReport, {"request"},
        &inspection::export_inspection_report},
    AsyncRow<ReferenceInspectionRequest>{"inspect_reference", kState, kNoLock, TaskArea::ReferenceInspection,
                                         {"request"}, &inspection::inspect_reference},
    AsyncRow<ReferenceCaptureRequest>{
        "capture_reference", kState, kNoLock, TaskArea::Reference, {"request"}, &inspection::capture_reference},
    AsyncRow<string>{"open_workflow_run_output", kBoth, kLock, TaskArea::WorkflowOpen, {"runId"},
                     &workflow::open_workflow_run_output},
    AsyncRow<>{"list_workflow_run_history", kState, kLock, TaskArea::WorkflowHistory, {},
               &workflow::list_workflow_run_history},
    AsyncRow<string, string>{"open_batch_run_output", kBoth, kNoLock, TaskArea::BatchRunOpen, {"batchId", "runId"},
                             &batch::open_batch_run_output},
    AsyncRow<string>{
        "open_batch_output", kBoth, kNoLock, TaskArea::BatchOpen, {"batchId"}, &batch::open_batch_output},
    AsyncRow<>{"end_batch", kState, kLock, TaskArea::BatchEnd, {}, &batch::end_batch},
    AsyncRow<BatchStartRequest>{"start_batch", kState, kLock, TaskArea::BatchStart, {"request"}, &batch::start_batch},
    AsyncRow<>{"get_batch_workspace", kState, kLock, TaskArea::BatchWorkspace, {}, &batch::get_batch_workspace},
    AsyncRow<WorkflowOperationReconciliationRequest>{
        "reconcile_workflow_operation", kState, kLock, kNoArea, {"request"}, &workflow::reconcile_workflow_operation},
    AsyncRow<WorkflowOperationAcknowledgementRequest>{"acknowledge_workflow_operation", kState, kLock, kNoArea,
                                                      {"request"}, &workflow::acknowledge_workflow_operation},
    AsyncRow<WorkflowRunRequest>{"run_workflow", kState, kLock, kNoArea, {"request"}, &workflow::run_workflow},
    SyncRow<RecipeDocument, bool>{
        "get_workflow_overview", kState, kNoLock, kNoArea, {"recipe", "latestResultIsStale"}, &project_recipe::get_workflow_overview},
    SyncRow<RecipeDocument>{"preview_recipe_execution", kState, kNoLock, kNoArea, {"recipe"}, &project_recipe::preview_recipe_execution},
    SyncRow<RecipeDocument>{"validate_recipe_setup", kState, kNoLock, kNoArea, {"recipe"}, &project_recipe::validate_recipe_setup},
    AsyncRow<RecipeSaveRequest>{"save_recipe", kState, kNoLock, TaskArea::Recipe, {"request"}, &project_recipe::save_recipe},
    AsyncRow<string>{"open_recipe_folder", kBoth, kNoLock, TaskArea::Recipe, {"recipeId"}, &project_recipe::open_recipe_folder},
    SyncRow<>{"recipe_file_picker_root", kState, kNoLock, kNoArea, {}, &project_recipe::recipe_file_picker_root},
    AsyncRow<string>{"import_recipe_file", kState, kNoLock, TaskArea::Recipe, {"recipePath"}, &project_recipe::import_recipe_file},
    AsyncRow<string>{"load_recipe", kState, kNoLock, TaskArea::Recipe, {"recipeId"}, &project_recipe::load_recipe},
    AsyncRow<>{"list_recipes", kState, kNoLock, TaskArea::Recipe, {}, &project_recipe::list_recipes},
    AsyncRow<ProjectSaveRequest>{"save_project", kState, kNoLock, TaskArea::Project, {"request"}, &project_recipe::save_project},
    SyncRow<>{"project_file_picker_root", kState, kNoLock, kNoArea, {}, &project_recipe::project_file_picker_root},
    AsyncRow<string>{"import_project_file", kState, kNoLock, TaskArea::Project, {"projectPath"}, &project_recipe::import_project_file},
    AsyncRow<string>{"load_project", kState, kNoLock, TaskArea::Project, {"projectId"}, &project_recipe::load_project},
    AsyncRow<>{"list_projects", kState, kNoLock, TaskArea::Project, {}, &project_recipe::list_projects},
    SyncRow<string>{
        "open_auto_measurement_output", kApp, kNoLock, kNoArea, {"runId"}, &auto_measurement::open_auto_measurement_output},
    AsyncRow<AutoMeasurementExportRequest, AutoMeasurementExportFormat>{
        "export_auto_measurement", kBoth, kNoLock, TaskArea::AutoMeasurementExport, {"request", "format"},
        &auto_measurement::export_auto_measurement},
    AsyncRow<AutoMeasurementRepeatabilityRequest>{"run_auto_measurement_repeatability", kState, kNoLock,
                                                  TaskArea::AutoMeasurementRepeatability, {"request"},
                                                  &auto_measurement::run_auto_measurement_repeatability},
    AsyncRow<AutoMeasurementEdgePreviewRequest>{
        "preview_auto_measurement_edge", kState, kNoLock, TaskArea::AutoMeasurementEdgePreview, {"request"},
        &auto_measurement::preview_auto_measurement_edge},
    AsyncRow<AutoMeasurementRunRequest>{
        "run_auto_measurement", kState, kNoLock, TaskArea::AutoMeasurement, {"request"},
        &auto_measurement::run_auto_measurement},
    SyncRow<optional<CalibrationInfo>, optional<Size>>{"get_calibration_quality", kInjectNone, kNoLock, kNoArea,
                                                       {"calibration", "currentFrameSize"},
                                                       &camera::get_calibration_quality},
    SyncRow<CalibrationRequest>{
        "calibrate_measurement", kState, kNoLock, kNoArea, {"request"}, &camera::calibrate_measurement},
    SyncRow<ManualMeasurementEvaluationRequest>{
        "evaluate_manual_measurement", kState, kNoLock, kNoArea, {"request"}, &camera::evaluate_manual_measurement},
    AsyncRow<Roi, BrightnessInspectionSettings>{
        "evaluate_roi", kState, kNoLock, TaskArea::Inspection, {"roi", "settings"}, &inspection::evaluate_roi},
    SyncRow<RoiFrameSizeUpdateRequest>{"update_rois_for_frame_size", kInjectNone, kNoLock, kNoArea, {"request"},
                                       &inspection::update_rois_for_frame_size},
    AsyncRow<>{"use_synthetic_source", kState, kLock, TaskArea::Camera, {}, &camera::stop_camera},
    AsyncRow<>{"save_snapshot", kBoth, kNoLock, TaskArea::Snapshot, {}, &camera::save_snapshot},
    AsyncRow<CameraControlUpdate>{"set_camera_control", kState, kLock, TaskArea::Camera, {"update"}, &camera::set_camera_control},
    AsyncRow<>{"list_camera_controls", kState, kNoLock, TaskArea::Camera, {}, &camera::list_camera_controls},
    AsyncRow<>{"stop_camera", kState, kLock, TaskArea::Camera, {}, &camera::stop_camera},
    AsyncRow<CameraRequest>{"start_camera", kState, kLock, TaskArea::Camera, {"request"}, &camera::start_camera},
    AsyncRow<string>{"list_camera_formats", kState, kNoLock, TaskArea::Camera, {"cameraId"}, &camera::list_camera_formats},
    AsyncRow<>{"list_cameras", kState, kNoLock, TaskArea::Camera, {}, &camera::list_cameras},
    AsyncRow<>{"initialize_camera_access", kBoth, kNoLock, TaskArea::CameraPermission, {}, &camera::initialize_camera_access},
    SyncRow<>{"get_camera_status", kState, kNoLock, kNoArea, {}, &camera::get_camera_status},
    SyncRow<>{"get_preview_frame", kState, kNoLock, kNoArea, {}, &camera::get_preview_frame},
    SyncRow<bool>{"set_preview_running", kState, kNoLock, kNoArea, {"running"}, &camera::set_preview_running},
    SyncRow<>{"get_system_status", kState, kNoLock, kNoArea, {}, &native_shell::get_system_status},
    SyncRow<>{"open_user_manual", kApp, kNoLock, kNoArea, {}, &native_shell::open_user_manual},
    AsyncRow<HistoricalResultKind, string>{
        "archive_historical_result", kState, kNoLock, TaskArea::HistoricalArchive, {"kind", "id"}, &archive::archive_historical_result},
    SyncRow<>{"list_historical_archives", kState, kNoLock, kNoArea, {}, &archive::list_historical_archives},
};

// Taken from the tuple, so the size of the record array follows the table when a row is added or
// removed.
constexpr std::size_t kRowCount = std::tuple_size_v<decltype(kRows)>;

// A synchronous row runs on the main thread: it can neither wait for the
// operation lock nor start a blocking step whose area would answer for it.
constexpr bool sync_rows_take_no_lock_and_have_no_area() {
  // Each row has its own type, so the table cannot be walked with an ordinary loop. std::apply
  // unpacks it into a parameter pack and the fold joins the test of each row with &&.
  return std::apply(
      [](const auto&... row) {
        // Asynchronous rows pass at once; a synchronous one passes only with kNoLock and kNoArea.
        // Giving get_camera_status kLock, for instance, makes the whole expression false.
        return ((std::remove_cvref_t<decltype(row)>::kind == CommandKind::Async ||
                 (!row.operation_lock && !row.area)) &&
                ...);
      },
      kRows);
}
// Checked while compiling, so a row that breaks the rule stops the build and never reaches the
// main thread.
static_assert(sync_rows_take_no_lock_and_have_no_area());

// Flattens a typed row into a CommandInfo, a single type that can sit in an array whatever the
// row's parameters are. The kind and the argument types come from the template parameters, the
// rest from the row's values.
template <CommandKind K, class... P>
CommandInfo info_of(const Row<K, P...>& row) {
  // The loop below writes one slot per parameter, so a third argument would need this limit and
  // the slots of CommandInfo to be looked at together.
  static_assert(sizeof...(P) <= 2, "a command reads at most two arguments");
  CommandInfo info;
  info.name = row.name;
  info.kind = K;
  info.injected = row.injected;
  info.operation_lock = row.operation_lock;
  info.area = row.area;
  info.bound = row.bound();
  // Type names and optional marks depend on the types alone and can be constants. The key is left
  // empty here because it comes from the row, a function parameter that cannot be used in a
  // constant expression. For a command without arguments the array has no elements.
  constexpr std::array<ArgumentInfo, sizeof...(P)> kTypes = {
      ArgumentInfo{{}, type_name<P>(), ParamTraits<P>::optional}...};
  // For evaluate_roi this fills slot 0 with the key "roi" and slot 1 with "settings". A row such
  // as list_cameras skips the loop, and slots from argument_count onwards keep their default
  // content, so readers must stop at that count.
  for (std::size_t i = 0; i < sizeof...(P); ++i) {
    info.argument_slots[i] = kTypes[i];
    info.argument_slots[i].key = row.keys[i];
  }
  info.argument_count = sizeof...(P);
  return info;
}

// The records are built on the first call and kept until the program ends. C++ makes the
// initialisation of a local static happen once, even when several threads arrive together.
const std::array<CommandInfo, kRowCount>& infos() {
  // The braces expand the pack from left to right, so record n describes row n of kRows.
  static const std::array<CommandInfo, kRowCount> table =
      std::apply([](const auto&... row) { return std::array<CommandInfo, kRowCount>{info_of(row)...}; }, kRows);
  return table;
}

}  // namespace

// The span stays valid after the call because it points into the static array of infos, not into a
// temporary.
std::span<const CommandInfo> command_table() { return infos(); }

// The rows keep their full types on this path, so the handler can be called with typed arguments,
// which a CommandInfo could not offer. The sink is moved along because it accepts a single reply.
bool Dispatcher::dispatch(std::string_view name, std::string_view body, ReplySink sink) const {
  return dispatch_rows(kRows, environment_, name, body, std::move(sink));
}

// Reports whether the body can be read as the arguments of the row at index, counted from 0: index
// 0 is open_report_output and index 1 export_job_report. The index must be below the number of
// rows, since a larger one matches nothing and leaves the initial success value in place.
std::expected<void, ShellText> read_command_arguments(std::size_t index, std::string_view body) {
  std::expected<void, ShellText> outcome;
  // Counts the rows as the fold below visits them; the comma operator guarantees table order.
  std::size_t i = 0;
  std::apply(
      [&](const auto&... row) {
        // Generic, because r has a different type for each row. The early return in it skips one
        // row, not the whole walk.
        auto check = [&](const auto& r) {
          // The increment belongs to the comparison, so it also happens for rows that are skipped.
          // With index 2 the first two calls return here and the third goes on to parse.
          if (i++ != index) return;
          // Successfully read arguments are thrown away; only the error text is kept.
          if (auto args = read_arguments(r, body); !args) outcome = std::unexpected(std::move(args.error()));
        };
        (check(row), ...);
      },
      kRows);
  return outcome;
}

}  // namespace orvanel::commands
