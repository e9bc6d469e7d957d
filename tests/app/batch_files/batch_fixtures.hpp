#pragma once

// Batch ledgers for the Batch file tests: whole run results bound to the
// Batch, run items and statistics derived by the Batch rules.

#include <filesystem>
#include <string>

#include "orvanel/app/batch_files.hpp"
#include "orvanel/domain/batch.hpp"
#include "workflow_fixtures.hpp"

namespace orvanel::test {

// The full run result, renamed and bound to the Batch.
inline WorkflowRunResult bound_run(const std::string& run_id, const std::string& batch_id) {
  WorkflowRunResult run = full_run_result();
  run.run_id = run_id;
  run.operation_id = "op-" + run_id;
  run.active_batch_id = batch_id;
  return run;
}

// A session of root/batch_id (the sample session, without runs) and the
// given runs, active or completed.
inline BatchLedger ledger_with(const std::filesystem::path& root, const std::string& batch_id,
                               std::vector<WorkflowRunResult> runs, bool completed = true) {
  BatchLedger ledger;
  ledger.session = sample_batch_session();
  ledger.session.batch_id = batch_id;
  ledger.session.output_folder = (root / batch_id).string();
  ledger.session.run_items.clear();
  for (const auto& run : runs) ledger.session.run_items.push_back(batch::workflow_run_item(run));
  batch::recalculate_batch_statistics(ledger.session);
  if (!completed) {
    ledger.session.status = BatchSessionStatus::Active;
    ledger.session.finished_at_ms.reset();
  }
  ledger.runs = std::move(runs);
  return ledger;
}

inline BatchLedger two_run_ledger(const std::filesystem::path& root, const std::string& batch_id = "batch-7") {
  return ledger_with(root, batch_id, {bound_run("run-1", batch_id), bound_run("run-2", batch_id)});
}

}  // namespace orvanel::test
