/*
 * Defines the plain data that passes between the auto-measurement commands and their callers, and
 * tells the JSON mapping how to read or write it. The structs nest downwards: a batch holds tool
 * results, and a tool result holds values with their tolerance results, fit quality, one geometry
 * and diagnostics. The json namespace below gives the enumerations their strings and binds struct
 * members to JSON keys through Enum, Record and VariantRecord specialisations, which serve Codec.
 * Structs and bindings are separate lists, so a new member reaches JSON only once its
 * specialisation has a field for it. There is no shared state.
 */
#pragma once

// Auto-measurement result records: the run request, the batch and tool
// results with their values, tolerance results, fit quality, geometry and
// diagnostics; the repeatability, edge preview and export records.
//
// The records hold data and their JSON forms only; the auto-measurement
// algorithms fill them. Counts that producers derive from list lengths or sums
// go through saturating_u32 / saturating_add_u32 (common.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "orvanel/json/mapping.hpp"
#include "orvanel/records/common.hpp"
#include "orvanel/records/project.hpp"
#include "orvanel/records/recipe.hpp"

namespace orvanel {

// ---------------------------------------------------------------------------
// Status and level enumerations (declaration order is the rating order where
// the algorithms compare them)

enum class AutoMeasurementResultStatus : std::uint8_t {
  // Has the value 0, so it is also what a value-initialised status holds.
  // AutoMeasurementToolResult starts from it until a producer sets the outcome.
  NotRun,
  NotSupported,
  // A measurement without a verdict. Ok and Ng results were measured as well, so a test for this
  // enumerator alone misses them; measured_count of the batch takes in all three.
  Measured,
  Ok,
  Ng,
  Warning,
  Error,
  // Comes last with the value 7, so a numeric comparison ranks it after Error. As it is not the
  // zero value, members that should begin as not evaluated have to name it in their initialiser.
  NotEvaluated,
};

// A larger value is a worse level: Good is 0 and Invalid is 3, so the larger of two levels is the
// worse one. Value-initialising this type gives Good, which is why the members of this type in the
// records below name Invalid as their start.
enum class AutoMeasurementQualityLevel : std::uint8_t { Good, Fair, Poor, Invalid };

// Unknown is 0 and therefore sorts before Good. Code that compares levels has to treat Unknown
// apart if it must not pass for better than Good.
enum class AutoMeasurementConfidenceLevel : std::uint8_t { Unknown, Good, Check, Poor };

// NotEvaluated is 0 and the rest rise from Good at 1 to Poor at 3. The larger of two statuses is
// thus the worse one, and a part that was not evaluated never outweighs one that was: NotEvaluated
// with Warning gives Warning.
enum class AutoMeasurementDiagnosticStatus : std::uint8_t { NotEvaluated, Good, Warning, Poor };

// ---------------------------------------------------------------------------
// Measured values and tolerance results

// How one value fared against the tolerance setting that applies to it.
struct AutoMeasurementToleranceResult {
  // False together with a status of NotEvaluated is the starting state, so an untouched record
  // reads as a value without a tolerance and not as one that passed.
  bool configured = false;
  AutoMeasurementResultStatus status = AutoMeasurementResultStatus::NotEvaluated;
  // Empty when there was no setting to take it from. A setting that exists but is not judged can
  // still leave its mode here, so a mode alone does not mean that the value was judged; check
  // `configured` and `status`.
  std::optional<AutoMeasurementToleranceMode> mode;
  // Empty means no limit on this side, which differs from a limit of 0.0. Test for presence before
  // reading it. A result from not_configured() has no limits even if the setting passed to it
  // holds some.
  std::optional<double> lower_limit;
  std::optional<double> upper_limit;
  std::string unit;
  std::string message;

  // The result of a value that is not judged. `setting` may be null (no
  // applicable tolerance); only its mode and unit are taken.
  static AutoMeasurementToleranceResult not_configured(const AutoMeasurementTolerance* setting);

  // Compares the floating-point members exactly, without a margin. Two empty optionals are equal,
  // an empty one differs from one that holds 0.0, and a NaN in a limit makes the record unequal
  // even to its own copy.
  bool operator==(const AutoMeasurementToleranceResult&) const = default;
};

// One measured quantity of a tool result.
struct AutoMeasurementValue {
  std::string label;
  // The measured length in frame pixels is kept even when millimeters is present, so the raw
  // figure remains available after the conversion.
  double pixels = 0.0;
  std::optional<double> millimeters;  // only with a usable calibration
  // A copy for display and judgement that must agree with `unit`. For instance, 120 pixels at 0.01
  // mm per pixel gives pixels 120, millimeters 1.2, value 1.2 and unit "mm"; without calibration
  // millimeters is empty, value is 120 and unit is "px". The record does not enforce this, so set
  // these members together.
  double value = 0.0;                 // millimeters when present, else pixels
  std::string unit;                   // "mm" or "px"
  // Belongs to this one quantity. A tool result with several values carries a separate tolerance
  // result in each, and these can differ from one another.
  AutoMeasurementToleranceResult tolerance;
  bool operator==(const AutoMeasurementValue&) const = default;
};

// ---------------------------------------------------------------------------
// Fit quality

// Per-edge figures of an edge-pair measurement (edge A first, edge B second).
struct AutoMeasurementEdgePairQuality {
  // Tells a missing edge from one with poor figures. The scores, counts and ratios are plain
  // numbers that start at 0, so a zero alone cannot show whether the edge was found.
  bool edge_a_present = false;
  bool edge_b_present = false;
  double edge_a_score = 0.0;
  double edge_b_score = 0.0;
  std::uint32_t edge_a_point_count = 0;
  std::uint32_t edge_b_point_count = 0;
  double edge_a_outlier_ratio = 0.0;
  double edge_b_outlier_ratio = 0.0;
  bool operator==(const AutoMeasurementEdgePairQuality&) const = default;
};

// How well a tool's detected feature fits. `edge_pair` is left out of the
// JSON form while empty.
struct AutoMeasurementQuality {
  // Starts as Invalid, so a result whose fit was never rated cannot be taken for a good one.
  AutoMeasurementQualityLevel level = AutoMeasurementQualityLevel::Invalid;
  double score = 0.0;
  std::string message;
  std::uint32_t point_count = 0;
  double support_ratio = 0.0;
  // Empty when there is no residual to report. A residual of 0.0 would say that the points lie
  // exactly on the fitted feature, so the two must not be merged.
  std::optional<double> residual_pixels;
  std::optional<double> coverage;
  // Filled for measurements made from two edges. A reader of the JSON form has to expect the key
  // to be missing altogether, not just null.
  std::optional<AutoMeasurementEdgePairQuality> edge_pair;
  bool operator==(const AutoMeasurementQuality&) const = default;
};

// ---------------------------------------------------------------------------
// Result geometry (frame pixels, sub-pixel)

struct AutoMeasurementEdgePoint {
  // The position has fractions of a pixel, so round only when drawing and not when calculating
  // with the points.
  double x = 0.0;
  double y = 0.0;
  double strength = 0.0;
  bool operator==(const AutoMeasurementEdgePoint&) const = default;
};

// A straight edge fitted through edge points.
struct AutoMeasurementCandidateLine {
  // The line is held as two end points. The angle is stored beside them and is not recalculated
  // when an end point changes, so code that moves the line has to update angle_degrees as well.
  double x1 = 0.0;
  double y1 = 0.0;
  double x2 = 0.0;
  double y2 = 0.0;
  double angle_degrees = 0.0;
  double score = 0.0;
  bool operator==(const AutoMeasurementCandidateLine&) const = default;
};

// Nothing to draw.
struct AutoMeasurementNoGeometry {
  // With no members, any two values are equal. Having this type in the variant lets a result
  // without a drawing be a normal value, with no need for an optional around the geometry.
  bool operator==(const AutoMeasurementNoGeometry&) const = default;
};

// The two edges of an edge pair. The lines are left out of the JSON form
// while empty.
struct AutoMeasurementEdgePairGeometry {
  // Needed to read the two positions below, each of which is a single number: the direction
  // decides which frame axis they are measured along.
  AutoMeasurementDirection direction = AutoMeasurementDirection::Horizontal;
  double first_position = 0.0;
  double second_position = 0.0;
  // A line can be missing while the position and the edge points are there, so drawing code has to
  // test each line on its own.
  std::optional<AutoMeasurementCandidateLine> first_edge;
  std::optional<AutoMeasurementCandidateLine> second_edge;
  // The points of the two edges stay in separate lists, in the same A-first order as
  // AutoMeasurementEdgePairQuality. Joining them would lose which edge a point supports.
  std::vector<AutoMeasurementEdgePoint> edge_points_a;
  std::vector<AutoMeasurementEdgePoint> edge_points_b;
  bool operator==(const AutoMeasurementEdgePairGeometry&) const = default;
};

// A fitted circle in frame pixels with the edge points that go with it. The radius is in pixels
// also when the tool's values are given in millimeters, so overlays can be drawn without the
// calibration.
struct AutoMeasurementCircleGeometry {
  double center_x = 0.0;
  double center_y = 0.0;
  double radius_pixels = 0.0;
  std::vector<AutoMeasurementEdgePoint> edge_points;
  bool operator==(const AutoMeasurementCircleGeometry&) const = default;
};

// An upright rectangle given by the positions of its four sides, not by a corner and a size.
// Nothing here orders the sides, so a producer has to keep left at or below right, and top at or
// below bottom in frame coordinates. All four are 0 at the start.
struct AutoMeasurementRectangleGeometry {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
  bool operator==(const AutoMeasurementRectangleGeometry&) const = default;
};

// Tagged by `type` in JSON: "none", "edge-pair", "circle", "rectangle".
using AutoMeasurementGeometry = std::variant<AutoMeasurementNoGeometry, AutoMeasurementEdgePairGeometry,
                                             AutoMeasurementCircleGeometry, AutoMeasurementRectangleGeometry>;

// ---------------------------------------------------------------------------
// ROI and image quality, ROI guidance

struct AutoMeasurementRoiQuality {
  // The overall verdict on the region. The figures below are the evidence for it and are not
  // checked against it, so a changed figure does not change the status.
  AutoMeasurementDiagnosticStatus status = AutoMeasurementDiagnosticStatus::NotEvaluated;
  std::string message;
  std::string reason;
  // The brightness and contrast figures are empty until they are measured. A mean of 0.0 is a real
  // reading of a black region, so it cannot stand for a missing one.
  std::optional<double> brightness_mean;
  std::optional<double> brightness_minimum;
  std::optional<double> brightness_maximum;
  std::optional<double> brightness_range;
  std::optional<double> contrast_score;
  // Optional here although the quality level has an Invalid member: empty says that the edges were
  // not rated, while Invalid is a rating.
  std::optional<AutoMeasurementQualityLevel> edge_quality;
  std::uint32_t edge_point_count = 0;
  bool operator==(const AutoMeasurementRoiQuality&) const = default;
};

// Image figures behind a result, with a status for each aspect and one overall status. The aspects
// are kept apart so that a user can be told which of them caused a poor overall status.
struct AutoMeasurementImageQuality {
  AutoMeasurementDiagnosticStatus status = AutoMeasurementDiagnosticStatus::NotEvaluated;
  std::string message;
  // The four partial statuses start as NotEvaluated, independently of the overall one. Nothing in
  // the record derives the overall status from them, so a producer has to set all five.
  AutoMeasurementDiagnosticStatus brightness_status = AutoMeasurementDiagnosticStatus::NotEvaluated;
  AutoMeasurementDiagnosticStatus contrast_status = AutoMeasurementDiagnosticStatus::NotEvaluated;
  AutoMeasurementDiagnosticStatus edge_strength_status = AutoMeasurementDiagnosticStatus::NotEvaluated;
  AutoMeasurementDiagnosticStatus sharpness_status = AutoMeasurementDiagnosticStatus::NotEvaluated;
  std::optional<double> brightness_mean;
  std::optional<double> near_white_ratio;
  std::optional<double> contrast_standard_deviation;
  std::optional<double> edge_strength;
  std::optional<double> sharpness;
  bool operator==(const AutoMeasurementImageQuality&) const = default;
};

// Hints on how well a region is placed, built like the image quality: an overall status with its
// message, partial statuses, and then the figures. An unevaluated hint stays NotEvaluated and does
// not count as good.
struct AutoMeasurementRoiGuidance {
  AutoMeasurementDiagnosticStatus status = AutoMeasurementDiagnosticStatus::NotEvaluated;
  std::string message;
  AutoMeasurementDiagnosticStatus size_status = AutoMeasurementDiagnosticStatus::NotEvaluated;
  AutoMeasurementDiagnosticStatus boundary_status = AutoMeasurementDiagnosticStatus::NotEvaluated;
  AutoMeasurementDiagnosticStatus coverage_status = AutoMeasurementDiagnosticStatus::NotEvaluated;
  AutoMeasurementDiagnosticStatus shape_status = AutoMeasurementDiagnosticStatus::NotEvaluated;
  // Width and height are optional so that a region without usable dimensions is told from one that
  // is 0 pixels wide. They are whole pixels, unlike the clearances below.
  std::optional<std::uint32_t> roi_width;
  std::optional<std::uint32_t> roi_height;
  std::optional<double> boundary_clearance_pixels;
  std::optional<double> target_clearance_pixels;
  bool operator==(const AutoMeasurementRoiGuidance&) const = default;
};

// ---------------------------------------------------------------------------
// Repeatability summary

// The spread of one tool measured several times. Each field of the pairs
// average/mean, standard_deviation/std_dev and runs_completed/runs stands on
// its own: nothing fills one from the other or checks that they agree.
struct AutoMeasurementRepeatabilitySummary {
  // Identifies the tool by itself, because the summary also travels without its tool result, as
  // the `summary` of AutoMeasurementRepeatabilityRunResult.
  std::string tool_id;
  std::string tool_name;
  AutoMeasurementToolType tool_type = AutoMeasurementToolType::EdgeDistance;
  std::string source;  // "Live frames" or "Current frame fallback"
  // The four run counts answer different questions and can differ. With 10 runs requested, 8
  // completed and 7 usable, runs_requested is 10, runs_completed is 8 and valid_runs is 7.
  std::uint32_t runs_requested = 0;
  std::uint32_t runs_completed = 0;
  std::uint32_t runs = 0;
  std::uint32_t valid_runs = 0;
  // The statistics are empty when there is nothing to calculate them from. A spread of 0.0 is a
  // real and very good outcome, so a missing one must never be written as zero.
  std::optional<double> average;
  std::optional<double> mean;
  std::optional<double> minimum;
  std::optional<double> maximum;
  std::optional<double> range;
  std::optional<double> standard_deviation;
  std::optional<double> std_dev;
  std::string unit;
  AutoMeasurementDiagnosticStatus quality = AutoMeasurementDiagnosticStatus::NotEvaluated;
  std::string message;
  // A plain list: no values is an empty list here, whereas width_values and height_values below
  // can also be absent.
  std::vector<double> values;
  std::optional<double> width_range;
  std::optional<double> height_range;
  std::optional<double> width_standard_deviation;
  std::optional<double> height_standard_deviation;
  // Has three states: absent, present with no elements, and present with elements. Equality tells
  // the first two apart, so a producer should leave it absent for tools that have no width and
  // height.
  std::optional<std::vector<double>> width_values;
  std::optional<std::vector<double>> height_values;
  // Unlike the `created_at_ms` members of the requests and results, this is the summary's own
  // time. Zero means that it was not set.
  std::uint64_t timestamp_ms = 0;
  bool operator==(const AutoMeasurementRepeatabilitySummary&) const = default;
};

// ---------------------------------------------------------------------------
// Confidence, trustworthiness and diagnostics

struct AutoMeasurementConfidence {
  // Starts as Unknown, so confidence that nobody worked out is not shown as good or poor.
  AutoMeasurementConfidenceLevel level = AutoMeasurementConfidenceLevel::Unknown;
  std::string message;
  std::string reason;
  // Held as text and not as an enumeration, so a word this program does not know survives reading
  // and writing unchanged. Code that branches on it needs a case for unknown words.
  std::string calibration_quality;  // a calibration quality word; any text reads
  // This and the two members below are copies of statuses found elsewhere in the tool result. They
  // record what the level was based on and do not follow later changes to the originals.
  AutoMeasurementDiagnosticStatus roi_quality = AutoMeasurementDiagnosticStatus::NotEvaluated;
  AutoMeasurementQualityLevel feature_quality = AutoMeasurementQualityLevel::Invalid;
  AutoMeasurementResultStatus result_status = AutoMeasurementResultStatus::NotRun;
  bool operator==(const AutoMeasurementConfidence&) const = default;
};

// A single verdict drawn from several indicators, with the one issue to show first and what to do
// about it. A value-initialised record has empty texts, including an empty main_issue in place of
// the "-" that marks no issue.
struct AutoMeasurementTrustworthiness {
  AutoMeasurementDiagnosticStatus status = AutoMeasurementDiagnosticStatus::NotEvaluated;
  std::string message;
  std::string main_issue;  // "-" when there is none
  std::string next_action;
  // Says how many indicators the verdict rests on. With 0 nothing was evaluated, so the status
  // should be read together with this count.
  std::uint32_t evaluated_indicator_count = 0;
  bool operator==(const AutoMeasurementTrustworthiness&) const = default;
};

// The diagnostics of one tool result. A value-initialised record is not the
// placeholder of a result that was not evaluated: producers start from
// make_default().
struct AutoMeasurementDiagnostics {
  // The five parts up to trustworthiness are always present, and a part that was not worked out
  // says so through its own status. Only repeatability can be missing.
  AutoMeasurementRoiQuality roi_quality;
  AutoMeasurementImageQuality image_quality;
  AutoMeasurementRoiGuidance roi_guidance;
  AutoMeasurementConfidence confidence;
  AutoMeasurementTrustworthiness trustworthiness;
  // Empty for an ordinary single run. It has a value only after the tool was measured several
  // times, so test it before use.
  std::optional<AutoMeasurementRepeatabilitySummary> repeatability;

