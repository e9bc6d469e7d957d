// The result manifest, the archive copy and the archive listing on the real
// file system. Run it on a disk: on tmpfs every sync is free. The working
// folder is made in the current directory (or $ORVANEL_BENCH_DIR) and its
// file-system magic printed (0xef53 ext4, 0x1021994 tmpfs, 0x794c7630
// overlayfs, 0x58465342 xfs).

#include <benchmark/benchmark.h>
#include <sys/vfs.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvanel/app/historical_archive.hpp"

namespace {

namespace fs = std::filesystem;
namespace ha = orvanel::historical_archive;
using orvanel::PosixFileSystem;

// Builds its fixtures on demand and times four archive operations on them: recording a folder's
// manifest, verifying it, copying the folder, and listing many folders. All paths hang off one
// temporary root, created on the first call and shared by every benchmark. The record, verify and
// copy cases also share one twenty-megabyte folder, which is filled and recorded the first time
// any of them asks for it, so they can run in any order or alone. The listing case keeps its own
// tree under the same root. Fixture failures abort the process, while failures inside a timed loop
// mark only that benchmark as failed.
const fs::path& bench_root() {
  static const fs::path root = [] {
    const char* base = std::getenv("ORVANEL_BENCH_DIR");
    std::string pattern =
        (base != nullptr && *base != '\0' ? fs::path(base) : fs::current_path()) / "archive-bench-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer, and from here on pattern holds the real folder name.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    struct statfs info {};
    if (::statfs(pattern.c_str(), &info) == 0) {
      std::fprintf(stderr, "archive_bench: working in %s, file-system magic 0x%lx\n", pattern.c_str(),
                   static_cast<unsigned long>(info.f_type));
    }
    std::atexit([] { fs::remove_all(bench_root()); });
    return fs::path(pattern);
  }();
  return root;
}

void write_file(const fs::path& file, std::size_t size, unsigned seed) {
  std::vector<char> bytes(size);
  // Only the low eight bits survive the cast: for seed 1, byte 2 is 2 * 131 + 1 = 263, stored as
  // 7. As 131 is odd, a file runs through all 256 byte values before repeating. Seeds 0 to 9 shift
  // that sequence, so the ten files differ from each other at every position.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131u + seed);
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// These names must match the files twenty_megabytes() writes, because record_bundle is given this
// list and not the folder's contents.
std::vector<std::string> bench_names() {
  std::vector<std::string> names;
  for (unsigned i = 0; i < 10; ++i) names.push_back("file-" + std::to_string(i) + ".bin");
  return names;
}

// Ten files of 2 MB, recorded: about 20 MB in all.
const fs::path& twenty_megabytes() {
  static const fs::path folder = [] {
    const fs::path made = bench_root() / "WorkflowRuns" / "1700000000000_bench";
    fs::create_directories(made);
    // 2u << 20 is 2,097,152 bytes, so ten files make the 20 << 20 bytes that the throughput
    // figures below count per iteration. Change the size or the number of files here and those
    // figures must change too.
    for (unsigned i = 0; i < 10; ++i) write_file(made / ("file-" + std::to_string(i) + ".bin"), 2u << 20, i);
    PosixFileSystem posix;
    // The folder is recorded before anyone gets it, since the verify and copy benchmarks read a
    // manifest that they don't write themselves.
    if (!ha::record_bundle(posix, made, bench_names())) std::abort();
    return made;
  }();
  return folder;
}

void BM_RecordBundle(benchmark::State& state) {
  PosixFileSystem posix;
  const fs::path& folder = twenty_megabytes();
  const auto names = bench_names();
  for (auto _ : state) {
    // The fixture has already recorded this folder, so even the first timed call records over an
    // existing manifest and all iterations do the same kind of work.
    if (!ha::record_bundle(posix, folder, names)) state.SkipWithError("record_bundle failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (20 << 20));
}
BENCHMARK(BM_RecordBundle)->Unit(benchmark::kMillisecond);

void BM_VerifyRecordedBundle(benchmark::State& state) {
  PosixFileSystem posix;
  const fs::path& folder = twenty_megabytes();
  for (auto _ : state) {
    auto verified = ha::verify_recorded_bundle(posix, folder);
    // The result has two layers: the call itself can fail, or it can succeed and hold false. Both
    // mean that the fixture did not verify, so both end in an error.
    if (!verified || !*verified) state.SkipWithError("verify_recorded_bundle failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (20 << 20));
}
BENCHMARK(BM_VerifyRecordedBundle)->Unit(benchmark::kMillisecond);

void BM_CopyArchive(benchmark::State& state) {
  PosixFileSystem posix;
  const fs::path& folder = twenty_megabytes();
  // Read once before the loop, so the copy figure does not include loading the manifest.
  const auto manifest = ha::read_manifest(posix, folder, false);
  if (!manifest) std::abort();
  const fs::path archives = bench_root() / "Archives";
  for (auto _ : state) {
    if (!ha::copy_archive(posix, folder, archives, *manifest)) state.SkipWithError("copy_archive failed");
    // The copy is deleted with the clock stopped, so every iteration starts without an Archives
    // folder and the deletion is not measured.
    state.PauseTiming();
    fs::remove_all(archives);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (20 << 20));
}
BENCHMARK(BM_CopyArchive)->Unit(benchmark::kMillisecond);

// 500 recorded result folders, 100 of each kind.
void BM_ListHistoricalArchives(benchmark::State& state) {
  PosixFileSystem posix;
  // A tree of its own keeps the twenty-megabyte folder out of the listing, which must find exactly
  // 500 entries.
  const fs::path results = bench_root() / "listing";
  // The library may call a benchmark function several times while it settles on an iteration
  // count. The static makes the 500 folders once per process, and as the lambda runs on the spot,
  // its captured references are still valid.
  static const bool made = [&] {
    // Indexed in step with ha::kKindFolders, so the order here must follow that table. The first
    // entry is only a placeholder, because kind 0 takes the "_run" form instead.
    const char* prefixes[] = {"", "inspection-", "measurement-", "auto-", "job-"};
    for (std::size_t k = 0; k < std::size(ha::kKindFolders); ++k) {
      for (unsigned i = 0; i < 100; ++i) {
        // i * 5 + k gives each folder its own number: i = 1, k = 2 ends in 007, and the last, i =
        // 99, k = 4, ends in 499.
        const std::string ms = std::to_string(1700000000000ull + i * 5 + k);
        std::string name = k == 0 ? ms + "_run" : std::string(prefixes[k]) + ms;
        // The name forms differ by kind: 1700000000000_run for kind 0,
        // inspection-1700000000001-0123abcd for kind 1, and auto-1700000000003 without a suffix
        // for kind 3.
        if (k == 1 || k == 2 || k == 4) name += "-0123abcd";
        const fs::path folder = results / std::string(ha::kKindFolders[k].folder) / name;
        fs::create_directories(folder);
        write_file(folder / "result.json", 512, i);
        if (!ha::record_bundle(posix, folder, std::vector<std::string>{"result.json"})) std::abort();
      }
    }
    return true;
  }();
  (void)made;
  for (auto _ : state) {
    // Only the WorkflowRuns folder is passed, yet the count checked below covers all kinds, so the
    // listing has to reach the sibling folders from it.
    auto listed = ha::list_historical_archives(posix, results / "WorkflowRuns");
    if (!listed || listed->size() != 500) state.SkipWithError("listing failed");
  }
}
BENCHMARK(BM_ListHistoricalArchives)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
