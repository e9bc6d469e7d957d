// The manual measurement report bundle: the frozen frame with the drawn
// geometry, the measurement table, the PDF and the JSON document.

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "orvanel/app/report_files.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/text.hpp"
#include "report_bundles/steps.hpp"

namespace orvanel::report_files::documents {

// The content of "measurement_result.json".
struct MeasurementReportDocument {
  // This document has a version of its own, separate from the receipt's. The export passes a
  // literal 1 that overrides this default, so both places must change together.
  std::uint32_t schema_version = 1;
  std::string report_id;
  std::uint64_t created_at_ms = 0;
  // The project name and the frame source are stored trimmed. Blank text is not replaced by a
  // placeholder here, while the PDF passes both through text_or_na.
  std::string project_name;
  std::string frame_source;
  Size frame_size;
  std::optional<CalibrationInfo> calibration;
  std::vector<ManualMeasurementResult> results;
  ReportArtifactReceipt artifacts;
};

}  // namespace orvanel::report_files::documents

namespace orvanel::json {

// Lists the members under their JSON keys. It has to precede the export function below, which
// writes the document, and a new member needs its own entry here.
template <>
struct Record<report_files::documents::MeasurementReportDocument> {
  using Document = report_files::documents::MeasurementReportDocument;
  static constexpr std::string_view name = "MeasurementReportDocument";
  static constexpr unsigned forms = kWritePretty;
  static constexpr auto fields = std::tuple{
      field("schemaVersion", &Document::schema_version),
      field("reportId", &Document::report_id),
      field("createdAtMs", &Document::created_at_ms),
      field("projectName", &Document::project_name),
      field("frameSource", &Document::frame_source),
      field("frameSize", &Document::frame_size),
      field("calibration", &Document::calibration),
      field("results", &Document::results),
      field("artifacts", &Document::artifacts),
  };
};

}  // namespace orvanel::json