  // The diagnostics of a result that has not been evaluated: every status
  // not evaluated, every figure empty, the fixed placeholder sentences. A new
  // value on every call.
  static AutoMeasurementDiagnostics make_default();

  bool operator==(const AutoMeasurementDiagnostics&) const = default;
};

// ---------------------------------------------------------------------------
// Run request, tool and batch results

// The argument of `run_auto_measurement`.
struct AutoMeasurementRunRequest {
  // An identifier chosen by the caller. The batch result has a member of the same name and type,
  // which lets an answer be matched to its request.
  std::string run_id;
  std::uint64_t created_at_ms = 0;
  // Because disabled tools drop out, positions in this list and in the batch's `results` need not
  // agree. With three tools and the second disabled, the second result belongs to the third tool;
  // match them by tool_id.
  std::vector<AutoMeasurementTool> tools;  // disabled tools are skipped
  // Without it the run can still measure, but the values stay in pixels, since millimeters needs a
  // usable calibration.
  std::optional<CalibrationInfo> calibration;
  bool operator==(const AutoMeasurementRunRequest&) const = default;
};

// The outcome of one tool.
struct AutoMeasurementToolResult {
  // Id, name and type are copied from the tool, so a stored or exported result can be read without
  // the recipe it came from.
  std::string tool_id;
  std::string tool_name;
  AutoMeasurementToolType tool_type = AutoMeasurementToolType::EdgeDistance;
  AutoMeasurementEvaluationMode evaluation_mode = AutoMeasurementEvaluationMode::MeasureOnly;
  // The outcome of the whole tool. It is separate from the status in each value's tolerance
  // result, which judges one quantity.
  AutoMeasurementResultStatus status = AutoMeasurementResultStatus::NotRun;
  AutoMeasurementQuality quality;
  std::string message;
  std::vector<AutoMeasurementValue> values;
  // Starts as AutoMeasurementNoGeometry, the first alternative of the variant. Moving another type
  // to the front would change what an unfilled result holds.
  AutoMeasurementGeometry geometry;
  // Default construction leaves the texts in here empty. A producer has to assign
  // AutoMeasurementDiagnostics::make_default() to get the placeholder sentences.
  AutoMeasurementDiagnostics diagnostics;
  bool operator==(const AutoMeasurementToolResult&) const = default;
};

// The outcome of one run over all enabled tools on one frame. The counts are
// saturating counts of `results` by status.
struct AutoMeasurementBatchResult {
  std::string run_id;
  std::uint64_t created_at_ms = 0;
  // The size of the frame that was measured. The geometries are in pixels of that frame, so an
  // overlay on a scaled picture needs this size to work out its scale.
  Size frame_size;
  std::uint32_t tool_count = 0;
  std::uint32_t measured_count = 0;  // measured, ok and ng
  // Ok and ng are parts of measured_count, so adding up all five status counts would count them
  // twice. For the statuses ok, ok, ng, measured, warning and not-supported the counts are
  // measured 4, ok 2, ng 1, warning 1 and error 1.
  std::uint32_t ok_count = 0;
  std::uint32_t ng_count = 0;
  std::uint32_t warning_count = 0;
  std::uint32_t error_count = 0;  // error and not-supported
  // The source of the counts above. They are stored and not calculated on demand, so code that
  // changes this list has to count again.
  std::vector<AutoMeasurementToolResult> results;
  bool operator==(const AutoMeasurementBatchResult&) const = default;
};

// ---------------------------------------------------------------------------
// Repeatability request and run result

// The argument of `run_auto_measurement_repeatability`.
struct AutoMeasurementRepeatabilityRequest {
  std::string run_id;
  std::uint64_t created_at_ms = 0;
  // A single tool, unlike the list in AutoMeasurementRunRequest, since the spread is worked out
  // for one tool at a time.
  AutoMeasurementTool tool;
  std::optional<CalibrationInfo> calibration;
  // The starting value 0 lies outside the accepted range, so a request built in code has to set
  // it. The record itself accepts any 32-bit number, and the range is left to the command.
  std::uint32_t runs_requested = 0;  // the command accepts 2 to 10
  bool operator==(const AutoMeasurementRepeatabilityRequest&) const = default;
};

// The answer of `run_auto_measurement_repeatability`.
struct AutoMeasurementRepeatabilityRunResult {
  std::string run_id;
  std::uint64_t created_at_ms = 0;
  Size frame_size;
  // Also meant to be found inside latest_result, whose diagnostics have a place for a
  // repeatability summary. The two are separate copies, so a change to one does not reach the
  // other.
  AutoMeasurementRepeatabilitySummary summary;
  AutoMeasurementToolResult latest_result;  // with the summary folded in
  bool operator==(const AutoMeasurementRepeatabilityRunResult&) const = default;
};

// ---------------------------------------------------------------------------
// Edge preview

// The argument of `preview_auto_measurement_edge`.
struct AutoMeasurementEdgePreviewRequest {
  // The only member, yet the JSON form is still an object with the key `tool` and not the bare
  // tool.
  AutoMeasurementTool tool;
  bool operator==(const AutoMeasurementEdgePreviewRequest&) const = default;
};

// The answer of `preview_auto_measurement_edge`. Unlike the edge-pair
// geometry, absent lines are written as null.
struct AutoMeasurementEdgePreviewResult {
  std::string tool_id;
  std::string search_roi_id;
  std::string roi_name;
  AutoMeasurementToolType tool_type = AutoMeasurementToolType::EdgeDistance;
  AutoMeasurementDirection direction = AutoMeasurementDirection::Horizontal;
  AutoMeasurementEdgePolarity polarity = AutoMeasurementEdgePolarity::Any;
  // Limits the threshold to 0 to 255. The type is usually a character type, so printing it through
  // a stream shows a character unless it is first converted to a wider integer.
  std::uint8_t threshold = 0;
  std::uint32_t edge_point_count = 0;
  std::vector<AutoMeasurementEdgePoint> edge_points;
  std::optional<AutoMeasurementCandidateLine> candidate_line;
  // Tells the reader which set of members to use: the pair members below when true, the single
  // candidate line and edge_points above when false.
  bool uses_pair_preview = false;
  std::optional<AutoMeasurementCandidateLine> first_edge;
  std::optional<AutoMeasurementCandidateLine> second_edge;
  // Counts for each edge of a pair, stored beside the lists. Nothing ties them to the list
  // lengths, so a producer has to fill both.
  std::uint32_t edge_point_count_a = 0;
  std::uint32_t edge_point_count_b = 0;
  std::vector<AutoMeasurementEdgePoint> edge_points_a;
  std::vector<AutoMeasurementEdgePoint> edge_points_b;
  AutoMeasurementQualityLevel edge_quality = AutoMeasurementQualityLevel::Invalid;
  // Starts as Warning where a tool result starts as NotRun, so a preview that was never completed
  // draws attention instead of looking like one that is still to come.
  AutoMeasurementResultStatus status = AutoMeasurementResultStatus::Warning;
  std::string message;
  bool operator==(const AutoMeasurementEdgePreviewResult&) const = default;
};

// ---------------------------------------------------------------------------
// Export

// The argument `request` of `export_auto_measurement`; its pretty form is the
// whole content of the JSON export file, written verbatim.
struct AutoMeasurementExportRequest {
  // Recipe name and frame source are not part of the batch result. They are supplied by the caller
  // here so that the exported file says where its figures came from.
  std::string recipe_name;
  std::string frame_source;
  // The complete batch travels back with the request, so an export needs no lookup of an earlier
  // run by its id.
  AutoMeasurementBatchResult result;
  bool operator==(const AutoMeasurementExportRequest&) const = default;
};

// Chosen apart from the data: AutoMeasurementExportRequest has no format member, and the receipt
// reports which one was used.
enum class AutoMeasurementExportFormat : std::uint8_t { Json, Csv };

// The answer of `export_auto_measurement`. `path` is display text only.
struct AutoMeasurementExportReceipt {
  // Json is both the named default and the zero value, so an unfilled receipt reads as a JSON
  // export. An empty filename is the better sign that it was not filled.
  AutoMeasurementExportFormat format = AutoMeasurementExportFormat::Json;
  std::string path;
  std::string filename;
  // Can differ from the run_id of the exported batch when that has spaces around it, so trim both
  // before comparing them.
  std::string run_id;  // trimmed
  std::uint64_t created_at_ms = 0;
  bool operator==(const AutoMeasurementExportReceipt&) const = default;
};

}  // namespace orvanel

