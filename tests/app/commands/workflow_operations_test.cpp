/*
 * Checks how acknowledging, reconciling, listing and opening answer for a given state of the
 * workflow root, and that refusals leave that state alone. A test lays out the root by a real run,
 * by store_intent or by writing a file itself, calls a command through the harness, then compares
 * the reply and rereads the disk. Scoped hooks pin the clock or kill a worker, and they must be
 * gone before a call that is meant to run normally. Replies are compared whole where the text is
 * known, so message wording and JSON key order matter.
 */
#include <gtest/gtest.h>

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
using commands::workflow::testing::ScopedRunHooks;
using test::snapshot_tree;

// The JSON text of a command that succeeds with nothing to return, which is distinct from an error
// reply.
const Reply kNull = JsonReply{"null"};

class WorkflowOperations : public WorkflowCommands {
 public:
  // Compared as text with the command's answer, so the key order and the lack of spaces are part
  // of the expectation.
  std::string receipt(std::string_view id, std::uint64_t at) {
    return R"({"operationId":)" + json_text(id) + R"(,"reconciledAtMs":)" + std::to_string(at) + "}";
  }
  // A committed run of kIdA through the command.
  void commit_run() {
    // Leaves a run folder, a history entry and an intent that awaits acknowledgement. The
    // assertion returns from this helper alone; the calling test continues after a failure.
    const Reply reply = run_with(kIdA, recipe_);
    ASSERT_TRUE(std::holds_alternative<JsonReply>(reply));
  }
};

// Every phase the operation can be in, against both commands.
TEST_F(WorkflowOperations, AcknowledgeAndReconcileByPhase) {
  RunHooks hooks;
  // Pins the reconciliation time so that the expected receipt can be written out exactly.
  hooks.unix_time_ms = [] { return std::uint64_t{1700000009000}; };
  const std::string already_committed =
      "Workflow operation '" + std::string(kIdA) +
      "' already has a committed result and cannot be marked as an unknown outcome.";
  const Reply not_found = app_error("workflow_operation_reconciliation_not_found",
                                    "No unresolved Workflow operation matches the current configuration.");
  // For each command, the reply and the phase found on disk afterwards; a nullopt phase means no
  // intent remains. The layout receives the fixture as an argument because the table's lambdas
  // capture nothing.
  struct Case {
    std::string name;
    std::function<void(WorkflowOperations&)> lay_out;
    Reply acknowledged;
    std::optional<Phase> after_acknowledge;
    Reply reconciled;
    std::optional<Phase> after_reconcile;
  };
  // Acknowledging clears a committed or reconciled intent and refuses the three phases before
  // them; reconciling settles started and commit-pending. In the last row the receipt holds 1007,
  // which is the 1000 start plus 7 from store_intent, and not the pinned clock, so a time once
  // recorded is kept.
  const std::vector<Case> cases = {
      {"none", [](WorkflowOperations&) {}, kNull, std::nullopt, not_found, std::nullopt},
      {"reserved", [](WorkflowOperations& t) { t.store_intent(kIdA, Phase::Reserved); },
       app_error("workflow_operation_not_started",
                 "Workflow operation '" + std::string(kIdA) + "' has not started and cannot be acknowledged."),
       Phase::Reserved, not_found, Phase::Reserved},
      {"started", [](WorkflowOperations& t) { t.store_intent(kIdA, Phase::Started); },
       app_error("workflow_operation_outcome_ambiguous", ambiguous_message(kIdA)), Phase::Started,
       JsonReply{receipt(kIdA, 1700000009000)}, Phase::Reconciled},
      {"commit-pending", [](WorkflowOperations& t) { t.store_intent(kIdA, Phase::CommitPending); },
       app_error("workflow_operation_outcome_ambiguous", ambiguous_message(kIdA)), Phase::CommitPending,
       JsonReply{receipt(kIdA, 1700000009000)}, Phase::Reconciled},
      {"committed", [](WorkflowOperations& t) { t.commit_run(); }, kNull, std::nullopt,
       app_error("workflow_operation_already_committed", already_committed), Phase::CommittedAwaitingCallerAck},
      {"reconciled", [](WorkflowOperations& t) { t.store_intent(kIdA, Phase::Reconciled); }, kNull, std::nullopt,
       JsonReply{receipt(kIdA, 1007)}, Phase::Reconciled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool acknowledging : {true, false}) {
      SCOPED_TRACE(acknowledging ? "acknowledge" : "reconcile");
      // Each command gets a fresh root, because the one tried first may already have removed or
      // changed the intent.
      fs::remove_all(root());
      fs::create_directories(root());
      c.lay_out(*this);
      // Installed after the layout, so the pinned clock applies to the commands under test and not
      // to the run that prepares the committed case.
      ScopedRunHooks scoped(hooks);
      const auto before = snapshot_tree(root());
      const Reply reply = acknowledging ? acknowledge(kIdA, recipe_) : reconcile(kIdA, recipe_);
      EXPECT_EQ(reply, acknowledging ? c.acknowledged : c.reconciled);
      EXPECT_EQ(phase(kIdA), acknowledging ? c.after_acknowledge : c.after_reconcile);
      // A refusal must leave the tree as the layout made it, including the files that the phase
      // check does not read.
      if (std::holds_alternative<AppError>(reply)) {
        EXPECT_EQ(snapshot_tree(root()), before);
      }
      if (!acknowledging && std::holds_alternative<JsonReply>(reply)) {
        EXPECT_EQ(reconcile(kIdA, recipe_), reply) << "reconciling again answers the same time";
      }
    }
  }
}

