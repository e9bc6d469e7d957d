// The Measure workspace's handlers: tools and points, calibration, adding
// measurements, the known distance, clearing, calibration quality and the
// report export.
import { PREVIEW_STOPPED_MESSAGE } from "../../app/previewToggle";
import type { MeasureTool } from "../../app/state";
import { describeError, makeMessage, sourceText } from "../../i18n";
import type { ImagePoint, ManualMeasurementGeometry, Roi } from "../../records";
import { writeCalibrationInfo, writeImagePoint, writeRoi, writeSize } from "../../records";
import {
  writeCalibrationRequest,
  writeManualMeasurementEvaluationRequest,
  writeManualMeasurementReportExportRequest,
} from "../../records/requests";
import { currentFrameSize, type HandlerContext, type StudioState } from "../camera/store";
import { exportProjectName } from "../inspect/rules";
import { frameGenerationCurrent, measurementEvidence, restoreDefinitions } from "./evidence";
import { TOOL_TABLE, clampDistance, distanceAlreadyApplied, metricText, nextDefinition, type TypedGeometry } from "./rules";

export const WAIT_FOR_FRAME = sourceText("Wait for the live preview to display a frame, then try the measurement again.");

/** Without a painted frame there is no evidence to measure on. */
export function evidenceCheck(context: HandlerContext): boolean {
  if (context.counters.latestEvidenceId == null) {
    context.update({ measurementMessage: WAIT_FOR_FRAME });
    return false;
  }
  return true;
}

export function selectTool(context: HandlerContext, tool: MeasureTool): void {
  const info = TOOL_TABLE[tool];
  context.update((state) => ({
    measureTool: tool,
    pendingMeasurementPoints: [],
    errorLine: null,
    measurementMessage: state.previewRunning
      ? makeMessage(sourceText("{tool} selected. {instruction} The live preview will keep running."), {
          tool: makeMessage(info.name),
          instruction: makeMessage(info.instruction),
        })
      : PREVIEW_STOPPED_MESSAGE,
  }));
}

export function placePoint(context: HandlerContext, point: ImagePoint): Promise<void> | void {
  if (!evidenceCheck(context)) return;
  const state = context.current();
  if (state.measurementBusy || state.measureTool === "rectangle") return;
  const tool = state.measureTool;
  const points = [...state.pendingMeasurementPoints, writeImagePoint(point)];
  if (tool === "polygon") {
    context.update({
      pendingMeasurementPoints: points,
      measurementMessage: makeMessage(sourceText("Polygon points placed: {count}. Add more or finish the polygon."), {
        count: points.length,
      }),
    });
    return;
  }
  const required = TOOL_TABLE[tool].points;
  if (points.length < required) {
    context.update({
      pendingMeasurementPoints: points,
      measurementMessage: makeMessage(sourceText("{count} of {required} points placed."), { count: points.length, required }),
    });
    return;
  }
  context.update({ pendingMeasurementPoints: [] });
  return completePoints(context, tool, points);
}

export async function completePoints(context: HandlerContext, tool: MeasureTool, points: readonly ImagePoint[]): Promise<void> {
  const [a, b, c] = points;
  if (tool === "calibration") {
    if (a && b) await calibrate(context, a, b);
    return;
  }
  if (tool === "line" && a && b) return addMeasurement(context, { type: "line", point1: a, point2: b });
  if (tool === "angle" && a && b && c) return addMeasurement(context, { type: "angle", pointA: a, vertex: b, pointC: c });
  if (tool === "circle" && a && b && c) return addMeasurement(context, { type: "circle", point1: a, point2: b, point3: c });
}

const CALIBRATED = sourceText("Calibrated · {scale} mm/px over {pixels} px.");
const CALIBRATION_UPDATED = sourceText(
  "Calibration updated to {distance} mm · {scale} mm/px. Existing measurements were recalculated.",
);
const NO_EVIDENCE_FOR_DISTANCE = sourceText(
  "Wait for the live preview to display a frame before updating the known distance.",
);