namespace orvanel::json {

// Forms of the results: every read path, compact and pretty text.
inline constexpr unsigned kAutoMeasurementResultForms = kReadForms | kWriteCompact | kWritePretty;

// Pairs each enumerator with its JSON string and its own spelling. The array takes its length from
// the list, so the compiler does not notice an enumerator without an entry; add one here whenever
// the enumeration grows. Changing a string changes what is read from and written to existing JSON.
template <>
struct Enum<AutoMeasurementResultStatus> {
  static constexpr std::string_view name = "AutoMeasurementResultStatus";
  static constexpr std::array values = {
      EnumValue<AutoMeasurementResultStatus>{AutoMeasurementResultStatus::NotRun, "not-run", "NotRun"},
      EnumValue<AutoMeasurementResultStatus>{AutoMeasurementResultStatus::NotSupported, "not-supported",
                                             "NotSupported"},
      EnumValue<AutoMeasurementResultStatus>{AutoMeasurementResultStatus::Measured, "measured", "Measured"},
      EnumValue<AutoMeasurementResultStatus>{AutoMeasurementResultStatus::Ok, "ok", "Ok"},
      EnumValue<AutoMeasurementResultStatus>{AutoMeasurementResultStatus::Ng, "ng", "Ng"},
      EnumValue<AutoMeasurementResultStatus>{AutoMeasurementResultStatus::Warning, "warning", "Warning"},
      EnumValue<AutoMeasurementResultStatus>{AutoMeasurementResultStatus::Error, "error", "Error"},
      EnumValue<AutoMeasurementResultStatus>{AutoMeasurementResultStatus::NotEvaluated, "not-evaluated",
                                             "NotEvaluated"},
  };
};

// The strings are independent of the numeric values, so the levels can be reordered for
// comparisons without changing the JSON form, as long as each entry names its enumerator.
template <>
struct Enum<AutoMeasurementQualityLevel> {
  static constexpr std::string_view name = "AutoMeasurementQualityLevel";
  static constexpr std::array values = {
      EnumValue<AutoMeasurementQualityLevel>{AutoMeasurementQualityLevel::Good, "good", "Good"},
      EnumValue<AutoMeasurementQualityLevel>{AutoMeasurementQualityLevel::Fair, "fair", "Fair"},
      EnumValue<AutoMeasurementQualityLevel>{AutoMeasurementQualityLevel::Poor, "poor", "Poor"},
      EnumValue<AutoMeasurementQualityLevel>{AutoMeasurementQualityLevel::Invalid, "invalid", "Invalid"},
  };
};

// "good" and "poor" also occur in the tables of the quality levels and the diagnostic statuses.
// The member's type decides which table applies, so equal text does not make the enumerations
// interchangeable.
template <>
struct Enum<AutoMeasurementConfidenceLevel> {
  static constexpr std::string_view name = "AutoMeasurementConfidenceLevel";
  static constexpr std::array values = {
      EnumValue<AutoMeasurementConfidenceLevel>{AutoMeasurementConfidenceLevel::Unknown, "unknown", "Unknown"},
      EnumValue<AutoMeasurementConfidenceLevel>{AutoMeasurementConfidenceLevel::Good, "good", "Good"},
      EnumValue<AutoMeasurementConfidenceLevel>{AutoMeasurementConfidenceLevel::Check, "check", "Check"},
      EnumValue<AutoMeasurementConfidenceLevel>{AutoMeasurementConfidenceLevel::Poor, "poor", "Poor"},
  };
};

// Shares "not-evaluated" and "warning" with AutoMeasurementResultStatus, but has no "ok" or
// "error". Text written for one of the two types is therefore not always valid for the other.
template <>
struct Enum<AutoMeasurementDiagnosticStatus> {
  static constexpr std::string_view name = "AutoMeasurementDiagnosticStatus";
  static constexpr std::array values = {
      EnumValue<AutoMeasurementDiagnosticStatus>{AutoMeasurementDiagnosticStatus::NotEvaluated, "not-evaluated",
                                                 "NotEvaluated"},
      EnumValue<AutoMeasurementDiagnosticStatus>{AutoMeasurementDiagnosticStatus::Good, "good", "Good"},
      EnumValue<AutoMeasurementDiagnosticStatus>{AutoMeasurementDiagnosticStatus::Warning, "warning", "Warning"},
      EnumValue<AutoMeasurementDiagnosticStatus>{AutoMeasurementDiagnosticStatus::Poor, "poor", "Poor"},
  };
};

// Used by the receipt, where the strings tell the caller which kind of file was written.
template <>
struct Enum<AutoMeasurementExportFormat> {
  static constexpr std::string_view name = "AutoMeasurementExportFormat";
  static constexpr std::array values = {
      EnumValue<AutoMeasurementExportFormat>{AutoMeasurementExportFormat::Json, "json", "Json"},
      EnumValue<AutoMeasurementExportFormat>{AutoMeasurementExportFormat::Csv, "csv", "Csv"},
  };
};

// Binds each JSON key to a member. The keys are separate text, so renaming a member leaves the
// JSON form as it was. The order matters too, because a record can also be read from an array,
// where the position alone identifies the field.
template <>
struct Record<AutoMeasurementToleranceResult> {
  static constexpr std::string_view name = "AutoMeasurementToleranceResult";
  static constexpr unsigned forms = kAutoMeasurementResultForms;
  static constexpr auto fields = std::tuple{
      field("configured", &AutoMeasurementToleranceResult::configured),
      field("status", &AutoMeasurementToleranceResult::status),
      field("mode", &AutoMeasurementToleranceResult::mode),
      field("lowerLimit", &AutoMeasurementToleranceResult::lower_limit),
      field("upperLimit", &AutoMeasurementToleranceResult::upper_limit),
      field("unit", &AutoMeasurementToleranceResult::unit),
      field("message", &AutoMeasurementToleranceResult::message),
  };
};
// Keeps including files from instantiating the codec themselves; one source file has to hold the
// matching explicit instantiation, or linking fails. It must stay below the Record, because a
// specialisation has to be declared before anything uses it.
extern template struct Codec<AutoMeasurementToleranceResult>;

// The nested tolerance goes through its own Record. Both have the same forms, so a value can be
// written in any form its tolerance result supports.
template <>
struct Record<AutoMeasurementValue> {
  static constexpr std::string_view name = "AutoMeasurementValue";
  static constexpr unsigned forms = kAutoMeasurementResultForms;
  static constexpr auto fields = std::tuple{
      field("label", &AutoMeasurementValue::label),
      field("pixels", &AutoMeasurementValue::pixels),
      field("millimeters", &AutoMeasurementValue::millimeters),
      field("value", &AutoMeasurementValue::value),
      field("unit", &AutoMeasurementValue::unit),
      field("tolerance", &AutoMeasurementValue::tolerance),
  };
};
extern template struct Codec<AutoMeasurementValue>;

// Presence, scores, counts and ratios alternate between edge A and edge B. In the array form a
// swapped pair would still have the right types and would pass unnoticed, so keep this order.
template <>
struct Record<AutoMeasurementEdgePairQuality> {
  static constexpr std::string_view name = "AutoMeasurementEdgePairQuality";
  static constexpr unsigned forms = kAutoMeasurementResultForms;
  static constexpr auto fields = std::tuple{
      field("edgeAPresent", &AutoMeasurementEdgePairQuality::edge_a_present),
      field("edgeBPresent", &AutoMeasurementEdgePairQuality::edge_b_present),
      field("edgeAScore", &AutoMeasurementEdgePairQuality::edge_a_score),
      field("edgeBScore", &AutoMeasurementEdgePairQuality::edge_b_score),
      field("edgeAPointCount", &AutoMeasurementEdgePairQuality::edge_a_point_count),
      field("edgeBPointCount", &AutoMeasurementEdgePairQuality::edge_b_point_count),
      field("edgeAOutlierRatio", &AutoMeasurementEdgePairQuality::edge_a_outlier_ratio),
      field("edgeBOutlierRatio", &AutoMeasurementEdgePairQuality::edge_b_outlier_ratio),
  };
};
extern template struct Codec<AutoMeasurementEdgePairQuality>;

// edgePair has to remain the last field: a shorter array can only be understood as lacking its
// end. A new field placed after it would take away the meaning of the array with 7 elements.
template <>
struct Record<AutoMeasurementQuality> {
  static constexpr std::string_view name = "AutoMeasurementQuality";
  static constexpr unsigned forms = kAutoMeasurementResultForms;
  static constexpr auto fields = std::tuple{
      field("level", &AutoMeasurementQuality::level),
      field("score", &AutoMeasurementQuality::score),
      field("message", &AutoMeasurementQuality::message),
      field("pointCount", &AutoMeasurementQuality::point_count),
      field("supportRatio", &AutoMeasurementQuality::support_ratio),
      field("residualPixels", &AutoMeasurementQuality::residual_pixels),
      field("coverage", &AutoMeasurementQuality::coverage),
      // The array form has 7 or 8 elements: a missing last one is empty.
      field("edgePair", &AutoMeasurementQuality::edge_pair, defaults_to()).omitted_when_empty(),
  };
};
extern template struct Codec<AutoMeasurementQuality>;

// Three numbers of the same type in a fixed order. An array such as [10.5, 20, 3] gives x 10.5, y
// 20 and strength 3, so reordering the fields would silently change the meaning of such data.
template <>
struct Record<AutoMeasurementEdgePoint> {
  static constexpr std::string_view name = "AutoMeasurementEdgePoint";
  static constexpr unsigned forms = kAutoMeasurementResultForms;
  static constexpr auto fields = std::tuple{
      field("x", &AutoMeasurementEdgePoint::x),
      field("y", &AutoMeasurementEdgePoint::y),
      field("strength", &AutoMeasurementEdgePoint::strength),
  };
};
extern template struct Codec<AutoMeasurementEdgePoint>;

// The keys have no marker for a missing line; that is up to the record that holds it. The
// edge-pair geometry leaves the key out, while the edge preview writes null.
template <>
struct Record<AutoMeasurementCandidateLine> {
  static constexpr std::string_view name = "AutoMeasurementCandidateLine";
  static constexpr unsigned forms = kAutoMeasurementResultForms;
  static constexpr auto fields = std::tuple{
      field("x1", &AutoMeasurementCandidateLine::x1),
      field("y1", &AutoMeasurementCandidateLine::y1),
      field("x2", &AutoMeasurementCandidateLine::x2),
      field("y2", &AutoMeasurementCandidateLine::y2),
      field("angleDegrees", &AutoMeasurementCandidateLine::angle_degrees),
      field("score", &AutoMeasurementCandidateLine::score),
  };
};
extern template struct Codec<AutoMeasurementCandidateLine>;

// Ties each type of the variant to its tag and its own fields. The empty tuple for "none" means
// that only the tag is written, as {"type":"none"}. A type added to the variant needs an entry
// here, and the entries follow the variant's own order.
template <>
struct VariantRecord<AutoMeasurementGeometry> {
  static constexpr std::string_view name = "AutoMeasurementGeometry";
  static constexpr unsigned forms = kAutoMeasurementResultForms;
  static constexpr auto alternatives = std::tuple{
      alternative<AutoMeasurementNoGeometry>("none", "None", std::tuple{}),
      alternative<AutoMeasurementEdgePairGeometry>(
          "edge-pair", "EdgePair",
          std::tuple{
              field("direction", &AutoMeasurementEdgePairGeometry::direction),
              field("firstPosition", &AutoMeasurementEdgePairGeometry::first_position),
              field("secondPosition", &AutoMeasurementEdgePairGeometry::second_position),
              // Left out while empty; their array elements stay required.
              field("firstEdge", &AutoMeasurementEdgePairGeometry::first_edge).omitted_when_empty(),
              field("secondEdge", &AutoMeasurementEdgePairGeometry::second_edge).omitted_when_empty(),
              field("edgePointsA", &AutoMeasurementEdgePairGeometry::edge_points_a),
              field("edgePointsB", &AutoMeasurementEdgePairGeometry::edge_points_b),
          }),
      alternative<AutoMeasurementCircleGeometry>(
          "circle", "Circle",
          std::tuple{
              field("centerX", &AutoMeasurementCircleGeometry::center_x),
              field("centerY", &AutoMeasurementCircleGeometry::center_y),
              field("radiusPixels", &AutoMeasurementCircleGeometry::radius_pixels),
              field("edgePoints", &AutoMeasurementCircleGeometry::edge_points),
          }),
      alternative<AutoMeasurementRectangleGeometry>("rectangle", "Rectangle",
                                                    std::tuple{
                                                        field("left", &AutoMeasurementRectangleGeometry::left),
                                                        field("top", &AutoMeasurementRectangleGeometry::top),
                                                        field("right", &AutoMeasurementRectangleGeometry::right),
                                                        field("bottom", &AutoMeasurementRectangleGeometry::bottom),
                                                    }),
  };
};
extern template struct Codec<AutoMeasurementGeometry>;

// None of these fields is left out when empty, so a missing brightness figure keeps its key.
// Readers can rely on the same set of keys for every region.
template <>
struct Record<AutoMeasurementRoiQuality> {
  static constexpr std::string_view name = "AutoMeasurementRoiQuality";
  static constexpr unsigned forms = kAutoMeasurementResultForms;
  static constexpr auto fields = std::tuple{
      field("status", &AutoMeasurementRoiQuality::status),
      field("message", &AutoMeasurementRoiQuality::message),
      field("reason", &AutoMeasurementRoiQuality::reason),
      field("brightnessMean", &AutoMeasurementRoiQuality::brightness_mean),
      field("brightnessMinimum", &AutoMeasurementRoiQuality::brightness_minimum),
      field("brightnessMaximum", &AutoMeasurementRoiQuality::brightness_maximum),
      field("brightnessRange", &AutoMeasurementRoiQuality::brightness_range),
      field("contrastScore", &AutoMeasurementRoiQuality::contrast_score),
      field("edgeQuality", &AutoMeasurementRoiQuality::edge_quality),
      field("edgePointCount", &AutoMeasurementRoiQuality::edge_point_count),
  };
};
extern template struct Codec<AutoMeasurementRoiQuality>;

// The partial statuses come before the figures, in the order of the struct. `brightnessMean` is
// also a key of the region quality, but there it describes the region and here the image.
template <>
struct Record<AutoMeasurementImageQuality> {
  static constexpr std::string_view name = "AutoMeasurementImageQuality";
  static constexpr unsigned forms = kAutoMeasurementResultForms;
  static constexpr auto fields = std::tuple{
      field("status", &AutoMeasurementImageQuality::status),
      field("message", &AutoMeasurementImageQuality::message),
      field("brightnessStatus", &AutoMeasurementImageQuality::brightness_status),
      field("contrastStatus", &AutoMeasurementImageQuality::contrast_status),
      field("edgeStrengthStatus", &AutoMeasurementImageQuality::edge_strength_status),
      field("sharpnessStatus", &AutoMeasurementImageQuality::sharpness_status),
      field("brightnessMean", &AutoMeasurementImageQuality::brightness_mean),
      field("nearWhiteRatio", &AutoMeasurementImageQuality::near_white_ratio),
      field("contrastStandardDeviation", &AutoMeasurementImageQuality::contrast_standard_deviation),
      field("edgeStrength", &AutoMeasurementImageQuality::edge_strength),
      field("sharpness", &AutoMeasurementImageQuality::sharpness),
  };
};
extern template struct Codec<AutoMeasurementImageQuality>;

// The unit is part of the key for the clearances but not for roiWidth and roiHeight, which are
// whole pixels as well.
template <>
struct Record<AutoMeasurementRoiGuidance> {
  static constexpr std::string_view name = "AutoMeasurementRoiGuidance";
  static constexpr unsigned forms = kAutoMeasurementResultForms;
  static constexpr auto fields = std::tuple{
      field("status", &AutoMeasurementRoiGuidance::status),
      field("message", &AutoMeasurementRoiGuidance::message),
      field("sizeStatus", &AutoMeasurementRoiGuidance::size_status),
      field("boundaryStatus", &AutoMeasurementRoiGuidance::boundary_status),
      field("coverageStatus", &AutoMeasurementRoiGuidance::coverage_status),
      field("shapeStatus", &AutoMeasurementRoiGuidance::shape_status),
      field("roiWidth", &AutoMeasurementRoiGuidance::roi_width),
      field("roiHeight", &AutoMeasurementRoiGuidance::roi_height),
      field("boundaryClearancePixels", &AutoMeasurementRoiGuidance::boundary_clearance_pixels),
      field("targetClearancePixels", &AutoMeasurementRoiGuidance::target_clearance_pixels),
  };
};
extern template struct Codec<AutoMeasurementRoiGuidance>;

// Both names of each pair, such as `average` and `mean` or `standardDeviation` and `stdDev`, are
// separate keys bound to separate members. Dropping one as a duplicate would break readers that
// use it and shift the later positions in the array form.
template <>
struct Record<AutoMeasurementRepeatabilitySummary> {
  static constexpr std::string_view name = "AutoMeasurementRepeatabilitySummary";
  static constexpr unsigned forms = kAutoMeasurementResultForms;
  static constexpr auto fields = std::tuple{
      field("toolId", &AutoMeasurementRepeatabilitySummary::tool_id),
      field("toolName", &AutoMeasurementRepeatabilitySummary::tool_name),
      field("toolType", &AutoMeasurementRepeatabilitySummary::tool_type),
      field("source", &AutoMeasurementRepeatabilitySummary::source),
      field("runsRequested", &AutoMeasurementRepeatabilitySummary::runs_requested),
      field("runsCompleted", &AutoMeasurementRepeatabilitySummary::runs_completed),
      field("runs", &AutoMeasurementRepeatabilitySummary::runs),
      field("validRuns", &AutoMeasurementRepeatabilitySummary::valid_runs),
      field("average", &AutoMeasurementRepeatabilitySummary::average),
      field("mean", &AutoMeasurementRepeatabilitySummary::mean),
      field("minimum", &AutoMeasurementRepeatabilitySummary::minimum),
      field("maximum", &AutoMeasurementRepeatabilitySummary::maximum),
      field("range", &AutoMeasurementRepeatabilitySummary::range),
      field("standardDeviation", &AutoMeasurementRepeatabilitySummary::standard_deviation),
      field("stdDev", &AutoMeasurementRepeatabilitySummary::std_dev),
      field("unit", &AutoMeasurementRepeatabilitySummary::unit),
      field("quality", &AutoMeasurementRepeatabilitySummary::quality),
      field("message", &AutoMeasurementRepeatabilitySummary::message),
      field("values", &AutoMeasurementRepeatabilitySummary::values),
      field("widthRange", &AutoMeasurementRepeatabilitySummary::width_range),
      field("heightRange", &AutoMeasurementRepeatabilitySummary::height_range),
      field("widthStandardDeviation", &AutoMeasurementRepeatabilitySummary::width_standard_deviation),
      field("heightStandardDeviation", &AutoMeasurementRepeatabilitySummary::height_standard_deviation),
      field("widthValues", &AutoMeasurementRepeatabilitySummary::width_values),
      field("heightValues", &AutoMeasurementRepeatabilitySummary::height_values),
      field("timestampMs", &AutoMeasurementRepeatabilitySummary::timestamp_ms),
  };
};
extern template struct Codec<AutoMeasurementRepeatabilitySummary>;

// calibrationQuality is bound to a string member while its neighbours are enumerations, so it
// accepts any text where they accept only the strings in their tables.
template <>
struct Record<AutoMeasurementConfidence> {
  static constexpr std::string_view name = "AutoMeasurementConfidence";
  static constexpr unsigned forms = kAutoMeasurementResultForms;
  static constexpr auto fields = std::tuple{
      field("level", &AutoMeasurementConfidence::level),
      field("message", &AutoMeasurementConfidence::message),
      field("reason", &AutoMeasurementConfidence::reason),
      field("calibrationQuality", &AutoMeasurementConfidence::calibration_quality),
      field("roiQuality", &AutoMeasurementConfidence::roi_quality),
      field("featureQuality", &AutoMeasurementConfidence::feature_quality),
      field("resultStatus", &AutoMeasurementConfidence::result_status),
  };
};
extern template struct Codec<AutoMeasurementConfidence>;

template <>
struct Record<AutoMeasurementTrustworthiness> {
  static constexpr std::string_view name = "AutoMeasurementTrustworthiness";
  static constexpr unsigned forms = kAutoMeasurementResultForms;
  static constexpr auto fields = std::tuple{
      field("status", &AutoMeasurementTrustworthiness::status),
      field("message", &AutoMeasurementTrustworthiness::message),
      field("mainIssue", &AutoMeasurementTrustworthiness::main_issue),
      field("nextAction", &AutoMeasurementTrustworthiness::next_action),
      field("evaluatedIndicatorCount", &AutoMeasurementTrustworthiness::evaluated_indicator_count),
  };
};
extern template struct Codec<AutoMeasurementTrustworthiness>;

// Only repeatability is optional. It has no omitted_when_empty(), so its key stays in the output
// when there is no summary, unlike edgePair in the fit quality.
template <>
struct Record<AutoMeasurementDiagnostics> {
  static constexpr std::string_view name = "AutoMeasurementDiagnostics";
  static constexpr unsigned forms = kAutoMeasurementResultForms;
  static constexpr auto fields = std::tuple{
      field("roiQuality", &AutoMeasurementDiagnostics::roi_quality),
      field("imageQuality", &AutoMeasurementDiagnostics::image_quality),
      field("roiGuidance", &AutoMeasurementDiagnostics::roi_guidance),
      field("confidence", &AutoMeasurementDiagnostics::confidence),
      field("trustworthiness", &AutoMeasurementDiagnostics::trustworthiness),
      field("repeatability", &AutoMeasurementDiagnostics::repeatability),
  };
};
extern template struct Codec<AutoMeasurementDiagnostics>;

// Has a read form only, since the request comes in as a command argument and is never written.
// Writing it, for a log for example, needs a further form here.
template <>
struct Record<AutoMeasurementRunRequest> {
  static constexpr std::string_view name = "AutoMeasurementRunRequest";
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("runId", &AutoMeasurementRunRequest::run_id),
      field("createdAtMs", &AutoMeasurementRunRequest::created_at_ms),
      field("tools", &AutoMeasurementRunRequest::tools),
      field("calibration", &AutoMeasurementRunRequest::calibration),
  };
};
extern template struct Codec<AutoMeasurementRunRequest>;

