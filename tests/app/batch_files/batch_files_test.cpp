/*
 * Tests how a Batch folder is checked, written, read back and listed, on real files in a temporary
 * folder. The first tests need no disk writes: they pin the JSON text against golden files, the
 * folder token, and the location and schema checks. The BatchFolder tests then write ledgers and
 * their projections, damage or replace single files, and compare the error codes and messages that
 * the readers return. A fault injecting file system stops or fails chosen calls, which shows what
 * survives an interrupted write and that failed reads leave no descriptor open.
 */
#include "orvanel/app/batch_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "batch_fixtures.hpp"
#include "orvanel/app/durable_file.hpp"
#include "fault_file_system.hpp"
#include "orvanel/json/mapping.hpp"

namespace orvanel {
namespace {

namespace fs = std::filesystem;
using batch_files::RunSchemaCheck;
using test::FaultInjectingFileSystem;
using test::read_text;
using test::snapshot_tree;
using test::TemporaryFolder;
using test::write_text;

// The output folder is part of the ledger's JSON, so the golden files need a fixed root; a
// temporary folder would change the bytes.
const fs::path kGoldenRoot = "/home/op/Pictures/ORVANEL Studio/Batches";

// Reads in binary mode so that no byte is changed before the comparison. A missing file records a
// failure and gives an empty string.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(ORVANEL_BATCH_GOLDEN_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open golden " << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The expected content of a JSON file on disk: the pretty form plus the line feed that ends it.
std::string pretty_file(const auto& value) { return json::write_pretty(value) + "\n"; }

TEST(BatchFiles, LedgerAndSummaryHaveTheirExactBytes) {
  const BatchLedger ledger = test::two_run_ledger(kGoldenRoot);
  EXPECT_EQ(pretty_file(ledger), golden("ledger_two_runs.json"));
  EXPECT_EQ(pretty_file(BatchSummaryExport::from(ledger.session)), golden("summary_two_runs.json"));
  // Reading the golden text back and comparing the whole ledger shows that no field gets lost on
  // the way to JSON and back.
  auto back = json::read_stream<BatchLedger>(golden("ledger_two_runs.json"));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, ledger);
}

TEST(BatchFiles, SafeFolderTokenMapsEveryCharacterOnce) {
  // White space at both ends is dropped first, and an id with nothing left becomes "Batch". After
  // that, each character other than an ASCII letter, a digit, '-' or '_' becomes one underscore,
  // however many bytes it takes: "  Line A/2 \t" is cut to "Line A/2", whose space and slash give
  // "Line_A_2".
  const struct {
    std::string_view id;
    std::string_view token;
  } cases[] = {
      {"  Line A/2 \t", "Line_A_2"},
      {"", "Batch"},
      {" \t\n ", "Batch"},
      {"batch-2026_x", "batch-2026_x"},
      {"M\xc3\xbcller", "M_ller"},           // ü, two bytes, one underscore
      {"\xe2\x82\xac" "1", "_1"},            // €
      {"\xf0\x9f\x93\xb7", "_"},             // a four-byte character
      {"a.b", "a_b"},
      {"\xe3\x80\x80" "x" "\xe3\x80\x80", "x"},  // ideographic space is white space
  };
  for (const auto& c : cases) EXPECT_EQ(batch_files::safe_folder_token(c.id), c.token) << c.id;
}

TEST(BatchFiles, LocationAndRunSchemaChecks) {
  const fs::path root = "/data/Batches";
  // The session's folder is /data/Batches/b-1, so each case below departs from a location that
  // passes. Where the id gets a space, the folder changes along with it, so the two still agree
  // and only the form of the id can be refused.
  const BatchLedger base = test::two_run_ledger(root, "b-1");
  struct Case {
    const char* label;
    void (*change)(BatchLedger&);
    const char* location_code;  // "" when the location passes
  };
  const Case location_cases[] = {
      {"valid", [](BatchLedger&) {}, ""},
      {"schema 3", [](BatchLedger& l) { l.session.schema_version = 3; }, "batch_schema_version_unsupported"},
      {"schema 3 before the id", [](BatchLedger& l) { l.session.schema_version = 3; l.session.batch_id = ""; },
       "batch_schema_version_unsupported"},
      {"legacy schema 1", [](BatchLedger& l) { l.session.schema_version = 1; }, ""},
      {"empty id", [](BatchLedger& l) { l.session.batch_id = ""; }, "batch_location_invalid"},
      {"id with a space", [](BatchLedger& l) { l.session.batch_id = "b 1"; l.session.output_folder = "/data/Batches/b 1"; },
       "batch_location_invalid"},
      {"other folder", [](BatchLedger& l) { l.session.output_folder = "/data/Other/b-1"; }, "batch_location_invalid"},
      {"nested folder", [](BatchLedger& l) { l.session.output_folder = "/data/Batches/x/b-1"; },
       "batch_location_invalid"},
      {"redundant separator", [](BatchLedger& l) { l.session.output_folder = "/data//Batches/b-1"; }, ""},
  };
  for (const auto& c : location_cases) {
    // A fresh copy for each case keeps one change from reaching the next.
    BatchLedger l = base;
    c.change(l);
    const auto checked = batch_files::validate_batch_location(root, l.session);
    if (*c.location_code == '\0') {
      EXPECT_TRUE(checked) << c.label << ": " << checked.error().message;
    } else {
      ASSERT_FALSE(checked) << c.label;
      EXPECT_EQ(checked.error().code, c.location_code) << c.label;
    }
  }
  BatchLedger newer = base;
  newer.session.schema_version = 3;
  EXPECT_EQ(batch_files::validate_batch_location(root, newer.session).error().message,
            "Batch schema version 3 is newer than supported version 2.");

  // Strict accepts only runs of schema 3, while lenient also accepts schema 2. Lenient does not
  // ask a schema 2 run for its binding, but a schema 3 run must be bound to this very Batch under
  // both checks. A wrong schema and a wrong binding have different codes.
  struct RunCase {
    const char* label;
    void (*change)(WorkflowRunResult&);
    const char* strict;   // "" when it passes
    const char* lenient;  // "" when it passes
  };
  const RunCase run_cases[] = {
      {"bound schema 3", [](WorkflowRunResult&) {}, "", ""},
      {"schema 2", [](WorkflowRunResult& r) { r.schema_version = 2; }, "batch_workflow_result_schema_unsupported", ""},
      {"schema 2 unbound", [](WorkflowRunResult& r) { r.schema_version = 2; r.batch_binding_known = false; },
       "batch_workflow_result_schema_unsupported", ""},
      {"schema 4", [](WorkflowRunResult& r) { r.schema_version = 4; }, "batch_workflow_result_schema_unsupported",
       "batch_workflow_result_schema_unsupported"},
      {"binding unknown", [](WorkflowRunResult& r) { r.batch_binding_known = false; }, "batch_ledger_invalid",
       "batch_ledger_invalid"},
      {"other Batch", [](WorkflowRunResult& r) { r.active_batch_id = "b-2"; }, "batch_ledger_invalid",
       "batch_ledger_invalid"},
      {"no Batch", [](WorkflowRunResult& r) { r.active_batch_id.reset(); }, "batch_ledger_invalid",
       "batch_ledger_invalid"},
  };
  for (const auto& c : run_cases) {
    BatchLedger l = base;
    // The second run is changed and the first stays valid, so a check that stopped after the first
    // run would be caught.
    c.change(l.runs[1]);
    // Only the first pair names its type; the second pair of braces takes its type from it.
    for (const auto& [check, code] : {std::pair{RunSchemaCheck::strict, c.strict}, {RunSchemaCheck::lenient, c.lenient}}) {
      const auto checked = batch_files::validate_batch_ledger_run_schemas(l, check);
      if (*code == '\0') {
        EXPECT_TRUE(checked) << c.label;
      } else {
        ASSERT_FALSE(checked) << c.label;
        EXPECT_EQ(checked.error().code, code) << c.label;
      }
    }
  }
  BatchLedger old = base;
  old.runs[0].schema_version = 2;
  EXPECT_EQ(batch_files::validate_batch_ledger_run_schemas(old, RunSchemaCheck::strict).error().message,
            "Batch 'b-1' contains Workflow result schema 2, but this operation requires schema 3. The authoritative "
            "ledger was not rewritten.");
  // Back to schema 3, because lenient lets a schema 2 run pass without a look at its binding, as
  // the case "schema 2 unbound" shows.
  old.runs[0].schema_version = 3;
  old.runs[0].active_batch_id = "b-9";
  EXPECT_EQ(batch_files::validate_batch_ledger_run_schemas(old, RunSchemaCheck::lenient).error().message,
            "Batch 'b-1' contains a Workflow result with inconsistent Batch provenance.");
}

// Gives each test its own temporary folder and the real file system. The root below it is not
// created here, so a test can start without one or put a plain file in its place. The ledgers from
// ledger() carry this root in their output folder, which the location check needs.
class BatchFolder : public ::testing::Test {
 protected:
  fs::path root() const { return folder_.path() / "Batches"; }
  fs::path ledger_path(const std::string& id = "batch-7") const { return root() / id / "batch_ledger.json"; }
  BatchLedger ledger(const std::string& id = "batch-7") const { return test::two_run_ledger(root(), id); }
  // Writes straight to disk, past the code under test, and creates the parent folders first.
  void put(const fs::path& path, const std::string& text) const {
    fs::create_directories(path.parent_path());
    write_text(path, text);
  }

