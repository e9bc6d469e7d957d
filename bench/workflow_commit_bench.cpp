// Workflow run storage and the commit journal on real files: the commit of a
// realistic run (eight ROIs, the tools of a mixed Recipe, a report receipt)
// over 50 history entries, without a Batch and into ledgers of 0, 100 and
// 1000 runs; the replay of a pending journal; the lookup of an operation's
// saved result over 1,000 and 10,000 run folders (every run request lists
// the workflow root). The folder lies below the current directory (a disk,
// not /tmp), and its file system type is printed. The commit cases also
// report the fsyncs, write calls, files and bytes of one commit, counted on
// an unarmed fault-injecting file system.

#include <benchmark/benchmark.h>
#include <sys/vfs.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "batch_seed.hpp"
#include "fault_file_system.hpp"
#include "orvanel/app/workflow_operation.hpp"
#include "orvanel/domain/workflow.hpp"
#include "run_fixtures.hpp"
#include "smoke.hpp"

namespace orvanel {
namespace {

namespace fs = std::filesystem;
namespace wo = workflow_operation;

fs::path bench_root(const std::string& name) {
  const fs::path root = fs::current_path() / "workflow_commit_bench_data" / name / "WorkflowRuns";
  fs::remove_all(root.parent_path());
  fs::create_directories(root);
  static bool printed = false;
  if (!printed) {
    struct statfs info {};
    if (statfs(root.c_str(), &info) == 0) {
      std::printf("workflow_commit_bench folder %s, file system type 0x%lx\n", root.c_str(),
                  static_cast<unsigned long>(info.f_type));
    }
    printed = true;
  }
  return root;
}

// A canonical id made from a number.
std::string operation_id(std::uint64_t n) {
  char text[64];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llx", static_cast<unsigned long long>(n));
  return text;
}

using batch_files::FileBatchRepository;

// A committable run of the Batch Recipe in the root, bound to the Batch (or
// none): eight ROI results and the fixture's tools and report receipt.
WorkflowRunResult realistic_run(const fs::path& root, const std::string& id, std::uint64_t started_at_ms,
                                const std::optional<std::string>& batch_id) {
  WorkflowRunResult r = test::run_in(root, id, started_at_ms);
  test::bind_to_batch_recipe(r, batch_id);
  auto& inspection = *r.inspection_result;
  inspection.roi_results.clear();
  for (int i = 0; i < 8; ++i) {
    ReferenceRoiInspectionResult roi;
    roi.roi_id = "roi-" + std::to_string(i + 1);
    roi.roi_name = "Feature " + std::to_string(i + 1);
    roi.roi.x = static_cast<std::uint32_t>(40 + 60 * i);
    roi.roi.y = 80;
    roi.roi.width = 48;
    roi.roi.height = 64;
    roi.aligned_x = static_cast<std::int32_t>(roi.roi.x) + 2;
    roi.aligned_y = 79;
    roi.local_refinement_status = "success";
    roi.local_match_score = 0.97;
    roi.difference_percent = 0.4 + 0.1 * i;
    roi.threshold_percent = 1.0;
    roi.difference_pixels = static_cast<std::uint64_t>(12 + i);
    roi.total_pixels = 48 * 64;
    inspection.roi_results.push_back(roi);
  }
  inspection.roi_count = 8;
  ReportArtifactReceipt receipt = test::full_receipt();
  const fs::path folder = test::folder_of(r);
  receipt.output_folder = display_path(folder);
  receipt.result_json_path = display_path(folder / "report.json");
  receipt.current_raw_image_path = display_path(folder / "current_raw.jpg");
  receipt.reference_raw_image_path = display_path(folder / "reference_raw.jpg");
  receipt.reference_annotated_image_path = display_path(folder / "reference_annotated.jpg");
  receipt.annotated_image_path = display_path(folder / "current_annotated.jpg");
  receipt.csv_path = display_path(folder / "report.csv");
  receipt.pdf_path = display_path(folder / "report.pdf");
  r.report_artifacts = receipt;
  return r;
}

// The run folder as the reservation and the report left it: the report's
// files at about their usual sizes (four JPEG images of a 1280 x 720
// frame, the PDF, the CSV and the JSON).
void reserve_with_report(const WorkflowRunResult& run) {
  const fs::path folder = test::folder_of(run);
  fs::create_directory(folder);
  const std::pair<const char*, std::size_t> files[] = {
      {"report.json", 24 << 10},          {"current_raw.jpg", 180 << 10},     {"reference_raw.jpg", 180 << 10},
      {"reference_annotated.jpg", 200 << 10}, {"current_annotated.jpg", 200 << 10}, {"report.csv", 4 << 10},
      {"report.pdf", 420 << 10}};
  for (const auto& [name, size] : files) test::write_text(folder / name, std::string(size, 'x'));
}

// A workflow root with 50 committed runs in its history (a smoke run: 2),
// and a Batches root beside it with an active Batch of `ledger_runs` runs
// when asked.
struct CommitFixture {
  fs::path root;
  fs::path batches;
  std::optional<std::string> batch_id;
};

// `ledger_runs` below 0: no Batch.
CommitFixture commit_fixture(const std::string& name, int ledger_runs) {
  CommitFixture f;
  f.root = bench_root(name);
  f.batches = f.root.parent_path() / "Batches";
  PosixFileSystem posix;
  const int history = bench::fixture_size(50, 2);
  for (int i = 0; i < history; ++i) {
    const WorkflowRunResult seeded = realistic_run(f.root, operation_id(900000 + i), 1600000000000 + i, std::nullopt);
    (void)wo::append_workflow_history(posix, f.root, seeded);
  }
  if (ledger_runs >= 0) f.batch_id = test::seed_active(posix, f.batches, "line", ledger_runs, 1000).batch_id;
  return f;
}

// The next operation's run, its folder reserved with the report's files.
WorkflowRunResult next_reserved_run(const CommitFixture& f, std::uint64_t& next) {
  WorkflowRunResult run = realistic_run(f.root, operation_id(next), 1800000000000 + next, f.batch_id);
  ++next;
  reserve_with_report(run);
  return run;
}

// One commit per iteration (ledger_runs -1: without a Batch), each of a new
// operation; the ledger grows by one per iteration, so the case runs for a
// fixed time, also in the smoke run.
void persist_commit(benchmark::State& state) {
  const CommitFixture f =
      commit_fixture("persist_" + std::to_string(state.range(0)), static_cast<int>(state.range(0)));
  PosixFileSystem posix;
  FileBatchRepository repository = FileBatchRepository::open(posix, f.batches);
  std::uint64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const WorkflowRunResult run = next_reserved_run(f, next);
    state.ResumeTiming();
    auto committed = wo::persist_workflow_commit(posix, f.root, run, test::folder_of(run), f.batch_id, repository);
    if (!committed) {
      state.SkipWithError(committed.error().message.c_str());
      break;
    }
  }
  test::FaultInjectingFileSystem traced;
  FileBatchRepository traced_repository = FileBatchRepository::open(traced, f.batches);
  const WorkflowRunResult run = next_reserved_run(f, next);
  const std::size_t opened = traced.trace().size();
  (void)wo::persist_workflow_commit(traced, f.root, run, test::folder_of(run), f.batch_id, traced_repository);
  test::report_calls(state, traced, opened, true);
  fs::remove_all(f.root.parent_path());
}
BENCHMARK(persist_commit)
    ->ArgName("ledger_runs")
    ->Apply([](auto* b) { bench::sizes(b, {-1, 0, 100, 1000}, 2.0); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The replay of a journal left by a commit that stopped right after
// writing it, into a Batch of 100 runs (a smoke run: 3).
void recover_commit(benchmark::State& state) {
  const CommitFixture f = commit_fixture("recover", bench::fixture_size(100, 3));
  PosixFileSystem posix;
  FileBatchRepository repository = FileBatchRepository::open(posix, f.batches);
  std::uint64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const WorkflowRunResult run = next_reserved_run(f, next);
    if (!wo::write_workflow_commit_journal(posix, f.root, run, test::folder_of(run), f.batch_id)) {
      state.SkipWithError("the journal could not be written");
      break;
    }
    state.ResumeTiming();
    auto replayed = wo::recover_workflow_commit(posix, f.root, repository);
    if (!replayed || !*replayed) {
      state.SkipWithError("the journal was not replayed");
      break;
    }
  }
  fs::remove_all(f.root.parent_path());
}
BENCHMARK(recover_commit)
    ->Apply([](auto* b) { bench::once_when_smoke(b, 2.0); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// `folders` empty run folders of other operations, then the one looked up,
// committed with its files.
void find_by_operation_id(benchmark::State& state) {
  const auto folders = static_cast<std::uint64_t>(state.range(0));
  const fs::path root = bench_root("find_" + std::to_string(folders));
  for (std::uint64_t i = 0; i < folders; ++i) {
    fs::create_directory(root / wo::run_folder_name(1700000000000 + i, operation_id(i)));
  }
  PosixFileSystem posix;
  const std::string id = operation_id(folders + 1);
  const WorkflowRunResult run = test::run_in(root, id, 1800000000000);
  if (!wo::write_workflow_result_bundle(posix, test::folder_of(run), run)) {
    state.SkipWithError("the run could not be stored");
    return;
  }
  for (auto _ : state) {
    auto found = wo::find_workflow_result_by_operation_id(posix, root, id);
    if (!found || !*found) {
      state.SkipWithError("the run was not found");
      break;
    }
    benchmark::DoNotOptimize(found);
  }
  fs::remove_all(root.parent_path());
}
BENCHMARK(find_by_operation_id)
    ->Apply([](auto* b) { bench::sizes(b, {1000, 10000}); })
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvanel
