/*
 * The tests follow one finished Workflow run through its commit. A journal with the whole result
 * is written first; the result file, the history, the Batch ledger and the operation's intent
 * follow, and the journal is removed last. If a journal is still there, recovery replays those
 * steps, so they must be repeatable. Most checks take a snapshot of the folder tree around a call,
 * to show that a refusal or a repeated replay changes no file. The fixture shares one folder and
 * one lazily opened Batch repository among the steps of a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../batch_files/batch_repository_fixtures.hpp"
#include "fault_file_system.hpp"
#include "orvanel/app/workflow_operation.hpp"
#include "orvanel/domain/workflow.hpp"
#include "run_fixtures.hpp"

namespace orvanel {
namespace {

namespace fs = std::filesystem;
namespace wo = workflow_operation;
using batch_files::FileBatchRepository;
using test::Fault;
using test::FaultAction;
using test::FaultInjectingFileSystem;
using test::file_text_of;
using test::folder_of;
using test::kOperationA;
using test::kOperationB;
using test::Primitive;
using test::read_text;
using test::run_in;
using test::snapshot_tree;
using test::write_text;

// The run starts with two steps, so the report steps added here land at indexes 2 and 3. Both
// carry the same name and status, which lets the test show that only the first of them is
// rewritten.
TEST(InterruptedReport, StandsForTheRunWhileItsReportIsPending) {
  WorkflowRunResult run = test::full_run_result();
  WorkflowStepRunResult report;
  report.step_index = 3;
  report.step_name = "Generate Report Outputs";
  report.status = WorkflowStepRunStatus::Passed;
  report.message = "Report written.";
  WorkflowStepRunResult again = report;
  again.step_index = 4;
  run.step_results.push_back(report);
  run.step_results.push_back(again);
  run.overall_status = WorkflowRunStatus::Passed;

  // With no report pending the result comes back unchanged, even though it holds report steps.
  EXPECT_EQ(wo::workflow_result_for_interrupted_report(run, false), run);

  // Three things change for a pending report: the artifacts are dropped, a Passed run becomes a
  // Warning, and the step at index 2 gets the Warning status and a new message. The step at index
  // 3 stays as it was.
  WorkflowRunResult expected = run;
  expected.report_artifacts.reset();
  expected.overall_status = WorkflowRunStatus::Warning;
  expected.step_results[2].status = WorkflowStepRunStatus::Warning;
  expected.step_results[2].message =
      "The physical Workflow outcome was preserved, but report generation was interrupted before completion.";
  EXPECT_EQ(wo::workflow_result_for_interrupted_report(run, true), expected);

  // Only a Passed run is turned into a Warning. A status that is already Warning, Failed or Error
  // is kept, so an interrupted report cannot make a failed run look better.
  for (const WorkflowRunStatus status : {WorkflowRunStatus::Failed, WorkflowRunStatus::Error,
                                         WorkflowRunStatus::Warning}) {
    run.overall_status = status;
    EXPECT_EQ(wo::workflow_result_for_interrupted_report(run, true).overall_status, status);
  }
  // Without a report step only the receipt and the status change.
  run.step_results.resize(2);
  // The loop above left the status at Warning, so it is set back to Passed to make the change
  // visible again.
  run.overall_status = WorkflowRunStatus::Passed;
  const WorkflowRunResult bare = wo::workflow_result_for_interrupted_report(run, true);
  EXPECT_EQ(bare.step_results, run.step_results);
  EXPECT_FALSE(bare.report_artifacts);
}

// A workflow root and a Batches root; the Recipe's Batch is started on
// demand.
class CommitJournal : public test::WorkflowRoot {
 public:
  fs::path batches() const { return folder_.path() / "Batches"; }
  fs::path journal() const { return root() / "workflow_commit_journal.json"; }

  // Opens the repository on the first call and hands out the same object afterwards, so a test
  // sees the ledger through the instance that the code under test has written to.
  FileBatchRepository& repository() {
    if (!repository_) repository_.emplace(FileBatchRepository::open(posix_, batches()));
    return *repository_;
  }
  // Starts a Batch at the fixed time 1000 and returns its id. A failure is recorded without
  // stopping the test, since ASSERT cannot be used in a function returning a value, and the id is
  // then empty.
  std::string start_batch(const std::string& id) {
    auto started = repository().start(id, test::batch_recipe(), 1000);
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    return started ? started->batch_id : std::string();
  }
  // A committable run of the Batch Recipe, bound to the Batch (or none).
  WorkflowRunResult run(std::string_view id, std::optional<std::string> batch_id,
                        std::uint64_t started_at_ms = 1700000000000) {
    // The id and start time go into the run folder, so two runs with different ids do not share
    // one. The binding is applied afterwards, and an empty batch_id gives a run that is known to
    // belong to no Batch.
    WorkflowRunResult r = run_in(root(), id, started_at_ms);
    test::bind_to_batch_recipe(r, std::move(batch_id));
    return r;
  }

 protected:
  // Empty until repository() is first called, so a test that needs no Batch never opens one.
  std::optional<FileBatchRepository> repository_;
};

TEST_F(CommitJournal, OnlyAValidResultOfThisRunFolderIsJournaled) {
  const WorkflowRunResult good = run(kOperationA, std::nullopt);
  // Each edit spoils one aspect of a copy of the good result, and the expected error is compared
  // whole, with code, message and recoverability.
  struct Case {
    const char* what;
    std::function<void(WorkflowRunResult&)> edit;
    AppError expected;
  };
  // The refusals in this table are recoverable errors, unlike the unreadable-result error tested
  // further down.
  auto err = [](std::string code, std::string message) { return AppError::recoverable(code, message); };
  const AppError identity = err("workflow_commit_result_identity_invalid",
                                "The Workflow commit result has an invalid operation/run identity.");
  const AppError fingerprint = err("workflow_commit_result_configuration_invalid",
                                   "The Workflow commit result has an invalid configuration fingerprint.");
  const std::vector<Case> cases = {
      {"schema 2", [](WorkflowRunResult& r) { r.schema_version = 2; },
       err("workflow_commit_result_schema_unsupported", "Workflow result schema 2 cannot be committed by schema 3.")},
      {"schema 4", [](WorkflowRunResult& r) { r.schema_version = 4; },
       err("workflow_commit_result_schema_unsupported", "Workflow result schema 4 cannot be committed by schema 3.")},
      {"run id differs from the operation id", [](WorkflowRunResult& r) { r.run_id = std::string(kOperationB); },
       identity},
      {"id not canonical", [](WorkflowRunResult& r) {
         // Both ids are set to the same upper-case UUID, so they still agree with each other and
         // only the letter case can be the reason for the refusal.
         r.operation_id = "0B7E4F1C-9A52-4D0E-8F3B-2C6D1E9A7B40";
         r.run_id = r.operation_id;
       }, identity},
      {"id not a UUID", [](WorkflowRunResult& r) {
         // The run id follows the operation id here too; otherwise the mismatch between them would
         // hide the check of the format.
         r.operation_id = "run-1";
         r.run_id = r.operation_id;
       }, identity},
      {"fingerprint of 63 digits", [](WorkflowRunResult& r) { r.configuration_fingerprint.pop_back(); }, fingerprint},
      {"fingerprint of 65 digits", [](WorkflowRunResult& r) { r.configuration_fingerprint += "a"; }, fingerprint},
      {"fingerprint not hex", [](WorkflowRunResult& r) { r.configuration_fingerprint[0] = 'g'; }, fingerprint},
      {"stored folder outside the root", [](WorkflowRunResult& r) {
         // The JSON path is moved together with the folder, so the pair stays consistent and only
         // the place outside the root is wrong.
         r.output_folder = "/elsewhere/1700000000000_" + r.run_id;
         r.result_json_path = r.output_folder + "/workflow_run_result.json";
       }, err("workflow_output_path_invalid", "The saved workflow output path is outside the WorkflowRuns directory.")},
      {"another run folder of the id", [&](WorkflowRunResult& r) {
         // This folder lies inside the root and ends in the right id, but its leading time differs
         // from the folder passed to the call. It therefore passes the root check and fails on the
         // comparison with the journal's folder.
         r.output_folder = display_path(root() / ("1800000000000_" + r.run_id));
         r.result_json_path = r.output_folder + "/workflow_run_result.json";
       }, err("workflow_commit_result_path_mismatch",
              "The Workflow commit result does not match its journal output folder.")},
      {"Batch binding not known", [](WorkflowRunResult& r) { r.batch_binding_known = false; },
       err("workflow_commit_journal_batch_mismatch", "The Workflow result does not match its durable Batch binding.")},
      {"bound to a Batch the journal does not name", [](WorkflowRunResult& r) { r.active_batch_id = "b"; },
       err("workflow_commit_journal_batch_mismatch", "The Workflow result does not match its durable Batch binding.")},
  };
  fs::create_directories(root());
  // Taken after the root is created, so creating it does not count as a change when the trees are
  // compared.
  const auto before = snapshot_tree(root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkflowRunResult r = good;
    c.edit(r);
    // The folder argument is always that of the good run and no Batch is named, so the edited
    // result is the only thing that can cause the refusal.
    auto written = wo::write_workflow_commit_journal(posix_, root(), r, folder_of(good), std::nullopt);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.expected);
    EXPECT_EQ(snapshot_tree(root()), before);
  }
  // A Batch named on one side only, or two different Batches.
  WorkflowRunResult bound = good;
  bound.active_batch_id = "b1";
  // The result names b1 while the call names first no Batch and then b2; the two sides must agree
  // exactly.
  for (const std::optional<std::string>& batch : {std::optional<std::string>{}, std::optional<std::string>{"b2"}}) {
    auto written = wo::write_workflow_commit_journal(posix_, root(), bound, folder_of(good), batch);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, "workflow_commit_journal_batch_mismatch");
  }
  EXPECT_EQ(snapshot_tree(root()), before);
}

TEST_F(CommitJournal, JournalHoldsItsFourKeysInOrder) {
  // A real Batch is started so that the journal has a non-null id to show in its last key.
  const std::string batch = start_batch("line");
  const WorkflowRunResult r = run(kOperationA, batch);
  ASSERT_TRUE(wo::write_workflow_commit_journal(posix_, root(), r, folder_of(r), batch));
  std::string result_text = json::write_pretty(r);
  std::string indented;
  // The result sits one level down in the journal, so two spaces go after each of its line breaks.
  // Its first line follows the key directly and gets none.
  for (char c : result_text) {
    indented += c;
    if (c == '\n') indented += "  ";
  }
  // Comparing the full text fixes the key order, the indentation and the final line break, not
  // just the values.
  EXPECT_EQ(read_text(journal()), "{\n  \"schemaVersion\": 1,\n  \"result\": " + indented + ",\n  \"outputFolder\": \"" +
                                      r.output_folder + "\",\n  \"activeBatchId\": \"" + batch + "\"\n}\n");
  const WorkflowRunResult unbound = run(kOperationA, std::nullopt);
  // The second write replaces the journal of the first; it is not refused because one is already
  // there.
  ASSERT_TRUE(wo::write_workflow_commit_journal(posix_, root(), unbound, folder_of(unbound), std::nullopt));
  EXPECT_TRUE(read_text(journal()).ends_with(",\n  \"activeBatchId\": null\n}\n"));
  // On reading, a missing Batch id is null and unknown keys are ignored;
  // every other key is required.
  const std::string unbound_text = read_text(journal());
  // rfind picks the last match, which is the journal's own key rather than anything within the
  // result. Cutting there also removes the closing brace, so it is put back after the extra key.
  const std::string no_batch = unbound_text.substr(0, unbound_text.rfind(",\n  \"activeBatchId\"")) +
                               ",\n  \"note\": [1, {\"a\": null}]\n}\n";
  auto read = json::read_stream<wo::WorkflowCommitJournal>(no_batch);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (wo::WorkflowCommitJournal{1, unbound, unbound.output_folder, std::nullopt}));
  // Cutting at the folder key drops the Batch id behind it as well. A missing Batch id was just
  // shown to be accepted, so the refusal comes from the missing folder.
  const std::string no_folder = unbound_text.substr(0, unbound_text.rfind(",\n  \"outputFolder\"")) + "\n}\n";
  EXPECT_FALSE(json::read_stream<wo::WorkflowCommitJournal>(no_folder));

  ASSERT_TRUE(wo::remove_workflow_commit_journal(posix_, root()));
  EXPECT_FALSE(fs::exists(journal()));
  // Removing a journal that is already gone succeeds, so cleanup can be repeated after an
  // interruption.
  EXPECT_TRUE(wo::remove_workflow_commit_journal(posix_, root()));
}

// A result whose stored form would not read back is never journaled, by
// either journal write.
TEST_F(CommitJournal, ResultThatDoesNotReadBackIsNeverJournaled) {
  // An empty cause_start means that any cause will do as long as there is one and it is not the
  // plain difference message; otherwise the cause must equal it.
  struct Case {
    const char* what;
    std::function<void(WorkflowRunResult&)> edit;
    std::string cause_start;
  };
  // JSON has no number for NaN or infinity, and the byte 0xff never occurs in UTF-8, so none of
  // these values can survive a trip through the stored text.
  const std::vector<Case> cases = {
      {"a NaN in a required figure",
       [](WorkflowRunResult& r) { r.inspection_result->difference_percent = std::numeric_limits<double>::quiet_NaN(); },
       ""},
      {"an infinity in a required figure",
       [](WorkflowRunResult& r) { r.inspection_result->difference_percent = std::numeric_limits<double>::infinity(); },
       ""},
      {"text that is not UTF-8", [](WorkflowRunResult& r) { r.recipe_name = "Bracket \xff"; }, ""},
  };
  fs::create_directories(root());
  // The snapshot covers the whole test folder, not only the workflow root, so a stray file beside
  // the root would show too.
  const auto before = snapshot_tree(folder_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkflowRunResult r = run(kOperationA, std::nullopt);
    c.edit(r);
    {
      auto refused = wo::write_workflow_commit_journal(posix_, root(), r, folder_of(r), std::nullopt);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().code, "workflow_commit_result_unreadable");
      // Trying again with the same result would fail the same way, and the error says so by not
      // being recoverable.
      EXPECT_FALSE(refused.error().is_recoverable);
      const std::string prefix =
          "The Workflow result cannot be read back unchanged from its stored form, so it was not committed: ";
      ASSERT_TRUE(refused.error().message.starts_with(prefix)) << refused.error().message;
      const std::string cause = refused.error().message.substr(prefix.size());
      if (c.cause_start.empty()) {
        EXPECT_FALSE(cause.empty());
        // The failure must come from storing or reading the text, not from the later comparison of
        // the two results.
        EXPECT_NE(cause, "the read-back result differs");
      } else {
        EXPECT_EQ(cause, c.cause_start);
      }
      EXPECT_EQ(snapshot_tree(folder_.path()), before);
    }
  }
}

TEST_F(CommitJournal, PersistRecordsTheRunOnceAndRemovesTheJournal) {
  const std::string batch = start_batch("line");
  const WorkflowRunResult r = run(kOperationA, batch);
  // The test never writes an intent itself, so finding the committed phase in this file shows that
  // the commit creates one when none exists.
  const fs::path intent = root() / "workflow_operations" / std::string(kOperationA) / "operation.json";
  ASSERT_TRUE(wo::persist_workflow_commit(posix_, root(), r, folder_of(r), batch, repository()));
  EXPECT_EQ(read_text(folder_of(r) / "workflow_run_result.json"), file_text_of(r));
  // The history is a list, and the expected text holds exactly one item, derived from the run.
  EXPECT_EQ(read_text(history_file()), file_text_of(std::vector<WorkflowRunHistoryItem>{WorkflowRunHistoryItem::from(r)}));
  ASSERT_EQ(repository().active_ledger()->runs.size(), 1u);
  EXPECT_EQ(repository().active_ledger()->runs[0], r);
  EXPECT_NE(read_text(intent).find("\"committed-awaiting-caller-ack\""), std::string::npos);
  EXPECT_FALSE(fs::exists(journal()));
  // With no journal left, recovery succeeds and returns an empty optional, which is different from
  // an error.
  auto none = wo::recover_workflow_commit(posix_, root(), repository());
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(*none);

  // A journal left behind replays to the same files, and again changes nothing.
  const auto settled = snapshot_tree(folder_.path());
  // Writing the journal again recreates the state of a commit that stopped just before its last
  // step, with all other files already in place.
  ASSERT_TRUE(wo::write_workflow_commit_journal(posix_, root(), r, folder_of(r), batch));
  for (int replay = 0; replay < 2; ++replay) {
    auto replayed = wo::recover_workflow_commit(posix_, root(), repository());
    ASSERT_TRUE(replayed) << replayed.error().message;
    // The first pass finds the journal and returns the run; it also removes the journal, so the
    // second pass has nothing to recover and returns empty.
    EXPECT_EQ(*replayed, replay == 0 ? std::optional<WorkflowRunResult>(r) : std::nullopt);
    // The settled snapshot was taken without a journal, so equality proves both that the journal
    // is gone and that neither the history nor the ledger gained a second entry.
    EXPECT_EQ(snapshot_tree(folder_.path()), settled);
  }
}

TEST_F(CommitJournal, ReplayRefusesAJournalWhoseBatchChangedAndKeepsIt) {
  const std::string batch = start_batch("line");
  const WorkflowRunResult r = run(kOperationA, batch);
  ASSERT_TRUE(wo::write_workflow_commit_journal(posix_, root(), r, folder_of(r), batch));
  // The journal names this Batch, and ending it means the Batch is no longer the active one when
  // the replay compares them.
  ASSERT_TRUE(repository().end(2000));
  runtime::Mutex<> commit_lock;
  // A second repository is opened on the same folder after the Batch has ended, so it starts from
  // the ended state on disk.
  runtime::Mutex<FileBatchRepository> batch_repository(FileBatchRepository::open(posix_, batches()));
  runtime::Mutex<std::optional<AppError>> outcome;
  const fs::path workflow_root = root();
  // The recovery state joins the root with the commit lock, the locked repository and the last
  // outcome, which is what the locked entry point works on.
  const wo::WorkflowRecoveryState state{workflow_root, commit_lock, batch_repository, outcome};
  const auto before = snapshot_tree(folder_.path());
  const AppError changed = AppError::recoverable(
      "workflow_commit_journal_batch_mismatch",
      "The pending Workflow commit cannot be reconciled because its active Batch changed.");
  // The second call shows that the stored error neither blocks nor alters a new attempt: the
  // journal is examined again and refused with the same error.
  for (int call = 0; call < 2; ++call) {
    auto refused = wo::ensure_workflow_recovered(posix_, state);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), changed);
    EXPECT_EQ(*runtime::mutex_lock(outcome), changed);
    // The journal is part of this snapshot, so the refusal must leave it in place; the run's
    // result would otherwise be lost.
    EXPECT_EQ(snapshot_tree(folder_.path()), before);
  }
  // Once the journal is settled the stored outcome is cleared.
  ASSERT_TRUE(wo::remove_workflow_commit_journal(posix_, root()));
  ASSERT_TRUE(wo::ensure_workflow_recovered(posix_, state));
  // An empty outcome means that the last recovery succeeded; the earlier error must not linger
  // once nothing is pending.
  EXPECT_FALSE(*runtime::mutex_lock(outcome));
}

// A retried request whose operation already committed gets its saved run
// back, recorded once in its Batch and marked committed; a request that does
// not match the saved run's Recipe or Batch binding is refused and changes
// nothing.
TEST_F(CommitJournal, ARetriedCommittedOperationGetsItsSavedRunOrARefusal) {
  const std::string batch = start_batch("line");
  const RecipeDocument recipe = test::batch_recipe();
  // Asked before anything is stored, the lookup succeeds with an empty optional, which tells the
  // caller that the operation has not been committed.
  auto none = wo::find_committed_workflow_operation(posix_, root(), kOperationA, recipe, batch, repository());
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(*none);

  const WorkflowRunResult saved = run(kOperationA, batch);
  // Only the run's own result bundle is written, with no journal and no ledger entry. The lookup
  // has to add the ledger entry and the intent by itself.
  ASSERT_TRUE(wo::write_workflow_result_bundle(posix_, folder_of(saved), saved));
  // The first lookup records the run in the Batch and the second finds it there, so the count must
  // stay at 1.
  for (int retry = 0; retry < 2; ++retry) {
    auto found = wo::find_committed_workflow_operation(posix_, root(), kOperationA, recipe, batch, repository());
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(**found, saved);
    ASSERT_EQ(repository().active_ledger()->runs.size(), 1u) << "recorded once";
  }
  const fs::path intent = root() / "workflow_operations" / std::string(kOperationA) / "operation.json";
  EXPECT_NE(read_text(intent).find("\"committed-awaiting-caller-ack\""), std::string::npos);

  // Only the revision number is raised, which is enough to make the request differ from the Recipe
  // the run was saved with.
  RecipeDocument revised = recipe;
  revised.revision += 1;
  // Each refused case has an id of its own, so its saved run does not meet the one already
  // recorded or that of another case.
  const std::string c = "6f1d2c3b-4a59-4e8d-9c7b-0a1b2c3d4e5f";
  const std::string d = "7a2e3d4c-5b6a-4f9e-8d0c-1b2c3d4e5f60";
  const std::string e = "8b3f4e5d-6c7b-4a0f-9e1d-2c3d4e5f6071";
  struct Case {
    std::string_view label;
    WorkflowRunResult stored;
    RecipeDocument recipe;
    std::optional<std::string> batch;
    AppError expected;
  };
  const std::vector<Case> cases = {
      {"another Recipe revision", run(c, batch), revised, batch,
       AppError::recoverable("workflow_operation_request_conflict",
                             "Workflow operation '" + c +
                                 "' is already bound to a different Recipe revision or configuration.")},
      {"saved in a Batch, asked without", run(d, batch), recipe, std::nullopt,
       AppError::recoverable("workflow_operation_batch_binding_conflict",
                             "Workflow operation '" + d + "' is already committed for Batch '" + batch +
                                 "' and cannot be reused for the current Batch 'none'. No new physical run was "
                                 "started.")},
      {"saved without a Batch, asked in one", run(e, std::nullopt), recipe, batch,
       AppError::recoverable("workflow_operation_batch_binding_conflict",
                             "Workflow operation '" + e + "' is already committed for Batch 'none' and cannot be "
                                 "reused for the current Batch '" + batch + "'. No new physical run was started.")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    // The bundle is stored before the snapshot, so the comparison covers only what the refused
    // lookup does.
    ASSERT_TRUE(wo::write_workflow_result_bundle(posix_, folder_of(k.stored), k.stored));
    const auto before = snapshot_tree(folder_.path());
    auto refused = wo::find_committed_workflow_operation(posix_, root(), k.stored.operation_id, k.recipe, k.batch,
                                                         repository());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), k.expected) << refused.error().code << ": " << refused.error().message;
    EXPECT_EQ(snapshot_tree(folder_.path()), before);
    // The one entry is the run accepted earlier; a refused request must not add its run to the
    // ledger.
    EXPECT_EQ(repository().active_ledger()->runs.size(), 1u);
  }
}


// A pending journal whose operation never passed the physical execution
// boundary (still reserved), or was settled as an unknown outcome
// (reconciled), is not committed by a replay: the result files, history and
// ledger entry it writes first are repeatable, but the intent keeps its
// phase, the replay fails with the intent conflict and the journal stays for
// the next replay, which changes nothing.
TEST_F(CommitJournal, ReplayNeverCommitsAReservedOrReconciledIntent) {
  using wo::WorkflowOperationPhase;
  const std::string batch = start_batch("line");
  struct Case {
    const char* what;
    std::string id;
    WorkflowOperationPhase phase;
  };
  // The cases use different ids because both share one root, and the second must not find the
  // intent left by the first.
  const std::vector<Case> cases = {
      {"reserved", std::string(kOperationA), WorkflowOperationPhase::Reserved},
      {"reconciled", std::string(kOperationB), WorkflowOperationPhase::Reconciled},
  };
  std::size_t recorded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WorkflowRunResult r = run(c.id, batch);
    // The intent is filled from the run itself, so Recipe, fingerprint, Batch, time and folder all
    // match and the phase alone stands in the way of the commit.
    wo::WorkflowOperationIntent intent;
    intent.operation_id = r.operation_id;
    intent.recipe_id = r.recipe_id;
    intent.recipe_revision = r.recipe_revision;
    intent.configuration_fingerprint = r.configuration_fingerprint;
    intent.active_batch_id = r.active_batch_id;
    intent.started_at_ms = r.started_at_ms;
    intent.output_folder = r.output_folder;
    intent.phase = c.phase;
    // The time of reconciliation is set only for the reconciled phase, 5 ms after the start; a
    // reserved intent leaves it unset.
    if (c.phase == WorkflowOperationPhase::Reconciled) intent.reconciled_at_ms = r.started_at_ms + 5;
    ASSERT_TRUE(wo::write_workflow_operation_intent(posix_, root(), intent));
    const fs::path intent_file = root() / "workflow_operations" / c.id / "operation.json";
    const std::string intent_text = read_text(intent_file);
    ASSERT_TRUE(wo::write_workflow_commit_journal(posix_, root(), r, folder_of(r), batch));
    const std::string journal_text = read_text(journal());

    const AppError conflict = AppError::recoverable(
        "workflow_operation_intent_conflict",
        "Committed Workflow operation '" + c.id + "' conflicts with its durable caller-acknowledgement state.");
    auto refused = wo::recover_workflow_commit(posix_, root(), repository());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), conflict);
    // The raw text is compared first, so even a rewrite with equal values but another layout would
    // show. The parsed intent is checked as well.
    EXPECT_EQ(read_text(intent_file), intent_text);
    auto stored = wo::read_workflow_operation_intent(posix_, root(), c.id);
    // Two checks in one: the read succeeded, and it found an intent.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, intent);
    EXPECT_EQ(read_text(journal()), journal_text);
    // The steps ahead of the intent have been carried out although the replay failed, so the
    // result, the history entry and the ledger entry are expected here.
    EXPECT_EQ(read_text(folder_of(r) / "workflow_run_result.json"), file_text_of(r));
    const std::string history = read_text(history_file());
    EXPECT_NE(history.find("\"operationId\": \"" + c.id + "\""), std::string::npos);
    ++recorded;
    // Both cases write to the ledger of the same Batch, so the count grows from 1 after the first
    // case to 2 after the second, with the newest run last.
    ASSERT_EQ(repository().active_ledger()->runs.size(), recorded);
    EXPECT_EQ(repository().active_ledger()->runs.back(), r);

    // The second replay, through the locked entry point, fails the same way,
    // keeps the error as the recovery outcome and leaves every file as it was.
    runtime::Mutex<> commit_lock;
    // Opened anew from disk, so it must already see the entry that the first replay wrote through
    // the other repository.
    runtime::Mutex<FileBatchRepository> batch_repository(FileBatchRepository::open(posix_, batches()));
    runtime::Mutex<std::optional<AppError>> outcome;
    const fs::path workflow_root = root();
    const wo::WorkflowRecoveryState state{workflow_root, commit_lock, batch_repository, outcome};
    // Taken after the first replay, which did write files; from here on a further replay may
    // change nothing.
    const auto after_first = snapshot_tree(folder_.path());
    auto again = wo::ensure_workflow_recovered(posix_, state);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), conflict);
    EXPECT_EQ(*runtime::mutex_lock(outcome), conflict);
    EXPECT_EQ(snapshot_tree(folder_.path()), after_first);
    // The failed replay ran again over a run already in the ledger and must not have added it
    // twice.
    EXPECT_EQ(runtime::mutex_lock(batch_repository)->active_ledger()->runs.size(), recorded);

    // Settled by hand so that the next case starts with no pending journal.
    ASSERT_TRUE(wo::remove_workflow_commit_journal(posix_, root()));
  }
}

// A stored result of an earlier schema does not say which Batch it was
// committed for, so a retried request for it is refused instead of
// answered, and nothing is recorded or marked committed.
TEST_F(CommitJournal, ARetriedOperationOfAnEarlierSchemaIsRefusedUntouched) {
  const std::string batch = start_batch("line");
  const RecipeDocument recipe = test::batch_recipe();
  // Turns the text of a current result into that of schema 2 by replacing the first version
  // number. It can also drop the line with the binding key, as a file without that key would look.
  auto older_schema = [](std::string text, bool keep_binding_key) {
    const std::string current = "\"schemaVersion\": 3,";
    const std::size_t at = text.find(current);
    EXPECT_NE(at, std::string::npos);
    text.replace(at, current.size(), "\"schemaVersion\": 2,");
    if (!keep_binding_key) {
      const std::size_t key = text.find("\"batchBindingKnown\"");
      EXPECT_NE(key, std::string::npos);
      // The cut runs from the line break before the key up to, but not including, the one after
      // it. This takes out the whole line with one break, so no empty line stays behind.
      const std::size_t line = text.rfind('\n', key);
      text.erase(line, text.find('\n', key) - line);
    }
    return text;
  };
  struct Case {
    const char* what;
    std::string id;
    std::optional<std::string> saved_batch;
    std::optional<std::string> asked_batch;
    bool keep_binding_key;
  };
  // The third case keeps the key and its claim that the binding is known. It is refused all the
  // same, so the schema number decides and not the claim.
  const std::vector<Case> cases = {
      {"binding key absent, asked in the Batch", "6f1d2c3b-4a59-4e8d-9c7b-0a1b2c3d4e5f", batch, batch, false},
      {"binding key absent, asked without a Batch", "7a2e3d4c-5b6a-4f9e-8d0c-1b2c3d4e5f60", std::nullopt,
       std::nullopt, false},
      {"binding claimed by the older schema", "8b3f4e5d-6c7b-4a0f-9e1d-2c3d4e5f6071", batch, batch, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WorkflowRunResult saved = run(c.id, c.saved_batch);
    ASSERT_TRUE(wo::write_workflow_result_bundle(posix_, folder_of(saved), saved));
    const fs::path file = folder_of(saved) / "workflow_run_result.json";
    // The file is first stored in its current form and then rewritten in place, so the folder and
    // file names are those the lookup expects.
    write_text(file, older_schema(read_text(file), c.keep_binding_key));
    const auto before = snapshot_tree(folder_.path());
    // In these cases the Batch asked for equals the one the run was saved with, so the refusal
    // cannot come from a binding conflict.
    auto refused = wo::find_committed_workflow_operation(posix_, root(), c.id, recipe, c.asked_batch, repository());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              AppError::recoverable("workflow_operation_batch_binding_unknown",
                                    "Workflow operation '" + c.id +
                                        "' is committed, but its Batch binding cannot be safely reconciled with the "
                                        "current application version. The committed run was not added to the active "
                                        "Batch."));
    EXPECT_EQ(snapshot_tree(folder_.path()), before);
    EXPECT_TRUE(repository().active_ledger()->runs.empty());
    // Not even the operation's folder may appear, since an intent there would mark the run as
    // committed for the caller.
    EXPECT_FALSE(fs::exists(root() / "workflow_operations" / c.id));
  }
}

}  // namespace
}  // namespace orvanel
