#pragma once

// Image and CSV document functions shared by the reference store and every
// report, and the files of the report bundles. The image and text helpers
// hold no state and touch no file; every file operation goes through the
// FileSystem seam given as its first argument.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvanel/app/file_system.hpp"
#include "orvanel/application/rgb_image.hpp"
#include "orvanel/domain/expected.hpp"
#include "orvanel/json/mapping.hpp"
#include "orvanel/records/measurement.hpp"
#include "orvanel/records/project.hpp"
#include "orvanel/records/reference_inspection.hpp"
#include "orvanel/records/report.hpp"
#include "orvanel/records/workflow.hpp"

namespace orvanel::report_files {

struct Colour {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

inline constexpr Colour kReferenceOutline{30, 220, 190};
inline constexpr int kReportJpegQuality = 88;

// JFIF JPEG at quality 88; a side outside 1-65535 is refused before the codec.
Expected<std::vector<std::uint8_t>> encode_rgb_image(const RgbImage& image);
// Bresenham from (x0, y0) to (x1, y1), both ends drawn, with a square brush:
// thickness 3 is 3 × 3 pixels around each point, 2 a single pixel. Pixels
// outside the image are skipped.
void draw_line(RgbImage& image, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, Colour colour,
               int thickness);
// Four thickness-3 lines along the ROI's outermost pixels; nothing for an
// empty ROI.
void draw_rect_outline(RgbImage& image, const Roi& roi, Colour colour);
// The image decoded, every ROI outlined in the reference colour, re-encoded.
Expected<std::vector<std::uint8_t>> annotated_reference_jpeg(std::span<const std::uint8_t> jpeg,
                                                             const std::vector<NamedRoi>& rois);
// A table number: empty for absent, NaN and infinities; else fixed with six
// decimals (exact, ties to even), trailing zeros and then a trailing point
// removed, so a tiny negative value reads "-0".
std::string format_number(std::optional<double> value);
// One CSV cell: quoted, with inner quotes doubled, only when it holds a
// comma, a double quote, CR or LF; never trimmed.
std::string csv_field(std::string_view text);
// The cells through csv_field, joined by "," and ended by one "\n".
std::string csv_row(std::span<const std::string> cells);
// The UTF-8 byte-order mark followed by the text.
std::vector<std::uint8_t> csv_document(std::string_view text);

// ---- Report bundle files -------------------------------------------------
//
// The report replace scheme: the content goes to ".{label}.{uuid}.tmp" beside
// the target (created exclusively, written through the 8192-byte buffer and
// synced), a file standing at the target (stat follows links) is parked as
// ".{label}.{uuid}.bak", the temporary file takes the target's name, and a
// failed publish puts the parked file back at once. No folder is synced and a
// temporary file is left behind after a failure. Error codes are the label
// plus "_path_invalid", "_directory_failed", "_write_failed",
// "_replace_failed" and "_json_failed".

inline constexpr std::string_view kReportImageLabel = "report_image";
inline constexpr std::string_view kInspectionResultLabel = "inspection_result";

// What a bundle writer answers: the receipt (display paths) and the real
// report folder, which the caller records the result manifest of.
struct ReportBundle {
  ReportArtifactReceipt receipt;
  std::filesystem::path folder;
};

Checked write_atomic(FileSystem& fs, const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                     std::string_view label);
Checked write_atomic(FileSystem& fs, const std::filesystem::path& target, std::string_view text,
                     std::string_view label);

// The pretty JSON text of the document and one "\n", through write_atomic.
// (The serialiser writes every record; it has no failure to report.)
template <class Document>
Checked write_json(FileSystem& fs, const std::filesystem::path& target, const Document& document,
                   std::string_view label = kInspectionResultLabel) {
  std::string text = json::write_pretty(document);
  text += '\n';
  return write_atomic(fs, target, text, label);
}

// Width × height × 3 in 64 bits: `report_frame_too_large` (fatal) when it
// overflows, `report_frame_invalid` when `byte_count` differs.
Checked check_rgb_frame(std::uint64_t byte_count, std::uint32_t width, std::uint32_t height);
// The checked frame as an image owning a copy of the bytes.
Expected<RgbImage> rgb_image(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height);
// rgb_image, encode_rgb_image, then write_atomic with "report_image".
Checked write_jpeg(FileSystem& fs, const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                   std::uint32_t width, std::uint32_t height);
// encode_rgb_image, then write_atomic with "report_image".
Checked write_rgb_image(FileSystem& fs, const std::filesystem::path& target, const RgbImage& image);
// The whole file; `report_evidence_read_failed` (recoverable) when it cannot
// be read.
Expected<std::vector<std::uint8_t>> read_evidence_jpeg(FileSystem& fs, const std::filesystem::path& path);
// mkdir -p of a report folder; a failure is the recoverable `code` with
// "Unable to {action} '{folder}': {cause}".
Checked create_report_directory(FileSystem& fs, const std::filesystem::path& folder, std::string_view code,
                                std::string_view action);

// The two faces of a number with a fixed count of decimals (exact, ties to
// even): a table cell is empty when the value is absent or not finite; a
// text line shows "NaN", "inf" or "-inf" for those.
std::string fixed_cell(std::optional<double> value, int decimals);
std::string fixed_text(double value, int decimals);
// A report line's text field: trimmed of White_Space, "N/A" when blank.
std::string text_or_na(std::string_view text);

// Rounds halves away from zero into the 32-bit range, saturating; NaN is 0.
std::int32_t round_to_i32(double value);

struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PixelPoint&) const = default;
};

