/*
 * Builds the application state with create_app_state over temporary folders and checks both the
 * result and the path there: which folders get made, in what order the file calls run, and how
 * start-up ends. A FaultInjectingFileSystem serves as a recorder, so order is proved from
 * positions in its trace, while a fake camera counts opens and releases. The journal tests prepare
 * a workflow root by hand first, because the replay happens inside create_app_state and only its
 * effects on disk and the stored recovery outcome can be seen afterwards.
 */
#include "orvanel/app/composition/create_app_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fake_camera.hpp"
#include "fault_file_system.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "reply_printing.hpp"
#include "../workflow_operation/run_fixtures.hpp"
#include "orvanel/app/durable_file.hpp"
#include "orvanel/app/workflow_operation.hpp"

namespace orvanel::composition {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FaultInjectingFileSystem;
using test::Primitive;

// The member order matters: roots is initialised from temporary.path(), so temporary must be
// declared first.
struct Roots {
  test::TemporaryFolder temporary;
  StorageRoots roots = storage_roots(temporary.path() / "data", temporary.path() / "Pictures");

  // The order is the one in which create_app_state makes the roots, and the tests match it by
  // index with their labels. The pointers lead into this object, so they must not be used after it
  // is gone.
  std::array<const fs::path*, 5> in_order() const {
    return {&roots.projects, &roots.recipes, &roots.references, &roots.batches, &roots.workflow_runs};
  }
};

// The added slash keeps out siblings that merely share a prefix: for the root "/p/Batches",
// "/p/Batches/x" counts and "/p/Batches2" does not.
bool at_or_below(const std::string& path, const fs::path& root) {
  const std::string r = root.string();
  return path == r || path.starts_with(r + "/");
}

// These literals fix the folder names on disk. Changing one would make start-up work in another
// folder and leave earlier data behind in the old one.
TEST(StorageRoots, AreTheApplicationsLayout) {
  const StorageRoots roots = storage_roots("/d", "/p");
  EXPECT_EQ(roots.projects, "/d/projects");
  EXPECT_EQ(roots.recipes, "/d/recipes");
  EXPECT_EQ(roots.references, "/d/references");
  EXPECT_EQ(roots.batches, "/p/ORVANEL Studio/Batches");
  EXPECT_EQ(roots.workflow_runs, "/p/ORVANEL Studio/WorkflowRuns");
}

// Each root in turn is a regular file: its label's error, the roots before
// it made, the later ones not, and neither the Batch recovery nor the
// journal replay reads anything.
TEST(CreateAppState, ARootThatIsAFileEndsItWithThatRootsErrorBeforeAnyRecovery) {
  const std::array<std::string_view, 5> labels = {"projects_root", "recipes_root", "references_root", "batches_root",
                                                  "workflow_root"};
  for (std::size_t bad = 0; bad < labels.size(); ++bad) {
    SCOPED_TRACE(labels[bad]);
    // Each pass gets its own folders, so roots made in an earlier pass cannot satisfy the checks
    // of a later one.
    Roots r;
    const auto order = r.in_order();
    test::write_text(*order[bad], "not a folder");
    auto fault_fs = std::make_shared<FaultInjectingFileSystem>();
    auto camera = std::make_shared<test::FakeCameraProvider>();

    auto state = create_app_state(r.roots, camera, fault_fs);

    ASSERT_FALSE(state.has_value());
    // The label becomes the prefix of the code: with bad = 1 the code is
    // "recipes_root_directory_invalid" and the message names data/recipes.
    EXPECT_EQ(state.error(), AppError::recoverable(std::string(labels[bad]) + "_directory_invalid",
                                                   "Durable directory path '" + order[bad]->string() +
                                                       "' is not a directory."));
    // With bad = 2, projects and recipes must be folders and the two results roots must be
    // missing. The bad root itself is left out here and checked by its content below.
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i < bad) {
        EXPECT_TRUE(fs::is_directory(*order[i])) << *order[i];
      } else if (i > bad) {
        EXPECT_FALSE(fs::exists(*order[i])) << *order[i];
      }
    }
    EXPECT_EQ(test::read_text(*order[bad]), "not a folder");
    for (const auto& call : fault_fs->trace()) {
      // Creating a file counts as well as listing and reading. mkdir is not counted, because with
      // bad = 4 the Batches folder is rightly made before the error.
      const bool reads = call.primitive == Primitive::open_listing || call.primitive == Primitive::open_read ||
                         call.primitive == Primitive::create_exclusive;
      EXPECT_FALSE(reads && (at_or_below(call.path, r.roots.batches) || at_or_below(call.path, r.roots.workflow_runs)))
          << test::primitive_name(call.primitive) << " " << call.path;
    }
  }
}

