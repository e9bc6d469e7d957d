/*
 * Declares the value structs of a Recipe and the tables that give them their JSON form. Tools with
 * their search areas and limits, together with the capture, inspection, manual measurement and
 * report sections, make up `RecipeDraft`; a document wraps the draft for storage, a save request
 * carries it in, and a summary reduces it to a list item. The validation and preview records at
 * the end describe judgements about a Recipe and are not part of the draft. Several section types
 * are taken over from the Project records, so a change to those reaches the Recipe's JSON too. On
 * and off switches exist at several levels and no type keeps them in agreement.
 */
#pragma once

// Recipe records: the auto-measurement tool configuration (search ROI, edge
// settings, tolerance and the tool itself), the step definitions, the Recipe
// document with its save request and list item, and the validation and
// execution-preview verdicts.
//
// The records check no ranges or relations: an empty tool id, duplicate ids or
// a selection naming no tool read and write unchanged; the Recipe rules judge
// them. The compact form of these records is part of the hashed workflow
// configuration, so key order and number forms are fixed by the declarations.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvanel/json/mapping.hpp"
#include "orvanel/records/common.hpp"
#include "orvanel/records/project.hpp"

namespace orvanel {

// ---------------------------------------------------------------------------
// Search ROI, edge settings and tolerance

enum class AutoMeasurementDirection { Horizontal, Vertical, Any };

// `Any` has the value 0 here, whereas in the direction enumeration above 0 is `Horizontal`.
// Members of both types are therefore initialised by name and not with empty braces.
enum class AutoMeasurementEdgePolarity { Any, DarkToLight, LightToDark };

// The kind of tool a Search ROI rectangle was drawn for.
enum class AutoMeasurementSearchRoiType { EdgeDistance, Circle, EdgeAngle, RectangleWidthHeight };

// Choosing `FullFrame` does not clear the rectangle stored beside it, so the drawn area is still
// there after switching back.
enum class AutoMeasurementSearchAreaMode { SearchRoi, FullFrame };

// One of several separate switches for judging a value: a tool can be set to `ToleranceCheck`
// while its tolerance is absent or has `enabled` false. Code that judges has to handle these
// combinations.
enum class AutoMeasurementEvaluationMode { MeasureOnly, ToleranceCheck };

// Two ways to state the same kind of span: a target of 10.0 with plus 0.2 and minus 0.1 describes
// what `MinMax` states directly as 9.9 to 10.2.
enum class AutoMeasurementToleranceMode { TargetPlusMinus, MinMax };

// Where a tool looks: one axis-aligned rectangle of the frame.
struct AutoMeasurementSearchRoi {
  std::string id;
  std::string name;
  // There are fewer kinds here than tool types: `Width`, `Height` and `Gap` have no kind of their
  // own, and the circle is named differently. The two enumerations cannot be cast into each other.
  AutoMeasurementSearchRoiType roi_type = AutoMeasurementSearchRoiType::EdgeDistance;
  Roi rect;
  // Prevails over the tool's direction unless it is Any.
  AutoMeasurementDirection direction = AutoMeasurementDirection::Any;
  // The tool has a polarity as well. The two are stored separately, and changing one leaves the
  // other as it is.
  AutoMeasurementEdgePolarity polarity = AutoMeasurementEdgePolarity::Any;
  // Separate from the `enabled` of the tool that holds this area, and off until set.
  bool enabled = false;
  AutoMeasurementSearchAreaMode search_area_mode = AutoMeasurementSearchAreaMode::SearchRoi;
  // Points back to a tool by id although the area is already held inside one. Copying a tool under
  // a new id copies this value unchanged, so it would still name the old tool.
  std::string linked_tool_id;  // required; "" is a value
  // Optional, unlike the times of the documents: absent means no time was recorded, which is not
  // the same as 0.
  std::optional<std::uint64_t> created_at_ms;
  std::optional<std::uint64_t> updated_at_ms;
  bool operator==(const AutoMeasurementSearchRoi&) const = default;
};

// How edge points are found.
struct AutoMeasurementEdgeSettings {
  // Limited to 0 to 255 by its type. The zeros and false values in this struct are C++ initial
  // values, not suggested settings, and the JSON table supplies no others.
  std::uint8_t threshold = 0;
  bool smoothing_enabled = false;
  std::uint32_t maximum_edge_points = 0;
  double edge_band_ratio = 0.0;
  std::uint32_t minimum_edge_points_per_band = 0;
  bool operator==(const AutoMeasurementEdgeSettings&) const = default;
};

// The limits a measured value is judged against. All five limits are kept
// whatever the mode; `mode` only selects which of them apply.
struct AutoMeasurementTolerance {
  // Present but disabled is a state of its own: the limits stay stored, whereas removing the
  // optional on the tool would lose them.
  bool enabled = false;
  AutoMeasurementToleranceMode mode = AutoMeasurementToleranceMode::TargetPlusMinus;
  // The limits are optional so that a limit of 0.0 can be told from one that was not given. Test
  // for a value before reading any of them, whichever mode is selected.
  std::optional<double> target_value;
  std::optional<double> tolerance_plus;
  std::optional<double> tolerance_minus;
  std::optional<double> minimum_value;
  std::optional<double> maximum_value;
  // Plain text to this type, so other strings are held as well and comparison is exact: "MM" does
  // not equal "mm".
  std::string unit;  // "px" or "mm"
  bool operator==(const AutoMeasurementTolerance&) const = default;
};

// ---------------------------------------------------------------------------
// Tool configuration

enum class AutoMeasurementToolType { EdgeDistance, Width, Height, Gap, CircleDiameter, EdgeAngle, RectangleWidthHeight };

// One automatic measurement tool of a Recipe.
struct AutoMeasurementTool {
  // The value that `selected_tool_id` and `linked_tool_id` refer to. Changing it means updating
  // both, since neither follows by itself.
  std::string id;
  std::string name;
  // Decides which of the tolerances below applies. Changing the type does not clear the others, so
  // earlier limits stay in the record and in its JSON.
  AutoMeasurementToolType tool_type = AutoMeasurementToolType::EdgeDistance;
  bool enabled = false;
  // A tool without a search area can be represented, so check for a value before using the
  // rectangle or the direction inside it.
  std::optional<AutoMeasurementSearchRoi> search_roi;
  AutoMeasurementEdgeSettings edge_settings;
  // Acts as the fallback for the search area's direction. With `Vertical` here, an area set to
  // `Horizontal` gives horizontal, and an area set to `Any` gives vertical. If both are `Any`, the
  // direction stays open.
  AutoMeasurementDirection direction = AutoMeasurementDirection::Any;
  AutoMeasurementEdgePolarity polarity = AutoMeasurementEdgePolarity::Any;
  AutoMeasurementEvaluationMode evaluation_mode = AutoMeasurementEvaluationMode::MeasureOnly;
  std::optional<AutoMeasurementTolerance> tolerance;         // single-value tool types
  std::optional<AutoMeasurementTolerance> width_tolerance;   // RectangleWidthHeight
  std::optional<AutoMeasurementTolerance> height_tolerance;  // RectangleWidthHeight
  bool operator==(const AutoMeasurementTool&) const = default;
};

// The tools of a Recipe, in their significant order, and the selected one.
struct AutoMeasurementConfiguration {
  // Equality compares the tools in sequence, so the same tools in another order make a different
  // configuration and a different compact form.
  std::vector<AutoMeasurementTool> tools;
  // Holds an id instead of an index, so it stays right when tools are reordered. It is also
  // written to the compact form, which therefore changes with the selection even if no tool does.
  std::optional<std::string> selected_tool_id;
  bool operator==(const AutoMeasurementConfiguration&) const = default;
};

// ---------------------------------------------------------------------------
// Step definitions

// The frame a Recipe works on.
struct CaptureDefinition {
  bool enabled = false;
  std::string requested_resolution;  // display text, "" allowed
  Size frame_size;                   // the size the ROIs and the reference refer to
  bool operator==(const CaptureDefinition&) const = default;
};

// The inspection ROIs, the reference image and the comparison settings.
struct InspectionDefinition {
  bool enabled = false;
  std::vector<NamedRoi> rois;
  std::optional<ReferenceAsset> reference;
  // Same type as `ProjectDraft::reference_comparison`, but under another member name and another
  // JSON key. Copy the value between the two, not the JSON object around it.
  ReferenceComparisonSettings comparison;
  std::optional<BrightnessInspectionSettings> brightness_rule;
  // Not optional: alignment is switched off through its own flag, and its other values stay
  // stored.
  AlignmentSettings alignment;
  bool operator==(const InspectionDefinition&) const = default;
};

// The stored manual measurement definitions and the Recipe's calibration.
struct ManualMeasurementConfiguration {
  bool enabled = false;
  std::vector<ManualMeasurementDefinition> measurements;
  // In a Recipe the calibration belongs to this section, while a `ProjectDraft` keeps it at the
  // top level. Code that turns one into the other has to move it.
  std::optional<CalibrationInfo> calibration;
  bool operator==(const ManualMeasurementConfiguration&) const = default;
};

// Which report outputs a run writes.
struct ReportDefinition {
  // Kept apart from the three output flags, so a report can be enabled with no output chosen, and
  // outputs can stay chosen while the report is disabled.
  bool enabled = false;
  bool include_pdf = false;
  bool include_csv = false;
  bool include_annotated_image = false;
  bool operator==(const ReportDefinition&) const = default;
};

// ---------------------------------------------------------------------------
// The Recipe document

enum class RecipeMode { Draft, Inspection, Measurement, Mixed };

// `Measure` has no single section behind it, because the draft keeps manual and automatic
// measurements in two separate members.
enum class WorkflowStepType { Capture, Inspect, Measure, Report };

// What a Recipe automates; decided by the Recipe rules, written in the list
// item only.
enum class RecipeAutomationRole {
  // First in the list and also the initial value in `RecipeSummary`, so an item whose role was
  // never filled in looks like an empty Recipe.
  Empty,
  InspectionAutomation,
  AutoMeasurementAutomation,
  MixedAutomation,
  ManualMeasurementLegacy,
};

// The editable content of a Recipe. Its compact form is hashed into the
// workflow configuration fingerprint: keep the declarations stable.
struct RecipeDraft {
  std::string name;
  // `Draft` is one of the modes and has nothing to do with the name of this struct: a Recipe in
  // any mode has its content in a `RecipeDraft`.
  RecipeMode mode = RecipeMode::Draft;
  // Free text such as this and the notes is part of the compact form too, so rewording it changes
  // that form without touching any step.
  std::string description;
  std::string notes;
  // Independent of the `enabled` flags of the sections below. A list with `Inspect` in it can
  // stand beside a disabled inspection, and an enabled section may have no step. A type may occur
  // twice, so do not treat the list as a set.
  std::vector<WorkflowStepType> workflow_steps;  // run order; repeats allowed
  CaptureDefinition capture;
  InspectionDefinition inspection;
  ManualMeasurementConfiguration manual_measurement;
  AutoMeasurementConfiguration auto_measurement;
  ReportDefinition report;
  bool operator==(const RecipeDraft&) const = default;
};

// A stored Recipe (`recipe.json`) and the Recipe that commands exchange.
// `schema_version` reads as any u32; the storage requires 1.
struct RecipeDocument {
  // A default-built document holds 0, which does not meet the storage's requirement, so the
  // version has to be set before storing.
  std::uint32_t schema_version = 0;
  std::string recipe_id;
  std::uint64_t revision = 0;
  std::uint64_t created_at_ms = 0;
  std::uint64_t updated_at_ms = 0;
  std::string software_version;
  RecipeDraft draft;
  // Includes revision, times and software version, so two saves of the same content compare
  // unequal. Compare `draft` to find out whether the content changed.
  bool operator==(const RecipeDocument&) const = default;
};

// The argument of a Recipe save: no id saves a new Recipe.
struct RecipeSaveRequest {
  std::optional<std::string> recipe_id;
  // Absent means no expectation was stated, which is different from expecting revision 0. It
  // relates to `RecipeDocument::revision`.
  std::optional<std::uint64_t> expected_revision;
  RecipeDraft draft;
  bool operator==(const RecipeSaveRequest&) const = default;
};

// One item of the Recipe list.
struct RecipeSummary {
  // Carries the `unreadable:` prefix when the item stands for an unreadable folder: `abc` gives
  // `unreadable:abc`. Such a value names no stored Recipe.
  std::string recipe_id;
  std::string name;
  RecipeMode mode = RecipeMode::Draft;
  // Has no counterpart in `RecipeDocument`, so it has to be worked out for the list and cannot be
  // copied from the stored record. This struct, unlike `ProjectSummary`, declares no `from` that
  // would do it.
  RecipeAutomationRole automation_role = RecipeAutomationRole::Empty;
  std::uint64_t revision = 0;
  std::uint64_t updated_at_ms = 0;
  Size frame_size;
  std::uint32_t inspection_roi_count = 0;
  bool has_reference = false;
  // Manual and automatic measurements are counted apart, so a total needs both members.
  std::uint32_t manual_measurement_count = 0;
  std::uint32_t auto_measurement_tool_count = 0;
  // Tells zero counts that describe a Recipe from zero counts that only mean nothing could be
  // read.
  bool unreadable = false;