TEST_F(WorkflowOperations, AnUnknownIdSettlesTheRecipesOneOperation) {
  RunHooks hooks;
  hooks.unix_time_ms = [] { return std::uint64_t{1700000009000}; };
  ScopedRunHooks scoped(hooks);

  // Acknowledge: the one committed operation of the Recipe; two are
  // ambiguous and both stay.
  commit_run();
  // No intent exists for kIdC, so the command falls back to matching by recipe and finds the run
  // of kIdA. Its intent is removed, while its result, history entry and run folder stay for the
  // rest of the test.
  EXPECT_EQ(acknowledge(kIdC, recipe_), kNull);
  EXPECT_EQ(phase(kIdA), std::nullopt);
  // Two intents of the same recipe now await acknowledgement, so an unknown id no longer points to
  // one of them.
  store_intent(kIdA, Phase::CommittedAwaitingCallerAck, 1000);
  store_intent(kIdB, Phase::CommittedAwaitingCallerAck, 1100);
  EXPECT_EQ(acknowledge(kIdC, recipe_),
            app_error("workflow_operation_acknowledgement_ambiguous",
                      "Multiple committed Workflow operations match this Recipe. Their acknowledgement state was "
                      "preserved."));
  EXPECT_EQ(phase(kIdA), Phase::CommittedAwaitingCallerAck);
  EXPECT_EQ(phase(kIdB), Phase::CommittedAwaitingCallerAck);
  RecipeDocument other = recipe_;
  other.recipe_id = "recipe-other";
  // A stored id is judged before any search by recipe: the answer is a mismatch for kIdA, not the
  // ambiguity of the previous call.
  EXPECT_EQ(acknowledge(kIdA, other),
            app_error("workflow_operation_acknowledgement_identity_mismatch",
                      "Workflow operation '" + std::string(kIdA) +
                          "' belongs to a different Recipe identity. Its acknowledgement state was preserved."));

  // Reconcile: the one unresolved operation of the Recipe, under its own id.
  fs::remove_all(root() / wo::kOperationsFolderName);
  // With the operations folder gone, this is the one unresolved intent. The committed result of
  // kIdA is still on disk but does not count as unresolved.
  store_intent(kIdB, Phase::Started, 1100);
  // The receipt carries kIdB although kIdC was asked for, so the caller learns which operation was
  // settled.
  EXPECT_EQ(reconcile(kIdC, recipe_), Reply(JsonReply{receipt(kIdB, 1700000009000)}));
  EXPECT_EQ(phase(kIdB), Phase::Reconciled);
  store_intent(kIdA, Phase::Started, 1000);
  store_intent(kIdC, Phase::CommitPending, 1200);
  // kIdB is known and already reconciled, yet a request under another recipe is refused instead of
  // being answered with the stored time.
  EXPECT_EQ(reconcile(kIdB, other),
            app_error("workflow_operation_request_conflict",
                      "Workflow operation '" + std::string(kIdB) +
                          "' belongs to a different Recipe identity or configuration."));
  // Makes kIdB unknown, which forces the search by recipe; that search meets kIdA and kIdC, both
  // unresolved. With its intent in place, kIdB would be answered from its own reconciled state.
  fs::remove_all(root() / wo::kOperationsFolderName / std::string(kIdB));
  EXPECT_EQ(reconcile(kIdB, recipe_),
            app_error("workflow_operation_reconciliation_conflict",
                      "Multiple unresolved Workflow operations match the current configuration. No state was "
                      "changed."));
  // The single entry and the single folder both come from commit_run at the start.
  EXPECT_EQ(history().size(), 1u) << "neither command writes the history";
  EXPECT_EQ(run_folders().size(), 1u) << "neither command writes run folders";
}

