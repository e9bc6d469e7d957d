// The inspection report bundle: its drawing steps on small frames, its
// table and lines, the files of each switch setting, and its crash safety
// together with the manifest that publishes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <regex>
#include <set>

#include "fault_file_system.hpp"
#include "orvanel/app/durable_file.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "orvanel/app/report_files.hpp"
#include "orvanel/application/jpeg.hpp"
#include "report_bundle_checks.hpp"
#include "storage_fixtures.hpp"

namespace orvanel {
namespace {

using std::filesystem::path;
using report_files::Colour;

// The two levels differ by 100, well over the pixel threshold of 25 that inspection() sets, so a
// defect pixel counts as different.
constexpr std::uint8_t kBase = 100;
constexpr std::uint8_t kDefect = 200;

// A gray pixel is three equal bytes. Widening the width first makes the product a size_t, so it
// can't wrap at 32 bits.
std::vector<std::uint8_t> gray(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
  return std::vector<std::uint8_t>(std::size_t{width} * height * 3u, value);
}

// Rows are packed without padding. In a frame 12 wide, pixel (5, 4) starts at byte (4 * 12 + 5) *
// 3 = 159. Nothing checks the range, so x must be below the width and y inside the frame.
void set_gray(std::vector<std::uint8_t>& frame, std::uint32_t width, std::uint32_t x, std::uint32_t y,
              std::uint8_t value) {
  const std::size_t at = (std::size_t{y} * width + x) * 3u;
  frame[at] = frame[at + 1] = frame[at + 2] = value;
}

// Uses the same offset as set_gray() and has the same precondition on x and y.
Colour pixel(const RgbImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width + x) * 3u;
  return Colour{image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

bool same(Colour a, Colour b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// The ROI is the configured place and ax, ay the aligned one, which may be negative. The
// difference figures are fixed and not computed from a frame, and the out of bounds flag is taken
// as given, even if the position says otherwise. Tests overwrite the fields they care about.
ReferenceRoiInspectionResult roi_result(std::string id, std::string name, Roi roi, std::int32_t ax, std::int32_t ay,
                                        ReferenceInspectionDecision decision, bool out_of_bounds = false) {
  ReferenceRoiInspectionResult r;
  r.roi_id = std::move(id);
  r.roi_name = std::move(name);
  r.roi = roi;
  r.aligned_x = ax;
  r.aligned_y = ay;
  r.local_refinement_status = "disabled";
  r.difference_percent = 25.0;
  r.threshold_percent = 1.0;
  r.difference_pixels = 4;
  // One factor is widened before multiplying, so a large ROI doesn't wrap at 32 bits.
  r.total_pixels = std::uint64_t{roi.width} * roi.height;
  r.out_of_bounds = out_of_bounds;
  r.decision = decision;
  return r;
}

// Only roi_count follows the list. The decision, the NG count of 1 and the percentages are the
// same for any ROIs, so a test must not expect them to agree with the list.
ReferenceInspectionResult inspection(Size size, std::vector<ReferenceRoiInspectionResult> rois) {
  ReferenceInspectionResult r;
  r.reference_id = "ref-1";
  r.frame_size = size;
  r.decision = ReferenceInspectionDecision::Ng;
  r.difference_percent = 2.5;
  r.inspected_pixels = 64;
  // The size has to be read before the list is moved away below.
  r.roi_count = static_cast<std::uint32_t>(rois.size());
  r.ng_count = 1;
  r.comparison = ReferenceComparisonSettings{1.0, 25, false};
  r.alignment_status = "disabled";
  r.roi_results = std::move(rois);
  return r;
}

// A 12 x 10 pair whose current frame differs in the 2 x 2 block at (5, 4).
struct PaintFixture {
  static constexpr std::uint32_t kWidth = 12, kHeight = 10;
  std::vector<std::uint8_t> reference = gray(kWidth, kHeight, kBase);
  std::vector<std::uint8_t> current = [] {
    auto frame = gray(kWidth, kHeight, kBase);
    for (std::uint32_t y = 4; y < 6; ++y) {
      for (std::uint32_t x = 5; x < 7; ++x) set_gray(frame, kWidth, x, y, kDefect);
    }
    return frame;
  }();
};

TEST(InspectionDrawing, NgPixelsArePaintedExactlyAtTheMask) {
  PaintFixture f;
  // This ROI spans x 2 to 9 and y 2 to 7, so the whole defect block lies inside it with unchanged
  // pixels around it. Those must keep their gray.
  const auto ng = roi_result("a", "A", Roi{2, 2, 8, 6}, 2, 2, ReferenceInspectionDecision::Ng);
  // It is the same ROI over the same defect, and only the flag differs. If the flag were ignored,
  // red pixels would show.
  const auto ng_outside = roi_result("o", "O", Roi{2, 2, 8, 6}, 2, 2, ReferenceInspectionDecision::Ng, true);
  const auto ok = roi_result("k", "K", Roi{0, 0, 4, 4}, 0, 0, ReferenceInspectionDecision::Ok);
  const Size size{PaintFixture::kWidth, PaintFixture::kHeight};
  // Painting changes the image in place, so each check starts from a fresh copy of the current
  // frame.
  const auto image_of = [&] { return RgbImage{size.width, size.height, f.current}; };

  RgbImage painted = image_of();
  ASSERT_TRUE(report_files::paint_inspection_ng_pixels(painted, f.current, f.reference, inspection(size, {ok, ng}))
                  .has_value());
  for (std::uint32_t y = 0; y < size.height; ++y) {
    for (std::uint32_t x = 0; x < size.width; ++x) {
      // Four of the 120 pixels are to turn red. Testing the others too catches a mask that is
      // shifted or that fills the ROI.
      const bool defect = x >= 5 && x < 7 && y >= 4 && y < 6;
      EXPECT_TRUE(same(pixel(painted, x, y), defect ? Colour{255, 0, 0} : Colour{kBase, kBase, kBase}))
          << x << "," << y;
    }
  }
  // An out-of-bounds NG ROI paints nothing and needs no reference.
  RgbImage untouched = image_of();
  ASSERT_TRUE(report_files::paint_inspection_ng_pixels(untouched, f.current, std::nullopt,
                                                       inspection(size, {ok, ng_outside}))
                  .has_value());
  EXPECT_EQ(untouched, image_of());

  struct Refusal {
    // The two refusals differ in one input each: an image of 4 x 4 against a 12 x 10 result, then
    // a fitting image without a reference. The NG ROI is in bounds here, which is why the
    // reference is needed.
    RgbImage image;
    bool with_reference;
    AppError error;
  };
  const Refusal refusals[] = {
      {RgbImage{4, 4, gray(4, 4, kBase)}, true,
       AppError::recoverable("inspection_evidence_size_mismatch",
                             "Inspection evidence dimensions do not match the result.")},
      {image_of(), false,
       AppError::recoverable("inspection_reference_evidence_missing",
                             "NG highlighting requires the original reference evidence.")},
  };
  for (const Refusal& refusal : refusals) {
    RgbImage image = refusal.image;
    // The span only views the fixture's bytes, so the fixture must stay alive during the call.
    const auto reference = refusal.with_reference ? std::optional<std::span<const std::uint8_t>>(f.reference)
                                                  : std::nullopt;
    const Checked result = report_files::paint_inspection_ng_pixels(image, f.current, reference,
                                                                    inspection(size, {ok, ng}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), refusal.error);
  }
}

TEST(InspectionDrawing, OutlinesTakeTheDecisionColourAndNegativePositionsStartAtZero) {
  // Each ROI has a configured place that differs from its aligned one, so drawing at the wrong
  // place shows. The boxes don't overlap within either set of places.
  const std::vector<ReferenceRoiInspectionResult> rois{
      roi_result("a", "A", Roi{1, 1, 4, 4}, 10, 10, ReferenceInspectionDecision::Ok),
      roi_result("b", "B", Roi{9, 1, 4, 4}, -3, -2, ReferenceInspectionDecision::Ng),
      roi_result("c", "C", Roi{1, 9, 4, 4}, 10, 3, ReferenceInspectionDecision::Failed),
  };
  const auto black = gray(20, 16, 0);
  // The overlay takes frame bytes and draws at the configured places; draw_inspection_results()
  // further down changes an image and uses the aligned ones.
  auto overlay = report_files::inspection_overlay(black, 20, 16, rois);
  ASSERT_TRUE(overlay.has_value());
  // Configured places: the outline's corner pixels.
  EXPECT_TRUE(same(pixel(*overlay, 1, 1), report_files::kDecisionOk));
  // B starts at (9, 1) and is 4 x 4, so its far corner is (9 + 4 - 1, 1 + 4 - 1) = (12, 4).
  EXPECT_TRUE(same(pixel(*overlay, 12, 4), report_files::kDecisionNg));
  EXPECT_TRUE(same(pixel(*overlay, 4, 12), report_files::kDecisionFailed));
  // This pixel is outside the three boxes and must keep the frame's black.
  EXPECT_TRUE(same(pixel(*overlay, 17, 14), Colour{0, 0, 0}));

  RgbImage aligned{20, 16, black};
  report_files::draw_inspection_results(aligned, rois);
  EXPECT_TRUE(same(pixel(aligned, 13, 13), report_files::kDecisionOk));  // (10, 10) to (13, 13)
  // (-3, -2) is drawn from (0, 0) with the ROI's 4 x 4: its far corner is (3, 3).
  EXPECT_TRUE(same(pixel(aligned, 0, 0), report_files::kDecisionNg));
  EXPECT_TRUE(same(pixel(aligned, 3, 3), report_files::kDecisionNg));
  // B's drawn box ends at (3, 3), so a box that kept its size but lost the clamp, or grew, could
  // reach this pixel.
  EXPECT_TRUE(same(pixel(aligned, 5, 5), Colour{0, 0, 0}));
  EXPECT_TRUE(same(pixel(aligned, 10, 3), report_files::kDecisionFailed));
  // B's box runs from (0, 0) to (3, 3), so this pixel is one step inside its edge. Its colour
  // shows that the line is more than one pixel thick.
  EXPECT_TRUE(same(pixel(aligned, 1, 1), report_files::kDecisionNg));  // nothing at A's configured place

  // A frame of 2 x 2 needs 12 bytes and gets 5, so it is refused before drawing.
  const auto refused = report_files::inspection_overlay(std::vector<std::uint8_t>(5), 2, 2, rois);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "report_frame_invalid");
}

// The values are chosen to stress the formatting: a name with a comma and quotes, padded text,
// negative offsets, a score with many digits, a NaN and a missing match score.
InspectionReportExportRequest table_request() {
  auto first = roi_result("roi-1", "Left, \"edge\"", Roi{1, 2, 3, 4}, -1, 2, ReferenceInspectionDecision::Ng);
  first.local_offset_x = -2;
  first.local_offset_y = 3;
  first.local_match_score = 0.98765432;
  first.local_refinement_status = "success";
  first.difference_percent = 12.345;
  first.threshold_percent = 1.0;
  first.difference_pixels = 7;
  first.total_pixels = 12;
  auto second = roi_result("roi-2", "Right", Roi{5, 0, 2, 2}, 5, 0, ReferenceInspectionDecision::Failed, true);
  // NaN has no number to print, so the CSV leaves the cell empty while the PDF line prints the
  // word NaN.
  second.difference_percent = std::numeric_limits<double>::quiet_NaN();
  // 0.125 is exact in binary and lies midway between 0.12 and 0.13. The CSV's two decimals give
  // 0.12, and the PDF's three keep it whole.
  second.threshold_percent = 0.125;
  second.difference_pixels = 0;
  second.total_pixels = 4;
  second.failure_reason = "ROI is outside the frame";
  InspectionReportExportRequest request;
  request.project_name = "  Line 3 ";
  request.frame_source = "camera, left";
  request.reference.id = "ref-1";
  request.result = inspection(Size{8, 6}, {first, second});
  request.result.alignment_status = "success";
  request.result.alignment_offset_x = -4;
  request.result.alignment_offset_y = 1;
  request.result.alignment_score = 0.5;
  return request;
}

TEST(InspectionReportText, CsvAndPdfLinesFollowTheirTemplates) {
  const InspectionReportExportRequest request = table_request();
  // The project name keeps its blanks in the CSV, and a cell is quoted when it holds a comma or a
  // quote, with inner quotes doubled. The score 0.98765432 is cut to six decimals, 0.987654, and
  // 12.345 becomes 12.35.
  EXPECT_EQ(report_files::inspection_csv("inspection-1", request),
            "ReportId,ReferenceId,ProjectName,FrameSource,RoiId,RoiName,X,Y,Width,Height,AlignedX,AlignedY,"
            "LocalOffsetX,LocalOffsetY,LocalMatchScore,LocalRefinementStatus,DifferencePercent,ThresholdPercent,"
            "DifferencePixels,TotalPixels,OutOfBounds,FailureReason,Decision,AlignmentStatus,AlignmentOffsetX,"
            "AlignmentOffsetY,AlignmentScore\n"
            "inspection-1,ref-1,  Line 3 ,\"camera, left\",roi-1,\"Left, \"\"edge\"\"\",1,2,3,4,-1,2,-2,3,0.987654,"
            "success,12.35,1.00,7,12,false,,ng,success,-4,1,0.5\n"
            "inspection-1,ref-1,  Line 3 ,\"camera, left\",roi-2,Right,5,0,2,2,5,0,0,0,,disabled,,0.12,0,4,true,"
            "ROI is outside the frame,failed,success,-4,1,0.5\n");
  // Here the project name is trimmed. The counts come from the result's own fields, so the text
  // says Failed: 0 although the second ROI failed. The first ROI's line ends in a blank because
  // its failure reason is empty.
  EXPECT_EQ(report_files::inspection_pdf_lines(request),
            (std::vector<std::string>{
                "Project: Line 3",
                "Frame source: camera, left",
                "Reference ID: ref-1",
                "Frame: 8 x 6",
                "Final result: ng",
                "ROI count: 2 | NG: 1 | Failed: 0",
                "Difference: 2.500% | inspected pixels: 64",
                "Threshold: 1.000% | pixel threshold: 25 | noise reduction: false",
                "Alignment: success | offset: -4, 1 | score: 0.5",
                "",
                "ROI results",
                "Left, \"edge\" | ng | diff 12.345% / 1.000% | aligned -1,2 | local -2,3 ",
                "Right | failed | diff NaN% / 0.125% | aligned 5,0 | local 0,0 ROI is outside the frame",
                "",
                "Full precision data and artifact paths are in JSON/CSV.",
            }));

  // No ROI results: the header alone; blank texts and no score.
  InspectionReportExportRequest bare = request;
  bare.project_name = " \t";
  bare.frame_source = "";
  bare.result.roi_results.clear();
  bare.result.alignment_score = std::nullopt;
  const std::string csv = report_files::inspection_csv("inspection-1", bare);
  // The header ends with a newline, so one newline means that no row follows.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1);
  const auto lines = report_files::inspection_pdf_lines(bare);
  // The full list has 15 lines, two of them for ROIs, so 13 are left. The headings stay even
  // without results.
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "Project: N/A");
  EXPECT_EQ(lines[1], "Frame source: N/A");
  EXPECT_EQ(lines[8], "Alignment: success | offset: -4, 1 | score: ");
  EXPECT_EQ(lines[10], "ROI results");
}

// The bundle's frames: 96 x 72, the current one with a 12 x 12 defect inside
// the NG ROI.
struct BundleFixture {
  static constexpr std::uint32_t kWidth = 96, kHeight = 72;
  std::vector<std::uint8_t> reference = gray(kWidth, kHeight, kBase);
  std::vector<std::uint8_t> current = [] {
    auto frame = gray(kWidth, kHeight, kBase);
    for (std::uint32_t y = 30; y < 42; ++y) {
      // The defect covers x 36 to 47 and y 30 to 41. Its centre (42, 36) lies six pixels in from
      // the top left edge, away from the blurring that JPEG causes at borders.
      for (std::uint32_t x = 36; x < 48; ++x) set_gray(frame, kWidth, x, y, kDefect);
    }
    return frame;
  }();
  InspectionReportExportRequest request = [] {
    InspectionReportExportRequest r;
    // The name has outer blanks to trim and characters outside ASCII, so both the trimming and the
    // UTF-8 output are tested.
    r.project_name = " 检测 Line ";
    r.frame_source = "camera";
    r.reference.id = "ref-1";
    r.reference.frame_size = Size{kWidth, kHeight};
    r.result = inspection(Size{kWidth, kHeight},
                          {roi_result("a", "Defect area", Roi{24, 18, 36, 36}, 24, 18, ReferenceInspectionDecision::Ng),
                           roi_result("b", "Corner", Roi{72, 6, 18, 18}, -6, 6, ReferenceInspectionDecision::Ok)});
    return r;
  }();
};

TEST(InspectionReportBundle, EachSwitchWritesItsFilesAndTheReceiptListsThem) {
  struct Case {
    bool pdf, csv, annotated;
  };
  // The cases are everything off, everything on, and each switch alone, so a file tied to the
  // wrong switch shows up.
  for (const Case c : {Case{false, false, false}, Case{true, true, true}, Case{true, false, false},
                       Case{false, true, false}, Case{false, false, true}}) {
    SCOPED_TRACE(std::to_string(c.pdf) + std::to_string(c.csv) + std::to_string(c.annotated));
    // Each case gets its own root, because a file left by an earlier case would break the exact
    // comparison of names.
    test::TemporaryFolder root;
    PosixFileSystem fs;
    BundleFixture f;
    f.request.include_pdf = c.pdf;
    f.request.include_csv = c.csv;
    f.request.include_annotated_image = c.annotated;
    const path parent = root.path() / "Inspections";
    auto bundle = report_files::export_inspection_report(fs, parent, "inspection-7", 1234, f.request, f.current,
                                                         f.reference);
    ASSERT_TRUE(bundle.has_value()) << bundle.error().message;
    const path folder = parent / "inspection-7";
    EXPECT_EQ(bundle->folder, folder);

    // These three are written whatever the switches say.
    std::set<std::string> files{"current_raw.jpg", "reference_raw.jpg", "inspection_result.json"};
    if (c.annotated) files.insert({"reference_annotated.jpg", "difference_highlight.jpg"});
    if (c.csv) files.insert("inspection_results.csv");
    if (c.pdf) files.insert("inspection_report.pdf");
    // The sets must match exactly, so a leftover temporary file would fail too. No manifest is
    // among them, as the export leaves that to a separate call.
    EXPECT_EQ(test::folder_files(folder), files);

    // A path is in the receipt only when its switch is on. For a switch that is off the field
    // holds no value, not an empty text.
    auto shown = [&](bool present, const char* name) {
      return present ? std::optional<std::string>((folder / name).native()) : std::nullopt;
    };
    const ReportArtifactReceipt expected{1,
                                         "inspection-7",
                                         1234,
                                         folder.native(),
                                         (folder / "inspection_result.json").native(),
                                         (folder / "current_raw.jpg").native(),
                                         (folder / "reference_raw.jpg").native(),
                                         shown(c.annotated, "reference_annotated.jpg"),
                                         shown(c.annotated, "difference_highlight.jpg"),
                                         shown(c.csv, "inspection_results.csv"),
                                         shown(c.pdf, "inspection_report.pdf")};
    EXPECT_EQ(bundle->receipt, expected);

    const std::string document_text = test::read_text(folder / "inspection_result.json");
    // Comparing a vector makes the order of the keys part of the check.
    EXPECT_EQ(test::top_level_keys(document_text),
              (std::vector<std::string>{"schemaVersion", "reportId", "createdAtMs", "projectName", "frameSource",
                                        "reference", "result", "artifacts"}));
    EXPECT_TRUE(document_text.ends_with("}\n"));
    const json::Value document = test::parse_file(folder / "inspection_result.json");
    // The document names the same paths as the returned receipt, so a later reader can find the
    // files from the JSON alone.
    EXPECT_EQ(test::stored_receipt(document), expected);
    // The document stores the trimmed name, unlike the CSV, which keeps the blanks.
    EXPECT_EQ(document.find("projectName")->as_string(), "检测 Line");
    // Reading the tree back and comparing by value shows that no field or digit is lost on the way
    // through JSON.
    EXPECT_EQ(json::read_tree<ReferenceInspectionResult>(*document.find("result")).value(), f.request.result);
    EXPECT_EQ(json::read_tree<ReferenceAsset>(*document.find("reference")).value(), f.request.reference);

    const RgbImage current{BundleFixture::kWidth, BundleFixture::kHeight, f.current};
    const RgbImage reference{BundleFixture::kWidth, BundleFixture::kHeight, f.reference};
    // JPEG is lossy, so the pictures are compared by mean difference. The limit rises to 6 and 8
    // for those with drawn lines and red pixels, since sharp edges lose more.
    EXPECT_LT(test::jpeg_mean_difference(test::file_bytes(folder / "current_raw.jpg"), current), 4.0);
    EXPECT_LT(test::jpeg_mean_difference(test::file_bytes(folder / "reference_raw.jpg"), reference), 4.0);
    if (c.annotated) {
      const auto overlay = report_files::inspection_overlay(f.reference, BundleFixture::kWidth,
                                                            BundleFixture::kHeight, f.request.result.roi_results);
      EXPECT_LT(test::jpeg_mean_difference(test::file_bytes(folder / "reference_annotated.jpg"), *overlay), 6.0);
      RgbImage highlight = current;
      // The expected picture gets its red pixels first and the outlines second, so a line covers
      // the red where they meet. The mask is made from the two frames and not from the picture
      // being painted.
      ASSERT_TRUE(
          report_files::paint_inspection_ng_pixels(highlight, f.current, f.reference, f.request.result).has_value());
      report_files::draw_inspection_results(highlight, f.request.result.roi_results);
      EXPECT_LT(test::jpeg_mean_difference(test::file_bytes(folder / "difference_highlight.jpg"), highlight), 8.0);
      // The defect's centre is red in the written evidence.
      const auto decoded = jpeg::decode_rgb(test::file_bytes(folder / "difference_highlight.jpg"));
      // The limits leave room for JPEG loss around pure red, which is 255 and 0. An unpainted
      // defect would have 200 in both channels and fail each test.
      EXPECT_GT(pixel(*decoded, 42, 36).r, 200);
      EXPECT_LT(pixel(*decoded, 42, 36).g, 60);
    }
    if (c.csv) {
      const std::string csv = test::read_text(folder / "inspection_results.csv");
      // The file starts with a UTF-8 byte order mark, which inspection_csv() doesn't add.
      // Spreadsheet programs use it to recognise the encoding.
      EXPECT_EQ(csv, "\xef\xbb\xbf" + report_files::inspection_csv("inspection-7", f.request));
    }
    if (c.pdf) {
      // The PDF shows the highlighted picture when there is one and falls back to the raw current
      // frame.
      test::expect_report_pdf(test::file_bytes(folder / "inspection_report.pdf"), "ORVANEL Inspection Report",
                              report_files::inspection_pdf_lines(f.request),
                              test::file_bytes(folder / (c.annotated ? "difference_highlight.jpg" : "current_raw.jpg")));
    }
  }
}

TEST(InspectionReportBundle, FramesAreCheckedBeforeTheFolderAndFailuresKeepEarlierFiles) {
  test::TemporaryFolder root;
  PosixFileSystem fs;
  BundleFixture f;
  const path parent = root.path() / "Inspections";
  std::vector<std::uint8_t> short_reference = f.reference;
  // The frame needs 96 * 72 * 3 = 20736 bytes, so one byte less is enough for a refusal.
  short_reference.pop_back();
  auto refused = report_files::export_inspection_report(fs, parent, "r", 1, f.request, f.current, short_reference);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AppError::recoverable("report_frame_invalid",
                                                   "Expected 20736 RGB bytes for 96 x 72, received 20735."));
  // Not even the parent folder was made, so the frames were checked before the disk was touched.
  EXPECT_FALSE(std::filesystem::exists(parent));

  InspectionReportExportRequest huge = f.request;
  // The product of the two sides still fits in 64 bits, but three times that does not. The size
  // must be refused as too large, not wrapped to a small number that could pass a length check.
  huge.result.frame_size = Size{std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max()};
  EXPECT_EQ(report_files::export_inspection_report(fs, parent, "r", 1, huge, f.current, f.reference).error().code,
            "report_frame_too_large");

  // The folder step has its own code; a later step's failure leaves the
  // earlier files and no document.
  test::write_text(root.path() / "blocked", "x");
  auto blocked = report_files::export_inspection_report(fs, root.path() / "blocked", "r", 1, f.request, f.current,
                                                        f.reference);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(),
            AppError::recoverable("inspection_report_directory_failed",
                                  "Unable to create inspection report directory '" +
                                      display_path(root.path() / "blocked" / "r") + "': " + os_error_cause(ENOTDIR)));

  // An NG ROI whose aligned place leaves the frame fails the mask after the
  // raw frames, before either annotated image.
  InspectionReportExportRequest outside = f.request;
  outside.include_annotated_image = true;
  // The ROI is 36 wide, so from x 70 it would end at 106, beyond the frame's 96. Its out of bounds
  // flag stays false, so it is not passed over as a flagged one would be.
  outside.result.roi_results[0].aligned_x = 70;
  auto masked = report_files::export_inspection_report(fs, parent, "m", 1, outside, f.current, f.reference);
  ASSERT_FALSE(masked.has_value());
  EXPECT_EQ(masked.error().code, "inspection_mask_bounds_invalid");
  // The export doesn't remove what it has written when a later step fails. The missing
  // inspection_result.json is what marks the folder as unfinished.
  EXPECT_EQ(test::folder_files(parent / "m"), (std::set<std::string>{"current_raw.jpg", "reference_raw.jpg"}));
}

