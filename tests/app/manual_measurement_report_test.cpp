// The manual measurement report bundle: the metric cells, the table and
// lines, the drawing of each geometry, and the files of each switch setting.

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "fault_file_system.hpp"
#include "orvanel/app/report_files.hpp"
#include "report_bundle_checks.hpp"
#include "storage_fixtures.hpp"

namespace orvanel {
namespace {

using std::filesystem::path;

// Stands for a millimetre value that is not known. The tests expect it as an empty cell in text
// and as null in JSON, and they check that output because NaN never compares equal, even to
// itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Geometry and metrics are passed separately and nothing here checks that they belong together.
// The drawing test relies on this to pair a circle geometry with line metrics.
ManualMeasurementResult result(std::string id, std::string label, ManualMeasurementGeometry geometry,
                               ManualMeasurementMetrics metrics) {
  ManualMeasurementResult r;
  r.measurement_id = std::move(id);
  r.label = std::move(label);
  r.geometry = std::move(geometry);
  r.metrics = std::move(metrics);
  return r;
}

// Each row lists twelve cells in the order of the CSV columns from Value to PerimeterMm. A cell
// that does not apply to the kind stays empty but keeps its place, otherwise later values would
// slide under the wrong header.
TEST(ManualMeasurementReportText, MetricFieldsByKind) {
  using Fields = std::vector<std::string>;
  struct Case {
    const char* name;
    ManualMeasurementMetrics metrics;
    const char* kind;
    Fields fields;
  };
  // Two rows fix the rounding to two decimals. 10.005 is stored slightly above its written value
  // and gives 10.01, while 90.125 is stored exactly, so the tie goes to the even digit and gives
  // 90.12. Without calibration the unit stays mm although the value is empty, and the rectangle
  // keeps its W and H letters.
  const Case cases[] = {
      {"calibrated line", ManualLineMetrics{10.005, 5.0}, "line",
       Fields{"5.00", "mm", "10.01", "5.00", "", "", "", "", "", "", "", ""}},
      {"uncalibrated line", ManualLineMetrics{12.0, kNaN}, "line",
       Fields{"", "mm", "12.00", "", "", "", "", "", "", "", "", ""}},
      {"rectangle", ManualRectangleMetrics{25, 6, 150, 12.5, 3.0, 37.5}, "rectangle",
       Fields{"W 12.50 x H 3.00", "mm", "", "", "12.50", "3.00", "37.50", "", "", "", "", ""}},
      {"uncalibrated rectangle", ManualRectangleMetrics{25, 6, 150, kNaN, kNaN, kNaN}, "rectangle",
       Fields{"W  x H ", "mm", "", "", "", "", "", "", "", "", "", ""}},
      {"angle", ManualAngleMetrics{90.125}, "angle",
       Fields{"90.12", "deg", "", "", "", "", "", "90.12", "", "", "", ""}},
      {"circle", ManualCircleMetrics{5, 5, 10, 1, 2, 6.2832, 3.1416}, "circle",
       Fields{"2.00", "mm diameter", "", "", "", "", "3.14", "", "1.00", "2.00", "6.28", ""}},
      {"polygon", ManualPolygonMetrics{4, 40, 100, 4.5, 1.0}, "polygon",
       Fields{"4.50", "mm perimeter", "", "", "", "", "1.00", "", "", "", "", "4.50"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report_files::manual_metric_fields(c.metrics), c.fields);
    EXPECT_EQ(report_files::manual_metric_kind(c.metrics), c.kind);
  }
}

// The shared request is built to reach the awkward paths: a name with outer spaces, a source made
// only of an ideographic space, a label with a comma and quotes, and a rectangle whose height
// alone is unknown. Callers get their own copy and change it freely.
ManualMeasurementReportExportRequest table_request() {
  ManualMeasurementReportExportRequest request;
  request.project_name = " Gauge ";
  request.frame_source = "\u3000";
  request.frame_size = Size{40, 30};
  // The numbers agree with each other: the points lie 10 pixels apart and stand for 5 mm, which
  // gives 0.5 mm per pixel.
  request.calibration = CalibrationInfo{ImagePoint{0, 0}, ImagePoint{10, 0}, 0.5, 5.0, 10.0, Size{40, 30}, 1};
  request.results = {
      result("m-1", "Gap, \"left\"", LineGeometry{ImagePoint{1, 2}, ImagePoint{11, 2}},
             ManualLineMetrics{10.0, 5.0}),
      result("m-2", "Plate", RectangleGeometry{Roi{2, 3, 25, 6}},
             ManualRectangleMetrics{25, 6, 150, 12.5, kNaN, 37.5}),
  };
  return request;
}

TEST(ManualMeasurementReportText, CsvAndPdfLines) {
  ManualMeasurementReportExportRequest request = table_request();
  // A cell with a comma or a quote is wrapped in quotes and its inner quotes are doubled, which
  // affects the label and both JSON cells. Inside the JSON, whole coordinates print as 1 while
  // measured values keep a decimal as 10.0, and the unknown height becomes null although its own
  // HeightMm cell is empty.
  EXPECT_EQ(report_files::manual_measurement_csv(request),
            "MeasurementId,Label,Type,Value,Unit,PixelDistance,LengthMm,WidthMm,HeightMm,AreaMm2,AngleDegrees,"
            "RadiusMm,DiameterMm,CircumferenceMm,PerimeterMm,MmPerPixel,GeometryJson,MetricsJson\n"
            "m-1,\"Gap, \"\"left\"\"\",line,5.00,mm,10.00,5.00,,,,,,,,,0.5,"
            "\"{\"\"type\"\":\"\"line\"\",\"\"point1\"\":{\"\"x\"\":1,\"\"y\"\":2},\"\"point2\"\":{\"\"x\"\":11,"
            "\"\"y\"\":2}}\",\"{\"\"type\"\":\"\"line\"\",\"\"pixelDistance\"\":10.0,\"\"lengthMillimeters\"\":5.0}\"\n"
            "m-2,Plate,rectangle,W 12.50 x H ,mm,,,12.50,,37.50,,,,,,0.5,"
            "\"{\"\"type\"\":\"\"rectangle\"\",\"\"rect\"\":{\"\"x\"\":2,\"\"y\"\":3,\"\"width\"\":25,\"\"height\"\":6}}\","
            "\"{\"\"type\"\":\"\"rectangle\"\",\"\"widthPixels\"\":25,\"\"heightPixels\"\":6,\"\"areaPixelsSquared\"\":"
            "150,\"\"widthMillimeters\"\":12.5,\"\"heightMillimeters\"\":null,\"\"areaMillimetersSquared\"\":37.5}\"\n");
  // The blank frame source is trimmed to nothing and shown as N/A. Value and unit are joined by
  // one space, so the rectangle with no height, whose value already ends in a space, shows two
  // before mm.
  EXPECT_EQ(report_files::manual_measurement_pdf_lines(request),
            (std::vector<std::string>{"Project: Gauge", "Frame source: N/A", "Frame: 40 x 30",
                                      "Calibration: 0.500000 mm/px (5 mm / 10.000 px)", "Measurement count: 2", "",
                                      "Measurement results", "Gap, \"left\" | line | 5.00 mm",
                                      "Plate | rectangle | W 12.50 x H  mm", "",
                                      "Full geometry and metric data are in JSON/CSV."}));

  // Without calibration: empty MmPerPixel, "Not calibrated", and an
  // uncalibrated line shows two spaces before its unit.
  request.calibration = std::nullopt;
  // The points form a 3-4-5 triangle, hence 5 pixels for 0.5 mm. This row shows that the length in
  // millimetres prints without padding, while the ratio has six decimals and the distance three.
  request.calibration = CalibrationInfo{ImagePoint{0, 0}, ImagePoint{3, 4}, 0.1, 0.5, 5.0, Size{40, 30}, 1};
  EXPECT_EQ(report_files::manual_measurement_pdf_lines(request)[3], "Calibration: 0.100000 mm/px (0.5 mm / 5.000 px)");
  request.calibration = std::nullopt;
  request.results = {result("m-3", "Raw", LineGeometry{}, ManualLineMetrics{12.0, kNaN})};
  const std::string csv = report_files::manual_measurement_csv(request);
  // Eleven commas follow 12.00: nine metric cells and MmPerPixel are empty, and the last comma
  // opens the geometry cell. The leading newline ties the match to the start of a row.
  EXPECT_NE(csv.find("\nm-3,Raw,line,,mm,12.00,,,,,,,,,,,"), std::string::npos) << csv;
  const auto lines = report_files::manual_measurement_pdf_lines(request);
  EXPECT_EQ(lines[3], "Calibration: Not calibrated");
  // Index 7 is the first result, after five heading lines, a blank line and the section title.
  EXPECT_EQ(lines[7], "Raw | line |  mm");

  // No results: the header alone and a count of 0.
  request.results.clear();
  const std::string header_only = report_files::manual_measurement_csv(request);
  // The single newline shows that the header row is ended even when no row follows it.
  EXPECT_EQ(std::count(header_only.begin(), header_only.end(), '\n'), 1);
  EXPECT_EQ(report_files::manual_measurement_pdf_lines(request)[4], "Measurement count: 0");
}

// Collects the positions of drawn pixels as x, y pairs, so a test can compare a whole shape
// exactly. Only the red byte is read, so this works on a black canvas with line colours whose red
// is not zero; a colour without red would go unseen.
std::set<std::pair<int, int>> coloured(const RgbImage& image) {
  std::set<std::pair<int, int>> pixels;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // Pixels are stored row by row with three bytes each. Widening y first keeps the product out
      // of 32-bit arithmetic.
      if (image.pixels[(std::size_t{y} * image.width + x) * 3u] != 0) pixels.insert({int(x), int(y)});
    }
  }
  return pixels;
}

TEST(ManualMeasurementDrawing, EachGeometryDrawsItsLines) {
  const auto draw = [](std::optional<CalibrationInfo> calibration, std::vector<ManualMeasurementResult> results) {
    ManualMeasurementReportExportRequest request;
    request.calibration = calibration;
    request.results = std::move(results);
    // Each call starts from a fresh black canvas, so whatever is coloured afterwards was drawn by
    // this request alone.
    RgbImage image{30, 30, std::vector<std::uint8_t>(30 * 30 * 3, 0)};
    report_files::detail::draw_manual_measurements(image, request);
    return image;
  };
  // The calibration line has brush 2 (single pixels) and its own colour.
  const RgbImage calibration =
      draw(CalibrationInfo{ImagePoint{2, 5}, ImagePoint{6, 5}, 1, 4, 4, Size{30, 30}, 0}, {});
  EXPECT_EQ(coloured(calibration), (std::set<std::pair<int, int>>{{2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}}));
  // The added 1 selects the green byte of the pixel at 2, 5.
  EXPECT_EQ(calibration.pixels[(5 * 30 + 2) * 3 + 1], 220);

  // A polygon of two points is one line (brush 3) with no closing line.
  const RgbImage two = draw(std::nullopt, {result("p", "P", PolygonGeometry{{ImagePoint{5, 5}, ImagePoint{9, 5}}},
                                                  ManualPolygonMetrics{})});
  // The line runs from x 5 to 9 at y 5, and the brush adds one pixel on every side, ends included.
  // That gives x 4 to 10 and y 4 to 6, 21 pixels in all.
  std::set<std::pair<int, int>> band;
  for (int y = 4; y <= 6; ++y) {
    for (int x = 4; x <= 10; ++x) band.insert({x, y});
  }
  EXPECT_EQ(coloured(two), band);
  // With no added offset this is the red byte, taken at the first point of the line.
  EXPECT_EQ(two.pixels[(5 * 30 + 5) * 3], 207);
  // Three points close the polygon: the pixel on the closing side is drawn.
  const RgbImage three = draw(std::nullopt, {result("p", "P",
                                                    PolygonGeometry{{ImagePoint{5, 5}, ImagePoint{20, 5},
                                                                     ImagePoint{20, 20}}},
                                                    ManualPolygonMetrics{})});
  // The closing side runs from 20, 20 back to 5, 5 and passes through 12, 12. The other two sides
  // stay near y 5 and x 20, so only the closing line can colour this pixel.
  EXPECT_TRUE(coloured(three).contains({12, 12}));

  // A circle with circle metrics follows its points; radius 0.4 draws
  // nothing; other metrics draw the triangle of the three points.
  const CircleGeometry triangle{ImagePoint{5, 5}, ImagePoint{25, 5}, ImagePoint{15, 25}};
  const RgbImage circle = draw(std::nullopt, {result("c", "C", triangle, ManualCircleMetrics{15, 15, 10})});
  const auto circle_pixels = coloured(circle);
  // The expected points come from the same helper module, so this checks that the drawing covers
  // them, not that the points themselves form a circle. The position is printed because many
  // points share one assertion.
  for (const auto& point : report_files::circle_points(15, 15, 10)) {
    EXPECT_TRUE(circle_pixels.contains({point.x, point.y})) << point.x << "," << point.y;
  }
  // The centre stays black because the circle is an outline and is not filled.
  EXPECT_FALSE(circle_pixels.contains({15, 15}));
  EXPECT_FALSE(circle_pixels.contains({15, 5}) && circle_pixels.contains({10, 15}) && !circle_pixels.contains({15, 25}));
  EXPECT_TRUE(coloured(draw(std::nullopt, {result("c", "C", triangle, ManualCircleMetrics{15, 15, 0.4})})).empty());
  // Line metrics carry no centre or radius, so the three clicked points are joined instead. The
  // left side goes from 5, 5 to 15, 25 and is at x 10 when y is 15, which is the pixel checked
  // below; 15, 15 lies inside the triangle and stays black.
  const auto fallback = coloured(draw(std::nullopt, {result("c", "C", triangle, ManualLineMetrics{})}));
  EXPECT_TRUE(fallback.contains({15, 5}));   // on the top side
  EXPECT_TRUE(fallback.contains({10, 15}));  // on the left side
  EXPECT_FALSE(fallback.contains({15, 15}));
}

// Runs the export with four settings of the three switches and compares the folder, the returned
// receipt and the stored document with one another. The raw image and the JSON are expected in
// every run; the other files follow their switch.
TEST(ManualMeasurementReportBundle, EachSwitchWritesItsFilesAndTheReceiptListsThem) {
  constexpr std::uint32_t kWidth = 120, kHeight = 90;
  const RgbImage frame = test::gradient_image(kWidth, kHeight, 3);
  ManualMeasurementReportExportRequest request = table_request();
  // The size must match the larger frame, because the export compares it with the number of RGB
  // bytes. The calibration keeps its 40 x 30 size, and the export is still expected to succeed.
  request.frame_size = Size{kWidth, kHeight};
  request.project_name = " 测量 Gauge ";
  // The request is reused, so all three switches are set again in every round. The trace prints
  // them as digits in the order pdf, csv, annotated, for example 011.
  for (const auto& [pdf, csv, annotated] : std::vector<std::tuple<bool, bool, bool>>{
           {false, false, false}, {true, true, true}, {true, false, false}, {false, true, true}}) {
    SCOPED_TRACE(std::to_string(pdf) + std::to_string(csv) + std::to_string(annotated));
    // A new root for each round keeps files of an earlier setting out of the exact folder listing,
    // since the report id stays the same.
    test::TemporaryFolder root;
    PosixFileSystem fs;
    request.include_pdf = pdf;
    request.include_csv = csv;
    request.include_annotated_image = annotated;
    const path parent = root.path() / "Measurements";
    auto bundle = report_files::export_manual_measurement_report(fs, parent, "measurement-3", 99, request,
                                                                 frame.pixels);
    ASSERT_TRUE(bundle.has_value()) << bundle.error().message;
    const path folder = parent / "measurement-3";
    EXPECT_EQ(bundle->folder, folder);
    std::set<std::string> files{"current_raw.jpg", "measurement_result.json"};
    if (annotated) files.insert("measurement_annotated.jpg");
    if (csv) files.insert("measurement_results.csv");
    if (pdf) files.insert("measurement_report.pdf");
    EXPECT_EQ(test::folder_files(folder), files);

    // Gives the full path for a file that was requested and no value for one that was not, so the
    // receipt never names a missing file.
    auto shown = [&](bool present, const char* name) {
      return present ? std::optional<std::string>((folder / name).native()) : std::nullopt;
    };
    // The members are filled by position, so their order must follow the declaration of the
    // receipt. The two fixed empty entries stay empty under every setting.
    const ReportArtifactReceipt expected{1,
                                         "measurement-3",
                                         99,
                                         folder.native(),
                                         (folder / "measurement_result.json").native(),
                                         (folder / "current_raw.jpg").native(),
                                         std::nullopt,
                                         std::nullopt,
                                         shown(annotated, "measurement_annotated.jpg"),
                                         shown(csv, "measurement_results.csv"),
                                         shown(pdf, "measurement_report.pdf")};
    EXPECT_EQ(bundle->receipt, expected);
    const std::string text = test::read_text(folder / "measurement_result.json");
    // Compares the keys in the order in which they stand in the text, so moving a member in the
    // document fails here even though a parser would accept it.
    EXPECT_EQ(test::top_level_keys(text),
              (std::vector<std::string>{"schemaVersion", "reportId", "createdAtMs", "projectName", "frameSource",
                                        "frameSize", "calibration", "results", "artifacts"}));
    const json::Value document = test::parse_file(folder / "measurement_result.json");
    // The receipt stored in the JSON must equal the one returned to the caller, including the
    // entries without a value.
    EXPECT_EQ(test::stored_receipt(document), expected);
    EXPECT_EQ(document.find("projectName")->as_string(), "测量 Gauge");
    // The document keeps the trimmed source as an empty string; the N/A wording belongs to the PDF
    // lines only.
    EXPECT_EQ(document.find("frameSource")->as_string(), "");
    // The rectangle's missing height is null.
    EXPECT_NE(text.find("\"heightMillimeters\": null"), std::string::npos);

    // JPEG is lossy, so the decoded image is compared by mean difference and not byte by byte. The
    // annotated image below gets a wider limit of 6.
    EXPECT_LT(test::jpeg_mean_difference(test::file_bytes(folder / "current_raw.jpg"), frame), 4.0);
    if (annotated) {
      // Draws on a copy, because the later rounds still need the plain frame.
      RgbImage drawn = frame;
      report_files::detail::draw_manual_measurements(drawn, request);
      EXPECT_LT(test::jpeg_mean_difference(test::file_bytes(folder / "measurement_annotated.jpg"), drawn), 6.0);
    }
    if (csv) {
      // The file starts with the three bytes of the UTF-8 byte order mark, which the text function
      // itself does not return. Spreadsheet programs use the mark to recognise the encoding of
      // names such as the one in this request.
      EXPECT_EQ(test::read_text(folder / "measurement_results.csv"),
                "\xef\xbb\xbf" + report_files::manual_measurement_csv(request));
    }
    if (pdf) {
      // The PDF embeds the annotated image when there is one and otherwise falls back to the raw
      // one.
      test::expect_report_pdf(test::file_bytes(folder / "measurement_report.pdf"), "ORVANEL Measurement Report",
                              report_files::manual_measurement_pdf_lines(request),
                              test::file_bytes(folder / (annotated ? "measurement_annotated.jpg" : "current_raw.jpg")));
    }
  }
}

// One request goes through a bad frame, a folder that cannot be created and a report without
// results. The order matters: the last export uses the same parent and id as the first and shows
// that a refusal does not stand in the way of a later report.
TEST(ManualMeasurementReportBundle, TheFrameIsCheckedBeforeTheFolderAndAnEmptyListIsAReport) {
  test::TemporaryFolder root;
  PosixFileSystem fs;
  ManualMeasurementReportExportRequest request = table_request();
  const RgbImage frame = test::gradient_image(40, 30, 1);
  std::vector<std::uint8_t> short_frame = frame.pixels;
  // Drops one pixel: 40 x 30 x 3 is 3600 bytes, and 3597 remain.
  short_frame.resize(short_frame.size() - 3);
  const path parent = root.path() / "Measurements";
  auto refused = report_files::export_manual_measurement_report(fs, parent, "m", 1, request, short_frame);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AppError::recoverable("report_frame_invalid",
                                                   "Expected 3600 RGB bytes for 40 x 30, received 3597."));
  // Even the parent is absent, which proves that the frame was checked before any folder was made.
  EXPECT_FALSE(std::filesystem::exists(parent));

