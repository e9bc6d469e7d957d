// The Run workspace's actions: refresh, the debounced overview, running and
// recovering a durable workflow operation on the pending operations store,
// reconciling an ambiguous outcome, the Batch and the unified job report.
import { describeError, errorCode, isAlreadyReconciled, isBatchBindingFault, isOutcomeAmbiguous, makeMessage, sourceText } from "../../i18n";
import type { UiMessage } from "../../i18n";
import type { RecipeDocument, WorkflowOverview, WorkflowRunResult } from "../../records";
import { writeRecipeDocument } from "../../records";
import {
  writeBatchStartRequest,
  writeJobReportExportRequest,
  writeWorkflowOperationAcknowledgementRequest,
  writeWorkflowOperationReconciliationRequest,
  writeWorkflowRunRequest,
} from "../../records/workflowRequests";
import type { StationContext, StationState } from "./context";
import { upperWord } from "./rules";

export const NO_RECIPE_FOR_RUN = sourceText("Load a saved recipe before running the workflow.");
export const READINESS_MESSAGE = sourceText("{status} · {summary}");
export const WAIT_FOR_FRAME = sourceText("Wait for the resumed live frame before running Workflow.");
export const LOAD_AND_SAVE = sourceText("Load and save a recipe before running.");
export const SAVE_BEFORE_RUN = sourceText("Save the current recipe changes before running Workflow.");
export const PREPARING = sourceText("Preparing Workflow operation…");
export const CHECKING_PENDING = sourceText("Checking the pending Workflow result; no new inspection is being started…");
export const RUNNING = sourceText("Running Validate → Preview → Capture → branches → Save…");
export const NO_FRESH_OPERATION = sourceText("Workflow could not reserve a fresh operation. No new inspection was started.");
export const RECOVERED_MESSAGE = sourceText(
  "Recovered a previous Workflow result; no new inspection ran. Review it, then run the current Recipe again. · {path}",
);
export const CHANGED_DURING_RUN = sourceText(
  "Workflow completed using the saved Recipe; changes made during the run were not included. Review the result before running again. · {path}",
);
export const RUN_DONE = sourceText("Workflow {status} · Steps: {count} · {path}");
export const NOTHING_RECOVERED = sourceText(
  "No saved result was found for the pending run. Nothing was recovered or newly inspected. You can start a new run when ready.",
);
export const RECONCILED_ACKNOWLEDGED = sourceText(
  "The reconciled retry identifier was acknowledged. Run again only if a new physical inspection is required.",
);
export const COMMITTED_ACKNOWLEDGED = sourceText(
  "The committed retry identifier was acknowledged. Run again to start a new physical inspection for the current Batch context.",
);
export const ACK_FAILED = sourceText(
  "{text} Caller acknowledgement could not be completed: {reason}. No new physical inspection can start until acknowledgement succeeds.",
);
export const ACK_STATE_UNAVAILABLE = sourceText("acknowledgement state is unavailable");
export const WITH_SUFFIX = sourceText("{text} {suffix}");
export const AMBIGUOUS = sourceText("{reason} Check the physical outcome, then choose Reconcile unresolved outcome before another run.");
export const RECONCILED = sourceText(
  "Workflow operation {operationId} was explicitly reconciled at {time}. Run Workflow again only if a new physical inspection is required.",
);
export const LOAD_AND_SAVE_BATCH = sourceText("Load and save a recipe before starting a batch.");
export const STARTING_BATCH = sourceText("Starting batch…");
export const BATCH_ACTIVE = sourceText("Batch {batchId} is active.");
export const COMPLETING_BATCH = sourceText("Completing batch…");
export const BATCH_COMPLETED = sourceText("Batch {batchId} completed with {passRate}% pass rate.");
export const NO_ACTIVE_BATCH = sourceText("No active batch.");
export const BATCH_BLOCKED = sourceText(
  "A previous Workflow run needs recovery before changing the Batch. Load the Recipe used for that run, then choose Recover pending run below.",
);
export const OPENED_BATCH = sourceText("Opened output for {batchId}.");
export const OPENED_BATCH_RUN = sourceText("Opened batch run {runId}.");
export const OPENED_RUN = sourceText("Opened output for workflow run {runId}.");
export const JOB_RECOVERED = sourceText(
  "A recovered Workflow result cannot be combined with current workspace results. Run the current Recipe before exporting a Job Report.",
);
export const JOB_STALE = sourceText(
  "The latest Workflow result belongs to an older setup. Run the current Recipe before exporting a Job Report.",
);
export const JOB_NOTHING = sourceText("Run Inspection, Manual Measurement, Auto Measurement, or Workflow before exporting a Job Report.");
export const JOB_EXPORTING = sourceText("Exporting unified Job Report…");
export const JOB_EXPORTED = sourceText("Unified Job Report exported · {path}");
export const AD_HOC_JOB = sourceText("Ad hoc Job");