namespace orvanel::report_files {
namespace {

using std::filesystem::path;

// The calibration line has its own colour and is drawn 2 thick instead of 3, so it can be told
// apart from the measurements.
constexpr Colour kCalibrationLine{40, 220, 220};
constexpr Colour kMeasurement{207, 128, 255};

// The drawing calls take signed coordinates. A double holds every 32-bit unsigned value exactly,
// so the detour loses nothing, and values above 2147483647 are left to round_to_i32.
std::int32_t coordinate(std::uint32_t value) { return round_to_i32(static_cast<double>(value)); }

void line_between(RgbImage& image, ImagePoint from, ImagePoint to, Colour colour, int thickness) {
  draw_line(image, coordinate(from.x), coordinate(from.y), coordinate(to.x), coordinate(to.y), colour, thickness);
}

// Picks the drawing by the type of the geometry; the metrics matter for circles alone. The
// branches are resolved at compile time, so members such as rect or vertex need to exist just in
// the type whose branch reads them.
void draw_geometry(RgbImage& image, const ManualMeasurementResult& result) {
  std::visit(
      [&](const auto& geometry) {
        using G = std::decay_t<decltype(geometry)>;
        if constexpr (std::is_same_v<G, LineGeometry>) {
          line_between(image, geometry.point1, geometry.point2, kMeasurement, 3);
        } else if constexpr (std::is_same_v<G, RectangleGeometry>) {
          draw_rect_outline(image, geometry.rect, kMeasurement);
        } else if constexpr (std::is_same_v<G, AngleGeometry>) {
          // Both legs meet at the vertex, and the outer ends are left unconnected so that the
          // figure stays an angle.
          line_between(image, geometry.point_a, geometry.vertex, kMeasurement, 3);
          line_between(image, geometry.vertex, geometry.point_c, kMeasurement, 3);
        } else if constexpr (std::is_same_v<G, CircleGeometry>) {
          // The centre and radius are taken from the metrics, not worked out again from the three
          // points. If the metrics hold another type, get_if gives null and the triangle through
          // the points is drawn instead.
          if (const auto* circle = std::get_if<ManualCircleMetrics>(&result.metrics)) {
            const auto points = circle_points(circle->center_x, circle->center_y, circle->radius_pixels);
            draw_polyline(image, points, kMeasurement, 3);
          } else {
            line_between(image, geometry.point1, geometry.point2, kMeasurement, 3);
            line_between(image, geometry.point2, geometry.point3, kMeasurement, 3);
            line_between(image, geometry.point3, geometry.point1, kMeasurement, 3);
          }
        } else {
          // Takes every geometry not named above, so a new type must either offer points or get
          // its own branch. Fewer than two points draw nothing.
          const auto& points = geometry.points;
          if (points.size() < 2) return;
          for (std::size_t i = 1; i < points.size(); ++i) {
            line_between(image, points[i - 1], points[i], kMeasurement, 3);
          }
          // Closes the outline. Points A, B, C give AB, BC and then CA, while for two points the
          // closing line would just repeat AB.
          if (points.size() >= 3) line_between(image, points.back(), points.front(), kMeasurement, 3);
        }
      },
      result.geometry);
}

// A value in the shortest fixed form that reads back exactly ("5", "0.1").
std::string shortest_fixed(double value) {
  // Infinity and NaN have no digits to shorten, so they take the wording that fixed_text gives
  // them.
  if (!std::isfinite(value)) return fixed_text(value, 0);
  // The largest double needs 309 digits in fixed form, and the smallest values stay below 330
  // characters with sign and point. The conversion therefore always fits, which is why its error
  // code is not tested.
  std::array<char, 400> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  return std::string(buffer.data(), written.ptr);
}

}  // namespace

// Draws into the given image. The calibration line comes first, so measurements that cross it lie
// on top.
void detail::draw_manual_measurements(RgbImage& image, const ManualMeasurementReportExportRequest& request) {
  if (request.calibration) {
    line_between(image, request.calibration->point1, request.calibration->point2, kCalibrationLine, 2);
  }
  for (const ManualMeasurementResult& result : request.results) draw_geometry(image, result);
}

// Finds the tag by position: the entry whose place in the alternatives tuple equals
// metrics.index() supplies it, so index 2 takes the third entry. The tuple must therefore keep the
// order of the variant's types.
std::string_view manual_metric_kind(const ManualMeasurementMetrics& metrics) {
  std::string_view tag;
  std::apply(
      [&](const auto&... alternatives) {
        // The comma fold runs from left to right, so this counter matches the position of the
        // entry being looked at.
        std::size_t index = 0;
        ((index++ == metrics.index() ? (void)(tag = alternatives.tag) : (void)0), ...);
      },
      json::VariantRecord<ManualMeasurementMetrics>::alternatives);
  return tag;
}

// Returns twelve strings in the order of Field, whatever the metrics type. The order is a
// contract: the CSV puts them under the columns Value to PerimeterMm, and the PDF lines and the
// job report read entries 0 and 1 as value and unit.
std::vector<std::string> manual_metric_fields(const ManualMeasurementMetrics& metrics) {
  enum Field { kValue, kUnit, kPixels, kLength, kWidth, kHeight, kArea, kAngle, kRadius, kDiameter, kCircumference,
               kPerimeter, kFieldCount };
  // All entries start empty, so measures that a type does not have become empty cells and the
  // columns stay aligned.
  std::vector<std::string> fields(kFieldCount);
  auto number = [](double value) { return fixed_cell(value, 2); };
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ManualLineMetrics>) {
          // The length is stored twice, as the general value and in its own column, so callers
          // that read just value and unit need not know the type. The other branches repeat their
          // main measure likewise.
          fields[kValue] = number(m.length_millimeters);
          fields[kUnit] = "mm";
          fields[kPixels] = number(m.pixel_distance);
          fields[kLength] = number(m.length_millimeters);
        } else if constexpr (std::is_same_v<M, ManualRectangleMetrics>) {
          // A rectangle has two main measures, so its value is composed text and not a plain
          // number. Width and height are also given separately for numeric use.
          fields[kValue] = fmt::format("W {} x H {}", number(m.width_millimeters), number(m.height_millimeters));
          fields[kUnit] = "mm";
          fields[kWidth] = number(m.width_millimeters);
          fields[kHeight] = number(m.height_millimeters);
          fields[kArea] = number(m.area_millimeters_squared);
        } else if constexpr (std::is_same_v<M, ManualAngleMetrics>) {
          fields[kValue] = number(m.angle_degrees);
          fields[kUnit] = "deg";
          fields[kAngle] = number(m.angle_degrees);
        } else if constexpr (std::is_same_v<M, ManualCircleMetrics>) {
          fields[kValue] = number(m.diameter_millimeters);
          // The unit also names the measure, because a circle could equally be stated by its
          // radius or circumference.
          fields[kUnit] = "mm diameter";
          fields[kRadius] = number(m.radius_millimeters);
          fields[kDiameter] = number(m.diameter_millimeters);
          fields[kCircumference] = number(m.circumference_millimeters);
          fields[kArea] = number(m.area_millimeters_squared);
        } else {
          // Any remaining metrics type lands here and must have a perimeter and an area, otherwise
          // the code does not compile.
          fields[kValue] = number(m.perimeter_millimeters);
          fields[kUnit] = "mm perimeter";
          fields[kPerimeter] = number(m.perimeter_millimeters);
          fields[kArea] = number(m.area_millimeters_squared);
        }
      },
      metrics);
  return fields;
}