  // A regular file takes the place of the parent folder, so creating m beneath it fails with
  // ENOTDIR. The message must name the whole target folder, not just the part that blocks it.
  test::write_text(root.path() / "blocked", "x");
  auto blocked = report_files::export_manual_measurement_report(fs, root.path() / "blocked", "m", 1, request,
                                                                frame.pixels);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(),
            AppError::recoverable("measurement_report_directory_failed",
                                  "Unable to create measurement report directory '" +
                                      display_path(root.path() / "blocked" / "m") + "': " + os_error_cause(ENOTDIR)));

  request.results.clear();
  request.calibration = std::nullopt;
  request.include_pdf = request.include_csv = true;
  auto empty = report_files::export_manual_measurement_report(fs, parent, "m", 1, request, frame.pixels);
  ASSERT_TRUE(empty.has_value()) << empty.error().message;
  const json::Value document = test::parse_file(parent / "m" / "measurement_result.json");
  // A missing calibration is written as null and an empty list as an empty array. Both keys stay
  // in the document, so a reader need not handle their absence.
  EXPECT_TRUE(document.find("calibration")->is_null());
  EXPECT_TRUE(document.find("results")->as_array().empty());
  test::expect_report_pdf(test::file_bytes(parent / "m" / "measurement_report.pdf"), "ORVANEL Measurement Report",
                          report_files::manual_measurement_pdf_lines(request),
                          test::file_bytes(parent / "m" / "current_raw.jpg"));
}

}  // namespace
}  // namespace orvanel