/** The core reads the overview, the check and the preview of a whole Recipe document. */
export function overviewOf(context: StationContext, recipe: RecipeDocument, latestResultIsStale: boolean): Promise<WorkflowOverview> {
  return context.gateway.getWorkflowOverview(writeRecipeDocument(recipe), latestResultIsStale);
}

function readinessMessage(overview: WorkflowOverview): UiMessage {
  return makeMessage(READINESS_MESSAGE, {
    status: makeMessage(upperWord(overview.readiness.status)),
    summary: makeMessage(overview.readiness.summary),
  });
}

function fail(context: StationContext, error: unknown, field: "workflowMessage" | "batchMessage"): void {
  const text = describeError(error);
  context.update(field === "workflowMessage" ? { errorLine: text, workflowMessage: text } : { errorLine: text, batchMessage: text });
}

/** Entering Run from the rail, and "Refresh readiness". */
export async function refreshRun(context: StationContext): Promise<void> {
  const { refs } = context;
  if (refs.runInFlight) return;
  const runsAtStart = runStarts.get(refs) ?? 0;
  const runStarted = () => refs.runInFlight || (runStarts.get(refs) ?? 0) !== runsAtStart;
  const release = context.holdToken("workflowTokens");
  context.update({ errorLine: null });
  try {
    const [history, batchWorkspace] = await Promise.all([
      context.gateway.listWorkflowRunHistory(),
      context.gateway.getBatchWorkspace(),
    ]);
    if (runStarted()) return;
    context.update({ batchWorkspace });
    const recipe = context.current().currentRecipe;
    if (recipe) {
      const overview = await overviewOf(context, recipe, context.derived().resultIsStale);
      if (runStarted()) return;
      context.update({ overview, history, workflowMessage: readinessMessage(overview) });
    } else {
      context.update({ overview: null, history, workflowMessage: NO_RECIPE_FOR_RUN });
    }
  } catch (error) {
    if (!runStarted()) fail(context, error, "workflowMessage");
  } finally {
    release();
  }
}

const runStarts = new WeakMap<object, number>();

export const OVERVIEW_DEBOUNCE_MS = 150;

/**
 * The debounced overview. `note` is called on every change of the workspace,
 * the current Recipe, `resultIsStale` or the setup fingerprint; 150 ms after
 * the last one, while Run is shown with a Recipe loaded, the overview is
 * asked. An answer after a newer change, or after leaving Run, is ignored.
 */
export function createOverviewScheduler(context: StationContext) {
  let cancel: (() => void) | null = null;
  return {
    note(): void {
      context.refs.overviewChange += 1;
      cancel?.();
      cancel = null;
      const state = context.current();
      if (state.workspace !== "workflow" || !state.currentRecipe) return;
      const change = context.refs.overviewChange;
      cancel = context.setTimer(() => {
        cancel = null;
        void askOverview(context, change);
      }, OVERVIEW_DEBOUNCE_MS);
    },
    dispose(): void {
      cancel?.();
      cancel = null;
    },
  };
}

async function askOverview(context: StationContext, change: number): Promise<void> {
  const state = context.current();
  const recipe = state.currentRecipe;
  if (!recipe || state.workspace !== "workflow") return;
  const current = () => context.refs.overviewChange === change && context.current().workspace === "workflow";
  try {
    const overview = await overviewOf(context, recipe, context.derived().resultIsStale);
    if (current()) context.update({ overview });
  } catch (error) {
    if (current()) context.update({ errorLine: describeError(error) });
  }
}