/** Runs one calibration request and, when its answer is current, adopts it and restores the definitions. */
async function runCalibration(
  context: HandlerContext,
  evidence: string | null,
  build: (evidence: string) => Parameters<typeof writeCalibrationRequest>[0],
  progress: string,
  success: (calibration: NonNullable<StudioState["calibration"]>) => ReturnType<typeof makeMessage>,
): Promise<void> {
  const { counters } = context;
  const generation = counters.frameGeneration;
  const epoch = counters.measurementEpoch;
  const current = () => counters.measurementEpoch === epoch && frameGenerationCurrent(counters, generation, evidence);
  context.update({ measurementBusy: true, errorLine: null, measurementMessage: progress });
  try {
    if (evidence == null) throw new NoEvidence();
    const answer = await context.gateway.calibrateMeasurement(writeCalibrationRequest(build(evidence)));
    if (!current()) return;
    counters.measurementEvidenceId = evidence;
    counters.setupGeneration += 1;
    context.update({ calibration: answer, autoResult: null, edgePreview: null, workflowResult: null, workflowResultRecovered: false });
    const state = context.current();
    const frameSize = currentFrameSize(state) ?? answer.frameSize;
    const completed = await restoreDefinitions(context, {
      definitions: state.measurements,
      calibration: answer,
      frameSize,
      isCurrent: () => counters.measurementEpoch === epoch,
    });
    if (!completed || !current()) return;
    context.update({ measurementMessage: success(answer) });
  } catch (error) {
    if (error instanceof NoEvidence) {
      context.update({ errorLine: NO_EVIDENCE_FOR_DISTANCE, measurementMessage: NO_EVIDENCE_FOR_DISTANCE });
    } else if (current()) {
      const text = describeError(error);
      context.update({ errorLine: text, measurementMessage: text });
    }
  } finally {
    context.update({ measurementBusy: false });
  }
}

class NoEvidence extends Error {}

async function calibrate(context: HandlerContext, point1: ImagePoint, point2: ImagePoint): Promise<void> {
  const evidence = measurementEvidence(context.counters);
  if (evidence == null) {
    context.update({ measurementMessage: WAIT_FOR_FRAME });
    return;
  }
  const state = context.current();
  const frameSize = currentFrameSize(state);
  if (!frameSize) return;
  await runCalibration(
    context,
    evidence,
    (id) => ({ evidenceId: id, point1, point2, realDistanceMillimeters: state.calibrationDistance, frameSize, createdAtMs: context.now() }),
    sourceText("Calculating calibration…"),
    (calibration) =>
      makeMessage(CALIBRATED, {
        scale: calibration.millimetersPerPixel.toFixed(6),
        pixels: calibration.pixelDistance.toFixed(1),
      }),
  );
}

export async function addMeasurement(context: HandlerContext, geometry: ManualMeasurementGeometry): Promise<void> {
  const { counters } = context;
  const state = context.current();
  const frameSize = currentFrameSize(state);
  if (!frameSize) return;
  const fingerprint = context.fingerprint();
  const setupGeneration = counters.setupGeneration;
  const generation = counters.frameGeneration;
  const evidence = measurementEvidence(counters);
  if (evidence == null) {
    context.update({ measurementMessage: WAIT_FOR_FRAME });
    return;
  }
  const wasFrozen = counters.measurementEvidenceId != null;
  counters.measurementEvidenceId = evidence;
  const definition = nextDefinition(state.measurements, geometry);
  const tool = TOOL_TABLE[geometry.type as MeasureTool];
  context.update({
    measurementBusy: true,
    errorLine: null,
    measurementMessage: makeMessage(sourceText("Evaluating {tool}…"), { tool: makeMessage(tool.name) }),
  });
  try {
    const answer = await context.gateway.evaluateManualMeasurement(
      writeManualMeasurementEvaluationRequest({ evidenceId: evidence, definition, calibration: state.calibration, frameSize }),
    );
    if (
      context.fingerprint() !== fingerprint ||
      counters.setupGeneration !== setupGeneration ||
      !frameGenerationCurrent(counters, generation, evidence)
    ) {
      return;
    }
    context.update((latest) => ({
      measurements: [...latest.measurements, definition],
      manualMeasurementResults: [...latest.manualMeasurementResults, answer],
      measurementMessage: makeMessage(sourceText("{label} added · {metrics}."), {
        label: definition.label,
        metrics: metricText(answer.metrics),
      }),
    }));
  } catch (error) {
    if (!wasFrozen) counters.measurementEvidenceId = null;
    if (frameGenerationCurrent(counters, generation, evidence)) {
      const text = describeError(error);
      context.update({ errorLine: text, measurementMessage: text });
    }
  } finally {
    context.update({ measurementBusy: false });
  }
}

