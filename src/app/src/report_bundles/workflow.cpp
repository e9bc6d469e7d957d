// The report of one workflow run: its evidence images, the results table and
// the PDF, written into the run's own folder.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvanel/app/pdf_report.hpp"
#include "orvanel/app/report_files.hpp"
#include "orvanel/application/jpeg.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/numeric.hpp"
#include "report_bundles/steps.hpp"
#include "report_bundles/text_forms.hpp"

namespace orvanel::report_files {
namespace {

using detail::enum_text;

// At least two digits, zero-padded.
std::string two_digits(std::uint32_t value) {
  // std::to_string yields at least one digit, so a single insert is enough: 0 becomes "00", 7
  // becomes "07", and 123 stays as it is.
  std::string digits = std::to_string(value);
  if (digits.size() < 2) digits.insert(0, 1, '0');
  return digits;
}

// The source samples and weights of every output sample of one axis.
struct AxisTaps {
  std::vector<std::uint32_t> first;  // first source index per output index
  std::vector<std::uint32_t> count;  // number of source samples
  std::vector<double> weights;       // `stride` per output index, normalised
  // Slots reserved for each output index in weights. The row of index i starts at i * stride; only
  // its first count[i] slots are meant to be read, and the rest stay 0.0.
  std::size_t stride = 0;
};

// Triangle (linear) filter weights from `in` samples to `out` samples. When
// reducing, the filter widens with the reduction so that every source
// sample contributes.
AxisTaps triangle_taps(std::uint32_t in, std::uint32_t out) {
  // Both lengths must be at least 1, since out is a divisor here and an empty source has no sample
  // to read. Reducing 4 samples to 2 gives scale 2, so the triangle reaches 2 source samples to
  // each side. When enlarging, the filter stays one sample wide to each side, which is plain
  // linear interpolation.
  const double scale = static_cast<double>(in) / static_cast<double>(out);
  const double filter_scale = std::max(scale, 1.0);
  const double support = filter_scale;
  AxisTaps taps;
  // The window below runs from floor(centre - support) to ceil(centre + support), which covers at
  // most 2 * ceil(support) + 1 whole samples. A support of 2 therefore reserves 5 slots per output
  // index.
  taps.stride = static_cast<std::size_t>(std::ceil(support)) * 2 + 1;
  taps.first.resize(out);
  taps.count.resize(out);
  taps.weights.assign(static_cast<std::size_t>(out) * taps.stride, 0.0);
  for (std::uint32_t i = 0; i < out; ++i) {
    // Samples are treated as cells with their middle at index + 0.5, in the source as in the
    // output. Mapping the middles rather than the left edges keeps the picture from shifting
    // sideways when its size changes.
    const double centre = (static_cast<double>(i) + 0.5) * scale;
    const double lo = std::max(std::floor(centre - support), 0.0);
    const double hi = std::min(std::ceil(centre + support), static_cast<double>(in));
    const auto from = static_cast<std::uint32_t>(lo);
    // The window holds at least one sample even if rounding at the border makes it empty, so n is
    // never 0 and the fallback weight below has a sample to apply to.
    const auto to = std::max(static_cast<std::uint32_t>(hi), from + 1);
    double* w = taps.weights.data() + static_cast<std::size_t>(i) * taps.stride;
    double total = 0.0;
    std::uint32_t n = 0;
    // For 4 samples reduced to 2, output 0 has its centre at 1.0 and a window of samples 0 to 2.
    // Their distances 0.25, 0.25 and 0.75 give raw weights 0.75, 0.75 and 0.25. The test against
    // stride keeps the writes inside this index's own row of weights.
    for (std::uint32_t j = from; j < to && n < taps.stride; ++j, ++n) {
      const double distance = std::fabs((static_cast<double>(j) + 0.5 - centre) / filter_scale);
      w[n] = std::max(1.0 - distance, 0.0);
      total += w[n];
    }
    // Dividing by the total makes the weights sum to 1, so a flat area keeps its brightness, also
    // at the borders where the window is cut off. In the example above, 0.75 / 1.75 is about 0.43.
    if (total > 0.0) {
      for (std::uint32_t k = 0; k < n; ++k) w[k] /= total;
    } else {
      // With no weight at all the division is impossible, so the first sample is taken whole
      // instead of leaving the output black.
      w[0] = 1.0;
    }
    taps.first[i] = from;
    taps.count[i] = n;
  }
  return taps;
}

// Summed weights can miss 1 by a rounding error, so the value is clamped before the cast, which
// would otherwise be undefined outside the byte range. Adding 0.5 turns the truncating cast into
// rounding: 99.6 becomes 100, and 255 still gives 255.
std::uint8_t to_sample(double value) {
  const double clamped = std::clamp(value, 0.0, 255.0);
  return static_cast<std::uint8_t>(clamped + 0.5);
}

// Horizontal pass of the resize. The taps depend only on the two widths, so they are computed once
// and used for every row. The source must hold exactly width * height * 3 bytes, because the row
// offsets are not checked against the buffer.
RgbImage resample_width(const RgbImage& source, std::uint32_t width) {
  const AxisTaps taps = triangle_taps(source.width, width);
  RgbImage out{width, source.height, std::vector<std::uint8_t>(std::size_t{width} * source.height * 3u)};
  for (std::uint32_t y = 0; y < source.height; ++y) {
    const std::uint8_t* row = source.pixels.data() + std::size_t{y} * source.width * 3u;
    std::uint8_t* target = out.pixels.data() + std::size_t{y} * width * 3u;
    for (std::uint32_t x = 0; x < width; ++x) {
      const double* w = taps.weights.data() + std::size_t{x} * taps.stride;
      // This points at the first contributing pixel, so k counts from there and matches the index
      // into w. Pixels are three interleaved bytes, hence the steps of 3.
      const std::uint8_t* at = row + std::size_t{taps.first[x]} * 3u;
      double r = 0.0, g = 0.0, b = 0.0;
      for (std::uint32_t k = 0; k < taps.count[x]; ++k) {
        r += w[k] * at[3 * k];
        g += w[k] * at[3 * k + 1];
        b += w[k] * at[3 * k + 2];
      }
      target[3 * x] = to_sample(r);
      target[3 * x + 1] = to_sample(g);
      target[3 * x + 2] = to_sample(b);
    }
  }
  return out;
}

// Vertical pass, with the same filter applied to whole rows. Adding up one source row at a time
// reads memory in order, instead of jumping a full row for each sample of a column. The channels
// need no separate handling, as each byte is combined with the byte at the same offset in other
// rows.
RgbImage resample_height(const RgbImage& source, std::uint32_t height) {
  const AxisTaps taps = triangle_taps(source.height, height);
  const std::size_t row_bytes = std::size_t{source.width} * 3u;
  RgbImage out{source.width, height, std::vector<std::uint8_t>(row_bytes * height)};
  std::vector<double> sum(row_bytes);
  for (std::uint32_t y = 0; y < height; ++y) {
    // The accumulator is shared by all output rows, so it has to be cleared before each one or the
    // rows above would bleed into it.
    std::fill(sum.begin(), sum.end(), 0.0);
    const double* w = taps.weights.data() + std::size_t{y} * taps.stride;
    for (std::uint32_t k = 0; k < taps.count[y]; ++k) {
      const std::uint8_t* row = source.pixels.data() + std::size_t{taps.first[y] + k} * row_bytes;
      const double weight = w[k];
      for (std::size_t i = 0; i < row_bytes; ++i) sum[i] += weight * row[i];
    }
    std::uint8_t* target = out.pixels.data() + std::size_t{y} * row_bytes;
    for (std::size_t i = 0; i < row_bytes; ++i) target[i] = to_sample(sum[i]);
  }
  return out;
}

// A very narrow side could round to 0, as 3 * 0.1 does, and triangle_taps would then divide by
// zero. The lower bound of 1 keeps such an image one pixel wide or high.
std::uint32_t scaled_side(std::uint32_t side, double scale) {
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(static_cast<double>(side) * scale)), 1u);
}

