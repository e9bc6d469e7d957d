// Stops and failures at every mutating call of start, add_run, add_run and
// end, each followed by a restart: the restarted repository must settle the
// folder into the state of a crash-free sequence.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "batch_repository_fixtures.hpp"

namespace orvanel {
namespace {

namespace fs = std::filesystem;
using batch_files::FileBatchRepository;
using test::Fault;
using test::FaultAction;
using test::FaultInjectingFileSystem;
using test::Primitive;
using Tree = std::map<std::string, std::string>;

// stop and fail sweep the mutating calls; read_fail fails each read and
// metadata call once.
enum class Mode { stop, fail, read_fail };
constexpr std::uint64_t kStartMs = 5000;
constexpr std::uint64_t kEndMs = 9000;
constexpr int kSteps = 4;  // start, add r1, add r2, end

// The tree without the hidden files the durable layer may leave, and
// without left-over folders that hold neither ledger nor session.
Tree settled_view(const fs::path& root) {
  Tree tree = test::snapshot_tree(root);
  std::set<std::string> bare_folders;
  for (const auto& [name, content] : tree) {
    if (content == "folder" && name.find('/') == std::string::npos && !tree.contains(name + "/batch_ledger.json") &&
        !tree.contains(name + "/batch_session.json")) {
      bare_folders.insert(name);
    }
  }
  Tree view;
  for (const auto& [name, content] : tree) {
    const std::string leaf = fs::path(name).filename().string();
    const std::string top = name.substr(0, name.find('/'));
    if (leaf.starts_with('.') || bare_folders.contains(top)) continue;
    view[name] = content;
  }
  return view;
}

class BatchCrash : public test::BatchRoot {
 protected:
  // The fixture (a completed Batch of two runs, nothing active) and the
  // steps before `step`, run cleanly.
  void prepare(int step, const std::string& id = "seq") {
    fs::remove_all(root());
    {
      auto done = FileBatchRepository::open(posix_, root());
      ASSERT_TRUE(done.start("done", test::batch_recipe(), 100));
      ASSERT_TRUE(done.add_run(run_of("done", 1)));
      ASSERT_TRUE(done.add_run(run_of("done", 2)));
      ASSERT_TRUE(done.end(600));
    }
    auto repo = FileBatchRepository::open(posix_, root());
    for (int s = 0; s < step; ++s) ASSERT_TRUE(run_step(repo, s, id).has_value()) << "clean step " << s;
  }

  static WorkflowRunResult run_of(const std::string& id, int n) {
    BatchSessionInfo session;
    session.batch_id = id;
    session.recipe_id = test::batch_recipe().recipe_id;
    session.recipe_revision = test::batch_recipe().revision;
    session.configuration_fingerprint = *workflow::workflow_configuration_fingerprint(test::batch_recipe());
    WorkflowRunResult run = test::batch_run(session, id + "-r" + std::to_string(n));
    // Two of the six tool results: every point of the sweep reads and
    // writes the ledgers several times, so they are kept small.
    AutoMeasurementBatchResult& automatic = *run.auto_measurement_result;
    automatic.results.resize(2);
    automatic.tool_count = 2;
    automatic.measured_count = 2;
    automatic.ok_count = 1;
    automatic.warning_count = 1;
    automatic.ng_count = 0;
    automatic.error_count = 0;
    return run;
  }

  // One step of the sequence; the value is only whether it succeeded.
  static Checked run_step(FileBatchRepository& repo, int step, const std::string& id) {
    auto as_checked = [](const auto& result) -> Checked {
      if (!result) return fail(result.error());
      return {};
    };
    switch (step) {
      case 0:
        return as_checked(repo.start(id, test::batch_recipe(), kStartMs));
      case 1:
      case 2:
        return as_checked(repo.add_run(run_of(id, step)));
      default:
        return as_checked(repo.end(kEndMs));
    }
  }

  Tree crash_free(const std::string& id) {
    if (auto found = expected_.find(id); found != expected_.end()) return found->second;
    prepare(kSteps, id);
    expected_[id] = settled_view(root());
    return expected_[id];
  }

