/*
 * Exercises the run_workflow command end to end and checks each reply against what the run leaves
 * on disk: the operation's phase, the commit journal, the run folders and the history. Runs are
 * cut short by hooks at a RunPoint, by a task area that dies or by a failing file system call, and
 * a retry then shows what the phase left behind leads to. A Reserved operation is run again, a
 * Started one stays ambiguous until it is reconciled, a CommitPending one is committed from its
 * journal, and a committed one keeps answering until it is acknowledged. Table tests share one
 * fixture across their cases, so each case clears the folders it depends on first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvanel/app/commands/workflow.hpp"
#include "workflow_fixture.hpp"

namespace orvanel::testing {
namespace {

namespace fs = std::filesystem;
using commands::JsonReply;
using commands::Reply;
using commands::ShellText;
using commands::workflow::testing::RunHooks;
using commands::workflow::testing::RunPoint;
using commands::workflow::testing::ScopedRunHooks;
using tasks::TaskArea;
using test::snapshot_tree;

const std::string kFrameSourceChanged =
    "The camera source or its controls changed while this operation was running. Run it again on the current frame "
    "source.";

// The helpers that change the Batch or the frame source act on the shared state directly instead
// of sending a command, so a hook can call them in the middle of a run.
class RunWorkflow : public WorkflowCommands {
 public:
  // Leaves the operation's phase out on purpose: a refused or interrupted run may still leave a
  // reservation or a started intent, which callers check separately.
  void expect_nothing_recorded() {
    EXPECT_TRUE(run_folders().empty());
    EXPECT_TRUE(history().empty());
    EXPECT_FALSE(journal_pending());
  }
  // A failed ASSERT here returns from this helper alone; the calling test goes on, so the failure
  // shows up beside whatever follows from it.
  void start_batch(std::string_view id) {
    auto batches = runtime::mutex_lock(*state().batch_repository);
    const auto started = batches->start(id, recipe_, 1700000000000);
    ASSERT_TRUE(started) << started.error().message;
  }
  // Ends the Batch 500 ms after the fixed start time used in start_batch, so the end never
  // precedes the start.
  void end_batch() {
    auto batches = runtime::mutex_lock(*state().batch_repository);
    const auto ended = batches->end(1700000000500);
    ASSERT_TRUE(ended) << ended.error().message;
  }
  // Runs here already use the synthetic source. Selecting the same kind again still counts as a
  // change, so the test needs no second source.
  void change_frame_source() {
    runtime::select_frame_source_shared(*state().active_source, *state().preview_evidence, FrameSourceKind::Synthetic);
  }
};

TEST_F(RunWorkflow, CommitsOneRunAndAnswersEveryRetryWithIt) {
  // The braced, upper-case spelling of kIdA. The result must carry the plain form in both
  // operation_id and run_id.
  const Reply first = run("{6F1D2C3B-4A59-4E8F-9D7C-1B2A3C4D5E6F}");
  const WorkflowRunResult r = result_of(first);
  EXPECT_EQ(r.schema_version, kWorkflowRunResultSchemaVersion);
  EXPECT_EQ(r.operation_id, kIdA);
  EXPECT_EQ(r.run_id, kIdA);
  // The folder name is built from the start time and the id, so the expected path can be worked
  // out only from the reply's own started_at_ms.
  const fs::path folder = root() / wo::run_folder_name(r.started_at_ms, kIdA);
  EXPECT_EQ(r.output_folder, display_path(folder));
  EXPECT_EQ(r.result_json_path, display_path(folder / "workflow_run_result.json"));
  EXPECT_EQ(r.recipe_id, "recipe-part");
  EXPECT_EQ(r.recipe_revision, 3u);
  EXPECT_EQ(r.configuration_fingerprint, orvanel::workflow::workflow_configuration_fingerprint(recipe_).value());
  // A known binding without a Batch id means that no Batch was active, which differs from not
  // knowing whether one was.
  EXPECT_TRUE(r.batch_binding_known);
  EXPECT_EQ(r.active_batch_id, std::nullopt);
  EXPECT_EQ(r.frame_source, runtime::synthetic_source_label);
  ASSERT_TRUE(r.finished_at_ms);
  EXPECT_GE(*r.finished_at_ms, r.started_at_ms);
  ASSERT_TRUE(r.report_artifacts);
  EXPECT_TRUE(r.report_artifacts->pdf_path);
  EXPECT_EQ(r.error_message, std::nullopt);
  const auto report = std::find_if(r.step_results.begin(), r.step_results.end(),
                                   [](const WorkflowStepRunResult& s) { return s.step_name == wo::kReportStepName; });
  ASSERT_NE(report, r.step_results.end());
  EXPECT_EQ(report->status, WorkflowStepRunStatus::Passed);

  // The answer is the stored result, byte for byte, recorded once.
  const auto stored = stored_result(kIdA);
  ASSERT_TRUE(stored);
  EXPECT_EQ(first, Reply(JsonReply{json::write_compact(*stored)}));
  EXPECT_EQ(run_folders(), std::vector<fs::path>{folder});
  EXPECT_EQ(history(), std::vector<WorkflowRunHistoryItem>{WorkflowRunHistoryItem::from(r)});
  EXPECT_EQ(phase(kIdA), Phase::CommittedAwaitingCallerAck);
  EXPECT_FALSE(journal_pending());

  // Retries in any form of the id, recover-only, and a new id of the Recipe
  // while the run awaits acknowledgement: the same answer, nothing new.
  const auto before = snapshot_tree(root());
  // Outer blanks and tabs are trimmed and the lower-case URN prefix is accepted.
  // RefusedRequestsRecordNothing holds the near misses: a blank inside the id and the prefix in
  // upper case.
  for (const std::string& id : {std::string(" ") + std::string(kIdA) + "\t", "urn:uuid:" + std::string(kIdA)}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(run(id), first);
    EXPECT_EQ(run(id, true), first);
  }
  EXPECT_EQ(run(kIdB), first);
  EXPECT_EQ(snapshot_tree(root()), before);

  // Acknowledging drops the operation's record but leaves the run folder, which is why the next
  // call can still answer.
  EXPECT_EQ(acknowledge(kIdA, recipe_), Reply(JsonReply{"null"}));
  EXPECT_EQ(phase(kIdA), std::nullopt);
  EXPECT_EQ(run(kIdA), first) << "an acknowledged run is still answered from its folder";
  // Answering from the folder puts the operation back to awaiting acknowledgement. Without the
  // second acknowledgement below, kIdB would again be answered with this run instead of starting
  // its own.
  EXPECT_EQ(phase(kIdA), Phase::CommittedAwaitingCallerAck);
  EXPECT_EQ(acknowledge(kIdA, recipe_), Reply(JsonReply{"null"}));

  // The same id that was answered with kIdA's result above now gets a run, a folder and a history
  // entry of its own.
  const WorkflowRunResult second = result_of(run(kIdB));
  EXPECT_EQ(second.operation_id, kIdB);
  EXPECT_EQ(run_folders().size(), 2u);
  EXPECT_EQ(history().size(), 2u);
}

// Covers two ways to go without a report: the report switched off while its step stays, and the
// last workflow step removed while the setting stays.
TEST_F(RunWorkflow, ARecipeWithoutAReportCommitsWithoutReportFiles) {
  for (auto edit : std::vector<std::function<void(RecipeDocument&)>>{
           [](RecipeDocument& r) { r.draft.report.enabled = false; },
           [](RecipeDocument& r) { r.draft.workflow_steps.pop_back(); }}) {
    RecipeDocument recipe = recipe_;
    edit(recipe);
    const WorkflowRunResult r = result_of(run_with(kIdA, recipe));
    EXPECT_EQ(r.report_artifacts, std::nullopt);
    // Rules out Error alone, so the inspection's own verdict stays open.
    EXPECT_EQ(r.overall_status != WorkflowRunStatus::Error, true);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(fs::path(r.output_folder))) {
      files.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before they are compared
    // with the whole expected list.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"inspection_result.json", "result_manifest.json",
                                               "workflow_run_result.json"}));
    ASSERT_EQ(acknowledge(kIdA, recipe), Reply(JsonReply{"null"}));
    // Both cases use kIdA, and an acknowledged run is still answered from its folder. Unless
    // folder and history go, the second recipe would meet the first one's run.
    fs::remove_all(r.output_folder);
    fs::remove(root() / wo::kHistoryFileName);
  }
}

// Each row lays out one stored state, asks for recovery with kIdA and compares the whole reply,
// then checks that no run was recorded and which phase is left.
TEST_F(RunWorkflow, RecoverOnlyAnswersByPhaseAndNeverRuns) {
  struct Case {
    std::string name;
    // Takes the fixture as an argument because the table is built before the loop; the state is
    // laid out later, once the previous case has been cleared.
    std::function<void(RunWorkflow&)> lay_out;
    Reply reply;
    std::optional<Phase> after;  // the phase of kIdA afterwards
  };
  // Shared by the first two rows: an id never seen and one that was merely reserved get the same
  // answer, as neither passed the start of a run.
  const Reply not_committed =
      app_error("workflow_result_not_committed",
                "This pending run has no saved result to recover. No new inspection was started. Check the run "
                "history before starting a new inspection.");
  const Reply missing = app_error("workflow_result_missing",
                                  "The run record exists but its saved result is missing. No new inspection was "
                                  "started; contact support before continuing.");
  const std::vector<Case> cases = {
      {"never seen", [](RunWorkflow&) {}, not_committed, std::nullopt},
      {"reserved: the reservation goes", [](RunWorkflow& t) { t.store_intent(kIdA, Phase::Reserved); },
       not_committed, std::nullopt},
      {"started", [](RunWorkflow& t) { t.store_intent(kIdA, Phase::Started); },
       app_error("workflow_operation_outcome_ambiguous", ambiguous_message(kIdA)), Phase::Started},
      {"commit-pending", [](RunWorkflow& t) { t.store_intent(kIdA, Phase::CommitPending); },
       app_error("workflow_operation_outcome_ambiguous", ambiguous_message(kIdA)), Phase::CommitPending},
      {"reconciled", [](RunWorkflow& t) { t.store_intent(kIdA, Phase::Reconciled); }, missing, Phase::Reconciled},
      {"another operation of the Recipe started",
       [](RunWorkflow& t) {
         // kIdB blocks the Recipe although kIdA is the id asked for, so the message names kIdB.
         // The reservation of kIdA survives here, whereas the plain reserved row loses it.
         t.store_intent(kIdA, Phase::Reserved, 2000);
         t.store_intent(kIdB, Phase::CommitPending, 1500);
       },
       app_error("workflow_operation_outcome_ambiguous", ambiguous_message(kIdB)), Phase::Reserved},
      // Admission looks for the Recipe's committed operation before the
      // recover-only branch.
      {"committed without its result", [](RunWorkflow& t) { t.store_intent(kIdA, Phase::CommittedAwaitingCallerAck); },
       app_error("workflow_operation_committed_result_missing",
                 "Workflow operation '" + std::string(kIdA) +
                     "' is marked committed but its result cannot be found. No new physical run was started."),
       Phase::CommittedAwaitingCallerAck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the operations folder is enough between cases, because each one also checks that no
    // run folder, history entry or journal came about.
    fs::remove_all(root() / wo::kOperationsFolderName);
    c.lay_out(*this);
    EXPECT_EQ(run(kIdA, true), c.reply);
    EXPECT_EQ(phase(kIdA), c.after);
    expect_nothing_recorded();
  }
}

TEST_F(RunWorkflow, RefusedRequestsRecordNothing) {
  // The fixture's recipe has revision 3, so revision 4 under the same id is a different request
  // and conflicts with the stored reservation.
  RecipeDocument foreign_revision = recipe_;
  foreign_revision.revision = 4;
  RecipeDocument cannot_run = recipe_;
  // Without its reference the inspection cannot run, which must be found out before anything is
  // reserved: the tree has to stay unchanged.
  cannot_run.draft.inspection.reference.reset();
  struct Case {
    std::string name;
    std::string id;
    std::function<void(RunWorkflow&)> lay_out;
    RecipeDocument recipe;
    std::string code;
  };
  // The first id is one digit short, with 11 instead of 12 in its last group. The codes are
  // compared exactly, while the messages are just printed on failure.
  const std::vector<Case> cases = {
      {"no UUID", "6f1d2c3b-4a59-4e8f-9d7c-1b2a3c4d5e6", {}, recipe_, "workflow_operation_id_invalid"},
      {"URN prefix in upper case", "URN:UUID:" + std::string(kIdA), {}, recipe_, "workflow_operation_id_invalid"},
      {"inner blank", "6f1d2c3b-4a59-4e8f-9d7c- 1b2a3c4d5e6f", {}, recipe_, "workflow_operation_id_invalid"},
      {"reserved for another revision", std::string(kIdA),
       [](RunWorkflow& t) { t.store_intent(kIdA, Phase::Reserved); }, foreign_revision,
       "workflow_operation_request_conflict"},
      {"reconciled", std::string(kIdA), [](RunWorkflow& t) { t.store_intent(kIdA, Phase::Reconciled); }, recipe_,
       "workflow_operation_already_reconciled"},
      {"another operation unresolved", std::string(kIdA),
       [](RunWorkflow& t) { t.store_intent(kIdB, Phase::Started); }, recipe_, "workflow_operation_outcome_ambiguous"},
      {"a Recipe that cannot run", std::string(kIdA), {}, cannot_run, "workflow_setup_cannot_run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root() / wo::kOperationsFolderName);
    // Rows without a stored state leave the function empty, and calling an empty std::function
    // throws.
    if (c.lay_out) c.lay_out(*this);
    // Taken after the layout, so an intent stored by the case belongs to the baseline and must
    // itself stay unchanged.
    const auto before = snapshot_tree(root());
    const Reply reply = run_with(c.id, c.recipe);
    const auto* error = std::get_if<AppError>(&reply);
    // An unexpected success would print a whole run result, hence the cut at 3000 characters.
    ASSERT_NE(error, nullptr) << ::testing::PrintToString(reply).substr(0, 3000);
    EXPECT_EQ(error->code, c.code) << error->message;
    EXPECT_TRUE(error->is_recoverable);
    EXPECT_EQ(snapshot_tree(root()), before);
    expect_nothing_recorded();
  }
}

// Bodies that cannot be read are answered with ShellText, not with an AppError. They go through
// the harness directly so that each malformed body reaches the command as written.
TEST_F(RunWorkflow, ArgumentsThatDoNotReadAreTheShellsText) {
  const std::string recipe = json::write_compact(recipe_);
  const std::string prefix = "invalid args `request` for command `run_workflow`: ";
  struct Case {
    std::string body;
    std::optional<std::string> exact;  // else only the prefix is fixed
  };
  // Several rows carry the id "x", which is no UUID. Getting ShellText for them shows that reading
  // the arguments fails before the id is looked at.
  const std::vector<Case> cases = {
      {"{}", prefix + "command run_workflow missing required key request"},
      {R"({"request":null})", {}},
      {R"({"request":[]})", {}},
      {R"({"request":{"recipe":)" + recipe + "}}", {}},
      {R"({"request":{"operationId":7,"recipe":)" + recipe + "}}", {}},
      {R"({"request":{"operationId":"x"}})", {}},
      {R"({"request":{"operationId":"x","recipe":"r"}})", {}},
      {R"({"request":{"operationId":"x","recipe":)" + recipe + R"(,"recoverOnly":"yes"}})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Reply reply = harness_.invoke("run_workflow", c.body);
    const auto* text = std::get_if<ShellText>(&reply);
    ASSERT_NE(text, nullptr) << ::testing::PrintToString(reply);
    if (c.exact) {
      EXPECT_EQ(text->text, *c.exact);
    } else {
      // rfind with position 0 can match at the start alone, so this is a starts-with check. The
      // size check below then demands some reason after the prefix.
      EXPECT_EQ(text->text.rfind(prefix, 0), 0u) << text->text;
      EXPECT_GT(text->text.size(), prefix.size());
    }
  }
  // A repeated key keeps its last value.
  EXPECT_EQ(harness_.invoke("run_workflow", R"({"request":{"recoverOnly":false,"operationId":"x","recoverOnly":true,)"
                                            R"("operationId":")" + std::string(kIdA) + R"(","recipe":)" + recipe +
                                                "}}"),
            app_error("workflow_result_not_committed",
                      "This pending run has no saved result to recover. No new inspection was started. Check the run "
                      "history before starting a new inspection."));
}

// Where a request ends decides what stays and what a retry meets.
TEST_F(RunWorkflow, ABatchChangeAtEachBoundaryEndsTheRunWithItsOwnMessage) {
  struct Case {
    RunPoint point;
    std::string message;
    Phase left;
  };
  // The phase follows from how far the run got. Before execution it is still Reserved; with a
  // result taken but not journaled it is Started; after the report the journal exists, so it is
  // CommitPending.
  const std::vector<Case> cases = {
      {RunPoint::ReferenceLoaded,
       "The active Batch or its Recipe binding changed before the Workflow physical execution boundary.",
       Phase::Reserved},
      {RunPoint::ResultTaken, "The active Batch changed before the completed Workflow outcome could be journaled.",
       Phase::Started},
      {RunPoint::Reported, "The active Batch changed before the Workflow result could be committed.",
       Phase::CommitPending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Two of the cases end in a committed run, so the whole root is cleared here, not just the
    // operations folder.
    fs::remove_all(root());
    fs::create_directories(root());
    RunHooks hooks;
    hooks.at = [&](RunPoint point) {
      // The point's number goes into the Batch id, which gives each case its own id in the
      // repository they share.
      if (point == c.point) start_batch("lot-" + std::to_string(static_cast<int>(point)));
    };
    {
      // The hooks end with this block, so the retry below meets no further Batch change.
      ScopedRunHooks scoped(hooks);
      EXPECT_EQ(run(kIdA), app_error("workflow_active_batch_changed", c.message));
    }
    EXPECT_EQ(phase(kIdA), c.left);
    EXPECT_EQ(journal_pending(), c.left == Phase::CommitPending);
    EXPECT_TRUE(history().empty());
    // Brings back the state the run began with, no active Batch, before the retry.
    end_batch();
    const Reply retry = run(kIdA);
    if (c.left == Phase::Reserved) {
      EXPECT_EQ(result_of(retry).operation_id, kIdA) << "the reservation is reused";
    } else if (c.left == Phase::Started) {
      // The inspection may already have taken place, so the retry must not start another. Nothing
      // is committed or acknowledged in this case, and the next one clears the intent.
      EXPECT_EQ(retry, app_error("workflow_operation_outcome_ambiguous", ambiguous_message(kIdA)));
      EXPECT_EQ(history().size(), 0u);
      continue;
    } else {
      EXPECT_EQ(result_of(retry).operation_id, kIdA) << "the recovery commits the journal";
      EXPECT_FALSE(journal_pending());
    }
    EXPECT_EQ(history().size(), 1u);
    EXPECT_EQ(phase(kIdA), Phase::CommittedAwaitingCallerAck);
    ASSERT_EQ(acknowledge(kIdA, recipe_), Reply(JsonReply{"null"}));
  }
}

// A change noticed before execution leaves the reservation; one noticed after it leaves the
// operation Started, since the physical run can no longer be undone.
TEST_F(RunWorkflow, AFrameSourceChangeEndsTheRunAtEachCheck) {
  for (const auto& [point, left] : std::vector<std::pair<RunPoint, Phase>>{
           {RunPoint::ReferenceLoaded, Phase::Reserved},
           {RunPoint::Executed, Phase::Started},
           {RunPoint::ResultTaken, Phase::Started}}) {
    SCOPED_TRACE(static_cast<int>(point));
    fs::remove_all(root() / wo::kOperationsFolderName);
    RunHooks hooks;
    // The init capture gives the lambda its own copy of the structured binding, which could not be
    // captured plainly before C++20.
    hooks.at = [&, point = point](RunPoint at) {
      if (at == point) change_frame_source();
    };
    {
      ScopedRunHooks scoped(hooks);
      EXPECT_EQ(run(kIdA), app_error("frame_source_changed", kFrameSourceChanged));
    }
    EXPECT_EQ(phase(kIdA), left);
    expect_nothing_recorded();
  }
}

TEST_F(RunWorkflow, AReservationIsReusedWithItsFolderAndStartTime) {
  RunHooks hooks;
  hooks.at = [&](RunPoint point) {
    if (point == RunPoint::FrameTaken) change_frame_source();
  };
  std::uint64_t clock = 1700000001000;
  // Each reading returns the current value and then adds one, so no two readings are equal. The
  // lambda refers to the local clock, so setting the variable later moves the time of the next
  // run.
  hooks.unix_time_ms = [&] { return clock++; };
  {
    ScopedRunHooks scoped(hooks);
    EXPECT_EQ(run(kIdA), app_error("frame_source_changed", kFrameSourceChanged));
  }
  const auto reserved = intent(kIdA);
  ASSERT_TRUE(reserved);
  EXPECT_EQ(reserved->phase, Phase::Reserved);
  // The first reading became the start time and was stored with the reservation.
  EXPECT_EQ(reserved->started_at_ms, 1700000001000u);
  // Jumps eight seconds ahead, so a retry that took a new start time would show 1700000009000 or
  // later instead of the stored 1700000001000.
  clock = 1700000009000;
  // Drops the frame source change but keeps the controlled clock for the retry.
  hooks.at = {};
  ScopedRunHooks scoped(hooks);
  const WorkflowRunResult r = result_of(run(kIdA));
  EXPECT_EQ(r.started_at_ms, 1700000001000u);
  EXPECT_EQ(r.output_folder, reserved->output_folder);
  // The clock already stands one past the last value it gave: if the final reading was
  // 1700000009004, clock is now 1700000009005.
  EXPECT_EQ(r.finished_at_ms, clock - 1) << "the last reading, after the report";
}

// Makes one task area die per case. The report and result steps both die after journaling, so they
// leave the same phase and differ in their error alone.
TEST_F(RunWorkflow, EachDyingStepAnswersItsAreaAndLeavesWhatTheRowSays) {
  struct Case {
    TaskArea area;
    std::string code;
    std::string message;
    std::optional<Phase> left;
  };
  const std::vector<Case> cases = {
      {TaskArea::WorkflowReference, "workflow_reference_task_failed",
       "Workflow reference loading stopped unexpectedly: injected", Phase::Reserved},
      {TaskArea::WorkflowExecution, "workflow_execution_task_failed", "Workflow execution stopped unexpectedly: injected",
       Phase::Started},
      {TaskArea::WorkflowReport, "workflow_report_task_failed",
       "Workflow report generation stopped unexpectedly: injected", Phase::CommitPending},
      {TaskArea::WorkflowResult, "workflow_result_task_failed",
       "Workflow result persistence stopped unexpectedly: injected", Phase::CommitPending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    fs::remove_all(root());
    fs::create_directories(root());
    // Declared outside the block so that it outlives the hooks installed from it.
    DyingArea dying(c.area);
    {
      tasks::testing::ScopedHooks scoped(dying);
      EXPECT_EQ(run(kIdA), app_error(c.code, c.message, false));
    }
    EXPECT_EQ(phase(kIdA), c.left);
    EXPECT_EQ(journal_pending(), c.left == Phase::CommitPending);
    EXPECT_TRUE(history().empty());
    // A Started operation cannot be retried into a result. The caller has to reconcile it, after
    // which its id stays refused, and go on with a new id.
    if (c.left == Phase::Started) {
      EXPECT_EQ(run(kIdA), app_error("workflow_operation_outcome_ambiguous", ambiguous_message(kIdA)));
      const Reply receipt = reconcile(kIdA, recipe_);
      ASSERT_TRUE(std::holds_alternative<JsonReply>(receipt)) << ::testing::PrintToString(receipt);
      EXPECT_EQ(run(kIdA),
                app_error("workflow_operation_already_reconciled",
                          "Workflow operation '" + std::string(kIdA) +
                              "' was explicitly reconciled. Create a new operation identifier before starting "
                              "another physical run."));
      ASSERT_EQ(acknowledge(kIdA, recipe_), Reply(JsonReply{"null"}));
      EXPECT_EQ(result_of(run(kIdB)).operation_id, kIdB) << "a new id runs";
      ASSERT_EQ(acknowledge(kIdB, recipe_), Reply(JsonReply{"null"}));
      continue;
    }
    // The next call recovers: the journal of a dead report or persist holds
    // the result as it stood before the report.
    const WorkflowRunResult r = result_of(run(kIdA));
    EXPECT_EQ(r.operation_id, kIdA);
    EXPECT_FALSE(journal_pending());
    EXPECT_EQ(history().size(), 1u);
    // A recovered run has no report files, even if the report itself had finished and the persist
    // step died. Its report step carries the interrupted message, and the run counts as a Warning.
    if (c.left == Phase::CommitPending) {
      EXPECT_EQ(r.report_artifacts, std::nullopt);
      EXPECT_EQ(r.overall_status, WorkflowRunStatus::Warning);
      const auto step = std::find_if(r.step_results.begin(), r.step_results.end(),
                                     [](const WorkflowStepRunResult& s) { return s.step_name == wo::kReportStepName; });
      ASSERT_NE(step, r.step_results.end());
      EXPECT_EQ(step->message, std::string(wo::kInterruptedReportMessage));
    }
    ASSERT_EQ(acknowledge(kIdA, recipe_), Reply(JsonReply{"null"}));
  }
}

// A run whose report step dies leaves its commit journal behind; a fresh state
// composed over the same folders commits it on its first call, with the
// result as it stood before the report, and answers the retry with it.
TEST(RunWorkflowAfterRestart, AFreshStateCommitsTheRunWhoseReportDied) {
  // The process id keeps test processes running at the same time out of each other's folder;
  // leftovers under that name are removed first.
  const fs::path shared = fs::path(::testing::TempDir()) /
                          ("workflow-restart-" + std::to_string(::getpid()));
  fs::remove_all(shared);
  fs::create_directories(shared);
  // Both values outlive the first session: the second must send the same recipe and find the same
  // output folder.
  RecipeDocument recipe;
  std::string started_folder;
  {
    WorkflowSession first(CommandHarnessOptions{.root = shared});
    recipe = first.recipe_;
    DyingArea dying(TaskArea::WorkflowReport);
    // The injected death ends with this block, together with the first session, so the second one
    // starts without it.
    tasks::testing::ScopedHooks scoped(dying);
    EXPECT_EQ(first.run(kIdA), app_error("workflow_report_task_failed",
                                         "Workflow report generation stopped unexpectedly: injected", false));
    EXPECT_EQ(first.phase(kIdA), Phase::CommitPending);
    EXPECT_TRUE(first.journal_pending());
    EXPECT_TRUE(first.history().empty());
    // If no intent is stored, a default one stands in, so the test fails at a later comparison
    // instead of reading an empty optional.
    started_folder = first.intent(kIdA).value_or(wo::WorkflowOperationIntent{}).output_folder;
  }
  {
    WorkflowSession second(CommandHarnessOptions{.root = shared}, recipe);
    // This first call commits the journal left by the other session and answers with that run, in
    // the folder chosen before the restart.
    const WorkflowRunResult r = second.result_of(second.run(kIdA));
    EXPECT_EQ(r.operation_id, kIdA);
    EXPECT_EQ(r.output_folder, started_folder);
    EXPECT_EQ(r.report_artifacts, std::nullopt);
    EXPECT_EQ(r.overall_status, WorkflowRunStatus::Warning);
    const auto step = std::find_if(r.step_results.begin(), r.step_results.end(),
                                   [](const WorkflowStepRunResult& s) { return s.step_name == wo::kReportStepName; });
    ASSERT_NE(step, r.step_results.end());
    EXPECT_EQ(step->message, std::string(wo::kInterruptedReportMessage));
    EXPECT_FALSE(second.journal_pending());
    EXPECT_EQ(second.phase(kIdA), Phase::CommittedAwaitingCallerAck);
    EXPECT_EQ(second.run_folders().size(), 1u);
    const auto listed = second.history();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().run_id, kIdA);
    EXPECT_EQ(second.stored_result(kIdA), std::optional<WorkflowRunResult>(r));
    // The retry is answered with the committed result, not a second run.
    EXPECT_EQ(second.run(kIdA), second.run(kIdA));
    // Two retries could agree with each other and still both differ from the first answer, so the
    // result is also compared with r.
    EXPECT_EQ(second.result_of(second.run(kIdA)), r);
    EXPECT_EQ(second.history().size(), 1u);
    EXPECT_EQ(second.acknowledge(kIdA, recipe), Reply(JsonReply{"null"}));
  }
  fs::remove_all(shared);
}

// The state over a file system whose calls a test can fail.
class RunWorkflowOnFaults : public WorkflowCommands {
 public:
  // Delegates so that one file system object reaches both the base class, which builds the state
  // on it, and the member the test arms it through.
  RunWorkflowOnFaults() : RunWorkflowOnFaults(std::make_shared<test::FaultInjectingFileSystem>()) {}

 protected:
  // The base is initialised before the member, so the pointer is copied into the options before it
  // is moved into faulty_.
  explicit RunWorkflowOnFaults(std::shared_ptr<test::FaultInjectingFileSystem> faulty)
      : WorkflowCommands(CommandHarnessOptions{.file_system = faulty}), faulty_(std::move(faulty)) {}
  std::shared_ptr<test::FaultInjectingFileSystem> faulty_;
};

TEST_F(RunWorkflowOnFaults, AFailedReportStillCommitsTheRunWithTheReportError) {
  RunHooks hooks;
  hooks.at = [&](RunPoint point) {
    if (point == RunPoint::Journaled) {
      // Arming waits until the run is journaled, so earlier file creations pass and the fault
      // meets the report's PDF.
      faulty_->arm(test::Fault{.primitive = test::Primitive::create_exclusive, .path_pattern = "workflow_pdf"});
    }
  };
  std::int64_t ticks = 0;
  // Each reading is 7 ms after the one before, so a duration tells how many readings lie between
  // its ends: 7 for neighbours, 14 with one more in between.
  hooks.steady_now = [&] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(7 * ticks++); };
  ScopedRunHooks scoped(hooks);
  const WorkflowRunResult r = result_of(run(kIdA));
  EXPECT_TRUE(faulty_->fired());
  ASSERT_TRUE(r.error_message);
  // The system's text for EIO must appear in the message, so the cause of the failure reaches the
  // caller.
  EXPECT_NE(r.error_message->find(os_error_cause(EIO)), std::string::npos) << *r.error_message;
  // A report that fails with an error makes the run an Error, whereas one that was interrupted and
  // recovered makes it a Warning.
  EXPECT_EQ(r.overall_status, WorkflowRunStatus::Error);
  EXPECT_EQ(r.report_artifacts, std::nullopt);
  const auto step = std::find_if(r.step_results.begin(), r.step_results.end(),
                                 [](const WorkflowStepRunResult& s) { return s.step_name == wo::kReportStepName; });
  ASSERT_NE(step, r.step_results.end());
  EXPECT_EQ(step->status, WorkflowStepRunStatus::Error);
  EXPECT_EQ(step->message, r.error_message);
  EXPECT_EQ(step->duration_ms, 7u) << "the two readings around the report";
  EXPECT_EQ(stored_result(kIdA), r);
  // The failure was handled within the run, so it is committed at once; a report task that dies
  // leaves CommitPending for the next call instead.
  EXPECT_EQ(phase(kIdA), Phase::CommittedAwaitingCallerAck);
}

}  // namespace
}  // namespace orvanel::testing
