// Records read back from files: the workflow run files, the run history and
// the Batch session on the streaming reader (over bytes and over a file), the
// Project and Recipe documents on the owned value tree the document storage
// reads them from. The first input byte picks the record type.

#include <vector>

#include "check.hpp"
#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/batch.hpp"
#include "orvanel/records/project.hpp"
#include "orvanel/records/recipe.hpp"
#include "orvanel/records/reference_inspection.hpp"
#include "orvanel/records/report.hpp"
#include "orvanel/records/workflow.hpp"

namespace {
using namespace orvanel;

// A new record read from a file is one more line here, always at the end
// (the index of an entry is the first byte of its kept inputs).
constexpr fuzz::Entry kFileRecords[] = {
    ORV_FUZZ_RECORD(WorkflowRunResult),
    ORV_FUZZ_RECORD(std::vector<WorkflowRunHistoryItem>),
    ORV_FUZZ_RECORD(BatchSessionInfo),
    ORV_FUZZ_RECORD(ReportArtifactReceipt),
    ORV_FUZZ_RECORD(ProjectDocument),
    ORV_FUZZ_RECORD(RecipeDocument),
    ORV_FUZZ_RECORD(ReferenceInspectionResult),
    ORV_FUZZ_RECORD(AutoMeasurementBatchResult),
};

}  // namespace

ORV_FUZZ_DISPATCH(kFileRecords)