// The tool colours are the decision colours: fine, warning, bad.
constexpr Colour kToolFine = kDecisionOk;
constexpr Colour kToolWarning = kDecisionFailed;
constexpr Colour kToolBad = kDecisionNg;

// A tool that is not supported shares the warning colour, and one that ended in an error shares
// the colour of a bad result. The remaining statuses are listed without a default label, so
// compilers that check switches over enumerations can point out a status added later.
Colour tool_colour(AutoMeasurementResultStatus status) {
  switch (status) {
    case AutoMeasurementResultStatus::NotSupported:
    case AutoMeasurementResultStatus::Warning:
      return kToolWarning;
    case AutoMeasurementResultStatus::Ng:
    case AutoMeasurementResultStatus::Error:
      return kToolBad;
    case AutoMeasurementResultStatus::NotRun:
    case AutoMeasurementResultStatus::Measured:
    case AutoMeasurementResultStatus::Ok:
    case AutoMeasurementResultStatus::NotEvaluated:
      break;
  }
  return kToolFine;
}

// Both ends must be finite. round_to_i32 turns not-a-number into 0 and infinity into an integer
// limit, so without this test a failed fit would appear as a line that looks real.
bool drawable(const std::optional<AutoMeasurementCandidateLine>& line) {
  return line && std::isfinite(line->x1) && std::isfinite(line->y1) && std::isfinite(line->x2) &&
         std::isfinite(line->y2);
}

// Draws the fitted lines when there are any, and otherwise falls back on the two edge positions. A
// single drawable line is enough to suppress the fallback, so the image never mixes the two forms
// for one tool.
void draw_edge_pair(RgbImage& image, const AutoMeasurementEdgePairGeometry& pair, Colour colour) {
  bool drawn = false;
  for (const auto* edge : {&pair.first_edge, &pair.second_edge}) {
    if (!drawable(*edge)) continue;
    draw_line(image, round_to_i32((*edge)->x1), round_to_i32((*edge)->y1), round_to_i32((*edge)->x2),
              round_to_i32((*edge)->y2), colour, 3);
    drawn = true;
  }
  if (drawn) return;
  // Neither fitted line: mark the two edge positions across the extent of
  // the finite edge points.
  bool any = false;
  double min_x = 0.0, max_x = 0.0, min_y = 0.0, max_y = 0.0;
  // The points of both edges go into one bounding box, so the two fallback lines get the same
  // length. The first finite point seeds the box; starting from the zeros above would stretch it
  // to the image origin.
  for (const auto* points : {&pair.edge_points_a, &pair.edge_points_b}) {
    for (const AutoMeasurementEdgePoint& point : *points) {
      if (!std::isfinite(point.x) || !std::isfinite(point.y)) continue;
      if (!any) {
        min_x = max_x = point.x;
        min_y = max_y = point.y;
        any = true;
        continue;
      }
      min_x = std::min(min_x, point.x);
      max_x = std::max(max_x, point.x);
      min_y = std::min(min_y, point.y);
      max_y = std::max(max_y, point.y);
    }
  }
  // Without a finite point there is no extent to draw across, so nothing is marked.
  if (!any) return;
  // The direction is the one measured along, so the edge lines stand across it. For Horizontal, a
  // position of 120 with points from y 40 to y 90 gives a vertical line at x 120 from 40 to 90.
  for (const double position : {pair.first_position, pair.second_position}) {
    const std::int32_t at = round_to_i32(position);
    if (pair.direction == AutoMeasurementDirection::Horizontal) {
      draw_line(image, at, round_to_i32(min_y), at, round_to_i32(max_y), colour, 3);
    } else {
      draw_line(image, round_to_i32(min_x), at, round_to_i32(max_x), at, colour, 3);
    }
  }
}

// Not-a-number counts as 0.
double number_or_zero(double value) { return std::isnan(value) ? 0.0 : value; }

// Converts edges to an origin and a size, which is what draw_rect_outline takes. Left 10 and right
// 30 give a width of 20, so the outline covers columns 10 to 29. Edges in reversed order give a
// size of 0, for which nothing is drawn.
void draw_rectangle(RgbImage& image, const AutoMeasurementRectangleGeometry& rect, Colour colour) {
  const double left = number_or_zero(rect.left);
  const double top = number_or_zero(rect.top);
  const double right = number_or_zero(rect.right);
  const double bottom = number_or_zero(rect.bottom);
  const Roi roi{numeric::round_half_away_u32(std::max(left, 0.0)), numeric::round_half_away_u32(std::max(top, 0.0)),
                numeric::round_half_away_u32(std::max(right - left, 0.0)),
                numeric::round_half_away_u32(std::max(bottom - top, 0.0))};
  draw_rect_outline(image, roi, colour);
}

// Packs detail lines into one JSON text, so that a list of any length fits the single DetailsJson
// cell of a step or preview row.
std::string compact_lines(const std::vector<std::string>& lines) { return json::write_compact(lines); }

}  // namespace

// The geometry is a variant, and the colour comes from the tool's status alone. A tool whose
// geometry is none of the three tested forms leaves the image unchanged. Circles are drawn as a
// closed polyline, so they get the same brush as the edges.
void draw_auto_measurement_geometry(RgbImage& image, const AutoMeasurementToolResult& tool) {
  const Colour colour = tool_colour(tool.status);
  if (const auto* pair = std::get_if<AutoMeasurementEdgePairGeometry>(&tool.geometry)) {
    draw_edge_pair(image, *pair, colour);
  } else if (const auto* circle = std::get_if<AutoMeasurementCircleGeometry>(&tool.geometry)) {
    const std::vector<PixelPoint> points = circle_points(circle->center_x, circle->center_y, circle->radius_pixels);
    draw_polyline(image, points, colour, 3);
  } else if (const auto* rect = std::get_if<AutoMeasurementRectangleGeometry>(&tool.geometry)) {
    draw_rectangle(image, *rect, colour);
  }
}

// Runs the steps in order and returns at the first failure; files written up to then stay in the
// folder. A receipt path is set only after its file has been written, so an absent path means that
// this file was not produced. The raw frame is saved whatever the options say, while annotation,
// CSV and PDF are each optional.
Expected<ReportBundle> export_workflow_report(FileSystem& fs, const std::filesystem::path& run_folder,
                                              const WorkflowRunResult& run, std::span<const std::uint8_t> current_frame,
                                              std::uint32_t width, std::uint32_t height,
                                              std::optional<std::span<const std::uint8_t>> reference,
                                              const WorkflowReportOptions& options) {
  // Checked before the first write, so a current frame of the wrong size leaves the folder
  // untouched.
  if (auto checked = check_rgb_frame(current_frame.size(), width, height); !checked) {
    return fail(checked.error());
  }
  // The run's own result document is written by the run, not here: its
  // path is copied as the run shows it.
  ReportArtifactReceipt receipt = steps::receipt(run.run_id, options.created_at_ms, run_folder, {});
  receipt.result_json_path = run.result_json_path;

  const std::filesystem::path current_raw = run_folder / "current_raw.jpg";
  if (auto written = write_jpeg(fs, current_raw, current_frame, width, height); !written) {
    return fail(written.error());
  }
  receipt.current_raw_image_path = display_path(current_raw);

  if (reference) {
    // The reference is held to the width and height of the current frame, because the overlay
    // below uses these same dimensions for it.
    if (auto checked = check_rgb_frame(reference->size(), width, height); !checked) {
      return fail(checked.error());
    }
    const std::filesystem::path reference_raw = run_folder / "reference_raw.jpg";
    if (auto written = write_jpeg(fs, reference_raw, *reference, width, height); !written) {
      return fail(written.error());
    }
    receipt.reference_raw_image_path = display_path(reference_raw);
  }

  // The PDF shows the raw frame unless an annotated image replaces it below.
  std::filesystem::path evidence = current_raw;
  if (options.include_annotated_image) {
    // The overlay marks the inspected regions on the reference, so it needs both a reference and
    // an inspection result. A run with only one of them still gets the annotated current frame.
    if (reference && run.inspection_result) {
      auto overlay = inspection_overlay(*reference, width, height, run.inspection_result->roi_results);
      if (!overlay) return fail(overlay.error());
      const std::filesystem::path path = run_folder / "reference_annotated.jpg";
      if (auto written = write_rgb_image(fs, path, workflow_preview_image(std::move(*overlay))); !written) {
        return fail(written.error());
      }
      receipt.reference_annotated_image_path = display_path(path);
    }
    auto image = rgb_image(current_frame, width, height);
    if (!image) return fail(image.error());
    if (run.inspection_result) {
      // The painting works on a copy and also receives the original frame bytes. It comes before
      // the region results and the tool geometry, so that these stay visible on top of the painted
      // pixels.
      if (auto painted = paint_inspection_ng_pixels(*image, current_frame, reference, *run.inspection_result);
          !painted) {
        return fail(painted.error());
      }
      draw_inspection_results(*image, run.inspection_result->roi_results);
    }
    if (run.auto_measurement_result) {
      for (const AutoMeasurementToolResult& tool : run.auto_measurement_result->results) {
        draw_auto_measurement_geometry(*image, tool);
      }
    }
    // Results are in frame coordinates, so everything is drawn at full size and only then reduced.
    // Reducing first would put every mark in the wrong place on a large frame.
    const std::filesystem::path path = run_folder / "workflow_annotated.jpg";
    if (auto written = write_rgb_image(fs, path, workflow_preview_image(std::move(*image))); !written) {
      return fail(written.error());
    }
    receipt.annotated_image_path = display_path(path);
    // Switched only once the annotated file exists, since the PDF step reads this path back from
    // disk.
    evidence = path;
  }

  if (options.include_csv) {
    const std::filesystem::path path = run_folder / "workflow_results.csv";
    if (auto written = steps::write_csv(fs, path, workflow_csv(run), "workflow_csv"); !written) {
      return fail(written.error());
    }
    receipt.csv_path = display_path(path);
  }

  if (options.include_pdf) {
    auto jpeg_bytes = read_evidence_jpeg(fs, evidence);
    if (!jpeg_bytes) return fail(jpeg_bytes.error());
    // The size is taken from the JPEG itself, because the annotated image may have been reduced
    // and then no longer matches the width and height of the frame.
    auto size = evidence_frame_size(*jpeg_bytes);
    if (!size) return fail(size.error());
    auto pdf = pdf_report::build_text_pdf("ORVANEL Workflow Report", workflow_pdf_lines(run),
                                          pdf_report::EvidenceImage{*jpeg_bytes, size->width, size->height});
    if (!pdf) return fail(pdf.error());
    const std::filesystem::path path = run_folder / "workflow_report.pdf";
    if (auto written = write_atomic(fs, path, std::span<const std::uint8_t>(*pdf), "workflow_pdf"); !written) {
      return fail(written.error());
    }
    receipt.pdf_path = display_path(path);
  }
  return ReportBundle{std::move(receipt), run_folder};
}

// Limits the longer side and keeps the proportions; smaller images are returned as they are and
// never enlarged. If the limit were 1000, an image of 4000 x 2000 would get scale 0.25 and end as
// 1000 x 500.
RgbImage workflow_preview_image(RgbImage image) {
  const std::uint32_t longer = std::max(image.width, image.height);
  if (longer <= kWorkflowPreviewMaxSide) return image;
  const double scale = static_cast<double>(kWorkflowPreviewMaxSide) / static_cast<double>(longer);
  const std::uint32_t width = scaled_side(image.width, scale);
  const std::uint32_t height = scaled_side(image.height, scale);
  // The two passes are independent, and a side that keeps its length skips its pass, such as a
  // width of 1 that scaled_side holds at 1. Reducing the width first leaves shorter rows for the
  // vertical pass to add up.
  if (width != image.width) image = resample_width(image, width);
  if (height != image.height) image = resample_height(image, height);
  return image;
}

// The three leading bytes are the usual start of a JPEG, and they affect only the wording of the
// error. The size is read in either case, and both messages carry the same error code.
Expected<Size> evidence_frame_size(std::span<const std::uint8_t> jpeg_bytes) {
  const bool recognised = jpeg_bytes.size() >= 3 && jpeg_bytes[0] == 0xff && jpeg_bytes[1] == 0xd8 &&
                          jpeg_bytes[2] == 0xff;
  auto size = jpeg::read_size(jpeg_bytes);
  if (!size) {
    const char* pattern = recognised ? "Unable to read report evidence image dimensions: {}"
                                     : "Unable to inspect report evidence image: {}";
    return fail(AppError::fatal("report_evidence_dimensions_failed", fmt::format(pattern, size.error().message)));
  }
  return *size;
}