  // The prepared folder, kept aside so that each point starts from a copy
  // of it at the same path (the files hold absolute paths).
  void keep_prepared() {
    fs::remove_all(prepared());
    fs::copy(root(), prepared(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  void restore_prepared() {
    fs::remove_all(root());
    fs::copy(prepared(), root(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  fs::path prepared() const { return folder_.path() / "prepared"; }

  void sweep(int step, Mode mode) {
    crash_free("seq");
    crash_free("seq-again");
    prepare(step);
    if (HasFatalFailure()) return;
    keep_prepared();
    const Tree fixture_done = subtree(test::snapshot_tree(root()), "done");
    std::vector<test::TracedCall> trace;
    {
      FaultInjectingFileSystem counting;
      auto repo = FileBatchRepository::open(counting, root());
      const std::size_t opened = counting.trace().size();
      ASSERT_TRUE(run_step(repo, step, "seq"));
      trace.assign(counting.trace().begin() + static_cast<std::ptrdiff_t>(opened), counting.trace().end());
    }
    std::size_t swept = 0;
    for (std::size_t k = 1; k <= trace.size(); ++k) {
      const test::TracedCall& call = trace[k - 1];
      if (test::changes_disk(call.primitive) == (mode == Mode::read_fail) || call.primitive == Primitive::close ||
          call.primitive == Primitive::close_listing) {
        continue;
      }
      ++swept;
      SCOPED_TRACE("k " + std::to_string(k) + " " + std::string(test::primitive_name(call.primitive)) + " " +
                   call.path);
      restore_prepared();
      {
        FaultInjectingFileSystem faults;
        auto repo = FileBatchRepository::open(faults, root());
        const auto ledger_before = repo.active_ledger();
        if (mode == Mode::stop) {
          faults.arm(Fault{.nth = k, .action = FaultAction::stop});
        } else {
          faults.arm(Fault{.nth = k, .error = call.primitive == Primitive::write ? ENOSPC : EIO});
        }
        const Checked answer = run_step(repo, step, "seq");
        if (mode != Mode::stop) expect_answer(repo, step, answer, ledger_before);
      }
      // The next access.
      auto repo = FileBatchRepository::open(posix_, root());
      ASSERT_FALSE(repo.recovery_error()) << repo.recovery_error()->code << ": " << repo.recovery_error()->message;
      std::string id = "seq";
      if (repo.active_ledger()) {
        ASSERT_EQ(repo.active_ledger()->session.batch_id, "seq");
        expect_marker_holds(*repo.active_ledger());
        for (int s = 1; s <= std::min(step, 2); ++s) ASSERT_TRUE(repo.add_run(run_of(id, s))) << "replay r" << s;
        for (int s = std::max(step, 1); s < kSteps; ++s) ASSERT_TRUE(run_step(repo, s, id)) << "finish step " << s;
      } else if (step == 0 && !fs::exists(root() / "seq" / "batch_ledger.json")) {
        id = "seq-again";
        for (int s = 0; s < kSteps; ++s) ASSERT_TRUE(run_step(repo, s, id)) << "repeat step " << s;
      } else {
        // A completed ledger was durable: the Batch is completed.
        ASSERT_EQ(step, 3);
        EXPECT_FALSE(fs::exists(marker()));
      }
      const BatchLedger final_ledger = test::read_ledger(root() / id);
      EXPECT_EQ(final_ledger.runs.size(), 2u);
      expect_files_project(final_ledger);
      EXPECT_FALSE(fs::exists(marker()));
      EXPECT_FALSE(fs::exists(root() / "batch_initializing.lock"));
      EXPECT_EQ(subtree(test::snapshot_tree(root()), "done"), fixture_done);
      const Tree settled = settled_view(root());
      const Tree expected = crash_free(id);
      ASSERT_EQ(settled, expected);
      // A second restart changes no byte.
      const Tree before = test::snapshot_tree(root());
      auto again = FileBatchRepository::open(posix_, root());
      EXPECT_FALSE(again.recovery_error());
      EXPECT_EQ(test::snapshot_tree(root()), before);
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(swept, 0u);
  }

  void expect_answer(FileBatchRepository& repo, int step, const Checked& answer,
                     const std::optional<BatchLedger>& ledger_before) {
    if (step == 0) {
      // A failure after the ledger was durable is adopted as success; any
      // other refusal removes the new folder unless it blocks.
      if (answer) {
        EXPECT_TRUE(repo.active_ledger());
      } else if (!repo.recovery_error()) {
        EXPECT_FALSE(fs::exists(root() / "seq")) << answer.error().message;
      }
    }
    if (answer) return;
    const bool uncertain = durable::requires_commit_recovery(answer.error());
    if (step == 1 || step == 2) {
      if (uncertain) {
        EXPECT_EQ(repo.recovery_error(), answer.error());
      } else {
        EXPECT_EQ(repo.active_ledger(), ledger_before) << answer.error().message;
      }
    }
    if (step != 3) return;
    // An uncertain ledger write blocks; a failed finalisation is pending and
    // the next end completes it.
    if (!repo.pending_completion()) {
      if (uncertain) {
        EXPECT_EQ(repo.recovery_error(), answer.error());
      }
      return;
    }
    auto retried = repo.end(kEndMs);
    EXPECT_TRUE(retried) << retried.error().message;
  }

  void expect_marker_holds(const BatchLedger& ledger) const {
    EXPECT_EQ(test::read_text(marker()), test::pretty_file(ledger.session));
  }

  static Tree subtree(const Tree& tree, const std::string& top) {
    Tree part;
    for (const auto& [name, content] : tree) {
      if (name == top || name.starts_with(top + "/")) part[name] = content;
    }
    return part;
  }

  std::map<std::string, Tree> expected_;
};

TEST_F(BatchCrash, StartStopped) { sweep(0, Mode::stop); }
TEST_F(BatchCrash, StartFailed) { sweep(0, Mode::fail); }
TEST_F(BatchCrash, FirstRunStopped) { sweep(1, Mode::stop); }
TEST_F(BatchCrash, FirstRunFailed) { sweep(1, Mode::fail); }
TEST_F(BatchCrash, SecondRunStopped) { sweep(2, Mode::stop); }
TEST_F(BatchCrash, SecondRunFailed) { sweep(2, Mode::fail); }
TEST_F(BatchCrash, EndStopped) { sweep(3, Mode::stop); }
TEST_F(BatchCrash, EndFailed) { sweep(3, Mode::fail); }
TEST_F(BatchCrash, StartReadFailed) { sweep(0, Mode::read_fail); }
TEST_F(BatchCrash, FirstRunReadFailed) { sweep(1, Mode::read_fail); }
TEST_F(BatchCrash, SecondRunReadFailed) { sweep(2, Mode::read_fail); }
TEST_F(BatchCrash, EndReadFailed) { sweep(3, Mode::read_fail); }

}  // namespace
}  // namespace orvanel
