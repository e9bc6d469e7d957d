// The inspection report bundle: the raw and annotated frames, the ROI table,
// the PDF and the JSON document of one reference inspection.

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "orvanel/app/report_files.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/reference_inspection.hpp"
#include "orvanel/domain/text.hpp"
#include "report_bundles/steps.hpp"

namespace orvanel::report_files::documents {

// The content of "inspection_result.json".
struct InspectionReportDocument {
  std::uint32_t schema_version = 1;
  std::string report_id;
  std::uint64_t created_at_ms = 0;
  std::string project_name;
  std::string frame_source;
  ReferenceAsset reference;
  ReferenceInspectionResult result;
  ReportArtifactReceipt artifacts;
};

}  // namespace orvanel::report_files::documents

namespace orvanel::json {

// Ties each JSON key to a member of the document. The keys are spelled out separately from the
// member names, so renaming a member leaves the written file unchanged, while changing a key
// alters its format.
template <>
struct Record<report_files::documents::InspectionReportDocument> {
  using Document = report_files::documents::InspectionReportDocument;
  static constexpr std::string_view name = "InspectionReportDocument";
  static constexpr unsigned forms = kWritePretty;
  static constexpr auto fields = std::tuple{
      field("schemaVersion", &Document::schema_version),
      field("reportId", &Document::report_id),
      field("createdAtMs", &Document::created_at_ms),
      field("projectName", &Document::project_name),
      field("frameSource", &Document::frame_source),
      field("reference", &Document::reference),
      field("result", &Document::result),
      field("artifacts", &Document::artifacts),
  };
};

}  // namespace orvanel::json