// Everything about one tool lies under this record, so its forms have to be matched by the records
// nested in it; that is why these share kAutoMeasurementResultForms.
template <>
struct Record<AutoMeasurementToolResult> {
  static constexpr std::string_view name = "AutoMeasurementToolResult";
  static constexpr unsigned forms = kAutoMeasurementResultForms;
  static constexpr auto fields = std::tuple{
      field("toolId", &AutoMeasurementToolResult::tool_id),
      field("toolName", &AutoMeasurementToolResult::tool_name),
      field("toolType", &AutoMeasurementToolResult::tool_type),
      field("evaluationMode", &AutoMeasurementToolResult::evaluation_mode),
      field("status", &AutoMeasurementToolResult::status),
      field("quality", &AutoMeasurementToolResult::quality),
      field("message", &AutoMeasurementToolResult::message),
      field("values", &AutoMeasurementToolResult::values),
      field("geometry", &AutoMeasurementToolResult::geometry),
      field("diagnostics", &AutoMeasurementToolResult::diagnostics),
  };
};
extern template struct Codec<AutoMeasurementToolResult>;

// The counts are read from JSON as they stand and not compared with `results`, so a batch that was
// read back can hold counts that do not fit its list. Count again where this matters.
template <>
struct Record<AutoMeasurementBatchResult> {
  static constexpr std::string_view name = "AutoMeasurementBatchResult";
  static constexpr unsigned forms = kAutoMeasurementResultForms;
  static constexpr auto fields = std::tuple{
      field("runId", &AutoMeasurementBatchResult::run_id),
      field("createdAtMs", &AutoMeasurementBatchResult::created_at_ms),
      field("frameSize", &AutoMeasurementBatchResult::frame_size),
      field("toolCount", &AutoMeasurementBatchResult::tool_count),
      field("measuredCount", &AutoMeasurementBatchResult::measured_count),
      field("okCount", &AutoMeasurementBatchResult::ok_count),
      field("ngCount", &AutoMeasurementBatchResult::ng_count),
      field("warningCount", &AutoMeasurementBatchResult::warning_count),
      field("errorCount", &AutoMeasurementBatchResult::error_count),
      field("results", &AutoMeasurementBatchResult::results),
  };
};
extern template struct Codec<AutoMeasurementBatchResult>;