/** Run current Recipe (recover false) and Recover pending run (recover true). */
export async function runWorkflow(context: StationContext, recover: boolean): Promise<void> {
  const { refs, gateway, pending } = context;
  const state = context.current();
  const derived = context.derived();
  if (!recover && !derived.currentFrameReady) {
    context.update({ workflowMessage: WAIT_FOR_FRAME });
    return;
  }
  const recipe = state.currentRecipe;
  if (!recipe) {
    context.update({ workflowMessage: LOAD_AND_SAVE });
    return;
  }
  if (!recover && derived.recipeDirty) {
    context.update({ workflowMessage: SAVE_BEFORE_RUN });
    return;
  }
  const fingerprint = context.fingerprint();
  const generation = context.counters.setupGeneration;
  refs.runInFlight = true;
  runStarts.set(refs, (runStarts.get(refs) ?? 0) + 1);
  const release = context.holdToken("workflowTokens");
  context.update({ errorLine: null, workflowMessage: PREPARING });
  let reservedId: string | null = null;
  let recoverOnly = recover;
  try {
    const reservation = await pending.reserveWorkflowOperation(recipe);
    reservedId = reservation.operationId;
    recoverOnly = recover || reservation.reused;
    context.update({ workflowMessage: recoverOnly ? CHECKING_PENDING : RUNNING });
    let result: WorkflowRunResult;
    try {
      result = await gateway.runWorkflow(writeWorkflowRunRequest({ operationId: reservedId, recipe, recoverOnly }));
    } catch (error) {
      if (recover || !recoverOnly || errorCode(error) !== "workflow_result_not_committed") throw error;
      // The reused id never produced a saved result: run once more on a fresh one.
      await pending.releaseWorkflowOperation(reservedId);
      reservedId = null;
      const again = await pending.reserveWorkflowOperation(recipe);
      if (again.reused) {
        reservedId = again.operationId;
        throw new Error(NO_FRESH_OPERATION);
      }
      reservedId = again.operationId;
      recoverOnly = false;
      context.update({ workflowMessage: RUNNING });
      result = await gateway.runWorkflow(writeWorkflowRunRequest({ operationId: reservedId, recipe, recoverOnly: false }));
    }
    const sentId = reservedId;
    const changedDuringRun =
      context.derived().recipeDirty || context.fingerprint() !== fingerprint || context.counters.setupGeneration !== generation;
    const sameRecipe = result.recipeId === recipe.recipeId && result.recipeRevision === recipe.revision;
    const recovered = recoverOnly || result.operationId !== sentId || !sameRecipe;
    const patch: Partial<StationState> = { workflowResult: result, workflowResultRecovered: recovered };
    if (!changedDuringRun && !recovered) {
      if (result.inspectionResult) patch.referenceResult = result.inspectionResult;
      if (result.autoMeasurementResult) patch.autoResult = result.autoMeasurementResult;
    }
    context.update(patch);
    const [overview, history, batchWorkspace] = await Promise.all([
      overviewOf(context, recipe, changedDuringRun),
      gateway.listWorkflowRunHistory(),
      gateway.getBatchWorkspace(),
    ]);
    context.update({ overview, history, batchWorkspace });
    await pending.releaseWorkflowOperation(sentId);
    reservedId = null;
    if (result.operationId !== sentId) await pending.releaseWorkflowOperation(result.operationId);
    await gateway.acknowledgeWorkflowOperation(
      writeWorkflowOperationAcknowledgementRequest({ operationId: result.operationId, recipe: context.current().currentRecipe ?? recipe }),
    );
    const path = result.outputFolder;
    context.update({
      batchRecoveryNeeded: false,
      reconciliation: null,
      workflowMessage: recovered
        ? makeMessage(RECOVERED_MESSAGE, { path })
        : changedDuringRun
          ? makeMessage(CHANGED_DURING_RUN, { path })
          : makeMessage(RUN_DONE, { status: makeMessage(upperWord(result.overallStatus)), count: result.stepResults.length, path }),
    });
  } catch (error) {
    await runFailure(context, error, reservedId, recoverOnly, recipe);
  } finally {
    refs.runInFlight = false;
    release();
  }
}

