/*
 * Registers the report receipt, the export requests and the job summary for echoing by name.
 */
#include "orvanel/records/report.hpp"

#include "registry.hpp"

namespace orvanel {
ORV_ECHO(ReportArtifactReceipt);
ORV_ECHO(InspectionReportExportRequest);
ORV_ECHO(ManualMeasurementReportExportRequest);
ORV_ECHO(JobReportExportRequest);
ORV_ECHO(JobWorkflowResultSummary);
}  // namespace orvanel