// Each entry is one line of the PDF text, and an empty entry separates the sections. Validation
// always appears, while preview, inspection and measurement are left out when the run has no such
// result. Lines that belong to the entry above them are indented by four spaces.
std::vector<std::string> workflow_pdf_lines(const WorkflowRunResult& run) {
  std::vector<std::string> lines;
  lines.push_back("Run ID: " + run.run_id);
  lines.push_back(fmt::format("Recipe: {} | revision {}", run.recipe_name, run.recipe_revision));
  lines.push_back("Frame source: " + run.frame_source);
  lines.push_back("Overall status: " + enum_text(run.overall_status));
  lines.push_back("Configuration fingerprint: " + run.configuration_fingerprint);
  if (run.error_message) lines.push_back("Error: " + *run.error_message);

  lines.emplace_back();
  lines.emplace_back("Workflow steps");
  for (const WorkflowStepRunResult& step : run.step_results) {
    // A missing message leaves an empty last column, so step lines keep the same number of
    // separators.
    lines.push_back(fmt::format("{} {} | {} | {}", two_digits(step.step_index), step.step_name,
                                enum_text(step.status), step.message.value_or("")));
    for (const std::string& detail : step.detail_lines) lines.push_back("    " + detail);
  }

  const RecipeValidationResult& validation = run.validation_result;
  lines.emplace_back();
  lines.push_back("Validation: " + enum_text(validation.severity));
  lines.insert(lines.end(), validation.summary_lines.begin(), validation.summary_lines.end());
  for (const RecipeValidationIssue& issue : validation.issues) {
    lines.push_back(fmt::format("{} [{}] {}: {}", enum_text(issue.severity), enum_text(issue.category), issue.code,
                                issue.message));
    if (issue.next_action) lines.push_back("    Next: " + *issue.next_action);
  }

  if (run.execution_preview) {
    const RecipeExecutionPreview& preview = *run.execution_preview;
    lines.emplace_back();
    lines.push_back("Execution preview: " + enum_text(preview.severity));
    lines.insert(lines.end(), preview.summary_lines.begin(), preview.summary_lines.end());
    for (const RecipeExecutionPreviewStep& step : preview.steps) {
      lines.push_back(fmt::format("{} {} | {} | {}", two_digits(step.step_index), step.title,
                                  enum_text(step.severity), step.status_text));
      for (const std::string& detail : step.detail_lines) lines.push_back("    " + detail);
    }
  }

  if (run.inspection_result) {
    const ReferenceInspectionResult& inspection = *run.inspection_result;
    lines.emplace_back();
    lines.emplace_back("Inspection");
    // Percentages have three decimals here but two in the CSV. fixed_text also spells out values
    // that are not finite, where the CSV leaves the cell blank.
    lines.push_back(fmt::format("{} | {} ROI | {} NG | {} failed | {}% difference", enum_text(inspection.decision),
                                inspection.roi_count, inspection.ng_count, inspection.failed_count,
                                fixed_text(inspection.difference_percent, 3)));
    for (const ReferenceRoiInspectionResult& roi : inspection.roi_results) {
      lines.push_back(fmt::format("{} | {} | {}% | {}", roi.roi_name, enum_text(roi.decision),
                                  fixed_text(roi.difference_percent, 3), roi.failure_reason.value_or("")));
    }
  }

  if (run.auto_measurement_result) {
    const AutoMeasurementBatchResult& batch = *run.auto_measurement_result;
    lines.emplace_back();
    lines.emplace_back("Auto Measurement");
    lines.push_back(fmt::format("{} tools | {} measured | {} OK | {} NG | {} warning | {} error", batch.tool_count,
                                batch.measured_count, batch.ok_count, batch.ng_count, batch.warning_count,
                                batch.error_count));
    for (const AutoMeasurementToolResult& tool : batch.results) {
      std::string values;
      // All values of a tool share one line. The separator goes before every value but the first,
      // and a tool without values leaves that column empty.
      for (std::size_t i = 0; i < tool.values.size(); ++i) {
        if (i > 0) values += " | ";
        const AutoMeasurementValue& value = tool.values[i];
        values += fmt::format("{} {} {}", value.label, fixed_text(value.value, 4), value.unit);
      }
      lines.push_back(fmt::format("{} | {} | {} | {}", tool.tool_name, enum_text(tool.status), values, tool.message));
    }
  }
  return lines;
}