async function runFailure(
  context: StationContext,
  error: unknown,
  reservedId: string | null,
  recoverOnly: boolean,
  recipe: RecipeDocument,
): Promise<void> {
  const code = errorCode(error);
  if (recoverOnly && reservedId != null && code === "workflow_result_not_committed") {
    try {
      await context.pending.releaseWorkflowOperation(reservedId);
      context.update({ batchRecoveryNeeded: false, workflowMessage: NOTHING_RECOVERED });
      return;
    } catch {
      // The id stays recorded; the failure is shown below.
    }
  }
  if (isOutcomeAmbiguous(error) && reservedId != null) {
    context.update({ reconciliation: { requestedOperationId: reservedId, recipe } });
  }
  let text: UiMessage = describeError(error);
  if ((isBatchBindingFault(error) || isAlreadyReconciled(error)) && reservedId != null) {
    let ackError: unknown = null;
    let acknowledged = false;
    try {
      await context.pending.releaseWorkflowOperation(reservedId);
      await context.gateway.acknowledgeWorkflowOperation(
        writeWorkflowOperationAcknowledgementRequest({ operationId: reservedId, recipe }),
      );
      acknowledged = true;
    } catch (failure) {
      ackError = failure;
    }
    text = acknowledged
      ? makeMessage(WITH_SUFFIX, {
          text: makeMessage(describeError(error)),
          suffix: makeMessage(isAlreadyReconciled(error) ? RECONCILED_ACKNOWLEDGED : COMMITTED_ACKNOWLEDGED),
        })
      : makeMessage(ACK_FAILED, {
          text: makeMessage(describeError(error)),
          reason: makeMessage(ackError == null ? ACK_STATE_UNAVAILABLE : describeError(ackError)),
        });
  }
  const message: UiMessage = isOutcomeAmbiguous(error)
    ? makeMessage(AMBIGUOUS, { reason: typeof text === "string" ? makeMessage(text) : text })
    : text;
  context.update({ errorLine: message, workflowMessage: message });
}

/** The locale's full date and time. */
export function fullDateTime(milliseconds: number, locale: string): string {
  return new Intl.DateTimeFormat(locale, { dateStyle: "full", timeStyle: "medium" }).format(new Date(milliseconds));
}

/** Reconcile unresolved outcome. */
export async function reconcile(context: StationContext): Promise<void> {
  const pendingReconciliation = context.current().reconciliation;
  if (!pendingReconciliation) return;
  const release = context.holdToken("workflowTokens");
  context.update({ errorLine: null });
  try {
    const { requestedOperationId, recipe } = pendingReconciliation;
    const receipt = await context.gateway.reconcileWorkflowOperation(
      writeWorkflowOperationReconciliationRequest({ operationId: requestedOperationId, recipe }),
    );
    await context.pending.releaseWorkflowOperation(requestedOperationId);
    if (receipt.operationId !== requestedOperationId) await context.pending.releaseWorkflowOperation(receipt.operationId);
    await context.gateway.acknowledgeWorkflowOperation(
      writeWorkflowOperationAcknowledgementRequest({ operationId: receipt.operationId, recipe }),
    );
    context.update({
      reconciliation: null,
      workflowMessage: makeMessage(RECONCILED, {
        operationId: receipt.operationId,
        time: fullDateTime(receipt.reconciledAtMs, context.locale()),
      }),
    });
  } catch (error) {
    fail(context, error, "workflowMessage");
  } finally {
    release();
  }
}

function batchFailure(context: StationContext, error: unknown): void {
  if (errorCode(error) === "workflow_operation_blocks_batch_transition") {
    context.update({ errorLine: BATCH_BLOCKED, batchMessage: BATCH_BLOCKED, batchRecoveryNeeded: true });
  } else {
    fail(context, error, "batchMessage");
  }
}

export async function startBatch(context: StationContext): Promise<void> {
  const recipe = context.current().currentRecipe;
  if (!recipe || context.derived().recipeDirty) {
    context.update({ batchMessage: LOAD_AND_SAVE_BATCH });
    return;
  }
  context.update({ batchBusy: true, errorLine: null, batchMessage: STARTING_BATCH });
  try {
    const started = await context.gateway.startBatch(writeBatchStartRequest({ recipe }));
    context.update({ batchRecoveryNeeded: false });
    const batchWorkspace = await context.gateway.getBatchWorkspace();
    context.update({ batchWorkspace, batchMessage: makeMessage(BATCH_ACTIVE, { batchId: started.batchId }) });
  } catch (error) {
    batchFailure(context, error);
  } finally {
    context.update({ batchBusy: false });
  }
}

