#pragma once

// The areas of blocking work. A blocking step that dies (an exception escapes
// it, or a stopped pool drops it) is answered with its area's error; the
// placeholder of the message holds the description of what happened.

#include <cstdint>
#include <span>
#include <string_view>

#include "orvanel/records/common.hpp"

namespace orvanel::tasks {

enum class TaskArea : std::uint8_t {
  Camera,
  CameraPermission,
  Snapshot,
  Inspection,
  Reference,
  ReferenceInspection,
  AutoMeasurement,
  AutoMeasurementRepeatability,
  AutoMeasurementEdgePreview,
  AutoMeasurementExport,
  Project,
  Recipe,
  InspectionReport,
  MeasurementReport,
  JobReport,
  WorkflowReference,
  WorkflowExecution,
  WorkflowReport,
  WorkflowResult,
  WorkflowHistory,
  WorkflowOpen,
  BatchStart,
  BatchEnd,
  BatchWorkspace,
  BatchOpen,
  BatchRunOpen,
  HistoricalArchive,
};

struct TaskAreaInfo {
  TaskArea area;
  std::string_view code;
  std::string_view message;  // ends with the "{}" of the description
  bool recoverable;
};

// Every area, in the order of the enumeration.
std::span<const TaskAreaInfo> task_areas();
const TaskAreaInfo& task_area(TaskArea area);

// The area's error with `description` in its placeholder.
AppError task_failure(TaskArea area, std::string_view description);

}  // namespace orvanel::tasks
