#pragma once

// The composition root: makes the storage roots durable, recovers what an
// earlier process left in them, and builds every service, lock and registry
// of the application state exactly once. Runs on the main thread before any
// command can run.

#include <filesystem>
#include <memory>

#include "orvanel/app/file_system.hpp"
#include "orvanel/app/state/app_state.hpp"
#include "orvanel/application/camera/provider.hpp"
#include "orvanel/domain/expected.hpp"

namespace orvanel::composition {

// The five storage roots, in the order they are made durable. Each one's
// label is also the prefix of its error codes.
struct StorageRoots {
  std::filesystem::path projects;       // "projects_root": <data>/projects
  std::filesystem::path recipes;        // "recipes_root": <data>/recipes
  std::filesystem::path references;     // "references_root": <data>/references
  std::filesystem::path batches;        // "batches_root": <results>/Batches
  std::filesystem::path workflow_runs;  // "workflow_root": <results>/WorkflowRuns
};

// The results root under the Pictures folder.
inline constexpr std::string_view kResultsFolderName = "ORVANEL Studio";

// The roots below the application data folder and the Pictures folder.
StorageRoots storage_roots(const std::filesystem::path& app_data_dir, const std::filesystem::path& pictures_dir);

// The state over the platform camera and the real file system.
Expected<std::shared_ptr<state::AppState>> create_app_state(StorageRoots roots);

// The same over a given camera provider and file system (tests inject a
// fault-injecting file system and a scripted camera). Answers the first
// error met: a root that cannot be made durable ends it before any Batch or
// workflow file is touched; a pending workflow commit that cannot be
// replayed does not, its error is kept in `startup_recovery_error`.
Expected<std::shared_ptr<state::AppState>> create_app_state(StorageRoots roots,
                                                            std::shared_ptr<camera::CameraProvider> camera_provider,
                                                            std::shared_ptr<FileSystem> file_system);

}  // namespace orvanel::composition
