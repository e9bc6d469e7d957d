// What the studio frame runs for the Camera, Inspect and Measure workspaces:
// their effects (the camera status poll, the deferred control reload, the
// calibration quality, Measure's automatic resume and the frame hook) and
// the preview props of the workspace on screen.
import { useEffect, useMemo, useRef } from "react";
import type { Derived } from "../../app/derived";
import type { FrameActions } from "../../app/frameContext";
import type { RootState } from "../../app/state";
import type { PreviewViewProps } from "../../preview/props";
import { onMeasurementFrame } from "../measure/evidence";
import { autoResumeDue, evidenceCheck, measureRectangle, placePoint, refreshCalibrationQuality } from "../measure/handlers";
import { ADD_ROI_HINT, addRoi, roiCommitted, selectRoi } from "../inspect/handlers";
import { controlsReloadDue, loadControls, startCameraStatusPoll } from "./handlers";
import { handlerContextOf } from "./handlerContext";
import type { HandlerContext, StudioState } from "./store";

/** Runs the effects; answers the frame hook the preview's displayed-frame handling calls. */
export function useWorkspaceEffects(
  root: RootState,
  frame: FrameActions,
  derived: Derived,
): (evidenceId: string, generation: number) => void {
  const state = root as StudioState;
  const context = useMemo(() => handlerContextOf(frame), [frame]);
  const frameSource = state.systemStatus?.frameSource;

  useEffect(() => {
    if (frameSource !== "native-camera") return;
    return startCameraStatusPoll(context, {
      setInterval: (run, ms) => window.setInterval(run, ms),
      clearInterval: (handle) => window.clearInterval(handle as number),
    });
  }, [context, frameSource]);

  const reloading = useRef(false);
  const reloadDue = controlsReloadDue(state, derived.currentFrameReady);
  useEffect(() => {
    if (!reloadDue || reloading.current) return;
    reloading.current = true;
    void loadControls(context).finally(() => {
      reloading.current = false;
    });
  }, [context, reloadDue]);

  useEffect(() => {
    if (state.systemStatus) void refreshCalibrationQuality(context);
  }, [context, state.calibration, state.systemStatus]);

  const firstMeasurementRender = useRef(true);
  useEffect(() => {
    if (firstMeasurementRender.current) {
      firstMeasurementRender.current = false;
      return;
    }
    context.update({ measurementReport: null });
  }, [context, state.calibration, state.measurements]);

  const resumeArmed = useRef(true);
  useEffect(() => {
    if (state.workspace !== "measure") {
      resumeArmed.current = true;
      return;
    }
    if (autoResumeDue(state.workspace, state.previewRunning, derived.interactionBusy, resumeArmed.current)) {
      resumeArmed.current = false;
      void frame.togglePreview();
    }
  }, [frame, state.workspace, state.previewRunning, derived.interactionBusy]);

  return useMemo(() => (evidenceId: string, generation: number) => void onMeasurementFrame(context, evidenceId, generation), [context]);
}

export type WorkspacePreviewProps = Pick<
  PreviewViewProps,
  | "roiResults"
  | "resultStatus"
  | "interactionHint"
  | "measurements"
  | "measurementResults"
  | "pendingMeasurementPoints"
  | "onRoiCreate"
  | "onRoiSelect"
  | "onRoiCommitted"
  | "onInteractionStart"
  | "onImagePoint"
  | "onMeasurementRect"
>;

/** The layers and callbacks the preview takes in the workspace on screen. */
export function workspacePreviewProps(root: RootState, context: HandlerContext): WorkspacePreviewProps {
  const state = root as StudioState;
  const drawn = { measurements: state.measurements };
  if (state.workspace === "inspect") {
    const decision = state.referenceResult?.decision;
    return {
      ...drawn,
      roiResults: state.referenceResult?.roiResults ?? [],
      resultStatus: decision === "ok" || decision === "ng" ? decision : null,
      interactionHint: state.inspectAddingRoi ? ADD_ROI_HINT : null,
      onRoiCreate: (rect) => addRoi(context, rect),
      onRoiSelect: (id) => selectRoi(context, id),
      onRoiCommitted: () => roiCommitted(context),
    };
  }
  if (state.workspace === "measure") {
    return {
      ...drawn,
      measurementResults: state.manualMeasurementResults,
      pendingMeasurementPoints: state.pendingMeasurementPoints,
      onInteractionStart: () => {
        evidenceCheck(context);
      },
      onImagePoint: (point) => void placePoint(context, point),
      onMeasurementRect: (rect) => void measureRectangle(context, rect),
    };
  }
  return drawn;
}