TEST_F(WorkflowOperations, ReconcilingAStoredResultIsRefusedWhateverTheIntentSays) {
  commit_run();
  // Rewinds the intent to Started while the result stays on disk, a state in which the two
  // disagree. The dereference relies on commit_run having left an intent.
  wo::WorkflowOperationIntent i = *intent(kIdA);
  i.phase = Phase::Started;
  // Started intents carry no committed time, so it is cleared along with the phase.
  i.committed_at_ms.reset();
  ASSERT_TRUE(wo::write_workflow_operation_intent(posix_, root(), i));
  EXPECT_EQ(reconcile(kIdA, recipe_),
            app_error("workflow_operation_already_committed",
                      "Workflow operation '" + std::string(kIdA) +
                          "' already has a committed result and cannot be marked as an unknown outcome."));
  // The stored result decides the refusal, but the command does not bring the intent into line
  // with it.
  EXPECT_EQ(phase(kIdA), Phase::Started);
}

TEST_F(WorkflowOperations, HistoryListsTheNewestFiftyRuns) {
  // A root without a history file gives an empty list, not an error.
  EXPECT_EQ(harness_.invoke("list_workflow_run_history"), Reply(JsonReply{"[]"}));
  commit_run();
  const auto stored = stored_result(kIdA);
  ASSERT_TRUE(stored);
  EXPECT_EQ(harness_.invoke("list_workflow_run_history"),
            Reply(JsonReply{"[" + json::write_compact(WorkflowRunHistoryItem::from(*stored)) + "]"}));

  // Sixty entries in the file: the fifty newest are listed, blank ids dropped.
  std::vector<WorkflowRunHistoryItem> items;
  // Start times rise from 1000 to 1059, so the file is ordered oldest first and the newest entry
  // is the one with the blank id.
  for (int i = 0; i < 60; ++i) {
    WorkflowRunHistoryItem item = WorkflowRunHistoryItem::from(*stored);
    item.run_id = i == 59 ? " " : "run-" + std::to_string(i);
    item.started_at_ms = 1000 + static_cast<std::uint64_t>(i);
    items.push_back(item);
  }
  // Replaces the history that the run wrote, so its own entry is no longer part of the list.
  test::write_text(root() / wo::kHistoryFileName, json::write_pretty(items) + "\n");
  const Reply listed = harness_.invoke("list_workflow_run_history");
  std::vector<WorkflowRunHistoryItem> expected;
  // Entries 58 down to 9 are exactly fifty. Entry 59 is dropped before the cut and takes no place,
  // entries 0 to 8 fall off, and the answer is newest first although the file is not.
  for (int i = 58; i >= 9; --i) expected.push_back(items[static_cast<std::size_t>(i)]);
  EXPECT_EQ(listed, Reply(JsonReply{json::write_compact(expected)}));
}

