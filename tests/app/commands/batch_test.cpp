// The Batch commands through the dispatcher: start, end and the workspace
// under the operation lock, with the workflow recovery first and no Batch
// transition while a workflow operation is unsettled.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "command_harness.hpp"
#include "fault_file_system.hpp"
#include "orvanel/app/batch_files.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "orvanel/app/runtime/mutex_lock.hpp"
#include "orvanel/app/tasks/test_hooks.hpp"
#include "orvanel/app/workflow_operation/commit_journal.hpp"
#include "orvanel/app/workflow_operation/operation_journal.hpp"
#include "orvanel/app/workflow_operation/run_storage.hpp"
#include "orvanel/application/clock.hpp"
#include "orvanel/json/mapping.hpp"
#include "reply_printing.hpp"
#include "reply_records.hpp"
#include "step_hooks.hpp"
#include "workflow_fixtures.hpp"

namespace orvanel::testing {
namespace {

namespace fs = std::filesystem;
using commands::JsonReply;
using commands::Reply;
using tasks::TaskArea;
using workflow_operation::WorkflowOperationIntent;
using workflow_operation::WorkflowOperationPhase;

// One fixed id links the stored intent, the name of its output folder and the error text that
// blocked_by expects.
constexpr std::string_view kOperation = "0b7e4f1c-9a52-4d0e-8f3b-2c6d1e9a7b40";

// Only the name varies between tests. The recipe id and revision are the ones intent_in writes, so
// a stored operation and an open Batch refer to the same recipe.
RecipeDocument recipe_named(std::string name) {
  RecipeDocument doc;
  doc.schema_version = 1;
  doc.recipe_id = "recipe-1";
  doc.revision = 3;
  doc.software_version = "1.0";
  doc.draft.name = std::move(name);
  doc.draft.mode = RecipeMode::Mixed;
  return doc;
}

// The recipe goes through the JSON writer, so names with slashes, backslashes or multi-byte
// letters arrive exactly as given.
std::string start_body(const std::string& name) {
  return R"({"request":{"recipe":)" + json::write_compact(recipe_named(name)) + "}}";
}

BatchSessionInfo session_of(const Reply& reply) { return record_of<BatchSessionInfo>(reply); }

// Reads the repository directly instead of asking a command, which gives the tests a second source
// to compare replies with. The lock is a temporary and ends with the statement. On a failed load
// the test is marked as failed and an empty session returned.
BatchSessionInfo stored_session(CommandHarness& h, const std::string& id) {
  auto loaded = runtime::mutex_lock(*h.state().batch_repository)->load_batch(id);
  if (!loaded) {
    ADD_FAILURE() << loaded.error().message;
    return {};
  }
  return *loaded;
}

// Both transitions must give this same answer, including the promise that the Batch is unchanged,
// which the callers verify against the files.
AppError blocked_by(std::string_view id) {
  return AppError::recoverable("workflow_operation_blocks_batch_transition",
                               "Workflow operation '" + std::string(id) +
                                   "' still requires outcome reconciliation or caller acknowledgement. The Batch "
                                   "context was left unchanged.");
}

// Builds an intent whose fields agree with its phase. Only the committed phase gets a commit time,
// 100 ms after the start, and only the reconciled phase a reconciliation time, 200 ms after it.
WorkflowOperationIntent intent_in(const HarnessFolders& f, WorkflowOperationPhase phase) {
  WorkflowOperationIntent intent;
  intent.operation_id = std::string(kOperation);
  intent.recipe_id = "recipe-1";
  intent.recipe_revision = 3;
  intent.configuration_fingerprint = std::string(64, 'a');
  intent.started_at_ms = 1700000000000;
  // The folder name is the start time, an underscore and the operation id. Whoever changes one of
  // those two fields has to change it here as well.
  intent.output_folder = display_path(f.workflow_runs / ("1700000000000_" + std::string(kOperation)));
  intent.phase = phase;
  if (phase == WorkflowOperationPhase::CommittedAwaitingCallerAck) intent.committed_at_ms = 1700000000100;
  if (phase == WorkflowOperationPhase::Reconciled) intent.reconciled_at_ms = 1700000000200;
  return intent;
}

// A Batch's whole life: the answers are the sessions the repository stores,
// the id is built from the start time, the draft name and six hex digits.
TEST(BatchCommands, StartWorkspaceAndEndAnswerTheStoredSessions) {
  CommandHarness h;
  // This reading and the one after the call enclose the start, so the session's time can be
  // checked without a fake clock.
  const std::uint64_t before = unix_time_ms();
  const Reply started = h.invoke("start_batch", start_body("Line A/\xc3\xa9"));
  const std::uint64_t after = unix_time_ms();
  const BatchSessionInfo session = session_of(started);
  std::smatch m;
  // The blank, the slash and the two-byte letter each become one underscore, and a further one
  // separates the hex digits. That gives "Line_A__", then "_", then six digits. The assertion
  // stops the test on a mismatch because the captured time is read next.
  ASSERT_TRUE(std::regex_match(session.batch_id, m, std::regex("([0-9]+)_Line_A___[0-9a-f]{6}"))) << session.batch_id;
  EXPECT_EQ(std::stoull(m[1].str()), session.started_at_ms);
  EXPECT_GE(session.started_at_ms, before);
  EXPECT_LE(session.started_at_ms, after);
  EXPECT_EQ(session.status, BatchSessionStatus::Active);
  // The cleaned-up form is for the id only; the session keeps the name as it was typed.
  EXPECT_EQ(session.recipe_name, "Line A/\xc3\xa9");
  EXPECT_EQ(session.output_folder, display_path(h.folders().batches / session.batch_id));
  EXPECT_TRUE(fs::is_directory(h.folders().batches / session.batch_id));
  // The reply must be the compact JSON of what a fresh load returns, so a field that is answered
  // but never stored would show up here.
  EXPECT_EQ(json_of(started), json::write_compact(stored_session(h, session.batch_id)));

  const auto workspace = runtime::mutex_lock(*h.state().batch_repository)->workspace();
  ASSERT_TRUE(workspace);
  EXPECT_EQ(json_of(h.invoke("get_batch_workspace")), json::write_compact(*workspace));
  ASSERT_TRUE(workspace->active_batch);
  EXPECT_EQ(workspace->active_batch->batch_id, session.batch_id);

  // A second start names the open Batch and leaves it as it was.
  const auto tree = test::snapshot_tree(h.folders().batches);
  EXPECT_EQ(h.invoke("start_batch", start_body("Other")),
            Reply(AppError::recoverable("batch_already_active", "Batch '" + session.batch_id +
                                                                    "' is already active. End it before starting "
                                                                    "another batch.")));
  EXPECT_EQ(test::snapshot_tree(h.folders().batches), tree);

  const Reply ended = h.invoke("end_batch");
  const BatchSessionInfo completed = session_of(ended);
  EXPECT_EQ(completed.batch_id, session.batch_id);
  EXPECT_EQ(completed.status, BatchSessionStatus::Completed);
  // The finish time is optional and is dereferenced on the next line, so the test has to stop if
  // it is absent.
  ASSERT_TRUE(completed.finished_at_ms);
  EXPECT_GE(*completed.finished_at_ms, session.started_at_ms);
  EXPECT_EQ(json_of(ended), json::write_compact(stored_session(h, session.batch_id)));

  // Nothing is open any more: null, and the completed Batch is the last one.
  EXPECT_EQ(h.invoke("end_batch"), Reply(JsonReply{"null"}));
  const BatchSessionInfo after_end = session_of(h.invoke("start_batch", start_body("Next")));
  EXPECT_EQ(after_end.status, BatchSessionStatus::Active);
  EXPECT_NE(after_end.batch_id, session.batch_id);
}

TEST(BatchCommands, TheIdKeepsOneUnderscoreForEveryCharacterOutsideTheSafeSet) {
  struct Case {
    std::string name;
    std::string id_pattern;  // after "{ms}_", before "_{6 hex}"
  };
  // Characters are counted, not bytes: two three-byte characters become two underscores, while the
  // hyphen and digit stay. The empty name leaves two underscores side by side. The literal in the
  // fourth case is split because the "e" would otherwise be read as part of the hex escape.
  const std::vector<Case> cases = {
      {"", ""},
      {"Line A", "Line_A"},
      {" x/y\\z.", "_x_y_z_"},
      {"Gr\xc3\xb6\xc3\x9f" "e", "Gr__e"},
      {"\xe6\xa3\x80\xe6\x9f\xa5-7", "__-7"},
  };
  CommandHarness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BatchSessionInfo session = session_of(h.invoke("start_batch", start_body(c.name)));
    EXPECT_TRUE(std::regex_match(session.batch_id, std::regex("[0-9]+_" + c.id_pattern + "_[0-9a-f]{6}")))
        << session.batch_id;
    EXPECT_TRUE(fs::is_directory(h.folders().batches / session.batch_id));
    // Only one Batch can be open, so each has to be ended before the next name is tried. The id
    // must also be usable afterwards, not just well formed.
    EXPECT_EQ(session_of(h.invoke("end_batch")).batch_id, session.batch_id);
  }
}

// An operation that is started, commit-pending or committed and not yet
// acknowledged blocks both transitions, and no Batch file changes; a
// reserved or reconciled one blocks nothing.
TEST(BatchCommands, AnUnsettledWorkflowOperationBlocksBothTransitions) {
  struct Case {
    WorkflowOperationPhase phase;
    bool blocks;
  };
  const std::vector<Case> cases = {
      {WorkflowOperationPhase::Started, true},
      {WorkflowOperationPhase::CommitPending, true},
      {WorkflowOperationPhase::CommittedAwaitingCallerAck, true},
      {WorkflowOperationPhase::Reserved, false},
      {WorkflowOperationPhase::Reconciled, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.phase));
    // Each phase gets its own harness, because the intent stays on disk and would otherwise decide
    // the following cases too.
    CommandHarness h;
    // The Batch is opened before the intent exists. With a blocking intent already stored, this
    // start would be refused and there would be nothing to end.
    const BatchSessionInfo open = session_of(h.invoke("start_batch", start_body("Open")));
    // Written straight to the folder while the harness is running. The commands therefore have to
    // look for unsettled operations when they are called and cannot rely on what was found at
    // start-up.
    ASSERT_TRUE(workflow_operation::write_workflow_operation_intent(h.file_system(), h.folders().workflow_runs,
                                                                    intent_in(h.folders(), c.phase)));
    const auto batches = test::snapshot_tree(h.folders().batches);
    // End is tried first and must leave the Batch open. The following start then still answers the
    // blocking operation rather than the already active Batch, which shows that the workflow check
    // comes before the Batch check.
    if (c.blocks) {
      EXPECT_EQ(h.invoke("end_batch"), Reply(blocked_by(kOperation)));
      EXPECT_EQ(h.invoke("start_batch", start_body("Other")), Reply(blocked_by(kOperation)));
      EXPECT_EQ(test::snapshot_tree(h.folders().batches), batches);
      EXPECT_EQ(stored_session(h, open.batch_id), open);
    } else {
      // The end has to succeed before the start can, so this order exercises both transitions with
      // the same stored intent.
      EXPECT_EQ(session_of(h.invoke("end_batch")).status, BatchSessionStatus::Completed);
      EXPECT_EQ(session_of(h.invoke("start_batch", start_body("Other"))).status, BatchSessionStatus::Active);
    }
  }
}

