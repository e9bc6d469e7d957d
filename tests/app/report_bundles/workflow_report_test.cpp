/*
 * Checks the parts of the workflow report that are computed in memory, without writing any file.
 * One hand-built run is turned into PDF text lines and CSV text, and both are compared in full, so
 * a moved, missing or extra row fails. The image tests build small synthetic pictures, pass them
 * to the reducing, header reading or drawing code and compare sizes, sample values or sets of
 * pixel coordinates. For drawings, the expected outline is assembled from straight brush strokes
 * and matched against the pixels found in the status colour.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "orvanel/app/report_files.hpp"
#include "orvanel/application/jpeg.hpp"
#include "orvanel/json/mapping.hpp"
#include "report_builders.hpp"

namespace orvanel {
namespace {

using report_files::csv_field;
using test::plain_value;
using test::tool_result;

// NaN and infinity stand in for figures that could not be computed; the reports and the drawing
// code each have their own rule for them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A missing reason and an empty one are different inputs, hence the optional. The rectangle and
// the refinement status are fixed because the tests reach them only through the JSON cell.
ReferenceRoiInspectionResult roi_result(std::string id, std::string name, ReferenceInspectionDecision decision,
                                        double difference, std::optional<std::string> reason) {
  ReferenceRoiInspectionResult r;
  r.roi_id = std::move(id);
  r.roi_name = std::move(name);
  r.roi = Roi{1, 1, 4, 3};
  r.difference_percent = difference;
  r.failure_reason = std::move(reason);
  r.decision = decision;
  r.local_refinement_status = "disabled";
  return r;
}

// A run with every part the reports show: two steps (one without message),
// a validation with a present-but-empty and an absent next action, an
// execution preview, an inspection with a non-finite ROI figure, two tools
// (one without values) and an empty error message.
WorkflowRunResult small_run() {
  WorkflowRunResult r;
  r.schema_version = kWorkflowRunResultSchemaVersion;
  r.run_id = "run-7";
  // The comma and the quotes force quoting in the CSV, while the PDF line shows the name as it is.
  r.recipe_name = "Bracket, \"A\"";
  r.recipe_revision = 3;
  r.frame_source = "Synthetic";
  r.overall_status = WorkflowRunStatus::Warning;
  r.configuration_fingerprint = "abc123";
  // Present but empty is not the same as absent: this still yields an "Error: " line in the PDF
  // text and a workflow-error row in the CSV.
  r.error_message = "";
  r.result_json_path = "/runs/run-7/workflow_run_result.json";
  WorkflowStepRunResult inspect;
  inspect.step_index = 1;
  inspect.step_name = "Inspect";
  inspect.status = WorkflowStepRunStatus::Warning;
  inspect.message = "1 ROI is NG.";
  inspect.detail_lines = {"ROIs: 2", "NG: 1"};
  WorkflowStepRunResult report;
  // Together with index 1 this shows the padding: the PDF lines print 01 and 12, while the CSV
  // prints 1 and 12.
  report.step_index = 12;
  report.step_name = "Report";
  report.status = WorkflowStepRunStatus::Passed;
  r.step_results = {inspect, report};
  r.validation_result.severity = RecipeValidationSeverity::Warning;
  r.validation_result.summary_lines = {"1 warning to review."};
  // The first issue has an empty next action and prints a bare "Next: " line. The second has none
  // and prints no such line.
  r.validation_result.issues = {
      RecipeValidationIssue{RecipeValidationSeverity::Warning, RecipeValidationCategory::Inspection,
                            "inspection_alignment_disabled", "Alignment is disabled.", ""},
      RecipeValidationIssue{RecipeValidationSeverity::Passed, RecipeValidationCategory::Report, "report_ready",
                            "Report is set up.", std::nullopt},
  };
  RecipeExecutionPreview preview;
  preview.severity = RecipeExecutionPreviewSeverity::Ready;
  preview.steps = {RecipeExecutionPreviewStep{0, WorkflowStepType::Inspect, "Inspect reference", {"ROIs: 2"},
                                              RecipeExecutionPreviewSeverity::Ready, "Ready"}};
  preview.summary_lines = {"All steps ready."};
  r.execution_preview = preview;
  ReferenceInspectionResult inspection;
  inspection.frame_size = Size{8, 6};
  inspection.decision = ReferenceInspectionDecision::Ng;
  // 0.0625 lies exactly halfway between two values of three decimals and is expected to print as
  // 0.062, so the tie goes to the even digit.
  inspection.difference_percent = 0.0625;
  inspection.roi_count = 2;
  inspection.ng_count = 1;
  inspection.failed_count = 0;
  inspection.alignment_status = "disabled";
  // The NaN figure prints as NaN% in the PDF lines but leaves the Value cell of the CSV empty. The
  // finite one prints as 1.234 in the PDF and 1.23 in the CSV.
  inspection.roi_results = {
      roi_result("r1", "Left", ReferenceInspectionDecision::Ok, 1.2345, std::nullopt),
      roi_result("r2", "Right", ReferenceInspectionDecision::Ng, kNaN, "Over threshold"),
  };
  r.inspection_result = inspection;
  AutoMeasurementBatchResult batch;
  batch.run_id = "auto-1";
  // The counts are set by hand and are not derived from the results below. The NG and warning
  // counts are left at their defaults, which the PDF line is expected to show as 0.
  batch.tool_count = 2;
  batch.measured_count = 1;
  batch.ok_count = 1;
  batch.error_count = 1;
  // The first tool has two values, which share one PDF line but take a CSV row each. The second
  // has none and still gets one line and one row, with the value part empty.
  batch.results = {
      tool_result("t1", "Width", AutoMeasurementResultStatus::Ok,
                  {plain_value("Width", 12.5, "mm"), plain_value("Gap", kInf, "px")},
                  "Within tolerance."),
      tool_result("t2", "Hole", AutoMeasurementResultStatus::Error, {}, "No edge found."),
  };
  r.auto_measurement_result = batch;
  return r;
}

// Pins the order of the blocks and the single blank line between them. Separators stay when a
// field is empty, as in "12 Report | passed | ", so the position of a field on its line does not
// depend on the ones before it.
TEST(WorkflowPdfLines, FullRunListsEveryBlockInOrder) {
  const std::vector<std::string> expected = {
      "Run ID: run-7",
      "Recipe: Bracket, \"A\" | revision 3",
      "Frame source: Synthetic",
      "Overall status: warning",
      "Configuration fingerprint: abc123",
      "Error: ",
      "",
      "Workflow steps",
      "01 Inspect | warning | 1 ROI is NG.",
      "    ROIs: 2",
      "    NG: 1",
      "12 Report | passed | ",
      "",
      "Validation: warning",
      "1 warning to review.",
      "warning [inspection] inspection_alignment_disabled: Alignment is disabled.",
      "    Next: ",
      "passed [report] report_ready: Report is set up.",
      "",
      "Execution preview: ready",
      "All steps ready.",
      "00 Inspect reference | ready | Ready",
      "    ROIs: 2",
      "",
      "Inspection",
      "ng | 2 ROI | 1 NG | 0 failed | 0.062% difference",
      "Left | ok | 1.234% | ",
      "Right | ng | NaN% | Over threshold",
      "",
      "Auto Measurement",
      "2 tools | 1 measured | 1 OK | 0 NG | 0 warning | 1 error",
      "Width | ok | Width 12.5000 mm | Gap inf px | Within tolerance.",
      "Hole | error |  | No edge found.",
  };
  EXPECT_EQ(report_files::workflow_pdf_lines(small_run()), expected);
}

// Removes the optional parts from the full run to show which blocks vanish and which remain. The
// error line, preview, inspection and measurement blocks go completely, heading included.
TEST(WorkflowPdfLines, OptionalBlocksLeftOutWhenAbsent) {
  WorkflowRunResult run = small_run();
  run.error_message.reset();
  run.execution_preview.reset();
  run.inspection_result.reset();
  run.auto_measurement_result.reset();
  // An empty step list keeps its "Workflow steps" heading, unlike the optional blocks.
  run.step_results.clear();
  // A default validation result has no summary and no issues, and its severity prints as passed.
  run.validation_result = RecipeValidationResult{};
  const std::vector<std::string> expected = {
      "Run ID: run-7",
      "Recipe: Bracket, \"A\" | revision 3",
      "Frame source: Synthetic",
      "Overall status: warning",
      "Configuration fingerprint: abc123",
      "",
      "Workflow steps",
      "",
      "Validation: passed",
  };
  EXPECT_EQ(report_files::workflow_pdf_lines(run), expected);
}

// Compares the whole CSV text. Each row has eleven columns, so empty cells must keep their commas.
// The summary row of the validation and preview sections follows their items, whereas the PDF
// lines put it first.
TEST(WorkflowCsv, SectionsInOrderWithQuotedCells) {
  const WorkflowRunResult run = small_run();
  // The run id, recipe name and run status repeat on every row after the section name. Quoting
  // wraps the cell and doubles the inner quotes, so Bracket, "A" becomes "Bracket, ""A""".
  const std::string head = "run-7,\"Bracket, \"\"A\"\"\",warning,";
  const auto& roi = run.inspection_result->roi_results;
  const auto& tools = run.auto_measurement_result->results;
  const auto& issues = run.validation_result.issues;
  // The details cell holds JSON: the step's lines, or the complete ROI, tool or issue object. Both
  // rows of tool t1 carry the same complete tool object, and the ItemName cell joins the tool name
  // and the value label. An empty list gives [] without quotes, since it has no comma or quote in
  // it. The infinite gap leaves Value empty but keeps its unit.
  const std::string expected =
      "Section,RunId,RecipeName,WorkflowStatus,ItemId,ItemName,Status,Value,Unit,Message,DetailsJson\n"
      "workflow-step," + head + "1,Inspect,warning,,,1 ROI is NG.,\"[\"\"ROIs: 2\"\",\"\"NG: 1\"\"]\"\n"
      "workflow-step," + head + "12,Report,passed,,,,[]\n"
      "inspection-roi," + head + "r1,Left,ok,1.23,%,," + csv_field(json::write_compact(roi[0])) + "\n"
      "inspection-roi," + head + "r2,Right,ng,,%,Over threshold," + csv_field(json::write_compact(roi[1])) + "\n"
      "auto-measurement," + head + "t1,Width / Width,ok,12.50,mm,Within tolerance.," +
      csv_field(json::write_compact(tools[0])) + "\n"
      "auto-measurement," + head + "t1,Width / Gap,ok,,px,Within tolerance.," +
      csv_field(json::write_compact(tools[0])) + "\n"
      "auto-measurement," + head + "t2,Hole,error,,,No edge found.," + csv_field(json::write_compact(tools[1])) +
      "\n"
      "workflow-validation," + head + "inspection_alignment_disabled,inspection,warning,,,Alignment is disabled.," +
      csv_field(json::write_compact(issues[0])) + "\n"
      "workflow-validation," + head + "report_ready,report,passed,,,Report is set up.," +
      csv_field(json::write_compact(issues[1])) + "\n"
      "workflow-validation," + head + ",summary,warning,,,1 warning to review.,\n"
      "workflow-preview," + head + "0,Inspect reference,ready,,,Ready,\"[\"\"ROIs: 2\"\"]\"\n"
      "workflow-preview," + head + ",summary,ready,,,All steps ready.,\n"
      "workflow-error," + head + ",,,,,,\n";
  EXPECT_EQ(report_files::workflow_csv(run), expected);
}

// A run without steps or optional parts leaves the header and one summary row. With no error
// message set there is no workflow-error row, in contrast to the empty message in the full run.
TEST(WorkflowCsv, MinimalRunHasStepsAndValidationOnly) {
  WorkflowRunResult run;
  run.run_id = "r";
  run.recipe_name = "R";
  run.overall_status = WorkflowRunStatus::Passed;
  run.validation_result.summary_lines = {"Ready."};
  const std::string expected =
      "Section,RunId,RecipeName,WorkflowStatus,ItemId,ItemName,Status,Value,Unit,Message,DetailsJson\n"
      "workflow-validation,r,R,passed,,summary,passed,,,Ready.,\n";
  EXPECT_EQ(report_files::workflow_csv(run), expected);
}

// Calls pixel(x, y) once for each position and unpacks the result into red, green and blue. The
// callable may return any type that unpacks into three bytes, such as Rgb below.
RgbImage filled(std::uint32_t width, std::uint32_t height, auto pixel) {
  RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3u)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto [r, g, b] = pixel(x, y);
      // Rows follow each other without padding, three bytes per pixel. The widening to size_t
      // comes before the multiplication.
      const std::size_t at = (std::size_t{y} * width + x) * 3u;
      image.pixels[at] = r;
      image.pixels[at + 1] = g;
      image.pixels[at + 2] = b;
    }
  }
  return image;
}

struct Rgb {
  std::uint8_t r, g, b;
};

// The longer side is brought down to 1920 and the other follows in proportion; smaller images are
// never enlarged.
TEST(WorkflowPreviewImage, SizesFollowTheLongerSide) {
  struct Case {
    std::uint32_t width, height, out_width, out_height;
  };
  // 3000 x 4000 checks that height can be the longer side. For 5000 x 2 the scaled height is 2 *
  // 1920 / 5000 = 0.768, and for 1921 x 1 it is just under 1. Cutting off the fraction would leave
  // no rows, so both must come out as 1.
  for (const Case c : {Case{4000, 3000, 1920, 1440}, Case{3000, 4000, 1440, 1920}, Case{1920, 1080, 1920, 1080},
                       Case{1921, 1, 1920, 1}, Case{5000, 2, 1920, 1}, Case{100, 100, 100, 100}}) {
    // Three different channel values make a swap of channels visible even in a flat image.
    const RgbImage image = filled(c.width, c.height, [](std::uint32_t, std::uint32_t) { return Rgb{9, 99, 199}; });
    const RgbImage out = report_files::workflow_preview_image(image);
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ASSERT_EQ(out.width, c.out_width);
    ASSERT_EQ(out.height, c.out_height);
    ASSERT_EQ(out.pixels.size(), std::size_t{c.out_width} * c.out_height * 3u);
    // With both sides within 1920 the image must come back unchanged, byte for byte.
    if (c.width <= 1920 && c.height <= 1920) {
      EXPECT_EQ(out, image);
    } else {
      // A flat image stays flat: the weights of every sample add up to one.
      for (std::size_t i = 0; i < out.pixels.size(); i += 3) {
        ASSERT_EQ(out.pixels[i], 9);
        ASSERT_EQ(out.pixels[i + 1], 99);
        ASSERT_EQ(out.pixels[i + 2], 199);
      }
    }
  }
}

TEST(WorkflowPreviewImage, HalvingAveragesWithTriangleWeights) {
  // 3840 x 2 to 1920 x 1: each output column takes source columns 2i-1 ..
  // 2i+2 with weights 1/8, 3/8, 3/8, 1/8 (renormalised at the borders), and
  // the two rows equally. Red ramps along x, green differs by row, blue is
  // flat, so a swapped channel or stride shows.
  const RgbImage image = filled(3840, 2, [](std::uint32_t x, std::uint32_t y) {
    // Red climbs 0, 4, .. 252 and starts again every 64 columns. The drop from 252 to 0 gives a
    // sharp edge on which wrong weights or a shifted sample position show clearly.
    return Rgb{static_cast<std::uint8_t>((x % 64) * 4), static_cast<std::uint8_t>(y == 0 ? 40 : 80),
               static_cast<std::uint8_t>(7)};
  });
  const RgbImage out = report_files::workflow_preview_image(image);
  ASSERT_EQ(out.width, 1920u);
  ASSERT_EQ(out.height, 1u);
  // Returns an int because a failed check would print a uint8_t as a character.
  auto at = [&](std::uint32_t x, int c) { return static_cast<int>(out.pixels[x * 3u + static_cast<unsigned>(c)]); };
  // Column 5 covers source columns 9..12 (red 36, 40, 44, 48): 36/8 + 3*40/8
  // + 3*44/8 + 48/8 = 42.
  EXPECT_EQ(at(5, 0), 42);
  // The two rows weigh the same, so green is (40 + 80) / 2 = 60.
  EXPECT_EQ(at(5, 1), 60);
  EXPECT_EQ(at(5, 2), 7);
  // Column 0 covers columns 0..2 (red 0, 4, 8) with weights 3, 3, 1 out of
  // 7: 20/7 = 2.86, rounded 3.
  EXPECT_EQ(at(0, 0), 3);
  // Column 32 covers source columns 63..66 (red 252, 0, 4, 8): (252 + 0 + 12
  // + 8)/8 = 34.
  EXPECT_EQ(at(32, 0), 34);
}

// A valid header gives its size. Bad input gives one error code, while the message prefix tells
// whether recognising the image or reading its dimensions failed.
TEST(EvidenceFrameSize, ReadsTheHeaderOrNamesTheFailure) {
  // 33 and 17 are not multiples of 8 or 16, so a size rounded up to whole JPEG blocks would be
  // noticed.
  const RgbImage image = filled(33, 17, [](std::uint32_t x, std::uint32_t y) {
    return Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0};
  });
  const auto jpeg_bytes = jpeg::encode(image, 88);
  ASSERT_TRUE(jpeg_bytes.has_value());
  const auto size = report_files::evidence_frame_size(*jpeg_bytes);
  ASSERT_TRUE(size.has_value()) << size.error().message;
  EXPECT_EQ(*size, (Size{33, 17}));

  const std::vector<std::uint8_t> not_an_image = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  // The first 20 bytes keep the start of the JPEG, so it is still recognised as one, but the
  // dimensions can no longer be read. This reaches the second message prefix.
  const std::vector<std::uint8_t> cut_header(jpeg_bytes->begin(), jpeg_bytes->begin() + 20);
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string prefix;
  };
  // Empty input is treated like an unknown format and gets the same prefix.
  for (const Case& c : {Case{not_an_image, "Unable to inspect report evidence image: "},
                        Case{{}, "Unable to inspect report evidence image: "},
                        Case{cut_header, "Unable to read report evidence image dimensions: "}}) {
    const auto result = report_files::evidence_frame_size(c.bytes);
    ASSERT_FALSE(result.has_value());
    // The rest of the message is taken from jpeg::read_size on the same bytes, so the test ties
    // the two together without fixing the wording of the cause.
    const auto cause = jpeg::read_size(c.bytes);
    ASSERT_FALSE(cause.has_value());
    EXPECT_EQ(result.error().code, "report_evidence_dimensions_failed");
    EXPECT_EQ(result.error().message, c.prefix + cause.error().message);
    EXPECT_FALSE(result.error().is_recoverable);
  }
}

// Pixels of one colour.
std::set<std::pair<int, int>> pixels_of(const RgbImage& image, report_files::Colour colour) {
  // A pixel counts when its three channels match exactly. Blended edges would drop out of the set,
  // so the drawing has to use the plain colour.
  std::set<std::pair<int, int>> found;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::size_t at = (std::size_t{y} * image.width + x) * 3u;
      if (image.pixels[at] == colour.r && image.pixels[at + 1] == colour.g && image.pixels[at + 2] == colour.b) {
        found.insert({static_cast<int>(x), static_cast<int>(y)});
      }
    }
  }
  return found;
}

// The 3 x 3 brush along an axis-aligned line, clipped to the image.
std::set<std::pair<int, int>> thick_segment(int x0, int y0, int x1, int y1, int width, int height) {
  std::set<std::pair<int, int>> found;
  // The end points may come in either order. The brush adds one pixel on every side, ends
  // included: (6, 1) to (6, 10) on a 20 x 12 image covers x 5..7 and y 0..11, which is 36 pixels.
  for (int y = std::min(y0, y1) - 1; y <= std::max(y0, y1) + 1; ++y) {
    for (int x = std::min(x0, x1) - 1; x <= std::max(x0, x1) + 1; ++x) {
      // A stroke wholly outside the image gives an empty set, and one of the edge pair cases below
      // relies on that.
      if (x >= 0 && y >= 0 && x < width && y < height) found.insert({x, y});
    }
  }
  return found;
}

// Takes the first set by value and returns it enlarged. Pixels shared by two strokes, such as the
// corners of a rectangle, count once.
std::set<std::pair<int, int>> united(std::set<std::pair<int, int>> a, const std::set<std::pair<int, int>>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// None of the three status colours is black, so untouched background never shows up in pixels_of.
RgbImage black(std::uint32_t width, std::uint32_t height) {
  return RgbImage{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3u, 0)};
}

// These must equal the colours of the drawing code exactly, since pixels_of allows no tolerance.
constexpr report_files::Colour kFine{86, 215, 170};
constexpr report_files::Colour kWarn{255, 190, 92};
constexpr report_files::Colour kBad{245, 82, 73};

// The tool has no values and no message; its status picks the colour and its geometry the shape.
AutoMeasurementToolResult geometry_tool(AutoMeasurementResultStatus status, AutoMeasurementGeometry geometry) {
  AutoMeasurementToolResult tool = tool_result("t", "T", status, {}, "");
  tool.geometry = std::move(geometry);
  return tool;
}

TEST(AutoMeasurementGeometryDrawing, ColourFollowsTheToolStatus) {
  using S = AutoMeasurementResultStatus;
  // NotRun and NotEvaluated are drawn like a good result, NotSupported like a warning and Error
  // like NG.
  const std::vector<std::pair<S, report_files::Colour>> cases = {
      {S::NotRun, kFine}, {S::Measured, kFine},      {S::Ok, kFine},          {S::NotEvaluated, kFine},
      {S::Warning, kWarn}, {S::NotSupported, kWarn}, {S::Ng, kBad},           {S::Error, kBad},
  };
  for (const auto& [status, colour] : cases) {
    RgbImage image = black(12, 12);
    report_files::draw_auto_measurement_geometry(image,
                                                 geometry_tool(status, AutoMeasurementRectangleGeometry{2, 3, 8, 9}));
    SCOPED_TRACE(std::string(json::json_string(status)));
    // Left 2, top 3, width and height 6: the outline runs over x 2..7 and
    // y 3..8, each side with the 3-pixel brush.
    const auto expected = united(united(thick_segment(2, 3, 7, 3, 12, 12), thick_segment(7, 3, 7, 8, 12, 12)),
                                 united(thick_segment(2, 8, 7, 8, 12, 12), thick_segment(2, 3, 2, 8, 12, 12)));
    EXPECT_EQ(pixels_of(image, colour), expected);
  }
}

// The size comes from the unrounded sides and is rounded afterwards; the last pixel is start +
// size - 1. In the first case the top 2.49 rounds to 2 and the height 8.5 - 2.49 = 6.01 to 6, so
// the bottom row is 2 + 6 - 1 = 7.
TEST(AutoMeasurementGeometryDrawing, RectangleRoundsAndClampsItsSides) {
  struct Case {
    AutoMeasurementRectangleGeometry rect;
    int x0, y0, x1, y1;  // the outline's corners; x1 < 0 when nothing is drawn
  };
  const std::vector<Case> cases = {
      // 1.5 rounds to 2, width 6.5 - 1.5 = 5 -> right edge 2 + 5 - 1.
      {{1.5, 2.49, 6.5, 8.5}, 2, 2, 6, 7},
      // A negative left is drawn from 0 with the full width right - left.
      {{-3, 0, 4, 5}, 0, 0, 6, 4},
      // NaN counts as 0: left and top 0, the width from right alone.
      {{kNaN, kNaN, 5, 4}, 0, 0, 4, 3},
      // A NaN right gives width max(0 - 2, 0) = 0: nothing.
      {{2, 2, kNaN, 6}, 0, 0, -1, -1},
  };
  for (const Case& c : cases) {
    RgbImage image = black(12, 12);
    report_files::draw_auto_measurement_geometry(image, geometry_tool(AutoMeasurementResultStatus::Ok, c.rect));
    std::set<std::pair<int, int>> expected;
    // For a case marked as not drawn the expected set stays empty, so a single pixel in the status
    // colour fails the check.
    if (c.x1 >= 0) {
      expected = united(united(thick_segment(c.x0, c.y0, c.x1, c.y0, 12, 12), thick_segment(c.x1, c.y0, c.x1, c.y1, 12, 12)),
                        united(thick_segment(c.x0, c.y1, c.x1, c.y1, 12, 12), thick_segment(c.x0, c.y0, c.x0, c.y1, 12, 12)));
    }
    EXPECT_EQ(pixels_of(image, kFine), expected) << c.rect.left << " " << c.rect.top;
  }
}

TEST(AutoMeasurementGeometryDrawing, EdgePairDrawsItsLinesOrThePositionsAcrossThePoints) {
  // A point with one non-finite coordinate is dropped as a whole. The 40.0 here does not stretch
  // the y span, and the 1.0 beside the infinite x below does not pull its start up from 2.
  const std::vector<AutoMeasurementEdgePoint> points_a = {{3.2, 2.0, 1.0}, {kNaN, 40.0, 1.0}, {3.0, 9.4, 1.0}};
  const std::vector<AutoMeasurementEdgePoint> points_b = {{14.6, 5.0, 1.0}, {kInf, 1.0, 1.0}};
  AutoMeasurementEdgePairGeometry pair;
  // Positions are rounded as well: 4.5 becomes 5 and 13.4 becomes 13. They matter when neither
  // edge has a usable line.
  pair.first_position = 4.5;
  pair.second_position = 13.4;
  pair.edge_points_a = points_a;
  pair.edge_points_b = points_b;
  struct Case {
    std::string name;
    AutoMeasurementDirection direction;
    std::optional<AutoMeasurementCandidateLine> first, second;
    std::set<std::pair<int, int>> expected;
  };
  const AutoMeasurementCandidateLine vertical{6, 1, 6, 10, 90, 1};
  // One NaN coordinate makes the line count as missing.
  const AutoMeasurementCandidateLine broken{kNaN, 1, 6, 10, 90, 1};
  // Finite points span x 3 .. 14.6 and y 2 .. 9.4 (rounded 3..15, 2..9).
  const std::vector<Case> cases = {
      {"fitted lines", AutoMeasurementDirection::Horizontal, vertical, AutoMeasurementCandidateLine{12, 2.5, 12, 8, 90, 1},
       united(thick_segment(6, 1, 6, 10, 20, 12), thick_segment(12, 3, 12, 8, 20, 12))},
      {"one fitted line", AutoMeasurementDirection::Vertical, broken, vertical, thick_segment(6, 1, 6, 10, 20, 12)},
      {"horizontal gives vertical lines", AutoMeasurementDirection::Horizontal, std::nullopt, broken,
       united(thick_segment(5, 2, 5, 9, 20, 12), thick_segment(13, 2, 13, 9, 20, 12))},
      {"vertical gives horizontal lines", AutoMeasurementDirection::Vertical, std::nullopt, std::nullopt,
       united(thick_segment(3, 5, 15, 5, 20, 12), thick_segment(3, 13, 15, 13, 20, 12))},
  };
  for (const Case& c : cases) {
    // Each case changes its own copy, so the direction and lines of one do not reach the next.
    AutoMeasurementEdgePairGeometry g = pair;
    g.direction = c.direction;
    g.first_edge = c.first;
    g.second_edge = c.second;
    RgbImage image = black(20, 12);
    report_files::draw_auto_measurement_geometry(image, geometry_tool(AutoMeasurementResultStatus::Ng, g));
    EXPECT_EQ(pixels_of(image, kBad), c.expected) << c.name;
  }
  // No finite point and no line: nothing.
  AutoMeasurementEdgePairGeometry empty = pair;
  empty.edge_points_a = {{kNaN, 1, 1}};
  empty.edge_points_b = {};
  RgbImage image = black(20, 12);
  report_files::draw_auto_measurement_geometry(image, geometry_tool(AutoMeasurementResultStatus::Ng, empty));
  EXPECT_TRUE(pixels_of(image, kBad).empty());
}

TEST(AutoMeasurementGeometryDrawing, CircleSegmentCounts) {
  struct Case {
    double radius;
    std::size_t points;  // segments + 1, or 0 when nothing is drawn
  };
  // The counts fit eight segments per pixel of the rounded radius with a minimum of 48: radius 10
  // gives 80, 6.5 rounds to 7 and gives 56, and 2 is lifted to 48. A radius of 0.49 rounds to 0
  // and, like NaN, gives no points at all.
  for (const Case c : {Case{2.0, 49}, Case{10.0, 81}, Case{6.0, 49}, Case{6.5, 57}, Case{0.49, 0}, Case{kNaN, 0}}) {
    EXPECT_EQ(report_files::circle_points(20.0, 20.0, c.radius).size(), c.points) << c.radius;
  }
  // Radius 10 at (20.4, 19.6): the polyline starts and ends at (30, 20) and
  // passes (20, 30), (10, 20) and (20, 10).
  RgbImage image = black(40, 40);
  report_files::draw_auto_measurement_geometry(
      image, geometry_tool(AutoMeasurementResultStatus::Ok, AutoMeasurementCircleGeometry{20.4, 19.6, 10.0, {}}));
  const auto drawn = pixels_of(image, kFine);
  for (const std::pair<int, int>& p : {std::pair{30, 20}, std::pair{20, 30}, std::pair{10, 20}, std::pair{20, 10}}) {
    EXPECT_TRUE(drawn.contains(p)) << p.first << "," << p.second;
  }
  // The centre stays black, because the circle is an outline and not a filled disc.
  EXPECT_FALSE(drawn.contains({20, 20}));
  // The brush reaches one pixel beyond the polyline, to x 31, so a pixel here would mean that the
  // stroke is too thick or the radius too large.
  EXPECT_FALSE(drawn.contains({32, 20}));
}

}  // namespace
}  // namespace orvanel
