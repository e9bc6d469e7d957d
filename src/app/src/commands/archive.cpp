#include "orvanel/app/commands/archive.hpp"

#include <filesystem>
#include <memory>
#include <utility>

#include "orvanel/app/file_exports.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "orvanel/app/state/app_state.hpp"
#include "orvanel/app/tasks/runtime.hpp"
#include "orvanel/domain/expected.hpp"

namespace orvanel::commands::archive {
namespace {

using std::filesystem::path;

struct ArchiveSource {
  path folder;
  path archives;
  historical_archive::Manifest manifest;
};

// The result folder named by the kind and the id, with its manifest, and
// the Archives folder beside the kind folders.
Expected<ArchiveSource> archive_source(FileSystem& fs, const path& workflow_root, HistoricalResultKind kind,
                                       std::string_view id) {
  auto safe = file_exports::safe_run_id(id);
  if (!safe) return fail(std::move(safe.error()));
  const auto results_root = parent_folder(workflow_root);
  if (!results_root) {
    return fail(AppError::recoverable(std::string(historical_archive::kErrorCode),
                                      std::string(historical_archive::kStorageUnavailable)));
  }
  const path kind_path = *results_root / std::string(historical_archive::kind_folder(kind));
  if (auto checked = historical_archive::regular_directory(fs, kind_path); !checked) {
    return fail(std::move(checked.error()));
  }
  ArchiveSource source{kind_path / *safe, *results_root / "Archives", {}};
  auto manifest = historical_archive::read_manifest(fs, source.folder, false);
  if (!manifest) return fail(std::move(manifest.error()));
  source.manifest = std::move(*manifest);
  return source;
}

}  // namespace

tasks::Task<Reply> archive_historical_result(Call call, HistoricalResultKind kind, std::string id) {
  state::AppState& state = *call.state;
  auto source = archive_source(*state.file_system, state.workflow_root, kind, id);
  if (!source) co_return source.error();
  auto copied = co_await tasks::run_blocking(
      tasks::TaskArea::HistoricalArchive,
      [](const std::shared_ptr<FileSystem>& fs, const ArchiveSource& s) {
        return historical_archive::copy_archive(*fs, s.folder, s.archives, s.manifest);
      },
      state.file_system, std::move(*source));
  co_return answer(copied);
}

Reply list_historical_archives(const Call& call) {
  return answer(historical_archive::list_historical_archives(*call.state->file_system, call.state->workflow_root));
}

}  // namespace orvanel::commands::archive