// A source switch between the generation read and the blocking step is
// refused under the active source's mutex alone: another thread holds the
// commit lock from before the step until the answer is in, and the answer
// still comes.
TEST(BatchCommands, AFrameSourceChangeBeforeTheStepRefusesTheStartWithoutFurtherLocks) {
  // Runs inside the command, just before its blocking step. It switches the source, then has a
  // second thread take the commit lock, and returns only once that lock is held. If the refusal
  // needed the commit lock too, the answer could not arrive before finish is called.
  struct SwitchSourceAndHoldCommit : tasks::testing::Hooks {
    state::AppState* state = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    std::thread holder;
    void before_step(TaskArea area) override {
      // Steps of other areas pass untouched, so the source is switched and the thread started only
      // for the start of a Batch.
      if (area != TaskArea::BatchStart) return;
      runtime::select_frame_source_shared(*state->active_source, *state->preview_evidence,
                                          FrameSourceKind::Synthetic);
      // The lock is taken in a thread of its own, because the command has to find it held by
      // someone else. That thread keeps it until release is set.
      holder = std::thread([this] {
        const auto commit = runtime::mutex_lock(*state->workflow_commit_lock);
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
      });
      std::unique_lock lock(mutex);
      // Without this wait the step could run before the other thread has the lock, and the test
      // would pass without proving anything. The predicate also covers a notification sent before
      // the wait begins.
      changed.wait(lock, [&] { return held; });
    }
    // Releases the commit lock and waits for its thread. The flag is set under the mutex so that
    // the waiting thread cannot miss the change. The joinable check covers the case where the hook
    // never ran and no thread exists.
    void finish() {
      {
        std::lock_guard lock(mutex);
        release = true;
      }
      changed.notify_all();
      if (holder.joinable()) holder.join();
    }
  } hooks;
  CommandHarness h;
  hooks.state = &h.state();
  {
    tasks::testing::ScopedHooks installed(hooks);
    EXPECT_EQ(h.invoke("start_batch", start_body("Line")), Reply(runtime::frame_source_changed_error()));
    // Shows that the hook really ran and that the lock was held when the answer came. Only after
    // that may finish let it go.
    EXPECT_TRUE(hooks.held);
    hooks.finish();
  }
  // The refusal has to come before the Batch folder is created, not be followed by a clean-up that
  // could fail.
  EXPECT_TRUE(fs::is_empty(h.folders().batches));
}

