// The Inspect workspace's handlers: ROI editing, alignment, the reference
// capture and inspection, the brightness diagnostic and the report export.
import { describeError, makeMessage, sourceText } from "../../i18n";
import type {
  AlignmentSettings,
  BrightnessInspectionSettings,
  NamedRoi,
  ReferenceComparisonSettings,
  Roi,
} from "../../records";
import { writeBrightnessInspectionSettings, writeRoi } from "../../records";
import {
  writeInspectionReportExportRequest,
  writeReferenceCaptureRequest,
  writeReferenceInspectionRequest,
} from "../../records/requests";
import { DEFAULT_BRIGHTNESS } from "../../app/state";
import type { HandlerContext, StudioState } from "../camera/store";
import { clampAlignmentChange, defaultRoiRect, exportProjectName, nextRoi, selectionAfterDelete } from "./rules";

export const ROI_CHANGED = sourceText("ROI changed. The previous reference was cleared; capture a new reference.");
export const ROI_READY = sourceText("ROI ready. Capture a Reference before running Inspection.");
export const ADD_ROI_HINT = sourceText("Add ROI mode · drag anywhere on the image, including across an existing ROI");

/** After any change of the ROIs: a new setup generation, the reference and both results gone. */
function roiChanged(context: HandlerContext, patch: Partial<StudioState>): void {
  context.counters.setupGeneration += 1;
  context.update((state) => ({
    ...patch,
    ...(state.reference ? { reference: null, stageMessage: ROI_CHANGED } : {}),
    brightnessResult: null,
    referenceResult: null,
  }));
}

export function beginAddRoi(context: HandlerContext): void {
  context.update({
    inspectAddingRoi: true,
    selectedRoiId: null,
    stageMessage: sourceText("Draw on the preview to add a new inspection ROI."),
  });
}

export function addRoi(context: HandlerContext, rect: Roi): void {
  const roi = nextRoi(context.current().rois, writeRoi(rect));
  roiChanged(context, { rois: [...context.current().rois, roi], selectedRoiId: roi.id, inspectAddingRoi: false });
}

export function roiCommitted(context: HandlerContext): void {
  context.update({ stageMessage: ROI_READY });
}

export function selectRoi(context: HandlerContext, id: string): void {
  context.update({ inspectAddingRoi: false, selectedRoiId: id });
}

export function updateSelectedRoi(context: HandlerContext, rect: Roi): void {
  const state = context.current();
  const index = state.rois.findIndex((roi) => roi.id === state.selectedRoiId);
  if (index < 0) {
    const roi = nextRoi(state.rois, writeRoi(rect));
    const rois = [...state.rois, roi];
    roiChanged(context, { rois, selectedRoiId: roi.id });
    return;
  }
  const rois = state.rois.map((roi, position) => (position === index ? { ...roi, rect: writeRoi(rect) } : roi));
  roiChanged(context, { rois });
}

export function resetSelectedRoi(context: HandlerContext): void {
  const state = context.current();
  if (state.selectedRoiId == null || !state.systemStatus) return;
  const { frameWidth, frameHeight, frameSource } = state.systemStatus;
  updateSelectedRoi(context, defaultRoiRect(frameWidth, frameHeight, frameSource === "synthetic"));
}

export function deleteSelectedRoi(context: HandlerContext): void {
  const state = context.current();
  const index = state.rois.findIndex((roi) => roi.id === state.selectedRoiId);
  if (index < 0) return;
  const removed = state.rois[index]!;
  const rois = state.rois.filter((_, position) => position !== index);
  const patch: Partial<StudioState> = { rois, selectedRoiId: selectionAfterDelete(rois, index), inspectAddingRoi: false };
  if (state.alignment.alignmentRoiId === removed.id || removed.isAlignmentRoi) {
    patch.alignment = { ...state.alignment, enabled: false, alignmentRoiId: null };
  }
  roiChanged(context, patch);
}

export function clearAllRois(context: HandlerContext): void {
  const state = context.current();
  if (state.rois.length === 0) return;
  roiChanged(context, {
    rois: [],
    selectedRoiId: null,
    inspectAddingRoi: false,
    alignment: { ...state.alignment, enabled: false, alignmentRoiId: null },
  });
}

