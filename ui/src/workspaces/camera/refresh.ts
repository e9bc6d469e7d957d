// The frame-source refresh every change of frame source ends with, and the
// clearing of what belonged to the old image.
import { sourceText } from "../../i18n";
import type { NamedRoi, RoiFrameSizeUpdateResult, SystemStatus } from "../../records";
import { writeRoiFrameSizeUpdateRequest } from "../../records/requests";
import { currentFrameSize, type HandlerContext, type StudioState } from "./store";

export interface RefreshOptions {
  invalidateReference?: boolean;
  preserveManualSetup?: boolean;
}

export const MANUAL_SETUP_RESTORED = sourceText(
  "Previous camera format restored. Recheck calibration and measurements before using them.",
);
export const SOURCE_CHANGED_MEASUREMENTS = sourceText("Camera source changed. Recalibrate and recreate manual measurements.");

/**
 * The items later workspaces own that no longer fit a new image: the
 * auto-measurement result, the edge preview, a pending new auto tool, a
 * pending Search ROI redraw and the latest workflow result.
 */
export function clearSourceDependents(): Partial<StudioState> {
  return {
    autoResult: null,
    edgePreview: null,
    pendingToolType: null,
    redrawingToolId: null,
    workflowResult: null,
    workflowResultRecovered: false,
  };
}

/** Whether the captured reference goes with this refresh. */
export function referenceDropped(state: StudioState, newStatus: SystemStatus, invalidateReference: boolean): boolean {
  if (!state.reference) return false;
  if (invalidateReference) return true;
  if (state.controls.length === 0) return true;
  if (state.controls.some((control) => (control.id === "software:mirror" || control.id === "software:flip") && control.value === 1)) {
    return true;
  }
  const size = state.reference.frameSize;
  return size.width !== newStatus.frameWidth || size.height !== newStatus.frameHeight;
}

function keptSelection(rois: readonly NamedRoi[], selected: string | null): string | null {
  if (selected != null && rois.some((roi) => roi.id === selected)) return selected;
  return rois[0]?.id ?? null;
}

/** The state change of a refresh once both answers are in. */
export function refreshPatch(
  state: StudioState,
  newStatus: SystemStatus,
  answer: RoiFrameSizeUpdateResult,
  options: RefreshOptions,
): Partial<StudioState> {
  const rois = answer.rois;
  const alignmentRoiId = state.alignment.alignmentRoiId;
  const alignment =
    alignmentRoiId != null && !rois.some((roi) => roi.id === alignmentRoiId)
      ? { ...state.alignment, alignmentRoiId: null }
      : state.alignment;
  const patch: Partial<StudioState> = {
    systemStatus: newStatus,
    rois,
    selectedRoiId: keptSelection(rois, state.selectedRoiId),
    alignment,
    frameCount: 0,
    brightnessResult: null,
    referenceResult: null,
    ...clearSourceDependents(),
    manualMeasurementResults: [],
    pendingMeasurementPoints: [],
    measurementReport: null,
    measurementMessage: options.preserveManualSetup ? MANUAL_SETUP_RESTORED : SOURCE_CHANGED_MEASUREMENTS,
  };
  if (referenceDropped(state, newStatus, options.invalidateReference === true)) {
    patch.reference = null;
    patch.inspectionReport = null;
  }
  if (!options.preserveManualSetup) {
    patch.calibration = null;
    patch.measurements = [];
    patch.restorationFailures = {};
  }
  if (answer.frameSizeChanged || answer.clampedRoiIds.length > 0 || answer.removedRoiIds.length > 0) {
    patch.stageMessage = answer.message;
  }
  return patch;
}

/** Re-reads the system status, refits the ROIs and clears what belonged to the old source; failures propagate. */
export async function refreshFrameSource(context: HandlerContext, options: RefreshOptions = {}): Promise<void> {
  const previousFrameSize = currentFrameSize(context.current());
  const status = await context.gateway.getSystemStatus();
  const answer = await context.gateway.updateRoisForFrameSize(
    writeRoiFrameSizeUpdateRequest({
      rois: context.current().rois,
      previousFrameSize,
      newFrameSize: { width: status.frameWidth, height: status.frameHeight },
    }),
  );
  const counters = context.counters;
  counters.displayedFrames = 0;
  counters.lastPublishedAt = null;
  if (!options.preserveManualSetup) {
    counters.measurementEpoch += 1;
    counters.measurementEvidenceId = null;
    counters.pendingRestoration = null;
  }
  context.update((state) => refreshPatch(state, status, answer, options));
}

export const CLEARED_FOR_CONTROL = sourceText(
  "Camera image settings changed or their outcome is uncertain. Capture a new reference before inspecting.",
);

/** What a control change that took effect, or may have, leaves of the setup. */
export function controlClearingPatch(controlId: string, scope: string): Partial<StudioState> {
  const patch: Partial<StudioState> = {
    reference: null,
    stageMessage: CLEARED_FOR_CONTROL,
    brightnessResult: null,
    referenceResult: null,
    inspectionReport: null,
    ...clearSourceDependents(),
    measurements: [],
    manualMeasurementResults: [],
    restorationFailures: {},
    pendingMeasurementPoints: [],
    measurementReport: null,
  };
  if (controlId === "software:mirror" || controlId === "software:flip" || scope === "hardware") patch.calibration = null;
  return patch;
}

export function runControlClearing(context: HandlerContext, controlId: string, scope: string): void {
  const counters = context.counters;
  counters.measurementEvidenceId = null;
  counters.pendingRestoration = null;
  counters.measurementEpoch += 1;
  context.update(controlClearingPatch(controlId, scope));
}

