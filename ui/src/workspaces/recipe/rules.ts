// The Recipe and Project rules over the root state: the workspace Recipe
// draft and document, the unsaved rules of both documents, the replace
// guard's destination, the save decision, the library labels and the
// configuration preview's layers.
import { workspaceRecipeDraft } from "../../app/fingerprint";
import {
  DEFAULT_ALIGNMENT,
  DEFAULT_BRIGHTNESS,
  DEFAULT_REFERENCE_SETTINGS,
  DEFAULT_REPORT_DEFINITION,
} from "../../app/state";
import { makeMessage, sourceText } from "../../i18n";
import type { UiMessage } from "../../i18n";
import type {
  AutoMeasurementTool,
  CalibrationInfo,
  ManualMeasurementDefinition,
  NamedRoi,
  ProjectDocument,
  RecipeAutomationRole,
  RecipeDocument,
  RecipeDraft,
  Size,
} from "../../records";
import {
  writeAlignmentSettings,
  writeBrightnessInspectionSettings,
  writeImagePoint,
  writeManualMeasurementDefinition,
  writeNamedRoi,
  writeReferenceAsset,
  writeReferenceComparisonSettings,
  writeReportDefinition,
  writeSize,
} from "../../records";
import type { StationState } from "../workflow/context";

export function currentSize(state: StationState): Size | null {
  const status = state.systemStatus;
  return status ? { width: status.frameWidth, height: status.frameHeight } : null;
}

export function sameSize(a: Size | null, b: Size | null): boolean {
  return a != null && b != null && a.width === b.width && a.height === b.height;
}

/** The workspace Recipe draft; null before the first system status. Built once per state for both the top bar and the Recipe. */
export function workspaceDraftOf(state: StationState): RecipeDraft | null {
  const frameSize = currentSize(state);
  if (!frameSize) return null;
  return workspaceRecipeDraft({
    name: state.recipeName,
    description: state.recipeDescription,
    notes: state.recipeNotes,
    frameSize,
    rois: state.rois,
    reference: state.reference,
    comparison: state.referenceSettings,
    brightnessRule: state.brightness,
    alignment: state.alignment,
    calibration: state.calibration,
    manualMeasurements: state.measurements,
    autoMeasurementTools: state.autoMeasurementTools,
    reportDefinition: state.reportDefinition,
    selectedToolId: state.selectedToolId,
  });
}

/** The document the setup check and the execution preview are asked about; null without a trimmed name. */
export function workspaceDocumentOf(state: StationState, draft: RecipeDraft | null = workspaceDraftOf(state)): RecipeDocument | null {
  if (!draft || !state.systemStatus || state.recipeName.trim() === "") return null;
  if (state.currentRecipe) return { ...state.currentRecipe, draft };
  return {
    schemaVersion: 1,
    recipeId: "workspace-draft",
    revision: 0,
    createdAtMs: 0,
    updatedAtMs: 0,
    softwareVersion: state.systemStatus.appVersion,
    draft,
  };
}

function sameReport(state: StationState): boolean {
  return JSON.stringify(writeReportDefinition(state.reportDefinition)) === JSON.stringify(writeReportDefinition(DEFAULT_REPORT_DEFINITION));
}

/** The Recipe is unsaved when dirty, or without a loaded Recipe when anything of its own was entered. */
export function recipeUnsaved(state: StationState, recipeDirty: boolean): boolean {
  if (recipeDirty) return true;
  if (state.currentRecipe) return false;
  return (
    state.recipeName.trim() !== "" ||
    state.recipeDescription.trim() !== "" ||
    state.recipeNotes.trim() !== "" ||
    state.autoMeasurementTools.length > 0 ||
    !sameReport(state)
  );
}

