/*
 * Runs a file-backed Batch repository against a real directory tree and checks its answers
 * together with the files it leaves behind. State that the repository should find is put on disk
 * before it opens, since opening reads it from there; start, add_run and end then move a ledger in
 * the Batch's folder, a marker in the root and a short-lived lock file. Refusals are checked by
 * comparing tree snapshots, write failures through a file system that fails on demand, and
 * recovery by opening a second repository over the same root. The last test lets two repositories
 * race for ownership.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "batch_repository_fixtures.hpp"

namespace orvanel {
namespace {

namespace fs = std::filesystem;
using batch_files::FileBatchRepository;
using test::Fault;
using test::FaultAction;
using test::FaultInjectingFileSystem;
using test::Primitive;
using test::read_text;
using test::snapshot_tree;
using ::testing::HasSubstr;

// Adds nothing to the base; it only gives these tests a suite name of their own, while root(),
// marker(), posix_ and the make_ helpers are inherited.
class BatchRepository : public test::BatchRoot {};
using test::BatchRoot;

// Follows one Batch from start to its completed ledger and repeats add_run and end on the way,
// because callers may retry both: a repeat must give the same session and leave the tree as it
// was.
TEST_F(BatchRepository, StartAddEndAndRead) {
  auto repo = FileBatchRepository::open(posix_, root());
  EXPECT_FALSE(repo.recovery_error());
  EXPECT_FALSE(repo.last_batch());
  // Having no active Batch is a success that holds nullopt, not an error, so value() is taken
  // first and the optional inside is compared.
  EXPECT_EQ(repo.active_batch_id().value(), std::nullopt);

  // The id comes from the name: outer blanks are dropped and inner ones become underscores, so "
  // Line A 1 " gives Line_A_1, which is also the folder's name.
  auto started = repo.start("  Line A 1 ", test::batch_recipe(), 1000);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(started->batch_id, "Line_A_1");
  EXPECT_EQ(started->output_folder, display_path(root() / "Line_A_1"));
  EXPECT_EQ(started->status, BatchSessionStatus::Active);
  EXPECT_EQ(read_text(marker()), test::pretty_file(*started));
  // The lock covers only the start itself. If it stayed behind, a later start would be refused as
  // an initialization in progress.
  EXPECT_FALSE(fs::exists(root() / "batch_initializing.lock"));
  EXPECT_EQ(repo.active_batch_id().value(), "Line_A_1");

  const WorkflowRunResult r1 = test::batch_run(*started, "r1");
  const WorkflowRunResult r2 = test::batch_run(*started, "r2");
  ASSERT_TRUE(repo.add_run(r1));
  auto after_two = repo.add_run(r2);
  // add_run answers an optional inside an Expected, so both layers have to hold before the double
  // dereference below.
  ASSERT_TRUE(after_two && *after_two);
  EXPECT_EQ((*after_two)->total_count, 2u);
  expect_files_project(repo.active_ledger().value());
  // The marker carries the full session, so it has to be rewritten with each added run; here it
  // must already show the count of 2.
  EXPECT_EQ(read_text(marker()), test::pretty_file(**after_two));

  // The same committed result again writes nothing and answers the session.
  const auto before = snapshot_tree(root());
  auto again = repo.add_run(r1);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, **after_two);
  EXPECT_EQ(snapshot_tree(root()), before);
  // A different result under a known operation id is refused.
  WorkflowRunResult changed = r1;
  // The copy keeps operation id op-r1 and differs only in these two fields. That makes it a
  // conflict on a known operation, neither a repeat of r1 nor a new run.
  changed.run_id = "other-run";
  changed.frame_source = "File";
  auto conflict = repo.add_run(changed);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "batch_duplicate_result_conflict");
  EXPECT_EQ(conflict.error().message,
            "Batch 'Line_A_1' already contains operation 'op-r1' with a different committed result. The "
            "authoritative ledger was left unchanged.");
  EXPECT_EQ(snapshot_tree(root()), before);

  auto ended = repo.end(2000);
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ((*ended)->status, BatchSessionStatus::Completed);
  EXPECT_EQ((*ended)->finished_at_ms, 2000u);
  EXPECT_FALSE(fs::exists(marker()));
  // The completed Batch is no longer active in the repository, so its ledger is read back from the
  // folder to compare the files with it.
  expect_files_project(test::read_ledger(root() / "Line_A_1"));
  EXPECT_EQ(repo.active_batch_id().value(), std::nullopt);

  // Ending again answers the last Batch and writes nothing.
  const auto completed = snapshot_tree(root());
  // The later time must not be taken over: the answer equals the first one, so finished_at_ms
  // stays 2000 and not 3000.
  auto ended_again = repo.end(3000);
  ASSERT_TRUE(ended_again && *ended_again);
  EXPECT_EQ(**ended_again, **ended);
  EXPECT_EQ(snapshot_tree(root()), completed);

  auto loaded = repo.load_batch("Line_A_1");
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, **ended);
  auto item = repo.run_item("Line_A_1", "r2");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->run_id, "r2");
  auto workspace = repo.workspace();
  ASSERT_TRUE(workspace);
  EXPECT_FALSE(workspace->active_batch);
  EXPECT_EQ(workspace->last_batch, **ended);
  ASSERT_EQ(workspace->recent_batches.size(), 1u);
  EXPECT_EQ(workspace->recent_batches[0], BatchSessionSummary::from(**ended));
}

// Table of refused calls. A row passes when the code matches, the message matches where one is
// given, and the tree is the same before and after the call.
TEST_F(BatchRepository, RefusalsAnswerTheirCodeAndTouchNothing) {
  struct Case {
    const char* label;
    std::function<void(BatchRoot&)> prepare;  // on disk, before the repository opens
    std::function<AppError(FileBatchRepository&)> act;
    const char* code;
    std::string message;  // "" when only the code is checked
  };
  // Shared by the first three rows. The name "new batch" becomes the folder new_batch, which is
  // the path the second and third rows occupy beforehand.
  auto start = [](FileBatchRepository& repo) { return repo.start("new batch", test::batch_recipe(), 5000).error(); };
  const Case cases[] = {
      {"start while active", [](BatchRoot& r) { r.make_active("b-1"); }, start, "batch_already_active",
       "Batch 'b-1' is already active. End it before starting another batch."},
      {"start over an existing folder", [](BatchRoot& r) { fs::create_directories(r.root() / "new_batch"); }, start,
       "batch_id_conflict", ""},
      {"start over a dangling link", [](BatchRoot& r) {
         // The link's target does not exist, so an existence check that follows links would report
         // the name as free. The link itself has to count as taken.
         fs::create_directories(r.root());
         fs::create_symlink(r.root() / "nowhere", r.root() / "new_batch");
       }, start, "batch_id_conflict", ""},
      {"unbound run with no Batch", [](BatchRoot& r) { fs::create_directories(r.root()); },
       [](FileBatchRepository& repo) {
         // Compare UnboundRunWithoutBatchIsNone, where active_batch_id is cleared and the same
         // repository state gives an empty success instead of this refusal.
         WorkflowRunResult run = test::full_run_result();
         run.batch_binding_known = false;
         run.operation_id = "op-x";
         return repo.add_run(run).error();
       },
       "batch_workflow_binding_mismatch",
       "Workflow operation 'op-x' declares a Batch binding, but no compatible Active Batch exists."},
      {"Recipe of another revision", [](BatchRoot& r) { r.make_active("b-1"); },
       [](FileBatchRepository& repo) {
         RecipeDocument other = test::batch_recipe();
         // The fingerprint is computed after the revision changes, so recipe and fingerprint agree
         // with each other and the refusal can only come from comparing them with the active
         // Batch.
         other.revision = 9;
         auto fingerprint = workflow::workflow_configuration_fingerprint(other);
         return repo.active_batch_id_for_recipe(other, *fingerprint).error();
       },
       "batch_recipe_mismatch",
       "Workflow Recipe recipe-1 revision 9 does not match active Batch Recipe recipe-1 revision 3. No physical run "
       "was started."},
      {"Recipe of another fingerprint", [](BatchRoot& r) { r.make_active("b-1"); },
       [](FileBatchRepository& repo) {
         // Here only the fingerprint is wrong. The message names id and revision alone, which is
         // why the expected text shows revision 3 on both sides.
         return repo.active_batch_id_for_recipe(test::batch_recipe(), "0000").error();
       },
       "batch_recipe_mismatch",
       "Workflow Recipe recipe-1 revision 3 does not match active Batch Recipe recipe-1 revision 3. No physical run "
       "was started."},
      {"run of another Batch", [](BatchRoot& r) { r.make_active("b-1"); },
       [](FileBatchRepository& repo) {
         // Built from the active session so that the run would be accepted as it stands; changing
         // the Batch id is then the single reason for the refusal.
         WorkflowRunResult run = test::batch_run(repo.active_ledger()->session, "x");
         run.active_batch_id = "b-2";
         return repo.add_run(run).error();
       },
       "batch_workflow_binding_mismatch", ""},
      {"id with a dot", [](BatchRoot& r) { r.make_completed("b-1"); },
       [](FileBatchRepository& repo) { return repo.load_batch("b.1").error(); }, "invalid_batch_id",
       "The batch identifier contains unsupported path characters."},
      {"id with a slash", [](BatchRoot& r) { r.make_completed("b-1"); },
       [](FileBatchRepository& repo) { return repo.run_item("b-1/..", "r1").error(); }, "invalid_batch_id", ""},
      {"unknown run", [](BatchRoot& r) { r.make_completed("b-1"); },
       [](FileBatchRepository& repo) { return repo.run_item("b-1", "nope").error(); }, "batch_run_not_found",
       "Run 'nope' was not found in batch 'b-1'."},
      {"unknown Batch", [](BatchRoot& r) { r.make_completed("b-1"); },
       [](FileBatchRepository& repo) { return repo.load_batch("b-2").error(); }, "batch_read_failed", ""},
  };
  for (const auto& c : cases) {
    // Rows share one root, so it is emptied first; a Batch left by the previous row would change
    // the answer of the next.
    fs::remove_all(root());
    c.prepare(*this);
    auto repo = FileBatchRepository::open(posix_, root());
    // A recovery error would be answered by the calls in place of their own code, so a row whose
    // prepared tree does not open cleanly stops the test.
    ASSERT_FALSE(repo.recovery_error()) << c.label << ": " << repo.recovery_error()->message;
    // Taken after opening, because opening may itself repair files; the comparison should cover
    // the refused call alone.
    const auto before = snapshot_tree(root());
    const AppError error = c.act(repo);
    EXPECT_EQ(error.code, c.code) << c.label;
    if (!c.message.empty()) {
      EXPECT_EQ(error.message, c.message) << c.label;
    }
    EXPECT_EQ(snapshot_tree(root()), before) << c.label;
  }
}

TEST_F(BatchRepository, ClaimAndOtherRepositoryRefuseStart) {
  fs::create_directories(root());
  auto repo = FileBatchRepository::open(posix_, root());
  // Written after the repository opened, since opening clears an abandoned lock and the start
  // would then succeed.
  test::write_text(root() / "batch_initializing.lock", "");
  auto claimed = repo.start("b", test::batch_recipe(), 1);
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error().code, "batch_initialization_in_progress");
  EXPECT_EQ(claimed.error().message, "Another Batch initialization is already in progress.");
  EXPECT_TRUE(fs::exists(root() / "batch_initializing.lock"));  // not ours to delete
  fs::remove(root() / "batch_initializing.lock");

  // The repository opened without a Batch and knows of none, so the refusal must come from finding
  // the marker on disk. Its content is not a session; that the file exists is enough.
  test::write_text(marker(), "{}");
  auto owned = repo.start("b", test::batch_recipe(), 1);
  ASSERT_FALSE(owned);
  EXPECT_EQ(owned.error().code, "batch_already_active");
  EXPECT_EQ(owned.error().message, "Another ORVANEL Studio repository acquired Batch ownership. Use the active Batch.");
  // This start got far enough to take the lock itself, so unlike the one above it must leave
  // neither the lock nor a folder.
  EXPECT_FALSE(fs::exists(root() / "b"));
  EXPECT_FALSE(fs::exists(root() / "batch_initializing.lock"));
}

TEST_F(BatchRepository, UnboundRunWithoutBatchIsNone) {
  auto repo = FileBatchRepository::open(posix_, root());
  WorkflowRunResult run = test::full_run_result();
  run.active_batch_id.reset();
  auto answer = repo.add_run(run);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::nullopt);
}

// Both runs report 4294967295. A plain 32-bit sum would wrap to 4294967294 at the second run; the
// summary and the CSV must stay at 4294967295 instead.
TEST_F(BatchRepository, SaturatedCountsStayAtTheLargestCount) {
  auto repo = FileBatchRepository::open(posix_, root());
  auto started = repo.start("sat", test::batch_recipe(), 1);
  ASSERT_TRUE(started);
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  for (const char* id : {"r1", "r2"}) {
    WorkflowRunResult run = test::batch_run(*started, id);
    run.auto_measurement_result->measured_count = kMax;
    run.auto_measurement_result->ok_count = kMax;
    ASSERT_TRUE(repo.add_run(run));
  }
  const auto& summary = repo.active_ledger()->session.auto_measurement_summary;
  EXPECT_EQ(summary.measured_count, kMax);
  EXPECT_EQ(summary.ok_count, kMax);
  const std::string csv = read_text(root() / "sat" / "batch_summary.csv");
  EXPECT_THAT(csv, HasSubstr(",2,4294967295,4294967295,"));
}

// Each block starts from an emptied root with its own file system. Faults are armed after the
// repository opens, so that they meet the I/O of the call under test and not that of the start-up.
TEST_F(BatchRepository, FailedWritesKeepTheStateTheyPromise) {
  // add_run: a failed ledger write keeps the previous ledger.
  {
    fs::remove_all(root());
    make_active("b-1");
    FaultInjectingFileSystem faults;
    auto repo = FileBatchRepository::open(faults, root());
    const BatchLedger before = repo.active_ledger().value();
    // Failing at the exclusive create stops the write before the ledger is replaced, so the
    // outcome is certain: the old ledger stands and the repository remains usable.
    faults.arm(Fault{.primitive = Primitive::create_exclusive, .path_pattern = "batch_ledger"});
    auto added = repo.add_run(test::batch_run(before.session, "r9"));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().code, "batch_ledger_replace_failed");
    EXPECT_EQ(repo.active_ledger(), before);
    EXPECT_FALSE(repo.recovery_error());
  }
  // add_run: an uncertain ledger write blocks until restart.
  {
    fs::remove_all(root());
    make_active("b-1");
    FaultInjectingFileSystem faults;
    auto repo = FileBatchRepository::open(faults, root());
    const BatchLedger before = repo.active_ledger().value();
    // The canonical rename of the ledger write, after its commit backup.
    faults.arm(Fault{.nth = 2, .primitive = Primitive::rename, .path_pattern = "batch_ledger"});
    auto added = repo.add_run(test::batch_run(before.session, "r9"));
    ASSERT_FALSE(added);
    EXPECT_TRUE(durable::requires_commit_recovery(added.error())) << added.error().code;
    // Once the canonical rename fails, the repository cannot tell which ledger is on disk. It
    // keeps the error and answers later calls with it rather than work from a guess.
    EXPECT_EQ(repo.recovery_error(), added.error());
    EXPECT_EQ(repo.active_batch_id().error(), added.error());
    auto restarted = FileBatchRepository::open(posix_, root());
    EXPECT_FALSE(restarted.recovery_error());
    ASSERT_TRUE(restarted.active_ledger());
    // Either outcome is correct after an uncertain commit: the old number of runs or one more.
    // What matters is that the restart settles on a whole ledger.
    EXPECT_THAT(restarted.active_ledger()->runs.size(), ::testing::AnyOf(before.runs.size(), before.runs.size() + 1));
  }
  // end: a failed marker removal leaves the completion pending until the
  // next end.
  {
    fs::remove_all(root());
    make_active("b-1");
    FaultInjectingFileSystem faults;
    auto repo = FileBatchRepository::open(faults, root());
    faults.arm(Fault{.primitive = Primitive::unlink, .path_pattern = "active_batch.json"});
    auto ended = repo.end(9000);
    ASSERT_FALSE(ended);
    EXPECT_TRUE(repo.pending_completion());
    // end completes the ledger before it removes the marker. The Batch is therefore durably
    // completed here although the marker still claims it, and calls that depend on ownership are
    // refused until the retry.
    EXPECT_EQ(test::read_ledger(root() / "b-1").session.status, BatchSessionStatus::Completed);
    const std::string pending = "Batch 'b-1' is completed, but its projections or active marker still require repair. "
                                "Retry End Batch.";
    EXPECT_EQ(repo.active_batch_id().error().code, "batch_completion_repair_pending");
    EXPECT_EQ(repo.start("x", test::batch_recipe(), 1).error().message, pending);
    EXPECT_EQ(repo.workspace().error().message, pending);
    auto retried = repo.end(9999);
    ASSERT_TRUE(retried && *retried);
    // The retry finishes the pending end and does not start a new one, so the time already in the
    // ledger, 9000, wins over the 9999 passed now.
    EXPECT_EQ((*retried)->finished_at_ms, 9000u);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_FALSE(repo.pending_completion());
  }
  // start: a failed ledger write removes the new folder; a failed marker
  // write adopts the durable ledger.
  {
    fs::remove_all(root());
    fs::create_directories(root());
    FaultInjectingFileSystem faults;
    auto repo = FileBatchRepository::open(faults, root());
    faults.arm(Fault{.primitive = Primitive::create_exclusive, .path_pattern = "batch_ledger"});
    auto refused = repo.start("s", test::batch_recipe(), 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "batch_ledger_replace_failed");
    // The rollback has to remove both folder and lock, because the next start uses the same name
    // and would otherwise meet an id conflict or the lock.
    EXPECT_FALSE(fs::exists(root() / "s"));
    EXPECT_FALSE(fs::exists(root() / "batch_initializing.lock"));
    faults.arm(Fault{.primitive = Primitive::create_exclusive, .path_pattern = "active_batch"});
    auto adopted = repo.start("s", test::batch_recipe(), 1);
    // Unlike the ledger failure, this one is answered as a success: the ledger is already durable
    // and decides ownership, so the missing marker does not undo the start.
    ASSERT_TRUE(adopted) << adopted.error().message;
    EXPECT_EQ(repo.active_batch_id().value(), "s");
    EXPECT_FALSE(repo.recovery_error());
  }
}

TEST_F(BatchRepository, FailedCleanupBlocksUntilRestart) {
  fs::create_directories(root());
  FaultInjectingFileSystem faults;
  auto repo = FileBatchRepository::open(faults, root());
  faults.arm(Fault{.primitive = Primitive::create_exclusive, .path_pattern = "batch_ledger"});
  // Both faults are needed. The first makes start fail after the folder is created, the second
  // stops the rollback from removing that folder.
  faults.also_arm(Fault{.primitive = Primitive::rmdir, .path_pattern = "/s"});
  auto refused = repo.start("s", test::batch_recipe(), 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "batch_initialization_cleanup_failed");
  EXPECT_THAT(refused.error().message,
              HasSubstr(" Cleanup of '" + display_path(root() / "s") + "' also failed: "));
  EXPECT_THAT(refused.error().message,
              ::testing::EndsWith(". Batch creation is blocked until restart recovery resolves the directory."));
  EXPECT_EQ(repo.recovery_error(), refused.error());
  // The block holds for the whole repository: a start under the unrelated name t gets the stored
  // error back, not one of its own.
  EXPECT_EQ(repo.start("t", test::batch_recipe(), 1).error(), refused.error());
  EXPECT_TRUE(fs::exists(root() / "s"));

  // The leftover folder has no ledger, so reopening does not take it for a Batch, and the start
  // that was blocked goes through.
  auto restarted = FileBatchRepository::open(posix_, root());
  EXPECT_FALSE(restarted.recovery_error());
  auto started = restarted.start("t", test::batch_recipe(), 2);
  ASSERT_TRUE(started) << started.error().message;
}

TEST_F(BatchRepository, TwoRepositoriesStartAtOnce) {
  fs::create_directories(root());
  // Repeated because one round shows only one interleaving of the threads.
  for (int round = 0; round < 5; ++round) {
    fs::remove_all(root());
    fs::create_directories(root());
    // Separate file system objects leave the two repositories nothing in common but the directory,
    // so ownership has to be decided on disk.
    PosixFileSystem fs_a, fs_b;
    auto a = FileBatchRepository::open(fs_a, root());
    auto b = FileBatchRepository::open(fs_b, root());
    // Placeholder failures, overwritten by the threads. They are read only after both joins, which
    // makes the access free of a data race.
    Expected<BatchSessionInfo> ra = fail(AppError{}), rb = fail(AppError{});
    std::thread ta([&] { ra = a.start("batch-a", test::batch_recipe(), 1); });
    std::thread tb([&] { rb = b.start("batch-b", test::batch_recipe(), 2); });
    ta.join();
    tb.join();
    // The values differ only when exactly one start succeeded; two winners or two losers both fail
    // here.
    ASSERT_NE(ra.has_value(), rb.has_value()) << round;
    const AppError& lost = ra ? rb.error() : ra.error();
    // Which code the loser sees depends on timing: the lock while the winner is still
    // initializing, or the marker once it has finished.
    EXPECT_THAT(lost.code, ::testing::AnyOf("batch_initialization_in_progress", "batch_already_active")) << lost.message;
    const std::string winner = ra ? "batch-a" : "batch-b";
    const std::string loser = ra ? "batch-b" : "batch-a";
    EXPECT_TRUE(fs::exists(root() / winner / "batch_ledger.json"));
    EXPECT_FALSE(fs::exists(root() / loser));
    EXPECT_FALSE(fs::exists(root() / "batch_initializing.lock"));
    EXPECT_EQ(FileBatchRepository::open(posix_, root()).active_batch_id().value(), winner);
  }
}

}  // namespace
}  // namespace orvanel