namespace orvanel::report_files {
namespace {

using std::filesystem::path;

// Takes the text from the JSON mapping, so CSV and PDF show a decision with the same spelling as
// the JSON file.
std::string enum_text(ReferenceInspectionDecision decision) { return std::string(json::json_string(decision)); }

// The aligned position is signed and can fall left of or above the frame, while Roi is unsigned.
// Negative values become 0: an aligned_x of -5 would otherwise wrap to 4294967291. Width and
// height are kept as they are.
Roi aligned_roi(const ReferenceRoiInspectionResult& roi) {
  return Roi{static_cast<std::uint32_t>(std::max(roi.aligned_x, 0)),
             static_cast<std::uint32_t>(std::max(roi.aligned_y, 0)), roi.roi.width, roi.roi.height};
}

}  // namespace

Colour decision_colour(ReferenceInspectionDecision decision) {
  switch (decision) {
    case ReferenceInspectionDecision::Ok: return kDecisionOk;
    case ReferenceInspectionDecision::Ng: return kDecisionNg;
    case ReferenceInspectionDecision::Failed: return kDecisionFailed;
  }
  // Reached only by a value outside the three enumerators, which is drawn as failed instead of
  // leaving the function without a result.
  return kDecisionFailed;
}

// Builds a new image from the frame bytes and outlines each ROI at its original, unaligned
// position, coloured by its decision. That fits the reference frame, where the ROIs have not
// shifted; draw_inspection_results is the counterpart for the current frame. A frame that cannot
// be turned into an image returns the error.
Expected<RgbImage> inspection_overlay(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                                      const std::vector<ReferenceRoiInspectionResult>& rois) {
  auto image = rgb_image(bytes, width, height);
  if (!image) return image;
  for (const ReferenceRoiInspectionResult& roi : rois) draw_rect_outline(*image, roi.roi, decision_colour(roi.decision));
  return image;
}

// Outlines the ROIs where alignment found them, directly on the given image, so the boxes follow
// the part in the current frame.
void draw_inspection_results(RgbImage& image, const std::vector<ReferenceRoiInspectionResult>& rois) {
  for (const ReferenceRoiInspectionResult& roi : rois) {
    draw_rect_outline(image, aligned_roi(roi), decision_colour(roi.decision));
  }
}

// Recolours the pixels that the NG mask marks, working in place on image. The mask is computed
// again from the reference and current frames together with the result, so both frames must be the
// ones that were inspected. Any error is returned before the first pixel is changed.
Checked paint_inspection_ng_pixels(RgbImage& image, std::span<const std::uint8_t> current,
                                   std::optional<std::span<const std::uint8_t>> reference,
                                   const ReferenceInspectionResult& result) {
  // An ROI outside the frame has no pixels to mark, so it does not count even when its decision is
  // NG. Without a countable ROI the function succeeds at once, and neither the size nor the
  // reference is checked.
  const bool any_ng = std::any_of(result.roi_results.begin(), result.roi_results.end(), [](const auto& roi) {
    return roi.decision == ReferenceInspectionDecision::Ng && !roi.out_of_bounds;
  });
  if (!any_ng) return {};
  // Mask entries are matched to pixels by index alone, so an image of another size would be
  // coloured in the wrong places.
  if (image.width != result.frame_size.width || image.height != result.frame_size.height) {
    return fail(AppError::recoverable("inspection_evidence_size_mismatch",
                                      "Inspection evidence dimensions do not match the result."));
  }
  if (!reference) {
    return fail(AppError::recoverable("inspection_reference_evidence_missing",
                                      "NG highlighting requires the original reference evidence."));
  }
  auto mask = reference_inspection::reference_inspection_ng_mask(*reference, current, result);
  if (!mask) return fail(mask.error());
  // Three bytes make one pixel, so the smaller of the mask length and a third of the byte count
  // keeps both indexes in range.
  const std::size_t pixels = std::min(mask->size(), image.pixels.size() / 3u);
  for (std::size_t i = 0; i < pixels; ++i) {
    if ((*mask)[i] == 0) continue;
    // Pixel i starts at byte 3 * i: for i = 10 the red, green and blue bytes are 30, 31 and 32.
    image.pixels[i * 3u] = kNgPixel.r;
    image.pixels[i * 3u + 1u] = kNgPixel.g;
    image.pixels[i * 3u + 2u] = kNgPixel.b;
  }
  return {};
}

// Gives one row per ROI under a fixed header. Report, reference and alignment values are repeated
// in every row, so each row can be read alone. A result without ROIs yields just the header.
std::string inspection_csv(std::string_view report_id, const InspectionReportExportRequest& request) {
  // These 27 names and the 27 cells below are matched by position only. A new column must be put
  // at the same place in both lists, or the values after it shift under the wrong names.
  static const std::vector<std::string> header{
      "ReportId",         "ReferenceId",      "ProjectName",       "FrameSource",         "RoiId",
      "RoiName",          "X",                "Y",                 "Width",               "Height",
      "AlignedX",         "AlignedY",         "LocalOffsetX",      "LocalOffsetY",        "LocalMatchScore",
      "LocalRefinementStatus", "DifferencePercent", "ThresholdPercent", "DifferencePixels", "TotalPixels",
      "OutOfBounds",      "FailureReason",    "Decision",          "AlignmentStatus",     "AlignmentOffsetX",
      "AlignmentOffsetY", "AlignmentScore"};
  const ReferenceInspectionResult& result = request.result;
  std::string csv = csv_row(header);
  for (const ReferenceRoiInspectionResult& roi : result.roi_results) {
    const std::vector<std::string> cells{std::string(report_id),
                                         result.reference_id,
                                         request.project_name,
                                         request.frame_source,
                                         roi.roi_id,
                                         roi.roi_name,
                                         std::to_string(roi.roi.x),
                                         std::to_string(roi.roi.y),
                                         std::to_string(roi.roi.width),
                                         std::to_string(roi.roi.height),
                                         std::to_string(roi.aligned_x),
                                         std::to_string(roi.aligned_y),
                                         std::to_string(roi.local_offset_x),
                                         std::to_string(roi.local_offset_y),
                                         format_number(roi.local_match_score),
                                         roi.local_refinement_status,
                                         fixed_cell(roi.difference_percent, 2),
                                         fixed_cell(roi.threshold_percent, 2),
                                         std::to_string(roi.difference_pixels),
                                         std::to_string(roi.total_pixels),
                                         roi.out_of_bounds ? "true" : "false",
                                         roi.failure_reason.value_or(""),
                                         enum_text(roi.decision),
                                         result.alignment_status,
                                         std::to_string(result.alignment_offset_x),
                                         std::to_string(result.alignment_offset_y),
                                         format_number(result.alignment_score)};
    csv += csv_row(cells);
  }
  return csv;
}

// Produces the PDF text as a summary block, an empty line, a heading and then one line per ROI.
// The wording is for people, so numbers are rounded and blank project or source names go through
// text_or_na.
std::vector<std::string> inspection_pdf_lines(const InspectionReportExportRequest& request) {
  const ReferenceInspectionResult& result = request.result;
  std::vector<std::string> lines{
      fmt::format("Project: {}", text_or_na(request.project_name)),
      fmt::format("Frame source: {}", text_or_na(request.frame_source)),
      fmt::format("Reference ID: {}", result.reference_id),
      fmt::format("Frame: {} x {}", result.frame_size.width, result.frame_size.height),
      fmt::format("Final result: {}", enum_text(result.decision)),
      fmt::format("ROI count: {} | NG: {} | Failed: {}", result.roi_count, result.ng_count, result.failed_count),
      fmt::format("Difference: {}% | inspected pixels: {}", fixed_text(result.difference_percent, 3),
                  result.inspected_pixels),
      fmt::format("Threshold: {}% | pixel threshold: {} | noise reduction: {}",
                  fixed_text(result.comparison.difference_threshold_percent, 3),
                  static_cast<unsigned>(result.comparison.pixel_threshold),
                  result.comparison.noise_reduction_enabled ? "true" : "false"),
      fmt::format("Alignment: {} | offset: {}, {} | score: {}", result.alignment_status, result.alignment_offset_x,
                  result.alignment_offset_y, format_number(result.alignment_score)),
      "",
      "ROI results",
  };
  for (const ReferenceRoiInspectionResult& roi : result.roi_results) {
    // A sample line would read "Pad 1 | <decision> | diff 1.250% / 2.000% | aligned 40,12 | local
    // 1,0 " followed by the failure reason, if there is one. The two percentages are the measured
    // difference and the ROI's own threshold.
    lines.push_back(fmt::format("{} | {} | diff {}% / {}% | aligned {},{} | local {},{} {}", roi.roi_name,
                                enum_text(roi.decision), fixed_text(roi.difference_percent, 3),
                                fixed_text(roi.threshold_percent, 3), roi.aligned_x, roi.aligned_y,
                                roi.local_offset_x, roi.local_offset_y, roi.failure_reason.value_or("")));
  }
  lines.emplace_back("");
  lines.emplace_back("Full precision data and artifact paths are in JSON/CSV.");
  return lines;
}

// Writes one inspection's report folder and returns its receipt. The order is: check both frames,
// create the folder, write the raw images, then the optional annotated images, CSV and PDF, and
// finally the JSON document that lists them. The first failure ends the export and is returned, so
// a bundle comes back only when every requested file was written.
Expected<ReportBundle> export_inspection_report(FileSystem& fs, const path& inspections_folder,
                                                std::string_view report_id, std::uint64_t created_at_ms,
                                                const InspectionReportExportRequest& request,
                                                std::span<const std::uint8_t> current_frame,
                                                std::span<const std::uint8_t> reference_frame) {
  const std::uint32_t width = request.result.frame_size.width;
  const std::uint32_t height = request.result.frame_size.height;
  // Both frames are checked against the result's frame size before the folder is created, so
  // unsuitable input leaves nothing on disk. The later steps use this same width and height for
  // both frames.
  if (auto checked = check_rgb_frame(current_frame.size(), width, height); !checked) return fail(checked.error());
  if (auto checked = check_rgb_frame(reference_frame.size(), width, height); !checked) return fail(checked.error());

  const path folder = inspections_folder / std::string(report_id);
  if (auto made = create_report_directory(fs, folder, "inspection_report_directory_failed",
                                          "create inspection report directory");
      !made) {
    return fail(made.error());
  }
  // The paths are all formed up front, including those of files the request leaves out; the flags
  // decide below which are written and shown.
  const path current_raw = folder / "current_raw.jpg";
  const path reference_raw = folder / "reference_raw.jpg";
  const path reference_annotated = folder / "reference_annotated.jpg";
  const path difference_highlight = folder / "difference_highlight.jpg";
  const path csv_file = folder / "inspection_results.csv";
  const path pdf_file = folder / "inspection_report.pdf";
  const path json_file = folder / "inspection_result.json";

  // The two raw frames are written whatever the flags say, so the evidence is kept even in the
  // smallest report.
  if (auto written = write_jpeg(fs, current_raw, current_frame, width, height); !written) return fail(written.error());
  if (auto written = write_jpeg(fs, reference_raw, reference_frame, width, height); !written) {
    return fail(written.error());
  }
  if (request.include_annotated_image) {
    // The two pictures differ in base and position: the overlay shows the reference frame with the
    // original ROIs, the highlight shows the current frame with NG pixels and aligned ROIs. Both
    // are finished in memory before either is written, so a failed painting step leaves neither
    // file.
    auto overlay = inspection_overlay(reference_frame, width, height, request.result.roi_results);
    if (!overlay) return fail(overlay.error());
    auto highlight = rgb_image(current_frame, width, height);
    if (!highlight) return fail(highlight.error());
    if (auto painted = paint_inspection_ng_pixels(*highlight, current_frame, reference_frame, request.result);
        !painted) {
      return fail(painted.error());
    }
    // Outlines come after the pixel colouring; in the other order, marked pixels would cover parts
    // of the boxes.
    draw_inspection_results(*highlight, request.result.roi_results);
    if (auto written = write_rgb_image(fs, reference_annotated, *overlay); !written) return fail(written.error());
    if (auto written = write_rgb_image(fs, difference_highlight, *highlight); !written) return fail(written.error());
  }
  if (request.include_csv) {
    if (auto written = steps::write_csv(fs, csv_file, inspection_csv(report_id, request), "inspection_csv");
        !written) {
      return fail(written.error());
    }
  }
  if (request.include_pdf) {
    if (auto written = steps::write_pdf(fs, pdf_file,
                                        request.include_annotated_image ? difference_highlight : current_raw,
                                        "ORVANEL Inspection Report", inspection_pdf_lines(request), width, height,
                                        "inspection_pdf");
        !written) {
      return fail(written.error());
    }
  }

  // The receipt is filled after the artifacts are written, and each optional path depends on the
  // same flag that guarded its write. Change a flag in one place and the other must follow, or the
  // receipt would disagree with the folder.
  ReportArtifactReceipt receipt = steps::receipt(report_id, created_at_ms, folder, json_file);
  receipt.current_raw_image_path = display_path(current_raw);
  receipt.reference_raw_image_path = display_path(reference_raw);
  receipt.reference_annotated_image_path = steps::shown_if(request.include_annotated_image, reference_annotated);
  receipt.annotated_image_path = steps::shown_if(request.include_annotated_image, difference_highlight);
  receipt.csv_path = steps::shown_if(request.include_csv, csv_file);
  receipt.pdf_path = steps::shown_if(request.include_pdf, pdf_file);

  // The values follow the member order of InspectionReportDocument, with 1 as the schema version.
  // Project name and frame source are trimmed here, while the CSV takes them as given. The receipt
  // is copied, since the function still has to return it.
  const documents::InspectionReportDocument document{1,
                                          std::string(report_id),
                                          created_at_ms,
                                          std::string(text::trim(request.project_name)),
                                          std::string(text::trim(request.frame_source)),
                                          request.reference,
                                          request.result,
                                          receipt};
  // Written last because it contains the receipt: when this file is written, the artifacts it
  // names have already been stored by this call.
  if (auto written = write_json(fs, json_file, document, kInspectionResultLabel); !written) {
    return fail(written.error());
  }
  return ReportBundle{std::move(receipt), folder};
}

}  // namespace orvanel::report_files
