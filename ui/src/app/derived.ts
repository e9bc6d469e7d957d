// Values derived from the root state: busy flags, frame readiness, the
// Recipe's dirty and stale marks, and the words and modes the frame shows.
// Plain functions of their inputs, without React.
import type { InteractionMode } from "../preview";
import type { BatchSessionInfo, CameraRuntimeStatus, SystemStatus } from "../records";
import { sourceText } from "../i18n";
import { savedRecipeFingerprint, workspaceRecipeMode } from "./fingerprint";
import type { RootState, WorkspaceId } from "./state";

export const SYNTHETIC_CAMERA = sourceText("Synthetic camera");
export const NATIVE_CAMERA = sourceText("Native camera");
export const SYNTHETIC_FALLBACK = sourceText("Synthetic fallback · native camera error");

export function frameSourceLabel(
  systemStatus: SystemStatus | null,
  cameraStatus: CameraRuntimeStatus | null,
): string {
  const active = cameraStatus?.activeCamera;
  if (active) return active.name;
  return systemStatus?.frameSource === "synthetic" ? SYNTHETIC_CAMERA : NATIVE_CAMERA;
}

export interface FrameSourceBlock {
  label: string;
  tone: "danger" | "accent" | "muted";
  /** The label is a source text to translate (a camera's own name is not). */
  translatable: boolean;
}

/** The top bar's FRAME SOURCE label and the colour of its dot. */
export function frameSourceBlock(
  systemStatus: SystemStatus | null,
  cameraStatus: CameraRuntimeStatus | null,
): FrameSourceBlock {
  const native = systemStatus?.frameSource === "native-camera";
  if (!native && cameraStatus?.lifecycle === "error") {
    return { label: SYNTHETIC_FALLBACK, tone: "danger", translatable: true };
  }
  if (native) {
    const name = cameraStatus?.activeCamera?.name;
    return name ? { label: name, tone: "accent", translatable: false } : { label: NATIVE_CAMERA, tone: "accent", translatable: true };
  }
  return { label: SYNTHETIC_CAMERA, tone: "muted", translatable: true };
}

export interface Derived {
  frameSourceLabel: string;
  projectBusy: boolean;
  recipeBusy: boolean;
  workflowBusy: boolean;
  documentBusy: boolean;
  anyBusy: boolean;
  interactionBusy: boolean;
  previewPullPaused: boolean;
  currentFrameReady: boolean;
  activeBatch: BatchSessionInfo | null;
  recipeDirty: boolean;
  resultIsStale: boolean;
  resultRecovered: boolean;
}

export function deriveValues(state: RootState, setupFingerprint: string): Derived {
  const label = frameSourceLabel(state.systemStatus, state.cameraStatus);
  const projectBusy = state.projectTokens.length > 0;
  const recipeBusy = state.recipeTokens.length > 0;
  const workflowBusy = state.workflowTokens.length > 0;
  const documentBusy = projectBusy || recipeBusy;
  const controlPending = state.controlInFlight != null;
  const anyBusy =
    state.inspectionBusy ||
    state.measurementBusy ||
    state.autoMeasurementBusy ||
    workflowBusy ||
    state.batchBusy ||
    projectBusy ||
    recipeBusy ||
    controlPending;
  const recipe = state.currentRecipe;
  const recipeDirty = recipe != null && savedRecipeFingerprint(recipe) !== setupFingerprint;
  const result = state.workflowResult;
  const resultIsStale =
    result != null &&
    (recipe == null ||
      result.recipeId !== recipe.recipeId ||
      result.recipeRevision !== recipe.revision ||
      result.frameSource !== label ||
      recipeDirty);
  return {
    frameSourceLabel: label,
    projectBusy,
    recipeBusy,
    workflowBusy,
    documentBusy,
    anyBusy,
    interactionBusy: state.previewToggleBusy || state.cameraBusy || anyBusy,
    previewPullPaused: state.previewToggleBusy || state.cameraBusy || controlPending,
    currentFrameReady: state.previewRunning && state.frameReady,
    activeBatch: state.batchWorkspace?.activeBatch ?? null,
    recipeDirty,
    resultIsStale,
    resultRecovered: result != null && state.workflowResultRecovered,
  };
}

const MODE_WORDS = {
  mixed: sourceText("MIXED"),
  inspection: sourceText("INSPECTION"),
  measurement: sourceText("MEASUREMENT"),
  draft: sourceText("DRAFT"),
} as const;

export interface TopBarMode {
  /** "MIXED", "INSPECTION", "MEASUREMENT" or "DRAFT", followed by "MODE". */
  mode: string;
  mark: { kind: "stale" } | { kind: "unsaved" } | { kind: "revision"; revision: number } | null;
}

