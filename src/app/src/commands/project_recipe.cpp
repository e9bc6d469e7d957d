/*
 * Serves the project and recipe commands. Work on stored documents goes to a blocking worker
 * through `run_project_operation` or `run_recipe_operation`; the worker maps a failure record to
 * an `AppError`, and the resumed coroutine turns the outcome into a reply with `answer`. The
 * picker roots, validation, preview and workflow overview skip the worker and are computed
 * directly from the state and the recipe the caller sent.
 */
#include "orvanel/app/commands/project_recipe.hpp"

#include <filesystem>
#include <memory>
#include <utility>

#include "orvanel/app/commands/native_shell.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "orvanel/app/state/app_state.hpp"
#include "orvanel/app/tasks/runtime.hpp"
#include "orvanel/domain/expected.hpp"
#include "orvanel/domain/recipe_setup.hpp"
#include "orvanel/domain/workflow.hpp"

namespace orvanel::commands::project_recipe {
namespace {

using tasks::TaskArea;

// A failure record of the document layer as the recoverable error of the
// command, code and message unchanged.
template <class T, class Failure>
Expected<T> recoverable(std::expected<T, Failure> result) {
  if (!result) return fail(AppError::recoverable(std::move(result.error().code), std::move(result.error().message)));
  // A void result has no value to dereference, so the success branch is chosen at compile time.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The worker's side of a document step: the operation, its failure record
// mapped. Holds only the (captureless) operation.
template <class F>
struct DocumentStep {
  F operation;
  template <class... A>
  auto operator()(A&&... inputs) {
    // The mapping happens here, on the worker, so the coroutine gets one error type whether the
    // document step failed or the worker died.
    return recoverable(operation(std::forward<A>(inputs)...));
  }
};

// One document operation on a blocking worker; a worker that dies answers
// the area's error.
template <class F, class... Inputs>
auto run_document_operation(TaskArea area, F operation, Inputs&&... inputs) {
  // What the operation uses arrives through `inputs`; the wrapped step itself carries no state of
  // the command.
  return tasks::run_blocking(area, DocumentStep<F>{operation}, std::forward<Inputs>(inputs)...);
}

template <class F, class... Inputs>
auto run_project_operation(F operation, Inputs&&... inputs) {
  return run_document_operation(TaskArea::Project, operation, std::forward<Inputs>(inputs)...);
}

template <class F, class... Inputs>
auto run_recipe_operation(F operation, Inputs&&... inputs) {
  return run_document_operation(TaskArea::Recipe, operation, std::forward<Inputs>(inputs)...);
}

// Wraps the path in a result that cannot fail, so the picker roots take the same `answer` route as
// the other commands.
Reply text_answer(const std::filesystem::path& root) { return answer(Expected<std::string>(display_path(root))); }

}  // namespace

tasks::Task<Reply> list_projects(Call call) {
  auto listed = co_await run_project_operation([](const std::shared_ptr<ProjectService>& service) {
    return service->list();
  }, call.state->project_service);
  co_return answer(listed);
}

tasks::Task<Reply> load_project(Call call, std::string project_id) {
  auto loaded = co_await run_project_operation(
      [](const std::shared_ptr<ProjectService>& service, const std::string& id) { return service->load(id); },
      call.state->project_service, std::move(project_id));
  co_return answer(loaded);
}

tasks::Task<Reply> save_project(Call call, ProjectSaveRequest request) {
  auto saved = co_await run_project_operation(
      [](const std::shared_ptr<ProjectService>& service, const ProjectSaveRequest& r) { return service->save(r); },
      call.state->project_service, std::move(request));
  co_return answer(saved);
}

tasks::Task<Reply> import_project_file(Call call, std::string project_path) {
  auto imported = co_await run_project_operation(
      [](const std::shared_ptr<FileProjectRepository>& repository, const std::string& picked) {
        return repository->import_from_file(std::filesystem::path(picked));
      },
      call.state->project_repository, std::move(project_path));
  co_return answer(imported);
}

Reply project_file_picker_root(const Call& call) { return text_answer(call.state->projects_root); }

tasks::Task<Reply> list_recipes(Call call) {
  auto listed = co_await run_recipe_operation([](const std::shared_ptr<RecipeService>& service) {
    return service->list();
  }, call.state->recipe_service);
  co_return answer(listed);
}

tasks::Task<Reply> load_recipe(Call call, std::string recipe_id) {
  auto loaded = co_await run_recipe_operation(
      [](const std::shared_ptr<RecipeService>& service, const std::string& id) { return service->load(id); },
      call.state->recipe_service, std::move(recipe_id));
  co_return answer(loaded);
}

tasks::Task<Reply> save_recipe(Call call, RecipeSaveRequest request) {
  state::AppState& state = *call.state;
  // Recorded before the worker is queued, so a source change while the save waits for its turn can
  // be noticed.
  const std::uint64_t generation = runtime::active_source_snapshot(state.runtime_fields()).generation;
  auto saved = co_await run_recipe_operation(
      [](const std::shared_ptr<runtime::Mutex<runtime::ActiveSource>>& active_source,
         const std::shared_ptr<RecipeService>& service, std::uint64_t recorded,
         const RecipeSaveRequest& r) -> RecipeResult<RecipeDocument> {
        // Held for the whole save: a change of frame source waits for it.
        const auto source = runtime::mutex_lock(*active_source);
        // Check and save share one lock, so the source cannot change between them. With 4 recorded
        // and a source now at 5, the save is refused with `frame_source_changed` and the service
        // is never called.
        if (source->generation != recorded) {
          return std::unexpected(RecipeFailure{"frame_source_changed", std::string(kRecipeSourceChanged)});
        }
        return service->save(r);
      },
      state.active_source, state.recipe_service, generation, std::move(request));
  co_return answer(saved);
}

tasks::Task<Reply> import_recipe_file(Call call, std::string recipe_path) {
  auto imported = co_await run_recipe_operation(
      [](const std::shared_ptr<FileRecipeRepository>& repository, const std::string& picked) {
        return repository->import_from_file(std::filesystem::path(picked));
      },
      call.state->recipe_repository, std::move(recipe_path));
  co_return answer(imported);
}

tasks::Task<Reply> open_recipe_folder(Call call, std::string recipe_id) {
  auto folder = co_await run_recipe_operation(
      [](const std::shared_ptr<FileRecipeRepository>& repository, const std::string& id) {
        return repository->recipe_directory(id);
      },
      call.state->recipe_repository, std::move(recipe_id));
  // The worker only resolves the directory. Whether it exists is checked by `open_native_folder`,
  // which runs here after the coroutine resumes.
  if (!folder) co_return folder.error();
  co_return answer(native_shell::open_native_folder(*call.state->file_system, *call.app, *folder));
}

Reply recipe_file_picker_root(const Call& call) { return text_answer(call.state->recipes_root); }

// Judges the draft as sent, against the size of the active frame. The stored recipe of the same id
// is not read, so unsaved edits count.
Reply validate_recipe_setup(const Call& call, RecipeDocument recipe) {
  const Size size = runtime::active_frame_size(call.state->runtime_fields());
  return answer(recipe_setup::validate_recipe_setup(recipe.draft, size));
}

// Takes the same draft and frame size as `validate_recipe_setup`, so for an unchanged source both
// speak about the same setup. It builds a preview only and starts no run.
Reply preview_recipe_execution(const Call& call, RecipeDocument recipe) {
  const Size size = runtime::active_frame_size(call.state->runtime_fields());
  return answer(recipe_setup::build_recipe_execution_preview(recipe.draft, size));
}

Reply get_workflow_overview(const Call& call, RecipeDocument recipe, bool latest_result_is_stale) {
  // Unlike the validation and the preview, the overview accepts an absent size, so it can still be
  // built when no frame is available. The stale flag is passed on as the caller sent it; nothing
  // here compares it with a stored result.
  const std::optional<Size> size = runtime::available_frame_size(call.state->runtime_fields());
  return answer(workflow::build_workflow_overview(recipe, size, latest_result_is_stale));
}

}  // namespace orvanel::commands::project_recipe
