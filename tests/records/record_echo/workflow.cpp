/*
 * Registers the workflow run, acknowledgement and reconciliation requests, the run results and the
 * history item.
 */
#include "orvanel/records/workflow.hpp"

#include "registry.hpp"

namespace orvanel {
ORV_ECHO(WorkflowRunRequest);
ORV_ECHO(WorkflowOperationAcknowledgementRequest);
ORV_ECHO(WorkflowOperationReconciliationRequest);
ORV_ECHO(WorkflowStepRunResult);
ORV_ECHO(WorkflowRunResult);
ORV_ECHO(WorkflowRunHistoryItem);
}  // namespace orvanel
