// Canonical writers of the requests the Run workspace sends. Keys in the order
// the core declares them; the Recipe document goes through its own writer,
// while results the core answered (inspection, measurement and automatic
// results, report receipts) go back exactly as they were received.
import type {
  BatchStartRequest,
  JobReportExportRequest,
  JobWorkflowResultSummary,
  WorkflowOperationAcknowledgementRequest,
  WorkflowOperationReconciliationRequest,
  WorkflowRunRequest,
} from "./types";
import { writeRecipeDocument } from "./writers";

export function writeWorkflowRunRequest(value: WorkflowRunRequest): WorkflowRunRequest {
  return { operationId: value.operationId, recipe: writeRecipeDocument(value.recipe), recoverOnly: value.recoverOnly };
}

export function writeWorkflowOperationAcknowledgementRequest(
  value: WorkflowOperationAcknowledgementRequest,
): WorkflowOperationAcknowledgementRequest {
  return { operationId: value.operationId, recipe: writeRecipeDocument(value.recipe) };
}

export function writeWorkflowOperationReconciliationRequest(
  value: WorkflowOperationReconciliationRequest,
): WorkflowOperationReconciliationRequest {
  return { operationId: value.operationId, recipe: writeRecipeDocument(value.recipe) };
}

export function writeBatchStartRequest(value: BatchStartRequest): BatchStartRequest {
  return { recipe: writeRecipeDocument(value.recipe) };
}

export function writeJobWorkflowResultSummary(value: JobWorkflowResultSummary): JobWorkflowResultSummary {
  return {
    runId: value.runId,
    recipeName: value.recipeName,
    overallStatus: value.overallStatus,
    outputFolder: value.outputFolder,
    reportId: value.reportId ?? null,
  };
}

export function writeJobReportExportRequest(value: JobReportExportRequest): JobReportExportRequest {
  return {
    projectName: value.projectName,
    frameSource: value.frameSource,
    inspectionResult: value.inspectionResult ?? null,
    manualMeasurementResults: [...value.manualMeasurementResults],
    autoMeasurementResult: value.autoMeasurementResult ?? null,
    workflowResult: value.workflowResult == null ? null : writeJobWorkflowResultSummary(value.workflowResult),
    inspectionArtifacts: value.inspectionArtifacts ?? null,
    manualMeasurementArtifacts: value.manualMeasurementArtifacts ?? null,
    includePdf: value.includePdf,
    includeCsv: value.includeCsv,
  };
}
