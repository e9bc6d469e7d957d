/*
 * Declares plain value structs for Batch data and, beside them, compile-time tables that tell the
 * JSON codec how they map to keys. The structs carry no behaviour beyond memberwise comparison and
 * one conversion, so the code that fills them keeps counts, rates and status in agreement. A
 * session nests its measurement summary and run items by value, and a workspace nests whole
 * sessions next to short summaries. Each record table gives a name, a bit mask of permitted read
 * and write forms, and a tuple pairing key text with a member pointer. A new member joins the
 * comparison by itself but reaches JSON only once its table has a row for it.
 */
#pragma once

// Records of Batch sessions: the start request (a command argument, value
// tree only), the session with its run items and auto-measurement summary
// (stored in the Batch files and read back by the streaming reader), and the
// write-only list entry and Batch panel state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvanel/json/mapping.hpp"
#include "orvanel/records/recipe.hpp"
#include "orvanel/records/workflow.hpp"

namespace orvanel {

// `schemaVersion` of every session this system creates. The reader accepts
// any value; the Batch repository refuses stored sessions above it.
inline constexpr std::uint32_t kBatchSessionSchemaVersion = 2;

// The `exports` of every session, in this order.
inline constexpr std::array<std::string_view, 5> kBatchExportFileNames = {
    "batch_session.json", "batch_summary.json", "batch_summary.csv", "batch_runs.csv", "batch_tool_results.csv",
};

// The argument `request` of `start_batch`.
struct BatchStartRequest {
  RecipeDocument recipe;
  bool operator==(const BatchStartRequest&) const = default;
};

// Active comes first and so has the value zero, which makes it the status of a value-initialised
// session.
enum class BatchSessionStatus { Active, Completed };

// One recorded run of a Batch. The text fields that look like enumerations
// (`inspectionResult`, `firstMeasurementStatus`, `firstMeasurementQuality`)
// are plain text.
struct BatchRunItem {
  // An empty string stands for a missing id, so a reader of this field can't tell an absent key
  // from one stored as "".
  std::string operation_id;  // "" when absent
  std::string run_id;
  // Milliseconds need 64 bits here: a 32-bit counter would wrap after about 49.7 days.
  std::uint64_t started_at_ms = 0;
  // The empty braces give the zero value of the enumeration rather than an indeterminate one, so a
  // fresh item can be compared and copied before it is filled.
  WorkflowRunStatus workflow_status{};
  std::string recipe_name;
  RecipeMode recipe_mode{};
  std::string inspection_result;
  std::uint32_t roi_count = 0;
  std::uint32_t ng_count = 0;
  // These six counters describe the automatic measurements of this run and are separate from
  // ng_count above; the two NG figures have different keys, ngCount and autoMeasurementNgCount,
  // and must not be swapped.
  std::uint32_t auto_measurement_tool_count = 0;
  std::uint32_t auto_measurement_measured_count = 0;
  std::uint32_t auto_measurement_ok_count = 0;
  std::uint32_t auto_measurement_ng_count = 0;
  std::uint32_t auto_measurement_warning_count = 0;
  std::uint32_t auto_measurement_error_count = 0;
  std::string first_tool_name;
  // Optional, so that a run without a value stays distinct from one that measured exactly 0.0.
  // Comparison is exact on doubles: 0.1 + 0.2 does not equal 0.3, and a NaN makes an item unequal
  // even to its own copy.
  std::optional<double> first_measurement_value;
  std::string first_measurement_unit;
  std::string first_measurement_status;
  std::string first_measurement_quality;
  std::string output_folder;     // display text of the path
  std::string result_json_path;  // display text of the path
  std::string message;
  bool operator==(const BatchRunItem&) const = default;
};

// Auto-measurement statistics over the recorded runs of a session.
struct BatchAutoMeasurementSummary {
  std::uint32_t run_count = 0;
  std::uint32_t measured_count = 0;
  std::uint32_t ok_count = 0;
  std::uint32_t ng_count = 0;
  std::uint32_t warning_count = 0;
  std::uint32_t error_count = 0;
  // The rates and value statistics are optional because an empty set has no meaningful ratio or
  // mean. An unset ok_rate means there is no figure, while 0.0 is a real result; test for presence
  // before doing arithmetic with it.
  std::optional<double> ok_rate;
  std::optional<double> ng_rate;
  std::optional<double> average_value;
  std::optional<double> minimum_value;
  std::optional<double> maximum_value;
  // One unit text covers the average, minimum and maximum together, so check it for "Mixed" before
  // showing those numbers with a unit.
  std::string unit;  // "Mixed" when the units differ, "" without values
  std::uint32_t good_quality_count = 0;
  std::uint32_t fair_quality_count = 0;
  std::uint32_t poor_quality_count = 0;
  std::uint32_t invalid_quality_count = 0;
  bool operator==(const BatchAutoMeasurementSummary&) const = default;
};

// A Batch session. The three binding keys default when absent (sessions
// stored before Batches were bound to a Recipe).
struct BatchSessionInfo {
  // Starts at 0, not at kBatchSessionSchemaVersion, so code that creates a session has to assign
  // the constant itself.
  std::uint32_t schema_version = 0;
  std::string batch_id;
  // For a session stored without the binding keys, this and configuration_fingerprint read as ""
  // and recipe_revision as 0. Code that matches a session to a Recipe has to treat those values as
  // unbound.
  std::string recipe_id;
  std::uint64_t recipe_revision = 0;
  std::string recipe_name;
  RecipeMode recipe_mode{};
  std::string configuration_fingerprint;
  std::uint64_t started_at_ms = 0;
  // Kept apart from status, and no type rule links the two, so completing a session means setting
  // both this time and Completed.
  std::optional<std::uint64_t> finished_at_ms;  // absent while active
  BatchSessionStatus status{};
  std::string output_folder;  // display text of the path
  // Owning strings, unlike the string views in kBatchExportFileNames, since names read from a file
  // must outlive the text they came from. Vector equality depends on order, so the same names in
  // another order make two sessions unequal.
  std::vector<std::string> exports;
  std::uint32_t total_count = 0;
  std::uint32_t pass_count = 0;
  std::uint32_t fail_count = 0;
  std::uint32_t warning_count = 0;
  std::uint32_t error_count = 0;
  // Unlike ok_rate and ng_rate this is a plain number, so a session without runs still reports 0.0
  // and total_count is needed to tell that from a session in which nothing passed.
  double pass_rate = 0.0;
  BatchAutoMeasurementSummary auto_measurement_summary;
  // Held by value, so copying a session copies its whole run history; pass sessions by reference
  // where a copy isn't needed.
  std::vector<BatchRunItem> run_items;
  bool operator==(const BatchSessionInfo&) const = default;
};

// The short list entry of a session: its 15 shared keys.
struct BatchSessionSummary {
  std::string batch_id;
  std::string recipe_id;
  std::uint64_t recipe_revision = 0;
  std::string recipe_name;
  RecipeMode recipe_mode{};
  std::uint64_t started_at_ms = 0;
  std::optional<std::uint64_t> finished_at_ms;
  BatchSessionStatus status{};
  std::string output_folder;
  std::uint32_t total_count = 0;
  std::uint32_t pass_count = 0;
  std::uint32_t fail_count = 0;
  std::uint32_t warning_count = 0;
  std::uint32_t error_count = 0;
  double pass_rate = 0.0;
  bool operator==(const BatchSessionSummary&) const = default;

  // Takes the full session by constant reference and returns a separate object, so later changes
  // to the session don't show in the summary. A key added to the summary also needs to be carried
  // over in this conversion, or it keeps its default value.
  static BatchSessionSummary from(const BatchSessionInfo& session);
};

// The answer of `get_batch_workspace`.
struct BatchWorkspace {
  // Both sessions are optional, so a workspace with no active Batch and no earlier one is a valid
  // state, with recent_batches empty as well.
  std::optional<BatchSessionInfo> active_batch;
  std::optional<BatchSessionInfo> last_batch;
  std::vector<BatchSessionSummary> recent_batches;
  bool operator==(const BatchWorkspace&) const = default;
};

}  // namespace orvanel

namespace orvanel::json {

// Specialisations of Record and Enum must be declared before anything instantiates the primary
// template for the same type. That is why the tables of nested types stand above those of the
// types that contain them.
template <>
struct Record<BatchStartRequest> {
  static constexpr std::string_view name = "BatchStartRequest";
  // Only the tree reader is enabled, as the request arrives as an argument and is not written out.
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("recipe", &BatchStartRequest::recipe),
  };
};
// Declares that the codec is instantiated elsewhere, which spares including files that work. One
// source file must hold the matching explicit instantiation, or uses of the codec fail to link.
extern template struct Codec<BatchStartRequest>;

