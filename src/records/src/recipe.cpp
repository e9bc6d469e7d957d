/*
 * Builds the placeholder list entry for a recipe folder that could not be read.
 */
#include "orvanel/records/recipe.hpp"

#include <string>

#include "orvanel/json/text.hpp"

namespace orvanel {

RecipeSummary RecipeSummary::unreadable_folder(std::string_view folder_name) {
  RecipeSummary s;
  s.name = json::lossy_utf8(folder_name);
  // Needs the name set first. The prefix marks the id as made from a folder name, as in
  // "unreadable:demo".
  s.recipe_id = "unreadable:" + s.name;
  s.mode = RecipeMode::Draft;
  s.automation_role = RecipeAutomationRole::Empty;
  s.revision = 0;
  s.updated_at_ms = 0;
  s.frame_size = Size{0, 0};
  s.inspection_roi_count = 0;
  s.has_reference = false;
  s.manual_measurement_count = 0;
  s.auto_measurement_tool_count = 0;
  s.unreadable = true;
  return s;
}

}  // namespace orvanel