// The closed polyline of a drawn circle: r = radius rounded (halves away);
// none when r is below 1; else n = max(8r, 48) segments (at most
// kMaxCircleSegments) and the n + 1 points (round(cos(2πi/n)·r) + round(cx),
// round(sin(2πi/n)·r) + round(cy)), i = 0 … n.
inline constexpr std::uint32_t kMaxCircleSegments = 1u << 21;
std::vector<PixelPoint> circle_points(double center_x, double center_y, double radius);
// A line from each point to the next.
void draw_polyline(RgbImage& image, std::span<const PixelPoint> points, Colour colour, int thickness);

// ---- Inspection report bundle -------------------------------------------

// ROI outlines by decision, and the NG pixels.
inline constexpr Colour kDecisionOk{86, 215, 170};
inline constexpr Colour kDecisionNg{245, 82, 73};
inline constexpr Colour kDecisionFailed{255, 190, 92};
inline constexpr Colour kNgPixel{255, 0, 0};
Colour decision_colour(ReferenceInspectionDecision decision);

// Writes the bundle into inspections_folder / report_id: the two raw frames,
// the annotated pair when asked, the CSV and PDF when asked, and the JSON
// document last. Both frames are checked against the result's frame size
// before the folder is made; files already written stay after a failure.
Expected<ReportBundle> export_inspection_report(FileSystem& fs, const std::filesystem::path& inspections_folder,
                                                std::string_view report_id, std::uint64_t created_at_ms,
                                                const InspectionReportExportRequest& request,
                                                std::span<const std::uint8_t> current_frame,
                                                std::span<const std::uint8_t> reference_frame);
// The frame with every ROI outlined at its configured place.
Expected<RgbImage> inspection_overlay(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                                      const std::vector<ReferenceRoiInspectionResult>& rois);
// Every ROI outlined at its aligned place (negative positions drawn from 0).
void draw_inspection_results(RgbImage& image, const std::vector<ReferenceRoiInspectionResult>& rois);
// Paints the NG mask red when an in-bounds ROI is NG; the image must have
// the result's frame size and the reference frame must be given.
Checked paint_inspection_ng_pixels(RgbImage& image, std::span<const std::uint8_t> current,
                                   std::optional<std::span<const std::uint8_t>> reference,
                                   const ReferenceInspectionResult& result);
// The 27-column ROI table, without byte-order mark.
std::string inspection_csv(std::string_view report_id, const InspectionReportExportRequest& request);
std::vector<std::string> inspection_pdf_lines(const InspectionReportExportRequest& request);

// ---- Manual measurement report bundle -----------------------------------

