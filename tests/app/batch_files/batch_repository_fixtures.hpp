#pragma once

// A Batch root in a temporary folder, with helpers that lay out active and
// completed Batches the way the repository writes them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "batch_fixtures.hpp"
#include "fault_file_system.hpp"
#include "orvanel/app/batch_files.hpp"
#include "orvanel/app/durable_file.hpp"
#include "orvanel/domain/workflow.hpp"

namespace orvanel::test {

inline std::string pretty_file(const auto& value) { return json::write_pretty(value) + "\n"; }

inline RecipeDocument batch_recipe() {
  RecipeDocument doc;
  doc.schema_version = 1;
  doc.recipe_id = "recipe-1";
  doc.revision = 3;
  doc.software_version = "1.0";
  doc.draft.name = "Bracket check";
  doc.draft.mode = RecipeMode::Mixed;
  return doc;
}

// A whole run result bound to the session's Batch and Recipe.
inline WorkflowRunResult batch_run(const BatchSessionInfo& session, const std::string& id) {
  WorkflowRunResult run = full_run_result();
  run.run_id = id;
  run.operation_id = "op-" + id;
  run.recipe_id = session.recipe_id;
  run.recipe_revision = session.recipe_revision;
  run.configuration_fingerprint = session.configuration_fingerprint;
  run.batch_binding_known = true;
  run.active_batch_id = session.batch_id;
  return run;
}

// Makes the run one of the Batch Recipe, bound to the Batch (or to none).
inline void bind_to_batch_recipe(WorkflowRunResult& run, std::optional<std::string> batch_id) {
  const RecipeDocument recipe = batch_recipe();
  run.recipe_id = recipe.recipe_id;
  run.recipe_revision = recipe.revision;
  run.recipe_name = recipe.draft.name;
  run.recipe_mode = recipe.draft.mode;
  run.configuration_fingerprint = *workflow::workflow_configuration_fingerprint(recipe);
  run.batch_binding_known = true;
  run.active_batch_id = std::move(batch_id);
}

inline BatchLedger read_ledger(const std::filesystem::path& folder) {
  auto ledger = json::read_stream<BatchLedger>(read_text(folder / "batch_ledger.json"));
  EXPECT_TRUE(ledger) << (ledger ? "" : ledger.error().message);
  return ledger ? *ledger : BatchLedger{};
}

// Every projection in the ledger's folder equals a fresh one of the ledger.
inline void expect_batch_files_project(const BatchLedger& ledger) {
  const std::filesystem::path folder(ledger.session.output_folder);
  EXPECT_EQ(read_text(folder / "batch_ledger.json"), pretty_file(ledger));
  EXPECT_EQ(read_text(folder / "batch_session.json"), pretty_file(ledger.session));
  EXPECT_EQ(read_text(folder / "batch_summary.json"), pretty_file(BatchSummaryExport::from(ledger.session)));
  EXPECT_EQ(read_text(folder / "batch_summary.csv"), "\xef\xbb\xbf" + batch_files::summary_csv(ledger.session));
  EXPECT_EQ(read_text(folder / "batch_runs.csv"), "\xef\xbb\xbf" + batch_files::runs_csv(ledger));
  EXPECT_EQ(read_text(folder / "batch_tool_results.csv"), "\xef\xbb\xbf" + *batch_files::tool_results_csv(ledger));
}

class BatchRoot : public ::testing::Test {
 public:
  std::filesystem::path root() const { return folder_.path() / "Batches"; }
  std::filesystem::path marker() const { return root() / "active_batch.json"; }

  // A Batch of two runs started by a repository, left active or ended.
  BatchLedger make_active(const std::string& id, std::uint64_t started_at_ms = 1000) {
    auto repo = batch_files::FileBatchRepository::open(posix_, root());
    auto session = repo.start(id, batch_recipe(), started_at_ms);
    EXPECT_TRUE(session) << (session ? "" : session.error().message);
    if (!session) return {};
    EXPECT_TRUE(repo.add_run(batch_run(*session, id + "-r1")));
    EXPECT_TRUE(repo.add_run(batch_run(*session, id + "-r2")));
    return *repo.active_ledger();
  }
  BatchLedger make_completed(const std::string& id, std::uint64_t started_at_ms = 1000) {
    make_active(id, started_at_ms);
    auto repo = batch_files::FileBatchRepository::open(posix_, root());
    EXPECT_TRUE(repo.end(started_at_ms + 500));
    return read_ledger(root() / id);
  }

  // Every projection equals a fresh one of the ledger.
  void expect_files_project(const BatchLedger& ledger) const { expect_batch_files_project(ledger); }

  TemporaryFolder folder_;
  PosixFileSystem posix_;
};

}  // namespace orvanel::test
