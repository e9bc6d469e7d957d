// The unified job report: one folder with the results table, the PDF and the
// job document of the results the front end passes in.

#include <string>
#include <vector>

#include "orvanel/app/pdf_report.hpp"
#include "orvanel/app/report_files.hpp"
#include "orvanel/domain/format.hpp"
#include "report_bundles/steps.hpp"
#include "report_bundles/text_forms.hpp"

namespace orvanel::report_files {

namespace detail {
// "job_report.json": the request as given and the receipt of its export.
struct JobReportDocument {
  // The job document takes the receipt's schema version constant, so raising that constant changes
  // the version in this document and in the nested receipt together.
  std::uint32_t schema_version = kReportArtifactReceiptSchemaVersion;
  std::string report_id;
  std::uint64_t created_at_ms = 0;
  JobReportExportRequest request;
  // Copied in after the CSV and PDF steps, so the paths it holds belong to files that were
  // written.
  ReportArtifactReceipt artifacts;
};
}  // namespace detail

namespace {

using detail::enum_text;

// Presence is what counts, not content: an auto batch with an empty tool list passes. Receipts of
// earlier exports do not count, so a request holding just manual_measurement_artifacts is refused.
bool has_results(const JobReportExportRequest& request) {
  return request.inspection_result || !request.manual_measurement_results.empty() ||
         request.auto_measurement_result || request.workflow_result;
}

}  // namespace
}  // namespace orvanel::report_files

namespace orvanel::json {
// A specialisation must be declared before the first use that would instantiate the template, so
// it stands ahead of export_job_report, which writes this type.
template <>
struct Record<report_files::detail::JobReportDocument> {
  static constexpr std::string_view name = "JobReportDocument";
  static constexpr unsigned forms = kWritePretty;
  // Pairs JSON keys with members. A member added to the struct also needs an entry here, and
  // renaming a key changes the format that readers of the document see.
  static constexpr auto fields = std::tuple{
      field("schemaVersion", &report_files::detail::JobReportDocument::schema_version),
      field("reportId", &report_files::detail::JobReportDocument::report_id),
      field("createdAtMs", &report_files::detail::JobReportDocument::created_at_ms),
      field("request", &report_files::detail::JobReportDocument::request),
      field("artifacts", &report_files::detail::JobReportDocument::artifacts),
  };
};
}  // namespace orvanel::json

