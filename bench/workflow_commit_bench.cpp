// Workflow run storage on real files: the lookup of an operation's saved
// result over 1,000 and 10,000 run folders (every run request lists the
// workflow root). The folder lies below the current directory (a disk, not
// /tmp), and its file system type is printed.

#include <benchmark/benchmark.h>
#include <sys/vfs.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "orvanel/app/workflow_operation.hpp"
#include "run_fixtures.hpp"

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
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llx", static_cast<unsigned long long>(n));
  return text;
}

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
BENCHMARK(find_by_operation_id)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvanel
