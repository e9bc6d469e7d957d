#pragma once

// The Auto Measure workspace: measuring the current frame with a request's
// tools, previewing what one edge tool sees, exporting a measured result
// into its run folder under Pictures, showing that folder, and the
// repeatability test of one tool over several frames.

#include <string>

#include "orvanel/app/commands/frame.hpp"
#include "orvanel/app/commands/reply.hpp"
#include "orvanel/app/tasks/task.hpp"
#include "orvanel/records/auto_measurement.hpp"

namespace orvanel::commands::auto_measurement {

tasks::Task<Reply> run_auto_measurement(Call call, AutoMeasurementRunRequest request);
tasks::Task<Reply> preview_auto_measurement_edge(Call call, AutoMeasurementEdgePreviewRequest request);
tasks::Task<Reply> export_auto_measurement(Call call, AutoMeasurementExportRequest request,
                                           AutoMeasurementExportFormat format);
// Synchronous: shows the run's export folder.
Reply open_auto_measurement_output(const Call& call, std::string run_id);
tasks::Task<Reply> run_auto_measurement_repeatability(Call call, AutoMeasurementRepeatabilityRequest request);

}  // namespace orvanel::commands::auto_measurement