  TemporaryFolder folder_;
  PosixFileSystem posix_;
};

// One persist call writes the ledger and five projections. Each file is compared with a fresh
// rendering of the same ledger, where the CSV files also carry the byte order mark. The ledger is
// then read back by its path and through its session, which must give equal results.
TEST_F(BatchFolder, WriteReadAndProjectALedger) {
  const BatchLedger l = ledger();
  ASSERT_TRUE(batch_files::persist_batch_ledger(posix_, l));
  EXPECT_EQ(read_text(ledger_path()), pretty_file(l));
  const fs::path folder = root() / "batch-7";
  EXPECT_EQ(read_text(folder / "batch_session.json"), pretty_file(l.session));
  EXPECT_EQ(read_text(folder / "batch_summary.json"), pretty_file(BatchSummaryExport::from(l.session)));
  EXPECT_EQ(read_text(folder / "batch_summary.csv"), "\xef\xbb\xbf" + batch_files::summary_csv(l.session));
  EXPECT_EQ(read_text(folder / "batch_runs.csv"), "\xef\xbb\xbf" + batch_files::runs_csv(l));
  EXPECT_EQ(read_text(folder / "batch_tool_results.csv"), "\xef\xbb\xbf" + *batch_files::tool_results_csv(l));

  auto by_path = batch_files::read_batch_ledger_path(posix_, root(), ledger_path());
  ASSERT_TRUE(by_path) << by_path.error().message;
  EXPECT_EQ(*by_path, l);
  auto by_session = batch_files::read_batch_ledger(posix_, l.session);
  ASSERT_TRUE(by_session) << by_session.error().message;
  EXPECT_EQ(*by_session, l);
  auto session = batch_files::read_json(posix_, folder / "batch_session.json");
  ASSERT_TRUE(session);
  EXPECT_EQ(*session, l.session);
}

TEST_F(BatchFolder, LedgerReadersRefuseWithTheirCodes) {
  const BatchLedger l = ledger();
  const std::string text = pretty_file(l);
  const std::string shown = display_path(ledger_path());
  struct Case {
    const char* label;
    std::string bytes;  // "" leaves no file
    const char* code;
    std::string message;  // "" when only the code is checked
  };
  // Each copy breaks one rule: the ledger's own schema, the number of runs against the items,
  // their order, the form of the id, the folder, and the session's schema. The runs and the items
  // must match one by one, so swapping two runs is enough to make a ledger inconsistent.
  BatchLedger two = l;
  two.schema_version = 2;
  BatchLedger shorter = l;
  shorter.runs.pop_back();
  BatchLedger swapped = l;
  std::swap(swapped.runs[0], swapped.runs[1]);
  BatchLedger spaced = l;
  spaced.session.batch_id = "batch 7";
  BatchLedger outside = l;
  outside.session.output_folder = (folder_.path() / "batch-7").string();
  BatchLedger newer = l;
  newer.session.schema_version = 3;
  const std::string inconsistent = "Batch ledger '" + shown + "' is internally inconsistent.";
  const Case cases[] = {
      {"missing", "", "batch_read_failed",
       "Unable to open batch file '" + shown + "': No such file or directory (os error 2)"},
      {"trailing text", text + "x", "batch_json_invalid", ""},
      {"not JSON", "{", "batch_json_invalid", ""},
      {"no runs key", json::write_pretty(l.session), "batch_json_invalid", ""},
      {"ledger schema 2", pretty_file(two), "batch_ledger_invalid", inconsistent},
      {"a run missing", pretty_file(shorter), "batch_ledger_invalid", inconsistent},
      {"runs in another order", pretty_file(swapped), "batch_ledger_invalid", inconsistent},
      {"id with a space", pretty_file(spaced), "batch_location_invalid", ""},
      {"outside the root", pretty_file(outside), "batch_location_invalid", ""},
      {"session schema 3", pretty_file(newer), "batch_schema_version_unsupported",
       "Batch schema version 3 is newer than supported version 2."},
  };
  for (const auto& c : cases) {
    // Clearing the whole root keeps anything an earlier case left behind from answering this read.
    fs::remove_all(root());
    fs::create_directories(ledger_path().parent_path());
    if (!c.bytes.empty()) write_text(ledger_path(), c.bytes);
    auto read = batch_files::read_batch_ledger_path(posix_, root(), ledger_path());
    ASSERT_FALSE(read) << c.label;
    EXPECT_EQ(read.error().code, c.code) << c.label;
    EXPECT_TRUE(read.error().is_recoverable) << c.label;
    if (!c.message.empty()) {
      EXPECT_EQ(read.error().message, c.message) << c.label;
    }
    // Only the start of the message is fixed here; the text after the colon depends on what is
    // wrong with the JSON.
    if (std::string_view(c.code) == "batch_json_invalid") {
      EXPECT_THAT(read.error().message, ::testing::StartsWith("Batch file '" + shown + "' is invalid: ")) << c.label;
    }
  }

  // The ledger must belong to the marker's Batch in the same folder text.
  fs::remove_all(root());
  ASSERT_TRUE(batch_files::write_batch_ledger(posix_, l));
  // The marker keeps the ledger's folder, so the reader does find the file, and only then does the
  // id "batch-8" disagree with "batch-7".
  BatchSessionInfo marker = l.session;
  marker.batch_id = "batch-8";
  auto mismatch = batch_files::read_batch_ledger(posix_, marker);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code, "batch_ledger_invalid");
  EXPECT_EQ(mismatch.error().message, "Batch ledger '" + shown + "' does not match its active marker.");
  // The reader takes the root from the folder above the output folder, and "/" has none.
  marker.output_folder = "/";
  auto rootless = batch_files::read_batch_ledger(posix_, marker);
  ASSERT_FALSE(rootless);
  EXPECT_EQ(rootless.error().code, "batch_ledger_location_invalid");
  EXPECT_EQ(rootless.error().message, "The Batch ledger output folder has no managed root.");
}

