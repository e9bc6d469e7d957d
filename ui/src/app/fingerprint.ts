// The setup fingerprint: the compact JSON text of the workspace setup, built
// with the canonical writers so that the workspace side and the saved Recipe
// side compare as text. Also the workspace Recipe draft, whose mode the top
// bar shows.
import type {
  AlignmentSettings,
  AutoMeasurementTool,
  BrightnessInspectionSettings,
  CalibrationInfo,
  ManualMeasurementDefinition,
  NamedRoi,
  RecipeDocument,
  RecipeDraft,
  RecipeMode,
  ReferenceAsset,
  ReferenceComparisonSettings,
  ReportDefinition,
  Size,
  WorkflowStepType,
} from "../records";
import {
  writeAlignmentSettings,
  writeAutoMeasurementTool,
  writeBrightnessInspectionSettings,
  writeImagePoint,
  writeManualMeasurementDefinition,
  writeNamedRoi,
  writeRecipeDraft,
  writeReferenceAsset,
  writeReferenceComparisonSettings,
  writeReportDefinition,
  writeSize,
} from "../records";
import { DEFAULT_BRIGHTNESS } from "./state";

export interface SetupParts {
  name: string;
  description: string;
  notes: string;
  frameSize: Size | null;
  rois: readonly NamedRoi[];
  reference: ReferenceAsset | null;
  comparison: ReferenceComparisonSettings;
  brightnessRule: BrightnessInspectionSettings;
  alignment: AlignmentSettings;
  calibration: CalibrationInfo | null;
  manualMeasurements: readonly ManualMeasurementDefinition[];
  autoMeasurementTools: readonly AutoMeasurementTool[];
  reportDefinition: ReportDefinition;
}

/** The six calibration fields the fingerprint keeps, in the core's order. */
function fingerprintCalibration(calibration: CalibrationInfo | null) {
  if (calibration == null) return null;
  return {
    point1: writeImagePoint(calibration.point1),
    point2: writeImagePoint(calibration.point2),
    millimetersPerPixel: calibration.millimetersPerPixel,
    realDistanceMillimeters: calibration.realDistanceMillimeters,
    pixelDistance: calibration.pixelDistance,
    frameSize: writeSize(calibration.frameSize),
  };
}

export function fingerprintOf(parts: SetupParts): string {
  return JSON.stringify({
    name: parts.name,
    description: parts.description,
    notes: parts.notes,
    frameSize: parts.frameSize == null ? null : writeSize(parts.frameSize),
    rois: parts.rois.map(writeNamedRoi),
    reference: parts.reference == null ? null : writeReferenceAsset(parts.reference),
    comparison: writeReferenceComparisonSettings(parts.comparison),
    brightnessRule: writeBrightnessInspectionSettings(parts.brightnessRule),
    alignment: writeAlignmentSettings(parts.alignment),
    calibration: fingerprintCalibration(parts.calibration),
    manualMeasurements: parts.manualMeasurements.map(writeManualMeasurementDefinition),
    autoMeasurementTools: parts.autoMeasurementTools.map(writeAutoMeasurementTool),
    reportDefinition: writeReportDefinition(parts.reportDefinition),
  });
}

/** The fingerprint of a saved Recipe: its draft read as the workspace setup would be. */
export function savedRecipeFingerprint(recipe: RecipeDocument): string {
  const draft = recipe.draft;
  return fingerprintOf({
    name: draft.name,
    description: draft.description,
    notes: draft.notes,
    frameSize: draft.capture.frameSize,
    rois: draft.inspection.rois,
    reference: draft.inspection.reference,
    comparison: draft.inspection.comparison,
    brightnessRule: draft.inspection.brightnessRule ?? DEFAULT_BRIGHTNESS,
    alignment: draft.inspection.alignment,
    calibration: draft.manualMeasurement.calibration,
    manualMeasurements: draft.manualMeasurement.measurements,
    autoMeasurementTools: draft.autoMeasurement.tools,
    reportDefinition: draft.report,
  });
}

export interface WorkspaceDraftParts extends SetupParts {
  frameSize: Size;
  selectedToolId: string | null;
}

export function workspaceRecipeMode(parts: {
  rois: readonly unknown[];
  reference: unknown;
  manualMeasurements: readonly unknown[];
  autoMeasurementTools: readonly unknown[];
}): RecipeMode {
  const inspection = parts.rois.length > 0 || parts.reference != null;
  const measurement = parts.manualMeasurements.length > 0 || parts.autoMeasurementTools.length > 0;
  if (inspection && measurement) return "mixed";
  if (inspection) return "inspection";
  if (measurement) return "measurement";
  return "draft";
}

/** The Recipe draft of the workspace as it stands. */
export function workspaceRecipeDraft(parts: WorkspaceDraftParts): RecipeDraft {
  const inspection = parts.rois.length > 0 || parts.reference != null;
  const measurement = parts.manualMeasurements.length > 0 || parts.autoMeasurementTools.length > 0;
  const steps: WorkflowStepType[] = ["capture"];
  if (inspection) steps.push("inspect");
  if (measurement) steps.push("measure");
  if (parts.reportDefinition.enabled) steps.push("report");
  return writeRecipeDraft({
    name: parts.name,
    mode: workspaceRecipeMode(parts),
    description: parts.description,
    notes: parts.notes,
    workflowSteps: steps,
    capture: {
      enabled: true,
      requestedResolution: `${parts.frameSize.width} x ${parts.frameSize.height}`,
      frameSize: parts.frameSize,
    },
    inspection: {
      enabled: inspection,
      rois: [...parts.rois],
      reference: parts.reference,
      comparison: parts.comparison,
      brightnessRule: parts.brightnessRule,
      alignment: parts.alignment,
    },
    manualMeasurement: {
      enabled: parts.manualMeasurements.length > 0,
      measurements: [...parts.manualMeasurements],
      calibration: parts.calibration,
    },
    autoMeasurement: { tools: [...parts.autoMeasurementTools], selectedToolId: parts.selectedToolId },
    report: parts.reportDefinition,
  });
}