// Reads runsRequested as any unsigned 32-bit number. A request for 1 or 50 runs is therefore read
// without complaint here and has to be turned down by the command.
template <>
struct Record<AutoMeasurementRepeatabilityRequest> {
  static constexpr std::string_view name = "AutoMeasurementRepeatabilityRequest";
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("runId", &AutoMeasurementRepeatabilityRequest::run_id),
      field("createdAtMs", &AutoMeasurementRepeatabilityRequest::created_at_ms),
      field("tool", &AutoMeasurementRepeatabilityRequest::tool),
      field("calibration", &AutoMeasurementRepeatabilityRequest::calibration),
      field("runsRequested", &AutoMeasurementRepeatabilityRequest::runs_requested),
  };
};
extern template struct Codec<AutoMeasurementRepeatabilityRequest>;

// Written in compact form only, being an answer to a command. The summary and tool result inside
// it have more forms, as they also occur in results that are read back or exported.
template <>
struct Record<AutoMeasurementRepeatabilityRunResult> {
  static constexpr std::string_view name = "AutoMeasurementRepeatabilityRunResult";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("runId", &AutoMeasurementRepeatabilityRunResult::run_id),
      field("createdAtMs", &AutoMeasurementRepeatabilityRunResult::created_at_ms),
      field("frameSize", &AutoMeasurementRepeatabilityRunResult::frame_size),
      field("summary", &AutoMeasurementRepeatabilityRunResult::summary),
      field("latestResult", &AutoMeasurementRepeatabilityRunResult::latest_result),
  };
};
extern template struct Codec<AutoMeasurementRepeatabilityRunResult>;