TEST(InspectionReportBundle, AFolderPathThatIsNotUtf8IsWrittenAndShownWithReplacement) {
  test::TemporaryFolder root;
  PosixFileSystem fs;
  BundleFixture f;
  // The byte 0xff can't occur in UTF-8, but a POSIX path may hold it.
  const path parent = root.path() / std::string("Insp\xff");
  auto bundle = report_files::export_inspection_report(fs, parent, "r", 1, f.request, f.current, f.reference);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message;
  // The returned folder keeps the raw byte and can be used to open files. The receipt below holds
  // text for display, where the byte has become U+FFFD, so its paths don't lead to the folder.
  EXPECT_EQ(bundle->folder, parent / "r");
  EXPECT_TRUE(std::filesystem::is_regular_file(parent / "r" / "inspection_result.json"));
  const std::string shown = display_path(root.path()) + "/Insp\xef\xbf\xbd/r";
  EXPECT_EQ(bundle->receipt.output_folder, shown);
  EXPECT_EQ(bundle->receipt.result_json_path, shown + "/inspection_result.json");
  // The stored receipt has the same replacement, so the JSON document stays valid UTF-8.
  EXPECT_EQ(test::stored_receipt(test::parse_file(parent / "r" / "inspection_result.json")), bundle->receipt);
}

