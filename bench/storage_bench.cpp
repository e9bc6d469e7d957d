// Durable writes and document saves on the real file system. Run it on a
// disk: on tmpfs every sync is free. The working folder is created in the
// current directory (or $ORVANEL_BENCH_DIR) and its file-system type printed.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "orvanel/app/durable_file.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/app/project_files.hpp"
#include "orvanel/app/recipe_files.hpp"
#include "orvanel/application/jpeg.hpp"
#include "orvanel/application/project.hpp"
#include "orvanel/application/recipe.hpp"
#include "orvanel/domain/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvanel;

// Names the file system from the number statfs reports. The ext2, ext3 and ext4 systems share one
// magic number, so they cannot be told apart here.
std::string file_system_name(long type) {
  switch (type) {
    case EXT4_SUPER_MAGIC: return "ext2/ext3/ext4";
    case TMPFS_MAGIC: return "tmpfs (syncs cost nothing: the figures are not disk figures)";
    case XFS_SUPER_MAGIC: return "xfs";
    case BTRFS_SUPER_MAGIC: return "btrfs";
    case OVERLAYFS_SUPER_MAGIC: return "overlayfs";
    default: {
      // An unlisted type is printed in hexadecimal, the form in which the magic numbers are
      // usually listed: 0x6969 gives "type 0x6969".
      std::ostringstream out;
      out << "type 0x" << std::hex << type;
      return out.str();
    }
  }
}

// The working folder, made once, removed at exit.
const fs::path& work_folder() {
  // Set up on the first call and shared by every case after that, so the file-system line is
  // printed once.
  static const fs::path folder = [] {
    const char* base = std::getenv("ORVANEL_BENCH_DIR");
    std::string pattern = (base != nullptr && *base != '\0' ? fs::path(base) : fs::current_path()) / "storage-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    // The word struct is needed because the function statfs hides the type of the same name.
    struct statfs info {};
    // The report is for information only: if statfs fails, the line is left out and the run goes
    // on. It goes to stderr, apart from the results on stdout.
    if (::statfs(pattern.c_str(), &info) == 0) {
      std::fprintf(stderr, "storage_bench: working in %s on %s\n", pattern.c_str(),
                   file_system_name(static_cast<long>(info.f_type)).c_str());
    }
    std::atexit([] { fs::remove_all(work_folder()); });
    return fs::path(pattern);
  }();
  return folder;
}

// Gives a case an empty folder of its own. The benchmark library may call a case function several
// times while it settles the iteration count, and each call must start without the files of the
// last. Two cases sharing a name would delete each other's data.
fs::path fresh_folder(const std::string& name) {
  const fs::path folder = work_folder() / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Repeatable bytes without a random source: 7, 138, 13 and so on. As 131 is odd, each block of 256
// bytes holds every byte value once.
std::vector<std::uint8_t> payload(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131u + 7u);
  return bytes;
}