export async function endBatch(context: StationContext): Promise<void> {
  context.update({ batchBusy: true, errorLine: null, batchMessage: COMPLETING_BATCH });
  try {
    const ended = await context.gateway.endBatch();
    context.update({ batchRecoveryNeeded: false });
    const batchWorkspace = await context.gateway.getBatchWorkspace();
    context.update({
      batchWorkspace,
      batchMessage: ended
        ? makeMessage(BATCH_COMPLETED, { batchId: ended.batchId, passRate: ended.passRate.toFixed(1) })
        : NO_ACTIVE_BATCH,
    });
  } catch (error) {
    batchFailure(context, error);
  } finally {
    context.update({ batchBusy: false });
  }
}

export async function openBatch(context: StationContext, batchId: string): Promise<void> {
  context.update({ batchBusy: true });
  try {
    await context.gateway.openBatchOutput(batchId);
    context.update({ batchMessage: makeMessage(OPENED_BATCH, { batchId }) });
  } catch (error) {
    fail(context, error, "batchMessage");
  } finally {
    context.update({ batchBusy: false });
  }
}

export async function openBatchRun(context: StationContext, batchId: string, runId: string): Promise<void> {
  context.update({ batchBusy: true });
  try {
    await context.gateway.openBatchRunOutput(batchId, runId);
    context.update({ batchMessage: makeMessage(OPENED_BATCH_RUN, { runId }) });
  } catch (error) {
    fail(context, error, "batchMessage");
  } finally {
    context.update({ batchBusy: false });
  }
}

export async function openWorkflowRun(context: StationContext, runId: string): Promise<void> {
  const release = context.holdToken("workflowTokens");
  try {
    await context.gateway.openWorkflowRunOutput(runId);
    context.update({ workflowMessage: makeMessage(OPENED_RUN, { runId }) });
  } catch (error) {
    fail(context, error, "workflowMessage");
  } finally {
    release();
  }
}

/** The job report's name: the Project's, the typed Project name, the Recipe's, else "Ad hoc Job". */
export function jobProjectName(projectName: string | undefined, projectField: string, recipeName: string | undefined): string {
  for (const candidate of [projectName, projectField.trim(), recipeName]) {
    if (candidate != null && candidate !== "") return candidate;
  }
  return AD_HOC_JOB;
}

export async function exportJobReport(context: StationContext): Promise<void> {
  const state = context.current();
  const derived = context.derived();
  if (derived.resultIsStale || derived.resultRecovered) {
    context.update({ workflowMessage: derived.resultRecovered ? JOB_RECOVERED : JOB_STALE });
    return;
  }
  if (!state.referenceResult && state.manualMeasurementResults.length === 0 && !state.autoResult && !state.workflowResult) {
    context.update({ workflowMessage: JOB_NOTHING });
    return;
  }
  const generation = context.counters.setupGeneration;
  context.update({ jobReportBusy: true, errorLine: null, workflowMessage: JOB_EXPORTING });
  const result = state.workflowResult;
  try {
    const receipt = await context.gateway.exportJobReport(
      writeJobReportExportRequest({
        projectName: jobProjectName(state.currentProject?.draft.name, state.projectName, state.currentRecipe?.draft.name),
        frameSource: derived.frameSourceLabel,
        inspectionResult: state.referenceResult,
        manualMeasurementResults: state.manualMeasurementResults,
        autoMeasurementResult: state.autoResult,
        workflowResult: result
          ? {
              runId: result.runId,
              recipeName: result.recipeName,
              overallStatus: result.overallStatus,
              outputFolder: result.outputFolder,
              reportId: result.reportArtifacts?.reportId ?? null,
            }
          : null,
        inspectionArtifacts: state.inspectionReport,
        manualMeasurementArtifacts: state.measurementReport,
        includePdf: true,
        includeCsv: true,
      }),
    );
    if (context.counters.setupGeneration === generation) {
      context.update({ jobReport: receipt, workflowMessage: makeMessage(JOB_EXPORTED, { path: receipt.outputFolder }) });
    }
  } catch (error) {
    if (context.counters.setupGeneration === generation) fail(context, error, "workflowMessage");
  } finally {
    context.update({ jobReportBusy: false });
  }
}

