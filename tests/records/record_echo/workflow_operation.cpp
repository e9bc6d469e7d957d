/*
 * Registers types from a nested namespace; their map keys still carry no namespace prefix.
 */
#include "orvanel/app/workflow_operation.hpp"

#include "registry.hpp"

namespace orvanel::workflow_operation {
ORV_ECHO(WorkflowOperationPhase);
ORV_ECHO(WorkflowOperationIntent);
ORV_ECHO(WorkflowCommitJournal);
}  // namespace orvanel::workflow_operation