// Each row ties an enumerator to its lower-case and capitalised texts. A new enumerator needs a
// row here too, since the table isn't derived from the enum.
template <>
struct Enum<BatchSessionStatus> {
  static constexpr std::string_view name = "BatchSessionStatus";
  static constexpr std::array values = {
      EnumValue<BatchSessionStatus>{BatchSessionStatus::Active, "active", "Active"},
      EnumValue<BatchSessionStatus>{BatchSessionStatus::Completed, "completed", "Completed"},
  };
};

// Only operationId has a default; the other rows carry none. The key strings are part of the
// stored format, so renaming a member is harmless but changing its key breaks the match with
// existing files.
template <>
struct Record<BatchRunItem> {
  static constexpr std::string_view name = "BatchRunItem";
  // The forms are separate bits joined with OR: stream reading plus compact and indented writing.
  // Tree reading is left out, so this record can't be nested in one that is read as a tree.
  static constexpr unsigned forms = kReadStream | kWriteCompact | kWritePretty;
  static constexpr auto fields = std::tuple{
      field("operationId", &BatchRunItem::operation_id, defaults_to()),
      field("runId", &BatchRunItem::run_id),
      field("startedAtMs", &BatchRunItem::started_at_ms),
      field("workflowStatus", &BatchRunItem::workflow_status),
      field("recipeName", &BatchRunItem::recipe_name),
      field("recipeMode", &BatchRunItem::recipe_mode),
      field("inspectionResult", &BatchRunItem::inspection_result),
      field("roiCount", &BatchRunItem::roi_count),
      field("ngCount", &BatchRunItem::ng_count),
      field("autoMeasurementToolCount", &BatchRunItem::auto_measurement_tool_count),
      field("autoMeasurementMeasuredCount", &BatchRunItem::auto_measurement_measured_count),
      field("autoMeasurementOkCount", &BatchRunItem::auto_measurement_ok_count),
      field("autoMeasurementNgCount", &BatchRunItem::auto_measurement_ng_count),
      field("autoMeasurementWarningCount", &BatchRunItem::auto_measurement_warning_count),
      field("autoMeasurementErrorCount", &BatchRunItem::auto_measurement_error_count),
      field("firstToolName", &BatchRunItem::first_tool_name),
      field("firstMeasurementValue", &BatchRunItem::first_measurement_value),
      field("firstMeasurementUnit", &BatchRunItem::first_measurement_unit),
      field("firstMeasurementStatus", &BatchRunItem::first_measurement_status),
      field("firstMeasurementQuality", &BatchRunItem::first_measurement_quality),
      field("outputFolder", &BatchRunItem::output_folder),
      field("resultJsonPath", &BatchRunItem::result_json_path),
      field("message", &BatchRunItem::message),
  };
};
extern template struct Codec<BatchRunItem>;

template <>
struct Record<BatchAutoMeasurementSummary> {
  static constexpr std::string_view name = "BatchAutoMeasurementSummary";
  static constexpr unsigned forms = kReadStream | kWriteCompact | kWritePretty;
  static constexpr auto fields = std::tuple{
      field("runCount", &BatchAutoMeasurementSummary::run_count),
      field("measuredCount", &BatchAutoMeasurementSummary::measured_count),
      field("okCount", &BatchAutoMeasurementSummary::ok_count),
      field("ngCount", &BatchAutoMeasurementSummary::ng_count),
      field("warningCount", &BatchAutoMeasurementSummary::warning_count),
      field("errorCount", &BatchAutoMeasurementSummary::error_count),
      field("okRate", &BatchAutoMeasurementSummary::ok_rate),
      field("ngRate", &BatchAutoMeasurementSummary::ng_rate),
      field("averageValue", &BatchAutoMeasurementSummary::average_value),
      field("minimumValue", &BatchAutoMeasurementSummary::minimum_value),
      field("maximumValue", &BatchAutoMeasurementSummary::maximum_value),
      field("unit", &BatchAutoMeasurementSummary::unit),
      field("goodQualityCount", &BatchAutoMeasurementSummary::good_quality_count),
      field("fairQualityCount", &BatchAutoMeasurementSummary::fair_quality_count),
      field("poorQualityCount", &BatchAutoMeasurementSummary::poor_quality_count),
      field("invalidQualityCount", &BatchAutoMeasurementSummary::invalid_quality_count),
  };
};
extern template struct Codec<BatchAutoMeasurementSummary>;