// Replays the rewrite of a two-run ledger into a three-run ledger and stops it at call 1, then at
// call 2, and so on up to the last. Wherever it stops, the next read must succeed with one of the
// two ledgers, never with a mixture or an error.
TEST_F(BatchFolder, ReadingALedgerFinishesAnInterruptedWrite) {
  const BatchLedger l = ledger();
  BatchLedger longer = l;
  longer.runs.push_back(test::bound_run("run-3", "batch-7"));
  // The item is derived from the run just added, so runs and items stay paired; otherwise the
  // ledger would be refused as inconsistent.
  longer.session.run_items.push_back(batch::workflow_run_item(longer.runs.back()));
  ASSERT_TRUE(batch_files::write_batch_ledger(posix_, l));
  // Nothing is armed here; this file system only records the calls of one whole rewrite, and their
  // number sets the range of k.
  FaultInjectingFileSystem counting;
  ASSERT_TRUE(batch_files::write_batch_ledger(counting, longer));
  const std::size_t calls = counting.trace().size();
  // Stopped at every call of the rewrite, the next read answers the old or
  // the new ledger, and once the new one was read it stays.
  bool saw_recovered_new = false;
  for (std::size_t k = 1; k <= calls; ++k) {
    // Puts the old ledger back, so that each round rewrites the same state as the counted one.
    ASSERT_TRUE(batch_files::write_batch_ledger(posix_, l));
    FaultInjectingFileSystem faults;
    faults.arm({.nth = k, .action = test::FaultAction::stop});
    (void)batch_files::write_batch_ledger(faults, longer);
    // Has to be looked at before the read, because the read may finish the interrupted write and
    // change this file.
    const bool canonical_was_old = read_text(ledger_path()) == pretty_file(l);
    auto read = batch_files::read_batch_ledger_path(posix_, root(), ledger_path());
    ASSERT_TRUE(read) << "k " << k << ": " << read.error().message;
    EXPECT_TRUE(*read == l || *read == longer) << "k " << k;
    // Old text on disk and a new ledger from the read together mean that the read itself completed
    // the write.
    if (canonical_was_old && *read == longer) saw_recovered_new = true;
    // The file must now hold what the read returned, so a later read gives the same answer.
    EXPECT_EQ(read_text(ledger_path()), pretty_file(*read)) << "k " << k;
  }
  // Without this check the loop would also pass if each stop gave either the old ledger or an
  // already finished write, and recovery never ran.
  EXPECT_TRUE(saw_recovered_new);
}