std::string manual_measurement_csv(const ManualMeasurementReportExportRequest& request) {
  // The header has 18 columns: 3 that identify the result, the 12 of manual_metric_fields and 3
  // closing ones. A change here needs the same change in the order of the cells below.
  static const std::vector<std::string> header{
      "MeasurementId", "Label",    "Type",       "Value",      "Unit",         "PixelDistance",
      "LengthMm",      "WidthMm",  "HeightMm",   "AreaMm2",    "AngleDegrees", "RadiusMm",
      "DiameterMm",    "CircumferenceMm", "PerimeterMm", "MmPerPixel", "GeometryJson", "MetricsJson"};
  // The scale belongs to the whole request, so it is formatted once and repeated on each row.
  // Without a calibration the cell is empty.
  const std::string mm_per_pixel =
      request.calibration ? format_number(request.calibration->millimeters_per_pixel) : std::string();
  std::string csv = csv_row(header);
  for (const ManualMeasurementResult& result : request.results) {
    std::vector<std::string> cells{result.measurement_id, result.label, std::string(manual_metric_kind(result.metrics))};
    // The loop keeps the returned vector alive until it ends, so its strings can be moved out
    // instead of copied.
    for (std::string& field : manual_metric_fields(result.metrics)) cells.push_back(std::move(field));
    cells.push_back(mm_per_pixel);
    // The geometry appears in no other column, and the metrics are repeated in full beside the
    // cells that are formatted to two places.
    cells.push_back(json::write_compact(result.geometry));
    cells.push_back(json::write_compact(result.metrics));
    csv += csv_row(cells);
  }
  return csv;
}

std::vector<std::string> manual_measurement_pdf_lines(const ManualMeasurementReportExportRequest& request) {
  std::string calibration = "Not calibrated";
  if (request.calibration) {
    // The stored scale is printed, not recomputed. With 5 mm over 200 px it reads "0.025000 mm/px
    // (5 mm / 200.000 px)"; the real distance uses the shortest form, so no zeros are added to it.
    calibration = fmt::format("{} mm/px ({} mm / {} px)", fixed_text(request.calibration->millimeters_per_pixel, 6),
                              shortest_fixed(request.calibration->real_distance_millimeters),
                              fixed_text(request.calibration->pixel_distance, 3));
  }
  std::vector<std::string> lines{
      fmt::format("Project: {}", text_or_na(request.project_name)),
      fmt::format("Frame source: {}", text_or_na(request.frame_source)),
      fmt::format("Frame: {} x {}", request.frame_size.width, request.frame_size.height),
      fmt::format("Calibration: {}", calibration),
      fmt::format("Measurement count: {}", request.results.size()),
      "",
      "Measurement results",
  };
  for (const ManualMeasurementResult& result : request.results) {
    const std::vector<std::string> fields = manual_metric_fields(result.metrics);
    lines.push_back(
        fmt::format("{} | {} | {} {}", result.label, manual_metric_kind(result.metrics), fields[0], fields[1]));
  }
  lines.emplace_back("");
  lines.emplace_back("Full geometry and metric data are in JSON/CSV.");
  return lines;
}

