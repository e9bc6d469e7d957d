#pragma once

// The Project and Recipe commands: the document library (list, load, save,
// import), the start folders of the two import dialogs, a Recipe's folder,
// and the checks of a Recipe against the current frame size. The document
// work runs on a blocking worker, one step per command; a failure record of
// the services is answered as a recoverable error with its code and message.

#include <string>

#include "orvanel/app/commands/frame.hpp"
#include "orvanel/app/commands/reply.hpp"
#include "orvanel/app/tasks/task.hpp"
#include "orvanel/records/project.hpp"
#include "orvanel/records/recipe.hpp"

namespace orvanel::commands::project_recipe {

// "The frame source changed before the Recipe could be saved."
inline constexpr std::string_view kRecipeSourceChanged = "The frame source changed before the Recipe could be saved.";

tasks::Task<Reply> list_projects(Call call);
tasks::Task<Reply> load_project(Call call, std::string project_id);
tasks::Task<Reply> save_project(Call call, ProjectSaveRequest request);
tasks::Task<Reply> import_project_file(Call call, std::string project_path);
Reply project_file_picker_root(const Call& call);

tasks::Task<Reply> list_recipes(Call call);
tasks::Task<Reply> load_recipe(Call call, std::string recipe_id);
// Saves only while the frame source is the one of the call: the generation
// is compared and the save made with the active source locked.
tasks::Task<Reply> save_recipe(Call call, RecipeSaveRequest request);
tasks::Task<Reply> import_recipe_file(Call call, std::string recipe_path);
// The Recipe's folder looked up on a worker, then shown in the file browser
// from the task.
tasks::Task<Reply> open_recipe_folder(Call call, std::string recipe_id);
Reply recipe_file_picker_root(const Call& call);

// At the active frame size (the negotiated one, or 1280 x 720).
Reply validate_recipe_setup(const Call& call, RecipeDocument recipe);
Reply preview_recipe_execution(const Call& call, RecipeDocument recipe);
// At the frame size available now (none before the camera's first frame).
Reply get_workflow_overview(const Call& call, RecipeDocument recipe, bool latest_result_is_stale);

}  // namespace orvanel::commands::project_recipe