TEST_F(BatchFolder, AStrictlyRefusedRewriteLeavesTheLedgerAsItWas) {
  BatchLedger l = ledger();
  ASSERT_TRUE(batch_files::write_batch_ledger(posix_, l));
  // An older result is readable in a ledger but never written into one.
  l.runs[0].schema_version = 2;
  // Written directly, because the normal way of writing refuses a run of schema 2.
  write_text(ledger_path(), pretty_file(l));
  auto read = batch_files::read_batch_ledger_path(posix_, root(), ledger_path());
  ASSERT_TRUE(read) << read.error().message;
  // Taken after the read, since reading may itself change the folder when it finishes an
  // interrupted write. The comparison below covers the whole tree, so a refused ledger may leave
  // neither a changed projection nor an extra file.
  const auto before = snapshot_tree(root());
  auto rewritten = batch_files::persist_batch_ledger(posix_, *read);
  ASSERT_FALSE(rewritten);
  EXPECT_EQ(rewritten.error().code, "batch_workflow_result_schema_unsupported");
  EXPECT_EQ(snapshot_tree(root()), before);
}

TEST_F(BatchFolder, FolderCreationFailureNamesItsAction) {
  // A plain file in place of the root makes it impossible to create a folder below it, which gives
  // error 20. Both writers fail for this same reason, and their messages differ only in the action
  // they name.
  put(root(), "a file where the root should be");
  const fs::path folder = root() / "batch-7";
  const auto message = [&](std::string action) {
    return "Unable to " + action + " '" + display_path(folder) + "': Not a directory (os error 20)";
  };
  auto ledger_write = batch_files::write_batch_ledger(posix_, ledger());
  ASSERT_FALSE(ledger_write);
  EXPECT_EQ(ledger_write.error().code, "batch_directory_failed");
  EXPECT_EQ(ledger_write.error().message, message("create batch output directory"));
  auto legacy = batch_files::project_legacy_batch(posix_, ledger().session);
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error().message, message("create legacy batch output directory"));
}

