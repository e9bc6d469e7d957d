#pragma once

// Recipes for the setup checks, the execution preview and the workflow
// overview: a complete Recipe with no setup finding at 640 × 480, and the
// exact detail lines of its one edge tool.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "orvanel/records/recipe.hpp"
#include "recipe_drafts.hpp"

namespace orvanel::test {

inline const Size kRecipeFrame{640, 480};

// The valid Recipe with a complete reference bundle: it passes every setup
// check at its own frame size.
inline RecipeDraft ready_recipe() {
  RecipeDraft d = valid_recipe();
  d.inspection.reference->annotated_image_relative_path = "references/ref-1/annotated.png";
  d.inspection.reference->metadata_relative_path = "references/ref-1/metadata.json";
  return d;
}

// The lines of edge_tool("tool-1") in ready_recipe() at 640 × 480.
inline const std::vector<std::string> kReadyToolLines = {
    "Auto tool: Tool tool-1 | EdgeDistance | direction Horizontal | polarity DarkToLight | evaluation Tolerance Check",
    "Search ROI: Tool tool-1 | EdgeDistance | X 100, Y 100, W 200, H 100 | Enabled",
    "Edge pair setup: Tool tool-1 | band ratio 0.20 | threshold 30 | smooth On | min 5 | max 200",
    "ROI quality: Tool tool-1 | Unknown - run Edge Preview",
    "Auto calibration: Tool tool-1 | Available | quality Good - Calibration line length is good.",
    "Auto tolerance: Tool tool-1 | Rule: Check OK/NG | limits 99.500 to 100.500 px",
    "Auto execution: Tool tool-1 | Runnable",
};

inline std::vector<std::string> issue_codes(const RecipeValidationResult& r) {
  std::vector<std::string> codes;
  for (const auto& i : r.issues) codes.push_back(i.code);
  return codes;
}

inline bool has_line(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace orvanel::test
