#pragma once

// The one application state: built once at start-up by `create_app_state`,
// kept by the shell for the life of the process, and handed to every command
// that needs it. Commands copy the shared handles they need into their
// blocking steps, so no field is borrowed across a task boundary.
//
// Every blocking mutex here owns what it guards (`runtime::Mutex`), and is
// locked only through `runtime::mutex_lock`. The lock order is
// `operation_lock`, then `workflow_commit_lock`, then `batch_repository`.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "orvanel/app/batch_files.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/app/preview/synthetic_frames.hpp"
#include "orvanel/app/project_files.hpp"
#include "orvanel/app/recipe_files.hpp"
#include "orvanel/app/runtime/frame_evidence.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "orvanel/app/runtime/mutex_lock.hpp"
#include "orvanel/app/state/evidence_registries.hpp"
#include "orvanel/app/tasks/async_mutex.hpp"
#include "orvanel/app/workflow_operation/commit_journal.hpp"
#include "orvanel/application/camera/controller.hpp"
#include "orvanel/application/project.hpp"
#include "orvanel/application/recipe.hpp"
#include "orvanel/application/reference.hpp"
#include "orvanel/records/common.hpp"

namespace orvanel::state {

// A blocking mutex that guards nothing of its own: a gate around an
// operation, or a marker in the lock order.
using Gate = runtime::Mutex<runtime::Nothing>;

struct AppState {
  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  // Stops the camera controller (ignoring the outcome) before any field is
  // released.
  ~AppState();

  // The storage layer every repository and file function works through.
  // Declared first, so it is released after everything that holds it.
  std::shared_ptr<FileSystem> file_system;

  preview::SyntheticFrameSource synthetic_frames;
  std::shared_ptr<camera::CameraController> camera_controller;
  std::shared_ptr<Gate> camera_operation_gate;
  std::shared_ptr<runtime::Mutex<runtime::ActiveSource>> active_source;
  std::shared_ptr<ProjectService> project_service;
  // The repository the Project service works on.
  std::shared_ptr<FileProjectRepository> project_repository;
  std::filesystem::path projects_root;
  std::shared_ptr<RecipeService> recipe_service;
  // The repository the Recipe service works on.
  std::shared_ptr<FileRecipeRepository> recipe_repository;
  std::filesystem::path recipes_root;
  // Run folders, operation journal and run history; its parent is the
  // results root.
  std::filesystem::path workflow_root;
  std::shared_ptr<ReferenceService> reference_service;
  std::shared_ptr<runtime::Mutex<batch_files::FileBatchRepository>> batch_repository;
  // Serialises the long camera, workflow and Batch commands; awaited by
  // tasks only.
  std::shared_ptr<tasks::AsyncMutex> operation_lock;
  std::shared_ptr<Gate> workflow_commit_lock;
  // The latest outcome of the workflow commit recovery: its error, or none.
  runtime::Mutex<std::optional<AppError>> startup_recovery_error;
  std::shared_ptr<runtime::Mutex<InspectionEvidenceRegistry>> inspection_evidence;
  std::shared_ptr<runtime::Mutex<ManualMeasurementEvidenceRegistry>> manual_measurement_evidence;
  std::shared_ptr<runtime::Mutex<PreviewEvidenceRegistry>> preview_evidence;
  // Synthetic frames handed out; the frame index is the value mod 8.
  std::atomic<std::uint64_t> synthetic_sequence{0};
  // Camera control changes under way; native frame evidence is refused
  // while it is not 0.
  std::atomic<std::uint32_t> controls_in_flight{0};
  std::atomic<bool> preview_running{true};

  // The fields the frame runtime works on, under their own names.
  runtime::RuntimeFields runtime_fields();
  // The fields the workflow commit recovery works on.
  workflow_operation::WorkflowRecoveryState workflow_recovery_state();
};

// Replays a pending workflow commit under the commit lock and the Batch
// repository's mutex and keeps the outcome in `startup_recovery_error`;
// answers the replay's error while one persists. The workflow and Batch
// commands run it first, under the operation lock.
Checked ensure_workflow_recovered(AppState& state);

}  // namespace orvanel::state