// There are two stages of refusal: a body that does not map to the arguments gives shell text,
// while a readable body with a bad id reaches the command and gives an application error.
TEST_F(WorkflowOperations, ArgumentsThatDoNotReadAreTheShellsText) {
  const std::string recipe = json::write_compact(recipe_);
  for (const std::string command : {"acknowledge_workflow_operation", "reconcile_workflow_operation"}) {
    const std::string prefix = "invalid args `request` for command `" + command + "`: ";
    // In order: no request, a null one, one of the wrong type, a missing id, a missing recipe, and
    // an id of the wrong type.
    for (const std::string& body :
         {std::string("{}"), std::string(R"({"request":null})"), std::string(R"({"request":"x"})"),
          R"({"request":{"recipe":)" + recipe + "}}", std::string(R"({"request":{"operationId":"x"}})"),
          R"({"request":{"operationId":false,"recipe":)" + recipe + "}}"}) {
      SCOPED_TRACE(command + " " + body.substr(0, 60));
      const Reply reply = harness_.invoke(command, body);
      const auto* text = std::get_if<ShellText>(&reply);
      ASSERT_NE(text, nullptr) << ::testing::PrintToString(reply);
      // A find anchored at position 0 is a prefix test. The rest of the text depends on what
      // failed to read and is pinned just for the missing key.
      EXPECT_EQ(text->text.rfind(prefix, 0), 0u) << text->text;
      if (body == "{}") {
        EXPECT_EQ(text->text, prefix + "command " + command + " missing required key request");
      }
    }
    // The URN form is refused even though it wraps a valid id, and so is a space inside the last
    // group.
    for (const std::string& id : std::vector<std::string>{"", "not-a-uuid", "URN:UUID:" + std::string(kIdA),
                                                          "6f1d2c3b-4a59-4e8f-9d7c-1b2a3c4d 5e6f"}) {
      SCOPED_TRACE(command + " " + id);
      EXPECT_EQ(harness_.invoke(command, request_of(id, recipe_)),
                app_error("workflow_operation_id_invalid", "The Workflow operation identifier must be a UUID."));
    }
  }
}

TEST_F(WorkflowOperations, AHistoryWorkerThatDiesAnswersItsAreaAndTheNextCallWorks) {
  // Declared outside the inner block so that it outlives the scope that installs it.
  DyingArea dying(tasks::TaskArea::WorkflowHistory);
  {
    tasks::testing::ScopedHooks scoped(dying);
    // The final false marks the error as fatal, unlike the recoverable errors that the commands
    // give for refused requests.
    EXPECT_EQ(harness_.invoke("list_workflow_run_history"),
              app_error("workflow_history_task_failed", "Workflow history loading stopped unexpectedly: injected",
                        false));
  }
  // The hook is uninstalled by now, so this shows that the dead worker left nothing behind that
  // blocks a new one.
  EXPECT_EQ(harness_.invoke("list_workflow_run_history"), Reply(JsonReply{"[]"}));
}

// A journal that cannot be replayed blocks every operation command with the
// replay's error, and nothing is written.
TEST_F(WorkflowOperations, AnUnreplayableJournalBlocksEveryCommand) {
  test::write_text(root() / wo::kCommitJournalFileName, "{not json");
  // Taken after the broken journal is written, so the journal itself must survive unchanged too.
  const auto before = snapshot_tree(root());
  // Listing is included although it only reads: it too has to get past the journal before it can
  // answer.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"run_workflow", request_of(kIdA, recipe_)},
      {"acknowledge_workflow_operation", request_of(kIdA, recipe_)},
      {"reconcile_workflow_operation", request_of(kIdA, recipe_)},
      {"list_workflow_run_history", "{}"},
  };
  std::optional<Reply> first;
  for (const auto& [command, body] : calls) {
    SCOPED_TRACE(command);
    const Reply reply = harness_.invoke(command, body);
    const auto* error = std::get_if<AppError>(&reply);
    ASSERT_NE(error, nullptr) << ::testing::PrintToString(reply);
    EXPECT_EQ(error->code, "workflow_commit_journal_invalid") << error->message;
    // Each reply is compared with the one before it, which makes all four equal in message as well
    // as in code.
    if (first) {
      EXPECT_EQ(reply, *first);
    }
    first = reply;
  }
  EXPECT_EQ(snapshot_tree(root()), before);
}

