#pragma once

// The Batch commands of the Run workspace: start and end a Batch, answer the
// panel's state, and show a Batch folder or one of its run folders.
//
// The three transitions and the workspace hold the operation lock (the
// command frame takes it) and replay a pending workflow commit first; the two
// folder commands take only the Batch repository's mutex. Inside a blocking
// step the locks nest as active frame source, workflow commit lock, Batch
// repository.

#include <string>

#include "orvanel/app/commands/frame.hpp"
#include "orvanel/app/commands/reply.hpp"
#include "orvanel/app/tasks/task.hpp"
#include "orvanel/records/batch.hpp"

namespace orvanel::commands::batch {

// The proposal "{started_at_ms}_{recipe name}_{6 hex}", which the repository
// turns into the Batch id with its safe folder token.
std::string batch_id_proposal(std::uint64_t started_at_ms, const std::string& recipe_name);

tasks::Task<Reply> start_batch(Call call, BatchStartRequest request);
// The completed session, or `null` when no Batch was active.
tasks::Task<Reply> end_batch(Call call);
tasks::Task<Reply> get_batch_workspace(Call call);
// `<Batches root>/<batchId>` once the repository accepted the id.
tasks::Task<Reply> open_batch_output(Call call, std::string batch_id);
// The run's folder, checked against `<Pictures>/ORVANEL Studio/WorkflowRuns`
// and the requested run id.
tasks::Task<Reply> open_batch_run_output(Call call, std::string batch_id, std::string run_id);

}  // namespace orvanel::commands::batch