function markAlignmentRoi(rois: readonly NamedRoi[], id: string): NamedRoi[] {
  return rois.map((roi) => ({ ...roi, isAlignmentRoi: roi.id === id }));
}

export function setAlignmentEnabled(context: HandlerContext, enabled: boolean): void {
  const state = context.current();
  const current = state.alignment.alignmentRoiId;
  const chosen =
    (current != null && state.rois.some((roi) => roi.id === current) ? current : null) ??
    (state.selectedRoiId != null && state.rois.some((roi) => roi.id === state.selectedRoiId) ? state.selectedRoiId : null) ??
    state.rois[0]?.id ??
    null;
  context.update({
    alignment: { ...state.alignment, enabled, alignmentRoiId: chosen },
    ...(chosen != null ? { rois: markAlignmentRoi(state.rois, chosen) } : {}),
    referenceResult: null,
  });
}

export function setAlignmentRoi(context: HandlerContext, id: string): void {
  context.counters.setupGeneration += 1;
  context.update((state) => ({
    alignment: { ...state.alignment, alignmentRoiId: id },
    rois: markAlignmentRoi(state.rois, id),
    referenceResult: null,
  }));
}

export function changeAlignment(context: HandlerContext, change: Partial<AlignmentSettings>): void {
  context.update((state) => ({
    alignment: { ...state.alignment, ...clampAlignmentChange(change, state.alignment) },
    referenceResult: null,
  }));
}

export function changeReferenceSettings(context: HandlerContext, change: Partial<ReferenceComparisonSettings>): void {
  context.update((state) => ({ referenceSettings: { ...state.referenceSettings, ...change }, referenceResult: null }));
}

export function changeBrightness(context: HandlerContext, change: Partial<BrightnessInspectionSettings>): void {
  context.counters.setupGeneration += 1;
  context.update((state) => ({
    brightness: { ...state.brightness, ...change },
    brightnessResult: null,
    referenceResult: null,
    inspectionReport: null,
  }));
}

export function resetBrightness(context: HandlerContext): void {
  changeBrightness(context, { ...DEFAULT_BRIGHTNESS });
}

export function clearReference(context: HandlerContext): void {
  context.update({
    reference: null,
    brightnessResult: null,
    referenceResult: null,
    stageMessage: sourceText("Reference cleared from the workspace."),
  });
}

/** The setup as a late answer is measured against it. */
function setupMark(context: HandlerContext): () => boolean {
  const fingerprint = context.fingerprint();
  const generation = context.counters.setupGeneration;
  return () => context.fingerprint() === fingerprint && context.counters.setupGeneration === generation;
}

function liveFrameReady(context: HandlerContext): boolean {
  const state = context.current();
  return state.systemStatus != null && context.counters.previewRunning && context.counters.frameReady;
}

export async function captureReference(context: HandlerContext): Promise<void> {
  const state = context.current();
  if (!liveFrameReady(context)) {
    context.update({ errorLine: sourceText("Wait for the resumed live frame before capturing a reference.") });
    return;
  }
  if (state.rois.length === 0) {
    context.update({ errorLine: sourceText("Draw at least one inspection ROI before capturing a reference.") });
    return;
  }
  const unchanged = setupMark(context);
  context.update({ inspectionBusy: true, errorLine: null, stageMessage: sourceText("Capturing reference frame and metadata…") });
  try {
    const status = state.systemStatus!;
    const cameraName =
      state.cameraStatus?.activeCamera?.name ?? (status.frameSource === "synthetic" ? "Synthetic camera" : "");
    const answer = await context.gateway.captureReference(
      writeReferenceCaptureRequest({
        cameraName,
        requestedResolution: `${status.frameWidth} x ${status.frameHeight}`,
        rois: state.rois,
      }),
    );
    if (!unchanged()) {
      context.update({
        stageMessage: sourceText("Reference capture finished for an older configuration and was discarded. Capture again."),
      });
      return;
    }
    context.update({
      reference: answer,
      brightnessResult: null,
      referenceResult: null,
      inspectionReport: null,
      stageMessage: makeMessage(sourceText("Reference captured · {id} · {width} × {height}"), {
        id: answer.id,
        width: answer.frameSize.width,
        height: answer.frameSize.height,
      }),
    });
  } catch (error) {
    if (unchanged()) {
      const text = describeError(error);
      context.update({ errorLine: text, stageMessage: text });
    }
  } finally {
    context.update({ inspectionBusy: false });
  }
}

