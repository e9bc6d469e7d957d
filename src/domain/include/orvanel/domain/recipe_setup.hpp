#pragma once

// Recipe setup: whether a structurally sound Recipe is ready to run with the
// camera's current setup, and what a run of it would do step by step. Every
// finding is an issue or a status with a message for the operator; only a
// structurally broken Recipe is an error. Pure, linear in the Recipe.

#include <optional>
#include <string>
#include <vector>

#include "orvanel/domain/expected.hpp"
#include "orvanel/records/recipe.hpp"

namespace orvanel::recipe_setup {

// The geometry kinds of the measurements ("Line", "Rectangle", "Angle",
// "Circle", "Polygon"), each once in order of first appearance; "None" for no
// measurements.
std::vector<std::string> manual_tool_names(const std::vector<ManualMeasurementDefinition>& measurements);

// The "Rule: ..." text of a tool's tolerance; `tolerance_check` is true when
// the tool's evaluation mode is a tolerance check.
std::string tolerance_preview(const std::optional<AutoMeasurementTolerance>& tolerance, bool tolerance_check);

// How one tool will be treated when the Recipe runs: one line for a disabled
// tool, six or seven for an enabled one.
std::vector<std::string> auto_tool_detail_lines(const AutoMeasurementTool& tool, const RecipeDraft& draft,
                                                const std::optional<Size>& current_frame_size);

RecipeValidationIssue issue(RecipeValidationSeverity severity, RecipeValidationCategory category, std::string code,
                            std::string message, std::optional<std::string> next_action);

// Every setup problem as an issue, with a readable summary of the setup; the
// structural error of the draft when it is broken.
Expected<RecipeValidationResult> validate_recipe_setup(const RecipeDraft& draft,
                                                       const std::optional<Size>& current_frame_size);

// One step per workflow step entry with its detail lines and the setup issues
// filed under it, and the overall verdict.
Expected<RecipeExecutionPreview> build_recipe_execution_preview(const RecipeDraft& draft,
                                                                const std::optional<Size>& current_frame_size);

}  // namespace orvanel::recipe_setup
