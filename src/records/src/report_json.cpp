// The JSON forms of the records in report.hpp, compiled once for every user.

#include "orvanel/records/report.hpp"

namespace orvanel::json {

template struct Codec<ReportArtifactReceipt>;
template struct Codec<InspectionReportExportRequest>;
template struct Codec<ManualMeasurementReportExportRequest>;
template struct Codec<JobWorkflowResultSummary>;
template struct Codec<JobReportExportRequest>;

}  // namespace orvanel::json
