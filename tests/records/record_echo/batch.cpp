/*
 * Makes the batch request, session and item types selectable by name.
 */
#include "orvanel/records/batch.hpp"

#include "registry.hpp"

namespace orvanel {
ORV_ECHO(BatchStartRequest);
ORV_ECHO(BatchSessionInfo);
ORV_ECHO(BatchRunItem);
ORV_ECHO(BatchAutoMeasurementSummary);
}  // namespace orvanel
