/*
 * Checks how Workflow runs are validated, written, found by operation id and recorded in the
 * history, using real files in a temporary folder. A run goes through write_workflow_result_bundle
 * into a folder named from its start time and id; it then comes back either by explicit path or by
 * a lookup that searches the root and falls back to the history. The history is a separate JSON
 * file that append and read handle with different orders. Tests that expect a refusal mostly
 * snapshot the tree before the call and compare it afterwards, so a failure that also changes
 * files is caught. The last test swaps the POSIX file system for one with injected faults and
 * expects exact errors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_file_system.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "orvanel/app/workflow_operation.hpp"
#include "run_fixtures.hpp"

namespace orvanel {
namespace {

namespace fs = std::filesystem;
namespace wo = workflow_operation;
using test::Fault;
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

// Shared by the path table, which compares the whole error, and by the stored-result table, which
// compares its message. A change of wording in the storage code has to be made here once.
const AppError kPathInvalid = AppError::recoverable(
    "workflow_output_path_invalid", "The saved workflow output path is outside the WorkflowRuns directory.");

// The paths under /data are not created here, so the accepted rows have to pass on the text of the
// paths alone, without the folder existing.
TEST(WorkflowOutputPath, AcceptsOnlyARunFolderOfTheIdDirectlyInTheRoot) {
  const fs::path root = "/data/Pictures/ORVANEL Studio/WorkflowRuns";
  const std::string id(kOperationA);
  // A run folder is named by start time, underscore and id, so this one ends in
  // 1700000000000_0b7e4f1c-9a52-4d0e-8f3b-2c6d1e9a7b40.
  const std::string good = root.native() + "/1700000000000_" + id;
  const std::string result = good + "/workflow_run_result.json";
  struct Case {
    const char* what;
    std::string id;
    std::string folder;
    std::string file;
    bool valid;
  };
  // The first four rows show which spellings are tolerated: doubled separators, a trailing one and
  // single dots. The rest are refused. A dot-dot is not resolved, so /../WorkflowRuns/ fails even
  // though it leads back to the same root. In the rows with a bad id, folder and file agree with
  // that id, which leaves the id itself as the reason for refusal.
  const std::vector<Case> cases = {
      {"run folder in the root", id, good, result, true},
      {"repeated and trailing separators", id, "/data//Pictures/ORVANEL Studio/WorkflowRuns//1700000000000_" + id + "/",
       good + "//workflow_run_result.json", true},
      {"dot components", id, "/data/./Pictures/ORVANEL Studio/WorkflowRuns/./1700000000000_" + id,
       good + "/./workflow_run_result.json", true},
      {"plain id of letters, digits, _ and -", "run_1-A", root.native() + "/5_run_1-A",
       root.native() + "/5_run_1-A/workflow_run_result.json", true},
      {"one level deeper", id, root.native() + "/nested/1700000000000_" + id,
       root.native() + "/nested/1700000000000_" + id + "/workflow_run_result.json", false},
      {"folder of another id", id, root.native() + "/1700000000000_" + std::string(kOperationB),
       root.native() + "/1700000000000_" + std::string(kOperationB) + "/workflow_run_result.json", false},
      {"relative folder under an absolute root", id, "WorkflowRuns/1700000000000_" + id,
       "WorkflowRuns/1700000000000_" + id + "/workflow_run_result.json", false},
      {"dot-dot compared as it stands", id, root.native() + "/../WorkflowRuns/1700000000000_" + id,
       root.native() + "/../WorkflowRuns/1700000000000_" + id + "/workflow_run_result.json", false},
      {"dot-dot after the folder", id, good + "/..", good + "/../workflow_run_result.json", false},
      {"the root itself", id, root.native(), root.native() + "/workflow_run_result.json", false},
      {"no parent", id, "1700000000000_" + id, "1700000000000_" + id + "/workflow_run_result.json", false},
      {"result file in another folder", id, good, root.native() + "/workflow_run_result.json", false},
      {"result file of another name", id, good, good + "/result.json", false},
      {"result file one level deeper", id, good, good + "/x/workflow_run_result.json", false},
      {"id with a slash", "a/b", root.native() + "/5_a/b", root.native() + "/5_a/b/workflow_run_result.json", false},
      {"id with a dot", "a.b", root.native() + "/5_a.b", root.native() + "/5_a.b/workflow_run_result.json", false},
      {"empty id", "", root.native() + "/5_", root.native() + "/5_/workflow_run_result.json", false},
      {"non-UTF-8 last component", "ab", root.native() + "/\xff_ab", root.native() + "/\xff_ab/workflow_run_result.json",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The result file is checked together with the folder, so a good folder does not rescue a
    // result file that sits beside it, below it or under another name.
    auto checked = wo::validate_workflow_output_path(root, c.id, c.folder, c.file);
    if (c.valid) {
      ASSERT_TRUE(checked) << checked.error().message;
      // Path equality goes component by component: doubled separators compare equal, but a dot or
      // a trailing separator counts as a component. The accepted folder must therefore come back
      // as it was given, not normalized.
      EXPECT_EQ(*checked, fs::path(c.folder));
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), kPathInvalid);
    }
  }
}

// Gives these tests their own suite name. The fixture only computes root() and does not create it,
// so a test that writes files there by hand has to make the folder first, while the bundle and
// append calls make it themselves.
class RunStorage : public test::WorkflowRoot {};

TEST_F(RunStorage, BundleWritesTheResultFilesAndTheirManifestAndReadsBack) {
  const WorkflowRunResult run = run_in(root(), kOperationA);
  const fs::path folder = folder_of(run);
  // Neither the root nor the run folder exists yet; the bundle call has to create both.
  ASSERT_TRUE(wo::write_workflow_result_bundle(posix_, folder, run));

  // The expected text is the pretty JSON of the record plus one newline, so formatting is pinned
  // down to the byte and not just the parsed content.
  EXPECT_EQ(read_text(folder / "workflow_run_result.json"), file_text_of(run));
  EXPECT_EQ(read_text(folder / "inspection_result.json"), file_text_of(*run.inspection_result));
  EXPECT_EQ(read_text(folder / "auto_measurement_result.json"), file_text_of(*run.auto_measurement_result));
  auto manifest = historical_archive::read_manifest(posix_, folder, true);
  ASSERT_TRUE(manifest) << manifest.error().message;
  // The vector comparison also fixes the order of the manifest entries, which is ascending by file
  // name and not the order in which the results appear in the record.
  std::vector<std::string> names;
  for (const auto& artifact : manifest->files) names.push_back(artifact.name);
  EXPECT_EQ(names, (std::vector<std::string>{"auto_measurement_result.json", "inspection_result.json",
                                             "workflow_run_result.json"}));

  auto read = wo::read_workflow_result_for_operation(posix_, root(), kOperationA, folder,
                                                     folder / "workflow_run_result.json");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, run);
  // The lookup gets only the root and the id and has to discover the folder itself. Its outcome
  // has two layers: the outer one carries an error, the inner one may be empty when nothing was
  // found, and an empty one would compare unequal to run.
  auto found = wo::find_workflow_result_by_operation_id(posix_, root(), kOperationA);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, run);

  // A replay rewrites the same bytes and keeps the verified manifest.
  const auto settled = snapshot_tree(folder);
  // Repeating a write for the same run has to be harmless, because the folder already holds a
  // manifest that matches these files.
  ASSERT_TRUE(wo::write_workflow_result_bundle(posix_, folder, run));
  EXPECT_EQ(snapshot_tree(folder), settled);
}

TEST_F(RunStorage, BundleWithoutOptionalResultsWritesOnlyTheRunResult) {
  WorkflowRunResult run = run_in(root(), kOperationA);
  // Cleared before the write, so the absent files below come from the record and not from a later
  // deletion.
  run.inspection_result.reset();
  run.auto_measurement_result.reset();
  const fs::path folder = folder_of(run);
  ASSERT_TRUE(wo::write_workflow_result_bundle(posix_, folder, run));
  EXPECT_FALSE(fs::exists(folder / "inspection_result.json"));
  EXPECT_FALSE(fs::exists(folder / "auto_measurement_result.json"));
  auto manifest = historical_archive::read_manifest(posix_, folder, true);
  ASSERT_TRUE(manifest) << manifest.error().message;
  // Stops the test here if the count is wrong, since the next line indexes the first entry.
  ASSERT_EQ(manifest->files.size(), 1u);
  EXPECT_EQ(manifest->files[0].name, "workflow_run_result.json");
}

// The second write carries the correct content and could repair the folder, yet it has to be
// refused: a finished folder that differs from its manifest is evidence to keep, not something to
// overwrite.
TEST_F(RunStorage, BundleRefusesAFolderWhoseManifestNoLongerVerifies) {
  const WorkflowRunResult run = run_in(root(), kOperationA);
  const fs::path folder = folder_of(run);
  ASSERT_TRUE(wo::write_workflow_result_bundle(posix_, folder, run));
  // Changes one listed file after the manifest was written; the manifest itself stays untouched.
  write_text(folder / "inspection_result.json", "{}\n");
  const auto before = snapshot_tree(folder);
  auto refused = wo::write_workflow_result_bundle(posix_, folder, run);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "historical_archive_invalid");
  EXPECT_EQ(snapshot_tree(folder), before);
}

TEST_F(RunStorage, BundleFolderThatCannotBeMadeIsTheDirectoryError) {
  const WorkflowRunResult run = run_in(root(), kOperationA);
  // With a regular file at the root path, making the run folder below it fails with ENOTDIR, which
  // is 20 on Linux and appears in the message expected below.
  write_text(root(), "a file where the root should be");
  auto refused = wo::write_workflow_result_bundle(posix_, folder_of(run), run);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            AppError::recoverable("workflow_output_directory_failed",
                                  "Unable to create workflow output directory '" + run.output_folder +
                                      "': Not a directory (os error 20)"));
}

// The stored result file, changed by `edit`, read back for the id.
TEST_F(RunStorage, StoredResultIsCheckedAgainstItsIdSchemaAndPaths) {
  const std::string id(kOperationA);
  // A row uses either edit, which alters a valid record before it is stored, or raw, which
  // replaces the file text. An empty code means the read must succeed. A code with an empty
  // message means only the start of the message is compared, because the rest is the parser's own
  // detail.
  struct Case {
    const char* what;
    std::function<void(WorkflowRunResult&)> edit;
    std::string raw;  // replaces the file when not empty
    std::string code;
    std::string message;  // with {file} and {folder} as placeholders
  };
  // Each failing row spoils one aspect of an otherwise good file. Run id and operation id get
  // separate rows because a mismatch in either one alone must be enough to refuse the result.
  const std::vector<Case> cases = {
      {"schema 4", [](WorkflowRunResult& r) { r.schema_version = 4; }, "", "workflow_result_schema_unsupported",
       "Workflow result '{file}' uses unsupported schema version 4."},
      {"schema 3 without its Batch binding", [](WorkflowRunResult& r) { r.batch_binding_known = false; }, "",
       "workflow_result_invalid", "Workflow result '{file}' does not declare its Batch binding."},
      {"schema 2 without a binding is read", [](WorkflowRunResult& r) {
         // The same missing binding that is an error in schema 3 is accepted in schema 2, and the
         // record read back still has batch_binding_known false.
         r.schema_version = 2;
         r.batch_binding_known = false;
       }, "", "", ""},
      {"run id of another operation", [&](WorkflowRunResult& r) { r.run_id = std::string(kOperationB); }, "",
       "workflow_operation_result_mismatch",
       "Workflow output '{folder}' does not belong to operation '" + id + "'. No new physical run was started."},
      {"operation id of another operation", [&](WorkflowRunResult& r) { r.operation_id = std::string(kOperationB); },
       "", "workflow_operation_result_mismatch",
       "Workflow output '{folder}' does not belong to operation '" + id + "'. No new physical run was started."},
      {"stored folder outside the root", [&](WorkflowRunResult& r) {
         // The two stored paths agree with each other and carry the right id; only their root is
         // wrong. The file itself lies in the correct folder, so this fails only if the paths
         // inside the record are checked as well as the ones passed in.
         r.output_folder = "/elsewhere/1700000000000_" + r.run_id;
         r.result_json_path = r.output_folder + "/workflow_run_result.json";
       }, "", "workflow_output_path_invalid", std::string(kPathInvalid.message)},
      {"not JSON", nullptr, "{\"schemaVersion\": 3,", "workflow_result_invalid", ""},
      {"a repeated key", nullptr, "{\"schemaVersion\": 3, \"schemaVersion\": 3}", "workflow_result_invalid", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder per row keeps the file of one row from being seen by the next. The root of the
    // fixture is not used here.
    test::TemporaryFolder scratch;
    const fs::path case_root = scratch.path() / "WorkflowRuns";
    WorkflowRunResult run = run_in(case_root, id);
    const fs::path folder = folder_of(run);
    const fs::path file = folder / "workflow_run_result.json";
    // The folder and file are made by hand instead of through the bundle call, which allows broken
    // content and leaves the folder without a manifest. The schema 2 row shows that this read
    // works without one.
    fs::create_directories(folder);
    // The raw rows pass nullptr, which makes an empty std::function; calling it would throw
    // std::bad_function_call.
    if (c.edit) c.edit(run);
    write_text(file, c.raw.empty() ? file_text_of(run) : c.raw);
    const auto before = snapshot_tree(scratch.path());
    auto read = wo::read_workflow_result_for_operation(posix_, case_root, id, folder, file);
    // Compared before the outcome is examined, so it covers successful and refused reads alike.
    EXPECT_EQ(snapshot_tree(scratch.path()), before);
    if (c.code.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, run);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, c.code);
    EXPECT_TRUE(read.error().is_recoverable);
    if (c.message.empty()) {
      EXPECT_TRUE(read.error().message.starts_with("Workflow result '" + display_path(file) + "' is invalid: "))
          << read.error().message;
      continue;
    }
    // Puts the paths of this row's temporary folder into the message. The lengths 6 and 8 are
    // those of {file} and {folder}; replacing the first occurrence is enough because no message
    // repeats a placeholder.
    std::string expected = c.message;
    if (auto at = expected.find("{file}"); at != std::string::npos) expected.replace(at, 6, display_path(file));
    if (auto at = expected.find("{folder}"); at != std::string::npos) expected.replace(at, 8, display_path(folder));
    EXPECT_EQ(read.error().message, expected);
  }
}

// The stages build on one tree and depend on their order: empty, then only entries to skip, then a
// bare run folder, then a committed result, then a second claimant.
TEST_F(RunStorage, LookupFindsNoneOneOrRefusesAmbiguousAndVanishedOutputs) {
  const std::string id(kOperationA);
  const AppError ambiguous = AppError::recoverable(
      "workflow_operation_ambiguous",
      "More than one Workflow output claims operation '" + id + "'. No new physical run was started.");
  // An existing folder without a result leaves open whether the run took place, so the lookup has
  // to report an error. An empty answer would look like an operation that was not started.
  const AppError no_result = AppError::recoverable(
      "workflow_operation_outcome_ambiguous",
      "Workflow operation '" + id + "' has an output directory but no committed result. No new physical run was "
      "started.");

  // Nothing at all, not even the root.
  auto none = wo::find_workflow_result_by_operation_id(posix_, root(), id);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(*none);

  // Entries that are skipped: a file and a link named for the id, a folder of
  // another id, a folder whose name is not UTF-8.
  const WorkflowRunResult run = run_in(root(), id);
  fs::create_directories(root() / ("1_" + std::string(kOperationB)));
  write_text(root() / ("2_" + id), "not a folder");
  fs::create_directories(root() / "\xff\xfe");
  fs::create_directories(root() / ("\xff_" + std::string(kOperationB)));
  // The link points at a real directory and its name ends in the wanted id. It is skipped only if
  // the entry itself is inspected; following the link would make it count as a run folder.
  fs::create_directory_symlink(root() / ("1_" + std::string(kOperationB)), root() / ("3_" + id));
  none = wo::find_workflow_result_by_operation_id(posix_, root(), id);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(*none);

  // A run folder without its result file.
  fs::create_directories(folder_of(run));
  auto vanished = wo::find_workflow_result_by_operation_id(posix_, root(), id);
  ASSERT_FALSE(vanished);
  EXPECT_EQ(vanished.error(), no_result);

  // Writes into the bare folder from the previous stage, which shows that an existing empty folder
  // is accepted and that the error goes away once the result is there.
  ASSERT_TRUE(wo::write_workflow_result_bundle(posix_, folder_of(run), run));
  auto found = wo::find_workflow_result_by_operation_id(posix_, root(), id);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, run);

  // Two folders claim the id.
  fs::create_directories(root() / ("1800000000000_" + id));
  // The second folder is empty and has another start time. The lookup still reports two claimants
  // and neither returns the good result nor complains about the missing one.
  auto twice = wo::find_workflow_result_by_operation_id(posix_, root(), id);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), ambiguous);
}

TEST_F(RunStorage, LookupWithoutAFolderFollowsTheHistory) {
  const std::string id(kOperationA);
  const WorkflowRunResult run = run_in(root(), id);
  // Only the history entry is written and no bundle, so the lookup finds no folder for the id and
  // has to consult the history.
  ASSERT_TRUE(wo::append_workflow_history(posix_, root(), run));
  // The history names a run folder that is gone.
  auto vanished = wo::find_workflow_result_by_operation_id(posix_, root(), id);
  ASSERT_FALSE(vanished);
  EXPECT_EQ(vanished.error().code, "workflow_operation_outcome_ambiguous");
  // Another id without folder or entry is none.
  auto none = wo::find_workflow_result_by_operation_id(posix_, root(), kOperationB);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(*none);
  // An invalid history is that lookup's error.
  write_text(history_file(), "{}");
  // This id has no run folder, so the answer depends on the history alone. An unreadable history
  // cannot prove absence and must not be reported as none.
  auto blocked = wo::find_workflow_result_by_operation_id(posix_, root(), kOperationB);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, "workflow_history_invalid");
}

// Builds a history item from the full fixture result with its own id and start time. operation_id
// is copied from the stored field because the parameter has already been moved from.
WorkflowRunHistoryItem entry(std::string run_id, std::uint64_t started_at_ms) {
  WorkflowRunResult run = test::full_run_result();
  run.run_id = std::move(run_id);
  run.operation_id = run.run_id;
  run.started_at_ms = started_at_ms;
  return WorkflowRunHistoryItem::from(run);
}

// Keeps the order of the items, so comparing the ids also checks sorting.
std::vector<std::string> run_ids(const std::vector<WorkflowRunHistoryItem>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.run_id);
  return ids;
}

TEST_F(RunStorage, HistoryReadsNewestFiftyWithoutBlankRunIds) {
  std::vector<WorkflowRunHistoryItem> stored;
  // Gives run-0 to run-59 the start times 1000 to 1059, stored oldest first, so the reader has to
  // reverse them.
  for (int i = 0; i < 60; ++i) stored.push_back(entry("run-" + std::to_string(i), 1000 + static_cast<unsigned>(i)));
  // Equal start times keep their file order; blank run ids are dropped.
  stored.push_back(entry("tie-b", 2000));
  // Space, tab and the ideographic space U+3000 count as blank together. The start times 5000 and
  // 6000 would put the blank entries at the top if they were kept.
  stored.push_back(entry(" \t\u3000", 5000));
  stored.push_back(entry("tie-a", 2000));
  stored.push_back(entry("", 6000));
  fs::create_directories(root());
  write_text(history_file(), file_text_of(stored));

  auto history = wo::read_workflow_history(posix_, root());
  ASSERT_TRUE(history) << history.error().message;
  std::vector<std::string> expected = {"tie-b", "tie-a"};
  // The two ties take the first places, then run-59 down to run-12 fill the remaining 48. The
  // blank entries must not use up any of the fifty.
  for (int i = 59; expected.size() < 50; --i) expected.push_back("run-" + std::to_string(i));
  EXPECT_EQ(run_ids(*history), expected);
  // Index 60 is tie-b, the first item stored after the sixty runs; this compares the whole item
  // and not just its id.
  EXPECT_EQ((*history)[0], stored[60]);
}

TEST_F(RunStorage, AppendPutsTheRunFirstReplacingItsEntryWithoutSorting) {
  // No root yet: the append makes it.
  WorkflowRunResult late = test::full_run_result();
  late.run_id = "late";
  late.started_at_ms = 9000;
  ASSERT_TRUE(wo::append_workflow_history(posix_, root(), late));
  // Overwrites the file by hand with a known order, a blank entry and an older entry for the id
  // that is appended next.
  std::vector<WorkflowRunHistoryItem> items = {entry("old", 100), entry(" ", 50), entry("late", 9000)};
  write_text(history_file(), file_text_of(items));

  WorkflowRunResult again = test::full_run_result();
  again.run_id = "late";
  // Starting at 10 makes this the earliest run, so its place in the file differs from its place in
  // a sorted list.
  again.started_at_ms = 10;
  again.overall_status = WorkflowRunStatus::Failed;
  ASSERT_TRUE(wo::append_workflow_history(posix_, root(), again));
  // The file holds the new entry first even though it started earliest; the
  // blank entry and the replaced one are gone.
  const std::vector<WorkflowRunHistoryItem> written = {WorkflowRunHistoryItem::from(again), entry("old", 100)};
  EXPECT_EQ(read_text(history_file()), file_text_of(written));
  auto history = wo::read_workflow_history(posix_, root());
  ASSERT_TRUE(history);
  // Reading sorts by start time, so old at 100 comes before late at 10, the reverse of the order
  // in the file.
  EXPECT_EQ(run_ids(*history), (std::vector<std::string>{"old", "late"}));

  // Fifty entries and one more keep fifty, the oldest in the file dropped.
  std::vector<WorkflowRunHistoryItem> full;
  // Start times fall from 100 for r0 to 51 for r49, so the file is already newest first and has no
  // entry for late.
  for (int i = 0; i < 50; ++i) full.push_back(entry("r" + std::to_string(i), 100 - static_cast<unsigned>(i)));
  write_text(history_file(), file_text_of(full));
  ASSERT_TRUE(wo::append_workflow_history(posix_, root(), again));
  history = wo::read_workflow_history(posix_, root());
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 50u);
  // The append puts late in front and cuts the last entry in the file, r49. Reading then sorts r0
  // to r48 ahead of late, which started at 10. Had the cut gone by start time, late would have
  // been dropped and r49 kept.
  EXPECT_EQ(history->front().run_id, "r0");
  EXPECT_EQ(history->back().run_id, "late");
  EXPECT_EQ((*history)[48].run_id, "r48");
}

TEST_F(RunStorage, InvalidHistoryBlocksEveryAppendAndStaysAsItIs) {
  fs::create_directories(root());
  // The texts are an object instead of a list, an entry with fields missing, a second value after
  // a complete list, and no JSON at all. The third has a valid beginning, so the parser must look
  // at the whole file.
  for (const std::string text : {"{}", "[{\"runId\": \"x\"}]", "[] []", "not json"}) {
    SCOPED_TRACE(text);
    write_text(history_file(), text);
    const auto before = snapshot_tree(root());
    auto appended = wo::append_workflow_history(posix_, root(), test::full_run_result());
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().code, "workflow_history_invalid");
    EXPECT_TRUE(appended.error().message.starts_with("Workflow history '" + display_path(history_file()) +
                                                     "' is invalid and was left unchanged: "))
        << appended.error().message;
    // Replacing the file with a new list would lose whatever could still be recovered from it, so
    // a refused append must leave the tree as it was.
    EXPECT_EQ(snapshot_tree(root()), before);
  }
}

// A failed look at a file or at the root is that check's error, never "not
// there": only ENOENT means absent.
TEST_F(RunStorage, FailedInspectionIsAReadOrLookupErrorNotAbsence) {
  const std::string id(kOperationA);
  const WorkflowRunResult run = run_in(root(), id);
  // Both the bundle and the history entry are in place, so the three calls below succeed without a
  // fault and the injected one is the only cause of failure.
  ASSERT_TRUE(wo::write_workflow_result_bundle(posix_, folder_of(run), run));
  ASSERT_TRUE(wo::append_workflow_history(posix_, root(), run));
  const fs::path folder = folder_of(run);
  const fs::path file = folder / "workflow_run_result.json";
  const std::string cause = "Input/output error (os error 5)";

  struct Case {
    const char* what;
    Fault fault;
    std::function<Checked(FileSystem&)> call;
    AppError expected;
  };
  // The three lambdas drop the value that was read and keep only the error, which gives calls with
  // different result types one signature for the table. Their parameter fs hides the namespace
  // alias of that name.
  auto read_result = [&](FileSystem& fs) -> Checked {
    auto r = wo::read_workflow_result_for_operation(fs, root(), id, folder, file);
    if (!r) return fail(r.error());
    return {};
  };
  auto lookup = [&](FileSystem& fs) -> Checked {
    auto r = wo::find_workflow_result_by_operation_id(fs, root(), id);
    if (!r) return fail(r.error());
    return {};
  };
  auto history = [&](FileSystem& fs) -> Checked {
    auto r = wo::read_workflow_history(fs, root());
    if (!r) return fail(r.error());
    return {};
  };
  // The rows follow the steps of a call: file type, root check, opening the listing, fetching an
  // entry, reading. A failure while fetching an entry has its own wording, "a Workflow output
  // under", while the two earlier root failures share one message.
  const std::vector<Case> cases = {
      {"result file type", Fault{.primitive = Primitive::lstat, .path_pattern = "workflow_run_result.json"},
       read_result,
       AppError::recoverable("workflow_result_read_failed",
                             "Unable to read Workflow result '" + display_path(file) + "': " + cause)},
      {"workflow root", Fault{.primitive = Primitive::stat}, lookup,
       AppError::recoverable("workflow_operation_lookup_failed",
                             "Unable to inspect Workflow outputs '" + display_path(root()) + "': " + cause)},
      {"root listing", Fault{.primitive = Primitive::open_listing}, lookup,
       AppError::recoverable("workflow_operation_lookup_failed",
                             "Unable to inspect Workflow outputs '" + display_path(root()) + "': " + cause)},
      {"root entry", Fault{.primitive = Primitive::next_entry}, lookup,
       AppError::recoverable("workflow_operation_lookup_failed",
                             "Unable to inspect a Workflow output under '" + display_path(root()) + "': " + cause)},
      {"history file type", Fault{.primitive = Primitive::lstat, .path_pattern = "workflow_run_history.json"}, history,
       AppError::recoverable("workflow_history_read_failed",
                             "Unable to read workflow history '" + display_path(history_file()) + "': " + cause)},
      {"history read", Fault{.primitive = Primitive::read}, history,
       AppError::recoverable("workflow_history_read_failed",
                             "Unable to read workflow history '" + display_path(history_file()) + "': " + cause)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = snapshot_tree(root());
    // A new file system per row, so a fault armed for one row cannot reach the next.
    FaultInjectingFileSystem faulty;
    faulty.arm(c.fault);
    auto outcome = c.call(faulty);
    // Shows that the call really reached the armed primitive; without this, a row could pass on an
    // error from another step.
    EXPECT_TRUE(faulty.fired());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.expected);
    EXPECT_EQ(snapshot_tree(root()), before);
    // The same call through the plain file system succeeds afterwards, so the failure came from
    // the fault and left nothing behind that blocks a retry.
    EXPECT_TRUE(c.call(posix_));
  }
}

}  // namespace
}  // namespace orvanel
