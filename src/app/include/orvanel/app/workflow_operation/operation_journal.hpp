#pragma once

// The operation journal of workflow runs: one durable intent per operation
// id, in "<root>/workflow_operations/<id>/operation.json", saying how far
// that operation got. A retried run is answered from it or refused, a new
// physical run never starts while an earlier run of the same Recipe has an
// unsettled outcome, and a Batch is never started or ended while any
// operation is unsettled.
//
// The files are the only state: every call reads them again. No call takes
// a lock; the callers serialise them (operation lock, then the workflow
// commit lock, then the Batch repository's mutex). Every call writes at most
// one file, as its last step, so a refusal leaves the journal as it was.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvanel/app/batch_files.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/domain/expected.hpp"
#include "orvanel/json/mapping.hpp"
#include "orvanel/records/recipe.hpp"
#include "orvanel/records/workflow.hpp"

namespace orvanel::workflow_operation {

inline constexpr std::uint32_t kWorkflowOperationIntentSchemaVersion = 1;
inline constexpr std::string_view kOperationsFolderName = "workflow_operations";
inline constexpr std::string_view kIntentFileName = "operation.json";
inline constexpr std::string_view kIntentKind = "workflow_operation_intent";
inline constexpr std::string_view kOperationFolderKind = "workflow_operation";

// How far an operation got. Started and commit-pending operations are
// unresolved; those two and committed-awaiting-caller-ack block Batch
// transitions.
enum class WorkflowOperationPhase { Reserved, Started, CommitPending, CommittedAwaitingCallerAck, Reconciled };

struct WorkflowOperationIntent {
  std::uint32_t schema_version = kWorkflowOperationIntentSchemaVersion;
  std::string operation_id;  // canonical; equals its folder's name
  std::string recipe_id;
  std::uint64_t recipe_revision = 0;
  std::string configuration_fingerprint;  // 64 hex digits
  std::optional<std::string> active_batch_id;
  std::uint64_t started_at_ms = 0;  // also the run's start and its folder's name
  std::string output_folder;        // display text of the run folder
  WorkflowOperationPhase phase{};
  std::optional<std::uint64_t> committed_at_ms;
  std::optional<std::uint64_t> reconciled_at_ms;
  bool operator==(const WorkflowOperationIntent&) const = default;
};

// Recipe id, revision, fingerprint and Batch id.
bool same_binding(const WorkflowOperationIntent& a, const WorkflowOperationIntent& b);
// The binding plus operation id, start time and run folder.
bool same_position(const WorkflowOperationIntent& a, const WorkflowOperationIntent& b);

// The text trimmed of White_Space and parsed as a UUID (32 hex digits,
// 8-4-4-4-12, that form in braces or after "urn:uuid:"; either case), in
// its 36-character lower-case hyphenated form.
Expected<std::string> canonical_workflow_operation_id(std::string_view text);

// The intent of a canonical id after completing an interrupted write of it;
// none when there is no regular file.
Expected<std::optional<WorkflowOperationIntent>> read_workflow_operation_intent(FileSystem& fs,
                                                                               const std::filesystem::path& root,
                                                                               std::string_view id);
Checked write_workflow_operation_intent(FileSystem& fs, const std::filesystem::path& root,
                                        const WorkflowOperationIntent& intent);
// Deletes the operation's folder; a missing folder is nothing to do.
Checked remove_workflow_operation_intent(FileSystem& fs, const std::filesystem::path& root, std::string_view id);
// Every intent, by start time and then id bytes.
Expected<std::vector<WorkflowOperationIntent>> read_all_workflow_operation_intents(FileSystem& fs,
                                                                                  const std::filesystem::path& root);

// The intent a run goes on under: a new reserved one, or the reserved one
// stored for the id (with its own start time and run folder).
Expected<WorkflowOperationIntent> reserve_workflow_operation(FileSystem& fs, const std::filesystem::path& root,
                                                             std::string_view id, const RecipeDocument& recipe,
                                                             std::string_view fingerprint,
                                                             const std::optional<std::string>& active_batch_id,
                                                             std::uint64_t started_at_ms,
                                                             const std::filesystem::path& run_folder);
// Moves the stored intent from one phase to the next when it is still the
// one the caller holds.
Checked transition_workflow_operation_phase(FileSystem& fs, const std::filesystem::path& root,
                                            const WorkflowOperationIntent& expected, WorkflowOperationPhase from,
                                            WorkflowOperationPhase to);

AppError workflow_operation_outcome_ambiguous(std::string_view id);
Checked ensure_no_unresolved_workflow_operation(FileSystem& fs, const std::filesystem::path& root,
                                                std::string_view recipe_id);
Checked ensure_batch_transition_unblocked(FileSystem& fs, const std::filesystem::path& root);

// Marks the result's operation committed, creating its intent when there is
// none; a reserved or reconciled intent is refused.
Expected<WorkflowOperationIntent> ensure_committed_workflow_operation_intent(FileSystem& fs,
                                                                             const std::filesystem::path& root,
                                                                             const WorkflowRunResult& result);
Expected<WorkflowOperationReconciliationReceipt> reconcile_workflow_operation_intent(
    FileSystem& fs, const std::filesystem::path& root, const WorkflowOperationIntent& found, std::uint64_t now_ms);
// Reconciles the id's own intent, or else the one unresolved operation of
// the Recipe; the receipt names the operation reconciled.
Expected<WorkflowOperationReconciliationReceipt> reconcile_matching_workflow_operation(
    FileSystem& fs, const std::filesystem::path& root, std::string_view id, std::string_view recipe_id,
    std::string_view fingerprint, std::uint64_t now_ms);
// The saved result of the Recipe's one committed, unacknowledged operation,
// recorded in the active Batch when both name it. The caller holds the
// repository's mutex.
Expected<std::optional<WorkflowRunResult>> find_unacknowledged_committed_workflow_operation(
    FileSystem& fs, const std::filesystem::path& root, std::string_view recipe_id,
    const std::optional<std::string>& active_batch_id, batch_files::FileBatchRepository& batches);

// The operation an acknowledgement of the canonical id settles: the id
// itself when it has an intent (which must belong to the Recipe), else the
// Recipe's one committed operation awaiting acknowledgement, else the id.
// Two such operations are ambiguous. Reads only.
Expected<std::string> resolve_workflow_acknowledgement_operation_id(FileSystem& fs, const std::filesystem::path& root,
                                                                     std::string_view id,
                                                                     std::string_view recipe_id);
// Settles the caller's acknowledgement by the intent's phase: nothing to do
// without one; a reconciled intent, and a committed one whose saved result
// matches it, are removed; a reserved, unresolved or unmatched one is
// refused and kept.
Checked acknowledge_workflow_operation_intent(FileSystem& fs, const std::filesystem::path& root,
                                              std::string_view id);

}  // namespace orvanel::workflow_operation