  // The item standing for a Recipe folder whose document cannot be read.
  // `folder_name` is the raw bytes of the folder's name; invalid UTF-8 in it
  // becomes U+FFFD in both the id ("unreadable:" + name) and `name`.
  static RecipeSummary unreadable_folder(std::string_view folder_name);

  bool operator==(const RecipeSummary&) const = default;
};

// ---------------------------------------------------------------------------
// Validation and execution preview. Read back only by the streaming readers
// (stored workflow run results). Equality is ordered and structural: lists
// compare element by element in order, and an absent next action differs
// from an empty one.

enum class RecipeValidationSeverity { Passed, Warning, Failed };

// Wider than the step types: `General` and `Calibration` have no workflow step of their own, so an
// issue cannot always be attached to a step.
enum class RecipeValidationCategory { General, Capture, Inspection, Measurement, Calibration, Report };

// Runs parallel to the validation severity but is a separate type with no implicit conversion.
// Only the middle level shares its name, so translate the levels by name.
enum class RecipeExecutionPreviewSeverity { Ready, Warning, Blocked };

struct RecipeValidationIssue {
  // Starts as `Passed`, so an issue built without setting its severity reads as no problem.
  RecipeValidationSeverity severity = RecipeValidationSeverity::Passed;
  RecipeValidationCategory category = RecipeValidationCategory::General;
  std::string code;
  std::string message;
  std::optional<std::string> next_action;  // "" is a present, empty action
  bool operator==(const RecipeValidationIssue&) const = default;
};

// The overall severity is a stored value and is not computed from the list: a result can say
// `Passed` and still hold a `Failed` issue. Code that adds an issue has to update the overall
// severity as well.
struct RecipeValidationResult {
  RecipeValidationSeverity severity = RecipeValidationSeverity::Passed;
  std::vector<RecipeValidationIssue> issues;
  std::vector<std::string> summary_lines;
  bool operator==(const RecipeValidationResult&) const = default;
};

// Describes one workflow step for display. Its severity is its own and does not feed the overall
// one by itself.
struct RecipeExecutionPreviewStep {
  // The index, not the type, identifies the step, because types can repeat: in capture, measure,
  // capture, the first and last entries share a type and differ only in position.
  std::uint32_t step_index = 0;  // position in the Recipe's workflow steps
  WorkflowStepType step_type = WorkflowStepType::Capture;
  std::string title;
  std::vector<std::string> detail_lines;
  RecipeExecutionPreviewSeverity severity = RecipeExecutionPreviewSeverity::Ready;
  std::string status_text;
  bool operator==(const RecipeExecutionPreviewStep&) const = default;
};

// A default-built preview says `Ready` and has no steps. Whoever builds one has to lower the
// severity when a step is blocked, since nothing here derives it.
struct RecipeExecutionPreview {
  RecipeExecutionPreviewSeverity severity = RecipeExecutionPreviewSeverity::Ready;
  std::vector<RecipeExecutionPreviewStep> steps;
  std::vector<std::string> summary_lines;
  bool operator==(const RecipeExecutionPreview&) const = default;
};

}  // namespace orvanel

