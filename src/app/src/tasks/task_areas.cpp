/*
 * Maps each task area to an error code, a message pattern and a recoverable flag, and builds the
 * error for a task that failed unexpectedly. The data is one constant table whose row order must
 * equal the order of the TaskArea enumeration, because lookup is plain indexing. A compile-time
 * check enforces that order, and task_failure reads its row through the same lookup as other
 * callers.
 */
#include "orvanel/app/tasks/task_areas.hpp"

#include <array>

#include "orvanel/domain/format.hpp"

namespace orvanel::tasks {
namespace {

// Each row holds the area, the code, the message with one {} for the description, and whether the
// error is recoverable. HistoricalArchive is the only recoverable one. A new row goes at the
// position its enumerator has, not simply at the end.
constexpr std::array kAreas = {
    TaskAreaInfo{TaskArea::Camera, "camera_task_failed", "The camera task stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::CameraPermission, "camera_permission_task_failed",
                 "The camera permission task stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::Snapshot, "snapshot_task_failed", "The snapshot writer stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::Inspection, "inspection_task_failed", "The inspection task stopped unexpectedly: {}",
                 false},
    TaskAreaInfo{TaskArea::Reference, "reference_task_failed", "The reference task stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::ReferenceInspection, "reference_inspection_task_failed",
                 "The reference inspection task stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::AutoMeasurement, "auto_measurement_task_failed",
                 "The Auto Measurement task stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::AutoMeasurementRepeatability, "auto_measurement_repeatability_task_failed",
                 "A Repeatability sample stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::AutoMeasurementEdgePreview, "auto_measurement_edge_preview_task_failed",
                 "The Edge Preview task stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::AutoMeasurementExport, "auto_measurement_export_task_failed",
                 "The Auto Measurement export task stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::Project, "project_task_failed", "The project task stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::Recipe, "recipe_task_failed", "The recipe task stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::InspectionReport, "inspection_report_task_failed",
                 "Inspection report generation stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::MeasurementReport, "measurement_report_task_failed",
                 "Measurement report generation stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::JobReport, "job_report_task_failed", "Job Report generation stopped unexpectedly: {}",
                 false},
    TaskAreaInfo{TaskArea::WorkflowReference, "workflow_reference_task_failed",
                 "Workflow reference loading stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::WorkflowExecution, "workflow_execution_task_failed",
                 "Workflow execution stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::WorkflowReport, "workflow_report_task_failed",
                 "Workflow report generation stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::WorkflowResult, "workflow_result_task_failed",
                 "Workflow result persistence stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::WorkflowHistory, "workflow_history_task_failed",
                 "Workflow history loading stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::WorkflowOpen, "workflow_open_task_failed",
                 "Workflow output lookup stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::BatchStart, "batch_start_task_failed", "Batch start stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::BatchEnd, "batch_end_task_failed", "Batch completion stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::BatchWorkspace, "batch_workspace_task_failed",
                 "Batch workspace loading stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::BatchOpen, "batch_open_task_failed", "Batch output lookup stopped unexpectedly: {}",
                 false},
    TaskAreaInfo{TaskArea::BatchRunOpen, "batch_run_open_task_failed",
                 "Batch run output lookup stopped unexpectedly: {}", false},
    TaskAreaInfo{TaskArea::HistoricalArchive, "historical_archive_invalid", "Historical archive task failed: {}",
                 true},
};

// Compares each row's enumerator value with its index. Swapping the Camera and CameraPermission
// rows, for instance, would give 1 at index 0 and stop the build. It looks at the rows that exist,
// so an enumerator added at the end of TaskArea needs its row added by hand.
constexpr bool in_enumeration_order() {
  for (std::size_t i = 0; i < kAreas.size(); ++i)
    if (static_cast<std::size_t>(kAreas[i].area) != i) return false;
  return true;
}
static_assert(in_enumeration_order());

}  // namespace

// The table has static storage, so the span stays valid for the life of the program.
std::span<const TaskAreaInfo> task_areas() { return kAreas; }

// No bounds check: the value must be a real enumerator with a row. Snapshot has the value 2 and so
// reads the third row.
const TaskAreaInfo& task_area(TaskArea area) { return kAreas[static_cast<std::size_t>(area)]; }

AppError task_failure(TaskArea area, std::string_view description) {
  const TaskAreaInfo& info = task_area(area);
  // For Camera and the description "disk full" this gives "The camera task stopped unexpectedly:
  // disk full".
  std::string message = fmt::format(info.message, description);
  // The row alone decides between the two kinds of error; the description has no influence on it.
  return info.recoverable ? AppError::recoverable(std::string(info.code), std::move(message))
                          : AppError::fatal(std::string(info.code), std::move(message));
}

}  // namespace orvanel::tasks