void BM_WriteBytesAtomic(benchmark::State& state) {
  PosixFileSystem posix;
  const fs::path file = fresh_folder("atomic") / "ledger.json";
  const auto bytes = payload(static_cast<std::size_t>(state.range(0)));
  // This untimed write creates the file, so each timed write replaces an existing one and the
  // first iteration is no special case.
  if (!durable::write_bytes_atomic(posix, file, bytes, "ledger")) state.SkipWithError("first write failed");
  for (auto _ : state) {
    if (!durable::write_bytes_atomic(posix, file, bytes, "ledger")) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// Wall time is used because a sync mostly waits for the disk, and CPU time would miss that wait.
BENCHMARK(BM_WriteBytesAtomic)->Arg(1024)->Arg(256 * 1024)->UseRealTime();

// The floor: one temporary file written and synced, renamed, folder synced.
void BM_BareWriteSyncRename(benchmark::State& state) {
  const fs::path folder = fresh_folder("bare");
  const fs::path file = folder / "ledger.json";
  // The temporary file sits beside its target because rename cannot cross file systems.
  const fs::path temporary = folder / "ledger.json.tmp";
  const auto bytes = payload(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const int fd = ::open(temporary.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
    // The tests run in order: the sync is reached only after a full write, and a short write
    // counts as a failure. Syncing before the rename keeps the final name from pointing at data
    // that has not reached the disk.
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
      state.SkipWithError("write failed");
    }
    ::close(fd);
    if (::rename(temporary.c_str(), file.c_str()) != 0) state.SkipWithError("rename failed");
    // Syncing the file does not cover its new name; the folder must be synced too for the rename
    // to survive a power loss.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) state.SkipWithError("folder sync failed");
    ::close(dir);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// Same sizes as the atomic write above, so the two can be compared size by size.
BENCHMARK(BM_BareWriteSyncRename)->Arg(1024)->Arg(256 * 1024)->UseRealTime();

// A completed write leaves no replacement to recover, so the loop measures what the check costs in
// the ordinary case.
void BM_RecoverNothingPending(benchmark::State& state) {
  PosixFileSystem posix;
  const fs::path file = fresh_folder("recover") / "ledger.json";
  (void)durable::write_bytes_atomic(posix, file, payload(1024), "ledger");
  for (auto _ : state) {
    if (!durable::recover_interrupted_replace(posix, file, "ledger")) state.SkipWithError("recovery failed");
  }
}
BENCHMARK(BM_RecoverNothingPending)->UseRealTime();

// A Project of a usual size: a dozen ROIs, a few manual measurements.
ProjectDraft realistic_draft(const std::string& name) {
  ProjectDraft draft;
  draft.name = name;
  draft.frame_size = Size{1280, 720};
  draft.requested_resolution = "1280x720";
  for (std::uint32_t i = 0; i < 12; ++i) {
    // The boxes are 60 wide and 90 apart. The last starts at 20 + 11 * 90 = 1010 and ends at 1070,
    // inside the 1280-wide frame.
    draft.rois.push_back(NamedRoi{"roi-" + std::to_string(i), "ROI " + std::to_string(i), Roi{20 + i * 90, 40, 60, 80}});
  }
  for (std::uint32_t i = 0; i < 4; ++i) {
    draft.manual_measurements.push_back(ManualMeasurementDefinition{
        "m-" + std::to_string(i), "Measure " + std::to_string(i),
        LineGeometry{ImagePoint{10 + i, 10}, ImagePoint{200 + i, 300}}});
  }
  draft.notes = "Line 3, shift A";
  return draft;
}

// A 1280 × 720 reference stored in the global store.
ReferenceAsset store_reference(const fs::path& references) {
  RgbImage image{1280, 720, std::vector<std::uint8_t>(std::size_t{1280} * 720 * 3)};
  // Mixing in i >> 9, which changes every 512 bytes, keeps the pattern from simply repeating
  // across the image. The cast keeps the low eight bits.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>((i * 7u) ^ (i >> 9));
  const auto jpeg = jpeg::encode(image, 88).value();
  ReferenceAsset asset;
  asset.id = "reference-bench";
  asset.frame_size = Size{1280, 720};
  asset.raw_image_relative_path = "reference-bench/reference_raw.jpg";
  asset.annotated_image_relative_path = "reference-bench/reference_annotated.jpg";
  asset.metadata_relative_path = "reference-bench/reference_meta.json";
  // The digest is taken over the encoded JPEG, the same bytes that are written as the raw image
  // below, and not over the pixels.
  asset.raw_image_sha256 = digest::sha256_hex(std::span<const std::uint8_t>(jpeg)).value();
  // Plain writes without a sync are enough here, since this is setup outside the timed loop.
  const auto write = [](const fs::path& file, std::span<const std::uint8_t> bytes) {
    fs::create_directories(file.parent_path());
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  };
  write(references / asset.raw_image_relative_path, jpeg);
  write(references / *asset.annotated_image_relative_path, jpeg);
  const std::string meta = "{}\n";
  write(references / *asset.metadata_relative_path,
        std::span(reinterpret_cast<const std::uint8_t*>(meta.data()), meta.size()));
  return asset;
}

void BM_ProjectRepositorySave(benchmark::State& state) {
  PosixFileSystem posix;
  const fs::path base = fresh_folder(state.range(0) != 0 ? "project-ref" : "project");
  // Takes the repository's text output away from the terminal. Being declared first, the stream is
  // destroyed after the repository that was given it.
  std::ostringstream quiet;
  FileProjectRepository repository(posix, base / "projects", base / "references", quiet);
  ProjectDocument document;
  document.schema_version = 1;
  document.project_id = "project-bench";
  document.revision = 1;
  document.draft = realistic_draft("Bench");
  // The reference files are put in place before the first save, because the draft names them by
  // relative path.
  if (state.range(0) != 0) document.draft.reference = store_reference(base / "references");
  if (!repository.save(document, false, 0)) state.SkipWithError("first save failed");
  for (auto _ : state) {
    // The save gets the revision it replaces next to the document with the new one: 1 and 2 in the
    // first iteration, 2 and 3 in the next.
    const std::uint64_t expected = document.revision;
    ++document.revision;
    if (!repository.save(document, true, expected)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_ProjectRepositorySave)->ArgName("reference")->Arg(0)->Arg(1)->UseRealTime();

void BM_ProjectServiceSave(benchmark::State& state) {
  PosixFileSystem posix;
  const fs::path base = fresh_folder("project-service");
  std::ostringstream quiet;
  ProjectService service(std::make_shared<FileProjectRepository>(posix, base / "projects", base / "references", quiet));
  auto saved = service.save(ProjectSaveRequest{std::nullopt, std::nullopt, realistic_draft("Bench")});
  if (!saved) state.SkipWithError("first save failed");
  for (auto _ : state) {
    // Each save passes the id and revision returned by the one before, so the loop keeps updating
    // one Project. Building the draft is part of the timed work.
    saved = service.save(ProjectSaveRequest{saved->project_id, saved->revision, realistic_draft("Bench")});
    if (!saved) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_ProjectServiceSave)->UseRealTime();

// One Recipe updated among 100: the lookup reads every folder's identity.
void BM_RecipeUpdateAmongHundred(benchmark::State& state) {
  PosixFileSystem posix;
  const fs::path base = fresh_folder("recipes");
  std::ostringstream quiet;
  auto repository = std::make_shared<FileRecipeRepository>(posix, base / "recipes", base / "references", quiet);
  RecipeService service(repository, std::string(kAppVersion));
  std::optional<RecipeDocument> last;
  for (int i = 0; i < 100; ++i) {
    RecipeDraft draft;
    draft.name = "Recipe " + std::to_string(i);
    auto saved = service.save(RecipeSaveRequest{std::nullopt, std::nullopt, draft});
    if (!saved) state.SkipWithError("setup failed");
    // After the setup this holds the hundredth Recipe, "Recipe 99", whose id and revision the loop
    // needs.
    last = *saved;
  }
  for (auto _ : state) {
    auto saved = service.save(RecipeSaveRequest{last->recipe_id, last->revision, last->draft});
    if (!saved) state.SkipWithError("save failed");
    // Carrying the new revision forward lets the next update build on it, and the store stays at
    // 100 Recipes throughout.
    last = *saved;
  }
}
BENCHMARK(BM_RecipeUpdateAmongHundred)->UseRealTime();

}  // namespace

// Supplies main, which reads the benchmark flags and runs the cases registered above. The working
// folder is made only once a case asks for it.
BENCHMARK_MAIN();