namespace orvanel::json {

// Declares no `forms`, in contrast to the write-only role enumeration further down, as this one is
// needed for reading too.
template <>
struct Enum<AutoMeasurementDirection> {
  static constexpr std::string_view name = "AutoMeasurementDirection";
  // Each entry holds the enumerator, its JSON text and its variant name. The array takes its
  // length from the entries, so adding one needs no count to be changed.
  static constexpr std::array values = {
      EnumValue<AutoMeasurementDirection>{AutoMeasurementDirection::Horizontal, "horizontal", "Horizontal"},
      EnumValue<AutoMeasurementDirection>{AutoMeasurementDirection::Vertical, "vertical", "Vertical"},
      EnumValue<AutoMeasurementDirection>{AutoMeasurementDirection::Any, "any", "Any"},
  };
};

// The text `any` is also used for the direction. That causes no clash, since the type of the
// member decides which table applies.
template <>
struct Enum<AutoMeasurementEdgePolarity> {
  static constexpr std::string_view name = "AutoMeasurementEdgePolarity";
  static constexpr std::array values = {
      EnumValue<AutoMeasurementEdgePolarity>{AutoMeasurementEdgePolarity::Any, "any", "Any"},
      EnumValue<AutoMeasurementEdgePolarity>{AutoMeasurementEdgePolarity::DarkToLight, "dark-to-light",
                                             "DarkToLight"},
      EnumValue<AutoMeasurementEdgePolarity>{AutoMeasurementEdgePolarity::LightToDark, "light-to-dark",
                                             "LightToDark"},
  };
};

// The circle is `circle` here but `circle-diameter` in the tool type table, although the other
// three texts are the same in both. The texts of the two tables are not interchangeable.
template <>
struct Enum<AutoMeasurementSearchRoiType> {
  static constexpr std::string_view name = "AutoMeasurementSearchRoiType";
  static constexpr std::array values = {
      EnumValue<AutoMeasurementSearchRoiType>{AutoMeasurementSearchRoiType::EdgeDistance, "edge-distance",
                                              "EdgeDistance"},
      EnumValue<AutoMeasurementSearchRoiType>{AutoMeasurementSearchRoiType::Circle, "circle", "Circle"},
      EnumValue<AutoMeasurementSearchRoiType>{AutoMeasurementSearchRoiType::EdgeAngle, "edge-angle", "EdgeAngle"},
      EnumValue<AutoMeasurementSearchRoiType>{AutoMeasurementSearchRoiType::RectangleWidthHeight,
                                              "rectangle-width-height", "RectangleWidthHeight"},
  };
};

template <>
struct Enum<AutoMeasurementSearchAreaMode> {
  static constexpr std::string_view name = "AutoMeasurementSearchAreaMode";
  static constexpr std::array values = {
      EnumValue<AutoMeasurementSearchAreaMode>{AutoMeasurementSearchAreaMode::SearchRoi, "search-roi", "SearchRoi"},
      EnumValue<AutoMeasurementSearchAreaMode>{AutoMeasurementSearchAreaMode::FullFrame, "full-frame", "FullFrame"},
  };
};

template <>
struct Enum<AutoMeasurementEvaluationMode> {
  static constexpr std::string_view name = "AutoMeasurementEvaluationMode";
  static constexpr std::array values = {
      EnumValue<AutoMeasurementEvaluationMode>{AutoMeasurementEvaluationMode::MeasureOnly, "measure-only",
                                               "MeasureOnly"},
      EnumValue<AutoMeasurementEvaluationMode>{AutoMeasurementEvaluationMode::ToleranceCheck, "tolerance-check",
                                               "ToleranceCheck"},
  };
};

// Selects between limits that are written side by side, so changing this text in a stored tool
// discards none of them.
template <>
struct Enum<AutoMeasurementToleranceMode> {
  static constexpr std::string_view name = "AutoMeasurementToleranceMode";
  static constexpr std::array values = {
      EnumValue<AutoMeasurementToleranceMode>{AutoMeasurementToleranceMode::TargetPlusMinus, "target-plus-minus",
                                              "TargetPlusMinus"},
      EnumValue<AutoMeasurementToleranceMode>{AutoMeasurementToleranceMode::MinMax, "min-max", "MinMax"},
  };
};

// Has one entry for each of the seven tool types. Keep it that way when adding a type, or the new
// value has no JSON text.
template <>
struct Enum<AutoMeasurementToolType> {
  static constexpr std::string_view name = "AutoMeasurementToolType";
  static constexpr std::array values = {
      EnumValue<AutoMeasurementToolType>{AutoMeasurementToolType::EdgeDistance, "edge-distance", "EdgeDistance"},
      EnumValue<AutoMeasurementToolType>{AutoMeasurementToolType::Width, "width", "Width"},
      EnumValue<AutoMeasurementToolType>{AutoMeasurementToolType::Height, "height", "Height"},
      EnumValue<AutoMeasurementToolType>{AutoMeasurementToolType::Gap, "gap", "Gap"},
      EnumValue<AutoMeasurementToolType>{AutoMeasurementToolType::CircleDiameter, "circle-diameter",
                                         "CircleDiameter"},
      EnumValue<AutoMeasurementToolType>{AutoMeasurementToolType::EdgeAngle, "edge-angle", "EdgeAngle"},
      EnumValue<AutoMeasurementToolType>{AutoMeasurementToolType::RectangleWidthHeight, "rectangle-width-height",
                                         "RectangleWidthHeight"},
  };
};

// The tool records are read from value trees only (stored Recipes and command
// arguments); their enumerations are also read by the streaming readers of
// the result records that carry them.

template <>
struct Record<AutoMeasurementSearchRoi> {
  static constexpr std::string_view name = "AutoMeasurementSearchRoi";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  // `linkedToolId` is a plain string and has no default, while the two times are optional members
  // and so can be absent in the struct.
  static constexpr auto fields = std::tuple{
      field("id", &AutoMeasurementSearchRoi::id),
      field("name", &AutoMeasurementSearchRoi::name),
      field("roiType", &AutoMeasurementSearchRoi::roi_type),
      field("rect", &AutoMeasurementSearchRoi::rect),
      field("direction", &AutoMeasurementSearchRoi::direction),
      field("polarity", &AutoMeasurementSearchRoi::polarity),
      field("enabled", &AutoMeasurementSearchRoi::enabled),
      field("searchAreaMode", &AutoMeasurementSearchRoi::search_area_mode),
      field("linkedToolId", &AutoMeasurementSearchRoi::linked_tool_id),
      field("createdAtMs", &AutoMeasurementSearchRoi::created_at_ms),
      field("updatedAtMs", &AutoMeasurementSearchRoi::updated_at_ms),
  };
};
extern template struct Codec<AutoMeasurementSearchRoi>;

template <>
struct Record<AutoMeasurementEdgeSettings> {
  static constexpr std::string_view name = "AutoMeasurementEdgeSettings";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  // `edgeBandRatio` is a floating-point value inside the hashed configuration, so even a tiny
  // difference in it can give a different text.
  static constexpr auto fields = std::tuple{
      field("threshold", &AutoMeasurementEdgeSettings::threshold),
      field("smoothingEnabled", &AutoMeasurementEdgeSettings::smoothing_enabled),
      field("maximumEdgePoints", &AutoMeasurementEdgeSettings::maximum_edge_points),
      field("edgeBandRatio", &AutoMeasurementEdgeSettings::edge_band_ratio),
      field("minimumEdgePointsPerBand", &AutoMeasurementEdgeSettings::minimum_edge_points_per_band),
  };
};
extern template struct Codec<AutoMeasurementEdgeSettings>;

template <>
struct Record<AutoMeasurementTolerance> {
  static constexpr std::string_view name = "AutoMeasurementTolerance";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  // `mode` stands beside all five limits, so a reader has to look at it before deciding which of
  // the limits matter.
  static constexpr auto fields = std::tuple{
      field("enabled", &AutoMeasurementTolerance::enabled),
      field("mode", &AutoMeasurementTolerance::mode),
      field("targetValue", &AutoMeasurementTolerance::target_value),
      field("tolerancePlus", &AutoMeasurementTolerance::tolerance_plus),
      field("toleranceMinus", &AutoMeasurementTolerance::tolerance_minus),
      field("minimumValue", &AutoMeasurementTolerance::minimum_value),
      field("maximumValue", &AutoMeasurementTolerance::maximum_value),
      field("unit", &AutoMeasurementTolerance::unit),
  };
};
extern template struct Codec<AutoMeasurementTolerance>;

template <>
struct Record<AutoMeasurementTool> {
  static constexpr std::string_view name = "AutoMeasurementTool";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  // The three tolerances have separate keys but share one record type, so a change to the
  // tolerance keys affects all three at once.
  static constexpr auto fields = std::tuple{
      field("id", &AutoMeasurementTool::id),
      field("name", &AutoMeasurementTool::name),
      field("toolType", &AutoMeasurementTool::tool_type),
      field("enabled", &AutoMeasurementTool::enabled),
      field("searchRoi", &AutoMeasurementTool::search_roi),
      field("edgeSettings", &AutoMeasurementTool::edge_settings),
      field("direction", &AutoMeasurementTool::direction),
      field("polarity", &AutoMeasurementTool::polarity),
      field("evaluationMode", &AutoMeasurementTool::evaluation_mode),
      field("tolerance", &AutoMeasurementTool::tolerance),
      field("widthTolerance", &AutoMeasurementTool::width_tolerance),
      field("heightTolerance", &AutoMeasurementTool::height_tolerance),
  };
};
extern template struct Codec<AutoMeasurementTool>;

template <>
struct Record<AutoMeasurementConfiguration> {
  static constexpr std::string_view name = "AutoMeasurementConfiguration";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  // `tools` is a list, and its order carries over into the JSON.
  static constexpr auto fields = std::tuple{
      field("tools", &AutoMeasurementConfiguration::tools),
      field("selectedToolId", &AutoMeasurementConfiguration::selected_tool_id),
  };
};
extern template struct Codec<AutoMeasurementConfiguration>;


// ---------------------------------------------------------------------------
// Step definitions

template <>
struct Record<CaptureDefinition> {
  static constexpr std::string_view name = "CaptureDefinition";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  static constexpr auto fields = std::tuple{
      field("enabled", &CaptureDefinition::enabled),
      field("requestedResolution", &CaptureDefinition::requested_resolution),
      field("frameSize", &CaptureDefinition::frame_size),
  };
};
extern template struct Codec<CaptureDefinition>;

template <>
struct Record<InspectionDefinition> {
  static constexpr std::string_view name = "InspectionDefinition";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  // Uses the keys `comparison` and `brightnessRule`; the Project draft spells the first one
  // `referenceComparison` and the second the same.
  static constexpr auto fields = std::tuple{
      field("enabled", &InspectionDefinition::enabled),
      field("rois", &InspectionDefinition::rois),
      field("reference", &InspectionDefinition::reference),
      field("comparison", &InspectionDefinition::comparison),
      field("brightnessRule", &InspectionDefinition::brightness_rule),
      field("alignment", &InspectionDefinition::alignment),
  };
};
extern template struct Codec<InspectionDefinition>;

template <>
struct Record<ManualMeasurementConfiguration> {
  static constexpr std::string_view name = "ManualMeasurementConfiguration";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  // The list is called `measurements` here and `manualMeasurements` in a Project draft, though the
  // elements have the same record.
  static constexpr auto fields = std::tuple{
      field("enabled", &ManualMeasurementConfiguration::enabled),
      field("measurements", &ManualMeasurementConfiguration::measurements),
      field("calibration", &ManualMeasurementConfiguration::calibration),
  };
};
extern template struct Codec<ManualMeasurementConfiguration>;

template <>
struct Record<ReportDefinition> {
  static constexpr std::string_view name = "ReportDefinition";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  static constexpr auto fields = std::tuple{
      field("enabled", &ReportDefinition::enabled),
      field("includePdf", &ReportDefinition::include_pdf),
      field("includeCsv", &ReportDefinition::include_csv),
      field("includeAnnotatedImage", &ReportDefinition::include_annotated_image),
  };
};
extern template struct Codec<ReportDefinition>;

// ---------------------------------------------------------------------------
// The Recipe document

template <>
struct Enum<RecipeMode> {
  // The text `draft` is a value under the key `mode`. It also occurs as a key in the document and
  // the save request, where it holds the whole content.
  static constexpr std::string_view name = "RecipeMode";
  static constexpr std::array values = {
      EnumValue<RecipeMode>{RecipeMode::Draft, "draft", "Draft"},
      EnumValue<RecipeMode>{RecipeMode::Inspection, "inspection", "Inspection"},
      EnumValue<RecipeMode>{RecipeMode::Measurement, "measurement", "Measurement"},
      EnumValue<RecipeMode>{RecipeMode::Mixed, "mixed", "Mixed"},
  };
};

// The workflow steps are stored as a list of these words in run order, for example capture,
// inspect, report. Changing a word affects stored Recipes and stored previews alike.
template <>
struct Enum<WorkflowStepType> {
  static constexpr std::string_view name = "WorkflowStepType";
  static constexpr std::array values = {
      EnumValue<WorkflowStepType>{WorkflowStepType::Capture, "capture", "Capture"},
      EnumValue<WorkflowStepType>{WorkflowStepType::Inspect, "inspect", "Inspect"},
      EnumValue<WorkflowStepType>{WorkflowStepType::Measure, "measure", "Measure"},
      EnumValue<WorkflowStepType>{WorkflowStepType::Report, "report", "Report"},
  };
};

// Written only. No text output prints these values; the variant names are
// the enumerators' names.
template <>
struct Enum<RecipeAutomationRole> {
  static constexpr std::string_view name = "RecipeAutomationRole";
  // Narrows the codec to writing, which is enough because the role appears only in
  // `RecipeSummary`, itself a write-only record.
  static constexpr unsigned forms = kWriteForms;
  static constexpr std::array values = {
      EnumValue<RecipeAutomationRole>{RecipeAutomationRole::Empty, "empty", "Empty"},
      EnumValue<RecipeAutomationRole>{RecipeAutomationRole::InspectionAutomation, "inspection-automation",
                                      "InspectionAutomation"},
      EnumValue<RecipeAutomationRole>{RecipeAutomationRole::AutoMeasurementAutomation,
                                      "auto-measurement-automation", "AutoMeasurementAutomation"},
      EnumValue<RecipeAutomationRole>{RecipeAutomationRole::MixedAutomation, "mixed-automation",
                                      "MixedAutomation"},
      EnumValue<RecipeAutomationRole>{RecipeAutomationRole::ManualMeasurementLegacy, "manual-measurement-legacy",
                                      "ManualMeasurementLegacy"},
  };
};

template <>
struct Record<RecipeDraft> {
  static constexpr std::string_view name = "RecipeDraft";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  // The order of these entries, not the order of the struct members, sets the order of the keys.
  // Moving an entry changes the compact text, and with it the hash, although every value is the
  // same.
  static constexpr auto fields = std::tuple{
      field("name", &RecipeDraft::name),
      field("mode", &RecipeDraft::mode),
      field("description", &RecipeDraft::description),
      field("notes", &RecipeDraft::notes),
      field("workflowSteps", &RecipeDraft::workflow_steps),
      field("capture", &RecipeDraft::capture),
      field("inspection", &RecipeDraft::inspection),
      field("manualMeasurement", &RecipeDraft::manual_measurement),
      field("autoMeasurement", &RecipeDraft::auto_measurement),
      field("report", &RecipeDraft::report),
  };
};
extern template struct Codec<RecipeDraft>;

template <>
struct Record<RecipeDocument> {
  static constexpr std::string_view name = "RecipeDocument";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  // Revision, times and software version are outside the nested draft, so saving unchanged content
  // again alters the document but not the compact form of the draft.
  static constexpr auto fields = std::tuple{
      field("schemaVersion", &RecipeDocument::schema_version),
      field("recipeId", &RecipeDocument::recipe_id),
      field("revision", &RecipeDocument::revision),
      field("createdAtMs", &RecipeDocument::created_at_ms),
      field("updatedAtMs", &RecipeDocument::updated_at_ms),
      field("softwareVersion", &RecipeDocument::software_version),
      field("draft", &RecipeDocument::draft),
  };
};
extern template struct Codec<RecipeDocument>;

template <>
struct Record<RecipeSaveRequest> {
  static constexpr std::string_view name = "RecipeSaveRequest";
  // Comes in as a command argument and is not written back, hence no write form.
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("recipeId", &RecipeSaveRequest::recipe_id),
      field("expectedRevision", &RecipeSaveRequest::expected_revision),
      field("draft", &RecipeSaveRequest::draft),
  };
};
extern template struct Codec<RecipeSaveRequest>;

