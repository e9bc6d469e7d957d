// The Batch repository on real files: add_run into ledgers of 0, 100 and
// 1000 runs, end, workspace and start-up over 25 Batches of 100 runs. The
// folder lies below the current directory (a disk, not /tmp), and its file
// system type is printed. Each case also reports the fsyncs and write calls
// of one operation, counted on an unarmed fault-injecting file system.

#include <benchmark/benchmark.h>
#include <sys/vfs.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "batch_repository_fixtures.hpp"
#include "batch_seed.hpp"
#include "fault_file_system.hpp"
#include "orvanel/app/batch_files.hpp"
#include "orvanel/domain/workflow.hpp"
#include "smoke.hpp"

namespace orvanel {
namespace {

namespace fs = std::filesystem;
using batch_files::FileBatchRepository;

// Measures a file-backed Batch repository in four situations: adding a run, ending a Batch,
// reading the workspace and opening the repository. The first two change the data, so they seed an
// active Batch in a root that is wiped at each call of the benchmark; the last two only read, and
// share one prefilled root. Timing uses the plain POSIX file system. After the timed loop, all but
// the workspace case repeat their operation once on a tracing file system, and the calls found in
// that trace become the fsync and write counters.
fs::path bench_root(const std::string& name) {
  const fs::path root = fs::current_path() / "batch_bench_data" / name;
  fs::remove_all(root);
  fs::create_directories(root);
  static bool printed = false;
  if (!printed) {
    struct statfs info {};
    if (statfs(root.c_str(), &info) == 0) {
      std::printf("batch_bench folder %s, file system type 0x%lx\n", root.c_str(),
                  static_cast<unsigned long>(info.f_type));
    }
    printed = true;
  }
  return root;
}

void BM_AddRun(benchmark::State& state) {
  PosixFileSystem posix;
  const fs::path root = bench_root("add_run");
  // Seeding happens at every call of this function, so the ledger is back at range(0) runs
  // whenever the library restarts the case with another iteration count.
  const BatchSessionInfo session = test::seed_active(posix, root, "bench", static_cast<int>(state.range(0)), 1);
  // Opened only after seeding, because seed_active works through a repository of its own and then
  // writes the ledger file directly.
  auto repo = FileBatchRepository::open(posix, root);
  int next = 0;
  for (auto _ : state) {
    // The counter gives every run a new id, so no iteration repeats an earlier run.
    auto added = repo.add_run(test::batch_run(session, "new-" + std::to_string(next++)));
    benchmark::DoNotOptimize(added);
  }
  test::FaultInjectingFileSystem traced;
  auto traced_repo = FileBatchRepository::open(traced, root);
  // Opening the repository leaves calls in the trace as well. Remembering the length here lets
  // report_calls skip them: if opening made 12 calls, counting starts at index 12 with the first
  // call of add_run.
  const std::size_t opened = traced.trace().size();
  (void)traced_repo.add_run(test::batch_run(session, "traced"));
  test::report_calls(state, traced, opened);
}
BENCHMARK(BM_AddRun)
    ->Apply([](auto* b) { bench::sizes(b, {0, 100, 1000}); })
    ->Unit(benchmark::kMillisecond);

void BM_End(benchmark::State& state) {
  PosixFileSystem posix;
  const fs::path root = bench_root("end");
  int next = 0;
  for (auto _ : state) {
    // A Batch can be ended once, so each iteration needs a new active one. Seeding and reopening
    // happen with the clock stopped, leaving only end() in the measured time.
    state.PauseTiming();
    // The id takes the counter before the increment and the start time takes it after: the first
    // Batch is b-0 with start time 1, the second b-1 with start time 2.
    const std::string id = "b-" + std::to_string(next++);
    (void)test::seed_active(posix, root, id, 10, static_cast<std::uint64_t>(next));
    auto repo = FileBatchRepository::open(posix, root);
    state.ResumeTiming();
    auto ended = repo.end(1000000);
    benchmark::DoNotOptimize(ended);
  }
  // The loop has ended its last Batch, so the traced call needs another active one, under an id
  // that the loop never uses.
  test::seed_active(posix, root, "traced", 10, 999);
  test::FaultInjectingFileSystem counting;
  auto counted = FileBatchRepository::open(counting, root);
  const std::size_t opened = counting.trace().size();
  (void)counted.end(1000001);
  test::report_calls(state, counting, opened);
}
BENCHMARK(BM_End)->Apply([](auto* b) { bench::once_when_smoke(b); })->Unit(benchmark::kMillisecond);

// 25 completed Batches of 100 runs each (a smoke run: 2 of 3), written as
// ledgers and projections.
const fs::path& filled_root() {
  // The static guards the data as well as saving time: bench_root wipes its folder, so a second
  // call would delete what the other benchmark is using.
  static const fs::path root = [] {
    PosixFileSystem posix;
    const fs::path r = bench_root("filled");
    const int batches = bench::fixture_size(25, 2);
    const int runs_each = bench::fixture_size(100, 3);
    for (int b = 0; b < batches; ++b) {
      const std::string id = "batch-" + std::to_string(b);
      std::vector<WorkflowRunResult> runs;
      // Run ids carry the Batch id, as in batch-3-7, which keeps them distinct across the whole
      // root.
      for (int i = 0; i < runs_each; ++i) runs.push_back(test::bound_run(id + "-" + std::to_string(i), id));
      BatchLedger ledger = test::ledger_with(r, id, std::move(runs));
      // Set before the ledger is written, so the stored Batches have the distinct start times 1,
      // 2, 3 and so on.
      ledger.session.started_at_ms = static_cast<std::uint64_t>(b + 1);
      (void)batch_files::persist_batch_ledger(posix, ledger);
    }
    return r;
  }();
  return root;
}

void BM_Workspace(benchmark::State& state) {
  PosixFileSystem posix;
  // Opened outside the loop, so start-up is left to BM_Open and every iteration asks the same
  // repository again.
  auto repo = FileBatchRepository::open(posix, filled_root());
  for (auto _ : state) {
    auto workspace = repo.workspace();
    benchmark::DoNotOptimize(workspace);
  }
}
BENCHMARK(BM_Workspace)->Apply([](auto* b) { bench::once_when_smoke(b); })->Unit(benchmark::kMillisecond);

void BM_Open(benchmark::State& state) {
  PosixFileSystem posix;
  const fs::path& root = filled_root();
  for (auto _ : state) {
    // The repository is also destroyed inside the loop, so its destructor is part of the measured
    // time.
    auto repo = FileBatchRepository::open(posix, root);
    benchmark::DoNotOptimize(repo);
  }
  test::FaultInjectingFileSystem counting;
  (void)FileBatchRepository::open(counting, root);
  // No offset is passed here: opening is the measured operation itself, so the trace counts from
  // its first call.
  test::report_calls(state, counting);
}
BENCHMARK(BM_Open)->Apply([](auto* b) { bench::once_when_smoke(b); })->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvanel
