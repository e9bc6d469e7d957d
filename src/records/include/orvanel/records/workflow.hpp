/*
 * Defines the data that workflow commands exchange and that run files store, together with the
 * tables that map it to JSON. A run request leads to a WorkflowRunResult holding its steps and
 * nested reports, and WorkflowRunHistoryItem::from condenses that result into a short entry for
 * the history. Two further requests name an existing operation by its id and a recipe. The
 * overview types form a separate, write-only group built around a recursive tree. Each type has an
 * Enum or Record specialization in the json namespace, whose forms flags decide which readers and
 * writers it supports.
 */
#pragma once

// Records of workflow runs and of the workflow overview.
//
// Read paths: the three requests are command arguments (value tree only, a
// repeated key keeps its last value); results, steps and history entries are
// read back from their files by the streaming reader (a repeated key is
// refused with its position). Nothing here reads the overview.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "orvanel/json/mapping.hpp"
#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/recipe.hpp"
#include "orvanel/records/reference_inspection.hpp"
#include "orvanel/records/report.hpp"

namespace orvanel {

// `schemaVersion` of every result the workflow executor writes. The reader
// accepts any value; the workflow storage checks it.
inline constexpr std::uint32_t kWorkflowRunResultSchemaVersion = 3;

// The outcome of a whole run. Text outputs print the variant name.
enum class WorkflowRunStatus { NotStarted, Running, Passed, Failed, Warning, Error, Skipped };
// The outcome of one step: a distinct type with the same seven values.
enum class WorkflowStepRunStatus { NotStarted, Running, Passed, Failed, Warning, Error, Skipped };

// One line of a run's step list, owned by value inside WorkflowRunResult::step_results. It has
// both stream reading and writing because it is stored as part of the result file.
struct WorkflowStepRunResult {
  std::uint32_t step_index = 0;  // counting from 1
  std::string step_name;
  // The empty braces give the enumerator with value 0, which is NotStarted, so a step whose status
  // is never set does not hold an indeterminate value.
  WorkflowStepRunStatus status{};
  std::uint64_t started_at_ms = 0;
  // Empty means that no finish time is recorded, which a plain 0 could not express apart from a
  // real time value.
  std::optional<std::uint64_t> finished_at_ms;
  std::uint64_t duration_ms = 0;  // 0 when not recorded or absent on input
  // WorkflowRunHistoryItem::from looks at this for warning steps: a warning step without a message
  // is passed over and the search goes on to the next one.
  std::optional<std::string> message;
  std::vector<std::string> detail_lines;
  bool operator==(const WorkflowStepRunResult&) const = default;
};

// The complete record of one run: the answer of `run_workflow`, the file
// `workflow_run_result.json`, the journal's `result` and a ledger's `runs`.
// Equality compares all 24 keys, nested records by their own equality.
struct WorkflowRunResult {
  // Starts at 0, not at kWorkflowRunResultSchemaVersion, so code that builds a result has to
  // assign the constant itself. A default-constructed result would be written with version 0.
  std::uint32_t schema_version = 0;
  std::string operation_id;  // "" when absent (results older than version 3)
  std::string run_id;
  std::uint64_t started_at_ms = 0;
  // Optional for the same reason as in a step: a run without a recorded end stays distinct from
  // one with a time of 0.
  std::optional<std::uint64_t> finished_at_ms;
  std::string recipe_id;
  std::uint64_t recipe_revision = 0;
  std::string recipe_name;
  RecipeMode recipe_mode{};
  std::string configuration_fingerprint;
  // Keeps two cases apart that an empty active_batch_id alone would merge: a file without this key
  // reads as false, while a file that has the key can state true together with no batch id.
  bool batch_binding_known = false;  // false when absent
  std::optional<std::string> active_batch_id;
  std::optional<std::string> reference_content_sha256;
  // Value-initialized to NotStarted. The history entry carries the same outcome under the name
  // workflow_status.
  WorkflowRunStatus overall_status{};
  std::string frame_source;
  std::string output_folder;     // display text of the path
  std::string result_json_path;  // display text of the path
  // Held by value, like the nested records below, so copying a result copies all steps and
  // reports. Pass it by reference where no copy is wanted.
  std::vector<WorkflowStepRunResult> step_results;
  // Not optional, unlike the four records that follow, so a result holds a validation record even
  // when the run got no further.
  RecipeValidationResult validation_result;
  std::optional<RecipeExecutionPreview> execution_preview;
  std::optional<ReferenceInspectionResult> inspection_result;
  std::optional<AutoMeasurementBatchResult> auto_measurement_result;
  std::optional<ReportArtifactReceipt> report_artifacts;
  // Presence matters, not only content: an error message that is present but empty still wins in
  // WorkflowRunHistoryItem::from and gives the entry an empty message. Leave it unset when there
  // is no error.
  std::optional<std::string> error_message;
  bool operator==(const WorkflowRunResult&) const = default;
};

// One entry of the run history. Note the key order: `recipeName` before
// `recipeRevision`, the opposite of the result.
struct WorkflowRunHistoryItem {
  std::string operation_id;  // "" when absent
  std::string run_id;
  std::uint64_t started_at_ms = 0;
  std::optional<std::uint64_t> finished_at_ms;
  std::string recipe_id;
  std::string recipe_name;
  std::uint64_t recipe_revision = 0;  // 0 when absent
  RecipeMode recipe_mode{};
  // Same type as the overall status of the result, so the two can be compared or assigned without
  // a conversion.
  WorkflowRunStatus workflow_status{};
  // A string and not an enum, so the JSON reader takes whatever text is stored and does not refuse
  // a value outside the four listed. The result uses the same key for a whole nested record, so
  // the two JSON shapes cannot be swapped.
  std::string inspection_result;  // "ok", "ng", "failed" or "-", plain text
  std::uint32_t roi_count = 0;
  std::uint32_t ng_count = 0;
  std::string output_folder;
  std::string result_json_path;
  std::string message;
  bool operator==(const WorkflowRunHistoryItem&) const = default;

  // The history entry of a result. `message` is the first of: the result's
  // error message when present (even empty); the message of the first
  // warning step that has one; "Inspection: " and the decision's variant
  // name; the variant name of the overall status.
  static WorkflowRunHistoryItem from(const WorkflowRunResult& result);
};

// The argument `request` of `run_workflow`.
struct WorkflowRunRequest {
  std::string operation_id;  // read raw: the workflow service trims and checks it
  RecipeDocument recipe;
  // Optional on input through defaults_to() in the Record, so a caller that does not know this key
  // sends a normal run request.
  bool recover_only = false;  // false when absent
  bool operator==(const WorkflowRunRequest&) const = default;
};

// The argument `request` of `acknowledge_workflow_operation`.
struct WorkflowOperationAcknowledgementRequest {
  // Together with the recipe this has the same shape as the reconciliation request. The separate
  // types keep the two commands from being mixed up at compile time.
  std::string operation_id;
  RecipeDocument recipe;
  bool operator==(const WorkflowOperationAcknowledgementRequest&) const = default;
};

// The argument `request` of `reconcile_workflow_operation`.
struct WorkflowOperationReconciliationRequest {
  // The receipt has a member of the same name, which lets a caller match the answer to its
  // request.
  std::string operation_id;
  RecipeDocument recipe;
  bool operator==(const WorkflowOperationReconciliationRequest&) const = default;
};

// The answer of `reconcile_workflow_operation`.
struct WorkflowOperationReconciliationReceipt {
  std::string operation_id;
  // Plain and not optional: a receipt is an answer to a completed request, so a time has to be
  // filled in. Left alone it is written as 0.
  std::uint64_t reconciled_at_ms = 0;
  bool operator==(const WorkflowOperationReconciliationReceipt&) const = default;
};

// ---------------------------------------------------------------------------
// Workflow overview: the compact answer of `get_workflow_overview`, never read.

enum class WorkflowTreeNodeStatus { Ready, Warning, Error, NotConfigured, Disabled, Preview };
// Describes the setup as a whole, while WorkflowTreeNodeStatus describes one node. Both have a
// Ready value, but as scoped enums they do not convert into each other.
enum class WorkflowSetupStatus { Ready, NeedsSetup, CannotRun };

// A node owns its parameter lines and its children, to any depth.
struct WorkflowTreeNode {
  std::string node_id;
  std::string title;
  // Value-initialized to Ready, the first enumerator, so code that builds a node must set the
  // status explicitly whenever the node is not ready. Moving another enumerator to the front would
  // change this default.
  WorkflowTreeNodeStatus status{};
  std::string description;
  std::string message;  // always written as a string, also when empty
  std::vector<std::string> parameters;
  // A vector of the type being defined. The standard allows std::vector with an incomplete element
  // type since C++17, whereas std::optional or std::array of the node would not compile here.
  // Destroying or comparing a node recurses through its children, so the cost grows with the size
  // of the tree.
  std::vector<WorkflowTreeNode> children;
  bool operator==(const WorkflowTreeNode&) const = default;
};

// Holds a forest and not a single root, so an empty vector is a valid tree without nodes.
struct WorkflowTreeResult {
  std::vector<WorkflowTreeNode> roots;
  // Refers to a node by its node_id and not by pointer or index, so the selection keeps its
  // meaning when the tree is copied or its vectors reallocate.
  std::optional<std::string> selected_node_id;
  bool operator==(const WorkflowTreeResult&) const = default;
};

struct WorkflowSetupReadiness {
  // Also starts as Ready, so set it before the overview is written.
  WorkflowSetupStatus status{};
  std::string next_action;
  std::string summary;
  bool operator==(const WorkflowSetupReadiness&) const = default;
};

// Gathers four parts that are all plain members, so every overview carries each of them. In
// WorkflowRunResult, by contrast, the preview is optional.
struct WorkflowOverview {
  RecipeValidationResult validation;
  RecipeExecutionPreview preview;
  WorkflowTreeResult tree;
  WorkflowSetupReadiness readiness;
  bool operator==(const WorkflowOverview&) const = default;
};

}  // namespace orvanel

