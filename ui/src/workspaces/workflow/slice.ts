// The Run workspace's own items of the root state, with their starting values.
import { sourceText, type UiMessage } from "../../i18n";
import type { RecipeDocument, ReportArtifactReceipt, WorkflowOverview, WorkflowRunHistoryItem } from "../../records";

export const WORKFLOW_MESSAGE_START = sourceText("Load a saved recipe to inspect readiness and run the workflow.");

/** A run whose physical outcome is unknown until an operator reconciles it. */
export interface PendingReconciliation {
  requestedOperationId: string;
  recipe: RecipeDocument;
}

export interface RunSlice {
  overview: WorkflowOverview | null;
  history: WorkflowRunHistoryItem[];
  workflowMessage: UiMessage;
  batchMessage: UiMessage | null;
  reconciliation: PendingReconciliation | null;
  jobReport: ReportArtifactReceipt | null;
  jobReportBusy: boolean;
}

export function initialRunSlice(): RunSlice {
  return {
    overview: null,
    history: [],
    workflowMessage: WORKFLOW_MESSAGE_START,
    batchMessage: null,
    reconciliation: null,
    jobReport: null,
    jobReportBusy: false,
  };
}