// While a pending workflow commit cannot be replayed, the three commands
// under the operation lock answer the replay's error and change nothing.
TEST(BatchCommands, TheTransitionsAndTheWorkspaceAnswerTheRecoveryErrorWhileItLasts) {
  CommandHarnessOptions options;
  // The broken journal has to be on disk before the harness starts, so that the recovery at
  // start-up already meets it and stores its error.
  options.before_start = [](const HarnessFolders& f) {
    fs::create_directories(f.workflow_runs);
    test::write_text(f.workflow_runs / workflow_operation::kCommitJournalFileName, "{not a journal");
  };
  CommandHarness h(options);
  // The error is copied out in one statement, so its mutex is free again when the commands below
  // run.
  const std::optional<AppError> stored = *runtime::mutex_lock(h.state().startup_recovery_error);
  ASSERT_TRUE(stored);
  // Covers the whole root and not just the Batch folder. The unreadable journal itself must
  // survive as well, since it may be the only record of a pending commit.
  const auto tree = test::snapshot_tree(h.folders().root);
  for (const char* name : {"get_batch_workspace", "end_batch"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(h.invoke(name), Reply(*stored));
  }
  EXPECT_EQ(h.invoke("start_batch", start_body("Line")), Reply(*stored));
  EXPECT_EQ(test::snapshot_tree(h.folders().root), tree);
}

// A committed run recorded in the open Batch with the given folder and
// result file.
BatchSessionInfo add_run(CommandHarness& h, const BatchSessionInfo& session, const std::string& run_id,
                         const fs::path& folder, const fs::path& result_file) {
  // The ids, the revision and the fingerprint are copied from the session, so the run matches the
  // Batch it is added to. Folder and result file are recorded as text only: a caller may pass a
  // folder that does not exist.
  WorkflowRunResult run = test::minimal_run_result();
  run.schema_version = 3;
  run.run_id = run_id;
  run.operation_id = run_id;
  run.recipe_id = session.recipe_id;
  run.recipe_revision = session.recipe_revision;
  run.configuration_fingerprint = session.configuration_fingerprint;
  run.batch_binding_known = true;
  run.active_batch_id = session.batch_id;
  run.output_folder = display_path(folder);
  run.result_json_path = display_path(result_file);
  auto added = runtime::mutex_lock(*h.state().batch_repository)->add_run(run);
  EXPECT_TRUE(added) << (added ? "" : added.error().message);
  // The result is an optional session inside an outcome that may be an error. If either is
  // missing, the session passed in is returned, and an error has by then been recorded as a
  // failure.
  return added && *added ? **added : session;
}

// The ids are inserted without escaping, which is enough for the plain letters, digits, hyphens
// and underscores used here.
std::string open_run_body(const std::string& batch_id, const std::string& run_id) {
  return R"({"batchId":")" + batch_id + R"(","runId":")" + run_id + R"("})";
}

const AppError kInvalidBatchId =
    AppError::recoverable("invalid_batch_id", "The batch identifier contains unsupported path characters.");

TEST(BatchCommands, OpenBatchOutputShowsTheBatchFolderOfAnAcceptedIdOnly) {
  CommandHarness h;
  const BatchSessionInfo session = session_of(h.invoke("start_batch", start_body("Line")));
  EXPECT_EQ(h.invoke("open_batch_output", R"({"batchId":")" + session.batch_id + R"("})"), Reply(JsonReply{"null"}));
  EXPECT_EQ(h.shell().opened(), std::vector<fs::path>{h.folders().batches / session.batch_id});

  // A leading blank is refused and not trimmed, so an id has to match exactly. The four
  // backslashes in the source are two in the JSON text and a single one in the decoded id. The
  // empty id must fail too, as it would otherwise name the folder of all Batches.
  for (const std::string& id : {std::string("a/b"), std::string("a.b"), std::string(""), " " + session.batch_id,
                               std::string(".."), session.batch_id + "\\\\x"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(h.invoke("open_batch_output", R"({"batchId":")" + id + R"("})"), Reply(kInvalidBatchId));
  }
  // Still the one folder from the accepted id. A refused id must not reach the shell at all, even
  // if the reply is right.
  EXPECT_EQ(h.shell().opened().size(), 1u);
}

// The run folder must be a direct child of the WorkflowRuns folder under
// the Pictures folder, named for the requested run, with its result file.
TEST(BatchCommands, OpenBatchRunOutputShowsOnlyAValidatedRunFolder) {
  CommandHarness h;
  const BatchSessionInfo session = session_of(h.invoke("start_batch", start_body("Line")));
  const fs::path runs = h.folders().workflow_runs;
  const AppError outside = AppError::recoverable("workflow_output_path_invalid",
                                                 "The saved workflow output path is outside the WorkflowRuns "
                                                 "directory.");
  struct Case {
    std::string run_id;
    fs::path folder;
    std::string result_file;
    bool make_folder;
    std::optional<AppError> expected;  // none: opened
  };
  // From run-c on, each case breaks one rule: nested too deep, named for another run, a different
  // result file name, or a parent outside WorkflowRuns. Their folders do exist, so only the path
  // can be the reason. The path of run-b is right and only its folder is absent, which has an
  // error of its own.
  const std::vector<Case> cases = {
      {"run-a", runs / "1700000000000_run-a", "workflow_run_result.json", true, std::nullopt},
      {"run-b", runs / "1700000000001_run-b", "workflow_run_result.json", false,
       AppError::recoverable("output_folder_not_found",
                             "Output folder '" + display_path(runs / "1700000000001_run-b") + "' does not exist.")},
      {"run-c", runs / "nested" / "1700000000002_run-c", "workflow_run_result.json", true, outside},
      {"run-d", runs / "1700000000003_run-x", "workflow_run_result.json", true, outside},
      {"run-e", runs / "1700000000004_run-e", "result.json", true, outside},
      {"run-f", h.folders().results / "1700000000005_run-f", "workflow_run_result.json", true, outside},
  };
  // All runs are recorded before the first is opened, so each lookup has to pick the right one out
  // of six.
  for (const Case& c : cases) {
    if (c.make_folder) fs::create_directories(c.folder);
    add_run(h, session, c.run_id, c.folder, c.folder / c.result_file);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run_id);
    // The count is taken anew for each case, so a refusal is checked to open nothing regardless of
    // what earlier cases opened.
    const std::size_t opened = h.shell().opened().size();
    const Reply reply = h.invoke("open_batch_run_output", open_run_body(session.batch_id, c.run_id));
    if (c.expected) {
      EXPECT_EQ(reply, Reply(*c.expected));
      EXPECT_EQ(h.shell().opened().size(), opened);
    } else {
      EXPECT_EQ(reply, Reply(JsonReply{"null"}));
      ASSERT_EQ(h.shell().opened().size(), opened + 1);
      EXPECT_EQ(h.shell().opened().back(), c.folder);
    }
  }
  EXPECT_EQ(h.invoke("open_batch_run_output", open_run_body(session.batch_id, "run-z")),
            Reply(AppError::recoverable("batch_run_not_found",
                                        "Run 'run-z' was not found in batch '" + session.batch_id + "'.")));
  // The run opened successfully above. That it fails now shows that the Pictures folder is looked
  // up on each call and not remembered from an earlier one.
  h.shell().set_pictures_dir(std::unexpected(std::string("no user folders")));
  EXPECT_EQ(h.invoke("open_batch_run_output", open_run_body(session.batch_id, "run-a")),
            Reply(AppError::recoverable("pictures_directory_unavailable",
                                        "Unable to locate the Pictures directory: no user folders")));
}

// While the workflow recovery fails, the two folder commands, which take
// neither the operation lock nor the recovery, keep answering.
TEST(BatchCommands, TheFolderCommandsKeepWorkingWhileTheRecoveryFails) {
  std::string batch_id;
  CommandHarnessOptions options;
  // Runs while the harness is being built and captures by reference to hand the id out. The Batch
  // is stored through the repository itself, because start_batch would answer the recovery error
  // once the journal is broken.
  options.before_start = [&](const HarnessFolders& f) {
    PosixFileSystem posix;
    fs::create_directories(f.batches);
    auto repository = batch_files::FileBatchRepository::open(posix, f.batches);
    auto started = repository.start("1700000000000_Line_abcdef", recipe_named("Line"), 1700000000000);
    // Inside a lambda this leaves only the lambda, not the test. A failed start would then show
    // again further down as an empty id.
    ASSERT_TRUE(started) << started.error().message;
    batch_id = started->batch_id;
    fs::create_directories(f.workflow_runs);
    test::write_text(f.workflow_runs / workflow_operation::kCommitJournalFileName, "{not a journal");
  };
  CommandHarness h(options);
  // Confirms that the recovery really failed; otherwise the calls below would succeed without
  // proving anything.
  ASSERT_TRUE(*runtime::mutex_lock(h.state().startup_recovery_error));
  EXPECT_EQ(h.invoke("open_batch_output", R"({"batchId":")" + batch_id + R"("})"), Reply(JsonReply{"null"}));
  EXPECT_EQ(h.shell().opened(), std::vector<fs::path>{h.folders().batches / batch_id});
  // An unknown run is enough for this command: the answer comes from its own lookup in the Batch,
  // so it got past the point where the recovery error would have been given.
  EXPECT_EQ(h.invoke("open_batch_run_output", open_run_body(batch_id, "run-z")),
            Reply(AppError::recoverable("batch_run_not_found",
                                        "Run 'run-z' was not found in batch '" + batch_id + "'.")));
}

// Each blocking step that dies answers its area's fatal error; the next call
// of the command works.
TEST(BatchCommands, ADeadStepAnswersItsAreaAndTheNextCallWorks) {
  struct Case {
    const char* name;
    TaskArea area;
    std::string code;
    std::string message;
  };
  // The order matters. The start comes first because its successful second call supplies the id
  // used by the two open commands, and end_batch follows while that Batch is still open.
  const std::vector<Case> cases = {
      {"start_batch", TaskArea::BatchStart, "batch_start_task_failed", "Batch start stopped unexpectedly: "},
      {"open_batch_output", TaskArea::BatchOpen, "batch_open_task_failed", "Batch output lookup stopped unexpectedly: "},
      {"open_batch_run_output", TaskArea::BatchRunOpen, "batch_run_open_task_failed",
       "Batch run output lookup stopped unexpectedly: "},
      {"end_batch", TaskArea::BatchEnd, "batch_end_task_failed", "Batch completion stopped unexpectedly: "},
      {"get_batch_workspace", TaskArea::BatchWorkspace, "batch_workspace_task_failed",
       "Batch workspace loading stopped unexpectedly: "},
  };
  CommandHarness h;
  StepHooks hooks;
  tasks::testing::ScopedHooks installed(hooks);
  std::string batch_id;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const std::string body = name == "start_batch"             ? start_body("Line")
                             : name == "open_batch_output"     ? R"({"batchId":")" + batch_id + R"("})"
                             : name == "open_batch_run_output" ? open_run_body(batch_id, "run-z")
                                                               : "{}";
    // Applies to the next step of that area only, so the first call dies and the second, with the
    // same body, runs normally.
    hooks.kill_next(c.area, "injected step failure");
    EXPECT_EQ(h.invoke(c.name, body), Reply(AppError::fatal(c.code, c.message + "injected step failure")));
    // For start_batch this also shows that the dead step left no open Batch behind, since the
    // second start would then be refused as already active.
    const Reply next = h.invoke(c.name, body);
    // No run was ever recorded, so the error for an unknown run is this command's normal answer
    // and shows that its step ran to the end.
    if (name == "open_batch_run_output") {
      EXPECT_EQ(std::get<AppError>(next).code, "batch_run_not_found");
    } else {
      EXPECT_TRUE(std::holds_alternative<JsonReply>(next)) << ::testing::PrintToString(next);
    }
    if (name == "start_batch") batch_id = session_of(next).batch_id;
  }
  // Checked after all five failures, because a dead step that kept the operation lock would stop
  // later transitions.
  EXPECT_FALSE(h.state().operation_lock->locked());
}

}  // namespace
}  // namespace orvanel::testing
