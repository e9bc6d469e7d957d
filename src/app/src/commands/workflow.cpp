/*
 * Runs a workflow as an operation that can be recovered, and settles, lists and opens recorded
 * runs. `run` admits the request, reserves an intent, takes a frame, passes the start boundary,
 * executes, journals the result, writes a due report and persists the outcome. The phase moves are
 * written under the commit lock, so after an interruption the intent shows how far the run came.
 * Where both locks are needed, the commit lock is taken before the Batch repository's; keep that
 * order, or two operations can block each other. Each command makes sure of recovery before it
 * reads or changes recorded runs.
 */
#include "orvanel/app/commands/workflow.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvanel/app/commands/native_shell.hpp"
#include "orvanel/app/file_exports.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/app/report_files.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "orvanel/app/state/app_state.hpp"
#include "orvanel/app/tasks/runtime.hpp"
#include "orvanel/app/workflow_operation.hpp"
#include "orvanel/application/workflow/executor.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/workflow.hpp"

namespace orvanel::commands::workflow {

namespace {

namespace fs = std::filesystem;
namespace wo = workflow_operation;
using tasks::TaskArea;
using Phase = wo::WorkflowOperationPhase;
using StatePtr = std::shared_ptr<state::AppState>;

// Null unless hooks are installed. The pointer is not owned, so installed hooks must stay alive as
// long as a run may still read them.
std::atomic<testing::RunHooks*> g_run_hooks{nullptr};

void reach(testing::RunPoint point) {
  // Loaded once into a local, so the null check and the call see the same hooks. The callback runs
  // inline, and the run does not go on until it returns.
  if (testing::RunHooks* hooks = g_run_hooks.load(); hooks != nullptr && hooks->at) hooks->at(point);
}

// Wall-clock time for the times that are recorded. Durations use `steady_now`, which does not jump
// when the system clock is set.
std::uint64_t now_ms() {
  if (testing::RunHooks* hooks = g_run_hooks.load(); hooks != nullptr && hooks->unix_time_ms) {
    return hooks->unix_time_ms();
  }
  return file_exports::unix_time_ms();
}

std::chrono::steady_clock::time_point steady_now() {
  if (testing::RunHooks* hooks = g_run_hooks.load(); hooks != nullptr && hooks->steady_now) {
    return hooks->steady_now();
  }
  return orvanel::workflow::steady_now();
}

AppError recoverable(std::string_view code, std::string_view message) {
  return AppError::recoverable(std::string(code), std::string(message));
}

// For a run without an intent, or with one that never got past its reservation.
AppError result_not_committed() {
  return recoverable("workflow_result_not_committed",
                     "This pending run has no saved result to recover. No new inspection was started. Check the run "
                     "history before starting a new inspection.");
}

// For an intent whose phase says the run was committed although admission found no result for it.
AppError result_missing() {
  return recoverable("workflow_result_missing",
                     "The run record exists but its saved result is missing. No new inspection was started; contact "
                     "support before continuing.");
}

AppError active_batch_changed(std::string_view message) {
  return recoverable("workflow_active_batch_changed", message);
}

AppError frame_source_changed() {
  return recoverable("frame_source_changed",
                     "The camera source or its controls changed while this operation was running. Run it again on "
                     "the current frame source.");
}

// The setup overview at `size`, refused when the Recipe cannot run.
Checked ensure_runnable_at(const RecipeDocument& recipe, const std::optional<Size>& size) {
  auto overview = orvanel::workflow::build_workflow_overview(recipe, size, false);
  if (!overview) return fail(std::move(overview.error()));
  return orvanel::workflow::ensure_workflow_runnable(*overview);
}

// What admission found for the request: a stored result to answer, or the
// Batch binding a new run goes on under.
struct Admission {
  // When set, this is the answer to the request and nothing is executed.
  std::optional<WorkflowRunResult> stored;
  // Empty when no active Batch is bound to this Recipe and fingerprint. The later stages compare
  // against it, and empty has to stay empty just as an id has to stay the same.
  std::optional<std::string> binding;
};

// Looks first for a committed result of this very id, so a repeated request gets its earlier
// answer. Then it looks for a committed run of the same Recipe that was never acknowledged: if run
// A was saved but its caller never confirmed it, a request with the new id B is answered with A's
// result and starts nothing.
Expected<Admission> admit(state::AppState& state, const std::string& id, const RecipeDocument& recipe,
                          const std::string& fingerprint) {
  FileSystem& fs = *state.file_system;
  // Both locks are held to the end, so the binding and the two lookups describe the same moment.
  const auto commit = runtime::mutex_lock(*state.workflow_commit_lock);
  auto batches = runtime::mutex_lock(*state.batch_repository);
  auto binding = batches->active_batch_id_for_recipe(recipe, fingerprint);
  if (!binding) return fail(std::move(binding.error()));
  Admission admission;
  admission.binding = std::move(*binding);
  auto own = wo::find_committed_workflow_operation(fs, state.workflow_root, id, recipe, admission.binding, *batches);
  if (!own) return fail(std::move(own.error()));
  // Two layers: the outer one is a failed lookup, the inner one is empty when the lookup worked
  // but found nothing.
  if (*own) {
    admission.stored = std::move(**own);
    return admission;
  }
  auto other = wo::find_unacknowledged_committed_workflow_operation(fs, state.workflow_root, recipe.recipe_id,
                                                                    admission.binding, *batches);
  if (!other) return fail(std::move(other.error()));
  // May be empty, which tells `run` that it can go on with a new run.
  admission.stored = std::move(*other);
  return admission;
}

// A recover-only request that found no stored result: never a run.
AppError refuse_recovery(state::AppState& state, const std::string& id, const std::string& recipe_id) {
  FileSystem& fs = *state.file_system;
  // An unresolved operation of the same Recipe is reported first, before the intent of this id is
  // looked at.
  if (auto clear = wo::ensure_no_unresolved_workflow_operation(fs, state.workflow_root, recipe_id); !clear) {
    return std::move(clear.error());
  }
  auto intent = wo::read_workflow_operation_intent(fs, state.workflow_root, id);
  if (!intent) return std::move(intent.error());
  if (!*intent) return result_not_committed();
  switch ((*intent)->phase) {
    // Still reserved means the start boundary was never passed, so nothing was executed and the
    // leftover intent can be removed.
    case Phase::Reserved:
      if (auto removed = wo::remove_workflow_operation_intent(fs, state.workflow_root, id); !removed) {
        return std::move(removed.error());
      }
      return result_not_committed();
    // Execution may have begun or even finished, so neither "not run" nor "saved" would be true;
    // the caller is told that the outcome is ambiguous.
    case Phase::Started:
    case Phase::CommitPending:
      return wo::workflow_operation_outcome_ambiguous(id);
    case Phase::CommittedAwaitingCallerAck:
    case Phase::Reconciled:
      break;
  }
  return result_missing();
}

Expected<wo::WorkflowOperationIntent> reserve(state::AppState& state, const std::string& id,
                                              const RecipeDocument& recipe, const std::string& fingerprint,
                                              const std::optional<std::string>& binding) {
  // Read once, so the folder name and the intent carry the same start time.
  const std::uint64_t started_at_ms = now_ms();
  const fs::path folder = state.workflow_root / wo::run_folder_name(started_at_ms, id);
  const auto commit = runtime::mutex_lock(*state.workflow_commit_lock);
  return wo::reserve_workflow_operation(*state.file_system, state.workflow_root, id, recipe, fingerprint, binding,
                                        started_at_ms, folder);
}

// The start boundary: the Batch binding and the frame source unchanged, then
// the move to started.
Checked start_boundary(state::AppState& state, const RecipeDocument& recipe, const std::string& fingerprint,
                       const std::optional<std::string>& binding, const wo::WorkflowOperationIntent& intent,
                       std::uint64_t generation) {
  // Held from the checks through the phase move. The move comes last, so a run refused here is
  // still reserved, which `refuse_recovery` treats as never executed.
  const auto commit = runtime::mutex_lock(*state.workflow_commit_lock);
  {
    const auto batches = runtime::mutex_lock(*state.batch_repository);
    auto active = batches->active_batch_id_for_recipe(recipe, fingerprint);
    if (!active) return fail(std::move(active.error()));
    // Compares with the binding found at admission. A Batch that was opened, closed or exchanged
    // since then stops the run, also when one side is empty.
    if (*active != binding) {
      return fail(active_batch_changed(
          "The active Batch or its Recipe binding changed before the Workflow physical execution boundary."));
    }
  }
  // The generation belongs to the frame already taken; another one means that the frame no longer
  // comes from the current source.
  if (auto same = runtime::ensure_source_generation(state.runtime_fields(), generation); !same) return same;
  return wo::transition_workflow_operation_phase(*state.file_system, state.workflow_root, intent, Phase::Reserved,
                                                 Phase::Started);
}

// The commit-pending transition: the journal of the result as it stands
// before its report, written while the Batch and the frame source are
// unchanged.
Checked journal(state::AppState& state, const WorkflowRunResult& interrupted, const fs::path& folder,
                const std::optional<std::string>& binding, wo::WorkflowOperationIntent started,
                std::uint64_t generation) {
  const auto commit = runtime::mutex_lock(*state.workflow_commit_lock);
  {
    const auto batches = runtime::mutex_lock(*state.batch_repository);
    // Asks for the active Batch as such, while the start boundary asks for the one bound to this
    // Recipe and fingerprint.
    auto active = batches->active_batch_id();
    if (!active) return fail(std::move(active.error()));
    if (*active != binding) {
      return fail(active_batch_changed("The active Batch changed before the completed Workflow outcome could be "
                                       "journaled."));
    }
  }
  if (auto same = runtime::ensure_source_generation(state.runtime_fields(), generation); !same) return same;
  // The journal has to be written before the phase moves. Commit-pending then implies that a
  // journal exists; a stop between the two leaves the phase at started.
  if (auto written = wo::write_workflow_commit_journal(*state.file_system, state.workflow_root, interrupted, folder,
                                                       binding);
      !written) {
    return written;
  }
  // `run` hands in the intent as it was reserved, since the start boundary does not update its
  // copy. The phase is brought in line with what was written there.
  started.phase = Phase::Started;
  return wo::transition_workflow_operation_phase(*state.file_system, state.workflow_root, started, Phase::Started,
                                                 Phase::CommitPending);
}

// The later of now and the last step's finish time.
std::uint64_t finish_time(const WorkflowRunResult& result) {
  // With now at 1000 and the last step finished at 1005 the answer is 1005, so a run never seems
  // to end before its last step. Only the last step is looked at; without a finish time there, now
  // is used.
  const std::uint64_t now = now_ms();
  if (result.step_results.empty() || !result.step_results.back().finished_at_ms) return now;
  return std::max(now, *result.step_results.back().finished_at_ms);
}

// Points into `result.step_results` and is valid only while that list keeps its elements in place.
// Null when the run has no report step.
WorkflowStepRunResult* report_step(WorkflowRunResult& result) {
  for (WorkflowStepRunResult& step : result.step_results) {
    if (step.step_name == wo::kReportStepName) return &step;
  }
  return nullptr;
}

// What the report worker answers when it did not die: the bundle or the
// report's own error, which the run keeps.
struct ReportOutcome {
  Expected<report_files::ReportBundle> bundle;
};

ReportOutcome write_report(std::shared_ptr<FileSystem> file_system, fs::path folder, WorkflowRunResult run,
                           std::vector<std::uint8_t> frame, Size size,
                           std::optional<std::vector<std::uint8_t>> reference,
                           report_files::WorkflowReportOptions options) {
  // The view refers to the `reference` parameter, which outlives the export call. It stays empty
  // when there is no reference, which differs from a reference with no pixels.
  std::optional<std::span<const std::uint8_t>> reference_view;
  if (reference) reference_view = std::span<const std::uint8_t>(*reference);
  // Set on the worker, so it is the time when the writing begins and not when the options were
  // filled in.
  options.created_at_ms = now_ms();
  return ReportOutcome{report_files::export_workflow_report(*file_system, folder, run, frame, size.width, size.height,
                                                            reference_view, options)};
}

// Last check of the Batch, under the same two locks that cover the commit, so the binding cannot
// change between check and write. The frame source is not checked again: the result is complete
// and was journaled while the source was unchanged.
Checked persist(StatePtr state, WorkflowRunResult result, fs::path folder, std::optional<std::string> binding) {
  const auto commit = runtime::mutex_lock(*state->workflow_commit_lock);
  auto batches = runtime::mutex_lock(*state->batch_repository);
  auto active = batches->active_batch_id();
  if (!active) return fail(std::move(active.error()));
  if (*active != binding) {
    return fail(active_batch_changed("The active Batch changed before the Workflow result could be committed."));
  }
  return wo::persist_workflow_commit(*state->file_system, state->workflow_root, result, folder, binding, *batches);
}

Expected<std::optional<std::vector<std::uint8_t>>> load_reference(std::shared_ptr<ReferenceService> service,
                                                                  std::optional<ReferenceAsset> asset) {
  // No reference in the Recipe is a success with an empty value; only a reference that cannot be
  // loaded is a failure.
  if (!asset) return std::optional<std::vector<std::uint8_t>>();
  auto loaded = service->load(*asset);
  if (!loaded) return fail(AppError::recoverable(std::move(loaded.error().code), std::move(loaded.error().message)));
  return std::optional<std::vector<std::uint8_t>>(std::move(loaded->image.pixels));
}

Expected<orvanel::workflow::WorkflowExecutionOutput> execute(orvanel::workflow::WorkflowExecutionInput input) {
  // Set before the steps run, so it is provisional; `run` replaces the finish time in the result
  // afterwards.
  input.finished_at_ms = now_ms();
  // The clock is handed over as a function, so step durations follow an installed test clock too.
  return orvanel::workflow::WorkflowExecutor::execute(std::move(input), steady_now);
}

tasks::Task<Expected<WorkflowRunResult>> run(StatePtr state, WorkflowRunRequest request) {
  state::AppState& st = *state;
  // Refers into `request`, which the coroutine owns by value, so it stays valid across every
  // suspension below.
  const RecipeDocument& recipe = request.recipe;

  // Admission.
  auto canonical = wo::canonical_workflow_operation_id(request.operation_id);
  if (!canonical) co_return fail(std::move(canonical.error()));
  const std::string id = std::move(*canonical);
  auto fingerprint_read = orvanel::workflow::workflow_configuration_fingerprint(recipe);
  if (!fingerprint_read) co_return fail(std::move(fingerprint_read.error()));
  const std::string fingerprint = std::move(*fingerprint_read);
  // Has to precede admission, so that what earlier interrupted runs left behind is settled before
  // stored results are searched.
  if (auto recovered = state::ensure_workflow_recovered(st); !recovered) co_return fail(std::move(recovered.error()));
  auto admission = admit(st, id, recipe, fingerprint);
  if (!admission) co_return fail(std::move(admission.error()));
  // Comes before the recover-only test, so a recover-only request gets a stored result like any
  // other; only without one is it refused.
  if (admission->stored) co_return std::move(*admission->stored);
  if (request.recover_only) co_return fail(refuse_recovery(st, id, recipe.recipe_id));
  const std::optional<std::string> binding = std::move(admission->binding);
  reach(testing::RunPoint::Admitted);

  // Reservation.
  if (auto runnable = ensure_runnable_at(recipe, runtime::available_frame_size(st.runtime_fields())); !runnable) {
    co_return fail(std::move(runnable.error()));
  }
  // The Recipe was checked just before, so one that cannot run leaves no intent behind. Later
  // failures return without removing the intent, and a recover-only request is answered from its
  // phase.
  auto reserved = reserve(st, id, recipe, fingerprint, binding);
  if (!reserved) co_return fail(std::move(reserved.error()));
  const wo::WorkflowOperationIntent intent = std::move(*reserved);
  // Only the last component of the recorded folder is used, placed below the current root, so file
  // access stays under the root this state works with.
  const fs::path folder = st.workflow_root / fs::path(intent.output_folder).filename();
  reach(testing::RunPoint::Reserved);

  auto evidence = runtime::current_frame_evidence(st.runtime_fields(), kRunPurpose);
  if (!evidence) co_return fail(std::move(evidence.error()));
  // Ties the run to the source of its frame. It is compared at the start boundary, after execution
  // and once more when the result is journaled.
  const std::uint64_t generation = evidence->source_generation;
  reach(testing::RunPoint::FrameTaken);
  // Checked again with the size of the frame really taken, which can differ from the size
  // available before the reservation.
  if (auto runnable = ensure_runnable_at(recipe, evidence->size); !runnable) {
    co_return fail(std::move(runnable.error()));
  }

  // Loaded before the start boundary, so a reference that cannot be read fails a run that is still
  // only reserved.
  auto reference = co_await tasks::run_blocking(TaskArea::WorkflowReference, &load_reference, st.reference_service,
                                                recipe.draft.inspection.reference);
  if (!reference) co_return fail(std::move(reference.error()));
  reach(testing::RunPoint::ReferenceLoaded);

  // Start boundary.
  if (auto started = start_boundary(st, recipe, fingerprint, binding, intent, generation); !started) {
    co_return fail(std::move(started.error()));
  }
  // From here until the journal is written, a failure leaves the intent at started, and a
  // recover-only request gets the ambiguous answer.
  reach(testing::RunPoint::Started);

  // Execution.
  orvanel::workflow::WorkflowExecutionInput input;
  input.recipe = recipe;
  input.operation_id = id;
  // Operation and run share one id, so the id the caller sent also finds the run in the history.
  input.run_id = id;
  input.frame_source = evidence->source_label;
  input.output_folder = intent.output_folder;
  input.result_json_path = display_path(folder / wo::kRunResultFileName);
  input.frame = orvanel::workflow::WorkflowFrame{std::move(evidence->rgb), evidence->size};
  input.reference_rgb = std::move(*reference);
  input.active_batch_id = binding;
  input.started_at_ms = intent.started_at_ms;
  auto executed = co_await tasks::run_blocking(TaskArea::WorkflowExecution, &execute, std::move(input));
  if (!executed) co_return fail(std::move(executed.error()));
  reach(testing::RunPoint::Executed);
  // Drops the result before anything is derived from it. `journal` repeats the check under the
  // commit lock, because the source can still change in between.
  if (runtime::active_source_snapshot(st.runtime_fields()).generation != generation) {
    co_return fail(frame_source_changed());
  }
  orvanel::workflow::WorkflowExecutionOutput output = std::move(*executed);
  WorkflowRunResult result = std::move(output.result);
  result.finished_at_ms = finish_time(result);
  // All three are needed: a report step in the Recipe, a report that is enabled, and a frame to
  // show. If one is missing, the run is committed without report files.
  const bool report_due = output.has_report_step && output.report.enabled && output.frame_rgb.has_value();
  reach(testing::RunPoint::ResultTaken);

  // Commit.
  if (auto journaled = journal(st, wo::workflow_result_for_interrupted_report(result, report_due), folder, binding,
                               intent, generation);
      !journaled) {
    co_return fail(std::move(journaled.error()));
  }
  // The result is now recorded in the form meant for an interrupted report. The report is written
  // only after this point, so a stop during the writing does not lose the inspection result.
  reach(testing::RunPoint::Journaled);

  if (report_due) {
    // The measured span includes the wait for a free worker as well as the writing.
    const auto report_started = steady_now();
    report_files::WorkflowReportOptions options;
    options.include_pdf = output.report.include_pdf;
    options.include_csv = output.report.include_csv;
    options.include_annotated_image = output.report.include_annotated_image;
    auto reported = co_await tasks::run_blocking(TaskArea::WorkflowReport, &write_report, st.file_system, folder,
                                                 result, std::move(*output.frame_rgb), output.frame_size,
                                                 std::move(output.reference_rgb), options);
    // Only a worker that died ends the run here. The final result is then not persisted, and the
    // journal is what remains.
    if (!reported) co_return fail(std::move(reported.error()));
    const std::uint64_t duration = orvanel::workflow::elapsed_ms(report_started, steady_now());
    // Looked up after the suspension and used before the step list could change.
    WorkflowStepRunResult* step = report_step(result);
    // A report that fails by its own error does not end the run: the result is still persisted,
    // with the error as its overall status and on the report step.
    if (reported->bundle) {
      result.report_artifacts = std::move(reported->bundle->receipt);
    } else {
      const std::string message = reported->bundle.error().message;
      result.overall_status = WorkflowRunStatus::Error;
      result.error_message = message;
      if (step != nullptr) {
        step->status = WorkflowStepRunStatus::Error;
        step->message = message;
      }
    }
    // Set for a failed report too, since the time was spent either way.
    if (step != nullptr) step->duration_ms = duration;
  }
  // Replaces the earlier finish time, so the final one includes the report.
  result.finished_at_ms = now_ms();
  reach(testing::RunPoint::Reported);

  // The result is passed without a move because it is also the answer, which is given only once
  // the commit has succeeded.
  auto persisted = co_await tasks::run_blocking(TaskArea::WorkflowResult, &persist, state, result, folder, binding);
  if (!persisted) co_return fail(std::move(persisted.error()));
  co_return result;
}

// The operation id of a settling request, after the recovery.
Expected<std::string> settling_id(state::AppState& state, std::string_view operation_id) {
  // A malformed id is refused before recovery is started.
  auto id = wo::canonical_workflow_operation_id(operation_id);
  if (!id) return id;
  if (auto recovered = state::ensure_workflow_recovered(state); !recovered) return fail(std::move(recovered.error()));
  return id;
}

Checked acknowledge(state::AppState& state, const WorkflowOperationAcknowledgementRequest& request) {
  auto id = settling_id(state, request.operation_id);
  if (!id) return fail(std::move(id.error()));
  const auto commit = runtime::mutex_lock(*state.workflow_commit_lock);
  // The operation to acknowledge need not be the id sent: `admit` can answer a request with the
  // result of an earlier run, so the target is resolved from the id and the Recipe.
  auto target = wo::resolve_workflow_acknowledgement_operation_id(*state.file_system, state.workflow_root, *id,
                                                                  request.recipe.recipe_id);
  if (!target) return fail(std::move(target.error()));
  return wo::acknowledge_workflow_operation_intent(*state.file_system, state.workflow_root, *target);
}

// The id, the Recipe and its configuration fingerprint are all handed to the match, so the caller
// has to send the Recipe as it was configured for the run. Both values are derived before the lock
// is taken.
Expected<WorkflowOperationReconciliationReceipt> reconcile(state::AppState& state,
                                                           const WorkflowOperationReconciliationRequest& request) {
  auto id = wo::canonical_workflow_operation_id(request.operation_id);
  if (!id) return fail(std::move(id.error()));
  auto fingerprint = orvanel::workflow::workflow_configuration_fingerprint(request.recipe);
  if (!fingerprint) return fail(std::move(fingerprint.error()));
  if (auto recovered = state::ensure_workflow_recovered(state); !recovered) return fail(std::move(recovered.error()));
  const auto commit = runtime::mutex_lock(*state.workflow_commit_lock);
  return wo::reconcile_matching_workflow_operation(*state.file_system, state.workflow_root, *id,
                                                   request.recipe.recipe_id, *fingerprint, now_ms());
}

Expected<std::vector<WorkflowRunHistoryItem>> read_history(StatePtr state) {
  // Keeps commits out while the history is read, so no run is listed half written.
  const auto commit = runtime::mutex_lock(*state->workflow_commit_lock);
  return wo::read_workflow_history(*state->file_system, state->workflow_root);
}

// The folder of the newest listed run with exactly this id, checked to be a
// run folder of the root.
Expected<fs::path> find_run_output(StatePtr state, std::string run_id) {
  const auto commit = runtime::mutex_lock(*state->workflow_commit_lock);
  auto history = wo::read_workflow_history(*state->file_system, state->workflow_root);
  if (!history) return fail(std::move(history.error()));
  for (const WorkflowRunHistoryItem& item : *history) {
    // The id is compared as sent, without bringing it into canonical form first.
    if (item.run_id != run_id) continue;
    // Returns at the first match: if its recorded paths are refused, no older entry is tried.
    return wo::validate_workflow_output_path(state->workflow_root, item.run_id, item.output_folder,
                                             item.result_json_path);
  }
  return fail(recoverable("workflow_run_not_found", fmt::format("Workflow run '{}' was not found.", run_id)));
}

}  // namespace

tasks::Task<Reply> run_workflow(Call call, WorkflowRunRequest request) {
  const auto result = co_await run(call.state, std::move(request));
  co_return answer(result);
}

tasks::Task<Reply> acknowledge_workflow_operation(Call call, WorkflowOperationAcknowledgementRequest request) {
  co_return answer(acknowledge(*call.state, request));
}

tasks::Task<Reply> reconcile_workflow_operation(Call call, WorkflowOperationReconciliationRequest request) {
  co_return answer(reconcile(*call.state, request));
}

tasks::Task<Reply> list_workflow_run_history(Call call) {
  // Done before the worker is started, so the list already reflects what recovery settled.
  if (auto recovered = state::ensure_workflow_recovered(*call.state); !recovered) co_return recovered.error();
  const auto history = co_await tasks::run_blocking(TaskArea::WorkflowHistory, &read_history, call.state);
  co_return answer(history);
}

tasks::Task<Reply> open_workflow_run_output(Call call, std::string run_id) {
  if (auto recovered = state::ensure_workflow_recovered(*call.state); !recovered) co_return recovered.error();
  const auto folder = co_await tasks::run_blocking(TaskArea::WorkflowOpen, &find_run_output, call.state,
                                                   std::move(run_id));
  if (!folder) co_return folder.error();
  // Shown while the operation lock is still held.
  co_return answer(native_shell::open_native_folder(*call.state->file_system, *call.app, *folder));
}

namespace testing {

// Returns the hooks that were installed before, so a test can put them back; null removes them.
RunHooks* install_run_hooks(RunHooks* hooks) { return g_run_hooks.exchange(hooks); }

}  // namespace testing

}  // namespace orvanel::commands::workflow
