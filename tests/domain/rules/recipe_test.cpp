/*
 * Checks recipe validation, normalization, the list summary and the automation role against table
 * rows and hand-built drafts. The table tests build a fresh base draft for each row, let the row's
 * lambda edit it in place, and compare the result with the row's expectation, so a row states only
 * what differs from the base. Normalization tidies first and validates afterwards, so a draft that
 * plain validation rejects can pass there, and one that it accepts can fail. The summary test
 * builds one document and compares the whole result.
 */
#include "orvanel/domain/recipe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "recipe_drafts.hpp"
#include "rule_cases.hpp"

namespace orvanel {
namespace {

using test::edge_tool;
using test::valid_recipe;

// Ordered comparisons with NaN are false, so a check written as "reject when value < 0" would let
// it through. The score, band ratio and tolerance rows use it to require checks that reject NaN as
// well.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity satisfies "minimum not greater than maximum" against 1.0, so only a separate finiteness
// check can reject that row.
constexpr double kInf = std::numeric_limits<double>::infinity();

using DraftCase = test::EditCase<RecipeDraft>;
using test::expect_outcome;

// Returns a reference into the tools vector, with no bounds check: tool i must exist, and a later
// push_back on the vector may invalidate the reference. Rows that add a tool therefore call this
// again afterwards.
AutoMeasurementTool& tool(RecipeDraft& d, std::size_t i = 0) { return d.auto_measurement.tools[i]; }
// Dereferences the optional unchecked, so the first tool must carry a tolerance. Drafts from
// valid_recipe() meet this; a default RecipeDraft does not.
AutoMeasurementTolerance& tolerance(RecipeDraft& d) { return *tool(d).tolerance; }

// The accepted ratio range is half-open: the rows below let 0.0 pass and reject 0.5.
const char* const kEdge = "Edge settings require positive point counts and an edge band ratio between 0 and 0.5.";
const char* const kTarget = "Target ± tolerance requires a finite target and non-negative plus/minus values.";
// Shared by the reversed and the infinite limits. A limit that is absent is reported with a
// different message under the same code.
const char* const kMinMaxOrder = "Min/Max tolerance requires finite limits with minimum not greater than maximum.";

// Switches the first tool's tolerance to min/max mode and drops its target, so the outcome rests
// on the two limits alone. Passing std::nullopt leaves that limit absent.
void min_max(RecipeDraft& d, std::optional<double> low, std::optional<double> high) {
  tolerance(d).mode = AutoMeasurementToleranceMode::MinMax;
  tolerance(d).target_value.reset();
  tolerance(d).minimum_value = low;
  tolerance(d).maximum_value = high;
}

// A row with two null pointers expects the draft to pass; otherwise both code and message must
// match. Rows that break two rules at once pin the order of the checks, so reordering the
// validator changes which error they see. Name length is counted in characters of the stored text:
// 119 letters and two spaces make 121 and fail, while 120 Chinese characters pass although they
// take 360 bytes in UTF-8.
TEST(ValidateRecipeStructure, ReportsTheFirstBrokenRule) {
  const DraftCase cases[] = {
      {"valid", [](RecipeDraft&) {}, nullptr, nullptr},
      {"name of spaces", [](RecipeDraft& d) { d.name = "\u2028 "; }, "recipe_name_required", "Recipe name is required."},
      {"name counted as stored", [](RecipeDraft& d) { d.name = " " + std::string(119, 'n') + " "; },
       "recipe_name_too_long", "Recipe name must be 120 characters or fewer."},
      {"120 Chinese characters", [](RecipeDraft& d) { d.name.clear(); for (int i = 0; i < 120; ++i) d.name += "测"; },
       nullptr, nullptr},
      {"capture enabled without a size", [](RecipeDraft& d) { d.capture.frame_size = {640, 0}; },
       "recipe_frame_size_invalid", "Enabled capture requires a valid frame size."},
      {"capture disabled, zero size and no ROIs",
       [](RecipeDraft& d) {
         // Starts from a default draft instead of the valid one. The name must be filled in,
         // because a blank name is an error of its own.
         d = RecipeDraft{};
         d.name = "Empty";
       },
       nullptr, nullptr},
      {"capture disabled, zero size and a ROI",
       [](RecipeDraft& d) {
         // Takes away the reference, the measurements and the tools, which leaves the inspection
         // ROI as the reason a frame size is needed.
         d.capture = {false, "", {0, 0}};
         d.inspection.reference.reset();
         d.manual_measurement = {};
         d.auto_measurement = {};
       },
       "recipe_frame_size_required", "ROI definitions require a capture frame size."},
      {"ROI id of one space passes", [](RecipeDraft& d) { d.inspection.rois[0].id = " "; }, nullptr, nullptr},
      {"ROI name empty", [](RecipeDraft& d) { d.inspection.rois[0].name.clear(); }, "recipe_roi_identity_invalid",
       "Every inspection ROI must have an id and name."},
      {"ROI identity before the zero size",
       [](RecipeDraft& d) {
         // Two rules are broken here, the missing frame size and the empty id. The identity error
         // must win.
         d.capture = {false, "", {0, 0}};
         d.inspection.rois[0].id.clear();
       },
       "recipe_roi_identity_invalid", "Every inspection ROI must have an id and name."},
      {"duplicate ROI id", [](RecipeDraft& d) { d.inspection.rois.push_back(d.inspection.rois[0]); },
       "recipe_roi_id_duplicate", "Inspection ROI id 'roi-1' is duplicated."},
      {"ROI by ROI: rectangle of the first before a later duplicate",
       [](RecipeDraft& d) {
         // The right edge lands at 630 + 20 = 650, which is 10 past the 640-wide frame.
         d.inspection.rois[0].rect = {630, 0, 20, 20};
         // The copy repeats both the id and the bad rectangle. The bounds error is expected
         // because each ROI is checked completely before the next; a separate pass over the ids
         // would report the duplicate first.
         d.inspection.rois.push_back(d.inspection.rois[0]);
       },
       "roi_out_of_bounds", "ROI must stay inside the 640 × 480 frame."},
      {"alignment ROI missing while alignment is disabled",
       [](RecipeDraft& d) { d.inspection.alignment.alignment_roi_id = "roi-2"; }, "recipe_alignment_roi_missing",
       "The selected alignment ROI does not exist."},
      {"alignment ROI present", [](RecipeDraft& d) { d.inspection.alignment.alignment_roi_id = "roi-1"; }, nullptr,
       nullptr},
      {"alignment score", [](RecipeDraft& d) { d.inspection.alignment.minimum_score = -0.1; },
       "recipe_alignment_score_invalid", "alignment minimum score must be between 0 and 1."},
      {"local alignment score", [](RecipeDraft& d) { d.inspection.alignment.minimum_local_match_score = kNaN; },
       "recipe_alignment_score_invalid", "local alignment minimum score must be between 0 and 1."},
      {"reference frame before its hash",
       [](RecipeDraft& d) {
         // The size and the hash are both wrong, and the size mismatch must be reported first.
         d.inspection.reference->frame_size = {1280, 720};
         d.inspection.reference->raw_image_sha256 = "x";
       },
       "recipe_reference_frame_mismatch", "Reference frame size must match the recipe capture frame size."},
      {"reference hash", [](RecipeDraft& d) { d.inspection.reference->raw_image_sha256.pop_back(); },
       "recipe_reference_hash_invalid", "Reference metadata must contain a valid SHA-256 content identity."},
      {"calibration checked with manual measurement disabled",
       [](RecipeDraft& d) {
         // Turning the feature off does not exempt its calibration from the frame size check.
         d.manual_measurement.enabled = false;
         d.manual_measurement.calibration->frame_size = {1280, 720};
       },
       "project_calibration_frame_mismatch", "Calibration frame size must match the project frame size."},
      {"measurement label blank", [](RecipeDraft& d) { d.manual_measurement.measurements[0].label = " "; },
       "recipe_measurement_identity_invalid", "Every manual measurement must have an id and label."},
      {"measurement id duplicate",
       [](RecipeDraft& d) { d.manual_measurement.measurements.push_back(test::line_measurement("m-1")); },
       "recipe_measurement_id_duplicate", "Manual measurement id 'm-1' is duplicated."},
      {"measurement geometry",
       [](RecipeDraft& d) { d.manual_measurement.measurements[0].geometry = RectangleGeometry{{0, 0, 0, 5}}; },
       "project_measurement_rectangle_invalid", "A rectangle measurement must have positive width and height."},
      {"tool name empty", [](RecipeDraft& d) { tool(d).name.clear(); }, "recipe_auto_tool_identity_invalid",
       "Every auto measurement tool must have an id and name."},
      {"tool id of a space passes",
       [](RecipeDraft& d) {
         // The id is compared as stored, and a single space counts as non-empty. The link and the
         // selection have to change with it, or the draft would fail with a link or selection
         // error instead.
         tool(d).id = " ";
         tool(d).search_roi->linked_tool_id = " ";
         d.auto_measurement.selected_tool_id = " ";
       },
       nullptr, nullptr},
      {"tool id duplicate", [](RecipeDraft& d) { d.auto_measurement.tools.push_back(edge_tool("tool-1", "s-2")); },
       "recipe_auto_tool_id_duplicate", "Auto measurement tool id 'tool-1' is duplicated."},
      {"disabled tools are checked too",
       [](RecipeDraft& d) {
         // A tool that is switched off still has its edge settings validated.
         tool(d).enabled = false;
         tool(d).edge_settings.maximum_edge_points = 0;
       },
       "recipe_edge_settings_invalid", kEdge},
      {"zero points per band", [](RecipeDraft& d) { tool(d).edge_settings.minimum_edge_points_per_band = 0; },
       "recipe_edge_settings_invalid", kEdge},
      {"band ratio 0 passes", [](RecipeDraft& d) { tool(d).edge_settings.edge_band_ratio = 0.0; }, nullptr, nullptr},
      {"band ratio 0.5", [](RecipeDraft& d) { tool(d).edge_settings.edge_band_ratio = 0.5; },
       "recipe_edge_settings_invalid", kEdge},
      {"band ratio NaN", [](RecipeDraft& d) { tool(d).edge_settings.edge_band_ratio = kNaN; },
       "recipe_edge_settings_invalid", kEdge},
      {"threshold 0 passes", [](RecipeDraft& d) { tool(d).edge_settings.threshold = 0; }, nullptr, nullptr},
      {"Search ROI id blank", [](RecipeDraft& d) { tool(d).search_roi->id = "\t"; },
       "recipe_search_roi_identity_invalid", "Every Search ROI must have an id."},
      {"Search ROI id shared by two tools",
       [](RecipeDraft& d) { d.auto_measurement.tools.push_back(edge_tool("tool-2", "search-tool-1")); },
       "recipe_search_roi_id_duplicate", "Search ROI id 'search-tool-1' is duplicated."},
      {"Search ROI linked to another tool",
       [](RecipeDraft& d) {
         d.auto_measurement.tools.push_back(edge_tool("tool-2"));
         // The link names a tool that exists, so this row shows that a Search ROI must point to
         // its own tool and not merely to a known one.
         tool(d, 1).search_roi->linked_tool_id = "tool-1";
       },
       "recipe_search_roi_link_invalid", "Search ROI 'Search tool-2' is not linked to its tool."},
      {"Search ROI outside the frame", [](RecipeDraft& d) { tool(d).search_roi->rect = {500, 0, 200, 10}; },
       "roi_out_of_bounds", "ROI must stay inside the 640 × 480 frame."},
      {"full-frame Search ROI skips its rectangle",
       [](RecipeDraft& d) {
         // The rectangle ends at 500 + 200 = 700, beyond the 640-wide frame. It passes only
         // because full-frame mode leaves the rectangle unchecked.
         tool(d).search_roi->rect = {500, 0, 200, 1};
         tool(d).search_roi->search_area_mode = AutoMeasurementSearchAreaMode::FullFrame;
       },
       nullptr, nullptr},
      {"Search ROI with a zero capture size",
       [](RecipeDraft& d) {
         // With inspection and manual measurement emptied, the tool's Search ROI alone is enough
         // to require a frame size.
         d.capture = {false, "", {0, 0}};
         d.inspection = {};
         d.manual_measurement = {};
       },
       "recipe_frame_size_required", "ROI definitions require a capture frame size."},
      {"tolerance unit blank", [](RecipeDraft& d) { tolerance(d).unit = " "; }, "recipe_tolerance_unit_required",
       "Enabled tolerance requires a unit."},
      {"disabled tolerance with a blank unit",
       [](RecipeDraft& d) {
         // Once the tolerance is disabled, neither the blank unit nor the missing target counts as
         // an error.
         tolerance(d).enabled = false;
         tolerance(d).unit = "";
         tolerance(d).target_value.reset();
       },
       nullptr, nullptr},
      {"min-max with equal limits", [](RecipeDraft& d) { min_max(d, 2.0, 2.0); }, nullptr, nullptr},
      {"min-max with only a minimum", [](RecipeDraft& d) { min_max(d, 2.0, std::nullopt); }, "recipe_tolerance_invalid",
       "Min/Max tolerance requires both limits."},
      {"min-max reversed", [](RecipeDraft& d) { min_max(d, 3.0, 2.0); }, "recipe_tolerance_invalid", kMinMaxOrder},
      {"min-max infinite", [](RecipeDraft& d) { min_max(d, 1.0, kInf); }, "recipe_tolerance_invalid", kMinMaxOrder},
      {"target missing", [](RecipeDraft& d) { tolerance(d).target_value.reset(); }, "recipe_tolerance_invalid",
       kTarget},
      {"minus negative", [](RecipeDraft& d) { tolerance(d).tolerance_minus = -0.01; }, "recipe_tolerance_invalid",
       kTarget},
      {"plus NaN", [](RecipeDraft& d) { tolerance(d).tolerance_plus = kNaN; }, "recipe_tolerance_invalid", kTarget},
      {"target mode ignores the limits", [](RecipeDraft& d) { tolerance(d).minimum_value = kNaN; }, nullptr, nullptr},
      {"width tolerance after the tolerance",
       [](RecipeDraft& d) {
         // The width tolerance lacks a unit and the height tolerance has a negative value.
         // Expecting the unit error fixes the order: width before height.
         tool(d).width_tolerance = test::target_tolerance(1.0, 1.0, 1.0, "");
         tool(d).height_tolerance = test::target_tolerance(1.0, -1.0, 1.0);
       },
       "recipe_tolerance_unit_required", "Enabled tolerance requires a unit."},
      {"height tolerance", [](RecipeDraft& d) { tool(d).height_tolerance = test::target_tolerance(1.0, -1.0, 1.0); },
       "recipe_tolerance_invalid", kTarget},
      {"selected tool missing", [](RecipeDraft& d) { d.auto_measurement.selected_tool_id = "tool-1 "; },
       "recipe_selected_tool_missing", "The selected auto measurement tool does not exist."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The draft is rebuilt for every row, so an edit cannot leak into the next one. The trace adds
    // the row's name to any failure message.
    RecipeDraft draft = valid_recipe();
    c.edit(draft);
    expect_outcome(recipe::validate_recipe_structure(draft), c.code, c.message);
  }
}

TEST(NormalizeRecipeDraft, TidiesTheDraftBeforeItIsValidated) {
  RecipeDraft d = valid_recipe();
  d.name = " " + std::string(119, 'n') + " ";  // too long as stored, fits once trimmed
  // The leading character is an ideographic space, so trimming has to cover Unicode white space
  // and not just ASCII.
  d.description = "\u3000desc ";
  d.mode = RecipeMode::Draft;
  // A repeated step and a wrong mode are stored on purpose of the comparison below: both are
  // replaced by derived values, not corrected in place.
  d.workflow_steps = {WorkflowStepType::Report, WorkflowStepType::Report};
  d.inspection.rois[0].id = " roi-1 ";
  d.inspection.rois[0].name = " Left ";
  // This ROI carries the alignment flag while the alignment id names the other one. The flag is
  // recomputed from the id, so it must end up false.
  d.inspection.rois.push_back(NamedRoi{"roi-2", "Right", {100, 10, 50, 50}, true});
  // Matches the first ROI only after that ROI's own id has been trimmed, so trimming has to come
  // before the lookup.
  d.inspection.alignment.alignment_roi_id = "roi-1";
  tool(d).id = " tool-1 ";
  tool(d).name = " Gap ";
  tool(d).direction = AutoMeasurementDirection::Vertical;
  tool(d).polarity = AutoMeasurementEdgePolarity::LightToDark;
  tool(d).search_roi->id = " s-1 ";
  tool(d).search_roi->name = " Search ";
  // Plain validation would reject this link. Normalization overwrites it with the owning tool's
  // trimmed id before validating.
  tool(d).search_roi->linked_tool_id = "someone else";
  // The tool's direction and polarity are copied over the Search ROI's own values, so Any becomes
  // Vertical here and LightToDark on the next line.
  tool(d).search_roi->direction = AutoMeasurementDirection::Any;
  tool(d).search_roi->polarity = AutoMeasurementEdgePolarity::Any;
  // An unknown selection is an error in plain validation, but here it falls back to the draft's
  // tool, using its trimmed id.
  d.auto_measurement.selected_tool_id = "nobody";

  const auto r = recipe::normalize_recipe_draft(d);
  // Stops the test on failure, since the result is dereferenced below and must hold a value.
  ASSERT_TRUE(r.has_value()) << r.error().code;
  // Starts from the untidied input and overwrites just the fields that should change, so the final
  // comparison also proves that everything else is left alone.
  RecipeDraft want = d;
  want.name = std::string(119, 'n');
  want.description = "desc";
  want.mode = RecipeMode::Mixed;
  // The derived steps come in a fixed order, one for each part in use.
  want.workflow_steps = {WorkflowStepType::Capture, WorkflowStepType::Inspect, WorkflowStepType::Measure,
                         WorkflowStepType::Report};
  want.inspection.rois[0] = NamedRoi{"roi-1", "Left", {10, 10, 50, 50}, true};
  want.inspection.rois[1].is_alignment_roi = false;
  tool(want).id = "tool-1";
  tool(want).name = "Gap";
  tool(want).search_roi->id = "s-1";
  tool(want).search_roi->name = "Search";
  tool(want).search_roi->linked_tool_id = "tool-1";
  tool(want).search_roi->direction = AutoMeasurementDirection::Vertical;
  tool(want).search_roi->polarity = AutoMeasurementEdgePolarity::LightToDark;
  want.auto_measurement.selected_tool_id = "tool-1";
  EXPECT_EQ(*r, want);
}

TEST(NormalizeRecipeDraft, KeepsAKnownSelectionAndTheUntrimmedAlignmentId) {
  RecipeDraft d = valid_recipe();
  d.auto_measurement.tools.push_back(edge_tool("tool-2"));
  // Selects the second tool, so keeping a known selection can be told apart from falling back to
  // the first.
  d.auto_measurement.selected_tool_id = "tool-2";
  d.inspection.rois.push_back(NamedRoi{"roi-1 ", "Right", {100, 10, 50, 50}, false});
  d.inspection.rois[1].id = "roi-2";
  d.inspection.alignment.alignment_roi_id = " roi-2";  // not trimmed: matches no trimmed id
  const auto r = recipe::normalize_recipe_draft(d);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "recipe_alignment_roi_missing");

  // With the exact id the same draft passes, and the alignment flags follow the id: false for the
  // first ROI, true for the second.
  d.inspection.alignment.alignment_roi_id = "roi-2";
  const auto ok = recipe::normalize_recipe_draft(d);
  ASSERT_TRUE(ok.has_value()) << ok.error().code;
  EXPECT_EQ(ok->auto_measurement.selected_tool_id, "tool-2");
  EXPECT_FALSE(ok->inspection.rois[0].is_alignment_roi);
  EXPECT_TRUE(ok->inspection.rois[1].is_alignment_roi);
}

TEST(NormalizeRecipeDraft, ReturnsOnlyTheErrorOfTheTidiedDraft) {
  RecipeDraft d = valid_recipe();
  // The same one-space id passes in the validation table above, so the failure can only come from
  // trimming before validating.
  d.inspection.rois[0].id = " ";  // valid as stored, empty once trimmed
  const auto r = recipe::normalize_recipe_draft(d);
  ASSERT_FALSE(r.has_value());
  // Compares the whole error, including that it is recoverable, and not just its code.
  EXPECT_EQ(r.error(), AppError::recoverable("recipe_roi_identity_invalid",
                                             "Every inspection ROI must have an id and name."));
}

TEST(NormalizeRecipeDraft, DerivesModeAndSteps) {
  // Mode and steps are expected separately because they follow different evidence. Mode looks at
  // content that is present, even when its feature is off; the manual and inspection steps need
  // their enabled flags.
  struct Case {
    const char* name;
    std::function<void(RecipeDraft&)> edit;
    RecipeMode mode;
    std::vector<WorkflowStepType> steps;
  };
  using enum WorkflowStepType;
  // The base has capture and report enabled and nothing else.
  const Case cases[] = {
      {"capture and report only", [](RecipeDraft&) {}, RecipeMode::Draft, {Capture, Report}},
      {"manual enabled", [](RecipeDraft& d) { d.manual_measurement.enabled = true; }, RecipeMode::Measurement,
       {Capture, Measure, Report}},
      {"manual list without the flag",
       [](RecipeDraft& d) { d.manual_measurement.measurements = {test::line_measurement("m")}; },
       RecipeMode::Measurement, {Capture, Report}},
      {"manual and a reference",
       [](RecipeDraft& d) {
         d.manual_measurement.enabled = true;
         // A reference alone counts as inspection content and turns Measurement into Mixed. No
         // Inspect step appears, because inspection itself stays disabled.
         d.inspection.reference = test::valid_reference();
       },
       RecipeMode::Mixed, {Capture, Measure, Report}},
      {"inspection enabled", [](RecipeDraft& d) { d.inspection.enabled = true; }, RecipeMode::Inspection,
       {Capture, Inspect, Report}},
      {"ROIs and a disabled tool",
       [](RecipeDraft& d) {
         // ROIs without the inspection flag affect the mode but add no Inspect step.
         d.inspection.rois = {NamedRoi{"r", "R", {0, 0, 5, 5}, false}};
         d.auto_measurement.tools = {edge_tool("t")};
         // A disabled tool still counts: it contributes to the Mixed mode and adds the Measure
         // step.
         d.auto_measurement.tools[0].enabled = false;
       },
       RecipeMode::Mixed, {Capture, Measure, Report}},
      {"tools only",
       [](RecipeDraft& d) {
         d.auto_measurement.tools = {edge_tool("t")};
         // Switching off report and capture removes their steps and leaves Measure alone. The
         // capture size stays at 640 × 480, which the tool's Search ROI still needs.
         d.report.enabled = false;
         d.capture.enabled = false;
       },
       RecipeMode::Measurement, {Measure}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecipeDraft d;
    d.name = "R";
    // Stored as Mixed so that the rows expecting another mode prove it is recomputed.
    d.mode = RecipeMode::Mixed;
    d.capture = {true, "", {640, 480}};
    d.report.enabled = true;
    // No alignment ROI is selected, since an id would need a matching ROI and several rows have
    // none.
    d.inspection.alignment = {false, std::nullopt, 40, 0.6, false, 8, 0.7};
    c.edit(d);
    const auto r = recipe::normalize_recipe_draft(d);
    ASSERT_TRUE(r.has_value()) << r.error().code;
    EXPECT_EQ(r->mode, c.mode);
    EXPECT_EQ(r->workflow_steps, c.steps);
    // The base selects nothing, so a draft with a tool must come back with "t" selected, even when
    // that tool is disabled. Without tools the selection stays empty.
    EXPECT_EQ(r->auto_measurement.selected_tool_id,
              d.auto_measurement.tools.empty() ? std::nullopt : std::optional<std::string>("t"));
  }
}

TEST(BuildRecipeSummary, FillsTheListItem) {
  RecipeDocument doc;
  doc.schema_version = 1;
  doc.recipe_id = "recipe-1";
  doc.revision = 7;
  doc.updated_at_ms = 99;
  doc.draft = valid_recipe();
  // The spaces must survive: the summary copies the stored name without trimming it.
  doc.draft.name = " Stored name ";
  doc.draft.mode = RecipeMode::Inspection;  // as stored, not derived
  doc.draft.auto_measurement.tools.push_back(edge_tool("tool-2"));
  // Disabled tools are still counted, which is why the expected tool count is 2.
  doc.draft.auto_measurement.tools[1].enabled = false;
  RecipeSummary want;
  want.recipe_id = "recipe-1";
  want.name = " Stored name ";
  want.mode = RecipeMode::Inspection;
  // The role, unlike the mode, is worked out from the draft. The first tool can run and so can
  // inspection, which gives MixedAutomation although the stored mode is Inspection.
  want.automation_role = RecipeAutomationRole::MixedAutomation;
  want.revision = 7;
  want.updated_at_ms = 99;
  want.frame_size = {640, 480};
  want.inspection_roi_count = 1;
  want.has_reference = true;
  want.manual_measurement_count = 1;
  want.auto_measurement_tool_count = 2;
  want.unreadable = false;
  EXPECT_EQ(recipe::build_recipe_summary(doc), want);
}

// The base can run both its tool and its inspection. A row that makes the tool unrunnable drops to
// InspectionAutomation, and one that makes inspection unrunnable drops to
// AutoMeasurementAutomation. Being runnable is stricter than being valid: threshold 0 and band
// ratio 0 pass validation, yet an edge-based tool with either cannot run.
TEST(RecipeAutomationRole, IsDecidedByTheFirstRunnableTool) {
  struct Case {
    const char* name;
    std::function<void(RecipeDraft&)> edit;
    RecipeAutomationRole role;
  };
  using enum RecipeAutomationRole;
  // The explicit reference return type matters: without it the lambda would return a copy, and the
  // edits would be lost.
  auto first = [](RecipeDraft& d) -> AutoMeasurementTool& { return d.auto_measurement.tools[0]; };
  // Rules out inspection, so the role depends on the tools and the manual measurements alone.
  auto no_inspection = [](RecipeDraft& d) { d.inspection.enabled = false; };
  // Many rows capture the two lambdas above by reference, so those must outlive the table.
  const Case cases[] = {
      {"runnable tool and inspection", [](RecipeDraft&) {}, MixedAutomation},
      {"runnable tool only", no_inspection, AutoMeasurementAutomation},
      {"inspection without ROIs is not runnable", [](RecipeDraft& d) { d.inspection.rois.clear(); },
       AutoMeasurementAutomation},
      {"inspection without a reference", [](RecipeDraft& d) { d.inspection.reference.reset(); },
       AutoMeasurementAutomation},
      {"disabled tool", [&](RecipeDraft& d) { first(d).enabled = false; }, InspectionAutomation},
      {"no Search ROI", [&](RecipeDraft& d) { first(d).search_roi.reset(); }, InspectionAutomation},
      {"disabled Search ROI", [&](RecipeDraft& d) { first(d).search_roi->enabled = false; }, InspectionAutomation},
      {"full-frame Search ROI",
       [&](RecipeDraft& d) { first(d).search_roi->search_area_mode = AutoMeasurementSearchAreaMode::FullFrame; },
       InspectionAutomation},
      {"empty Search ROI rectangle", [&](RecipeDraft& d) { first(d).search_roi->rect.height = 0; },
       InspectionAutomation},
      {"edge-angle never runs", [&](RecipeDraft& d) { first(d).tool_type = AutoMeasurementToolType::EdgeAngle; },
       InspectionAutomation},
      {"both directions any",
       [&](RecipeDraft& d) {
         // Both directions have to be Any to stop the tool. The next row sets only the tool's own
         // direction to Any, and the Search ROI's direction then suffices.
         first(d).direction = AutoMeasurementDirection::Any;
         first(d).search_roi->direction = AutoMeasurementDirection::Any;
       },
       InspectionAutomation},
      {"the Search ROI's direction is enough", [&](RecipeDraft& d) { first(d).direction = AutoMeasurementDirection::Any; },
       MixedAutomation},
      {"threshold 0", [&](RecipeDraft& d) { first(d).edge_settings.threshold = 0; }, InspectionAutomation},
      {"no edge points", [&](RecipeDraft& d) { first(d).edge_settings.maximum_edge_points = 0; },
       InspectionAutomation},
      {"no points per band", [&](RecipeDraft& d) { first(d).edge_settings.minimum_edge_points_per_band = 0; },
       InspectionAutomation},
      {"band ratio 0", [&](RecipeDraft& d) { first(d).edge_settings.edge_band_ratio = 0.0; }, InspectionAutomation},
      {"band ratio 0.5", [&](RecipeDraft& d) { first(d).edge_settings.edge_band_ratio = 0.5; }, InspectionAutomation},
      {"circle ignores the edge settings",
       [&](RecipeDraft& d) {
         first(d).tool_type = AutoMeasurementToolType::CircleDiameter;
         // Default edge settings and no definite direction would matter to an edge-based tool, but
         // the circle type needs neither to run.
         first(d).edge_settings = {};
         first(d).direction = AutoMeasurementDirection::Any;
         first(d).search_roi->direction = AutoMeasurementDirection::Any;
       },
       MixedAutomation},
      {"rectangle ignores the edge settings",
       [&](RecipeDraft& d) {
         first(d).tool_type = AutoMeasurementToolType::RectangleWidthHeight;
         // Threshold 0 stops the base tool in an earlier row, but not a rectangle tool.
         first(d).edge_settings.threshold = 0;
       },
       MixedAutomation},
      {"a later runnable tool decides",
       [&](RecipeDraft& d) {
         no_inspection(d);
         // The search goes past a tool that cannot run, so the second one still yields
         // AutoMeasurementAutomation.
         first(d).enabled = false;
         d.auto_measurement.tools.push_back(edge_tool("tool-2"));
         d.auto_measurement.tools[1].tool_type = AutoMeasurementToolType::Gap;
       },
       AutoMeasurementAutomation},
      {"manual list without its flag",
       [&](RecipeDraft& d) {
         no_inspection(d);
         d.auto_measurement.tools.clear();
         // The list of measurements decides, not the flag: one entry is left, so the role is still
         // ManualMeasurementLegacy.
         d.manual_measurement.enabled = false;
       },
       ManualMeasurementLegacy},
      {"nothing",
       [&](RecipeDraft& d) {
         no_inspection(d);
         d.auto_measurement.tools.clear();
         // Clearing this list removes the last thing that could give the draft a role, leaving
         // Empty.
         d.manual_measurement.measurements.clear();
       },
       Empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecipeDraft d = valid_recipe();
    c.edit(d);
    EXPECT_EQ(recipe::recipe_automation_role(d), c.role);
  }
}

}  // namespace
}  // namespace orvanel
