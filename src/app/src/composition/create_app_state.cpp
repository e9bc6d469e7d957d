#include "orvanel/app/composition/create_app_state.hpp"

#include <string>
#include <utility>

#include "orvanel/app/durable_file.hpp"
#include "orvanel/app/reference_files.hpp"
#include "orvanel/app/workflow_operation/commit_journal.hpp"
#include "orvanel/camera_device/native_camera.hpp"

namespace orvanel::composition {

StorageRoots storage_roots(const std::filesystem::path& app_data_dir, const std::filesystem::path& pictures_dir) {
  const std::filesystem::path results = pictures_dir / kResultsFolderName;
  return StorageRoots{app_data_dir / "projects", app_data_dir / "recipes", app_data_dir / "references",
                      results / "Batches", results / "WorkflowRuns"};
}

Expected<std::shared_ptr<state::AppState>> create_app_state(StorageRoots roots) {
  return create_app_state(std::move(roots), std::make_shared<camera_device::NativeCameraProvider>(),
                          std::make_shared<PosixFileSystem>());
}

Expected<std::shared_ptr<state::AppState>> create_app_state(StorageRoots roots,
                                                            std::shared_ptr<camera::CameraProvider> camera_provider,
                                                            std::shared_ptr<FileSystem> file_system) {
  FileSystem& fs = *file_system;

  // 1. The roots, one after the other; the first failure ends it all.
  const std::pair<const std::filesystem::path*, std::string_view> durable[] = {
      {&roots.projects, "projects_root"},
      {&roots.recipes, "recipes_root"},
      {&roots.references, "references_root"},
      {&roots.batches, "batches_root"},
      {&roots.workflow_runs, "workflow_root"},
  };
  for (const auto& [path, label] : durable) {
    if (auto made = durable::ensure_directory_durable(fs, *path, label); !made) {
      return std::unexpected(std::move(made.error()));
    }
  }

  // 2. The Batch repository recovers its own files; a problem it meets is
  // kept inside it and reported by its later operations.
  auto batches = batch_files::FileBatchRepository::open(fs, roots.batches);

  // 3. A pending workflow commit is replayed on the bare repository, before
  // it goes behind its mutex. The replayed result is not kept; a failure
  // does not stop the start-up and is the recovery's first outcome.
  std::optional<AppError> recovery_error;
  if (auto replayed = workflow_operation::recover_workflow_commit(fs, roots.workflow_runs, batches); !replayed) {
    recovery_error = std::move(replayed.error());
  }

  auto state = std::make_shared<state::AppState>();
  state->file_system = std::move(file_system);

  // 4. The camera controller opens nothing: it starts idle.
  state->camera_controller = std::make_shared<camera::CameraController>(std::move(camera_provider));

  // 5.-7. The document repositories, each with its own lock, and their
  // services.
  state->project_repository = std::make_shared<FileProjectRepository>(fs, roots.projects, roots.references);
  state->project_service = std::make_shared<ProjectService>(state->project_repository);
  state->projects_root = roots.projects;
  state->recipe_repository = std::make_shared<FileRecipeRepository>(fs, roots.recipes, roots.references);
  state->recipe_service = std::make_shared<RecipeService>(state->recipe_repository, std::string(kAppVersion));
  state->recipes_root = roots.recipes;
  state->workflow_root = roots.workflow_runs;
  state->reference_service =
      std::make_shared<ReferenceService>(std::make_shared<FileReferenceRepository>(fs, roots.references));

  // 8. From here on the Batch repository is reached through its mutex only.
  state->batch_repository =
      std::make_shared<runtime::Mutex<batch_files::FileBatchRepository>>(std::move(batches));

  // 9. The synthetic frames are fixed pictures, rendered once per process:
  // every state made later starts with a copy of them.
  static const auto frames = preview::SyntheticFrameSource::make_default();
  if (!frames) return std::unexpected(AppError::fatal("synthetic_frames_failed", frames.error()));
  state->synthetic_frames = *frames;

  // 10. The locks, the recovery outcome, the registries; the atomics start
  // at their declared values.
  state->camera_operation_gate = std::make_shared<state::Gate>();
  state->active_source = std::make_shared<runtime::Mutex<runtime::ActiveSource>>();
  state->operation_lock = std::make_shared<tasks::AsyncMutex>();
  state->workflow_commit_lock = std::make_shared<state::Gate>();
  *runtime::mutex_lock(state->startup_recovery_error) = std::move(recovery_error);
  state->inspection_evidence = std::make_shared<runtime::Mutex<state::InspectionEvidenceRegistry>>();
  state->manual_measurement_evidence = std::make_shared<runtime::Mutex<state::ManualMeasurementEvidenceRegistry>>();
  state->preview_evidence = std::make_shared<runtime::Mutex<state::PreviewEvidenceRegistry>>();
  return state;
}

}  // namespace orvanel::composition