// Written only, as the items of the compact Recipe list answer.
template <>
struct Record<RecipeSummary> {
  static constexpr std::string_view name = "RecipeSummary";
  // Limits the codec to compact writing, so neither pretty output nor reading a list item back is
  // among its forms.
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("recipeId", &RecipeSummary::recipe_id),
      field("name", &RecipeSummary::name),
      field("mode", &RecipeSummary::mode),
      field("automationRole", &RecipeSummary::automation_role),
      field("revision", &RecipeSummary::revision),
      field("updatedAtMs", &RecipeSummary::updated_at_ms),
      field("frameSize", &RecipeSummary::frame_size),
      field("inspectionRoiCount", &RecipeSummary::inspection_roi_count),
      field("hasReference", &RecipeSummary::has_reference),
      field("manualMeasurementCount", &RecipeSummary::manual_measurement_count),
      field("autoMeasurementToolCount", &RecipeSummary::auto_measurement_tool_count),
      field("unreadable", &RecipeSummary::unreadable),
  };
};
extern template struct Codec<RecipeSummary>;

// ---------------------------------------------------------------------------
// Validation and execution preview

template <>
struct Enum<RecipeValidationSeverity> {
  // The texts run parallel to the preview severities below, but only `warning` occurs in both
  // tables.
  static constexpr std::string_view name = "RecipeValidationSeverity";
  static constexpr std::array values = {
      EnumValue<RecipeValidationSeverity>{RecipeValidationSeverity::Passed, "passed", "Passed"},
      EnumValue<RecipeValidationSeverity>{RecipeValidationSeverity::Warning, "warning", "Warning"},
      EnumValue<RecipeValidationSeverity>{RecipeValidationSeverity::Failed, "failed", "Failed"},
  };
};

