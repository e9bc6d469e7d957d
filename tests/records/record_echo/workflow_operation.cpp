#include "orvanel/app/workflow_operation.hpp"

#include "registry.hpp"

namespace orvanel::workflow_operation {
ORV_ECHO(WorkflowOperationPhase);
ORV_ECHO(WorkflowOperationIntent);
}  // namespace orvanel::workflow_operation