function calibrationKey(calibration: CalibrationInfo | null) {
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

/** Whether two calibrations differ on the six fields a Project compares. */
export function calibrationDiffers(a: CalibrationInfo | null, b: CalibrationInfo | null): boolean {
  return JSON.stringify(calibrationKey(a)) !== JSON.stringify(calibrationKey(b));
}

interface ProjectParts {
  name: string;
  notes: string;
  frameSize: Size | null;
  rois: readonly NamedRoi[];
  reference: StationState["reference"];
  comparison: StationState["referenceSettings"];
  alignment: StationState["alignment"];
  calibration: CalibrationInfo | null;
  measurements: readonly ManualMeasurementDefinition[];
  brightness: StationState["brightness"];
}

function projectText(parts: ProjectParts): string {
  return JSON.stringify({
    name: parts.name,
    notes: parts.notes,
    frameSize: parts.frameSize == null ? null : writeSize(parts.frameSize),
    rois: parts.rois.map(writeNamedRoi),
    reference: parts.reference == null ? null : writeReferenceAsset(parts.reference),
    comparison: writeReferenceComparisonSettings(parts.comparison),
    alignment: writeAlignmentSettings(parts.alignment),
    calibration: calibrationKey(parts.calibration),
    measurements: parts.measurements.map(writeManualMeasurementDefinition),
    brightness: writeBrightnessInspectionSettings(parts.brightness),
  });
}

const same = <T,>(a: T, b: T, write: (value: T) => unknown) => JSON.stringify(write(a)) === JSON.stringify(write(b));

/**
 * The Project is unsaved: with a loaded Project when the workspace differs
 * from its draft; without one when a name or notes were typed, or, when no
 * Recipe is loaded either, when the workspace holds any inspection or
 * measurement setup.
 */
export function projectUnsaved(state: StationState): boolean {
  const project = state.currentProject;
  if (project) {
    const draft = project.draft;
    return (
      projectText({
        name: state.projectName,
        notes: state.projectNotes,
        frameSize: currentSize(state),
        rois: state.rois,
        reference: state.reference,
        comparison: state.referenceSettings,
        alignment: state.alignment,
        calibration: state.calibration,
        measurements: state.measurements,
        brightness: state.brightness,
      }) !==
      projectText({
        name: draft.name,
        notes: draft.notes,
        frameSize: draft.frameSize,
        rois: draft.rois,
        reference: draft.reference,
        comparison: draft.referenceComparison,
        alignment: draft.alignment,
        calibration: draft.calibration,
        measurements: draft.manualMeasurements,
        brightness: draft.brightnessRule ?? DEFAULT_BRIGHTNESS,
      })
    );
  }
  if (state.projectName.trim() !== "" || state.projectNotes.trim() !== "") return true;
  if (state.currentRecipe) return false;
  return (
    state.rois.length > 0 ||
    state.reference != null ||
    state.calibration != null ||
    state.measurements.length > 0 ||
    !same(state.referenceSettings, DEFAULT_REFERENCE_SETTINGS, writeReferenceComparisonSettings) ||
    !same(state.alignment, DEFAULT_ALIGNMENT, writeAlignmentSettings) ||
    !same(state.brightness, DEFAULT_BRIGHTNESS, writeBrightnessInspectionSettings)
  );
}

export type DocumentWorkspace = "recipe" | "project";

/** Where "Go to Save" leads, and whether both documents are unsaved. */
export function saveDestination(
  projectIsUnsaved: boolean,
  recipeIsUnsaved: boolean,
  workspace: string,
): { workspace: DocumentWorkspace; bothUnsaved: boolean } {
  const toProject =
    (projectIsUnsaved && (!recipeIsUnsaved || workspace === "project")) || (workspace === "project" && !recipeIsUnsaved);
  return { workspace: toProject ? "project" : "recipe", bothUnsaved: projectIsUnsaved && recipeIsUnsaved };
}

/** Save makes a new Recipe with "Save as new", without a loaded one, or when the trimmed name changed. */
export function savesNewRecipe(saveAsNew: boolean, current: RecipeDocument | null, name: string): boolean {
  return saveAsNew || current == null || name.trim() !== current.draft.name.trim();
}

/** Save overwrites a loaded Project, renamed or not, unless "Save as new" was chosen. */
export function savesNewProject(saveAsNew: boolean, current: ProjectDocument | null): boolean {
  return saveAsNew || current == null;
}

const ROLE_LABELS: Readonly<Record<string, string>> = {
  "inspection-automation": sourceText("INSPECTION"),
  "auto-measurement-automation": sourceText("AUTO MEASURE"),
  "mixed-automation": sourceText("MIXED AUTO"),
  "manual-measurement-legacy": sourceText("MANUAL LEGACY"),
};

export function roleLabel(role: RecipeAutomationRole | string): string {
  return Object.prototype.hasOwnProperty.call(ROLE_LABELS, role) ? (ROLE_LABELS[role] as string) : sourceText("NEEDS SETUP");
}

export type SeverityTone = "ok" | "warning" | "danger";

export function severityTone(severity: string): SeverityTone {
  if (severity === "warning") return "warning";
  if (severity === "failed" || severity === "blocked") return "danger";
  return "ok";
}

export interface LayerCounts {
  inspection: number;
  calibration: number;
  manualMeasurement: number;
  autoMeasurement: number;
}

export interface ConfigurationPreview {
  /** The configuration shown is readable in the current frame size. */
  matches: boolean;
  /** The read-only text of a mismatched configuration, else null. */
  mismatch: UiMessage | null;
  counts: LayerCounts;
  rois: NamedRoi[];
  calibration: CalibrationInfo | null;
  measurements: ManualMeasurementDefinition[];
  tools: AutoMeasurementTool[];
}

export const READ_ONLY_MISMATCH = sourceText(
  "Read-only · saved {configuration} uses {savedWidth} × {savedHeight}; spatial layers are hidden because the current source is {currentWidth} × {currentHeight}",
);
export const READ_ONLY_HINT = sourceText("Read-only configuration preview · use the layer controls below");
export const RECIPE_DIRTY_DESCRIPTION = sourceText("Read-only · current Recipe draft has unsaved changes");
export const RECIPE_CLEAN_DESCRIPTION = sourceText("Read-only · toggle layers to verify the current Recipe setup");

/** The configuration a Recipe or Project workspace previews, and what the preview may draw of it. */
export function configurationPreview(
  kind: DocumentWorkspace,
  saved: { frameSize: Size; rois: NamedRoi[]; calibration: CalibrationInfo | null; measurements: ManualMeasurementDefinition[]; tools: AutoMeasurementTool[] },
  current: Size | null,
  visibility: StationState["layerVisibility"],
): ConfigurationPreview {
  const counts: LayerCounts = {
    inspection: saved.rois.length,
    calibration: saved.calibration ? 1 : 0,
    manualMeasurement: saved.measurements.length,
    autoMeasurement: kind === "recipe" ? saved.tools.filter((tool) => tool.searchRoi != null).length : 0,
  };
  const matches = sameSize(saved.frameSize, current);
  if (!matches) {
    return {
      matches,
      mismatch: makeMessage(READ_ONLY_MISMATCH, {
        configuration: makeMessage(kind === "recipe" ? sourceText("Recipe") : sourceText("Project")),
        savedWidth: saved.frameSize.width,
        savedHeight: saved.frameSize.height,
        currentWidth: current?.width ?? 0,
        currentHeight: current?.height ?? 0,
      }),
      counts,
      rois: [],
      calibration: null,
      measurements: [],
      tools: [],
    };
  }
  return {
    matches,
    mismatch: null,
    counts,
    rois: visibility.inspection ? saved.rois : [],
    calibration: visibility.calibration ? saved.calibration : null,
    measurements: visibility.manualMeasurement ? saved.measurements : [],
    tools: kind === "recipe" && visibility.autoMeasurement ? saved.tools.filter((tool) => tool.searchRoi != null) : [],
  };
}

/** The Recipe workspace's configuration: the read-only loaded Recipe, else the workspace draft. */
export function recipeConfiguration(state: StationState, draft: RecipeDraft | null) {
  const shown = state.previewRecipe?.draft ?? draft;
  if (!shown) return null;
  return configurationPreview(
    "recipe",
    {
      frameSize: shown.capture.frameSize,
      rois: shown.inspection.rois,
      calibration: shown.manualMeasurement.calibration,
      measurements: shown.manualMeasurement.measurements,
      tools: shown.autoMeasurement.tools,
    },
    currentSize(state),
    state.layerVisibility,
  );
}

/** The Recipe library's readable entries. */
export function readableCount(entries: readonly { unreadable: boolean }[]): number {
  return entries.filter((entry) => !entry.unreadable).length;
}

export const SETUP_DRAFT = sourceText("SETUP DRAFT");

/** The summary line under the Recipe fields. */
export function recipeSummaryLine(current: RecipeDocument | null, roiCount: number): UiMessage {
  if (current) {
    return makeMessage(sourceText("{mode} · REV {revision} · {count} AUTO TOOLS"), {
      mode: makeMessage(current.draft.mode.toUpperCase()),
      revision: current.revision,
      count: current.draft.autoMeasurement.tools.length,
    });
  }
  return makeMessage(roiCount === 1 ? sourceText("SETUP DRAFT · {count} ROI") : sourceText("SETUP DRAFT · {count} ROIS"), { count: roiCount });
}
