#pragma once

// The report exports: an inspection, a set of manual measurements or a job
// written as a report bundle into a new folder under the results root, with
// the folder's result manifest recorded; and showing one report folder.
//
// The inspection and manual-measurement exports write what the core
// registered when the result was made, never the values the front end sends
// back: the request is bound to its registered evidence first, and the
// evidence's copies replace the sent results. A registry is locked only for
// the lookup and the copy; nothing is created before the blocking step.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvanel/app/commands/frame.hpp"
#include "orvanel/app/commands/reply.hpp"
#include "orvanel/app/tasks/task.hpp"
#include "orvanel/domain/expected.hpp"
#include "orvanel/records/archive.hpp"
#include "orvanel/records/report.hpp"

namespace orvanel {
class ShellServices;
}

namespace orvanel::commands::inspection {

// Where one new report goes: `<results root>/<kind folder>` and the report
// id "{kind}-{created_at_ms}-{8 hex}".
struct ReportTarget {
  std::filesystem::path kind_folder;
  std::string report_id;
  std::uint64_t created_at_ms = 0;
};
Expected<ReportTarget> new_report_target(ShellServices& app, HistoricalResultKind kind);

tasks::Task<Reply> export_inspection_report(Call call, InspectionReportExportRequest request);
tasks::Task<Reply> export_manual_measurement_report(Call call, ManualMeasurementReportExportRequest request);
tasks::Task<Reply> export_job_report(Call call, JobReportExportRequest request);

// Shows `<results root>/<kind folder>/<reportId>`: the id is checked before
// the kind, and the kind is matched exactly. Synchronous.
Reply open_report_output(const Call& call, std::string report_kind, std::string report_id);

}  // namespace orvanel::commands::inspection