namespace orvanel::json {

// Ties each enumerator to two texts: the hyphenated one for JSON and the variant name for text
// output. NotStarted is "not-started" in JSON, but a history message that falls back to the status
// reads "NotStarted".
template <>
struct Enum<WorkflowRunStatus> {
  static constexpr std::string_view name = "WorkflowRunStatus";
  // The array length is deduced from the rows, so the compiler does not count them against the
  // enum. Add a row together with any new enumerator.
  static constexpr std::array values = {
      EnumValue<WorkflowRunStatus>{WorkflowRunStatus::NotStarted, "not-started", "NotStarted"},
      EnumValue<WorkflowRunStatus>{WorkflowRunStatus::Running, "running", "Running"},
      EnumValue<WorkflowRunStatus>{WorkflowRunStatus::Passed, "passed", "Passed"},
      EnumValue<WorkflowRunStatus>{WorkflowRunStatus::Failed, "failed", "Failed"},
      EnumValue<WorkflowRunStatus>{WorkflowRunStatus::Warning, "warning", "Warning"},
      EnumValue<WorkflowRunStatus>{WorkflowRunStatus::Error, "error", "Error"},
      EnumValue<WorkflowRunStatus>{WorkflowRunStatus::Skipped, "skipped", "Skipped"},
  };
};

// Repeats the run status texts because the specialization is chosen by type, and the step status
// is a type of its own. A changed spelling here does not affect the run status, so keep the two
// tables in step.
template <>
struct Enum<WorkflowStepRunStatus> {
  static constexpr std::string_view name = "WorkflowStepRunStatus";
  static constexpr std::array values = {
      EnumValue<WorkflowStepRunStatus>{WorkflowStepRunStatus::NotStarted, "not-started", "NotStarted"},
      EnumValue<WorkflowStepRunStatus>{WorkflowStepRunStatus::Running, "running", "Running"},
      EnumValue<WorkflowStepRunStatus>{WorkflowStepRunStatus::Passed, "passed", "Passed"},
      EnumValue<WorkflowStepRunStatus>{WorkflowStepRunStatus::Failed, "failed", "Failed"},
      EnumValue<WorkflowStepRunStatus>{WorkflowStepRunStatus::Warning, "warning", "Warning"},
      EnumValue<WorkflowStepRunStatus>{WorkflowStepRunStatus::Error, "error", "Error"},
      EnumValue<WorkflowStepRunStatus>{WorkflowStepRunStatus::Skipped, "skipped", "Skipped"},
  };
};

template <>
struct Record<WorkflowStepRunResult> {
  static constexpr std::string_view name = "WorkflowStepRunResult";
  // The flags are combined bit by bit: stream reading for stored files, plus compact and indented
  // writing. The value tree reader is left out, so this record cannot serve as a command argument.
  static constexpr unsigned forms = kReadStream | kWriteCompact | kWritePretty;
  // The tuple order is the key order of the written JSON, so moving a line changes the output even
  // though reading by name does not depend on it.
  static constexpr auto fields = std::tuple{
      field("stepIndex", &WorkflowStepRunResult::step_index),
      field("stepName", &WorkflowStepRunResult::step_name),
      field("status", &WorkflowStepRunResult::status),
      field("startedAtMs", &WorkflowStepRunResult::started_at_ms),
      field("finishedAtMs", &WorkflowStepRunResult::finished_at_ms),
      field("durationMs", &WorkflowStepRunResult::duration_ms, defaults_to()),
      field("message", &WorkflowStepRunResult::message),
      field("detailLines", &WorkflowStepRunResult::detail_lines),
  };
};
extern template struct Codec<WorkflowStepRunResult>;

template <>
struct Record<WorkflowRunResult> {
  static constexpr std::string_view name = "WorkflowRunResult";
  static constexpr unsigned forms = kReadStream | kWriteCompact | kWritePretty;
  // Of the 24 keys only operationId and batchBindingKnown have defaults_to(), which lets files
  // without them still be read. A key added later needs the same treatment if existing files are
  // to stay readable. The schemaVersion has no such default.
  static constexpr auto fields = std::tuple{
      field("schemaVersion", &WorkflowRunResult::schema_version),
      field("operationId", &WorkflowRunResult::operation_id, defaults_to()),
      field("runId", &WorkflowRunResult::run_id),
      field("startedAtMs", &WorkflowRunResult::started_at_ms),
      field("finishedAtMs", &WorkflowRunResult::finished_at_ms),
      field("recipeId", &WorkflowRunResult::recipe_id),
      field("recipeRevision", &WorkflowRunResult::recipe_revision),
      field("recipeName", &WorkflowRunResult::recipe_name),
      field("recipeMode", &WorkflowRunResult::recipe_mode),
      field("configurationFingerprint", &WorkflowRunResult::configuration_fingerprint),
      field("batchBindingKnown", &WorkflowRunResult::batch_binding_known, defaults_to()),
      field("activeBatchId", &WorkflowRunResult::active_batch_id),
      field("referenceContentSha256", &WorkflowRunResult::reference_content_sha256),
      field("overallStatus", &WorkflowRunResult::overall_status),
      field("frameSource", &WorkflowRunResult::frame_source),
      field("outputFolder", &WorkflowRunResult::output_folder),
      field("resultJsonPath", &WorkflowRunResult::result_json_path),
      field("stepResults", &WorkflowRunResult::step_results),
      field("validationResult", &WorkflowRunResult::validation_result),
      field("executionPreview", &WorkflowRunResult::execution_preview),
      field("inspectionResult", &WorkflowRunResult::inspection_result),
      field("autoMeasurementResult", &WorkflowRunResult::auto_measurement_result),
      field("reportArtifacts", &WorkflowRunResult::report_artifacts),
      field("errorMessage", &WorkflowRunResult::error_message),
  };
};
extern template struct Codec<WorkflowRunResult>;

template <>
struct Record<WorkflowRunHistoryItem> {
  static constexpr std::string_view name = "WorkflowRunHistoryItem";
  static constexpr unsigned forms = kReadStream | kWriteCompact | kWritePretty;
  // Both operationId and recipeRevision may be missing here, while in the result recipeRevision
  // has no default. The result's overallStatus appears under the key workflowStatus.
  static constexpr auto fields = std::tuple{
      field("operationId", &WorkflowRunHistoryItem::operation_id, defaults_to()),
      field("runId", &WorkflowRunHistoryItem::run_id),
      field("startedAtMs", &WorkflowRunHistoryItem::started_at_ms),
      field("finishedAtMs", &WorkflowRunHistoryItem::finished_at_ms),
      field("recipeId", &WorkflowRunHistoryItem::recipe_id),
      field("recipeName", &WorkflowRunHistoryItem::recipe_name),
      field("recipeRevision", &WorkflowRunHistoryItem::recipe_revision, defaults_to()),
      field("recipeMode", &WorkflowRunHistoryItem::recipe_mode),
      field("workflowStatus", &WorkflowRunHistoryItem::workflow_status),
      field("inspectionResult", &WorkflowRunHistoryItem::inspection_result),
      field("roiCount", &WorkflowRunHistoryItem::roi_count),
      field("ngCount", &WorkflowRunHistoryItem::ng_count),
      field("outputFolder", &WorkflowRunHistoryItem::output_folder),
      field("resultJsonPath", &WorkflowRunHistoryItem::result_json_path),
      field("message", &WorkflowRunHistoryItem::message),
  };
};
extern template struct Codec<WorkflowRunHistoryItem>;

template <>
struct Record<WorkflowRunRequest> {
  static constexpr std::string_view name = "WorkflowRunRequest";
  // Only the value tree reader is enabled, in line with a command argument that is never written
  // back by this program's codec.
  static constexpr unsigned forms = kReadTree;
  // The operationId has no defaults_to(), unlike in the stored result: a stored file may predate
  // the key, but a new request is expected to name its operation.
  static constexpr auto fields = std::tuple{
      field("operationId", &WorkflowRunRequest::operation_id),
      field("recipe", &WorkflowRunRequest::recipe),
      field("recoverOnly", &WorkflowRunRequest::recover_only, defaults_to()),
  };
};
extern template struct Codec<WorkflowRunRequest>;

template <>
struct Record<WorkflowOperationAcknowledgementRequest> {
  static constexpr std::string_view name = "WorkflowOperationAcknowledgementRequest";
  static constexpr unsigned forms = kReadTree;
  // Neither key has a default, so an acknowledgement must spell out both the operation and the
  // recipe.
  static constexpr auto fields = std::tuple{
      field("operationId", &WorkflowOperationAcknowledgementRequest::operation_id),
      field("recipe", &WorkflowOperationAcknowledgementRequest::recipe),
  };
};
extern template struct Codec<WorkflowOperationAcknowledgementRequest>;

template <>
struct Record<WorkflowOperationReconciliationRequest> {
  static constexpr std::string_view name = "WorkflowOperationReconciliationRequest";
  static constexpr unsigned forms = kReadTree;
  // Lists the same two keys as the acknowledgement and needs its own table, since codecs are
  // selected by type.
  static constexpr auto fields = std::tuple{
      field("operationId", &WorkflowOperationReconciliationRequest::operation_id),
      field("recipe", &WorkflowOperationReconciliationRequest::recipe),
  };
};
extern template struct Codec<WorkflowOperationReconciliationRequest>;

template <>
struct Record<WorkflowOperationReconciliationReceipt> {
  static constexpr std::string_view name = "WorkflowOperationReconciliationReceipt";
  // Write-only, the mirror image of the request above: the program produces receipts and does not
  // read them.
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("operationId", &WorkflowOperationReconciliationReceipt::operation_id),
      field("reconciledAtMs", &WorkflowOperationReconciliationReceipt::reconciled_at_ms),
  };
};
extern template struct Codec<WorkflowOperationReconciliationReceipt>;

