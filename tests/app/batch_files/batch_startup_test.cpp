/*
 * Lays out a directory tree by hand, opens a repository over it and checks what the start-up makes
 * of it: an active Batch, an End-only legacy Batch, a last Batch, or a recovery error that later
 * calls repeat. A table covers the combinations of marker, ledger, session file and lock,
 * including which of them may be repaired and which must stay untouched. Two further tests look at
 * the refusal messages and at ending a legacy Batch. The tree must be complete before the
 * repository opens, as the start-up works from what it finds at that moment.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "batch_repository_fixtures.hpp"

namespace orvanel {
namespace {

namespace fs = std::filesystem;
using batch_files::FileBatchRepository;
using test::read_text;
using test::snapshot_tree;
using test::write_text;

// The builders are public because the prepare lambdas call them through a BatchStartup reference;
// from the derived test classes, protected members would not be reachable that way.
class BatchStartup : public test::BatchRoot {
 public:
  // A Batch without ledger, of session schema 1, with its projections.
  BatchSessionInfo make_legacy(const std::string& id, bool active, bool with_marker) {
    // Only the session is taken from the built ledger and the ledger itself is never written,
    // which together with schema version 1 makes the Batch a legacy one.
    BatchSessionInfo s = test::ledger_with(root(), id, {}).session;
    s.schema_version = 1;
    if (active) {
      s.status = BatchSessionStatus::Active;
      s.finished_at_ms.reset();
    }
    EXPECT_TRUE(batch_files::project_legacy_batch(posix_, s));
    if (with_marker) write_text(marker(), test::pretty_file(s));
    return s;
  }
  void drop_marker() { fs::remove(marker()); }
  // An active Batch's ledger and projections, without marker.
  void write_active_ledger(const std::string& id, std::uint64_t started_at_ms) {
    // The final false asks for a ledger that is still active. The start time is set before
    // persisting because it decides which Batch counts as the last one.
    BatchLedger l = test::ledger_with(root(), id, {test::bound_run(id + "-r1", id)}, false);
    l.session.started_at_ms = started_at_ms;
    EXPECT_TRUE(batch_files::persist_batch_ledger(posix_, l));
  }
};

TEST_F(BatchStartup, EveryPhaseAndBranch) {
  struct Case {
    const char* label;
    std::function<void(BatchStartup&)> prepare;
    const char* code;           // "" when the start-up succeeds
    const char* active;         // the active Batch, "" for none
    const char* legacy;         // the End-only Batch, "" for none
    bool untouched;             // the root is byte-identical afterwards
    const char* last;           // the last Batch, "" for none
  };
  const Case cases[] = {
      {"missing root", [](BatchStartup&) {}, "", "", "", true, ""},
      {"empty root", [](BatchStartup& t) { fs::create_directories(t.root()); }, "", "", "", true, ""},
      {"abandoned claim",
       [](BatchStartup& t) {
         t.make_completed("c-1");
         // Nobody holds this lock any more, so opening removes it. That is a change to the root,
         // hence untouched is false although c-1 stays as it is.
         write_text(t.root() / "batch_initializing.lock", "");
       },
       "", "", "", false, "c-1"},
      {"marker and active ledger, stale projection",
       [](BatchStartup& t) {
         t.make_completed("c-1", 2000);
         t.make_active("a-1");
         // The CSV files are derived from the ledger, so stale text is no error: opening writes
         // them anew, and the loop below compares those of the active Batch.
         write_text(t.root() / "a-1" / "batch_runs.csv", "stale");
         write_text(t.root() / "c-1" / "batch_summary.csv", "stale");
       },
       "", "a-1", "", false, "a-1"},
      {"marker over a completed ledger",
       [](BatchStartup& t) {
         const BatchLedger active = t.make_active("a-1");
         auto repo = FileBatchRepository::open(t.posix_, t.root());
         ASSERT_TRUE(repo.end(3000));
         // Puts the old marker back after a proper end, the state left when the marker's removal
         // did not happen. The ledger is authoritative, so the Batch counts as completed.
         write_text(t.marker(), test::pretty_file(active.session));
       },
       "", "", "", false, "a-1"},
      {"two active ledgers without marker",
       [](BatchStartup& t) {
         // With two active ledgers and no marker nothing says which one owns the root, so neither
         // is adopted and nothing is written. The last Batch is still found: a-2, as 2000 is later
         // than 1000.
         t.write_active_ledger("a-1", 1000);
         t.write_active_ledger("a-2", 2000);
       },
       "multiple_active_batches_recovered", "", "", true, "a-2"},
      {"one active ledger without marker",
       [](BatchStartup& t) {
         t.make_completed("c-1", 2000);
         t.make_active("a-1");
         // A single active ledger leaves no doubt about the owner. It is adopted and its marker
         // written again, which the end of the loop verifies.
         t.drop_marker();
       },
       "", "a-1", "", false, "a-1"},
      {"corrupt ledger of a completed Batch",
       [](BatchStartup& t) {
         t.make_completed("c-1");
         write_text(t.root() / "c-1" / "batch_ledger.json", "{");
       },
       "batch_json_invalid", "", "", true, ""},
      {"marker is a folder",
       [](BatchStartup& t) {
         t.make_completed("c-1");
         fs::create_directories(t.marker());
       },
       "active_batch_marker_invalid", "", "", true, "c-1"},
      {"marker without ledger",
       [](BatchStartup& t) {
         t.make_active("a-1");
         fs::remove(t.root() / "a-1" / "batch_ledger.json");
       },
       "active_batch_ledger_missing", "", "", true, "a-1"},
      {"completed marker over an active ledger",
       [](BatchStartup& t) {
         BatchLedger l = t.make_active("a-1");
         // The reverse of the marker over a completed ledger. end completes the ledger first, so
         // an interrupted end cannot explain this state, and it is reported, not resolved.
         l.session.status = BatchSessionStatus::Completed;
         write_text(t.marker(), test::pretty_file(l.session));
       },
       "active_batch_state_mismatch", "", "", true, "a-1"},
      {"marker of another folder",
       [](BatchStartup& t) {
         BatchLedger l = t.make_active("a-1");
         // The path still ends in a-1 but lies under another parent, so matching the folder name
         // alone would wrongly accept this marker.
         l.session.output_folder = (t.root() / "elsewhere" / "a-1").string();
         write_text(t.marker(), test::pretty_file(l.session));
       },
       "batch_location_invalid", "", "", true, "a-1"},
      {"legacy active marker", [](BatchStartup& t) { t.make_legacy("l-1", true, true); }, "", "", "l-1", true, "l-1"},
      {"legacy completed marker", [](BatchStartup& t) { t.make_legacy("l-1", false, true); }, "", "", "", false,
       "l-1"},
      {"active session without ledger or marker",
       [](BatchStartup& t) {
         t.make_active("a-1");
         t.drop_marker();
         // What remains is an active session file without its ledger. With schema version 1 the
         // next row accepts that as a legacy Batch; here the ledger is missed and the start-up
         // refuses.
         fs::remove(t.root() / "a-1" / "batch_ledger.json");
       },
       "active_batch_ledger_missing", "", "", true, "a-1"},
      {"legacy active session without marker", [](BatchStartup& t) { t.make_legacy("l-1", true, false); }, "", "",
       "l-1", true, "l-1"},
      {"legacy and ledger candidates together",
       [](BatchStartup& t) {
         t.make_legacy("l-1", true, false);
         // Legacy sessions and ledgers are counted together as candidates for ownership, so one of
         // each is as ambiguous as two ledgers.
         t.write_active_ledger("a-1", 500);
       },
       "multiple_active_batches_recovered", "", "", true, "l-1"},
      {"folder without session or ledger",
       [](BatchStartup& t) {
         fs::create_directories(t.root() / "empty");
         write_text(t.root() / "empty" / "notes.txt", "x");
       },
       "", "", "", true, ""},
      {"unreadable session of a legacy folder fails the listing",
       [](BatchStartup& t) {
         // The one row with both a recovery error and an active Batch: a-1 is recovered in full,
         // and only the listing fails on the broken folder.
         t.make_active("a-1");
         fs::create_directories(t.root() / "broken");
         write_text(t.root() / "broken" / "batch_session.json", "{");
       },
       "batch_json_invalid", "a-1", "", false, "a-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(root());
    c.prepare(*this);
    // An ASSERT inside a prepare lambda leaves only that lambda, so the loop has to notice the
    // failure and stop by itself.
    if (HasFatalFailure()) return;
    const auto before = snapshot_tree(root());
    auto repo = FileBatchRepository::open(posix_, root());
    if (*c.code == '\0') {
      EXPECT_FALSE(repo.recovery_error()) << repo.recovery_error()->code << ": " << repo.recovery_error()->message;
    } else {
      ASSERT_TRUE(repo.recovery_error());
      EXPECT_EQ(repo.recovery_error()->code, c.code) << repo.recovery_error()->message;
      EXPECT_TRUE(repo.recovery_error()->is_recoverable);
    }
    EXPECT_EQ(repo.active_ledger() ? repo.active_ledger()->session.batch_id : "", c.active);
    EXPECT_EQ(repo.legacy_end_only() ? repo.legacy_end_only()->batch_id : "", c.legacy);
    EXPECT_EQ(repo.last_batch() ? repo.last_batch()->batch_id : "", c.last);
    EXPECT_FALSE(repo.pending_completion());
    if (c.untouched) {
      EXPECT_EQ(snapshot_tree(root()), before);
    }
    EXPECT_FALSE(fs::exists(root() / "batch_initializing.lock"));
    if (repo.active_ledger()) {
      // Holds for adopted Batches as well as for those that had a marker: after opening, marker
      // and projections agree with the active ledger.
      EXPECT_EQ(read_text(marker()), test::pretty_file(repo.active_ledger()->session));
      expect_files_project(*repo.active_ledger());
    }
  }
}

TEST_F(BatchStartup, MessagesOfTheOwnershipRefusals) {
  make_active("a-1");
  fs::remove(root() / "a-1" / "batch_ledger.json");
  auto repo = FileBatchRepository::open(posix_, root());
  ASSERT_TRUE(repo.recovery_error());
  EXPECT_EQ(repo.recovery_error()->message,
            "Active Batch marker '" + display_path(marker()) +
                "' has no authoritative ledger. Batch ownership was preserved; repair or end it before starting "
                "another Batch.");
  // Every checking operation reports it; the open-output reads still work.
  EXPECT_EQ(repo.start("b", test::batch_recipe(), 1).error(), *repo.recovery_error());
  EXPECT_EQ(repo.workspace().error(), *repo.recovery_error());
  EXPECT_TRUE(repo.load_batch("a-1"));
}

// A legacy Batch still owns the root, so it blocks new Batches and shows up in the workspace, but
// it takes no runs; the one change left to it is end.
TEST_F(BatchStartup, LegacyBatchIsEndOnly) {
  make_legacy("l-1", true, true);
  auto repo = FileBatchRepository::open(posix_, root());
  ASSERT_TRUE(repo.legacy_end_only());
  EXPECT_EQ(repo.active_batch_id().error().message,
            "Recovered legacy Batch 'l-1' is End-only. End it before running another Workflow.");
  EXPECT_EQ(repo.add_run(test::full_run_result()).error().message,
            "Recovered legacy Batch 'l-1' cannot accept new Workflow runs. End it and start a new Batch.");
  EXPECT_EQ(repo.start("n", test::batch_recipe(), 1).error().code, "batch_already_active");
  ASSERT_TRUE(repo.workspace());
  EXPECT_EQ(repo.workspace()->active_batch->batch_id, "l-1");

  // A failed end restores the legacy Batch unchanged.
  test::FaultInjectingFileSystem faults;
  // A second repository over the same tree. Its failed end must put back memory and files alike,
  // because the first repository ends the same Batch afterwards.
  auto failing = FileBatchRepository::open(faults, root());
  faults.arm(test::Fault{.primitive = test::Primitive::unlink, .path_pattern = "active_batch.json"});
  ASSERT_FALSE(failing.end(7000));
  EXPECT_EQ(failing.legacy_end_only(), repo.legacy_end_only());

  auto ended = repo.end(7000);
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ((*ended)->status, BatchSessionStatus::Completed);
  EXPECT_EQ((*ended)->finished_at_ms, 7000u);
  EXPECT_FALSE(fs::exists(marker()));
  // Ending rewrites the session file, but a legacy Batch has no ledger of runs, and no runs table
  // may appear for it.
  EXPECT_FALSE(fs::exists(root() / "l-1" / "batch_runs.csv"));
  EXPECT_EQ(read_text(root() / "l-1" / "batch_session.json"), test::pretty_file(**ended));
  EXPECT_EQ(repo.active_batch_id().value(), std::nullopt);
}

}  // namespace
}  // namespace orvanel