// The roots are made durable in their order, all before the Batch
// repository looks into its root.
TEST(CreateAppState, MakesTheRootsDurableInOrderBeforeTheBatchRecovery) {
  Roots r;
  auto fault_fs = std::make_shared<FaultInjectingFileSystem>();
  auto state = create_app_state(r.roots, std::make_shared<test::FakeCameraProvider>(), fault_fs);
  ASSERT_TRUE(state.has_value()) << state.error().message;

  const auto& trace = fault_fs->trace();
  // Gives the position of the first mkdir of exactly this root, so parent folders made on the way
  // do not count. A root that was never made yields trace.size(), which the check in the loop
  // catches.
  auto first_mkdir = [&](const fs::path& root) {
    const auto it = std::find_if(trace.begin(), trace.end(), [&](const test::TracedCall& c) {
      return c.primitive == Primitive::mkdir && c.path == root.string();
    });
    return it - trace.begin();
  };
  std::vector<std::ptrdiff_t> made;
  for (const fs::path* root : r.in_order()) {
    made.push_back(first_mkdir(*root));
    EXPECT_LT(made.back(), static_cast<std::ptrdiff_t>(trace.size())) << *root << " was never made";
    EXPECT_TRUE(fs::is_directory(*root));
  }
  EXPECT_TRUE(std::is_sorted(made.begin(), made.end()));
  const auto listing = std::find_if(trace.begin(), trace.end(), [&](const test::TracedCall& c) {
    return c.primitive == Primitive::open_listing && at_or_below(c.path, r.roots.batches);
  });
  // This has to stop the test: an end iterator would lie past every mkdir and let the comparison
  // below pass for a listing that never happened.
  ASSERT_NE(listing, trace.end()) << "the Batch repository never looked into its root";
  // Comparing with the last root is enough, since the positions were just shown to be sorted.
  EXPECT_GT(listing - trace.begin(), made.back());
}

TEST(CreateAppState, StartsWithTheDocumentedValues) {
  Roots r;
  auto camera = std::make_shared<test::FakeCameraProvider>();
  auto file_system = std::make_shared<PosixFileSystem>();
  auto created = create_app_state(r.roots, camera, file_system);
  ASSERT_TRUE(created.has_value()) << created.error().message;
  // A reference into what created owns, so created has to stay in scope for the rest of the test.
  state::AppState& s = **created;

  // Compares the pointers: the state must use the very file system it was given.
  EXPECT_EQ(s.file_system, file_system);
  for (const auto& frame : s.synthetic_frames.frames) EXPECT_FALSE(frame.empty());
  EXPECT_EQ(s.camera_controller->status().lifecycle, CameraLifecycle::Idle);
  // What mutex_lock returns is a temporary that ends with its statement, so no lock is carried
  // over into the next check.
  EXPECT_EQ(*runtime::mutex_lock(*s.active_source), (runtime::ActiveSource{0, FrameSourceKind::Synthetic}));
  EXPECT_EQ(s.projects_root, r.roots.projects);
  EXPECT_EQ(s.recipes_root, r.roots.recipes);
  EXPECT_EQ(s.workflow_root, r.roots.workflow_runs);
  EXPECT_EQ(s.workflow_root.parent_path(), r.temporary.path() / "Pictures" / "ORVANEL Studio");
  EXPECT_EQ(runtime::mutex_lock(*s.batch_repository)->root(), r.roots.batches);
  EXPECT_FALSE(runtime::mutex_lock(*s.batch_repository)->recovery_error().has_value());
  EXPECT_FALSE(s.operation_lock->locked());
  EXPECT_FALSE(runtime::mutex_lock(s.startup_recovery_error)->has_value());
  EXPECT_EQ(runtime::mutex_lock(*s.inspection_evidence)->size(), 0u);
  EXPECT_EQ(runtime::mutex_lock(*s.manual_measurement_evidence)->size(), 0u);
  EXPECT_EQ(runtime::mutex_lock(*s.preview_evidence)->size(), 0u);
  EXPECT_EQ(s.synthetic_sequence.load(), 0u);
  EXPECT_EQ(s.controls_in_flight.load(), 0u);
  EXPECT_TRUE(s.preview_running.load());
  // The services work on the repositories of the state, over the roots.
  auto projects = s.project_service->list();
  ASSERT_TRUE(projects.has_value());
  EXPECT_TRUE(projects->empty());
  auto recipes = s.recipe_service->list();
  ASSERT_TRUE(recipes.has_value());
  EXPECT_TRUE(recipes->empty());
  EXPECT_EQ(runtime::active_source_snapshot(s.runtime_fields()), (runtime::SourceSnapshot{0, false}));
  // Checked last so that it covers the listings and the snapshot above too: none of them may open
  // the camera.
  EXPECT_EQ(camera->opens.load(), 0u);
}

