#pragma once

// The commit journal: a workflow run's final result written as a redo record,
// "workflow_commit_journal.json" in the workflow root, before the commit's
// first file. Every commit step can be repeated without harm, so a journal
// left by a crash or a failed step is replayed from the start at the next
// opportunity and then removed.
//
// Locking: only ensure_workflow_recovered takes locks (the workflow commit
// lock, then the Batch repository's mutex, then the recovery outcome). Every
// other function that takes the Batch repository expects its caller to hold
// the commit lock and the repository's mutex.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvanel/app/batch_files.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/app/runtime/mutex_lock.hpp"
#include "orvanel/domain/expected.hpp"
#include "orvanel/json/mapping.hpp"
#include "orvanel/records/recipe.hpp"
#include "orvanel/records/workflow.hpp"

namespace orvanel::workflow_operation {

inline constexpr std::string_view kCommitJournalFileName = "workflow_commit_journal.json";
inline constexpr std::string_view kCommitJournalKind = "workflow_commit_journal";
inline constexpr std::uint32_t kCommitJournalSchemaVersion = 1;
inline constexpr std::string_view kReportStepName = "Generate Report Outputs";
inline constexpr std::string_view kInterruptedReportMessage =
    "The physical Workflow outcome was preserved, but report generation was interrupted before completion.";

struct WorkflowCommitJournal {
  std::uint32_t schema_version = kCommitJournalSchemaVersion;
  WorkflowRunResult result;
  std::string output_folder;  // display text of the run folder
  std::optional<std::string> active_batch_id;
  bool operator==(const WorkflowCommitJournal&) const = default;
};

// The fields of the application state that the recovery touches, handed in
// by reference.
struct WorkflowRecoveryState {
  const std::filesystem::path& workflow_root;
  runtime::Mutex<>& workflow_commit_lock;
  runtime::Mutex<batch_files::FileBatchRepository>& batch_repository;
  runtime::Mutex<std::optional<AppError>>& startup_recovery_error;
};

// A result may be committed only with schema 3, a canonical operation id as
// its run id, a 64-hex-digit fingerprint and stored paths naming this run
// folder in the root.
Checked validate_workflow_commit_result(const std::filesystem::path& root, const WorkflowRunResult& result,
                                        const std::filesystem::path& run_folder);

// Validates the result and its Batch binding, checks that the stored form
// reads back to the same result, and writes the journal (replacing any).
Checked write_workflow_commit_journal(FileSystem& fs, const std::filesystem::path& root,
                                      const WorkflowRunResult& result, const std::filesystem::path& run_folder,
                                      const std::optional<std::string>& batch_id);

// Deletes the journal and its commit backup; a missing journal is removed.
Checked remove_workflow_commit_journal(FileSystem& fs, const std::filesystem::path& root);

// The whole commit: journal, result bundle, history, Batch ledger, committed
// intent, then the journal removal, whose failure is ignored (the journal is
// replayed later). A failure before the removal leaves the journal.
Checked persist_workflow_commit(FileSystem& fs, const std::filesystem::path& root, const WorkflowRunResult& result,
                                const std::filesystem::path& run_folder, const std::optional<std::string>& batch_id,
                                batch_files::FileBatchRepository& batch_repository);

// Replays a pending journal from the start; none when nothing is pending. A
// replay that fails leaves the journal.
Expected<std::optional<WorkflowRunResult>> recover_workflow_commit(FileSystem& fs, const std::filesystem::path& root,
                                                                   batch_files::FileBatchRepository& batch_repository);

// Replays under the commit lock and the Batch repository's mutex and stores
// the outcome (none, or a copy of the error) in the state.
Checked ensure_workflow_recovered(FileSystem& fs, const WorkflowRecoveryState& state);

// The saved result of a retried operation, checked against the request's
// Recipe and Batch, recorded in the Batch and marked committed; none when the
// id has no saved result.
Expected<std::optional<WorkflowRunResult>> find_committed_workflow_operation(
    FileSystem& fs, const std::filesystem::path& root, std::string_view operation_id, const RecipeDocument& recipe,
    const std::optional<std::string>& batch_id, batch_files::FileBatchRepository& batch_repository);

// The result as it stands for the run while its report is still to be
// written: no report receipt, passed becomes warning, and the report step
// says its outcome was preserved. Unchanged without a pending report.
WorkflowRunResult workflow_result_for_interrupted_report(const WorkflowRunResult& result, bool report_pending);

}  // namespace orvanel::workflow_operation

namespace orvanel::json {

template <>
struct Record<workflow_operation::WorkflowCommitJournal> {
  static constexpr std::string_view name = "WorkflowCommitJournal";
  static constexpr unsigned forms = kReadStream | kWriteCompact | kWritePretty;
  static constexpr auto fields = std::tuple{
      field("schemaVersion", &workflow_operation::WorkflowCommitJournal::schema_version),
      field("result", &workflow_operation::WorkflowCommitJournal::result),
      field("outputFolder", &workflow_operation::WorkflowCommitJournal::output_folder),
      field("activeBatchId", &workflow_operation::WorkflowCommitJournal::active_batch_id),
  };
};
extern template struct Codec<workflow_operation::WorkflowCommitJournal>;

}  // namespace orvanel::json
