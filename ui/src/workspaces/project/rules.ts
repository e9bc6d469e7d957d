// The Project workspace's configuration preview: the read-only loaded
// Project, else the loaded one, else the workspace's own setup; Search ROIs
// belong to Recipes and are never drawn here.
import { sourceText } from "../../i18n";
import { configurationPreview, currentSize, type ConfigurationPreview } from "../recipe/rules";
import type { StationState } from "../workflow/context";

export const PROJECT_CURRENT_DESCRIPTION = sourceText("Read-only · saved Project fields; Auto Search ROI geometry is stored in Recipes");
export const PROJECT_DRAFT_DESCRIPTION = sourceText("Read-only · current Project draft; Auto Search ROI geometry is stored in Recipes");

export function projectConfiguration(state: StationState): ConfigurationPreview {
  const shown = (state.previewProject ?? state.currentProject)?.draft;
  const current = currentSize(state);
  const saved = shown
    ? { frameSize: shown.frameSize, rois: shown.rois, calibration: shown.calibration, measurements: shown.manualMeasurements, tools: [] }
    : { frameSize: current ?? { width: 0, height: 0 }, rois: state.rois, calibration: state.calibration, measurements: state.measurements, tools: [] };
  return configurationPreview("project", saved, current, state.layerVisibility);
}