template <>
struct Enum<WorkflowTreeNodeStatus> {
  static constexpr std::string_view name = "WorkflowTreeNodeStatus";
  // The JSON texts are part of what the receiver of the overview matches on. NotConfigured, for
  // example, becomes "not-configured", with a hyphen and no capitals.
  static constexpr std::array values = {
      EnumValue<WorkflowTreeNodeStatus>{WorkflowTreeNodeStatus::Ready, "ready", "Ready"},
      EnumValue<WorkflowTreeNodeStatus>{WorkflowTreeNodeStatus::Warning, "warning", "Warning"},
      EnumValue<WorkflowTreeNodeStatus>{WorkflowTreeNodeStatus::Error, "error", "Error"},
      EnumValue<WorkflowTreeNodeStatus>{WorkflowTreeNodeStatus::NotConfigured, "not-configured", "NotConfigured"},
      EnumValue<WorkflowTreeNodeStatus>{WorkflowTreeNodeStatus::Disabled, "disabled", "Disabled"},
      EnumValue<WorkflowTreeNodeStatus>{WorkflowTreeNodeStatus::Preview, "preview", "Preview"},
  };
};

template <>
struct Enum<WorkflowSetupStatus> {
  static constexpr std::string_view name = "WorkflowSetupStatus";
  // Shares the text "ready" with the node status table. The key's place in the JSON tells which of
  // the two is meant.
  static constexpr std::array values = {
      EnumValue<WorkflowSetupStatus>{WorkflowSetupStatus::Ready, "ready", "Ready"},
      EnumValue<WorkflowSetupStatus>{WorkflowSetupStatus::NeedsSetup, "needs-setup", "NeedsSetup"},
      EnumValue<WorkflowSetupStatus>{WorkflowSetupStatus::CannotRun, "cannot-run", "CannotRun"},
  };
};

