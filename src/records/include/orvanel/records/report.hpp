#pragma once

// Records of report exports: the three export requests, the receipt every
// export returns, and the short workflow run summary of a job report.
//
// The requests are command arguments and are read from a value tree only;
// the receipt is also read back from stored workflow run results by the
// streaming reader. No key of these records has a default, so an array form
// must hold exactly the record's key count.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "orvanel/json/mapping.hpp"
#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/common.hpp"
#include "orvanel/records/measurement.hpp"
#include "orvanel/records/project.hpp"
#include "orvanel/records/reference_inspection.hpp"

namespace orvanel {

// `schemaVersion` of every receipt the report writers produce. The reader
// accepts any value.
inline constexpr std::uint32_t kReportArtifactReceiptSchemaVersion = 1;

// What one report export wrote. Paths are display text (invalid UTF-8 of the
// real path replaced by U+FFFD); the writers keep the real paths themselves.
// Equality covers all eleven keys, an absent path equal only to an absent one:
// the Batch repository's duplicate check relies on it.
struct ReportArtifactReceipt {
  std::uint32_t schema_version = 0;
  std::string report_id;
  std::uint64_t created_at_ms = 0;
  std::string output_folder;
  std::string result_json_path;
  std::optional<std::string> current_raw_image_path;
  std::optional<std::string> reference_raw_image_path;
  std::optional<std::string> reference_annotated_image_path;
  std::optional<std::string> annotated_image_path;
  std::optional<std::string> csv_path;
  std::optional<std::string> pdf_path;
  bool operator==(const ReportArtifactReceipt&) const = default;
};

// The argument `request` of `export_inspection_report`.
struct InspectionReportExportRequest {
  std::string project_name;
  std::string frame_source;
  ReferenceAsset reference;
  ReferenceInspectionResult result;
  bool include_pdf = false;
  bool include_csv = false;
  bool include_annotated_image = false;
  bool operator==(const InspectionReportExportRequest&) const = default;
};

// The argument `request` of `export_manual_measurement_report`.
struct ManualMeasurementReportExportRequest {
  std::string project_name;
  std::string frame_source;
  Size frame_size;
  std::optional<CalibrationInfo> calibration;  // absent for pixel-only measurements
  std::vector<ManualMeasurementResult> results;
  bool include_pdf = false;
  bool include_csv = false;
  bool include_annotated_image = false;
  bool operator==(const ManualMeasurementReportExportRequest&) const = default;
};

// The latest workflow run as a job report shows it.
struct JobWorkflowResultSummary {
  std::string run_id;
  std::string recipe_name;
  std::string overall_status;  // copied as text, not read as an enumeration
  std::string output_folder;
  std::optional<std::string> report_id;
  bool operator==(const JobWorkflowResultSummary&) const = default;
};

// The argument `request` of `export_job_report`; also stored, pretty, as the
// member `request` of the job report's JSON file.
struct JobReportExportRequest {
  std::string project_name;
  std::string frame_source;
  std::optional<ReferenceInspectionResult> inspection_result;
  std::vector<ManualMeasurementResult> manual_measurement_results;  // required, may be empty
  std::optional<AutoMeasurementBatchResult> auto_measurement_result;
  std::optional<JobWorkflowResultSummary> workflow_result;
  std::optional<ReportArtifactReceipt> inspection_artifacts;
  std::optional<ReportArtifactReceipt> manual_measurement_artifacts;
  bool include_pdf = false;
  bool include_csv = false;
  bool operator==(const JobReportExportRequest&) const = default;
};

}  // namespace orvanel

