#include "orvanel/app/commands/batch.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "orvanel/app/batch_files.hpp"
#include "orvanel/app/commands/native_shell.hpp"
#include "orvanel/app/commands/results_folder.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "orvanel/app/runtime/mutex_lock.hpp"
#include "orvanel/app/state/app_state.hpp"
#include "orvanel/app/tasks/runtime.hpp"
#include "orvanel/app/workflow_operation/operation_journal.hpp"
#include "orvanel/app/workflow_operation/run_storage.hpp"
#include "orvanel/application/clock.hpp"
#include "orvanel/application/uuid.hpp"
#include "orvanel/domain/format.hpp"

namespace orvanel::commands::batch {
namespace {

namespace fs = std::filesystem;
using batch_files::FileBatchRepository;
using tasks::TaskArea;

using BatchRepository = runtime::Mutex<FileBatchRepository>;

struct StartInputs {
  RecipeDocument recipe;
  std::string proposal;
  std::uint64_t started_at_ms = 0;
  std::uint64_t expected_generation = 0;
  fs::path workflow_root;
  std::shared_ptr<FileSystem> file_system;
  std::shared_ptr<runtime::Mutex<runtime::ActiveSource>> active_source;
  std::shared_ptr<state::Gate> commit_lock;
  std::shared_ptr<BatchRepository> batches;
};

Expected<BatchSessionInfo> start_in_order(StartInputs in) {
  const auto source = runtime::mutex_lock(*in.active_source);
  if (source->generation != in.expected_generation) return fail(runtime::frame_source_changed_error());
  const auto commit = runtime::mutex_lock(*in.commit_lock);
  if (auto unblocked = workflow_operation::ensure_batch_transition_unblocked(*in.file_system, in.workflow_root);
      !unblocked) {
    return fail(std::move(unblocked.error()));
  }
  auto batches = runtime::mutex_lock(*in.batches);
  return batches->start(in.proposal, in.recipe, in.started_at_ms);
  // The guards go in reverse: Batch repository, commit lock, active source.
}

struct EndInputs {
  fs::path workflow_root;
  std::shared_ptr<FileSystem> file_system;
  std::shared_ptr<state::Gate> commit_lock;
  std::shared_ptr<BatchRepository> batches;
};

Expected<std::optional<BatchSessionInfo>> end_in_order(EndInputs in) {
  const auto commit = runtime::mutex_lock(*in.commit_lock);
  if (auto unblocked = workflow_operation::ensure_batch_transition_unblocked(*in.file_system, in.workflow_root);
      !unblocked) {
    return fail(std::move(unblocked.error()));
  }
  auto batches = runtime::mutex_lock(*in.batches);
  // The repository answers its last Batch when none is open; the command
  // answers null then, so that a second End never reports a completion.
  const bool open = batches->active_ledger() || batches->legacy_end_only() || batches->pending_completion();
  auto ended = batches->end(unix_time_ms());
  if (!ended) return fail(std::move(ended.error()));
  if (!open) return std::optional<BatchSessionInfo>{};
  return std::move(*ended);
}

}  // namespace

std::string batch_id_proposal(std::uint64_t started_at_ms, const std::string& recipe_name) {
  return fmt::format("{}_{}_{}", started_at_ms, recipe_name, Uuid::random_v4().hex().substr(0, 6));
}

tasks::Task<Reply> start_batch(Call call, BatchStartRequest request) {
  state::AppState& state = *call.state;
  if (auto recovered = state::ensure_workflow_recovered(state); !recovered) co_return std::move(recovered.error());
  StartInputs inputs;
  inputs.expected_generation = runtime::active_source_snapshot(state.runtime_fields()).generation;
  inputs.started_at_ms = unix_time_ms();
  inputs.proposal = batch_id_proposal(inputs.started_at_ms, request.recipe.draft.name);
  inputs.recipe = std::move(request.recipe);
  inputs.workflow_root = state.workflow_root;
  inputs.file_system = state.file_system;
  inputs.active_source = state.active_source;
  inputs.commit_lock = state.workflow_commit_lock;
  inputs.batches = state.batch_repository;
  auto started = co_await tasks::run_blocking(TaskArea::BatchStart, &start_in_order, std::move(inputs));
  co_return answer(started);
}

tasks::Task<Reply> end_batch(Call call) {
  state::AppState& state = *call.state;
  if (auto recovered = state::ensure_workflow_recovered(state); !recovered) co_return std::move(recovered.error());
  EndInputs inputs;
  inputs.workflow_root = state.workflow_root;
  inputs.file_system = state.file_system;
  inputs.commit_lock = state.workflow_commit_lock;
  inputs.batches = state.batch_repository;
  auto ended = co_await tasks::run_blocking(TaskArea::BatchEnd, &end_in_order, std::move(inputs));
  co_return answer(ended);
}

tasks::Task<Reply> get_batch_workspace(Call call) {
  state::AppState& state = *call.state;
  if (auto recovered = state::ensure_workflow_recovered(state); !recovered) co_return std::move(recovered.error());
  auto workspace = co_await tasks::run_blocking(
      TaskArea::BatchWorkspace,
      [](const std::shared_ptr<BatchRepository>& batches) { return runtime::mutex_lock(*batches)->workspace(); },
      state.batch_repository);
  co_return answer(workspace);
}

tasks::Task<Reply> open_batch_output(Call call, std::string batch_id) {
  auto folder = co_await tasks::run_blocking(
      TaskArea::BatchOpen,
      [](const std::shared_ptr<BatchRepository>& batches, const std::string& id) -> Expected<fs::path> {
        const auto repository = runtime::mutex_lock(*batches);
        if (auto loaded = repository->load_batch(id); !loaded) return fail(std::move(loaded.error()));
        // The repository accepted the id as its own safe folder token.
        return repository->root() / id;
      },
      call.state->batch_repository, std::move(batch_id));
  if (!folder) co_return std::move(folder.error());
  co_return answer(native_shell::open_native_folder(*call.state->file_system, *call.app, *folder));
}

tasks::Task<Reply> open_batch_run_output(Call call, std::string batch_id, std::string run_id) {
  auto results = results_root(*call.app);
  if (!results) co_return std::move(results.error());
  const fs::path workflow_root = *results / historical_archive::kind_folder(HistoricalResultKind::Workflow);
  auto item = co_await tasks::run_blocking(
      TaskArea::BatchRunOpen,
      [](const std::shared_ptr<BatchRepository>& batches, const std::string& batch,
         const std::string& run) -> Expected<BatchRunItem> { return runtime::mutex_lock(*batches)->run_item(batch, run); },
      call.state->batch_repository, std::move(batch_id), run_id);
  if (!item) co_return std::move(item.error());
  auto folder = workflow_operation::validate_workflow_output_path(workflow_root, run_id, item->output_folder,
                                                                  item->result_json_path);
  if (!folder) co_return std::move(folder.error());
  co_return answer(native_shell::open_native_folder(*call.state->file_system, *call.app, *folder));
}

}  // namespace orvanel::commands::batch
