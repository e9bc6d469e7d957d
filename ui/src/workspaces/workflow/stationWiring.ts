// What the studio frame runs for the Auto Measure, Recipe, Project and Run
// workspaces: their effects (the check and preview that a setup change makes
// stale, the Run workspace's debounced overview) and the preview props of
// the workspace on screen.
import { useEffect, useMemo } from "react";
import type { Derived } from "../../app/derived";
import type { FrameActions } from "../../app/frameContext";
import type { RootState } from "../../app/state";
import type { PreviewViewProps } from "../../preview/props";
import { autoCanvasHint } from "../autoMeasure/workspace";
import { searchRoiDrawn } from "../autoMeasure/handlers";
import { projectConfiguration } from "../project/rules";
import { fingerprintChanged } from "../recipe/handlers";
import { READ_ONLY_HINT, recipeConfiguration, workspaceDraftOf, type ConfigurationPreview } from "../recipe/rules";
import { stationStateOf, type StationContext, type StationState } from "./context";
import { createOverviewScheduler } from "./handlers";
import { stationContextOf } from "./stationHandlers";
import { RUN_PREVIEW_HINT } from "./workspace";

export function useStationEffects(root: RootState, frame: FrameActions, setupFingerprint: string, derived: Derived): StationContext {
  const state = stationStateOf(root);
  const context = useMemo(() => stationContextOf(frame), [frame]);
  useEffect(() => {
    fingerprintChanged(context);
  }, [context, setupFingerprint]);
  const scheduler = useMemo(() => createOverviewScheduler(context), [context]);
  useEffect(() => scheduler.note(), [scheduler, state.workspace, state.currentRecipe, derived.resultIsStale, setupFingerprint]);
  useEffect(() => () => scheduler.dispose(), [scheduler]);
  return context;
}

export type StationPreviewProps = Pick<
  PreviewViewProps,
  | "rois"
  | "selectedRoiId"
  | "calibration"
  | "measurements"
  | "autoMeasurementTools"
  | "autoMeasurementResults"
  | "autoMeasurementEdgePreview"
  | "selectedAutoMeasurementToolId"
  | "interactionHint"
  | "onMeasurementRect"
>;

function configurationProps(configuration: ConfigurationPreview | null): Partial<StationPreviewProps> {
  if (!configuration) return {};
  return {
    rois: configuration.rois,
    selectedRoiId: null,
    calibration: configuration.calibration,
    measurements: configuration.measurements,
    autoMeasurementTools: configuration.tools as unknown as StationPreviewProps["autoMeasurementTools"],
    interactionHint: configuration.mismatch ?? READ_ONLY_HINT,
  };
}

/** The layers, hint and callbacks the preview takes in these workspaces; empty elsewhere. */
export function stationPreviewProps(root: RootState, context: StationContext): Partial<StationPreviewProps> {
  const state = stationStateOf(root);
  const enabledSearchRois = state.autoMeasurementTools.filter((tool) => tool.searchRoi?.enabled) as unknown as StationPreviewProps["autoMeasurementTools"];
  switch (state.workspace) {
    case "autoMeasure":
      return {
        autoMeasurementTools: enabledSearchRois,
        autoMeasurementResults: (state.autoResult?.results ?? []) as unknown as StationPreviewProps["autoMeasurementResults"],
        autoMeasurementEdgePreview:
          state.edgePreview && state.edgePreview.toolId === state.selectedToolId
            ? (state.edgePreview as unknown as StationPreviewProps["autoMeasurementEdgePreview"])
            : null,
        selectedAutoMeasurementToolId: state.selectedToolId,
        measurements: state.measurements,
        interactionHint: autoCanvasHint(state),
        onMeasurementRect: (rect) => searchRoiDrawn(context, rect),
      };
    case "workflow":
      return { autoMeasurementTools: enabledSearchRois, measurements: state.measurements, selectedRoiId: null, interactionHint: RUN_PREVIEW_HINT };
    case "recipe":
      return configurationProps(recipeConfiguration(state, workspaceDraftOf(state)));
    case "project":
      return configurationProps(projectConfiguration(state));
    default:
      return {};
  }
}
