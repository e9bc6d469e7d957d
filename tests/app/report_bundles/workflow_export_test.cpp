// The workflow run report on real files: which files each switch writes,
// the receipt, the images read back, the PDF through the PDF tools, and the
// failure order.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "fault_file_system.hpp"
#include "orvanel/app/pdf_report.hpp"
#include "orvanel/app/report_files.hpp"
#include "orvanel/application/jpeg.hpp"
#include "pdf_tools.hpp"
#include "../report_bundle_checks.hpp"
#include "storage_fixtures.hpp"
#include "workflow_fixtures.hpp"

namespace orvanel {
namespace {

using std::filesystem::path;
using test::TemporaryFolder;

// An 8 x 6 RGB frame holds 8 * 6 * 3 = 144 bytes. The expected error messages spell out that
// figure, and the ROI positions below are chosen to fit inside these sides, so changing either
// side means changing them too.
constexpr std::uint32_t kW = 8, kH = 6;

// Smooth ramps, a different one per channel, so that a JPEG stays close.
std::vector<std::uint8_t> frame_bytes(std::uint32_t width, std::uint32_t height, std::uint8_t base) {
  // Widening the width to size_t first keeps the product from wrapping in 32 bits for large
  // frames.
  std::vector<std::uint8_t> bytes(std::size_t{width} * height * 3u);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = (std::size_t{y} * width + x) * 3u;
      // At width 8 and base 20 the red channel runs 20, 28, .. 76. The blue channel starts at base
      // + 160, so a base above 95 would wrap past 255 and put a hard edge into the ramp, which
      // JPEG reproduces badly.
      bytes[at] = static_cast<std::uint8_t>(base + (x * 64) / width);
      bytes[at + 1] = static_cast<std::uint8_t>(base + 80 + (y * 64) / height);
      bytes[at + 2] = static_cast<std::uint8_t>(base + 160 - (x * 32) / width);
    }
  }
  return bytes;
}

// Builds an ROI result whose 4 x 3 area at (1, 1) lies inside the 8 x 6 frame. The out_of_bounds
// flag is set by the caller and does not follow from the coordinates, so a test can claim
// "outside" for the same rectangle.
ReferenceRoiInspectionResult roi(std::string id, ReferenceInspectionDecision decision, bool out_of_bounds) {
  ReferenceRoiInspectionResult r;
  r.roi_id = id;
  r.roi_name = "ROI " + id;
  r.roi = Roi{1, 1, 4, 3};
  r.aligned_x = 1;
  r.aligned_y = 1;
  r.local_refinement_status = "disabled";
  r.difference_percent = 12.5;
  r.threshold_percent = 1.0;
  r.out_of_bounds = out_of_bounds;
  r.decision = decision;
  return r;
}

// Gives the run the id and result path that the receipt check later expects word for word. Passing
// nullopt makes a run without any inspection.
WorkflowRunResult run_with(std::optional<ReferenceInspectionResult> inspection) {
  WorkflowRunResult run = test::minimal_run_result();
  run.run_id = "run-42";
  run.result_json_path = "/runs/run-42/workflow_run_result.json";
  run.inspection_result = std::move(inspection);
  return run;
}

// The frame size is set to the small test frame. A test that exports a larger frame has to
// overwrite frame_size afterwards, as the reduction test does.
ReferenceInspectionResult inspection_with(std::vector<ReferenceRoiInspectionResult> rois) {
  ReferenceInspectionResult r = test::sample_inspection();
  r.frame_size = Size{kW, kH};
  r.roi_results = std::move(rois);
  return r;
}


// The order matters because the tests fill this by position: {true, false, true} means PDF and
// annotated images without CSV.
struct Switches {
  bool pdf, csv, annotated;
};

// The creation time is a constant, which lets the receipt be compared as a whole and makes
// repeated exports comparable byte for byte.
report_files::WorkflowReportOptions options(Switches s) {
  return report_files::WorkflowReportOptions{1700000000123, s.pdf, s.csv, s.annotated};
}

// Runs one export per switch combination and compares the exact set of files in the folder, so an
// extra file fails as well as a missing one. The receipt, the images, the CSV and the PDF are then
// checked against that same set.
TEST(WorkflowReportExport, FilesAndReceiptFollowTheSwitches) {
  const auto current = frame_bytes(kW, kH, 20);
  // The reference has the same bytes as the current frame, so the JPEG check further down can
  // measure both raw images against the one current frame.
  const auto reference = frame_bytes(kW, kH, 20);
  struct Case {
    std::string name;
    Switches switches;
    bool with_reference;
    bool with_inspection;
    std::set<std::string> files;
  };
  // The raw current frame is written in every case, and the raw reference whenever one is passed,
  // whatever the switches say. The annotated reference needs the switch, a reference and an
  // inspection together: without the inspection only workflow_annotated.jpg appears.
  const std::vector<Case> cases = {
      {"all off", {false, false, false}, false, true, {"current_raw.jpg"}},
      {"all off with reference", {false, false, false}, true, true, {"current_raw.jpg", "reference_raw.jpg"}},
      {"annotated without reference", {false, false, true}, false, true, {"current_raw.jpg", "workflow_annotated.jpg"}},
      {"annotated without inspection", {false, false, true}, true, false,
       {"current_raw.jpg", "reference_raw.jpg", "workflow_annotated.jpg"}},
      {"csv and pdf", {true, true, false}, false, false,
       {"current_raw.jpg", "workflow_results.csv", "workflow_report.pdf"}},
      {"all on", {true, true, true}, true, true,
       {"current_raw.jpg", "reference_raw.jpg", "reference_annotated.jpg", "workflow_annotated.jpg",
        "workflow_results.csv", "workflow_report.pdf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder root;
    // Neither "runs" nor "run-42" is created here, so the export has to make both levels itself.
    const path folder = root.path() / "runs" / "run-42";
    PosixFileSystem fs;
    const WorkflowRunResult run =
        run_with(c.with_inspection ? std::optional(inspection_with({roi("a", ReferenceInspectionDecision::Ok, false)}))
                                   : std::nullopt);
    const auto bundle = report_files::export_workflow_report(
        fs, folder, run, current, kW, kH,
        c.with_reference ? std::optional<std::span<const std::uint8_t>>(reference) : std::nullopt,
        options(c.switches));
    ASSERT_TRUE(bundle.has_value()) << bundle.error().message;
    EXPECT_EQ(test::folder_files(folder), c.files);
    EXPECT_EQ(bundle->folder, folder);
    // Gives the path a receipt field should hold, or nullopt when the case does not expect that
    // file. The receipt must therefore leave the path of an unwritten file absent.
    auto shown = [&](const char* name) -> std::optional<std::string> {
      if (!c.files.contains(name)) return std::nullopt;
      return display_path(folder / name);
    };
    ReportArtifactReceipt expected;
    expected.schema_version = 1;
    expected.report_id = "run-42";
    expected.created_at_ms = 1700000000123;
    expected.output_folder = display_path(folder);
    expected.result_json_path = "/runs/run-42/workflow_run_result.json";
    expected.current_raw_image_path = shown("current_raw.jpg");
    expected.reference_raw_image_path = shown("reference_raw.jpg");
    expected.reference_annotated_image_path = shown("reference_annotated.jpg");
    expected.annotated_image_path = shown("workflow_annotated.jpg");
    expected.csv_path = shown("workflow_results.csv");
    expected.pdf_path = shown("workflow_report.pdf");
    // One comparison over the whole receipt also catches a path put into the wrong field.
    EXPECT_EQ(bundle->receipt, expected);
    // Every JPEG decodes to the frame's size, close to the frame.
    for (const char* name : {"current_raw.jpg", "reference_raw.jpg"}) {
      if (!c.files.contains(name)) continue;
      // JPEG is lossy, so the decoded pixels are held to a mean difference below 8 and not to
      // equality.
      EXPECT_LT(test::jpeg_mean_difference(test::file_bytes(folder / name), RgbImage{kW, kH, current}), 8.0) << name;
    }
    if (c.files.contains("workflow_results.csv")) {
      const std::string csv = test::read_text(folder / "workflow_results.csv");
      // The file starts with the UTF-8 byte order mark, which workflow_csv does not put into its
      // own text.
      EXPECT_EQ(csv, "\xEF\xBB\xBF" + report_files::workflow_csv(run));
    }
    if (c.files.contains("workflow_report.pdf")) {
      const auto pdf = test::file_bytes(folder / "workflow_report.pdf");
      // The PDF carries the annotated image when that switch is on and the raw current frame
      // otherwise, so the expected evidence bytes come from the file just written.
      const auto evidence =
          test::file_bytes(folder / (c.switches.annotated ? "workflow_annotated.jpg" : "current_raw.jpg"));
      test::expect_report_pdf(pdf, "ORVANEL Workflow Report", report_files::workflow_pdf_lines(run), evidence);
    }
  }
}

// Checks the code, message and recoverable flag of each failure, and what is on disk afterwards.
// The files left behind show how far the export got before it stopped.
TEST(WorkflowReportExport, FailuresStopInTheirOrder) {
  const auto frame = frame_bytes(kW, kH, 20);
  // One byte less than a full frame, 143 instead of 144, is the smallest possible shortfall.
  const std::vector<std::uint8_t> short_frame(frame.begin(), frame.end() - 1);
  const std::vector<std::uint8_t> tiny(10, 0);
  // These two inspections differ in the out_of_bounds flag alone, which isolates its effect on the
  // need for a reference.
  const auto in_frame_ng = inspection_with({roi("a", ReferenceInspectionDecision::Ng, false)});
  const auto outside_ng = inspection_with({roi("a", ReferenceInspectionDecision::Ng, true)});
  struct Case {
    std::string name;
    std::span<const std::uint8_t> current;
    std::uint32_t width, height;
    std::optional<std::span<const std::uint8_t>> reference;
    std::optional<ReferenceInspectionResult> inspection;
    std::string code, message;
    bool recoverable;
    std::optional<std::set<std::string>> files;  // absent: no folder
  };
  // A bad current frame is refused before the folder exists. A bad or missing reference is noticed
  // after current_raw.jpg is written, and that file stays. In the overflow case (2^32 - 1)^2 * 3
  // does not fit in 64 bits, and the error names the size and not the 144 bytes that were passed,
  // so the size is checked before the length.
  const std::vector<Case> cases = {
      {"current frame short", short_frame, kW, kH, std::nullopt, std::nullopt, "report_frame_invalid",
       "Expected 144 RGB bytes for 8 x 6, received 143.", true, std::nullopt},
      {"frame size overflows", frame, 0xffffffffu, 0xffffffffu, std::nullopt, std::nullopt, "report_frame_too_large",
       "Report frame is too large.", false, std::nullopt},
      {"reference of another size", frame, kW, kH, std::span<const std::uint8_t>(tiny), std::nullopt,
       "report_frame_invalid", "Expected 144 RGB bytes for 8 x 6, received 10.", true,
       std::set<std::string>{"current_raw.jpg"}},
      {"NG inside the frame without reference", frame, kW, kH, std::nullopt, in_frame_ng,
       "inspection_reference_evidence_missing", "NG highlighting requires the original reference evidence.", true,
       std::set<std::string>{"current_raw.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder root;
    const path folder = root.path() / "run";
    PosixFileSystem fs;
    // With every switch on, the missing CSV, PDF and annotated images show that nothing more was
    // written after the failure.
    const auto bundle = report_files::export_workflow_report(fs, folder, run_with(c.inspection), c.current, c.width,
                                                             c.height, c.reference, options({true, true, true}));
    ASSERT_FALSE(bundle.has_value());
    EXPECT_EQ(bundle.error().code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(bundle.error().message, c.message);
    }
    EXPECT_EQ(bundle.error().is_recoverable, c.recoverable);
    if (c.files) {
      EXPECT_EQ(test::folder_files(folder), *c.files);
    } else {
      EXPECT_FALSE(std::filesystem::exists(folder));
    }
  }
  // An NG ROI outside the frame needs no reference.
  TemporaryFolder root;
  PosixFileSystem fs;
  // The annotated switch is on, so the same NG decision would fail here if the ROI were inside the
  // frame.
  const auto bundle = report_files::export_workflow_report(fs, root.path() / "run", run_with(outside_ng), frame, kW,
                                                           kH, std::nullopt, options({false, false, true}));
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message;
}

TEST(WorkflowReportExport, AnnotatedImagesAreReducedAndTheRawFrameIsNot) {
  struct Case {
    std::uint32_t width, height, out_width, out_height;
  };
  // 4000 x 3000 shrinks by 1920 / 4000 = 0.48, giving 1920 x 1440. A frame exactly 1920 wide is
  // already at the limit and keeps its size.
  for (const Case c : {Case{4000, 3000, 1920, 1440}, Case{1920, 1080, 1920, 1080}}) {
    SCOPED_TRACE(std::to_string(c.width));
    const auto frame = frame_bytes(c.width, c.height, 30);
    TemporaryFolder root;
    const path folder = root.path() / "run";
    PosixFileSystem fs;
    ReferenceInspectionResult inspection = inspection_with({roi("a", ReferenceInspectionDecision::Ok, false)});
    // The helper filled in 8 x 6, so the inspection has to be given the size of the frame exported
    // here.
    inspection.frame_size = Size{c.width, c.height};
    const auto bundle = report_files::export_workflow_report(fs, folder, run_with(inspection), frame, c.width,
                                                             c.height, frame, options({true, false, true}));
    ASSERT_TRUE(bundle.has_value()) << bundle.error().message;
    for (const auto& [name, width, height] :
         {std::tuple{"current_raw.jpg", c.width, c.height}, std::tuple{"reference_raw.jpg", c.width, c.height},
          std::tuple{"reference_annotated.jpg", c.out_width, c.out_height},
          std::tuple{"workflow_annotated.jpg", c.out_width, c.out_height}}) {
      const auto size = jpeg::read_size(test::file_bytes(folder / name));
      ASSERT_TRUE(size.has_value()) << name;
      EXPECT_EQ(*size, (Size{width, height})) << name;
    }
    const std::string pdf = test::read_text(folder / "workflow_report.pdf");
    // The image dictionary in the PDF must name the reduced size, which shows that the annotated
    // image was embedded and not the raw 4000 x 3000 frame.
    EXPECT_NE(pdf.find("/Width " + std::to_string(c.out_width) + " /Height " + std::to_string(c.out_height)),
              std::string::npos);
  }
}

TEST(WorkflowReportExport, ARunFolderWithInvalidUtf8IsWrittenUnderItsRealName) {
  TemporaryFolder root;
  // The byte 0xFF cannot occur in valid UTF-8, but a POSIX file name may hold it.
  const path folder = root.path() / std::string("runs\xff") / "run-42";
  PosixFileSystem fs;
  const auto frame = frame_bytes(kW, kH, 20);
  const auto bundle = report_files::export_workflow_report(fs, folder, run_with(std::nullopt), frame, kW, kH,
                                                           std::nullopt, options({true, true, false}));
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message;
  EXPECT_EQ(bundle->folder, folder);
  EXPECT_EQ(test::folder_files(folder), (std::set<std::string>{"current_raw.jpg", "workflow_results.csv", "workflow_report.pdf"}));
  // For display the bad byte turns into U+FFFD, which is EF BF BD in UTF-8. Receipt paths use this
  // form and so cannot be used to open the files; bundle->folder keeps the real bytes.
  const std::string shown = root.path().string() + "/runs\xEF\xBF\xBD/run-42";
  EXPECT_EQ(bundle->receipt.output_folder, shown);
  EXPECT_EQ(bundle->receipt.pdf_path, shown + "/workflow_report.pdf");
}

// Each seam call of an all-switches export in turn fails and then stops the
// run: every file under its final name is the undisturbed run's file, and
// the failure names a report write or the evidence read.
TEST(WorkflowReportExport, SweepLeavesOnlyWholeFilesUnderFinalNames) {
  const auto current = frame_bytes(kW, kH, 20);
  auto reference = frame_bytes(kW, kH, 20);
  // Starts at pixel (2, 2), byte (2 * 8 + 2) * 3 = 54, and brightens 12 bytes, which is four
  // pixels. They lie inside the NG ROI below, so the reference really differs there.
  for (std::size_t i = 0; i < 12; ++i) reference[(std::size_t{2} * kW + 2) * 3 + i] = 250;
  // The mask needs an ROI of at least 5 x 5 pixels.
  ReferenceRoiInspectionResult ng = roi("a", ReferenceInspectionDecision::Ng, false);
  ng.roi = Roi{1, 0, 5, 5};
  ng.aligned_y = 0;
  const WorkflowRunResult run = run_with(inspection_with({ng}));
  // The undisturbed run and the sweep share this call and its inputs, so a difference between
  // their files can come only from the file system passed in.
  auto run_export = [&](FileSystem& fs, const path& folder) {
    return report_files::export_workflow_report(fs, folder, run, current, kW, kH,
                                                std::span<const std::uint8_t>(reference), options({true, true, true}));
  };
  std::map<std::string, std::string> clean;
  {
    TemporaryFolder root;
    PosixFileSystem fs;
    const auto bundle = run_export(fs, root.path() / "run");
    ASSERT_TRUE(bundle.has_value()) << bundle.error().code << ": " << bundle.error().message;
    for (const auto& entry : std::filesystem::directory_iterator(root.path() / "run")) {
      clean[entry.path().filename().string()] = test::read_text(entry.path());
    }
  }
  // The count matches the "all on" file set. A smaller reference set would make the later
  // comparison meaningless.
  ASSERT_EQ(clean.size(), 6u);
  test::Sweep<Expected<report_files::ReportBundle>> sweep;
  sweep.fixture = [](const path&) {};
  sweep.operation = [&](FileSystem& fs, const path& root) { return run_export(fs, root / "run"); };
  sweep.failed = [&](const Expected<report_files::ReportBundle>& result, const test::TracedCall& call, int) {
    // A failed close is not reported, and a target whose metadata cannot be
    // read counts as absent.
    if (call.primitive == test::Primitive::close || call.primitive == test::Primitive::stat) return;
    ASSERT_FALSE(result.has_value()) << test::primitive_name(call.primitive) << " " << call.path;
    const std::string& code = result.error().code;
    // The code depends on which step was hit: an image, CSV or PDF write, or reading the evidence
    // image back.
    EXPECT_TRUE(code.starts_with("report_image_") || code.starts_with("workflow_csv_") ||
                code.starts_with("workflow_pdf_") || code == "report_evidence_read_failed")
        << code;
  };
  sweep.reopen = [](FileSystem&, const path&) {};
  sweep.invariant = [&](const path& root) {
    // A failure early enough leaves no run folder, which is a valid outcome.
    if (!std::filesystem::exists(root / "run")) return;
    for (const auto& entry : std::filesystem::directory_iterator(root / "run")) {
      const std::string name = entry.path().filename().string();
      // Names with a leading dot are not final names, so their content is left unchecked.
      if (name.starts_with(".")) continue;
      ASSERT_TRUE(clean.contains(name)) << name;
      EXPECT_EQ(test::read_text(entry.path()), clean[name]) << name;
    }
  };
  // The lower bound keeps the test from passing when the sweep hardly ran.
  EXPECT_GT(test::run_sweep(sweep), 30u);
}

}  // namespace
}  // namespace orvanel
