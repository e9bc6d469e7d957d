/*
 * Makes finishing a Workflow run a commit that survives an interruption. The whole result first
 * goes into one journal file, then into the run folder, the history, the Batch repository and the
 * operation intent, and the journal is deleted last. Recovery reads a journal left on disk, checks
 * it again and repeats those steps from its contents, so each step must tolerate running twice. A
 * repeated request for a committed run is answered from the stored result, with its Batch entry
 * and intent repaired on the way. The journal has one fixed name under the root, so it describes
 * one pending commit at a time.
 */
#include "orvanel/app/workflow_operation/commit_journal.hpp"

#include <utility>

#include "orvanel/app/durable_file.hpp"
#include "orvanel/app/file_exports.hpp"
#include "orvanel/app/workflow_operation/operation_journal.hpp"
#include "orvanel/app/workflow_operation/run_storage.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/sha256.hpp"
#include "orvanel/domain/workflow.hpp"

namespace orvanel::workflow_operation {
namespace {

using batch_files::FileBatchRepository;
using std::filesystem::path;

AppError recoverable(std::string_view code, std::string message) {
  return AppError::recoverable(std::string(code), std::move(message));
}

AppError journal_batch_mismatch(std::string message) {
  return recoverable("workflow_commit_journal_batch_mismatch", std::move(message));
}

// The view borrows the vector's memory, so the vector must stay alive and unchanged while the
// view, or a parser reading from it, is in use.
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
  // Parsing without an error is not enough: a value may be written in a form that still parses but
  // means something else, so the whole result is compared field for field through its own
  // inequality operator.
  if (back->result != result) return fail(unreadable("the read-back result differs"));
  return {};
}

}  // namespace

// Runs both before a journal is written and after one is read back, so a replay is held to the
// same rules as a fresh commit. The checks go from schema to identity, fingerprint and folder, and
// the first that fails decides the error.
Checked validate_workflow_commit_result(const path& root, const WorkflowRunResult& result, const path& run_folder) {
  if (result.schema_version != kWorkflowRunResultSchemaVersion) {
    return fail(recoverable("workflow_commit_result_schema_unsupported",
                            fmt::format("Workflow result schema {} cannot be committed by schema {}.",
                                        result.schema_version, kWorkflowRunResultSchemaVersion)));
  }
  auto canonical = canonical_workflow_operation_id(result.run_id);
  // Both ids must be one and the same canonical UUID, because the id also names the operation's
  // folder. An uppercase or braced UUID parses, but it differs from its canonical form and is
  // refused here.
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
  // The folder derived from the result must be the one the caller will write to; otherwise the
  // bundle would land somewhere other than where the result says it is.
  if (!same_workflow_path(*folder, run_folder)) {
    return fail(recoverable("workflow_commit_result_path_mismatch",
                            "The Workflow commit result does not match its journal output folder."));
  }
  return {};
}

// All checks come before the single write at the end, so a refused result leaves the disk as it
// was and any existing journal untouched.
Checked write_workflow_commit_journal(FileSystem& fs, const path& root, const WorkflowRunResult& result,
                                      const path& run_folder, const std::optional<std::string>& batch_id) {
  if (auto valid = validate_workflow_commit_result(root, result, run_folder); !valid) return valid;
  // An empty active_batch_id is ambiguous by itself: it can mean a run without a Batch or a result
  // that never recorded one. The flag separates the two, so a run without a Batch passes only when
  // the flag is set and batch_id is empty too.
  if (!result.batch_binding_known || result.active_batch_id != batch_id) {
    return fail(journal_batch_mismatch("The Workflow result does not match its durable Batch binding."));
  }
  WorkflowCommitJournal journal;
  journal.result = result;
  journal.output_folder = display_path(run_folder);
  journal.active_batch_id = batch_id;
  // Serialized once: the bytes checked on the next line are the very bytes written to disk, so the
  // check holds for the file itself.
  const std::vector<std::uint8_t> bytes = file_exports::json_file_bytes(journal);
  if (auto same = reads_back_unchanged(bytes, result); !same) return same;
  return durable::write_bytes_atomic(fs, root / kCommitJournalFileName, bytes, kCommitJournalKind);
}

Checked remove_workflow_commit_journal(FileSystem& fs, const path& root) {
  return durable::remove_committed_file(fs, root / kCommitJournalFileName, kCommitJournalKind);
}