// A session of schema 1 has no ledger to project, so the tables for runs and tool results are not
// written. The session file keeps schema 1 and is not raised to a newer one.
TEST_F(BatchFolder, LegacyProjectionWritesThreeFiles) {
  BatchSessionInfo legacy = ledger().session;
  legacy.schema_version = 1;
  ASSERT_TRUE(batch_files::project_legacy_batch(posix_, legacy));
  const fs::path folder = root() / "batch-7";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Names that start with a dot are left out of the comparison; the rest are sorted because a
    // directory listing comes in no fixed order.
    if (entry.path().filename().string().front() != '.') names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"batch_session.json", "batch_summary.csv", "batch_summary.json"}));
  EXPECT_EQ(read_text(folder / "batch_session.json"), pretty_file(legacy));
}

TEST_F(BatchFolder, FinalizingProjectsThenRemovesTheMarker) {
  const BatchLedger l = ledger();
  ASSERT_TRUE(batch_files::write_batch_ledger(posix_, l));
  // The marker is laid by hand, so its absence afterwards is the work of the finalizing call.
  put(root() / "active_batch.json", pretty_file(l.session));
  ASSERT_TRUE(batch_files::finalize_completed_batch(posix_, root(), l));
  EXPECT_FALSE(fs::exists(root() / "active_batch.json"));
  EXPECT_EQ(read_text(root() / "batch-7" / "batch_session.json"), pretty_file(l.session));
}

