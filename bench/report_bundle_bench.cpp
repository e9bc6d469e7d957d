// The workflow run report: reducing a 4000 × 3000 annotated image to the
// 1920-pixel preview, and a whole 1920 × 1080 run report with every switch
// on (an inspection with an NG ROI and four tools) on real files in
// $ORVANEL_BENCH_DIR or the current folder (use a disk, not tmpfs).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "orvanel/app/pdf_report.hpp"

#include "orvanel/app/report_files.hpp"

namespace {

using namespace orvanel;

// Fills an RGB image with a grey ramp: i / 3 is the pixel index, so a pixel's three bytes are
// equal, and the value restarts after 250. As 1920 leaves 163 on division by 251, row 1 of a
// 1920-wide image starts at 163 and the rows do not line up.
RgbImage gradient(std::uint32_t width, std::uint32_t height) {
  // Widening width first makes the whole product std::size_t, so a large frame cannot wrap in 32
  // bits.
  RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>((i / 3) % 251);
  return image;
}

void BM_WorkflowPreviewImage4000x3000(benchmark::State& state) {
  const RgbImage source = gradient(4000, 3000);
  for (auto _ : state) {
    // The copy of 36,000,000 bytes (4000 x 3000 x 3) is kept off the clock, so the figure covers
    // the reduction alone.
    state.PauseTiming();
    RgbImage copy = source;
    state.ResumeTiming();
    // The pixels are moved in, which leaves the copy unusable afterwards; the next iteration
    // therefore takes a new one from the untouched source.
    RgbImage out = report_files::workflow_preview_image(std::move(copy));
    benchmark::DoNotOptimize(out.pixels.data());
  }
}
BENCHMARK(BM_WorkflowPreviewImage4000x3000)->Unit(benchmark::kMillisecond);

// A disk-backed working folder: $ORVANEL_BENCH_DIR, else the current one.
std::filesystem::path bench_folder() {
  // A function-local static runs this setup on the first call only, so later calls get the same
  // folder.
  static const std::filesystem::path folder = [] {
    const char* base = std::getenv("ORVANEL_BENCH_DIR");
    // An empty variable counts as unset. The path is held in a std::string because mkdtemp writes
    // the chosen name over the six X characters in place.
    std::string pattern =
        (base != nullptr && *base != '\0' ? std::filesystem::path(base) : std::filesystem::current_path()) /
        "report-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(bench_folder()); });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

// With i from 0 to 3 the boxes start at x = 100, 400, 700 and 1000. At 240 wide they leave gaps of
// 60, and the last ends at 1240, inside the 1920-wide frame.
ReferenceRoiInspectionResult bench_roi(std::uint32_t i, ReferenceInspectionDecision decision) {
  ReferenceRoiInspectionResult r;
  r.roi_id = "roi-" + std::to_string(i);
  r.roi_name = "ROI " + std::to_string(i);
  r.roi = Roi{100 + 300 * i, 200, 240, 180};
  r.aligned_x = static_cast<std::int32_t>(r.roi.x);
  r.aligned_y = 200;
  r.local_refinement_status = "disabled";
  // Keeps the figure in line with the decision: 4.2 lies above the 1.0 threshold set below, 0.1
  // under it.
  r.difference_percent = decision == ReferenceInspectionDecision::Ng ? 4.2 : 0.1;
  r.threshold_percent = 1.0;
  r.decision = decision;
  return r;
}

// Builds the result by hand, without running any inspection or tool. The counts are plain fields,
// so whoever changes a list here must change its count too.
WorkflowRunResult bench_run() {
  WorkflowRunResult run;
  run.run_id = "run-bench";
  run.recipe_name = "Bracket";
  run.recipe_revision = 2;
  run.frame_source = "Synthetic";
  run.overall_status = WorkflowRunStatus::Warning;
  run.configuration_fingerprint = std::string(64, 'a');
  run.result_json_path = "workflow_run_result.json";
  for (std::uint32_t i = 1; i <= 3; ++i) {
    WorkflowStepRunResult step;
    step.step_index = i;
    step.step_name = "Step " + std::to_string(i);
    step.status = WorkflowStepRunStatus::Passed;
    step.detail_lines = {"detail"};
    run.step_results.push_back(step);
  }
  ReferenceInspectionResult inspection;
  inspection.frame_size = Size{1920, 1080};
  inspection.decision = ReferenceInspectionDecision::Ng;
  inspection.roi_count = 4;
  inspection.ng_count = 1;
  inspection.comparison = ReferenceComparisonSettings{1.0, 25, false};
  inspection.alignment_status = "disabled";
  // Only index 1 is NG, which gives the four results and the single NG that roi_count and ng_count
  // state.
  for (std::uint32_t i = 0; i < 4; ++i) {
    inspection.roi_results.push_back(bench_roi(i, i == 1 ? ReferenceInspectionDecision::Ng
                                                         : ReferenceInspectionDecision::Ok));
  }
  run.inspection_result = inspection;
  AutoMeasurementBatchResult batch;
  batch.run_id = "auto-bench";
  batch.tool_count = 4;
  auto tool = [](std::string name, AutoMeasurementGeometry geometry) {
    AutoMeasurementToolResult t;
    t.tool_id = name;
    t.tool_name = name;
    t.status = AutoMeasurementResultStatus::Ok;
    AutoMeasurementValue v;
    v.label = name;
    v.value = 12.5;
    v.unit = "mm";
    t.values = {v};
    t.geometry = std::move(geometry);
    return t;
  };
  AutoMeasurementEdgePairGeometry pair;
  pair.first_edge = AutoMeasurementCandidateLine{300, 600, 300, 900, 90, 1};
  pair.second_edge = AutoMeasurementCandidateLine{500, 600, 500, 900, 90, 1};
  // Each tool carries a different kind of geometry: an edge pair, a circle, a rectangle and none.
  batch.results = {tool("Width", pair), tool("Hole", AutoMeasurementCircleGeometry{1200, 700, 150, {}}),
                   tool("Box", AutoMeasurementRectangleGeometry{1500, 600, 1800, 950}),
                   tool("Gap", AutoMeasurementNoGeometry{})};
  run.auto_measurement_result = batch;
  return run;
}

void BM_ExportWorkflowReportAllSwitches1920x1080(benchmark::State& state) {
  const RgbImage current = gradient(1920, 1080);
  RgbImage reference = current;
  // Starts at row 300, pixel 500 and covers 3000 bytes, which is 1000 pixels up to x = 1499.
  // Flipping one bit shifts each of these bytes by exactly 64, up or down, so reference and
  // current differ there.
  for (std::size_t i = 0; i < 3000; ++i) reference.pixels[(std::size_t{300} * 1920 + 500) * 3 + i] ^= 0x40;
  const WorkflowRunResult run = bench_run();
  if (!pdf_report::embedded_font()) {
    state.SkipWithError("the report font does not unpack");
    return;
  }
  PosixFileSystem fs;
  std::uint64_t n = 0;
  for (auto _ : state) {
    // The counter gives each export of this loop its own folder: run-0, run-1 and so on.
    const auto folder = bench_folder() / ("run-" + std::to_string(n++));
    auto bundle = report_files::export_workflow_report(fs, folder, run, current.pixels, 1920, 1080,
                                                       std::span<const std::uint8_t>(reference.pixels),
                                                       report_files::WorkflowReportOptions{1, true, true, true});
    if (!bundle) {
      state.SkipWithError(bundle.error().message.c_str());
      return;
    }
  }
}
BENCHMARK(BM_ExportWorkflowReportAllSwitches1920x1080)->Unit(benchmark::kMillisecond);

}  // namespace