// The journal must be written first. If that write fails, nothing else has been touched; if a
// later step fails, the error is returned with the journal still on disk, and
// recover_workflow_commit can finish the remaining steps from it.
Checked persist_workflow_commit(FileSystem& fs, const path& root, const WorkflowRunResult& result,
                                const path& run_folder, const std::optional<std::string>& batch_id,
                                FileBatchRepository& batch_repository) {
  if (auto written = write_workflow_commit_journal(fs, root, result, run_folder, batch_id); !written) return written;
  if (auto bundle = write_workflow_result_bundle(fs, run_folder, result); !bundle) return bundle;
  if (auto history = append_workflow_history(fs, root, result); !history) return history;
  if (auto added = batch_repository.add_run(result); !added) return fail(std::move(added.error()));
  if (auto intent = ensure_committed_workflow_operation_intent(fs, root, result); !intent) {
    return fail(std::move(intent.error()));
  }
  // A journal left behind is replayed later, which repeats the steps above
  // without harm.
  (void)remove_workflow_commit_journal(fs, root);
  return {};
}

// Returns an empty optional when there is no journal, the replayed result when there was one, and
// an error otherwise. Every error return before the removal step leaves the journal in place, so
// the next call tries again.
Expected<std::optional<WorkflowRunResult>> recover_workflow_commit(FileSystem& fs, const path& root,
                                                                   FileBatchRepository& batch_repository) {
  const path file = root / kCommitJournalFileName;
  // Must come before the lookup below, so that a replace cut off halfway is settled before the
  // code decides whether a journal exists.
  if (auto recovered = durable::recover_interrupted_replace(fs, file, kCommitJournalKind); !recovered) {
    return fail(std::move(recovered.error()));
  }
  const std::string shown = display_path(file);
  auto read_failed = [&](const OsError& cause) {
    return recoverable("workflow_commit_journal_read_failed",
                       fmt::format("Unable to read workflow commit journal '{}': {}", shown, cause.text()));
  };
  auto status = fs.lstat(file);
  if (!status) {
    // Only a path that does not exist means nothing is pending. Any other failure is reported,
    // since treating it as absence would let a half-finished commit go unnoticed.
    if (status.error().not_found()) return std::optional<WorkflowRunResult>{};
    return fail(read_failed(status.error()));
  }
  // lstat does not follow links, so a symbolic link under the journal's name counts as no journal,
  // just as a directory does.
  if (status->type != FileType::regular) return std::optional<WorkflowRunResult>{};
  auto bytes = read_whole_file(fs, file);
  if (!bytes) return fail(read_failed(bytes.error()));
  auto journal = json::read_stream<WorkflowCommitJournal>(text_of(*bytes));
  if (!journal) {
    return fail(recoverable("workflow_commit_journal_invalid",
                            fmt::format("Workflow commit journal '{}' is invalid: {}", shown, journal.error().message)));
  }
  if (journal->schema_version != kCommitJournalSchemaVersion) {
    return fail(recoverable("workflow_commit_journal_version_unsupported",
                            "The pending Workflow commit journal uses an unsupported schema version."));
  }
  const WorkflowRunResult& result = journal->result;
  const path run_folder(journal->output_folder);
  if (auto valid = validate_workflow_commit_result(root, result, run_folder); !valid) return fail(valid.error());
  auto active = batch_repository.active_batch_id();
  if (!active) return fail(std::move(active.error()));
  // The run belongs to the Batch that was active when the journal was written. If the journal says
  // A and the repository now has B active, replaying would add the run to B, so recovery stops and
  // keeps the journal.
  if (*active != journal->active_batch_id) {
    return fail(journal_batch_mismatch("The pending Workflow commit cannot be reconciled because its active Batch "
                                       "changed."));
  }
  // The binding is stored twice, in the journal and in the result inside it, and the two must
  // agree before the run is added anywhere.
  if (!result.batch_binding_known || result.active_batch_id != journal->active_batch_id) {
    return fail(journal_batch_mismatch("The pending Workflow result does not match its journal Batch binding."));
  }
  // The replay keeps the order used by persist_workflow_commit. It cannot tell how far the first
  // attempt got, so it starts again from the bundle.
  if (auto bundle = write_workflow_result_bundle(fs, run_folder, result); !bundle) return fail(bundle.error());
  if (auto history = append_workflow_history(fs, root, result); !history) return fail(history.error());
  if (journal->active_batch_id) {
    if (auto added = batch_repository.add_run(result); !added) return fail(std::move(added.error()));
  }
  if (auto intent = ensure_committed_workflow_operation_intent(fs, root, result); !intent) {
    return fail(std::move(intent.error()));
  }
  // Here a failed removal is an error, unlike in persist_workflow_commit. The steps above are
  // already done, and the next recovery repeats them before trying the removal again.
  if (auto removed = remove_workflow_commit_journal(fs, root); !removed) return fail(removed.error());
  // This empties the object that `result` refers to, so it has to stay the last use.
  return std::optional<WorkflowRunResult>(std::move(journal->result));
}

