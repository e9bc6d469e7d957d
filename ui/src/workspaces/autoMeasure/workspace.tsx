// The Auto Measure workspace as the frame shows it: the workflow status, the
// panel and the automatic measurement summary under the stage.
import { useFrame } from "../../app/frameContext";
import { leavePatch } from "../../app/navigation";
import { sourceText } from "../../i18n";
import { BatchLockBanner } from "../inspect/BatchLockBanner";
import { ResultDashboard } from "../inspect/InspectWorkspace";
import { WorkflowSteps } from "../inspect/WorkflowSteps";
import { selectTool as selectMeasureTool } from "../measure/handlers";
import type { InspectorProps, WorkspaceDefinition } from "../types";
import { stationStateOf, type StationContext, type StationState } from "../workflow/context";
import { useStation } from "../workflow/stationHandlers";
import { AutoMeasurePanel } from "./AutoMeasurePanel";
import { autoSteps, autoSummary, type AutoSummaryInputs } from "./dashboard";
import {
  addTool,
  beginRedraw,
  cancelPendingTool,
  cancelRedraw,
  changeTolerance,
  currentReceipt,
  deleteAllTools,
  deleteSelectedTool,
  exportResult,
  openOutput,
  previewEdge,
  runRepeatability,
  runTools,
  searchRoiDrawn,
  selectTool,
  updateSelectedTool,
} from "./handlers";

export const AUTO_MESSAGE_START = sourceText("Add an automatic tool, select it, then drag its Search ROI.");
export const AUTO_HINT_PENDING = sourceText("Drag one Search ROI to create the pending tool");
export const AUTO_HINT_REDRAW = sourceText("Drag the replacement Search ROI");
export const AUTO_HINT_IDLE = sourceText("Choose Add Tool or Redraw Search ROI before drawing");

/** The canvas hint of the Auto Measure stage. */
export function autoCanvasHint(state: StationState): string {
  return state.pendingToolType ? AUTO_HINT_PENDING : state.redrawingToolId ? AUTO_HINT_REDRAW : AUTO_HINT_IDLE;
}

export function autoSummaryInputs(context: StationContext, state: StationState): AutoSummaryInputs {
  const derived = context.derived();
  return {
    busy: state.autoMeasurementBusy,
    tools: state.autoMeasurementTools,
    selectedToolId: state.selectedToolId,
    result: state.autoResult,
    manualDefinitionCount: state.measurements.length,
    calibration: state.calibration,
    quality: state.calibrationQuality,
    recipeSaved: state.currentRecipe != null && !derived.recipeDirty,
  };
}

/** "Open calibration": Measure with its calibration tool. */
export function openCalibration(context: StationContext): void {
  context.update((state) => ({ ...(state.workspace === "autoMeasure" ? leavePatch("autoMeasure") : {}), workspace: "measure" }));
  selectMeasureTool(context, "calibration");
}

function AutoMeasureInspector({ state: root }: InspectorProps) {
  const context = useStation();
  const frame = useFrame();
  const state = stationStateOf(root);
  const derived = context.derived();
  const activeBatch = derived.activeBatch;
  const inputs = autoSummaryInputs(context, state);
  const selected = state.autoMeasurementTools.find((tool) => tool.id === state.selectedToolId) ?? null;
  return (
    <>
      <div className="st-panel">
        <WorkflowSteps heading={sourceText("MEASUREMENT WORKFLOW")} label={autoSummary(inputs).workflowLabel} steps={autoSteps(inputs)} testId="auto-measurement-workflow" />
        {activeBatch && <BatchLockBanner recipeName={activeBatch.recipeName} onGoToRun={frame.goToRun} />}
      </div>
      <AutoMeasurePanel
        busy={state.autoMeasurementBusy || derived.documentBusy || activeBatch != null}
        currentFrameReady={derived.currentFrameReady}
        frameWidth={state.systemStatus?.frameWidth ?? 0}
        frameHeight={state.systemStatus?.frameHeight ?? 0}
        tools={state.autoMeasurementTools}
        selectedToolId={state.selectedToolId}
        selectedTool={selected}
        calibration={state.calibration}
        calibrationQuality={state.calibrationQuality}
        message={state.autoMeasureMessage ?? AUTO_MESSAGE_START}
        edgePreview={state.edgePreview}
        result={state.autoResult}
        exportReceipt={currentReceipt(state)}
        pendingToolType={state.pendingToolType}
        redrawingToolId={state.redrawingToolId}
        onAddTool={(type) => addTool(context, type)}
        onSearchRoiCoordinates={(rect) => searchRoiDrawn(context, rect)}
        onCancelPendingTool={() => cancelPendingTool(context)}
        onOpenCalibration={() => openCalibration(context)}
        onSelectTool={(id) => selectTool(context, id)}
        onBeginRedrawSearchRoi={() => beginRedraw(context)}
        onCancelRedrawSearchRoi={() => cancelRedraw(context)}
        onClearEdgePreview={() => context.update({ edgePreview: null })}
        onUpdateSelectedTool={(change) => updateSelectedTool(context, change)}
        onDeleteSelectedTool={() => deleteSelectedTool(context)}
        onDeleteAllTools={() => deleteAllTools(context)}
        onToleranceChange={(which, change) => changeTolerance(context, which, change)}
        onPreviewEdge={() => void previewEdge(context)}
        onRun={(all) => void runTools(context, all)}
        onRunRepeatability={() => void runRepeatability(context)}
        onExport={(format) => void exportResult(context, format)}
        onOpenOutput={() => void openOutput(context)}
      />
    </>
  );
}

function AutoMeasurementDashboard({ state: root }: InspectorProps) {
  const context = useStation();
  const summary = autoSummary(autoSummaryInputs(context, stationStateOf(root)));
  return (
    <ResultDashboard
      heading={sourceText("MEASUREMENT SUMMARY")}
      testId="auto-measurement-dashboard"
      state={summary.state}
      activityLabel={summary.activityLabel}
      resultLabel={summary.resultLabel}
      message={summary.message}
      metrics={summary.metrics}
    />
  );
}

/** The Auto Measure workspace once the station context is provided. */
export const autoMeasureStationWorkspace: WorkspaceDefinition = {
  id: "autoMeasure",
  group: "setup",
  label: "04",
  name: sourceText("Auto Measure"),
  subtitle: sourceText("Recipe tools"),
  accessibleName: sourceText("Auto Measure workspace"),
  eyebrow: sourceText("AUTOMATIC MEASUREMENT / CURRENT FRAME"),
  title: () => ({ text: sourceText("Automatic Measurement"), translatable: true }),
  Inspector: AutoMeasureInspector,
  StatusCard: AutoMeasurementDashboard,
};
