// Records read from a command argument: the value tree the shell hands over,
// borrowed (and owned, which must read the same). The first input byte picks
// the record type.

#include "check.hpp"
#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/batch.hpp"
#include "orvanel/records/common.hpp"
#include "orvanel/records/measurement.hpp"
#include "orvanel/records/project.hpp"
#include "orvanel/records/recipe.hpp"
#include "orvanel/records/reference_inspection.hpp"
#include "orvanel/records/report.hpp"
#include "orvanel/records/roi.hpp"
#include "orvanel/records/workflow.hpp"

namespace {
using namespace orvanel;

// A new command argument record is one more line here, always at the end
// (the index of an entry is the first byte of its kept inputs).
constexpr fuzz::Entry kCommandRecords[] = {
    ORV_FUZZ_RECORD(WorkflowRunRequest),
    ORV_FUZZ_RECORD(WorkflowOperationAcknowledgementRequest),
    ORV_FUZZ_RECORD(WorkflowOperationReconciliationRequest),
    ORV_FUZZ_RECORD(BatchStartRequest),
    ORV_FUZZ_RECORD(InspectionReportExportRequest),
    ORV_FUZZ_RECORD(ManualMeasurementReportExportRequest),
    ORV_FUZZ_RECORD(JobReportExportRequest),
    ORV_FUZZ_RECORD(AutoMeasurementRunRequest),
    ORV_FUZZ_RECORD(AutoMeasurementRepeatabilityRequest),
    ORV_FUZZ_RECORD(AutoMeasurementEdgePreviewRequest),
    ORV_FUZZ_RECORD(AutoMeasurementExportRequest),
    ORV_FUZZ_RECORD(ReferenceInspectionRequest),
    ORV_FUZZ_RECORD(CalibrationRequest),
    ORV_FUZZ_RECORD(ManualMeasurementEvaluationRequest),
    ORV_FUZZ_RECORD(CameraRequest),
    ORV_FUZZ_RECORD(CameraControlUpdate),
    ORV_FUZZ_RECORD(ReferenceCaptureRequest),
    ORV_FUZZ_RECORD(RoiFrameSizeUpdateRequest),
    ORV_FUZZ_RECORD(ProjectSaveRequest),
    ORV_FUZZ_RECORD(RecipeSaveRequest),
};

}  // namespace

ORV_FUZZ_DISPATCH(kCommandRecords)