// Releasing the state stops a running camera through its controller;
// releasing it with the camera idle stops nothing.
TEST(CreateAppState, ReleasingTheStateStopsTheCamera) {
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "running" : "idle");
    Roots r;
    auto camera = std::make_shared<test::FakeCameraProvider>();
    camera->frame_delay = 1ms;
    auto created = create_app_state(r.roots, camera, std::make_shared<PosixFileSystem>());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    // Moving the pointer out leaves created empty, so that s.reset() below drops this test's only
    // hold on the state.
    std::shared_ptr<state::AppState> s = std::move(*created);
    if (running) {
      CameraRequest request;
      request.camera_id = "fake:0";
      request.width = 4;
      request.height = 2;
      request.fps = 30;
      auto started = runtime::start_camera(s->runtime_fields(), request);
      ASSERT_TRUE(started.has_value()) << started.error().message;
      // Waits for a delivered frame, so that the release meets a camera that is really streaming
      // and not one still starting. The loop gives up after 5 s, and the assertion after it tells
      // a timeout from success.
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (camera->delivered.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
      ASSERT_GT(camera->delivered.load(), 0u);
    }
    // The counters are read straight after this without waiting, so the stream must be released by
    // the time reset() returns. The test holds its own pointer to the camera, which therefore
    // outlives the state.
    s.reset();
    EXPECT_EQ(camera->released_streams.load(), running ? 1u : 0u);
    EXPECT_EQ(camera->opens.load(), running ? 1u : 0u);
  }
}

// A commit interrupted before the last run ended is replayed once at start-up,
// before the Batch repository goes behind its mutex; a journal that cannot be
// replayed does not stop the start-up, is its recovery outcome, and keeps the
// workflow commands refusing with that error.
TEST(CreateAppState, ReplaysAPendingWorkflowCommitAndKeepsAFailedReplaysError) {
  {
    Roots r;
    PosixFileSystem posix;
    // The journal is written into this folder before create_app_state has had a chance to make it.
    ASSERT_TRUE(durable::ensure_directory_durable(posix, r.roots.workflow_runs, "workflow_root"));
    WorkflowRunResult run = test::run_in(r.roots.workflow_runs, test::kOperationA);
    run.batch_binding_known = true;
    run.active_batch_id.reset();
    // Only the journal is written and no later step of the commit is called, as if the program had
    // stopped there. Start-up has to finish the commit from the journal alone.
    auto journaled = workflow_operation::write_workflow_commit_journal(posix, r.roots.workflow_runs, run,
                                                                       test::folder_of(run), std::nullopt);
    ASSERT_TRUE(journaled) << journaled.error().message;
    auto created = create_app_state(r.roots, std::make_shared<test::FakeCameraProvider>(),
                                    std::make_shared<PosixFileSystem>());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    state::AppState& s = **created;
    EXPECT_FALSE(runtime::mutex_lock(s.startup_recovery_error)->has_value());
    // A journal left behind would be found again by the next start-up.
    EXPECT_FALSE(fs::exists(r.roots.workflow_runs / "workflow_commit_journal.json"));
    EXPECT_EQ(test::read_text(test::folder_of(run) / "workflow_run_result.json"), test::file_text_of(run));
    EXPECT_TRUE(state::ensure_workflow_recovered(s));
  }
  {
    Roots r;
    PosixFileSystem posix;
    ASSERT_TRUE(durable::ensure_directory_durable(posix, r.roots.workflow_runs, "workflow_root"));
    const fs::path journal = r.roots.workflow_runs / "workflow_commit_journal.json";
    // This is well-formed JSON with nothing in it but a version, so there is no run to replay. The
    // check below takes any code with the journal prefix.
    test::write_text(journal, "{\"schemaVersion\": 2}\n");
    auto created = create_app_state(r.roots, std::make_shared<test::FakeCameraProvider>(),
                                    std::make_shared<PosixFileSystem>());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    state::AppState& s = **created;
    // Copies the outcome out, so that no lock is held when ensure_workflow_recovered is called
    // below.
    const std::optional<AppError> outcome = *runtime::mutex_lock(s.startup_recovery_error);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->code.starts_with("workflow_commit_journal_")) << outcome->code;
    auto refused = state::ensure_workflow_recovered(s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), *outcome);
    // The failed replay must leave the journal byte for byte as it was.
    EXPECT_EQ(test::read_text(journal), "{\"schemaVersion\": 2}\n");
  }
}

}  // namespace
}  // namespace orvanel::composition
