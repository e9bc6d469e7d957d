/*
 * Registers two batch types declared under app rather than records.
 */
#include "orvanel/app/batch_files.hpp"

#include "registry.hpp"

namespace orvanel {
ORV_ECHO(BatchLedger);
ORV_ECHO(BatchSummaryExport);
}  // namespace orvanel
