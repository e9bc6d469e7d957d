/*
 * Registers the reference inspection decision, request and results, each echoed under its own
 * name.
 */
#include "orvanel/records/reference_inspection.hpp"

#include "registry.hpp"

namespace orvanel {
ORV_ECHO(ReferenceInspectionDecision);
ORV_ECHO(ReferenceInspectionRequest);
ORV_ECHO(ReferenceRoiInspectionResult);
ORV_ECHO(ReferenceInspectionResult);
}  // namespace orvanel