template <>
struct Enum<RecipeValidationCategory> {
  static constexpr std::string_view name = "RecipeValidationCategory";
  static constexpr std::array values = {
      EnumValue<RecipeValidationCategory>{RecipeValidationCategory::General, "general", "General"},
      EnumValue<RecipeValidationCategory>{RecipeValidationCategory::Capture, "capture", "Capture"},
      EnumValue<RecipeValidationCategory>{RecipeValidationCategory::Inspection, "inspection", "Inspection"},
      EnumValue<RecipeValidationCategory>{RecipeValidationCategory::Measurement, "measurement", "Measurement"},
      EnumValue<RecipeValidationCategory>{RecipeValidationCategory::Calibration, "calibration", "Calibration"},
      EnumValue<RecipeValidationCategory>{RecipeValidationCategory::Report, "report", "Report"},
  };
};

template <>
struct Enum<RecipeExecutionPreviewSeverity> {
  static constexpr std::string_view name = "RecipeExecutionPreviewSeverity";
  static constexpr std::array values = {
      EnumValue<RecipeExecutionPreviewSeverity>{RecipeExecutionPreviewSeverity::Ready, "ready", "Ready"},
      EnumValue<RecipeExecutionPreviewSeverity>{RecipeExecutionPreviewSeverity::Warning, "warning", "Warning"},
      EnumValue<RecipeExecutionPreviewSeverity>{RecipeExecutionPreviewSeverity::Blocked, "blocked", "Blocked"},
  };
};