template <>
struct Record<AutoMeasurementEdgePreviewRequest> {
  static constexpr std::string_view name = "AutoMeasurementEdgePreviewRequest";
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("tool", &AutoMeasurementEdgePreviewRequest::tool),
  };
};
extern template struct Codec<AutoMeasurementEdgePreviewRequest>;

// firstEdge, secondEdge and candidateLine are bound without omitted_when_empty(), so a caller
// always finds the keys and tests them for null. The geometry's keys with the same names may be
// absent instead.
template <>
struct Record<AutoMeasurementEdgePreviewResult> {
  static constexpr std::string_view name = "AutoMeasurementEdgePreviewResult";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("toolId", &AutoMeasurementEdgePreviewResult::tool_id),
      field("searchRoiId", &AutoMeasurementEdgePreviewResult::search_roi_id),
      field("roiName", &AutoMeasurementEdgePreviewResult::roi_name),
      field("toolType", &AutoMeasurementEdgePreviewResult::tool_type),
      field("direction", &AutoMeasurementEdgePreviewResult::direction),
      field("polarity", &AutoMeasurementEdgePreviewResult::polarity),
      field("threshold", &AutoMeasurementEdgePreviewResult::threshold),
      field("edgePointCount", &AutoMeasurementEdgePreviewResult::edge_point_count),
      field("edgePoints", &AutoMeasurementEdgePreviewResult::edge_points),
      field("candidateLine", &AutoMeasurementEdgePreviewResult::candidate_line),
      field("usesPairPreview", &AutoMeasurementEdgePreviewResult::uses_pair_preview),
      field("firstEdge", &AutoMeasurementEdgePreviewResult::first_edge),
      field("secondEdge", &AutoMeasurementEdgePreviewResult::second_edge),
      field("edgePointCountA", &AutoMeasurementEdgePreviewResult::edge_point_count_a),
      field("edgePointCountB", &AutoMeasurementEdgePreviewResult::edge_point_count_b),
      field("edgePointsA", &AutoMeasurementEdgePreviewResult::edge_points_a),
      field("edgePointsB", &AutoMeasurementEdgePreviewResult::edge_points_b),
      field("edgeQuality", &AutoMeasurementEdgePreviewResult::edge_quality),
      field("status", &AutoMeasurementEdgePreviewResult::status),
      field("message", &AutoMeasurementEdgePreviewResult::message),
  };
};
extern template struct Codec<AutoMeasurementEdgePreviewResult>;

