// The auto-measurement exports: the JSON document, the CSV table and the
// locked export sequence that records the file in its folder's manifest.

#include <array>
#include <cmath>
#include <mutex>

#include "orvanel/app/file_exports.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "orvanel/app/report_files.hpp"
#include "orvanel/domain/format.hpp"

namespace orvanel::file_exports {
namespace {

using std::filesystem::path;

// The 35 column names stand in the same order as the cells of append_auto_measurement_csv_row; a
// column added or moved here must be added or moved there too.
constexpr std::string_view kCsvHeader =
    "RunId,TimestampMs,RecipeName,FrameSource,FrameWidth,FrameHeight,ToolId,ToolName,ToolType,EvaluationMode,"
    "ResultStatus,ValueLabel,ResultValue,Unit,Pixels,Millimeters,ToleranceStatus,LowerLimit,UpperLimit,"
    "ToleranceUnit,FeatureQuality,OverallScore,RoiQuality,ImageQuality,RoiGuidance,Confidence,Trustworthiness,"
    "RepeatabilityStatus,RepeatabilitySampleCount,RepeatabilityRange,RepeatabilityStdDev,RepeatabilityUnit,Message,"
    "MainIssue,NextAction\n";

// A missing, infinite or NaN number gives an empty cell, so a reader can tell it from a real 0.
std::string two_decimals(std::optional<double> number) {
  if (!number || !std::isfinite(*number)) return {};
  return fmt::format("{:.2}", *number);
}

}  // namespace

std::string csv_escape(std::string_view text) { return report_files::csv_field(text); }

// A null value stands for a tool without values: its value and tolerance cells stay empty while
// the tool's own cells are filled.
void append_auto_measurement_csv_row(std::string& text, const AutoMeasurementExportRequest& request,
                                     const AutoMeasurementToolResult& tool, const AutoMeasurementValue* value) {
  const AutoMeasurementBatchResult& batch = request.result;
  const AutoMeasurementDiagnostics& diagnostics = tool.diagnostics;
  const auto& repeatability = diagnostics.repeatability;
  // The cells match kCsvHeader by position alone. An initialiser too many does not compile, but
  // one too few compiles and leaves an empty cell at the end of the row.
  std::array<std::string, 35> cells{
      batch.run_id,
      std::to_string(batch.created_at_ms),
      request.recipe_name,
      request.frame_source,
      std::to_string(batch.frame_size.width),
      std::to_string(batch.frame_size.height),
      tool.tool_id,
      tool.tool_name,
      enum_text(tool.tool_type),
      tool.evaluation_mode == AutoMeasurementEvaluationMode::ToleranceCheck ? "tolerance-check" : "measure-only",
      enum_text(tool.status),
      value ? value->label : "",
      value ? two_decimals(value->value) : "",
      value ? value->unit : "",
      value ? two_decimals(value->pixels) : "",
      value ? two_decimals(value->millimeters) : "",
      value ? enum_text(value->tolerance.status) : "",
      value ? two_decimals(value->tolerance.lower_limit) : "",
      value ? two_decimals(value->tolerance.upper_limit) : "",
      value ? value->tolerance.unit : "",
      enum_text(tool.quality.level),
      report_files::format_number(tool.quality.score),
      enum_text(diagnostics.roi_quality.status),
      enum_text(diagnostics.image_quality.status),
      enum_text(diagnostics.roi_guidance.status),
      enum_text(diagnostics.confidence.level),
      enum_text(diagnostics.trustworthiness.status),
      repeatability ? enum_text(repeatability->quality) : "",
      repeatability ? std::to_string(repeatability->valid_runs) : "",
      repeatability ? two_decimals(repeatability->range) : "",
      repeatability ? two_decimals(repeatability->std_dev) : "",
      repeatability ? repeatability->unit : "",
      tool.message,
      diagnostics.trustworthiness.main_issue,
      diagnostics.trustworthiness.next_action,
  };
  text += report_files::csv_row(cells);
}

// Writes one row per value, repeating the run and tool cells. Tools with 0 and 2 values give 1 + 2
// = 3 rows below the header.
std::vector<std::uint8_t> auto_measurement_csv(const AutoMeasurementExportRequest& request) {
  std::string text(kCsvHeader);
  for (const AutoMeasurementToolResult& tool : request.result.results) {
    // A tool that measured nothing still gets one row, so its status and message are not lost.
    if (tool.values.empty()) {
      append_auto_measurement_csv_row(text, request, tool, nullptr);
    }
    for (const AutoMeasurementValue& value : tool.values) append_auto_measurement_csv_row(text, request, tool, &value);
  }
  // The document step is applied once, to the finished text, not to single rows.
  return report_files::csv_document(text);
}

// Writes the file but neither takes the manifest mutex nor records the file;
// export_auto_measurement does both around this call. The returned path tells it which folder to
// record.
Expected<AutoMeasurementExport> write_auto_measurement_export(FileSystem& fs, const path& exports_folder,
                                                              const AutoMeasurementExportRequest& request,
                                                              AutoMeasurementExportFormat format) {
  // The run id becomes a folder name, so it is checked before the path is built.
  auto run_id = safe_run_id(request.result.run_id);
  if (!run_id) return fail(std::move(run_id.error()));
  const path folder = exports_folder / *run_id;
  if (auto made = create_directories(fs, folder); !made) {
    return fail(AppError::recoverable("auto_measurement_export_directory_failed",
                                      fmt::format("Unable to create Auto Measurement export directory '{}': {}",
                                                  display_path(folder), made.error().text())));
  }
  const bool json = format == AutoMeasurementExportFormat::Json;
  std::vector<std::uint8_t> bytes;
  // Both formats end up as bytes, so one write call and one error path serve the two of them.
  if (json) {
    const std::string text = json::write_pretty(request);
    bytes.assign(text.begin(), text.end());
  } else {
    bytes = auto_measurement_csv(request);
  }
  // The name depends on the format alone, so a repeated export of the same run goes to the same
  // path, and the JSON and CSV files lie side by side.
  const std::string_view name = json ? kAutoMeasurementJsonName : kAutoMeasurementCsvName;
  const path file = folder / std::string(name);
  if (auto written = durable::write_bytes_atomic(fs, file, bytes, json ? kAutoMeasurementJsonKind
                                                                      : kAutoMeasurementCsvKind);
      !written) {
    return fail(AppError::recoverable(
        "auto_measurement_export_write_failed",
        fmt::format("Unable to write Auto Measurement export '{}': {}", display_path(file), written.error().message)));
  }
  // This moves the run id out. The folder path was built from it earlier, and nothing may read it
  // after this point.
  AutoMeasurementExportReceipt receipt{format, display_path(file), std::string(name), std::move(*run_id),
                                       unix_time_ms()};
  return AutoMeasurementExport{std::move(receipt), file};
}

// Writes first and records second, so the manifest is not told of a file that failed to be
// written. If recording fails, the written file stays in the folder and the caller still gets the
// error.
Expected<AutoMeasurementExportReceipt> export_auto_measurement(FileSystem& fs, const path& exports_folder,
                                                               const AutoMeasurementExportRequest& request,
                                                               AutoMeasurementExportFormat format) {
  // Held across the write and the record, so no other holder of this mutex comes between the two
  // steps.
  const std::lock_guard lock(historical_archive::manifest_mutex());
  auto exported = write_auto_measurement_export(fs, exports_folder, request, format);
  if (!exported) return fail(std::move(exported.error()));
  // The parent of the written file is the run's own folder, one level below exports_folder, and
  // that is the folder recorded.
  const auto folder = parent_folder(exported->file);
  if (!folder) return fail(AppError::fatal("auto_export_path_invalid", "Export directory is missing."));
  // Only the file just written is passed on, by its bare name.
  const std::array<std::string, 1> names{exported->receipt.filename};
  if (auto recorded = historical_archive::record_bundle_locked(fs, *folder, names); !recorded) {
    return fail(std::move(recorded.error()));
  }
  // The receipt is part of a local object, which a plain return would copy; the move has to be
  // spelled out.
  return std::move(exported->receipt);
}

}  // namespace orvanel::file_exports
