// The Inspect workspace's inspector, heading actions and dashboard over the
// root state and the handler context.
import { renderMessage, sourceText, useLocale, type UiMessage } from "../../i18n";
import { useFrame } from "../../app/frameContext";
import type { InspectorProps } from "../types";
import { useHandlers } from "../camera/handlerContext";
import type { HandlerContext, StudioState } from "../camera/store";
import { usingCamera } from "../camera/rules";
import { BatchLockBanner } from "./BatchLockBanner";
import {
  addRoi,
  beginAddRoi,
  captureReference,
  changeAlignment,
  changeBrightness,
  changeReferenceSettings,
  clearAllRois,
  clearReference,
  deleteSelectedRoi,
  exportInspectionReport,
  resetBrightness,
  resetSelectedRoi,
  runBrightnessDiagnostic,
  runInspection,
  selectRoi,
  setAlignmentEnabled,
  setAlignmentRoi,
  updateSelectedRoi,
} from "./handlers";
import { InspectPanel } from "./InspectPanel";
import { inspectionSteps, inspectionSummary, runInspectionDisabled, runInspectionTooltip, type InspectionSummaryInputs } from "./rules";
import { WorkflowSteps } from "./WorkflowSteps";

export function summaryInputs(state: StudioState): InspectionSummaryInputs {
  return {
    busy: state.inspectionBusy && state.reference != null,
    roiCount: state.rois.length,
    alignment: state.alignment,
    reference: state.reference,
    result: state.referenceResult,
    report: state.inspectionReport,
  };
}

export function InspectInspector({ state: root }: InspectorProps) {
  const context = useHandlers();
  const frame = useFrame();
  const state = root as StudioState;
  const derived = context.derived();
  const activeBatch = derived.activeBatch;
  const status = state.systemStatus;
  const selected = state.rois.find((roi) => roi.id === state.selectedRoiId) ?? null;
  const run = (action: (context: HandlerContext) => unknown) => () => void action(context);
  const inputs = summaryInputs(state);
  const summary = inspectionSummary(inputs);
  return (
    <>
      <WorkflowSteps heading={sourceText("INSPECTION WORKFLOW")} label={summary.workflowLabel} steps={inspectionSteps(inputs)} testId="inspection-workflow" />
      {activeBatch && <BatchLockBanner recipeName={activeBatch.recipeName} onGoToRun={frame.goToRun} />}
      <InspectPanel
        usingCamera={usingCamera(status)}
        busy={state.inspectionBusy || derived.documentBusy || activeBatch != null}
        frameCount={derived.currentFrameReady ? state.frameCount : 0}
        frameWidth={status?.frameWidth ?? 0}
        frameHeight={status?.frameHeight ?? 0}
        rois={state.rois}
        addingRoi={state.inspectAddingRoi}
        selectedRoiId={state.selectedRoiId}
        selectedRoi={selected?.rect ?? null}
        alignment={state.alignment}
        referenceSettings={state.referenceSettings}
        reference={state.reference}
        brightness={state.brightness}
        result={state.brightnessResult}
        referenceResult={state.referenceResult}
        report={state.inspectionReport}
        onBeginAddRoi={() => beginAddRoi(context)}
        onCreateRoiFromCoordinates={(rect) => addRoi(context, rect)}
        onUpdateSelectedRoiFromCoordinates={(rect) => updateSelectedRoi(context, rect)}
        onDeleteSelectedRoi={() => deleteSelectedRoi(context)}
        onClearAllRois={() => clearAllRois(context)}
        onSelectRoi={(id) => selectRoi(context, id)}
        onResetSelectedRoi={() => resetSelectedRoi(context)}
        onAlignmentEnabledChange={(enabled) => setAlignmentEnabled(context, enabled)}
        onAlignmentRoiChange={(id) => setAlignmentRoi(context, id)}
        onAlignmentChange={(change) => changeAlignment(context, change)}
        onReferenceSettingsChange={(change) => changeReferenceSettings(context, change)}
        onCaptureReference={run(captureReference)}
        onClearReference={() => clearReference(context)}
        onBrightnessReset={() => resetBrightness(context)}
        onBrightnessChange={(change) => changeBrightness(context, change)}
        onRunBrightnessDiagnostic={run(runBrightnessDiagnostic)}
        onExportReport={run(exportInspectionReport)}
        onOpenReport={() => {
          if (state.inspectionReport) void frame.openReportFolder("inspection", state.inspectionReport);
        }}
      />
    </>
  );
}

/** The primary "Run inspection" of the heading (the frame adds "Save frame" in every workspace). */
export function InspectHeadingActions({ state: root }: InspectorProps) {
  const context = useHandlers();
  const { t } = useLocale();
  const state = root as StudioState;
  const derived = context.derived();
  const tooltip = renderMessage(t, runInspectionTooltip(state.reference, state.rois.length));
  return (
    <>
      <button
        type="button"
        className="button-primary"
        data-testid="run-inspection"
        title={tooltip}
        disabled={runInspectionDisabled(state.inspectionBusy, derived.currentFrameReady, state.selectedRoiId, state.reference)}
        onClick={() => void runInspection(context)}
      >
        {state.inspectionBusy ? t("Analyzing…") : t("Run inspection")}
      </button>
    </>
  );
}

/** A result dashboard under the stage: heading, activity, result label, message and four metrics. */
export function ResultDashboard({
  heading,
  testId,
  state,
  activityLabel,
  resultLabel,
  message,
  metrics,
}: {
  heading: string;
  testId: string;
  state: string;
  activityLabel: string;
  resultLabel: UiMessage;
  message: UiMessage;
  metrics: readonly { label: string; value: UiMessage }[];
}) {
  const { t } = useLocale();
  return (
    <section className={`ws-dashboard state-${state}`} aria-label={t(heading)} data-testid={testId} data-state={state}>
      <div className="ws-dashboard-head">
        <span>{t(heading)}</span>
        <span>{t(activityLabel)}</span>
      </div>
      <div className="ws-dashboard-result">{renderMessage(t, resultLabel)}</div>
      <p className="ws-message">{renderMessage(t, message)}</p>
      <dl className="ws-metrics">
        {metrics.map((metric) => (
          <div key={metric.label}>
            <dt>{t(metric.label)}</dt>
            <dd>{renderMessage(t, metric.value)}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

export function InspectionDashboard({ state: root }: InspectorProps) {
  const summary = inspectionSummary(summaryInputs(root as StudioState));
  return (
    <ResultDashboard
      heading={sourceText("INSPECTION RESULT")}
      testId="inspection-dashboard"
      state={summary.state}
      activityLabel={summary.activityLabel}
      resultLabel={summary.resultLabel}
      message={summary.message}
      metrics={summary.metrics}
    />
  );
}