namespace orvanel::json {

template <>
struct Record<ReportArtifactReceipt> {
  static constexpr std::string_view name = "ReportArtifactReceipt";
  static constexpr unsigned forms = kReadTree | kReadStream | kWriteCompact | kWritePretty;
  static constexpr auto fields = std::tuple{
      field("schemaVersion", &ReportArtifactReceipt::schema_version),
      field("reportId", &ReportArtifactReceipt::report_id),
      field("createdAtMs", &ReportArtifactReceipt::created_at_ms),
      field("outputFolder", &ReportArtifactReceipt::output_folder),
      field("resultJsonPath", &ReportArtifactReceipt::result_json_path),
      field("currentRawImagePath", &ReportArtifactReceipt::current_raw_image_path),
      field("referenceRawImagePath", &ReportArtifactReceipt::reference_raw_image_path),
      field("referenceAnnotatedImagePath", &ReportArtifactReceipt::reference_annotated_image_path),
      field("annotatedImagePath", &ReportArtifactReceipt::annotated_image_path),
      field("csvPath", &ReportArtifactReceipt::csv_path),
      field("pdfPath", &ReportArtifactReceipt::pdf_path),
  };
};
extern template struct Codec<ReportArtifactReceipt>;

template <>
struct Record<InspectionReportExportRequest> {
  static constexpr std::string_view name = "InspectionReportExportRequest";
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("projectName", &InspectionReportExportRequest::project_name),
      field("frameSource", &InspectionReportExportRequest::frame_source),
      field("reference", &InspectionReportExportRequest::reference),
      field("result", &InspectionReportExportRequest::result),
      field("includePdf", &InspectionReportExportRequest::include_pdf),
      field("includeCsv", &InspectionReportExportRequest::include_csv),
      field("includeAnnotatedImage", &InspectionReportExportRequest::include_annotated_image),
  };
};
extern template struct Codec<InspectionReportExportRequest>;

template <>
struct Record<ManualMeasurementReportExportRequest> {
  static constexpr std::string_view name = "ManualMeasurementReportExportRequest";
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("projectName", &ManualMeasurementReportExportRequest::project_name),
      field("frameSource", &ManualMeasurementReportExportRequest::frame_source),
      field("frameSize", &ManualMeasurementReportExportRequest::frame_size),
      field("calibration", &ManualMeasurementReportExportRequest::calibration),
      field("results", &ManualMeasurementReportExportRequest::results),
      field("includePdf", &ManualMeasurementReportExportRequest::include_pdf),
      field("includeCsv", &ManualMeasurementReportExportRequest::include_csv),
      field("includeAnnotatedImage", &ManualMeasurementReportExportRequest::include_annotated_image),
  };
};
extern template struct Codec<ManualMeasurementReportExportRequest>;

template <>
struct Record<JobWorkflowResultSummary> {
  static constexpr std::string_view name = "JobWorkflowResultSummary";
  static constexpr unsigned forms = kReadTree | kWritePretty;
  static constexpr auto fields = std::tuple{
      field("runId", &JobWorkflowResultSummary::run_id),
      field("recipeName", &JobWorkflowResultSummary::recipe_name),
      field("overallStatus", &JobWorkflowResultSummary::overall_status),
      field("outputFolder", &JobWorkflowResultSummary::output_folder),
      field("reportId", &JobWorkflowResultSummary::report_id),
  };
};
extern template struct Codec<JobWorkflowResultSummary>;

template <>
struct Record<JobReportExportRequest> {
  static constexpr std::string_view name = "JobReportExportRequest";
  static constexpr unsigned forms = kReadTree | kWritePretty;
  static constexpr auto fields = std::tuple{
      field("projectName", &JobReportExportRequest::project_name),
      field("frameSource", &JobReportExportRequest::frame_source),
      field("inspectionResult", &JobReportExportRequest::inspection_result),
      field("manualMeasurementResults", &JobReportExportRequest::manual_measurement_results),
      field("autoMeasurementResult", &JobReportExportRequest::auto_measurement_result),
      field("workflowResult", &JobReportExportRequest::workflow_result),
      field("inspectionArtifacts", &JobReportExportRequest::inspection_artifacts),
      field("manualMeasurementArtifacts", &JobReportExportRequest::manual_measurement_artifacts),
      field("includePdf", &JobReportExportRequest::include_pdf),
      field("includeCsv", &JobReportExportRequest::include_csv),
  };
};
extern template struct Codec<JobReportExportRequest>;

}  // namespace orvanel::json