// Order matters here: the images come before the PDF, which reads one of them back, and the JSON
// comes last with the finished receipt. Any failure returns at once, without removing files
// already written.
Expected<ReportBundle> export_manual_measurement_report(FileSystem& fs, const path& measurements_folder,
                                                        std::string_view report_id, std::uint64_t created_at_ms,
                                                        const ManualMeasurementReportExportRequest& request,
                                                        std::span<const std::uint8_t> frame) {
  const std::uint32_t width = request.frame_size.width;
  const std::uint32_t height = request.frame_size.height;
  // The buffer size is checked against the stated dimensions before anything is created, so a
  // mismatch leaves no folder behind.
  if (auto checked = check_rgb_frame(frame.size(), width, height); !checked) return fail(checked.error());

  const path folder = measurements_folder / std::string(report_id);
  if (auto made = create_report_directory(fs, folder, "measurement_report_directory_failed",
                                          "create measurement report directory");
      !made) {
    return fail(made.error());
  }
  const path current_raw = folder / "current_raw.jpg";
  const path annotated = folder / "measurement_annotated.jpg";
  const path csv_file = folder / "measurement_results.csv";
  const path pdf_file = folder / "measurement_report.pdf";
  const path json_file = folder / "measurement_result.json";

  // Written whatever the options say, since the PDF falls back on this picture when no annotated
  // one is requested.
  if (auto written = write_jpeg(fs, current_raw, frame, width, height); !written) return fail(written.error());
  if (request.include_annotated_image) {
    auto image = rgb_image(frame, width, height);
    if (!image) return fail(image.error());
    detail::draw_manual_measurements(*image, request);
    if (auto written = write_rgb_image(fs, annotated, *image); !written) return fail(written.error());
  }
  if (request.include_csv) {
    if (auto written = steps::write_csv(fs, csv_file, manual_measurement_csv(request), "measurement_csv"); !written) {
      return fail(written.error());
    }
  }
  if (request.include_pdf) {
    // The annotated file exists just when its option is set, so the same flag selects the picture
    // for the PDF.
    if (auto written = steps::write_pdf(fs, pdf_file, request.include_annotated_image ? annotated : current_raw,
                                        "ORVANEL Measurement Report", manual_measurement_pdf_lines(request), width,
                                        height, "measurement_pdf");
        !written) {
      return fail(written.error());
    }
  }

  ReportArtifactReceipt receipt = steps::receipt(report_id, created_at_ms, folder, json_file);
  receipt.current_raw_image_path = display_path(current_raw);
  // The flags that decided the writes above also decide which paths the receipt shows, so the two
  // must stay in step.
  receipt.annotated_image_path = steps::shown_if(request.include_annotated_image, annotated);
  receipt.csv_path = steps::shown_if(request.include_csv, csv_file);
  receipt.pdf_path = steps::shown_if(request.include_pdf, pdf_file);

  // The values are matched to members by position, so a member inserted in the middle of the
  // struct must be inserted here too. The document gets its own copy of the receipt, which leaves
  // the original free to be moved into the result.
  const documents::MeasurementReportDocument document{1,
                                           std::string(report_id),
                                           created_at_ms,
                                           std::string(text::trim(request.project_name)),
                                           std::string(text::trim(request.frame_source)),
                                           request.frame_size,
                                           request.calibration,
                                           request.results,
                                           receipt};
  if (auto written = write_json(fs, json_file, document, "measurement_result"); !written) return fail(written.error());
  return ReportBundle{std::move(receipt), folder};
}

}  // namespace orvanel::report_files
