// The JSON forms of the records in workflow.hpp, compiled once for every user.

#include "orvanel/records/workflow.hpp"

namespace orvanel::json {

template struct Codec<WorkflowStepRunResult>;
template struct Codec<WorkflowRunResult>;
template struct Codec<WorkflowRunHistoryItem>;
template struct Codec<WorkflowRunRequest>;
template struct Codec<WorkflowOperationAcknowledgementRequest>;
template struct Codec<WorkflowOperationReconciliationRequest>;
template struct Codec<WorkflowOperationReconciliationReceipt>;
template struct Codec<WorkflowTreeNode>;
template struct Codec<WorkflowTreeResult>;
template struct Codec<WorkflowSetupReadiness>;
template struct Codec<WorkflowOverview>;

}  // namespace orvanel::json