template <>
struct Record<WorkflowTreeNode> {
  static constexpr std::string_view name = "WorkflowTreeNode";
  // Compact writing only, so a tree cannot be loaded back through this record. The same holds for
  // the other overview records.
  static constexpr unsigned forms = kWriteCompact;
  // The children entry leads back to this same record for every child, so writing goes as deep as
  // the tree does and ends at nodes whose list is empty.
  static constexpr auto fields = std::tuple{
      field("nodeId", &WorkflowTreeNode::node_id),
      field("title", &WorkflowTreeNode::title),
      field("status", &WorkflowTreeNode::status),
      field("description", &WorkflowTreeNode::description),
      field("message", &WorkflowTreeNode::message),
      field("parameters", &WorkflowTreeNode::parameters),
      field("children", &WorkflowTreeNode::children),
  };
};
extern template struct Codec<WorkflowTreeNode>;

template <>
struct Record<WorkflowTreeResult> {
  static constexpr std::string_view name = "WorkflowTreeResult";
  static constexpr unsigned forms = kWriteCompact;
  // The nodes come before the selection in the output, following the tuple order.
  static constexpr auto fields = std::tuple{
      field("roots", &WorkflowTreeResult::roots),
      field("selectedNodeId", &WorkflowTreeResult::selected_node_id),
  };
};
extern template struct Codec<WorkflowTreeResult>;

template <>
struct Record<WorkflowSetupReadiness> {
  static constexpr std::string_view name = "WorkflowSetupReadiness";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("status", &WorkflowSetupReadiness::status),
      field("nextAction", &WorkflowSetupReadiness::next_action),
      field("summary", &WorkflowSetupReadiness::summary),
  };
};
extern template struct Codec<WorkflowSetupReadiness>;

template <>
struct Record<WorkflowOverview> {
  static constexpr std::string_view name = "WorkflowOverview";
  static constexpr unsigned forms = kWriteCompact;
  // Combines two recipe records with two types of this header. The recipe parts are written by
  // their own codecs, so a change to their keys also changes this answer.
  static constexpr auto fields = std::tuple{
      field("validation", &WorkflowOverview::validation),
      field("preview", &WorkflowOverview::preview),
      field("tree", &WorkflowOverview::tree),
      field("readiness", &WorkflowOverview::readiness),
  };
};
extern template struct Codec<WorkflowOverview>;

}  // namespace orvanel::json