// The three defaults_to() rows let older sessions load. A key added later needs the same treatment
// if files that lack it are still to be read.
template <>
struct Record<BatchSessionInfo> {
  static constexpr std::string_view name = "BatchSessionInfo";
  static constexpr unsigned forms = kReadStream | kWriteCompact | kWritePretty;
  static constexpr auto fields = std::tuple{
      field("schemaVersion", &BatchSessionInfo::schema_version),
      field("batchId", &BatchSessionInfo::batch_id),
      field("recipeId", &BatchSessionInfo::recipe_id, defaults_to()),
      field("recipeRevision", &BatchSessionInfo::recipe_revision, defaults_to()),
      field("recipeName", &BatchSessionInfo::recipe_name),
      field("recipeMode", &BatchSessionInfo::recipe_mode),
      field("configurationFingerprint", &BatchSessionInfo::configuration_fingerprint, defaults_to()),
      field("startedAtMs", &BatchSessionInfo::started_at_ms),
      field("finishedAtMs", &BatchSessionInfo::finished_at_ms),
      field("status", &BatchSessionInfo::status),
      field("outputFolder", &BatchSessionInfo::output_folder),
      field("exports", &BatchSessionInfo::exports),
      field("totalCount", &BatchSessionInfo::total_count),
      field("passCount", &BatchSessionInfo::pass_count),
      field("failCount", &BatchSessionInfo::fail_count),
      field("warningCount", &BatchSessionInfo::warning_count),
      field("errorCount", &BatchSessionInfo::error_count),
      field("passRate", &BatchSessionInfo::pass_rate),
      field("autoMeasurementSummary", &BatchSessionInfo::auto_measurement_summary),
      field("runItems", &BatchSessionInfo::run_items),
  };
};
extern template struct Codec<BatchSessionInfo>;

// Five of the session's 20 keys are left out: schemaVersion, configurationFingerprint, exports,
// autoMeasurementSummary and runItems. This keeps an entry small however many runs the session
// has. No row needs a default because the record is not read back.
template <>
struct Record<BatchSessionSummary> {
  static constexpr std::string_view name = "BatchSessionSummary";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("batchId", &BatchSessionSummary::batch_id),
      field("recipeId", &BatchSessionSummary::recipe_id),
      field("recipeRevision", &BatchSessionSummary::recipe_revision),
      field("recipeName", &BatchSessionSummary::recipe_name),
      field("recipeMode", &BatchSessionSummary::recipe_mode),
      field("startedAtMs", &BatchSessionSummary::started_at_ms),
      field("finishedAtMs", &BatchSessionSummary::finished_at_ms),
      field("status", &BatchSessionSummary::status),
      field("outputFolder", &BatchSessionSummary::output_folder),
      field("totalCount", &BatchSessionSummary::total_count),
      field("passCount", &BatchSessionSummary::pass_count),
      field("failCount", &BatchSessionSummary::fail_count),
      field("warningCount", &BatchSessionSummary::warning_count),
      field("errorCount", &BatchSessionSummary::error_count),
      field("passRate", &BatchSessionSummary::pass_rate),
  };
};
extern template struct Codec<BatchSessionSummary>;

// Compact writing is the only form, which the nested session and summary records both support;
// adding a form here requires it in those records as well.
template <>
struct Record<BatchWorkspace> {
  static constexpr std::string_view name = "BatchWorkspace";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("activeBatch", &BatchWorkspace::active_batch),
      field("lastBatch", &BatchWorkspace::last_batch),
      field("recentBatches", &BatchWorkspace::recent_batches),
  };
};
extern template struct Codec<BatchWorkspace>;

}  // namespace orvanel::json