// Replays a pending commit and records the outcome in the shared startup error. The locks are
// taken in the order commit, repository, error; code that takes several of them must use the same
// order or risk a deadlock. The first two stay held for the whole replay.
Checked ensure_workflow_recovered(FileSystem& fs, const WorkflowRecoveryState& state) {
  auto commit = runtime::mutex_lock(state.workflow_commit_lock);
  auto repository = runtime::mutex_lock(state.batch_repository);
  auto replayed = recover_workflow_commit(fs, state.workflow_root, *repository);
  {
    auto outcome = runtime::mutex_lock(state.startup_recovery_error);
    if (replayed) {
      // Success clears an error left by an earlier attempt, so the shared state describes the
      // latest one.
      outcome->reset();
    } else {
      *outcome = replayed.error();
    }
  }
  if (!replayed) return fail(std::move(replayed.error()));
  return {};
}

// Answers a request whose operation id may already have run. An empty optional means no result is
// stored under the id; a result means the same request was committed before, and the caller can
// use it instead of running again.
Expected<std::optional<WorkflowRunResult>> find_committed_workflow_operation(
    FileSystem& fs, const path& root, std::string_view operation_id, const RecipeDocument& recipe,
    const std::optional<std::string>& batch_id, FileBatchRepository& batch_repository) {
  auto found = find_workflow_result_by_operation_id(fs, root, operation_id);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return std::optional<WorkflowRunResult>{};
  const WorkflowRunResult& result = **found;
  auto fingerprint = workflow::workflow_configuration_fingerprint(recipe);
  if (!fingerprint) return fail(std::move(fingerprint.error()));
  // An id stands for one exact request. If it was committed with Recipe revision 3 and comes back
  // with revision 4, it is a conflict, even if the rest matches.
  if (result.operation_id != operation_id || result.run_id != operation_id || result.recipe_id != recipe.recipe_id ||
      result.recipe_revision != recipe.revision || result.configuration_fingerprint != *fingerprint) {
    return fail(recoverable("workflow_operation_request_conflict",
                            fmt::format("Workflow operation '{}' is already bound to a different Recipe revision or "
                                        "configuration.",
                                        operation_id)));
  }
  // Has to precede the Batch comparison: with an unknown binding, an empty active_batch_id could
  // equal an empty batch_id and pass as a run without a Batch.
  if (result.schema_version != kWorkflowRunResultSchemaVersion || !result.batch_binding_known) {
    return fail(recoverable("workflow_operation_batch_binding_unknown",
                            fmt::format("Workflow operation '{}' is committed, but its Batch binding cannot be safely "
                                        "reconciled with the current application version. The committed run was not "
                                        "added to the active Batch.",
                                        operation_id)));
  }
  if (result.active_batch_id != batch_id) {
    return fail(recoverable("workflow_operation_batch_binding_conflict",
                            fmt::format("Workflow operation '{}' is already committed for Batch '{}' and cannot be "
                                        "reused for the current Batch '{}'. No new physical run was started.",
                                        operation_id, result.active_batch_id.value_or("none"),
                                        batch_id.value_or("none"))));
  }
  if (batch_id) {
    if (auto added = batch_repository.add_run(result); !added) return fail(std::move(added.error()));
  }
  // If the intent was acknowledged and removed earlier, this creates it anew in
  // CommittedAwaitingCallerAck, so the caller has to acknowledge the result again.
  if (auto intent = ensure_committed_workflow_operation_intent(fs, root, result); !intent) {
    return fail(std::move(intent.error()));
  }
  return found;
}

// Works on a copy, so the stored result is not altered. With report_pending false the copy is
// returned as it is.
WorkflowRunResult workflow_result_for_interrupted_report(const WorkflowRunResult& result, bool report_pending) {
  WorkflowRunResult copy = result;
  if (!report_pending) return copy;
  copy.report_artifacts.reset();
  // Only Passed is lowered to Warning; any other overall status stays, so a worse outcome is not
  // hidden behind a warning.
  if (copy.overall_status == WorkflowRunStatus::Passed) copy.overall_status = WorkflowRunStatus::Warning;
  for (WorkflowStepRunResult& step : copy.step_results) {
    if (step.step_name != kReportStepName) continue;
    step.status = WorkflowStepRunStatus::Warning;
    step.message = std::string(kInterruptedReportMessage);
    // Only the first step with the report name is changed.
    break;
  }
  return copy;
}

}  // namespace orvanel::workflow_operation

namespace orvanel::json {

// Explicit instantiation: the codec's member code for the journal type is generated in this
// translation unit.
template struct Codec<workflow_operation::WorkflowCommitJournal>;

}  // namespace orvanel::json