template <>
struct Record<RecipeValidationIssue> {
  static constexpr std::string_view name = "RecipeValidationIssue";
  // Tree reading is left out here and in the three records that follow. Using one of them inside a
  // record read from a value tree would need `kReadTree` added.
  static constexpr unsigned forms = kReadStream | kWriteCompact | kWritePretty;
  // `nextAction` has to keep an absent value apart from an empty string, because equality treats
  // them as different and a result read back should equal the one written.
  static constexpr auto fields = std::tuple{
      field("severity", &RecipeValidationIssue::severity),
      field("category", &RecipeValidationIssue::category),
      field("code", &RecipeValidationIssue::code),
      field("message", &RecipeValidationIssue::message),
      field("nextAction", &RecipeValidationIssue::next_action),
  };
};
extern template struct Codec<RecipeValidationIssue>;

template <>
struct Record<RecipeValidationResult> {
  static constexpr std::string_view name = "RecipeValidationResult";
  // Has to be matched by the mask of `RecipeValidationIssue`: reading a result from a stream also
  // reads its issues that way.
  static constexpr unsigned forms = kReadStream | kWriteCompact | kWritePretty;
  static constexpr auto fields = std::tuple{
      field("severity", &RecipeValidationResult::severity),
      field("issues", &RecipeValidationResult::issues),
      field("summaryLines", &RecipeValidationResult::summary_lines),
  };
};
extern template struct Codec<RecipeValidationResult>;