// Read from a command argument and written as pretty text, because the same record is both the
// request and the file content. A field added here therefore also appears in each exported JSON
// file.
template <>
struct Record<AutoMeasurementExportRequest> {
  static constexpr std::string_view name = "AutoMeasurementExportRequest";
  static constexpr unsigned forms = kReadTree | kWritePretty;
  static constexpr auto fields = std::tuple{
      field("recipeName", &AutoMeasurementExportRequest::recipe_name),
      field("frameSource", &AutoMeasurementExportRequest::frame_source),
      field("result", &AutoMeasurementExportRequest::result),
  };
};
extern template struct Codec<AutoMeasurementExportRequest>;

// Holds only facts about the written file, not the measurements. It is written for the caller and
// has no read form, so it cannot be sent back as an argument.
template <>
struct Record<AutoMeasurementExportReceipt> {
  static constexpr std::string_view name = "AutoMeasurementExportReceipt";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("format", &AutoMeasurementExportReceipt::format),
      field("path", &AutoMeasurementExportReceipt::path),
      field("filename", &AutoMeasurementExportReceipt::filename),
      field("runId", &AutoMeasurementExportReceipt::run_id),
      field("createdAtMs", &AutoMeasurementExportReceipt::created_at_ms),
  };
};
extern template struct Codec<AutoMeasurementExportReceipt>;

}  // namespace orvanel::json