// Writes the bundle into measurements_folder / report_id: the raw frame, the
// annotated frame, CSV and PDF when asked, and the JSON document last.
Expected<ReportBundle> export_manual_measurement_report(FileSystem& fs,
                                                        const std::filesystem::path& measurements_folder,
                                                        std::string_view report_id, std::uint64_t created_at_ms,
                                                        const ManualMeasurementReportExportRequest& request,
                                                        std::span<const std::uint8_t> frame);
// The kind of the metrics as JSON names it ("line", "rectangle", …).
std::string_view manual_metric_kind(const ManualMeasurementMetrics& metrics);
// Twelve cells: value, unit, pixel distance, length, width, height, area,
// angle, radius, diameter, circumference, perimeter (two decimals, empty
// when not finite or not filled by the kind).
std::vector<std::string> manual_metric_fields(const ManualMeasurementMetrics& metrics);
// The 18-column measurement table, without byte-order mark.
std::string manual_measurement_csv(const ManualMeasurementReportExportRequest& request);
std::vector<std::string> manual_measurement_pdf_lines(const ManualMeasurementReportExportRequest& request);

namespace detail {
// The annotated image's drawing: the calibration line, then every result's
// geometry in list order.
void draw_manual_measurements(RgbImage& image, const ManualMeasurementReportExportRequest& request);
}  // namespace detail

// ---- Workflow run reports and job reports --------------------------------

// The switches of a run report and its creation time.
struct WorkflowReportOptions {
  std::uint64_t created_at_ms = 0;
  bool include_pdf = false;
  bool include_csv = false;
  bool include_annotated_image = false;
};

// Writes the report files of one run into its own folder (made by the first
// write): the raw frames, the reduced annotated images when asked, the CSV
// and the PDF. The receipt's id is the run id and its result document the
// run's; files already written stay after a failure.
Expected<ReportBundle> export_workflow_report(FileSystem& fs, const std::filesystem::path& run_folder,
                                              const WorkflowRunResult& run, std::span<const std::uint8_t> current_frame,
                                              std::uint32_t width, std::uint32_t height,
                                              std::optional<std::span<const std::uint8_t>> reference_frame,
                                              const WorkflowReportOptions& options);

// The longer side annotated run images are reduced to.
inline constexpr std::uint32_t kWorkflowPreviewMaxSide = 1920;

// The image itself when its longer side is at most 1920 pixels; else a copy
// reduced with a separable linear (triangle) filter so that the longer side
// is 1920, the other side rounded halves away and at least 1.
RgbImage workflow_preview_image(RgbImage image);
// Width and height from the image header alone; the fatal
// `report_evidence_dimensions_failed` when the bytes are no JPEG ("Unable to
// inspect report evidence image: ...") or its header cannot be read ("Unable
// to read report evidence image dimensions: ...").
Expected<Size> evidence_frame_size(std::span<const std::uint8_t> jpeg);
// One tool's geometry on the annotated run image, brush 3, in the colour of
// its status: the fitted edge lines (else the two edge positions across the
// finite edge points), the circle polyline, or the rectangle outline.
void draw_auto_measurement_geometry(RgbImage& image, const AutoMeasurementToolResult& tool);
// The text lines of the run's PDF, from the run header to the measurements.
std::vector<std::string> workflow_pdf_lines(const WorkflowRunResult& run);
// The run's results table without byte-order mark: steps, ROIs, tool values,
// validation, execution preview and the error, 11 columns.
std::string workflow_csv(const WorkflowRunResult& run);

// Writes the unified job report into job_reports_folder / report_id: the CSV
// and the PDF when asked, then "job_report.json". A request without any
// result fails with `job_report_empty` before anything is made.
Expected<ReportBundle> export_job_report(FileSystem& fs, const std::filesystem::path& job_reports_folder,
                                         std::string_view report_id, std::uint64_t created_at_ms,
                                         const JobReportExportRequest& request);
// One line per result, 6 columns, without byte-order mark.
std::string job_report_csv(const JobReportExportRequest& request);
std::vector<std::string> job_report_pdf_lines(const JobReportExportRequest& request);

}  // namespace orvanel::report_files