template <>
struct Record<RecipeExecutionPreviewStep> {
  static constexpr std::string_view name = "RecipeExecutionPreviewStep";
  static constexpr unsigned forms = kReadStream | kWriteCompact | kWritePretty;
  // `stepType` shares its enumeration with the Recipe draft, which is read from value trees, while
  // this record is read from a stream. The enumeration therefore has to serve both kinds of
  // reader.
  static constexpr auto fields = std::tuple{
      field("stepIndex", &RecipeExecutionPreviewStep::step_index),
      field("stepType", &RecipeExecutionPreviewStep::step_type),
      field("title", &RecipeExecutionPreviewStep::title),
      field("detailLines", &RecipeExecutionPreviewStep::detail_lines),
      field("severity", &RecipeExecutionPreviewStep::severity),
      field("statusText", &RecipeExecutionPreviewStep::status_text),
  };
};
extern template struct Codec<RecipeExecutionPreviewStep>;

template <>
struct Record<RecipeExecutionPreview> {
  static constexpr std::string_view name = "RecipeExecutionPreview";
  static constexpr unsigned forms = kReadStream | kWriteCompact | kWritePretty;
  // Each step repeats the key `severity` one level down. The outer one belongs to the whole
  // preview, and both have to be written, as neither is derived when reading.
  static constexpr auto fields = std::tuple{
      field("severity", &RecipeExecutionPreview::severity),
      field("steps", &RecipeExecutionPreview::steps),
      field("summaryLines", &RecipeExecutionPreview::summary_lines),
  };
};
extern template struct Codec<RecipeExecutionPreview>;

}  // namespace orvanel::json