TEST_F(BatchFolder, RecentBatchesAreTheTwentyNewest) {
  // A root that does not exist yet counts as an empty list, not as a failure.
  EXPECT_EQ(batch_files::read_recent_batches(posix_, root())->size(), 0u);  // no root yet
  // 25 Batches whose start times are not in folder order; every third has a
  // ledger, whose session wins over the session file.
  for (int i = 0; i < 25; ++i) {
    const std::string id = "b-" + std::to_string(i);
    BatchLedger l = test::ledger_with(root(), id, {test::bound_run("r" + std::to_string(i), id)});
    // As 7 and 25 share no factor, i * 7 % 25 takes each value from 0 to 24 once, but out of
    // order: b-1 starts at 1007 and b-4 at 1003. The start times are therefore 1000 to 1024
    // without repeats.
    l.session.started_at_ms = 1000 + static_cast<std::uint64_t>((i * 7) % 25);
    if (i % 3 == 0) {
      ASSERT_TRUE(batch_files::persist_batch_ledger(posix_, l));
      // Has to follow the persist call, which writes batch_session.json itself. The stale copy has
      // the same start time, so only its recipe name tells which of the two files was read.
      BatchSessionInfo stale = l.session;
      stale.recipe_name = "stale copy";
      write_text(root() / id / "batch_session.json", pretty_file(stale));
    } else {
      ASSERT_TRUE(batch_files::project_legacy_batch(posix_, l.session));
    }
  }
  put(root() / "empty-folder" / "notes.txt", "no session here");
  put(root() / "stray.json", "{}");
  // Here batch_session.json is itself a folder, and the listing must pass over it rather than
  // fail.
  fs::create_directories(root() / "dir-session" / "batch_session.json");
  fs::create_symlink(root() / "b-0", root() / "link-to-b-0");

  auto recent = batch_files::read_recent_batches(posix_, root());
  ASSERT_TRUE(recent) << recent.error().message;
  ASSERT_EQ(recent->size(), 20u);
  for (std::size_t i = 0; i < recent->size(); ++i) {
    // The newest comes first: entry 0 starts at 1024 and entry 19 at 1005, so the five oldest are
    // left out. Ledger-backed Batches such as b-3, which starts at 1021, are among them, which
    // gives the stale name a chance to show.
    EXPECT_EQ((*recent)[i].started_at_ms, 1024 - i);
    EXPECT_NE((*recent)[i].recipe_name, "stale copy");
  }

  // One unreadable session fails the whole listing; so does a bad ledger.
  write_text(root() / "b-1" / "batch_session.json", "{");
  auto bad_session = batch_files::read_recent_batches(posix_, root());
  ASSERT_FALSE(bad_session);
  EXPECT_EQ(bad_session.error().code, "batch_json_invalid");
  // Makes b-1 readable again, so that the next failure can come only from the ledger of b-3.
  ASSERT_TRUE(batch_files::project_legacy_batch(posix_, test::ledger_with(root(), "b-1", {}).session));
  // This is valid JSON but no ledger. The session file of b-3 is still readable, yet the listing
  // does not fall back on it.
  write_text(ledger_path("b-3"), "[]");
  auto bad_ledger = batch_files::read_recent_batches(posix_, root());
  ASSERT_FALSE(bad_ledger);
  EXPECT_EQ(bad_ledger.error().code, "batch_json_invalid");
}

