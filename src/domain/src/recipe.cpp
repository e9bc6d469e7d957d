/*
 * Cleans up a recipe draft, checks it, and condenses a recipe document into a summary.
 * normalize_recipe_draft trims text, fills in derived fields and then passes the result to
 * validate_recipe_structure, so it returns either a consistent draft or the first error.
 * Validation can also be called directly and never repairs anything. Calibration and measurement
 * geometry go through the project validators, so those failures carry project error codes. Whether
 * a recipe can run unattended is a separate question from whether it is valid, and
 * recipe_automation_role answers it from the draft's contents.
 */
#include "orvanel/domain/recipe.hpp"

#include <cmath>
#include <string_view>

#include "orvanel/domain/format.hpp"
#include "orvanel/domain/project.hpp"
#include "orvanel/domain/roi.hpp"
#include "orvanel/domain/sha256.hpp"
#include "orvanel/domain/text.hpp"

namespace orvanel::recipe {

namespace {

// Compared with the name exactly as passed in. normalize_recipe_draft trims first, so surrounding
// spaces do not count on that path. The error text repeats the number.
constexpr std::size_t kMaxNameLength = 120;

AppError error(const char* code, std::string message) { return AppError::recoverable(code, std::move(message)); }

bool within(double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; }

// A missing value fails, so a limit that was left out is not taken as zero.
bool finite_at_least_zero(const std::optional<double>& v) { return v && std::isfinite(*v) && *v >= 0.0; }

Checked validate_alignment_score(double score, const char* what) {
  if (within(score, 0.0, 1.0)) return {};
  return fail(error("recipe_alignment_score_invalid", fmt::format("{} must be between 0 and 1.", what)));
}

// Shared by the inspection ROIs and the search ROIs, so both report a missing frame size with the
// same code.
AppError frame_size_required() {
  return error("recipe_frame_size_required", "ROI definitions require a capture frame size.");
}

// The ids and names are tested for being empty, not blank. After normalisation a name made of
// spaces has already been trimmed to an empty string and is refused here.
Checked validate_rois(const RecipeDraft& draft) {
  const Size& frame = draft.capture.frame_size;
  std::unordered_set<std::string_view> seen;
  for (const auto& roi : draft.inspection.rois) {
    if (roi.id.empty() || roi.name.empty()) {
      return fail(error("recipe_roi_identity_invalid", "Every inspection ROI must have an id and name."));
    }
    if (!seen.insert(roi.id).second) {
      return fail(error("recipe_roi_id_duplicate", fmt::format("Inspection ROI id '{}' is duplicated.", roi.id)));
    }
    // Tested inside the loop on purpose: a recipe without ROIs may leave its frame size at zero,
    // and the first ROI makes one necessary.
    if (frame.width == 0 || frame.height == 0) return fail(frame_size_required());
    if (auto r = roi::validate_roi(roi.rect, frame.width, frame.height); !r) return r;
  }
  return {};
}

// An alignment ROI id has to match an ROI whenever it is set; no enabled flag is consulted.
// Leaving it unset is accepted. The score limits apply in either case.
Checked validate_inspection(const RecipeDraft& draft) {
  const auto& inspection = draft.inspection;
  if (inspection.alignment.alignment_roi_id) {
    bool found = false;
    for (const auto& roi : inspection.rois) found = found || roi.id == *inspection.alignment.alignment_roi_id;
    if (!found) return fail(error("recipe_alignment_roi_missing", "The selected alignment ROI does not exist."));
  }
  if (auto r = validate_alignment_score(inspection.alignment.minimum_score, "alignment minimum score"); !r) return r;
  if (auto r = validate_alignment_score(inspection.alignment.minimum_local_match_score,
                                        "local alignment minimum score");
      !r) {
    return r;
  }
  if (inspection.reference) {
    // The reference must have the capture size exactly, so changing the capture resolution makes
    // an existing reference invalid.
    if (inspection.reference->frame_size != draft.capture.frame_size) {
      return fail(error("recipe_reference_frame_mismatch",
                        "Reference frame size must match the recipe capture frame size."));
    }
    if (!digest::is_sha256_hex(inspection.reference->raw_image_sha256)) {
      return fail(error("recipe_reference_hash_invalid",
                        "Reference metadata must contain a valid SHA-256 content identity."));
    }
  }
  return {};
}

// There is no separate test for a zero frame. None is needed, because no point or rectangle fits
// in such a frame, so a calibration or measurement then fails as out of bounds.
Checked validate_manual_measurement(const RecipeDraft& draft) {
  const Size& frame = draft.capture.frame_size;
  const auto& manual = draft.manual_measurement;
  if (manual.calibration) {
    if (auto r = project::validate_calibration(*manual.calibration, frame.width, frame.height); !r) return r;
  }
  std::unordered_set<std::string_view> seen;
  for (const auto& m : manual.measurements) {
    if (text::is_blank(m.id) || text::is_blank(m.label)) {
      return fail(error("recipe_measurement_identity_invalid", "Every manual measurement must have an id and label."));
    }
    if (!seen.insert(m.id).second) {
      return fail(error("recipe_measurement_id_duplicate",
                        fmt::format("Manual measurement id '{}' is duplicated.", m.id)));
    }
    if (auto r = project::validate_measurement_geometry(m.geometry, frame.width, frame.height); !r) return r;
  }
  return {};
}

// Lists the tool types whose edge settings and direction runnable_tool examines. A new type falls
// into the default and counts as runnable without those checks, unless it is added here.
bool edge_tool(AutoMeasurementToolType type) {
  switch (type) {
    case AutoMeasurementToolType::EdgeDistance:
    case AutoMeasurementToolType::Width:
    case AutoMeasurementToolType::Height:
    case AutoMeasurementToolType::Gap:
      return true;
    default:
      return false;
  }
}

// Stricter than validation, which accepts unfinished tools. A tool without a search ROI, or with a
// band ratio of exactly 0, can be saved but does not count as runnable.
bool runnable_tool(const AutoMeasurementTool& tool) {
  if (!tool.enabled || !tool.search_roi) return false;
  const auto& search = *tool.search_roi;
  if (!search.enabled || search.search_area_mode != AutoMeasurementSearchAreaMode::SearchRoi) return false;
  if (search.rect.width == 0 || search.rect.height == 0) return false;
  // Ruled out before the edge_tool test, which would otherwise let it through as a type that needs
  // no edge settings.
  if (tool.tool_type == AutoMeasurementToolType::EdgeAngle) return false;
  if (!edge_tool(tool.tool_type)) return true;
  const auto& edge = tool.edge_settings;
  // The direction may come from the search ROI or from the tool; the tool is held back only when
  // both are left at Any.
  return !(search.direction == AutoMeasurementDirection::Any && tool.direction == AutoMeasurementDirection::Any) &&
         edge.threshold > 0 && edge.maximum_edge_points > 0 && edge.minimum_edge_points_per_band > 0 &&
         edge.edge_band_ratio > 0.0 && edge.edge_band_ratio < 0.5;
}

std::string trimmed(const std::string& s) { return std::string(text::trim(s)); }

// Content counts even when its section is disabled, so an inspection with ROIs but enabled set to
// false still makes the recipe an inspection. A calibration without measurements does not count as
// manual measurement.
RecipeMode derive_mode(const RecipeDraft& d) {
  const bool inspection = d.inspection.enabled || !d.inspection.rois.empty() || d.inspection.reference.has_value();
  const bool manual = d.manual_measurement.enabled || !d.manual_measurement.measurements.empty();
  const bool tools = !d.auto_measurement.tools.empty();
  // Tools make no difference once manual measurement is present, since they fall under Measurement
  // as well. Without it, inspection plus tools gives Mixed.
  if (manual) return inspection ? RecipeMode::Mixed : RecipeMode::Measurement;
  if (inspection) return tools ? RecipeMode::Mixed : RecipeMode::Inspection;
  return tools ? RecipeMode::Measurement : RecipeMode::Draft;
}

}  // namespace

Checked validate_recipe_structure(const RecipeDraft& draft) {
  if (text::is_blank(draft.name)) return fail(error("recipe_name_required", "Recipe name is required."));
  if (text::scalar_count(draft.name) > kMaxNameLength) {
    return fail(error("recipe_name_too_long", "Recipe name must be 120 characters or fewer."));
  }
  const Size& frame = draft.capture.frame_size;
  // A zero size is acceptable while capture is off, as long as nothing in the recipe has to be
  // placed in the frame.
  if (draft.capture.enabled && (frame.width == 0 || frame.height == 0)) {
    return fail(error("recipe_frame_size_invalid", "Enabled capture requires a valid frame size."));
  }
  if (auto r = validate_rois(draft); !r) return r;
  if (auto r = validate_inspection(draft); !r) return r;
  if (auto r = validate_manual_measurement(draft); !r) return r;
  // Both sets live across the whole loop, so duplicates are found between tools and not just
  // within one.
  IdSet tool_ids;
  IdSet search_roi_ids;
  for (const auto& tool : draft.auto_measurement.tools) {
    if (auto r = validate_auto_tool(tool, frame.width, frame.height, tool_ids, search_roi_ids); !r) return r;
  }
  // Has to follow the loop, which fills tool_ids. An unset selection passes.
  if (const auto& selected = draft.auto_measurement.selected_tool_id; selected && !tool_ids.contains(*selected)) {
    return fail(error("recipe_selected_tool_missing", "The selected auto measurement tool does not exist."));
  }
  return {};
}

// Adds the tool's ids to the caller's sets as it goes, so the same two sets must be passed for all
// tools of a recipe and start out empty. After a failure they may already hold ids of the refused
// tool.
Checked validate_auto_tool(const AutoMeasurementTool& tool, std::uint32_t frame_width, std::uint32_t frame_height,
                           IdSet& tool_ids, IdSet& search_roi_ids) {
  if (tool.id.empty() || tool.name.empty()) {
    return fail(error("recipe_auto_tool_identity_invalid", "Every auto measurement tool must have an id and name."));
  }
  if (!tool_ids.insert(tool.id).second) {
    return fail(error("recipe_auto_tool_id_duplicate",
                      fmt::format("Auto measurement tool id '{}' is duplicated.", tool.id)));
  }
  const auto& edge = tool.edge_settings;
  // Applies to every tool type, including those that do not use edges. Writing the ratio test as a
  // negated range also rejects NaN. A ratio of 0 is allowed and 0.5 is not.
  if (edge.maximum_edge_points == 0 || edge.minimum_edge_points_per_band == 0 ||
      !(std::isfinite(edge.edge_band_ratio) && edge.edge_band_ratio >= 0.0 && edge.edge_band_ratio < 0.5)) {
    return fail(error("recipe_edge_settings_invalid",
                      "Edge settings require positive point counts and an edge band ratio between 0 and 0.5."));
  }
  if (tool.search_roi) {
    const auto& search = *tool.search_roi;
    if (text::is_blank(search.id)) {
      return fail(error("recipe_search_roi_identity_invalid", "Every Search ROI must have an id."));
    }
    if (!search_roi_ids.insert(search.id).second) {
      return fail(error("recipe_search_roi_id_duplicate", fmt::format("Search ROI id '{}' is duplicated.", search.id)));
    }
    // Normalisation writes this link itself, so the test matters for drafts that are validated
    // directly.
    if (search.linked_tool_id != tool.id) {
      return fail(error("recipe_search_roi_link_invalid",
                        fmt::format("Search ROI '{}' is not linked to its tool.", search.name)));
    }
    // In other search modes the rectangle is not examined, so it may be left empty or lie outside
    // the frame.
    if (search.search_area_mode == AutoMeasurementSearchAreaMode::SearchRoi) {
      if (auto r = validate_recipe_roi(search.rect, frame_width, frame_height); !r) return r;
    }
  }
  // Pointers let one loop cover the three optional tolerances without copying them.
  for (const auto* tolerance : {&tool.tolerance, &tool.width_tolerance, &tool.height_tolerance}) {
    if (auto r = validate_tolerance(*tolerance); !r) return r;
  }
  return {};
}

// A missing or disabled tolerance passes without a look at its values, so half-filled limits can
// be kept while it is off. The mode then decides which fields count.
Checked validate_tolerance(const std::optional<AutoMeasurementTolerance>& tolerance) {
  if (!tolerance || !tolerance->enabled) return {};
  const auto& t = *tolerance;
  if (text::is_blank(t.unit)) return fail(error("recipe_tolerance_unit_required", "Enabled tolerance requires a unit."));
  if (t.mode == AutoMeasurementToleranceMode::MinMax) {
    if (!t.minimum_value || !t.maximum_value) {
      return fail(error("recipe_tolerance_invalid", "Min/Max tolerance requires both limits."));
    }
    // Equal limits are allowed and describe a single accepted value. The finite tests come first
    // because a comparison with NaN is false and would let it pass.
    if (!std::isfinite(*t.minimum_value) || !std::isfinite(*t.maximum_value) || *t.minimum_value > *t.maximum_value) {
      return fail(error("recipe_tolerance_invalid",
                        "Min/Max tolerance requires finite limits with minimum not greater than maximum."));
    }
    return {};
  }
  // Plus and minus are distances from the target, hence not negative. A target of 10 with plus 0.2
  // and minus 0 is valid; leaving minus unset is an error.
  if (!t.target_value || !std::isfinite(*t.target_value) || !finite_at_least_zero(t.tolerance_plus) ||
      !finite_at_least_zero(t.tolerance_minus)) {
    return fail(error("recipe_tolerance_invalid",
                      "Target ± tolerance requires a finite target and non-negative plus/minus values."));
  }
  return {};
}

// Tests the frame first so that a missing size is reported as such and not as a faulty rectangle.
Checked validate_recipe_roi(const Roi& roi, std::uint32_t frame_width, std::uint32_t frame_height) {
  if (frame_width == 0 || frame_height == 0) return fail(frame_size_required());
  return roi::validate_roi(roi, frame_width, frame_height);
}

// Works on its own copy of the draft, so a failure leaves the caller's original unchanged unless
// it was moved in. The clean-up comes before validation because the checks expect trimmed ids,
// correct links and a selection that exists.
Expected<RecipeDraft> normalize_recipe_draft(RecipeDraft draft) {
  draft.name = trimmed(draft.name);
  draft.description = trimmed(draft.description);

  const auto& alignment_roi_id = draft.inspection.alignment.alignment_roi_id;
  for (auto& roi : draft.inspection.rois) {
    roi.id = trimmed(roi.id);
    roi.name = trimmed(roi.name);
    // Recomputed for each ROI after its id is trimmed, replacing whatever flag was stored. The
    // alignment id is the source and the flags follow it.
    roi.is_alignment_roi = alignment_roi_id.has_value() && *alignment_roi_id == roi.id;
  }

  auto& automatic = draft.auto_measurement;
  for (auto& tool : automatic.tools) {
    tool.id = trimmed(tool.id);
    tool.name = trimmed(tool.name);
    if (!tool.search_roi) continue;
    auto& search = *tool.search_roi;
    search.id = trimmed(search.id);
    search.name = trimmed(search.name);
    // Set after the tool id is trimmed; copying it earlier could store the untrimmed form and fail
    // the link check.
    search.linked_tool_id = tool.id;
    // Any on the search ROI means no choice of its own, so it takes the tool's value; a specific
    // setting is kept. Polarity works the same way.
    if (search.direction == AutoMeasurementDirection::Any) search.direction = tool.direction;
    if (search.polarity == AutoMeasurementEdgePolarity::Any) search.polarity = tool.polarity;
  }

  if (automatic.tools.empty()) {
    automatic.selected_tool_id.reset();
  } else {
    bool known = false;
    for (const auto& tool : automatic.tools) {
      known = known || (automatic.selected_tool_id && tool.id == *automatic.selected_tool_id);
    }
    // A selection that is unset or names no tool falls back to the first one: with tools t1 and t2
    // and a selection of t9, t1 is chosen. front() is valid because the empty case was handled
    // above.
    if (!known) automatic.selected_tool_id = automatic.tools.front().id;
  }

  draft.mode = derive_mode(draft);

  // Steps are rebuilt from nothing, so stored ones are discarded and the order is fixed as
  // capture, inspect, measure, report. Having a tool is enough to add the measuring step, while
  // inspection is added only by its enabled flag.
  draft.workflow_steps.clear();
  if (draft.capture.enabled) draft.workflow_steps.push_back(WorkflowStepType::Capture);
  if (draft.inspection.enabled) draft.workflow_steps.push_back(WorkflowStepType::Inspect);
  if (draft.manual_measurement.enabled || !automatic.tools.empty()) {
    draft.workflow_steps.push_back(WorkflowStepType::Measure);
  }
  if (draft.report.enabled) draft.workflow_steps.push_back(WorkflowStepType::Report);

  if (auto r = validate_recipe_structure(draft); !r) return fail(r.error());
  return draft;
}

// Copies the mode stored in the draft but works out the automation role afresh, so the mode is as
// current as the last normalisation.
RecipeSummary build_recipe_summary(const RecipeDocument& document) {
  const RecipeDraft& d = document.draft;
  RecipeSummary s;
  s.recipe_id = document.recipe_id;
  s.name = d.name;
  s.mode = d.mode;
  s.automation_role = recipe_automation_role(d);
  s.revision = document.revision;
  s.updated_at_ms = document.updated_at_ms;
  s.frame_size = d.capture.frame_size;
  s.inspection_roi_count = saturating_u32(d.inspection.rois.size());
  s.has_reference = d.inspection.reference.has_value();
  s.manual_measurement_count = saturating_u32(d.manual_measurement.measurements.size());
  s.auto_measurement_tool_count = saturating_u32(d.auto_measurement.tools.size());
  s.unreadable = false;
  return s;
}

// One runnable tool settles the tool side, so the loop returns at the first. Manual measurements
// are considered last: a recipe with those and a runnable tool is reported as automatic, not as
// ManualMeasurementLegacy.
RecipeAutomationRole recipe_automation_role(const RecipeDraft& draft) {
  const auto& inspection = draft.inspection;
  // Requires the section to be enabled and to have both ROIs and a reference, whereas derive_mode
  // is content with any one of the three.
  const bool runnable_inspection = inspection.enabled && !inspection.rois.empty() && inspection.reference.has_value();
  for (const auto& tool : draft.auto_measurement.tools) {
    if (runnable_tool(tool)) {
      return runnable_inspection ? RecipeAutomationRole::MixedAutomation
                                 : RecipeAutomationRole::AutoMeasurementAutomation;
    }
  }
  if (runnable_inspection) return RecipeAutomationRole::InspectionAutomation;
  if (!draft.manual_measurement.measurements.empty()) return RecipeAutomationRole::ManualMeasurementLegacy;
  return RecipeAutomationRole::Empty;
}

}  // namespace orvanel::recipe