export function measureRectangle(context: HandlerContext, rect: Roi): Promise<void> | void {
  if (!evidenceCheck(context)) return;
  const state = context.current();
  if (state.measurementBusy || state.measureTool !== "rectangle") return;
  return addMeasurement(context, { type: "rectangle", rect: writeRoi(rect) });
}

export function numericGeometry(context: HandlerContext, tool: MeasureTool, entry: TypedGeometry): Promise<void> | void {
  if (!evidenceCheck(context)) return;
  if (context.current().measurementBusy) return;
  if (entry.kind === "rect") return addMeasurement(context, { type: "rectangle", rect: writeRoi(entry.rect) });
  if (tool === "polygon") return addMeasurement(context, { type: "polygon", points: entry.points.map(writeImagePoint) });
  context.update({ pendingMeasurementPoints: [] });
  return completePoints(context, tool, entry.points.map(writeImagePoint));
}

export function finishPolygon(context: HandlerContext): Promise<void> | void {
  const points = context.current().pendingMeasurementPoints;
  if (points.length < 3) {
    context.update({ measurementMessage: sourceText("Place at least three points before finishing.") });
    return;
  }
  context.update({ pendingMeasurementPoints: [] });
  return addMeasurement(context, { type: "polygon", points });
}

export function cancelInput(context: HandlerContext): void {
  context.update({ pendingMeasurementPoints: [], measurementMessage: sourceText("Measurement input cancelled.") });
}

export function changeCalibrationDistance(context: HandlerContext, value: number): void {
  const distance = clampDistance(value);
  context.update((state) => ({
    calibrationDistance: distance,
    measurementMessage: makeMessage(
      state.calibration
        ? sourceText(
            "Known distance changed to {distance} mm. Press Enter or leave the field to apply it to the current calibration.",
          )
        : sourceText("Known distance set to {distance} mm. Place two calibration points to create the scale."),
      { distance },
    ),
  }));
}

export async function commitCalibrationDistance(context: HandlerContext, value: number): Promise<void> {
  const distance = clampDistance(value);
  context.update({ calibrationDistance: distance });
  const calibration = context.current().calibration;
  if (!calibration) {
    context.update({
      measurementMessage: makeMessage(
        sourceText("Known distance set to {distance} mm. Select Calibrate and place two points to create the scale."),
        { distance },
      ),
    });
    return;
  }
  if (distanceAlreadyApplied(distance, calibration)) {
    context.update({
      measurementMessage: makeMessage(sourceText("Known distance {distance} mm is already applied to the current calibration."), {
        distance,
      }),
    });
    return;
  }
  await runCalibration(
    context,
    measurementEvidence(context.counters),
    (id) => ({
      evidenceId: id,
      point1: calibration.point1,
      point2: calibration.point2,
      realDistanceMillimeters: distance,
      frameSize: writeSize(calibration.frameSize),
      createdAtMs: context.now(),
    }),
    sourceText("Updating calibration distance…"),
    (answer) => makeMessage(CALIBRATION_UPDATED, { distance, scale: answer.millimetersPerPixel.toFixed(6) }),
  );
}

export const AUTO_CALIBRATION_CLEARED = sourceText(
  "Shared calibration cleared. Auto Measurement will report pixel values until a new calibration is set.",
);

export function clearCalibrationMessage(count: number) {
  if (count === 0) return sourceText("Shared calibration cleared. Set a new calibration before measuring physical dimensions.");
  return makeMessage(
    count === 1
      ? sourceText(
          "Shared calibration cleared with {count} dependent measurement. Set a new calibration before measuring physical dimensions.",
        )
      : sourceText(
          "Shared calibration cleared with {count} dependent measurements. Set a new calibration before measuring physical dimensions.",
        ),
    { count },
  );
}