// Builds one table for all kinds of results, with the Section column telling them apart. Every row
// repeats the run, the recipe and the overall status, so rows can be filtered or merged with other
// runs without losing their origin.
std::string workflow_csv(const WorkflowRunResult& run) {
  const std::string status = enum_text(run.overall_status);
  std::string table = csv_row(std::vector<std::string>{"Section", "RunId", "RecipeName", "WorkflowStatus", "ItemId",
                                                       "ItemName", "Status", "Value", "Unit", "Message",
                                                       "DetailsJson"});
  // The arguments follow the header from ItemId on, and an empty one still takes up its cell. A
  // new column must be added to the header and to this row at the same position, or the cells no
  // longer line up.
  auto line = [&](std::string_view section, std::string item_id, std::string item_name, std::string item_status,
                  std::string value, std::string unit, std::string message, std::string details) {
    table += csv_row(std::vector<std::string>{std::string(section), run.run_id, run.recipe_name, status,
                                              std::move(item_id), std::move(item_name), std::move(item_status),
                                              std::move(value), std::move(unit), std::move(message),
                                              std::move(details)});
  };
  for (const WorkflowStepRunResult& step : run.step_results) {
    line("workflow-step", std::to_string(step.step_index), step.step_name, enum_text(step.status), {}, {},
         step.message.value_or(""), compact_lines(step.detail_lines));
  }
  if (run.inspection_result) {
    for (const ReferenceRoiInspectionResult& roi : run.inspection_result->roi_results) {
      line("inspection-roi", roi.roi_id, roi.roi_name, enum_text(roi.decision), fixed_cell(roi.difference_percent, 2),
           "%", roi.failure_reason.value_or(""), json::write_compact(roi));
    }
  }
  if (run.auto_measurement_result) {
    for (const AutoMeasurementToolResult& tool : run.auto_measurement_result->results) {
      const std::string tool_json = json::write_compact(tool);
      // A tool without values still gets one row, so its status and message are not lost.
      // Otherwise the loop below writes one row per value: a tool with two values gives two rows,
      // each with the same tool JSON.
      if (tool.values.empty()) {
        line("auto-measurement", tool.tool_id, tool.tool_name, enum_text(tool.status), {}, {}, tool.message,
             tool_json);
      }
      for (const AutoMeasurementValue& value : tool.values) {
        line("auto-measurement", tool.tool_id, fmt::format("{} / {}", tool.tool_name, value.label),
             enum_text(tool.status), fixed_cell(value.value, 2), value.unit, tool.message, tool_json);
      }
    }
  }
  const RecipeValidationResult& validation = run.validation_result;
  for (const RecipeValidationIssue& issue : validation.issues) {
    line("workflow-validation", issue.code, enum_text(issue.category), enum_text(issue.severity), {}, {},
         issue.message, json::write_compact(issue));
  }
  // Summary lines have no code of their own, so their ItemId is blank, and they carry the severity
  // of the whole validation rather than that of one issue.
  for (const std::string& summary : validation.summary_lines) {
    line("workflow-validation", {}, "summary", enum_text(validation.severity), {}, {}, summary, {});
  }
  if (run.execution_preview) {
    const RecipeExecutionPreview& preview = *run.execution_preview;
    for (const RecipeExecutionPreviewStep& step : preview.steps) {
      line("workflow-preview", std::to_string(step.step_index), step.title, enum_text(step.severity), {}, {},
           step.status_text, compact_lines(step.detail_lines));
    }
    for (const std::string& summary : preview.summary_lines) {
      line("workflow-preview", {}, "summary", enum_text(preview.severity), {}, {}, summary, {});
    }
  }
  // The run error comes last and fills only the shared columns and Message; its own status cell is
  // blank, as WorkflowStatus already holds the outcome.
  if (run.error_message) line("workflow-error", {}, {}, {}, {}, {}, *run.error_message, {});
  return table;
}

}  // namespace orvanel::report_files