namespace orvanel::report_files {

// Builds rows in the fixed order inspection, manual, auto, workflow. An absent section adds no
// row. Each format string must fill the six header columns, leaving a column empty rather than
// dropping it.
std::string job_report_csv(const JobReportExportRequest& request) {
  std::string csv = "section,name,status,value,unit,evidence_id";
  // The line break goes in front of the row, so the header carries none and the single break added
  // before returning closes the last row, or the header if there are no rows.
  auto line = [&](std::string text) {
    csv += '\n';
    csv += text;
  };
  if (const auto& inspection = request.inspection_result) {
    line(fmt::format("inspection,reference inspection,{},{},percent,{}", enum_text(inspection->decision),
                     fixed_cell(inspection->difference_percent, 2), csv_field(inspection->evidence_context_id)));
  }
  for (const ManualMeasurementResult& result : request.manual_measurement_results) {
    // The first two fields are the value and its unit, by the order of the Field enum in
    // manual_metric_fields. Reordering that enum would put other data in this row and in the PDF
    // line.
    const auto fields = manual_metric_fields(result.metrics);
    line(fmt::format("manual,{},measured,{},{},{}", csv_field(result.label), csv_field(fields[0]),
                     csv_field(fields[1]), csv_field(result.evidence_id)));
  }
  if (const auto& batch = request.auto_measurement_result) {
    // Auto rows put the run id of the whole batch in the evidence_id column. It is prepared once
    // because all rows of the batch share it.
    const std::string run_id = csv_field(batch->run_id);
    for (const AutoMeasurementToolResult& tool : batch->results) {
      const std::string status = enum_text(tool.status);
      // A tool without values still gets one row, so its status is not lost. The three commas
      // after the status leave value and unit empty: "auto,name,status,,,run" is still six
      // columns.
      if (tool.values.empty()) line(fmt::format("auto,{},{},,,{}", csv_field(tool.tool_name), status, run_id));
      for (const AutoMeasurementValue& value : tool.values) {
        // A tool with two values gives two rows with the same status and run id, told apart by
        // "tool / label". The joined name goes through csv_field as a whole because it forms one
        // cell.
        line(fmt::format("auto,{},{},{},{},{}", csv_field(fmt::format("{} / {}", tool.tool_name, value.label)),
                         status, fixed_cell(value.value, 2), csv_field(value.unit), run_id));
      }
    }
  }
  if (const auto& workflow = request.workflow_result) {
    // The workflow status is a string from the result itself, so it goes through csv_field, unlike
    // the statuses above that come from enum_text.
    line(fmt::format("workflow,{},{},,,{}", csv_field(workflow->recipe_name), csv_field(workflow->overall_status),
                     csv_field(workflow->run_id)));
  }
  csv += '\n';
  return csv;
}

// The summary and the traceability part are always present and name what is missing. The two
// detail lists appear when there is something to list. Empty strings serve as spacer lines.
std::vector<std::string> job_report_pdf_lines(const JobReportExportRequest& request) {
  std::vector<std::string> lines;
  lines.push_back("Project: " + text_or_na(request.project_name));
  lines.push_back("Frame source: " + text_or_na(request.frame_source));
  lines.emplace_back();
  lines.emplace_back("Result summary");
  const auto& inspection = request.inspection_result;
  lines.push_back("Inspection: " + (inspection ? fmt::format("{} | {} ROI | {}% difference",
                                                             enum_text(inspection->decision), inspection->roi_count,
                                                             fixed_text(inspection->difference_percent, 3))
                                               : std::string("Not included")));
  // The manual results are a list and not an optional, so their absence reads as "0 result(s)"
  // instead of "Not included".
  lines.push_back(fmt::format("Manual Measurement: {} result(s)", request.manual_measurement_results.size()));
  const auto& batch = request.auto_measurement_result;
  // The counts are the ones stored in the batch, not recounted from batch->results, so they match
  // the detail list below as far as the batch itself is consistent.
  lines.push_back("Auto Measurement: " +
                  (batch ? fmt::format("{} measured | {} OK | {} NG | {} warning | {} error", batch->measured_count,
                                       batch->ok_count, batch->ng_count, batch->warning_count, batch->error_count)
                         : std::string("Not included")));
  const auto& workflow = request.workflow_result;
  lines.push_back("Workflow: " + (workflow ? workflow->overall_status : std::string("Not included")));
  if (!request.manual_measurement_results.empty()) {
    lines.emplace_back();
    lines.emplace_back("Manual Measurement results");
    for (const ManualMeasurementResult& result : request.manual_measurement_results) {
      const auto fields = manual_metric_fields(result.metrics);
      lines.push_back(fmt::format("{} | {} {}", result.label, fields[0], fields[1]));
    }
  }
  if (batch) {
    lines.emplace_back();
    lines.emplace_back("Auto Measurement results");
    for (const AutoMeasurementToolResult& tool : batch->results) {
      std::string values;
      // The separator goes before every value but the first, so two values read "a 1.000 mm | b
      // 2.000 mm". A tool without values leaves the last part of its line empty.
      for (std::size_t i = 0; i < tool.values.size(); ++i) {
        if (i > 0) values += " | ";
        const AutoMeasurementValue& value = tool.values[i];
        values += fmt::format("{} {} {}", value.label, fixed_text(value.value, 3), value.unit);
      }
      lines.push_back(fmt::format("{} | {} | {}", tool.tool_name, enum_text(tool.status), values));
    }
  }
  const std::string not_exported = "Not exported separately";
  lines.emplace_back();
  lines.emplace_back("Traceability");
  lines.push_back("Inspection evidence report: " +
                  (request.inspection_artifacts ? request.inspection_artifacts->report_id : not_exported));
  lines.push_back("Manual evidence report: " + (request.manual_measurement_artifacts
                                                    ? request.manual_measurement_artifacts->report_id
                                                    : not_exported));
  // Two things can be absent here, the workflow and its report id. The workflow is tested first,
  // since reading the id through an empty optional would be undefined.
  lines.push_back("Workflow evidence report: " +
                  (workflow && workflow->report_id ? *workflow->report_id : not_exported));
  return lines;
}

// Writes the JSON last because it contains the receipt with the paths of the other files. The
// first failing step ends the export with its error, and this function removes nothing written
// before it.
Expected<ReportBundle> export_job_report(FileSystem& fs, const std::filesystem::path& job_reports_folder,
                                         std::string_view report_id, std::uint64_t created_at_ms,
                                         const JobReportExportRequest& request) {
  // Tested before the folder is made, so a refused request leaves nothing on disk.
  if (!has_results(request)) {
    return fail(AppError::recoverable(
        "job_report_empty",
        "Run Inspection, Manual Measurement, Auto Measurement, or Workflow before exporting a Job Report."));
  }
  const std::filesystem::path folder = job_reports_folder / report_id;
  if (auto made = create_report_directory(fs, folder, "job_report_directory_failed", "create Job Report directory");
      !made) {
    return fail(made.error());
  }
  const std::filesystem::path json_path = folder / "job_report.json";
  // The receipt starts without CSV and PDF paths. Each is filled in after its write has succeeded,
  // so a file that was not asked for leaves its path unset.
  ReportArtifactReceipt receipt = steps::receipt(report_id, created_at_ms, folder, json_path);
  if (request.include_csv) {
    const std::filesystem::path path = folder / "job_results.csv";
    if (auto written = steps::write_csv(fs, path, job_report_csv(request), "job_report_csv"); !written) {
      return fail(written.error());
    }
    receipt.csv_path = display_path(path);
  }
  if (request.include_pdf) {
    const std::filesystem::path path = folder / "job_report.pdf";
    // This report is text alone, so it passes no evidence image and does not go through
    // steps::write_pdf, which needs a JPEG.
    auto pdf = pdf_report::build_text_pdf("ORVANEL Unified Job Report", job_report_pdf_lines(request), std::nullopt);
    if (!pdf) return fail(pdf.error());
    if (auto written = write_atomic(fs, path, std::span<const std::uint8_t>(*pdf), "job_report_pdf"); !written) {
      return fail(written.error());
    }
    receipt.pdf_path = display_path(path);
  }
  // The values follow the member order of JobReportDocument. The receipt is copied here, so later
  // changes to it would not reach the JSON.
  const detail::JobReportDocument document{kReportArtifactReceiptSchemaVersion, std::string(report_id), created_at_ms, request,
                                   receipt};
  if (auto written = write_json(fs, json_path, document, "job_report"); !written) return fail(written.error());
  return ReportBundle{std::move(receipt), folder};
}

}  // namespace orvanel::report_files