TEST_F(BatchFolder, RecentListingFailuresNameTheirAction) {
  // With a single Batch in the root, the first entry is batch-7, which the expected paths rely on.
  ASSERT_TRUE(batch_files::persist_batch_ledger(posix_, ledger()));
  struct Case {
    test::Primitive primitive;
    const char* pattern;
    const char* action;
    fs::path shown;
  };
  // The four faults follow the course of a listing: opening the root, fetching an entry, finding
  // its type, and looking at its session file. Until an entry is known the message names the root;
  // after that it names the entry or the file. The pattern limits the lstat fault to the session
  // file.
  const Case cases[] = {
      {test::Primitive::open_listing, "", "scan recent Batch directories", root()},
      {test::Primitive::next_entry, "", "read a recent Batch directory entry", root()},
      {test::Primitive::entry_type, "", "identify a recent Batch directory entry", root() / "batch-7"},
      {test::Primitive::lstat, "batch_session.json", "identify a recent Batch directory entry",
       root() / "batch-7" / "batch_session.json"},
  };
  for (const auto& c : cases) {
    FaultInjectingFileSystem faults;
    faults.arm({.nth = 1, .primitive = c.primitive, .path_pattern = c.pattern});
    auto recent = batch_files::read_recent_batches(faults, root());
    ASSERT_FALSE(recent) << c.action;
    EXPECT_EQ(recent.error().code, "batch_recent_scan_failed");
    EXPECT_EQ(recent.error().message, std::string("Unable to ") + c.action + " '" + display_path(c.shown) +
                                          "': Input/output error (os error 5)");
    // The listing must close what it opened even when it gives up halfway.
    EXPECT_TRUE(faults.open_descriptors().empty());
  }
}

// A failed read has the same code as a missing file, batch_read_failed, but its message says
// "read" where the other says "open". The file is already open when the fault strikes, so its
// descriptor must be closed on the way out.
TEST_F(BatchFolder, ASessionReadFailingAfterItsOpenIsAReadFailure) {
  ASSERT_TRUE(batch_files::persist_batch_ledger(posix_, ledger()));
  const fs::path file = root() / "batch-7" / "batch_session.json";
  FaultInjectingFileSystem faults;
  faults.arm({.nth = 1, .primitive = test::Primitive::read});
  auto read = batch_files::read_json(faults, file);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, "batch_read_failed");
  EXPECT_EQ(read.error().message,
            "Unable to read batch file '" + display_path(file) + "': Input/output error (os error 5)");
  EXPECT_TRUE(faults.open_descriptors().empty());
}

}  // namespace
}  // namespace orvanel