export async function runInspection(context: HandlerContext): Promise<void> {
  const state = context.current();
  if (!liveFrameReady(context)) {
    context.update({ stageMessage: sourceText("Wait for the resumed live frame before running Inspection.") });
    return;
  }
  if (!state.reference) {
    context.update({ stageMessage: sourceText("Capture a Reference before running the primary Inspection workflow.") });
    return;
  }
  const unchanged = setupMark(context);
  context.update({ inspectionBusy: true, errorLine: null });
  try {
    const answer = await context.gateway.inspectReference(
      writeReferenceInspectionRequest({
        reference: state.reference,
        rois: state.rois,
        comparison: state.referenceSettings,
        alignment: state.alignment,
      }),
    );
    if (!unchanged()) return;
    context.update({ referenceResult: answer, inspectionReport: null, brightnessResult: null });
  } catch (error) {
    if (unchanged()) context.update({ brightnessResult: null, referenceResult: null, errorLine: describeError(error) });
  } finally {
    context.update({ inspectionBusy: false });
  }
}

const STATUS_WORDS: Record<string, string> = {
  ok: sourceText("OK"),
  ng: sourceText("NG"),
};

export function brightnessStatusWord(status: string): string {
  return STATUS_WORDS[status] ?? status.toUpperCase();
}

export async function runBrightnessDiagnostic(context: HandlerContext): Promise<void> {
  const state = context.current();
  if (!liveFrameReady(context)) {
    context.update({ stageMessage: sourceText("Wait for the resumed live frame before running a brightness diagnostic.") });
    return;
  }
  const selected = state.rois.find((roi) => roi.id === state.selectedRoiId);
  if (!selected) {
    context.update({ stageMessage: sourceText("Select an ROI before running a brightness diagnostic.") });
    return;
  }
  const unchanged = setupMark(context);
  context.update({
    inspectionBusy: true,
    errorLine: null,
    stageMessage: sourceText("Running the standalone brightness diagnostic…"),
  });
  try {
    const answer = await context.gateway.evaluateRoi(writeRoi(selected.rect), writeBrightnessInspectionSettings(state.brightness));
    if (!unchanged()) return;
    context.update({
      brightnessResult: answer,
      stageMessage: makeMessage(sourceText("Brightness diagnostic {status} · {percent}% outside the configured range."), {
        status: makeMessage(brightnessStatusWord(answer.status)),
        percent: answer.differencePercent.toFixed(2),
      }),
    });
  } catch (error) {
    if (unchanged()) {
      const text = describeError(error);
      context.update({ brightnessResult: null, errorLine: text, stageMessage: text });
    }
  } finally {
    context.update({ inspectionBusy: false });
  }
}

export async function exportInspectionReport(context: HandlerContext, projectNameField = ""): Promise<void> {
  const state = context.current();
  if (!state.reference || !state.referenceResult) {
    context.update({ stageMessage: sourceText("Run a reference inspection before exporting.") });
    return;
  }
  const generation = context.counters.setupGeneration;
  context.update({
    inspectionBusy: true,
    errorLine: null,
    stageMessage: sourceText("Writing inspection evidence, JSON, CSV, and PDF…"),
  });
  try {
    const answer = await context.gateway.exportInspectionReport(
      writeInspectionReportExportRequest({
        projectName: exportProjectName(state.currentProject?.draft.name, state.currentRecipe?.draft.name, projectNameField),
        frameSource: context.derived().frameSourceLabel,
        reference: state.reference,
        result: state.referenceResult,
        includePdf: true,
        includeCsv: true,
        includeAnnotatedImage: true,
      }),
    );
    if (context.counters.setupGeneration !== generation) return;
    context.update({
      inspectionReport: answer,
      stageMessage: makeMessage(sourceText("Inspection report saved · {path}"), { path: answer.outputFolder }),
    });
  } catch (error) {
    if (context.counters.setupGeneration !== generation) return;
    const text = describeError(error);
    context.update({ errorLine: text, stageMessage: text });
  } finally {
    context.update({ inspectionBusy: false });
  }
}
