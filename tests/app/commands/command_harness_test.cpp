/*
 * Checks the harness that the command tests are built on. It starts the application over a private
 * folder tree with a fake camera and shell, and sends requests through the real dispatcher.
 * Synchronous replies are there at once; asynchronous ones pass through the main thread's queue,
 * which moves only when a test runs it or waits. The later tests cover the shared operation lock,
 * a closed main thread and the state after shutdown.
 */
#include "command_harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "orvanel/app/ipc.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "operation_lock_trace.hpp"
#include "orvanel/app/tasks/test_hooks.hpp"
#include "reply_printing.hpp"

namespace orvanel::testing {
namespace {

namespace fs = std::filesystem;
using commands::Reply;
using commands::ShellText;

// Expected for both "{}" and "[]": an array has no keys, so it reads as a missing request.
const ShellText kMissingRequest{
    "invalid args `request` for command `start_camera`: command start_camera missing required key request"};

TEST(CommandHarness, StartsTheApplicationOverItsOwnFolders) {
  CommandHarness harness;
  const HarnessFolders& f = harness.folders();
  EXPECT_EQ(f.data, f.root / "data");
  EXPECT_EQ(f.results, f.root / "Pictures" / "ORVANEL Studio");
  for (const fs::path& root : {f.projects, f.recipes, f.references, f.batches, f.workflow_runs, f.resources}) {
    EXPECT_TRUE(fs::is_directory(root)) << root;
  }
  EXPECT_EQ(f.batches, f.results / "Batches");
  EXPECT_EQ(f.workflow_runs, f.results / "WorkflowRuns");
  EXPECT_EQ(harness.state().projects_root, f.projects);
  EXPECT_EQ(harness.state().workflow_root, f.workflow_runs);
  EXPECT_EQ(harness.shell().app_data_dir(), f.data);
  EXPECT_EQ(harness.shell().pictures_dir(), f.pictures);
  ASSERT_NE(harness.fake_camera(), nullptr);
  // Equal lists show that the controller really sits on the fake camera that the tests script.
  EXPECT_EQ(harness.state().camera_controller->enumerate().value(), harness.fake_camera()->enumerate_answer.value());
}

TEST(CommandHarness, TakesTheInjectedFileSystemAndRunsTheFixtureFirst) {
  auto fault_fs = std::make_shared<test::FaultInjectingFileSystem>();
  fs::path seen_root;
  CommandHarnessOptions options;
  options.file_system = fault_fs;
  // Runs before the application creates its folders, which is why the projects folder must not
  // exist yet. A fixture can thus prepare files that the start will find.
  options.before_start = [&](const HarnessFolders& f) {
    seen_root = f.root;
    EXPECT_FALSE(fs::exists(f.projects));
  };
  CommandHarness harness(options);
  EXPECT_EQ(seen_root, harness.folders().root);
  EXPECT_EQ(harness.state().file_system, fault_fs);
}

// A synchronous reply is in when dispatch returns; an asynchronous one only
// once the main thread ran; unknown names are the shell's text.
TEST(CommandHarness, InvokesAndStartsThroughTheDispatcher) {
  CommandHarness harness;
  EXPECT_EQ(harness.invoke("start_camera", "{}"), Reply(kMissingRequest));
  // Names are matched exactly. The trailing space makes this an unknown command, and it is kept in
  // the text, hence the two spaces before "not found".
  EXPECT_EQ(harness.invoke("start_camera "), Reply(ShellText{"Command start_camera  not found"}));

  PendingReply pending = harness.start("start_camera", "[]");
  EXPECT_TRUE(pending.handled());
  EXPECT_FALSE(pending.ready());
  EXPECT_EQ(pending.wait(), std::optional<Reply>(kMissingRequest));

  PendingReply sync = harness.start("set_preview_running", "{}");
  EXPECT_TRUE(sync.ready());
  EXPECT_EQ(sync.reply(),
            Reply(ShellText{"invalid args `running` for command `set_preview_running`: command set_preview_running "
                            "missing required key running"}));
  PendingReply unknown = harness.start("plugin:dialog|message");
  // Not handled means that no command has this name; the reply is still delivered at once.
  EXPECT_FALSE(unknown.handled());
  EXPECT_EQ(unknown.reply(), Reply(ShellText{"Command plugin:dialog|message not found"}));
}

// The frame's operation lock is the state's: while the test holds it, a
// command under it waits, and it runs once the lock is free.
TEST(CommandHarness, TheOperationLockOfTheCommandsIsTheStates) {
  OperationLockTrace trace;
  tasks::testing::ScopedHooks installed(trace);
  CommandHarness harness;
  // Taken directly on the state and not through a command, so the trace stays empty until the
  // waiting command gets the lock.
  auto held = harness.state().operation_lock->try_lock();
  ASSERT_TRUE(held.has_value());
  PendingReply pending = harness.start("list_workflow_run_history");
  harness.main_thread().run_pending();
  EXPECT_FALSE(pending.ready());
  EXPECT_TRUE(trace.take().empty());
  // Must precede the wait, as the command cannot finish while the test holds the lock.
  held->release();
  ASSERT_TRUE(pending.wait().has_value());
  EXPECT_EQ(trace.take(), (std::vector<std::string>{"acquire list_workflow_run_history",
                                                     "release list_workflow_run_history"}));
  EXPECT_FALSE(harness.state().operation_lock->locked());
}

// A main thread that takes no more jobs drops the asynchronous reply; the
// synchronous ones still answer in place.
TEST(CommandHarness, AFailingMainThreadHandOverDropsTheAsynchronousReply) {
  CommandHarness harness;
  harness.main_thread().close();
  PendingReply pending = harness.start("start_camera", "{}");
  // Ends the worker side first, so that the empty queue below is final and not merely early.
  harness.core().runtime().stop();
  EXPECT_EQ(harness.main_thread().run_pending(), 0u);
  EXPECT_FALSE(pending.ready());
  EXPECT_EQ(harness.start("start_camera ").reply(), Reply(ShellText{"Command start_camera  not found"}));
}

TEST(CommandHarness, AfterShutdownEveryRequestIsRefusedAndTheCameraIsStopped) {
  CommandHarness harness;
  CameraRequest request;
  request.camera_id = "fake:0";
  request.width = 4;
  request.height = 2;
  request.fps = 30;
  // Started through the runtime, without a command, so that shutdown has an open stream to
  // release.
  ASSERT_TRUE(runtime::start_camera(harness.state().runtime_fields(), request).has_value());
  EXPECT_TRUE(harness.core().shut_down());
  EXPECT_TRUE(harness.core().shutting_down());
  EXPECT_EQ(harness.fake_camera()->released_streams.load(), 1u);
  EXPECT_EQ(harness.state().camera_controller->status().lifecycle, CameraLifecycle::Idle);
  // A known asynchronous, a known synchronous and an unknown name get the same text, so the
  // refusal comes before the lookup of the name.
  for (const char* name : {"start_camera", "get_system_status", "no_such_command"}) {
    PendingReply pending = harness.start(name, "{}");
    EXPECT_FALSE(pending.handled());
    ASSERT_TRUE(pending.ready());
    EXPECT_EQ(pending.reply(), Reply(ShellText{std::string(ipc::kShuttingDown)}));
  }
  // A repeated shutdown must report success again.
  EXPECT_TRUE(harness.core().shut_down());
}

}  // namespace
}  // namespace orvanel::testing