namespace orvanel::json {

template <>
struct Enum<workflow_operation::WorkflowOperationPhase> {
  using P = workflow_operation::WorkflowOperationPhase;
  static constexpr std::string_view name = "WorkflowOperationPhase";
  static constexpr std::array values = {
      EnumValue<P>{P::Reserved, "reserved", "Reserved"},
      EnumValue<P>{P::Started, "started", "Started"},
      EnumValue<P>{P::CommitPending, "commit-pending", "CommitPending"},
      EnumValue<P>{P::CommittedAwaitingCallerAck, "committed-awaiting-caller-ack", "CommittedAwaitingCallerAck"},
      EnumValue<P>{P::Reconciled, "reconciled", "Reconciled"},
  };
};

template <>
struct Record<workflow_operation::WorkflowOperationIntent> {
  using I = workflow_operation::WorkflowOperationIntent;
  static constexpr std::string_view name = "WorkflowOperationIntent";
  static constexpr unsigned forms = kReadStream | kWriteCompact | kWritePretty;
  static constexpr auto fields = std::tuple{
      field("schemaVersion", &I::schema_version),
      field("operationId", &I::operation_id),
      field("recipeId", &I::recipe_id),
      field("recipeRevision", &I::recipe_revision),
      field("configurationFingerprint", &I::configuration_fingerprint),
      field("activeBatchId", &I::active_batch_id),
      field("startedAtMs", &I::started_at_ms),
      field("outputFolder", &I::output_folder),
      field("phase", &I::phase),
      field("committedAtMs", &I::committed_at_ms),
      field("reconciledAtMs", &I::reconciled_at_ms),
  };
};
extern template struct Codec<workflow_operation::WorkflowOperationIntent>;

}  // namespace orvanel::json
