/*
 * Pins down the texts, issue codes and severities that the recipe setup rules produce for a draft
 * and an optional current frame size. Most tests take a fresh ready_recipe, change one or a few
 * fields, and compare the result with literal lines or with an ordered list of codes. The first
 * group calls the text helpers directly, the second runs setup validation, and the third runs the
 * execution preview, which reports the same issues per workflow step. Expected texts are matched
 * exactly, so a change of wording, rounding or line order in the rules must be made here as well.
 */
#include "orvanel/domain/recipe_setup.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include "setup_drafts.hpp"

namespace orvanel {
namespace {

using recipe_setup::auto_tool_detail_lines;
using recipe_setup::build_recipe_execution_preview;
using recipe_setup::tolerance_preview;
using recipe_setup::validate_recipe_setup;
using test::issue_codes;
using test::kReadyToolLines;
using test::kRecipeFrame;
using test::ready_recipe;
using Lines = std::vector<std::string>;
using Codes = std::vector<std::string>;
using Severity = RecipeValidationSeverity;
using Category = RecipeValidationCategory;

// Returns a reference into the draft, so an edit through it changes the draft itself, while tests
// that write AutoMeasurementTool t = tool(d) work on a separate copy. The index is not checked, so
// the tool must exist.
AutoMeasurementTool& tool(RecipeDraft& d, std::size_t i = 0) { return d.auto_measurement.tools[i]; }
// Dereferences the optional without a check, so it may be called only while the first tool still
// has a Search ROI.
AutoMeasurementSearchRoi& search(RecipeDraft& d) { return *tool(d).search_roi; }

// Runs the validation for tests that expect a result. An unexpected error is recorded as a failure
// and replaced by an empty result, so the caller goes on without reading a value that is not
// there. The streamed error is evaluated only when the expectation fails, which matters because a
// successful result holds no error to read.
RecipeValidationResult setup(const RecipeDraft& d, std::optional<Size> current = kRecipeFrame) {
  auto r = validate_recipe_setup(d, current);
  EXPECT_TRUE(r.has_value()) << r.error().code;
  return r ? *r : RecipeValidationResult{};
}

// Does for the execution preview what setup does for the validation. After an error the returned
// preview has no steps, which is why callers assert the step count before they index into the
// steps.
RecipeExecutionPreview preview(const RecipeDraft& d, std::optional<Size> current = kRecipeFrame) {
  auto r = build_recipe_execution_preview(d, current);
  EXPECT_TRUE(r.has_value()) << r.error().code;
  return r ? *r : RecipeExecutionPreview{};
}

// Drops the selection together with the tools, so that the draft does not keep a selected id that
// names a removed tool.
void clear_tools(RecipeDraft& d) {
  d.auto_measurement.tools.clear();
  d.auto_measurement.selected_tool_id.reset();
}

// ---------------------------------------------------------------------------
// Detail lines

TEST(ManualToolNames, NamesEachGeometryKindOnceInOrderOfAppearance) {
  // Gives each definition the same id and label, so only the geometry can make the resulting names
  // differ.
  const auto m = [](ManualMeasurementGeometry g) { return ManualMeasurementDefinition{"id", "label", g}; };
  EXPECT_EQ(recipe_setup::manual_tool_names({m(LineGeometry{}), m(LineGeometry{}), m(AngleGeometry{})}),
            (Lines{"Line", "Angle"}));
  // The second circle is separated from the first by a rectangle and still adds no name, so
  // comparing with the previous entry alone would not be enough. The result keeps the order of
  // first appearance rather than a sorted one.
  EXPECT_EQ(recipe_setup::manual_tool_names({m(PolygonGeometry{}), m(CircleGeometry{}), m(RectangleGeometry{}),
                                             m(CircleGeometry{}), m(LineGeometry{})}),
            (Lines{"Polygon", "Circle", "Rectangle", "Line"}));
  // An empty list gives one placeholder name, so the text built from it is not blank.
  EXPECT_EQ(recipe_setup::manual_tool_names({}), (Lines{"None"}));
}

TEST(TolerancePreview, PrintsTheRuleOfEachTolerance) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Starts from a target tolerance of 0 ± 0 and switches the mode, so a target value is still
  // stored. The min-max rows therefore also show that this target has no influence on the printed
  // limits.
  const auto min_max = [](std::optional<double> low, std::optional<double> high, std::string unit = "px") {
    AutoMeasurementTolerance t = test::target_tolerance(0, 0, 0, std::move(unit));
    t.mode = AutoMeasurementToleranceMode::MinMax;
    t.minimum_value = low;
    t.maximum_value = high;
    return t;
  };
  // Carries usable limits, so only the enabled flag can lead to "Not evaluated".
  AutoMeasurementTolerance disabled = test::target_tolerance(10, 1, 1);
  disabled.enabled = false;
  // Keeps the limits 1 and 2 but loses its target. If the rule fell back to the stored limits in
  // target mode, the row would print them instead of "Invalid".
  AutoMeasurementTolerance target_without_value = min_max(1, 2);
  target_without_value.mode = AutoMeasurementToleranceMode::TargetPlusMinus;
  target_without_value.target_value.reset();
  struct Case {
    const char* name;
    std::optional<AutoMeasurementTolerance> tolerance;
    // True asks for the tolerance check, false for measuring only.
    bool check;
    const char* want;
  };
  // Measure Only wins over any stored tolerance, and an absent or disabled one is not evaluated.
  // For the target row, 10 - 0.25 gives 9.750 and 10 + 0.5 gives 10.500. Limits are printed with
  // three decimals, so 1.2346 becomes 1.235. Units are trimmed of plain and no-break spaces. Equal
  // limits are accepted, while reversed, missing or NaN values and a negative minus amount give
  // "Invalid".
  const Case cases[] = {
      {"measure only", test::target_tolerance(10, 1, 1), false, "Rule: Measure Only"},
      {"measure only, no tolerance", std::nullopt, false, "Rule: Measure Only"},
      {"absent", std::nullopt, true, "Rule: Check OK/NG | Not evaluated"},
      {"disabled", disabled, true, "Rule: Check OK/NG | Not evaluated"},
      {"target, unit trimmed", test::target_tolerance(10, 0.5, 0.25, " mm "), true,
       "Rule: Check OK/NG | limits 9.750 to 10.500 mm"},
      {"target, negative minus", test::target_tolerance(10, 0.5, -0.25), true, "Rule: Check OK/NG | Invalid"},
      {"target NaN", test::target_tolerance(kNaN, 0.5, 0.25), true, "Rule: Check OK/NG | Invalid"},
      {"target mode ignores the limits", target_without_value, true, "Rule: Check OK/NG | Invalid"},
      {"min-max", min_max(1.2346, 7, "\u00a0px"), true, "Rule: Check OK/NG | limits 1.235 to 7.000 px"},
      {"min-max equal limits", min_max(2, 2), true, "Rule: Check OK/NG | limits 2.000 to 2.000 px"},
      {"min-max reversed", min_max(3, 2), true, "Rule: Check OK/NG | Invalid"},
      {"min-max without maximum", min_max(3, std::nullopt), true, "Rule: Check OK/NG | Invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(tolerance_preview(c.tolerance, c.check), c.want) << c.name;
}

TEST(AutoToolDetailLines, EdgeToolLines) {
  const RecipeDraft d = ready_recipe();
  // The expected lines are a shared constant that the setup summary and the preview tests use too,
  // so this test shows on its own whether the tool lines themselves have changed.
  EXPECT_EQ(auto_tool_detail_lines(d.auto_measurement.tools[0], d, kRecipeFrame), kReadyToolLines);
}

TEST(AutoToolDetailLines, CircleToolLinesWithoutCalibration) {
  RecipeDraft d = ready_recipe();
  // The calibration belongs to the draft and not to the tool, which is why the function takes
  // both. Without it the line reports pixel output only.
  d.manual_measurement.calibration.reset();
  // A copy, so the edits below do not reach the draft that is passed along with it.
  AutoMeasurementTool t = tool(d);
  t.name = " Bore ";  // printed as stored
  t.tool_type = AutoMeasurementToolType::CircleDiameter;
  t.direction = AutoMeasurementDirection::Vertical;
  t.evaluation_mode = AutoMeasurementEvaluationMode::MeasureOnly;
  t.search_roi->roi_type = AutoMeasurementSearchRoiType::Circle;
  // Any on the Search ROI defers to the tool for the direction, so the first line prints the
  // tool's Vertical.
  t.search_roi->direction = AutoMeasurementDirection::Any;
  // Polarity has no such fallback: Any on the Search ROI is printed as it is.
  t.search_roi->polarity = AutoMeasurementEdgePolarity::Any;
  EXPECT_EQ(auto_tool_detail_lines(t, d, kRecipeFrame),
            (Lines{
                "Auto tool:  Bore  | CircleDiameter | direction Vertical | polarity Any | evaluation Measure Only",
                "Search ROI:  Bore  | Circle | X 100, Y 100, W 200, H 100 | Enabled",
                "ROI quality:  Bore  | Unknown - run Circle Diameter measurement",
                "Auto calibration:  Bore  | Missing, pixel output only | quality Unknown - Not calibrated.",
                "Auto tolerance:  Bore  | Rule: Measure Only",
                "Auto execution:  Bore  | Runnable for Circle Diameter",
            }));
}

TEST(AutoToolDetailLines, RectangleToolLinesWithoutSearchRoiOrFrame) {
  const RecipeDraft d = ready_recipe();
  // Built from scratch so that it has no Search ROI. The missing ROI changes only its own line;
  // the other lines still follow, and the last one still says runnable because that text depends
  // on the tool type.
  AutoMeasurementTool t;
  t.id = "box";
  t.name = "Box";
  t.tool_type = AutoMeasurementToolType::RectangleWidthHeight;
  t.enabled = true;
  t.direction = AutoMeasurementDirection::Any;
  t.polarity = AutoMeasurementEdgePolarity::LightToDark;
  t.evaluation_mode = AutoMeasurementEvaluationMode::ToleranceCheck;
  t.tolerance = test::target_tolerance(1, 1, 1);  // not the rectangle's
  // 15 with 5 on both sides gives the printed 10.000 to 20.000 mm. The height tolerance is left
  // unset, so its line reads "Not evaluated" independently of the width.
  t.width_tolerance = test::target_tolerance(15, 5, 5, "mm");
  // With no frame size the stored calibration still counts as available, but its quality drops to
  // Check because the size cannot be compared.
  EXPECT_EQ(auto_tool_detail_lines(t, d, std::nullopt),
            (Lines{
                "Auto tool: Box | RectangleWidthHeight | direction Any | polarity LightToDark | evaluation Tolerance "
                "Check",
                "Search ROI: Box | Missing",
                "ROI quality: Box | Unknown - run Width / Height measurement",
                "Auto calibration: Box | Available | quality Check - Frame size is not available. Recheck "
                "calibration if the camera setup changed.",
                "Width tolerance: Box | Rule: Check OK/NG | limits 10.000 to 20.000 mm",
                "Height tolerance: Box | Rule: Check OK/NG | Not evaluated",
                "Auto execution: Box | Runnable for simple axis-aligned targets",
            }));
}

TEST(AutoToolDetailLines, DisabledAndAngleTools) {
  RecipeDraft d = ready_recipe();
  AutoMeasurementTool t = tool(d);
  t.enabled = false;
  // A disabled tool gives this single line in place of its details.
  EXPECT_EQ(auto_tool_detail_lines(t, d, kRecipeFrame), (Lines{"Tool tool-1: Disabled"}));

  t.enabled = true;
  t.tool_type = AutoMeasurementToolType::EdgeAngle;
  const Lines lines = auto_tool_detail_lines(t, d, kRecipeFrame);
  // Stops the test before the indexing below if the line count is wrong. An angle tool has no edge
  // pair setup line, so the ROI quality stands at index 2, where an edge tool prints that setup.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "ROI quality: Tool tool-1 | Unknown - run selected measurement");
  EXPECT_EQ(lines[5], "Auto execution: Tool tool-1 | Not supported");
}

TEST(AutoToolDetailLines, EffectiveDirectionPolarityAndClampedEdgeSettings) {
  using D = AutoMeasurementDirection;
  using T = AutoMeasurementToolType;
  // Each row edits one copy of the ready tool and checks a single output line, given by its
  // zero-based index.
  struct Case {
    const char* name;
    std::function<void(AutoMeasurementTool&)> edit;
    std::size_t line;
    const char* want;
  };
  const Case cases[] = {
      {"height prints Vertical whatever is stored",
       [](AutoMeasurementTool& t) {
         // A height tool has a fixed direction. The stored Horizontal conflicts with it on purpose
         // and must not show up in the text.
         t.tool_type = T::Height;
         t.search_roi->direction = D::Horizontal;
       },
       0, "Auto tool: Tool tool-1 | Height | direction Vertical | polarity DarkToLight | evaluation Tolerance Check"},
      {"gap prints Horizontal",
       [](AutoMeasurementTool& t) {
         // Both the Search ROI and the tool say Vertical here, so the printed Horizontal can come
         // only from the tool type.
         t.tool_type = T::Gap;
         t.search_roi->direction = D::Vertical;
         t.direction = D::Vertical;
       },
       0, "Auto tool: Tool tool-1 | Gap | direction Horizontal | polarity DarkToLight | evaluation Tolerance Check"},
      {"Search ROI direction Any falls back to the tool; its polarity Any still wins",
       [](AutoMeasurementTool& t) {
         // The two properties behave differently. For the direction, Any means "ask the tool",
         // which gives Vertical; for the polarity, Any is a value of its own and hides the tool's.
         t.search_roi->direction = D::Any;
         t.search_roi->polarity = AutoMeasurementEdgePolarity::Any;
         t.direction = D::Vertical;
       },
       0, "Auto tool: Tool tool-1 | EdgeDistance | direction Vertical | polarity Any | evaluation Tolerance Check"},
      {"Search ROI direction wins over the tool's",
       [](AutoMeasurementTool& t) {
         t.search_roi->direction = D::Vertical;
         t.direction = D::Horizontal;
       },
       0,
       "Auto tool: Tool tool-1 | EdgeDistance | direction Vertical | polarity DarkToLight | evaluation Tolerance "
       "Check"},
      {"no Search ROI: the tool's polarity",
       [](AutoMeasurementTool& t) {
         // Only when there is no Search ROI at all does the tool's own polarity get printed.
         t.search_roi.reset();
         t.polarity = AutoMeasurementEdgePolarity::LightToDark;
       },
       0,
       "Auto tool: Tool tool-1 | EdgeDistance | direction Horizontal | polarity LightToDark | evaluation Tolerance "
       "Check"},
      {"disabled Search ROI",
       [](AutoMeasurementTool& t) {
         // A disabled Search ROI is still described in full, with its own stored type rather than
         // one derived from the tool.
         t.search_roi->enabled = false;
         t.search_roi->roi_type = AutoMeasurementSearchRoiType::RectangleWidthHeight;
       },
       1, "Search ROI: Tool tool-1 | RectangleWidthHeight | X 100, Y 100, W 200, H 100 | Disabled"},
      {"upper clamps",
       [](AutoMeasurementTool& t) {
         // The values are threshold, smoothing, maximum, band ratio and minimum, in that order,
         // while the text prints them in another. The maximum 5000 becomes 2000, the ratio 0.6
         // becomes 0.45 and the minimum 500 becomes 200; the threshold 255 is kept.
         t.edge_settings = {255, false, 5000, 0.6, 500};
       },
       2, "Edge pair setup: Tool tool-1 | band ratio 0.45 | threshold 255 | smooth Off | min 200 | max 2000"},
      {"lower clamps",
       [](AutoMeasurementTool& t) {
         // The lower ends of the same ranges: threshold 0 becomes 1, maximum 5 becomes 20, ratio
         // 0.0 becomes 0.05 and minimum 1 becomes 3.
         t.edge_settings = {0, true, 5, 0.0, 1};
       },
       2, "Edge pair setup: Tool tool-1 | band ratio 0.05 | threshold 1 | smooth On | min 3 | max 20"},
  };
  for (const auto& c : cases) {
    // A fresh draft and tool for each row, so edits do not add up across the table.
    RecipeDraft d = ready_recipe();
    AutoMeasurementTool t = tool(d);
    c.edit(t);
    const Lines lines = auto_tool_detail_lines(t, d, kRecipeFrame);
    // Guards the index on the next line, since reading past the end of the vector would be
    // undefined.
    ASSERT_GT(lines.size(), c.line) << c.name;
    EXPECT_EQ(lines[c.line], c.want) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Setup validation

// Capture and report only, inspection enabled without ROIs, no measurement.
RecipeDraft gauge_recipe() {
  RecipeDraft d;
  d.name = "Gauge";
  d.mode = RecipeMode::Inspection;
  d.workflow_steps = {WorkflowStepType::Capture, WorkflowStepType::Report};
  // The requested resolution is free text and is printed trimmed but otherwise as typed, with its
  // plain x. The capture line is formatted from the numeric size instead and uses the × sign.
  d.capture = {true, " 1920x1080 ", {1920, 1080}};
  d.inspection.enabled = true;
  // The pixel threshold 0 lies below the accepted range and shows as 1 in the summary.
  d.inspection.comparison = {5.0, 0, false};
  // Both search distances are outside their ranges on purpose: the global 4 is raised to 10 and
  // the local 80 is lowered to 50 in the alignment line.
  d.inspection.alignment = {false, std::nullopt, 4, 0.6, false, 80, 0.7};
  d.report = {true, true, false, false};
  return d;
}

// Builds the summary expected for gauge_recipe, with the frame-dependent parts as parameters.
// capture_check may be empty, because without a current frame there is no such line. Inside this
// function the parameter setup hides the helper of the same name.
Lines gauge_lines(const std::string& current, const Lines& capture_check, const std::string& setup) {
  Lines lines = {"Mode: Inspection", "Workflow: Capture → Report", "Capture: 1920 × 1080",
                 "Requested resolution: 1920x1080", current};
  lines.insert(lines.end(), capture_check.begin(), capture_check.end());
  const Lines rest = {
      "Inspection: 0 ROI, reference missing",
      "Inspection parameters: difference ≤ 5.000%, pixel threshold 1, noise reduction Off",
      "Alignment: Disabled | global ±10 px @ 0.60 | local Disabled ±50 px @ 0.70",
      "Measurement: 0 manual, 0 enabled / 0 auto tools",
      "Manual tools: None",
      "Calibration required: No",
      "Calibration available in recipe: No",
      "Calibration quality: Unknown - Not calibrated.",
      "Report: enabled | PDF Enabled | CSV Disabled | annotated image Disabled",
      setup,
  };
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

TEST(ValidateRecipeSetup, SummaryLinesOfASmallRecipe) {
  const RecipeDraft d = gauge_recipe();
  // An unknown frame size is not a problem in itself: the result passes without issues, and only
  // the capture check line is left out.
  const auto without = setup(d, std::nullopt);
  EXPECT_EQ(without.severity, Severity::Passed);
  EXPECT_TRUE(without.issues.empty());
  EXPECT_EQ(without.summary_lines, gauge_lines("Current frame size: Not available", {}, "Setup: Passed"));

  const auto matching = setup(d, Size{1920, 1080});
  EXPECT_EQ(matching.severity, Severity::Passed);
  EXPECT_EQ(matching.summary_lines,
            gauge_lines("Current frame size: 1920 × 1080", {"Capture check: OK"}, "Setup: Passed"));

  const auto mismatched = setup(d, Size{1280, 720});
  EXPECT_EQ(mismatched.severity, Severity::Warning);
  Lines want = gauge_lines("Current frame size: 1280 × 720",
                           {"Capture check: Warning - current frame size differs from recipe."}, "Setup: Warning");
  // Issue lines come after the "Setup:" line, so the mismatch is appended to the end. It combines
  // the category, the severity and the message of the issue.
  want.push_back("Capture: Warning - Current frame 1280 × 720 differs from recipe capture 1920 × 1080.");
  EXPECT_EQ(mismatched.summary_lines, want);
}

TEST(ValidateRecipeSetup, SummaryLinesOfACompleteRecipe) {
  const auto r = setup(ready_recipe());
  EXPECT_EQ(r.severity, Severity::Passed);
  EXPECT_TRUE(r.issues.empty());
  // Unlike the gauge summary, this one has a line for the reference assets, the note about manual
  // definitions, the tool lines and the line about batch results. The order is part of the
  // expectation.
  Lines want = {
      "Mode: Mixed",
      "Workflow: Capture → Inspect → Measure → Report",
      "Capture: 640 × 480",
      "Requested resolution: 640 × 480",
      "Current frame size: 640 × 480",
      "Capture check: OK",
      "Inspection: 1 ROI, reference available",
      "Inspection parameters: difference ≤ 5.000%, pixel threshold 30, noise reduction Off",
      "Alignment: Disabled | global ±40 px @ 0.60 | local Disabled ±8 px @ 0.70",
      "Reference assets: raw Available | annotated Available | metadata Available",
      "Measurement: 1 manual, 1 enabled / 1 auto tools",
      "Manual tools: Line",
      "Calibration required: Yes",
      "Calibration available in recipe: Yes",
      "Calibration quality: Good - Calibration line length is good.",
      "Manual measurement definitions are stored, but Run Workflow does not replay manual pointer input.",
  };
  want.insert(want.end(), kReadyToolLines.begin(), kReadyToolLines.end());
  want.push_back("Workflow executes enabled Auto Measurement tools; batch detail is stored in batch_tool_results.csv.");
  want.push_back("Report: enabled | PDF Enabled | CSV Enabled | annotated image Disabled");
  want.push_back("Setup: Passed");
  EXPECT_EQ(r.summary_lines, want);
}

TEST(ValidateRecipeSetup, RaisesEachIssueWithItsTexts) {
  // One row names the edit, the frame size, one issue to compare field by field, and the complete
  // list of codes that the edit leads to.
  struct Case {
    std::function<void(RecipeDraft&)> edit;
    std::optional<Size> current;
    RecipeValidationIssue want;
    Codes codes;  // every issue of the result, in order
  };
  // Builds an expected issue with severity Warning, so that a row states only the category and the
  // texts. The last argument is the next action offered to the user.
  const auto w = [](Category c, const char* code, const char* message, const char* next) {
    return RecipeValidationIssue{Severity::Warning, c, code, message, next};
  };
  // The same for an issue that makes the setup fail.
  const auto f = [](Category c, const char* code, const char* message, const char* next) {
    return RecipeValidationIssue{Severity::Failed, c, code, message, next};
  };
  const std::optional<Size> frame = kRecipeFrame;
  // Each row starts from a recipe without issues, so every listed code results from its edit or
  // its frame size. The 1280 × 720 frame raises two issues at once, a capture mismatch and a
  // calibration quality check; it appears in two rows because a row compares only one issue in
  // full. Fields that hold nothing but spaces, including the ideographic one, count as missing.
  const Case cases[] = {
      {[](RecipeDraft& d) { d.capture.enabled = false; }, frame,
       w(Category::Capture, "capture_disabled", "Capture step is not configured.",
         "Enable Capture before running a camera workflow."),
       {"capture_disabled"}},
      {[](RecipeDraft&) {}, Size{1280, 720},
       w(Category::Capture, "capture_frame_mismatch", "Current frame 1280 × 720 differs from recipe capture 640 × 480.",
         "Switch the camera to the recipe resolution or update the recipe."),
       {"capture_frame_mismatch", "auto_calibration_quality_check"}},
      {[](RecipeDraft&) {}, Size{1280, 720},
       w(Category::Calibration, "auto_calibration_quality_check",
         "Auto Measurement tool 'Tool tool-1' calibration quality is Check: Frame size changed. Recheck calibration.",
         "Recheck calibration with a longer line at the current frame size."),
       {"capture_frame_mismatch", "auto_calibration_quality_check"}},
      {[](RecipeDraft& d) { d.inspection.enabled = false; }, frame,
       f(Category::Inspection, "inspection_disabled", "Inspection workflow is enabled, but its definition is disabled.",
         "Enable Inspection or remove the Inspect step."),
       {"inspection_disabled"}},
      {[](RecipeDraft& d) { d.inspection.rois.clear(); }, frame,
       f(Category::Inspection, "inspection_roi_missing", "No ROI is defined for inspection.",
         "Draw at least one inspection ROI."),
       {"inspection_roi_missing"}},
      {[](RecipeDraft& d) { d.inspection.reference.reset(); }, frame,
       f(Category::Inspection, "inspection_reference_missing", "Reference image is not available in the recipe.",
         "Capture a reference image for this recipe."),
       {"inspection_reference_missing"}},
      {[](RecipeDraft& d) { d.inspection.reference->raw_image_relative_path = " \u3000"; }, frame,
       f(Category::Inspection, "inspection_reference_asset_missing",
         "Reference metadata exists, but its raw image asset is missing.", "Capture the reference image again."),
       {"inspection_reference_asset_missing"}},
      {[](RecipeDraft& d) { d.inspection.reference->metadata_relative_path = " "; }, frame,
       f(Category::Inspection, "inspection_reference_bundle_incomplete",
         "Reference image bundle is missing its annotated image or metadata asset.",
         "Capture the reference image again."),
       {"inspection_reference_bundle_incomplete"}},
      {[](RecipeDraft& d) { d.inspection.alignment.enabled = true; }, frame,
       f(Category::Inspection, "alignment_roi_required", "Position alignment is enabled without an alignment ROI.",
         "Select an alignment ROI or disable position alignment."),
       {"alignment_roi_required"}},
      {[](RecipeDraft& d) {
         // Both kinds of measurement have to go. With a manual measurement left, the definition
         // would not count as missing.
         d.manual_measurement.measurements.clear();
         clear_tools(d);
       },
       frame,
       f(Category::Measurement, "measurement_definition_missing",
         "Measurement workflow has no manual or enabled Auto Measurement definition.",
         "Add an Auto Measurement tool or remove the Measure step."),
       {"measurement_definition_missing"}},
      {[](RecipeDraft& d) {
         // Inspection is switched off as well, because a runnable inspection turns the warning
         // about disabled tools into a plain summary line. That is why inspection_disabled appears
         // in the list too.
         d.inspection.enabled = false;
         tool(d).enabled = false;
       },
       frame,
       w(Category::Measurement, "auto_tools_disabled", "No enabled Auto Measurement tools.",
         "Enable at least one Auto Measurement tool or remove the Measure step."),
       {"inspection_disabled", "auto_tools_disabled"}},
      {[](RecipeDraft& d) { tool(d).tool_type = AutoMeasurementToolType::EdgeAngle; }, frame,
       f(Category::Measurement, "auto_tool_not_supported",
         "Auto Measurement tool 'Tool tool-1' uses Automatic Angle, which is not supported.",
         "Choose Edge Distance, Circle Diameter, or Width / Height."),
       {"auto_tool_not_supported"}},
      {[](RecipeDraft& d) { search(d).enabled = false; }, frame,
       f(Category::Measurement, "auto_search_roi_missing", "Auto Measurement tool 'Tool tool-1' has no enabled Search ROI.",
         "Draw a Search ROI for the tool."),
       {"auto_search_roi_missing"}},
      {[](RecipeDraft& d) { search(d).search_area_mode = AutoMeasurementSearchAreaMode::FullFrame; }, frame,
       f(Category::Measurement, "auto_full_frame_not_supported",
         "Auto Measurement tool 'Tool tool-1' requests Full Frame search, which is not supported.",
         "Change the search area to Search ROI."),
       {"auto_full_frame_not_supported"}},
      {[](RecipeDraft& d) {
         // Both places must say Any: a direction on either the Search ROI or the tool would
         // satisfy the check.
         search(d).direction = AutoMeasurementDirection::Any;
         tool(d).direction = AutoMeasurementDirection::Any;
       },
       frame,
       w(Category::Measurement, "auto_direction_required",
         "Auto Measurement tool 'Tool tool-1' requires Horizontal or Vertical direction.",
         "Select Horizontal or Vertical edge search direction."),
       {"auto_direction_required"}},
      {[](RecipeDraft& d) { search(d).roi_type = AutoMeasurementSearchRoiType::Circle; }, frame,
       w(Category::Measurement, "auto_search_roi_type_mismatch",
         "Auto Measurement tool 'Tool tool-1' Search ROI type does not match the tool.",
         "Redraw the Search ROI after selecting the tool type."),
       {"auto_search_roi_type_mismatch"}},
      {[](RecipeDraft& d) { tool(d).tolerance->enabled = false; }, frame,
       f(Category::Measurement, "auto_tolerance_missing",
         "Auto Measurement tool 'Tool tool-1' is set to Tolerance Check without enabled limits.",
         "Configure tolerance limits or choose Measure Only."),
       {"auto_tolerance_missing"}},
      {[](RecipeDraft& d) {
         // Written in capitals to show that the millimetre test ignores case. Without the
         // calibration, such a tolerance cannot be judged.
         tool(d).tolerance->unit = "MM";
         d.manual_measurement.calibration.reset();
       },
       frame,
       w(Category::Calibration, "calibration_required_for_tolerance",
         "Tool 'Tool tool-1' can measure pixels, but millimeter tolerance will be Not evaluated without calibration.",
         "Calibrate the current frame before tolerance judgement."),
       {"calibration_required_for_tolerance"}},
      {[](RecipeDraft& d) { d.report.enabled = false; }, frame,
       w(Category::Report, "report_disabled", "Report step exists, but report output is disabled.",
         "Enable at least one report output or remove the Report step."),
       {"report_disabled"}},
      {[](RecipeDraft& d) {
         d.report = {true, false, false, false};
         d.workflow_steps.pop_back();  // raised without a report step too
       },
       frame,
       w(Category::Report, "report_output_empty", "Report is enabled without an output format.",
         "Enable PDF, CSV, or annotated image output."),
       {"report_output_empty"}},
      {[](RecipeDraft& d) { d.mode = RecipeMode::Draft; }, frame,
       w(Category::General, "recipe_draft", "Recipe mode is Draft.",
         "Configure Inspection or Measurement before production use."),
       {"recipe_draft"}},
      {[](RecipeDraft& d) { d.workflow_steps.clear(); }, frame,
       w(Category::General, "workflow_empty", "Workflow is empty.",
         "Configure Inspection or Measurement before running."),
       {"workflow_empty"}},
      {[](RecipeDraft& d) {
         // Leaves out the Inspect and Measure steps, whose own checks would otherwise report the
         // disabled inspection and the missing measurements. Only the general issue about an empty
         // definition remains.
         d.workflow_steps = {WorkflowStepType::Capture, WorkflowStepType::Report};
         d.inspection.enabled = false;
         d.manual_measurement.measurements.clear();
         clear_tools(d);
       },
       frame,
       w(Category::General, "recipe_definition_empty",
         "Recipe has no inspection, manual measurement, or auto measurement definition.",
         "Configure at least one inspection or measurement definition."),
       {"recipe_definition_empty"}},
  };
  for (const auto& c : cases) {
    RecipeDraft d = ready_recipe();
    c.edit(d);
    const auto r = setup(d, c.current);
    // Comparing the whole ordered list also catches additional issues, which a search for the
    // wanted code alone would miss.
    EXPECT_EQ(issue_codes(r), c.codes) << c.want.code;
    // Needed because the loop compares only issues with the wanted code and would pass without
    // checking anything if there were none.
    bool found = false;
    for (const auto& i : r.issues) {
      if (i.code != c.want.code) continue;
      found = true;
      EXPECT_EQ(i, c.want) << c.want.code;
    }
    EXPECT_TRUE(found) << c.want.code;
  }
}

TEST(ValidateRecipeSetup, RaisesInspectionIssuesOnlyWithTheInspectStep) {
  RecipeDraft d = ready_recipe();
  // Without the Inspect step the three inspection faults below raise nothing. The measurements are
  // still defined, so the recipe does not count as empty either.
  d.workflow_steps = {WorkflowStepType::Capture, WorkflowStepType::Measure};
  d.inspection.enabled = false;
  d.inspection.rois.clear();
  d.inspection.reference.reset();
  EXPECT_EQ(issue_codes(setup(d)), Codes{});
}

TEST(ValidateRecipeSetup, DisabledToolsBesideARunnableInspection) {
  RecipeDraft d = ready_recipe();
  // Two tools, so that the rule is shown to depend on all of them being disabled and not just on
  // the first.
  d.auto_measurement.tools.push_back(test::edge_tool("tool-2"));
  tool(d, 0).enabled = false;
  tool(d, 1).enabled = false;
  // The inspection can still do useful work, so the disabled tools give an informative line
  // instead of a warning.
  const auto runnable = setup(d);
  EXPECT_EQ(issue_codes(runnable), Codes{});
  EXPECT_TRUE(test::has_line(runnable.summary_lines,
                             "No Auto Measurement tool is enabled; the runnable inspection branch is not affected."));

  // A failed inspection issue raised earlier makes the branch not runnable.
  d.inspection.reference->annotated_image_relative_path.reset();
  const auto broken = setup(d);
  // The inspection issue comes first in the list, and the tool check depends on it: once the
  // inspection has failed, the disabled tools are reported as a warning and the line below is
  // gone.
  EXPECT_EQ(issue_codes(broken), (Codes{"inspection_reference_bundle_incomplete", "auto_tools_disabled"}));
  EXPECT_FALSE(test::has_line(broken.summary_lines,
                              "No Auto Measurement tool is enabled; the runnable inspection branch is not affected."));
}

TEST(ValidateRecipeSetup, ToolChecksStopAtAnAngleToolOrAMissingSearchRoi) {
  using T = AutoMeasurementToolType;
  struct Case {
    const char* name;
    std::function<void(RecipeDraft&)> edit;
    std::optional<Size> current;
    Codes codes;
  };
  // Sets four faults that would each raise an issue of their own. Rows add a stopping condition on
  // top, and every fault missing from the expected codes shows a check that was not reached. Some
  // rows capture this lambda by reference, so it has to outlive the table.
  const auto everything_wrong = [](RecipeDraft& d) {
    search(d).search_area_mode = AutoMeasurementSearchAreaMode::FullFrame;
    search(d).direction = AutoMeasurementDirection::Any;
    search(d).roi_type = AutoMeasurementSearchRoiType::Circle;
    tool(d).direction = AutoMeasurementDirection::Any;
    tool(d).tolerance->enabled = false;
  };
  // The codes show the order of the checks for a tool: calibration quality, supported type, Search
  // ROI, full frame, direction, ROI type and tolerance. An unsupported type or a missing ROI ends
  // the checks of that tool, while a full-frame request does not.
  const Case cases[] = {
      {"angle tool after the calibration check",
       [&](RecipeDraft& d) {
         everything_wrong(d);
         // The row passes no frame size, which lowers the calibration quality to Check. That issue
         // still appears before the unsupported type, so the calibration is looked at first; the
         // four faults set above are not reported.
         tool(d).tool_type = T::EdgeAngle;
       },
       std::nullopt, {"auto_calibration_quality_check", "auto_tool_not_supported"}},
      {"disabled Search ROI",
       [&](RecipeDraft& d) {
         // The ready frame size is passed here, so no calibration issue mixes with the result. A
         // disabled Search ROI counts the same as a missing one.
         everything_wrong(d);
         search(d).enabled = false;
       },
       kRecipeFrame, {"auto_search_roi_missing"}},
      {"no Search ROI",
       [&](RecipeDraft& d) {
         tool(d).search_roi.reset();
         // Would raise auto_tolerance_missing if the checks went on after the missing Search ROI.
         tool(d).tolerance->enabled = false;
       },
       kRecipeFrame, {"auto_search_roi_missing"}},
      {"full frame lets the later checks run", everything_wrong, kRecipeFrame,
       {"auto_full_frame_not_supported", "auto_direction_required", "auto_search_roi_type_mismatch",
        "auto_tolerance_missing"}},
      {"a width tool has a fixed direction",
       [](RecipeDraft& d) {
         // The type itself fixes the direction, so Any in both places raises no issue. The edge
         // type of the Search ROI also fits a width tool.
         tool(d).tool_type = T::Width;
         search(d).direction = AutoMeasurementDirection::Any;
         tool(d).direction = AutoMeasurementDirection::Any;
       },
       kRecipeFrame, {}},
      {"circle tool on an edge Search ROI",
       [](RecipeDraft& d) { tool(d).tool_type = T::CircleDiameter; }, kRecipeFrame,
       {"auto_search_roi_type_mismatch"}},
      {"measure only needs no tolerance",
       [](RecipeDraft& d) {
         // Measure Only makes no judgement, so the absent tolerance is not an issue.
         tool(d).evaluation_mode = AutoMeasurementEvaluationMode::MeasureOnly;
         tool(d).tolerance.reset();
       },
       kRecipeFrame, {}},
      {"mm with a trailing space is not millimetres here",
       [](RecipeDraft& d) {
         tool(d).tolerance->unit = "mm ";
         // With the unit "mm" this would raise calibration_required_for_tolerance. The unit is
         // compared without trimming, so the tolerance is handled like one in pixels.
         d.manual_measurement.calibration.reset();
       },
       kRecipeFrame, {}},
      {"rectangle tool: both tolerances in mm give one issue",
       [](RecipeDraft& d) {
         auto& t = tool(d);
         t.tool_type = T::RectangleWidthHeight;
         t.search_roi->roi_type = AutoMeasurementSearchRoiType::RectangleWidthHeight;
         // Disabled to show that a rectangle tool does not need the general tolerance when it has
         // its own for width and height.
         t.tolerance->enabled = false;
         // Both tolerances ask for millimetres, the second in mixed case, and still the warning is
         // raised once for the tool and not once for each side.
         t.width_tolerance = test::target_tolerance(10, 1, 1, "mm");
         t.height_tolerance = test::target_tolerance(10, 1, 1, "Mm");
         d.manual_measurement.calibration.reset();
       },
       kRecipeFrame, {"calibration_required_for_tolerance"}},
      {"rectangle tool looks only at its own tolerances",
       [](RecipeDraft& d) {
         auto& t = tool(d);
         // The general tolerance of the ready tool stays enabled here. It does not stand in for
         // the width and height tolerances, so the limits count as missing.
         t.tool_type = T::RectangleWidthHeight;
         t.search_roi->roi_type = AutoMeasurementSearchRoiType::RectangleWidthHeight;
       },
       kRecipeFrame, {"auto_tolerance_missing"}},
      {"per tool, in tool order",
       [](RecipeDraft& d) {
         // Appending can move the tools in memory, so each line below fetches its reference anew
         // through tool() instead of keeping one from before.
         d.auto_measurement.tools.push_back(test::edge_tool("tool-2"));
         tool(d, 1).search_roi->enabled = false;
         // Without a frame size each tool first raises its own calibration issue. The codes
         // therefore come in pairs per tool: the first stops at its type, the second at its
         // disabled Search ROI, and the stop of the first does not affect the second.
         tool(d, 0).tool_type = T::EdgeAngle;
       },
       std::nullopt,
       {"auto_calibration_quality_check", "auto_tool_not_supported", "auto_calibration_quality_check",
        "auto_search_roi_missing"}},
  };
  // Only the codes are compared here; the texts are covered by the table of single issues above.
  for (const auto& c : cases) {
    RecipeDraft d = ready_recipe();
    c.edit(d);
    EXPECT_EQ(issue_codes(setup(d, c.current)), c.codes) << c.name;
  }
}

TEST(ValidateRecipeSetup, PutsTheFirstFailedReasonInFront) {
  RecipeDraft d = ready_recipe();
  // A warning that is raised before any failure, so that the first issue and the first failed
  // issue are different ones.
  d.capture.enabled = false;
  d.inspection.rois.clear();
  d.inspection.reference.reset();
  const auto r = setup(d);
  EXPECT_EQ(r.severity, Severity::Failed);
  ASSERT_EQ(issue_codes(r), (Codes{"capture_disabled", "inspection_roi_missing", "inspection_reference_missing"}));
  // The reason skips the capture warning, although it is first in the list, and takes the message
  // of the first failed issue. It is placed before the usual first line, which moves to index 1.
  EXPECT_EQ(r.summary_lines.front(), "Reason: No ROI is defined for inspection.");
  EXPECT_EQ(r.summary_lines[1], "Mode: Mixed");
  // The last four lines are the setup result followed by one line for each of the three issues, in
  // the order they were raised.
  const Lines tail(r.summary_lines.end() - 4, r.summary_lines.end());
  EXPECT_EQ(tail, (Lines{"Setup: Failed", "Capture: Warning - Capture step is not configured.",
                         "Inspection: Failed - No ROI is defined for inspection.",
                         "Inspection: Failed - Reference image is not available in the recipe."}));

  // Starts again from a recipe without issues, so that only the warning is left.
  d = ready_recipe();
  d.capture.enabled = false;
  const auto warned = setup(d);
  EXPECT_EQ(warned.severity, Severity::Warning);
  // With warnings alone no reason line is put in front.
  EXPECT_EQ(warned.summary_lines.front(), "Mode: Mixed");
  EXPECT_EQ(warned.summary_lines.back(), "Capture: Warning - Capture step is not configured.");
}

TEST(ValidateRecipeSetup, ReturnsTheStructuralError) {
  RecipeDraft d = ready_recipe();
  // A name made of spaces counts as empty and fails the structural rules. That is an error instead
  // of a result, so no issue list is produced.
  d.name = " ";
  // Called directly, because the setup helper would record the expected error as a test failure.
  const auto r = validate_recipe_setup(d, kRecipeFrame);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AppError::recoverable("recipe_name_required", "Recipe name is required."));
  const auto p = build_recipe_execution_preview(d, kRecipeFrame);
  ASSERT_FALSE(p.has_value());
  // The preview hands on the same error as the validation, so a caller can treat both alike.
  EXPECT_EQ(p.error(), r.error());
}

// ---------------------------------------------------------------------------
// Execution preview

Lines indented(const Lines& lines) {
  Lines out;
  for (const auto& l : lines) out.push_back("   " + l);
  return out;
}

TEST(BuildRecipeExecutionPreview, SummaryLinesOfAReadyRecipe) {
  const auto p = preview(ready_recipe());
  EXPECT_EQ(p.severity, RecipeExecutionPreviewSeverity::Ready);
  ASSERT_EQ(p.steps.size(), 4u);
  // The step index counts from zero, while the summary numbers the same step "3." for the reader.
  EXPECT_EQ(p.steps[2].step_index, 2u);
  EXPECT_EQ(p.steps[2].step_type, WorkflowStepType::Measure);
  EXPECT_EQ(p.steps[2].title, "Run measurements");
  EXPECT_EQ(p.steps[2].status_text, "Ready");
  // Each step gives a numbered title, its indented details and its status. The note about manual
  // definitions appears twice: once in the head of the summary and once inside the measure step.
  Lines want = {
      "Execution preview: Ready",
      "Steps: 4",
      "Next action: Run Workflow.",
      "Manual measurement definitions are stored, but Run Workflow does not replay manual pointer input.",
      "1. Capture current frame",
      "   Recipe capture size: 640 × 480",
      "   Current frame size: 640 × 480",
      "   Requested resolution: 640 × 480",
      "   Status: Ready",
      "2. Inspect / compare",
      "   ROI definitions: 1",
      "   Reference: raw Available | annotated Available | metadata Available",
      "   Difference: limit 5.000% | pixel threshold 30 | noise reduction Off",
      "   Alignment: Disabled | global ±40 px @ 0.60 | local Disabled ±8 px @ 0.70",
      "   Status: Ready",
      "3. Run measurements",
      "   Manual items: 1",
      "   Manual tools: Line",
      "   Manual measurement definitions are stored, but Run Workflow does not replay manual pointer input.",
      "   Auto Measurement: 1 enabled / 1 total",
      "   Calibration: Available | quality Good - Calibration line length is good.",
  };
  // The shared tool lines are stored without indentation, the form used by the setup summary, and
  // are indented only for this comparison.
  const Lines tool_lines = indented(kReadyToolLines);
  want.insert(want.end(), tool_lines.begin(), tool_lines.end());
  const Lines rest = {
      "   Workflow executes enabled Auto Measurement tools; batch detail: batch_tool_results.csv.",
      "   Status: Ready",
      "4. Save report outputs",
      "   PDF: Enabled",
      "   CSV: Enabled",
      "   Annotated image: Disabled",
      "   Status: Ready",
      "Execution: Supported workflow steps can run via Run Workflow.",
  };
  want.insert(want.end(), rest.begin(), rest.end());
  EXPECT_EQ(p.summary_lines, want);
}

TEST(BuildRecipeExecutionPreview, NoStepsIsBlocked) {
  RecipeDraft d = ready_recipe();
  d.workflow_steps.clear();
  // Removes the manual measurements as well, so that the note about them does not appear among the
  // head lines.
  d.manual_measurement.measurements.clear();
  const auto p = preview(d);
  // The empty workflow is only a warning in the validation, but a preview without steps is blocked
  // because there is nothing to run. The closing line about execution is printed even then.
  EXPECT_EQ(p.severity, RecipeExecutionPreviewSeverity::Blocked);
  EXPECT_TRUE(p.steps.empty());
  EXPECT_EQ(p.summary_lines, (Lines{"Execution preview: Blocked", "Steps: 0",
                                    "Configure Inspection or Measurement before running.",
                                    "Execution: Supported workflow steps can run via Run Workflow."}));
}

TEST(BuildRecipeExecutionPreview, GeneralWarningsReachTheOverallSeverity) {
  RecipeDraft d = ready_recipe();
  d.mode = RecipeMode::Draft;
  // Keeps two steps that have no issues of their own, so the only possible source of the overall
  // warning is the Draft mode.
  d.workflow_steps = {WorkflowStepType::Capture, WorkflowStepType::Report};
  const auto p = preview(d);
  ASSERT_EQ(p.steps.size(), 2u);
  EXPECT_EQ(p.steps[0].severity, RecipeExecutionPreviewSeverity::Ready);
  EXPECT_EQ(p.steps[1].severity, RecipeExecutionPreviewSeverity::Ready);
  // The warning has the category General and belongs to no step. The overall severity must
  // therefore be taken from the issues too, and not just from the steps, which are both Ready.
  EXPECT_EQ(p.severity, RecipeExecutionPreviewSeverity::Warning);
  EXPECT_EQ(p.summary_lines[2], "Next action: Review warnings, then run if acceptable.");
}

TEST(BuildRecipeExecutionPreview, RepeatedStepsGetTheirOwnIndexAndTheSameIssues) {
  RecipeDraft d = ready_recipe();
  // The same step twice: issues are matched to steps by their type, so both entries must show the
  // mismatch.
  d.workflow_steps = {WorkflowStepType::Capture, WorkflowStepType::Capture};
  d.manual_measurement.calibration.reset();  // no calibration warning at the other size
  const auto p = preview(d, Size{1280, 720});
  ASSERT_EQ(p.steps.size(), 2u);
  // The issue message follows the ordinary details and has its severity in front. The lines have
  // no indentation here, since that is added only in the summary.
  const Lines details = {"Recipe capture size: 640 × 480", "Current frame size: 1280 × 720",
                         "Requested resolution: 640 × 480",
                         "Warning: Current frame 1280 × 720 differs from recipe capture 640 × 480."};
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(p.steps[i].step_index, i);
    EXPECT_EQ(p.steps[i].detail_lines, details);
    EXPECT_EQ(p.steps[i].severity, RecipeExecutionPreviewSeverity::Warning);
    EXPECT_EQ(p.steps[i].status_text, "Warning");
  }
  EXPECT_EQ(p.severity, RecipeExecutionPreviewSeverity::Warning);
  // The head takes indexes 0 to 3, including the note about manual definitions. The first step
  // then fills 4 to 9: the title, four details and the status. The second starts at 10 and ends
  // with its status at 15.
  EXPECT_EQ(p.summary_lines[4], "1. Capture current frame");
  EXPECT_EQ(p.summary_lines[10], "2. Capture current frame");
  EXPECT_EQ(p.summary_lines[15], "   Status: Warning");
}

TEST(BuildRecipeExecutionPreview, BlockedStepTakesTheFirstNextActionOfAnySeverity) {
  RecipeDraft d = ready_recipe();
  // Gives the first step a warning, while the tool type below makes the third step fail.
  d.capture.enabled = false;
  tool(d).tool_type = AutoMeasurementToolType::EdgeAngle;
  const auto p = preview(d);
  ASSERT_EQ(p.steps.size(), 4u);
  EXPECT_EQ(p.steps[0].severity, RecipeExecutionPreviewSeverity::Warning);
  EXPECT_EQ(p.steps[2].severity, RecipeExecutionPreviewSeverity::Blocked);
  EXPECT_EQ(p.steps[2].status_text, "Blocked");
  // The failed message is the last detail line, after the ordinary details of the step.
  EXPECT_EQ(p.steps[2].detail_lines.back(),
            "Failed: Auto Measurement tool 'Tool tool-1' uses Automatic Angle, which is not supported.");
  // One blocked step is enough to block the whole preview, whatever the severity of the others.
  EXPECT_EQ(p.severity, RecipeExecutionPreviewSeverity::Blocked);
  EXPECT_EQ(p.summary_lines[0], "Execution preview: Blocked");
  // The advice belongs to the capture warning, the first issue in the list, and not to the tool
  // that blocks the run. In a blocked preview it is printed without the "Next action:" prefix.
  EXPECT_EQ(p.summary_lines[2], "Enable Capture before running a camera workflow.");
}

TEST(BuildRecipeExecutionPreview, MeasureStepListsEveryTool) {
  RecipeDraft d = ready_recipe();
  AutoMeasurementTool a = test::edge_tool("a");
  a.enabled = false;
  // Placed before the ready tool to show that tools are listed in stored order, the disabled one
  // included.
  d.auto_measurement.tools.insert(d.auto_measurement.tools.begin(), a);
  d.workflow_steps = {WorkflowStepType::Measure};
  const auto p = preview(d);
  ASSERT_EQ(p.steps.size(), 1u);
  // The disabled tool counts towards the total of 2 but not as enabled, and takes a single line
  // before the full details of the other tool.
  Lines want = {"Manual items: 1", "Manual tools: Line",
                "Manual measurement definitions are stored, but Run Workflow does not replay manual pointer input.",
                "Auto Measurement: 1 enabled / 2 total",
                "Calibration: Available | quality Good - Calibration line length is good.", "Tool a: Disabled"};
  want.insert(want.end(), kReadyToolLines.begin(), kReadyToolLines.end());
  want.push_back("Workflow executes enabled Auto Measurement tools; batch detail: batch_tool_results.csv.");
  EXPECT_EQ(p.steps[0].detail_lines, want);
}

TEST(BuildRecipeExecutionPreview, InspectStepWithoutReference) {
  RecipeDraft d = ready_recipe();
  d.inspection.reference.reset();
  // With this one step the issue can only appear here, and the first step is the one to look at.
  d.workflow_steps = {WorkflowStepType::Inspect};
  const auto p = preview(d);
  ASSERT_EQ(p.steps.size(), 1u);
  // Without a reference all three assets read Missing, and the line itself is kept. The failed
  // issue follows as the last detail.
  EXPECT_EQ(p.steps[0].detail_lines,
            (Lines{"ROI definitions: 1", "Reference: raw Missing | annotated Missing | metadata Missing",
                   "Difference: limit 5.000% | pixel threshold 30 | noise reduction Off",
                   "Alignment: Disabled | global ±40 px @ 0.60 | local Disabled ±8 px @ 0.70",
                   "Failed: Reference image is not available in the recipe."}));
  EXPECT_EQ(p.steps[0].severity, RecipeExecutionPreviewSeverity::Blocked);
  EXPECT_EQ(p.summary_lines[2], "Capture a reference image for this recipe.");
}

TEST(BuildRecipeExecutionPreview, RunnableInspectionLineIgnoresTheIssues) {
  RecipeDraft d = ready_recipe();
  // The only tool is disabled, so the measure step has to explain what this means for the run.
  tool(d).enabled = false;
  d.inspection.reference->metadata_relative_path.reset();  // a failed inspection issue
  const auto p = preview(d);
  ASSERT_EQ(p.steps.size(), 4u);
  // The step line looks at the inspection definition and not at the issues, so it is printed
  // although the incomplete reference bundle has failed. The setup summary drops the same line in
  // that case.
  EXPECT_TRUE(test::has_line(p.steps[2].detail_lines,
                             "No Auto Measurement tool is enabled; the runnable inspection branch is not affected."));
  // The validation does take the failed inspection into account and raises its warning, so both
  // lines stand in the same step.
  EXPECT_TRUE(test::has_line(p.steps[2].detail_lines, "Warning: No enabled Auto Measurement tools."));
}

}  // namespace
}  // namespace orvanel