// The bundle and then its manifest, failing and stopping at every call: no
// file under a final name is ever partial, the document stands only after
// every other file, and the manifest is absent or lists the whole bundle.
TEST(InspectionReportBundle, CrashSafetyOfTheBundleAndItsManifest) {
  constexpr std::uint32_t kWidth = 8, kHeight = 6;
  std::vector<std::uint8_t> reference = gray(kWidth, kHeight, kBase);
  std::vector<std::uint8_t> current = reference;
  // Both changed pixels lie inside the ROI, which spans x 2 to 6 and y 1 to 5 of the 8 x 6 frame.
  // The mask step thus has something to paint and stays in bounds.
  set_gray(current, kWidth, 3, 2, kDefect);
  set_gray(current, kWidth, 4, 3, kDefect);
  InspectionReportExportRequest request;
  request.project_name = "P";
  request.frame_source = "camera";
  request.reference.id = "ref-1";
  request.result = inspection(Size{kWidth, kHeight},
                              {roi_result("a", "A", Roi{2, 1, 5, 5}, 2, 1, ReferenceInspectionDecision::Ng)});
  // With every switch on, the sweep passes through the writing of all seven files.
  request.include_pdf = request.include_csv = request.include_annotated_image = true;
  const std::vector<std::string> bundle_files{"current_raw.jpg",         "reference_raw.jpg",
                                              "reference_annotated.jpg", "difference_highlight.jpg",
                                              "inspection_results.csv",  "inspection_report.pdf",
                                              "inspection_result.json"};

  // What an undisturbed run writes (the JPEGs and the PDF are deterministic;
  // the document names the folder, so it is compared after the folder part).
  std::map<std::string, std::string> clean;
  {
    test::TemporaryFolder root;
    PosixFileSystem fs;
    auto bundle = report_files::export_inspection_report(fs, root.path() / "Inspections", "inspection-1", 77,
                                                         request, current, reference);
    ASSERT_TRUE(bundle.has_value()) << bundle.error().message;
    for (const auto& name : bundle_files) {
      std::string text = test::read_text(bundle->folder / name);
      // The document holds full paths under a temporary root that differs in each run. With the
      // root removed, texts from different runs can be compared.
      if (name == "inspection_result.json") text = std::regex_replace(text, std::regex(root.path().native()), "");
      clean[name] = text;
    }
  }

  // The manifest is recorded only after the export has succeeded, and from its receipt. A failed
  // export returns its own error and leaves the folder without a manifest.
  auto run = [&](FileSystem& fs, const path& root) -> Checked {
    auto bundle = report_files::export_inspection_report(fs, root / "Inspections", "inspection-1", 77, request,
                                                         current, reference);
    if (!bundle) return fail(bundle.error());
    return historical_archive::record_report_bundle(fs, bundle->folder, bundle->receipt);
  };
  path current_root;
  test::Sweep<Checked> sweep;
  sweep.fixture = [&](const path& root) { current_root = root; };
  sweep.operation = run;
  sweep.failed = [&](const Checked& result, const test::TracedCall& call, int) {
    if (result.has_value()) return;  // a call whose failure the writers ignore or read as "absent"
    EXPECT_FALSE(result.error().code.empty());
    // Every failed step names its cause, but a manifest commit whose outcome
    // only recovery can settle.
    if (durable::requires_commit_recovery(result.error())) return;
    // The expected cause depends on the call: a faulted write reports a full disk, ENOSPC, and the
    // other calls report EIO.
    EXPECT_NE(result.error().message.find(os_error_cause(call.primitive == test::Primitive::write ? ENOSPC : EIO)),
              std::string::npos)
        << result.error().code << ": " << result.error().message;
  };
  sweep.reopen = [](FileSystem& fs, const path& root) {
    (void)historical_archive::read_manifest(fs, root / "Inspections" / "inspection-1", true);
  };
  sweep.invariant = [&](const path& root) {
    const path folder = root / "Inspections" / "inspection-1";
    // The run may have ended before the folder was made, which leaves nothing to check.
    if (!std::filesystem::exists(folder)) return;
    std::size_t standing = 0;
    for (const auto& name : test::folder_files(folder)) {
      // Names with a leading dot are unfinished temporaries and may hold partial data. The
      // manifest is no part of the clean run's map and is checked separately below.
      if (name.starts_with(".")) continue;
      if (name == "result_manifest.json") continue;
      ASSERT_TRUE(clean.contains(name)) << name;
      std::string text = test::read_text(folder / name);
      if (name == "inspection_result.json") text = std::regex_replace(text, std::regex(root.native()), "");
      // A file under its final name must equal the clean run's text in full, so a file cut short
      // or left empty fails.
      EXPECT_EQ(text, clean[name]) << name << " stands partly written";
      ++standing;
    }
    if (std::filesystem::exists(folder / "inspection_result.json")) {
      // The document is written last, so once it stands the count must be seven. Without it, any
      // smaller set of whole files is accepted.
      EXPECT_EQ(standing, bundle_files.size());
    }
    // The manifest, as the next access reads it (finishing a committed write).
    PosixFileSystem clean_fs;
    auto verified = historical_archive::verify_recorded_bundle(clean_fs, folder);
    // A folder with no manifest gives false here and is fine. A manifest that doesn't fit its
    // files gives an error and fails the test.
    ASSERT_TRUE(verified.has_value()) << verified.error().message;
    if (*verified) {
      auto read = historical_archive::read_manifest(clean_fs, folder, true);
      ASSERT_TRUE(read.has_value()) << read.error().message;
      std::set<std::string> names;
      for (const auto& file : read->files) names.insert(file.name);
      // The names are compared as sets, so their order in the manifest doesn't matter, but a
      // missing or an extra file does.
      EXPECT_EQ(names, std::set<std::string>(bundle_files.begin(), bundle_files.end()));
    }
    // The workflow folder is never created in this test; the path only leads the listing to the
    // Inspections folder beside it.
    auto listed = historical_archive::list_historical_archives(clean_fs, root / "WorkflowRuns");
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    const bool shows = std::any_of(listed->begin(), listed->end(),
                                   [&](const auto& item) { return item.id == "inspection-1"; });
    // A user must see the result exactly when its manifest verifies: a half written bundle stays
    // hidden, and a recorded one is not lost.
    EXPECT_EQ(shows, *verified);
  };
  // The bound makes the test fail if the sweep stops early and leaves most of the calls
  // undisturbed.
  EXPECT_GT(test::run_sweep(sweep), 40u);
}

}  // namespace
}  // namespace orvanel