/** The small line under the top bar's WORKSPACE name. */
export function topBarMode(state: RootState, derived: Derived): TopBarMode {
  const mode =
    state.systemStatus == null
      ? "draft"
      : workspaceRecipeMode({
          rois: state.rois,
          reference: state.reference,
          manualMeasurements: state.measurements,
          autoMeasurementTools: state.autoMeasurementTools,
        });
  let mark: TopBarMode["mark"] = null;
  if (derived.resultIsStale) mark = { kind: "stale" };
  else if (derived.recipeDirty) mark = { kind: "unsaved" };
  else if (state.currentRecipe) mark = { kind: "revision", revision: state.currentRecipe.revision };
  return { mode: MODE_WORDS[mode], mark };
}

export const UNSAVED_RECIPE = sourceText("Unsaved recipe");
export const NO_WORKFLOW_RECIPE = sourceText("No workflow recipe");
export const UNSAVED_WORKSPACE = sourceText("Unsaved workspace");

/** The top bar's WORKSPACE name: a document's own name, or a source text. */
export function topBarWorkspaceName(state: RootState): { text: string; translatable: boolean } {
  const recipeName = state.currentRecipe?.draft.name;
  if (state.workspace === "recipe") return recipeName ? { text: recipeName, translatable: false } : { text: UNSAVED_RECIPE, translatable: true };
  if (state.workspace === "workflow") {
    return recipeName ? { text: recipeName, translatable: false } : { text: NO_WORKFLOW_RECIPE, translatable: true };
  }
  const projectName = state.currentProject?.draft.name;
  return projectName ? { text: projectName, translatable: false } : { text: UNSAVED_WORKSPACE, translatable: true };
}

export interface InteractionInputs {
  workspace: WorkspaceId;
  activeBatch: boolean;
  /** Auto Measure: a new tool is pending or a Search ROI is being redrawn. */
  autoMeasureDrawing: boolean;
  /** Inspect: the add-ROI mode. */
  inspectAddingRoi: boolean;
  /** Measure: the selected tool is the rectangle tool. */
  measureRectangleTool: boolean;
}

export function interactionModeFor(inputs: InteractionInputs): InteractionMode {
  const { workspace } = inputs;
  if ((inputs.activeBatch && (workspace === "inspect" || workspace === "measure" || workspace === "autoMeasure")) || workspace === "camera") {
    return "view";
  }
  switch (workspace) {
    case "workflow":
      return "none";
    case "autoMeasure":
      return inputs.autoMeasureDrawing ? "rectangle" : "view";
    case "inspect":
      return inputs.inspectAddingRoi ? "roi-add" : "roi";
    case "recipe":
    case "project":
      return "view";
    case "measure":
      return inputs.measureRectangleTool ? "rectangle" : "point";
  }
}

export interface FooterKey {
  cap: string;
  text: string;
}

/** The stage footer's key caps and texts, left to right, before the FRAME count. */
export function stageFooterKeys(workspace: WorkspaceId, mode: InteractionMode, previewRunning: boolean): FooterKey[] {
  const cap = mode === "view" ? "LIVE" : mode === "none" ? "RUN" : mode === "point" ? "CLICK" : "DRAG";
  let text: string;
  if (workspace === "workflow") text = sourceText("Use current frame");
  else if (workspace === "camera") text = sourceText("Live camera preview");
  else if (workspace === "autoMeasure") text = sourceText("Define Search ROI");
  else if (workspace === "measure") text = mode === "rectangle" ? sourceText("Measure rectangle") : sourceText("Place point");
  else text = sourceText("Define ROI");
  const keys: FooterKey[] = [{ cap, text }];
  if (workspace === "camera" || workspace === "inspect") keys.push({ cap: "SPACE", text: sourceText("Pause / resume") });
  if (workspace === "measure") {
    keys.push(
      previewRunning
        ? { cap: "LIVE", text: sourceText("Measurements bind evidence without pausing video") }
        : { cap: "STOPPED", text: sourceText("Resume preview from Camera or Inspect") },
    );
  }
  if (workspace === "autoMeasure") keys.push({ cap: "LIVE", text: sourceText("Runs use the latest frame") });
  return keys;
}

/** The FRAME count as the footer shows it: six digits at least. */
export function paddedFrameCount(count: number): string {
  return String(count).padStart(6, "0");
}

/** The status card's element id, from its English source title. */
export function statusCardId(sourceTitle: string): string {
  return "context-dashboard-" + sourceTitle.toLowerCase().replace(/[^a-z0-9]+/g, "-");
}
