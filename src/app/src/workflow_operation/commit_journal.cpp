#include "orvanel/app/workflow_operation/commit_journal.hpp"

#include <utility>

#include "orvanel/app/durable_file.hpp"
#include "orvanel/app/file_exports.hpp"
#include "orvanel/app/workflow_operation/operation_journal.hpp"
#include "orvanel/app/workflow_operation/run_storage.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/sha256.hpp"

namespace orvanel::workflow_operation {
namespace {

using std::filesystem::path;

AppError recoverable(std::string_view code, std::string message) {
  return AppError::recoverable(std::string(code), std::move(message));
}

AppError journal_batch_mismatch(std::string message) {
  return recoverable("workflow_commit_journal_batch_mismatch", std::move(message));
}

std::string_view text_of(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The run's stored form must give the run back: a figure that cannot be
// written (a non-finite number becomes null) would make the journal, the run
// files and the ledger unreadable for good.
Checked reads_back_unchanged(const std::vector<std::uint8_t>& bytes, const WorkflowRunResult& result) {
  auto unreadable = [](std::string_view cause) {
    return AppError::fatal("workflow_commit_result_unreadable",
                           fmt::format("The Workflow result cannot be read back unchanged from its stored form, so "
                                       "it was not committed: {}",
                                       cause));
  };
  auto back = json::read_stream<WorkflowCommitJournal>(text_of(bytes));
  if (!back) return fail(unreadable(back.error().message));
  if (back->result != result) return fail(unreadable("the read-back result differs"));
  return {};
}

}  // namespace

Checked validate_workflow_commit_result(const path& root, const WorkflowRunResult& result, const path& run_folder) {
  if (result.schema_version != kWorkflowRunResultSchemaVersion) {
    return fail(recoverable("workflow_commit_result_schema_unsupported",
                            fmt::format("Workflow result schema {} cannot be committed by schema {}.",
                                        result.schema_version, kWorkflowRunResultSchemaVersion)));
  }
  auto canonical = canonical_workflow_operation_id(result.run_id);
  if (result.operation_id != result.run_id || !canonical || *canonical != result.run_id) {
    return fail(recoverable("workflow_commit_result_identity_invalid",
                            "The Workflow commit result has an invalid operation/run identity."));
  }
  if (!digest::is_sha256_hex(result.configuration_fingerprint)) {
    return fail(recoverable("workflow_commit_result_configuration_invalid",
                            "The Workflow commit result has an invalid configuration fingerprint."));
  }
  auto folder = validate_workflow_output_path(root, result.run_id, result.output_folder, result.result_json_path);
  if (!folder) return fail(std::move(folder.error()));
  if (!same_workflow_path(*folder, run_folder)) {
    return fail(recoverable("workflow_commit_result_path_mismatch",
                            "The Workflow commit result does not match its journal output folder."));
  }
  return {};
}

Checked write_workflow_commit_journal(FileSystem& fs, const path& root, const WorkflowRunResult& result,
                                      const path& run_folder, const std::optional<std::string>& batch_id) {
  if (auto valid = validate_workflow_commit_result(root, result, run_folder); !valid) return valid;
  if (!result.batch_binding_known || result.active_batch_id != batch_id) {
    return fail(journal_batch_mismatch("The Workflow result does not match its durable Batch binding."));
  }
  WorkflowCommitJournal journal;
  journal.result = result;
  journal.output_folder = display_path(run_folder);
  journal.active_batch_id = batch_id;
  const std::vector<std::uint8_t> bytes = file_exports::json_file_bytes(journal);
  if (auto same = reads_back_unchanged(bytes, result); !same) return same;
  return durable::write_bytes_atomic(fs, root / kCommitJournalFileName, bytes, kCommitJournalKind);
}

Checked remove_workflow_commit_journal(FileSystem& fs, const path& root) {
  return durable::remove_committed_file(fs, root / kCommitJournalFileName, kCommitJournalKind);
}

WorkflowRunResult workflow_result_for_interrupted_report(const WorkflowRunResult& result, bool report_pending) {
  WorkflowRunResult copy = result;
  if (!report_pending) return copy;
  copy.report_artifacts.reset();
  if (copy.overall_status == WorkflowRunStatus::Passed) copy.overall_status = WorkflowRunStatus::Warning;
  for (WorkflowStepRunResult& step : copy.step_results) {
    if (step.step_name != kReportStepName) continue;
    step.status = WorkflowStepRunStatus::Warning;
    step.message = std::string(kInterruptedReportMessage);
    break;
  }
  return copy;
}

}  // namespace orvanel::workflow_operation
