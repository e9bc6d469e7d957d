import { WorkspaceStatusCard } from "../../app/WorkspaceStatusCard";
import { useFrame } from "../../app/frameContext";
import { sourceText, useLocale } from "../../i18n";
import type { InspectorProps, WorkspaceDefinition } from "../types";
import { stationStateOf } from "./context";
import { endBatch, exportJobReport, openBatch, openBatchRun, openWorkflowRun, reconcile, refreshRun, runWorkflow, startBatch } from "./handlers";
import { runStatusCard } from "./rules";
import { RunStationPanel } from "./RunStationPanel";
import { useStation } from "./stationHandlers";
import { stationContextOf } from "./stationHandlers";

export const RUN_PREVIEW_HINT = sourceText("Workflow uses the current frame without changing the setup");
export const RUN_PREVIEW_LABEL = sourceText("Live workflow preview.");

function RunInspector({ state: root }: InspectorProps) {
  const context = useStation();
  const frame = useFrame();
  const state = stationStateOf(root);
  const derived = context.derived();
  const recipe = state.currentRecipe;
  return (
    <RunStationPanel
      overview={state.overview}
      result={state.workflowResult}
      resultIsStale={derived.resultIsStale}
      resultRecovered={derived.resultRecovered}
      history={state.history}
      batchWorkspace={state.batchWorkspace}
      recipeDirty={derived.recipeDirty}
      workflowBusy={derived.workflowBusy || derived.documentBusy}
      currentFrameReady={derived.currentFrameReady}
      batchBusy={state.batchBusy || derived.documentBusy}
      currentRecipeAvailable={recipe != null}
      currentRecipeId={recipe?.recipeId ?? null}
      savedRecipeHasManualDefinitions={(recipe?.draft.manualMeasurement.measurements.length ?? 0) > 0}
      manualMeasurementResults={state.manualMeasurementResults}
      reconciliationOperationId={state.reconciliation?.requestedOperationId ?? null}
      workflowMessage={state.workflowMessage}
      batchMessage={state.batchMessage}
      batchRecoveryNeeded={state.batchRecoveryNeeded}
      jobReport={state.jobReport}
      jobReportBusy={state.jobReportBusy || derived.documentBusy}
      onRun={() => void runWorkflow(context, false)}
      onRecoverPendingRun={() => void runWorkflow(context, true)}
      onRefresh={() => void refreshRun(context)}
      onReconcile={() => void reconcile(context)}
      onStartBatch={() => void startBatch(context)}
      onEndBatch={() => void endBatch(context)}
      onOpenBatch={(batchId) => void openBatch(context, batchId)}
      onOpenBatchRun={(batchId, runId) => void openBatchRun(context, batchId, runId)}
      onOpenWorkflowRun={(runId) => void openWorkflowRun(context, runId)}
      onExportJobReport={() => void exportJobReport(context)}
      onOpenJobReport={() => {
        const receipt = context.current().jobReport;
        if (receipt) void frame.openReportFolder("job", receipt);
      }}
    />
  );
}

function RunStatusCard({ state: root }: InspectorProps) {
  const context = useStation();
  const { t } = useLocale();
  const state = stationStateOf(root);
  const derived = context.derived();
  const card = runStatusCard({ result: state.workflowResult, stale: derived.resultIsStale, recovered: derived.resultRecovered });
  const activeBatch = derived.activeBatch;
  return (
    <WorkspaceStatusCard
      title={sourceText("RUN STATUS")}
      state={card.state}
      resultLabel={card.label}
      message={card.message}
      metrics={[
        { label: sourceText("Recipe"), value: state.currentRecipe?.draft.name ?? t("Not loaded") },
        { label: sourceText("Active batch"), value: activeBatch?.recipeName ?? t("None") },
        { label: sourceText("Recent runs"), value: String(state.history.length) },
        { label: sourceText("Last run"), value: state.workflowResult?.runId ?? t("Not run") },
      ]}
    />
  );
}

/** The Run workspace as the frame shows it once the station context is provided. */
export const runWorkspace: WorkspaceDefinition = {
  id: "workflow",
  group: "run",
  label: "▶",
  name: sourceText("Run"),
  subtitle: sourceText("Operator station"),
  accessibleName: sourceText("Run workspace"),
  eyebrow: sourceText("RUN / OPERATOR STATION"),
  title: (state) =>
    state.currentRecipe ? { text: state.currentRecipe.draft.name, translatable: false } : { text: sourceText("Run Station"), translatable: true },
  Inspector: RunInspector,
  StatusCard: RunStatusCard,
  onEnter: (frame) => void refreshRun(stationContextOf(frame)),
};
