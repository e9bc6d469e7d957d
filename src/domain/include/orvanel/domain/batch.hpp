#pragma once

// Batch rules: a session bound to one saved Recipe configuration, the runs
// it accepts, and its statistics, which are always recomputed from all of
// its run items. Counts and sums saturate at the largest 32-bit count.

#include <cstdint>
#include <string>
#include <vector>

#include "orvanel/domain/expected.hpp"
#include "orvanel/records/batch.hpp"
#include "orvanel/records/recipe.hpp"
#include "orvanel/records/workflow.hpp"

namespace orvanel::batch {

// A new active session bound to the Recipe's id, revision and configuration
// fingerprint.
Expected<BatchSessionInfo> start_batch_session(std::string batch_id, RecipeDocument recipe,
                                               std::uint64_t started_at_ms, std::string output_folder);

// True when the run was appended and the statistics recomputed; false for a
// completed session or a run it already holds. The session changes only when
// the answer is true.
Expected<bool> add_workflow_run(BatchSessionInfo& session, const WorkflowRunResult& run);

// The short run entry of a run result.
BatchRunItem workflow_run_item(const WorkflowRunResult& run);

// The counts, pass rate and auto-measurement summary from all run items.
void recalculate_batch_statistics(BatchSessionInfo& session);

BatchAutoMeasurementSummary auto_measurement_summary(const std::vector<BatchRunItem>& items);

}  // namespace orvanel::batch
