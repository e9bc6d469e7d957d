#pragma once

// Recipe rules: structural soundness of a Recipe draft, the tidying done
// before a save, the list item of a stored Recipe and what a Recipe
// automates. Errors are recoverable; the ROI and calibration checks keep
// their own codes.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "orvanel/domain/expected.hpp"
#include "orvanel/records/recipe.hpp"

namespace orvanel::recipe {

using IdSet = std::unordered_set<std::string>;

// The first broken rule of the draft, in rule order; the draft is only read.
Checked validate_recipe_structure(const RecipeDraft& draft);

// One tool at the capture frame size. Both id sets are shared by all tools of
// a draft and grow with every id this call accepts.
Checked validate_auto_tool(const AutoMeasurementTool& tool, std::uint32_t frame_width, std::uint32_t frame_height,
                           IdSet& tool_ids, IdSet& search_roi_ids);

// An absent or disabled tolerance passes.
Checked validate_tolerance(const std::optional<AutoMeasurementTolerance>& tolerance);

// A zero capture size first, then the ROI rules.
Checked validate_recipe_roi(const Roi& roi, std::uint32_t frame_width, std::uint32_t frame_height);

// Trims names and ids, links Search ROIs to their tools, fills the selected
// tool, derives the mode and the steps, then validates: the whole tidied
// draft or only the error.
Expected<RecipeDraft> normalize_recipe_draft(RecipeDraft draft);

// The list item of a stored Recipe; counts saturate.
RecipeSummary build_recipe_summary(const RecipeDocument& document);

// Decided by the first runnable tool and whether the inspection can run.
RecipeAutomationRole recipe_automation_role(const RecipeDraft& draft);

}  // namespace orvanel::recipe