TEST_F(WorkflowOperations, OpensTheFolderOfAListedRunOnly) {
  commit_run();
  const auto stored = stored_result(kIdA);
  ASSERT_TRUE(stored);
  const std::string open = "open_workflow_run_output";
  EXPECT_EQ(harness_.invoke(open, R"({"runId":)" + json_text(kIdA) + "}"), kNull);
  // The shell receives the folder recorded in the stored result, and receives it once.
  EXPECT_EQ(harness_.shell().opened(), std::vector<fs::path>{fs::path(stored->output_folder)});

  // History entries a test wrote: one id beyond the newest fifty, one with a
  // character no run id has, one whose folder is outside the root, one whose
  // folder is gone.
  std::vector<WorkflowRunHistoryItem> items;
  // Copies the real run's entry and changes its id, start and paths, so the other fields stay
  // valid and cannot be the cause of a refusal.
  const auto entry = [&](std::string run_id, std::uint64_t started, fs::path folder) {
    WorkflowRunHistoryItem item = WorkflowRunHistoryItem::from(*stored);
    item.run_id = std::move(run_id);
    item.started_at_ms = started;
    item.output_folder = display_path(folder);
    item.result_json_path = display_path(folder / wo::kRunResultFileName);
    items.push_back(item);
  };
  entry("run.1", 5000, root() / "5000_run.1");
  entry("outside", 4999, root().parent_path() / "4999_outside");
  entry("gone", 4998, root() / "4998_gone");
  // Three entries above plus 47 fillers make fifty. The fillers start between 4000 and 4046, so
  // the real run, moved to a start of 10, becomes the 51st.
  for (int i = 0; i < 47; ++i) entry("filler-" + std::to_string(i), 4000 + static_cast<std::uint64_t>(i), root());
  entry(std::string(kIdA), 10, fs::path(stored->output_folder));
  test::write_text(root() / wo::kHistoryFileName, json::write_pretty(items) + "\n");
  const auto not_found = [](std::string_view id) {
    return app_error("workflow_run_not_found", "Workflow run '" + std::string(id) + "' was not found.");
  };
  const Reply outside = app_error("workflow_output_path_invalid",
                                  "The saved workflow output path is outside the WorkflowRuns directory.");
  // Ids match exactly, with no trimming or case folding, so " gone" and "GONE" are unknown. The
  // folder of "outside" was not created here either, yet its answer concerns the path, so location
  // is checked before existence.
  const std::vector<std::pair<std::string, Reply>> cases = {
      {std::string(kIdA), not_found(kIdA)},  // the 51st entry
      {"run.1", outside},
      {"outside", outside},
      {"gone", app_error("output_folder_not_found",
                         "Output folder '" + display_path(root() / "4998_gone") + "' does not exist.")},
      {" gone", not_found(" gone")},
      {"GONE", not_found("GONE")},
      {"", not_found("")},
  };
  for (const auto& [run_id, reply] : cases) {
    SCOPED_TRACE(run_id);
    EXPECT_EQ(harness_.invoke(open, R"({"runId":)" + json_text(run_id) + "}"), reply);
  }
  // The one opening is the successful call at the start; a refused id must not reach the shell.
  EXPECT_EQ(harness_.shell().opened().size(), 1u) << "nothing else was opened";

  const std::string prefix = "invalid args `runId` for command `open_workflow_run_output`: ";
  EXPECT_EQ(harness_.invoke(open, "{}"),
            Reply(ShellText{prefix + "command open_workflow_run_output missing required key runId"}));
  // A number is not converted to text, even though it could be written as an id.
  const Reply wrong = harness_.invoke(open, R"({"runId":7})");
  ASSERT_TRUE(std::holds_alternative<ShellText>(wrong));
  EXPECT_EQ(std::get<ShellText>(wrong).text.rfind(prefix, 0), 0u);

  DyingArea dying(tasks::TaskArea::WorkflowOpen);
  {
    tasks::testing::ScopedHooks scoped(dying);
    // Without the hook, "gone" is answered with output_folder_not_found, so the changed reply
    // shows that the lookup step died before it could answer.
    EXPECT_EQ(harness_.invoke(open, R"({"runId":"gone"})"),
              app_error("workflow_open_task_failed", "Workflow output lookup stopped unexpectedly: injected", false));
  }
}

}  // namespace
}  // namespace orvanel::testing
