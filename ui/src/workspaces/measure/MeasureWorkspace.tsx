// The Measure workspace's inspector and dashboard over the root state and the handler context.
import { useFrame } from "../../app/frameContext";
import { sourceText } from "../../i18n";
import type { InspectorProps } from "../types";
import { useHandlers } from "../camera/handlerContext";
import type { HandlerContext, StudioState } from "../camera/store";
import { BatchLockBanner } from "../inspect/BatchLockBanner";
import { ResultDashboard } from "../inspect/InspectWorkspace";
import { WorkflowSteps } from "../inspect/WorkflowSteps";
import {
  cancelInput,
  changeCalibrationDistance,
  clearCalibration,
  clearMeasurements,
  commitCalibrationDistance,
  deleteMeasurement,
  exportMeasurementReport,
  finishPolygon,
  numericGeometry,
  selectTool,
} from "./handlers";
import { MeasurePanel } from "./MeasurePanel";
import { measurementSteps, measurementSummary, type MeasurementSummaryInputs } from "./rules";

export function manualSummaryInputs(state: StudioState): MeasurementSummaryInputs {
  return {
    busy: state.measurementBusy,
    previewRunning: state.previewRunning,
    results: state.manualMeasurementResults,
    definitionCount: state.measurements.length,
    autoToolCount: state.autoMeasurementTools.length,
    calibration: state.calibration,
    quality: state.calibrationQuality,
    report: state.measurementReport,
  };
}

export function MeasureInspector({ state: root }: InspectorProps) {
  const context = useHandlers();
  const frame = useFrame();
  const state = root as StudioState;
  const derived = context.derived();
  const activeBatch = derived.activeBatch;
  const inputs = manualSummaryInputs(state);
  const run = (action: (context: HandlerContext) => unknown) => () => void action(context);
  return (
    <>
      <WorkflowSteps
        heading={sourceText("MEASUREMENT WORKFLOW")}
        label={measurementSummary(inputs).workflowLabel}
        steps={measurementSteps(inputs)}
        testId="measurement-workflow"
      />
      {activeBatch && <BatchLockBanner recipeName={activeBatch.recipeName} onGoToRun={frame.goToRun} />}
      <MeasurePanel
        busy={state.measurementBusy || derived.documentBusy || activeBatch != null}
        previewRunning={state.previewRunning}
        frameWidth={state.systemStatus?.frameWidth ?? 0}
        frameHeight={state.systemStatus?.frameHeight ?? 0}
        tool={state.measureTool}
        calibration={state.calibration}
        calibrationQuality={state.calibrationQuality}
        calibrationDistance={state.calibrationDistance}
        pendingPointCount={state.pendingMeasurementPoints.length}
        message={state.measurementMessage}
        measurements={state.measurements}
        results={state.manualMeasurementResults}
        restorationFailures={state.restorationFailures}
        report={state.measurementReport}
        onSelectTool={(tool) => selectTool(context, tool)}
        onNumericGeometry={(tool, entry) => void numericGeometry(context, tool, entry)}
        onCalibrationDistanceChange={(value) => changeCalibrationDistance(context, value)}
        onCalibrationDistanceCommit={(value) => void commitCalibrationDistance(context, value)}
        onClearCalibration={() => clearCalibration(context)}
        onFinishPolygon={() => void finishPolygon(context)}
        onCancelInput={() => cancelInput(context)}
        onClearMeasurements={() => clearMeasurements(context)}
        onDeleteMeasurement={(id) => deleteMeasurement(context, id)}
        onExport={run(exportMeasurementReport)}
        onOpenOutput={() => {
          if (state.measurementReport) void frame.openReportFolder("measurement", state.measurementReport);
        }}
      />
    </>
  );
}

export function MeasurementDashboard({ state: root }: InspectorProps) {
  const summary = measurementSummary(manualSummaryInputs(root as StudioState));
  return (
    <ResultDashboard
      heading={sourceText("MEASUREMENT SUMMARY")}
      testId="measurement-dashboard"
      state={summary.state}
      activityLabel={summary.activityLabel}
      resultLabel={summary.resultLabel}
      message={summary.message}
      metrics={summary.metrics}
    />
  );
}