export function clearCalibration(context: HandlerContext): void {
  const { counters } = context;
  const count = context.current().measurements.length;
  counters.measurementEpoch += 1;
  counters.setupGeneration += 1;
  counters.measurementEvidenceId = null;
  context.update({
    calibration: null,
    measurements: [],
    manualMeasurementResults: [],
    restorationFailures: {},
    measurementReport: null,
    autoResult: null,
    edgePreview: null,
    workflowResult: null,
    workflowResultRecovered: false,
    pendingMeasurementPoints: [],
    measureTool: "calibration",
    autoMeasureMessage: AUTO_CALIBRATION_CLEARED,
    measurementMessage: clearCalibrationMessage(count),
  });
}

export function clearMeasurements(context: HandlerContext): void {
  const { counters } = context;
  counters.measurementEpoch += 1;
  counters.pendingRestoration = null;
  counters.measurementEvidenceId = null;
  context.update({
    measurements: [],
    manualMeasurementResults: [],
    restorationFailures: {},
    pendingMeasurementPoints: [],
    measurementMessage: sourceText("All manual measurements cleared."),
  });
}

export function deleteMeasurement(context: HandlerContext, id: string): void {
  const { counters } = context;
  counters.measurementEpoch += 1;
  counters.pendingRestoration = null;
  const state = context.current();
  const measurements = state.measurements.filter((definition) => definition.id !== id);
  const restorationFailures = { ...state.restorationFailures };
  delete restorationFailures[id];
  if (measurements.length === 0) counters.measurementEvidenceId = null;
  context.update({
    measurements,
    manualMeasurementResults: state.manualMeasurementResults.filter((result) => result.measurementId !== id),
    restorationFailures,
    measurementMessage: sourceText("Measurement removed."),
  });
}

const qualityRequests = new WeakMap<object, { latest: number }>();

/** Asks the calibration quality for the current calibration and frame size; an overtaken answer is dropped. */
export async function refreshCalibrationQuality(context: HandlerContext): Promise<void> {
  const state = context.current();
  const frameSize = currentFrameSize(state);
  if (!frameSize) return;
  const requests = qualityRequests.get(context.counters) ?? { latest: 0 };
  qualityRequests.set(context.counters, requests);
  const request = ++requests.latest;
  try {
    const answer = await context.gateway.getCalibrationQuality(
      state.calibration ? writeCalibrationInfo(state.calibration) : null,
      writeSize(frameSize),
    );
    if (requests.latest === request) context.update({ calibrationQuality: answer });
  } catch (error) {
    if (requests.latest === request) context.update({ errorLine: describeError(error) });
  }
}

export async function exportMeasurementReport(context: HandlerContext, projectNameField = ""): Promise<void> {
  const state = context.current();
  const frameSize = currentFrameSize(state);
  if (!frameSize || state.manualMeasurementResults.length === 0) {
    context.update({ measurementMessage: sourceText("Add at least one completed measurement before exporting.") });
    return;
  }
  const generation = context.counters.setupGeneration;
  context.update({
    measurementBusy: true,
    errorLine: null,
    measurementMessage: sourceText("Writing measurement evidence, JSON, CSV, and PDF…"),
  });
  try {
    const answer = await context.gateway.exportManualMeasurementReport(
      writeManualMeasurementReportExportRequest({
        projectName: exportProjectName(state.currentProject?.draft.name, state.currentRecipe?.draft.name, projectNameField),
        frameSource: context.derived().frameSourceLabel,
        frameSize,
        calibration: state.calibration,
        results: state.manualMeasurementResults,
        includePdf: true,
        includeCsv: true,
        includeAnnotatedImage: true,
      }),
    );
    if (context.counters.setupGeneration !== generation) return;
    context.update({
      measurementReport: answer,
      measurementMessage: makeMessage(sourceText("Measurement report saved · {path}"), { path: answer.outputFolder }),
    });
  } catch (error) {
    if (context.counters.setupGeneration !== generation) return;
    const text = describeError(error);
    context.update({ errorLine: text, measurementMessage: text });
  } finally {
    context.update({ measurementBusy: false });
  }
}

/** Measure's automatic resume: once per visit, while the preview is stopped and nothing is busy. */
export function autoResumeDue(workspace: string, previewRunning: boolean, interactionBusy: boolean, armed: boolean): boolean {
  return armed && workspace === "measure" && !previewRunning && !interactionBusy;
}
