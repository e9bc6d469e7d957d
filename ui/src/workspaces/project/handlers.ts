// The Project workspace's actions: the library, New, Load and Import through
// the replace guard, applying a loaded Project to the Inspect and Measure
// setup, Save and Save as new.
import { DEFAULT_BRIGHTNESS } from "../../app/state";
import { makeMessage, sourceText } from "../../i18n";
import type { ProjectDocument, ProjectDraft } from "../../records";
import { writeProjectDraft, writeProjectSaveRequest } from "../../records";
import { loadDocument, refreshLibrary, restoreLoadedSetup, saveDocument, type ApplyOutcome, type DocumentSide } from "../document/actions";
import { calibrationDiffers, currentSize, sameSize, savesNewProject } from "../recipe/rules";
import type { StationContext, StationState } from "../workflow/context";

export const NEW_PROJECT = sourceText("New project draft. The current frame size, ROI, and inspection rule will be saved.");
export const LOADING_PROJECT = sourceText("Loading project…");
export const PROJECT_CANCELLED = sourceText("Project loading was cancelled.");
export const LOADED_PROJECT_FILE = sourceText("Loaded project file · {name}.");
export const PROJECT_MISMATCH = sourceText(
  "Loaded revision {revision}, but its {savedWidth} × {savedHeight} frame does not match the current {currentWidth} × {currentHeight} source. Settings and report identity were not applied.",
);
export const PROJECT_APPLIED = sourceText("Loaded revision {revision}. Workspace settings applied.");
export const NAME_BEFORE_SAVE = sourceText("Enter a project name before saving.");
export const PROJECT_SIZE_DIFFERS = sourceText(
  "The loaded project uses a different frame size. Switch to that resolution or start a new project before saving.",
);
export const SAVING_COPY = sourceText("Saving a project copy…");
export const SAVING_PROJECT = sourceText("Saving project…");
export const SAVED_SUPERSEDED = sourceText("Project was saved, but the current setup changed. Reopen it from the library if needed.");
export const SAVED_COPY = sourceText("Saved project copy · revision {revision}.");
export const SAVED_PROJECT = sourceText("Saved project · revision {revision}.");
export const SAVED_LIST_FAILED = sourceText(
  "Project saved, but the library list could not refresh. Your saved file remains available; try reloading the list.",
);

const PROJECTS: DocumentSide = {
  kind: "project",
  tokens: "projectTokens",
  message: "projectMessage",
  list: async (context) => ({ projects: await context.gateway.listProjects() }),
};

export function listProjects(context: StationContext): Promise<void> {
  return refreshLibrary(context, PROJECTS);
}

export function newProject(context: StationContext): void {
  const { refs } = context;
  refs.loadGeneration += 1;
  refs.projectSaveGeneration += 1;
  refs.recipeSaveGeneration += 1;
  context.update({ currentProject: null, previewProject: null, projectName: "", projectNotes: "", projectMessage: NEW_PROJECT });
}

export async function applyLoadedProject(context: StationContext, document: ProjectDocument, isCurrent: () => boolean): Promise<ApplyOutcome> {
  const state = context.current();
  const frameSize = currentSize(state);
  if (!frameSize || !isCurrent()) return "abandoned";
  const draft = document.draft;
  if (!sameSize(draft.frameSize, frameSize)) {
    context.update({
      previewProject: document,
      projectMessage: makeMessage(PROJECT_MISMATCH, {
        revision: document.revision,
        savedWidth: draft.frameSize.width,
        savedHeight: draft.frameSize.height,
        currentWidth: frameSize.width,
        currentHeight: frameSize.height,
      }),
    });
    return "read-only";
  }
  const calibrationChanged = calibrationDiffers(draft.calibration, state.calibration);
  const restored = await restoreLoadedSetup(
    context,
    { definitions: draft.manualMeasurements, calibration: draft.calibration, frameSize: draft.frameSize },
    isCurrent,
  );
  if (!restored) return "abandoned";
  const calibration = draft.calibration;
  context.update({
    brightnessResult: null,
    referenceResult: null,
    inspectionReport: null,
    measurementReport: null,
    jobReport: null,
    ...(calibrationChanged ? { autoResult: null, edgePreview: null, workflowResult: null, workflowResultRecovered: false } : {}),
    pendingToolType: null,
    redrawingToolId: null,
    reference: draft.reference,
    referenceSettings: draft.referenceComparison,
    alignment: draft.alignment,
    rois: draft.rois,
    selectedRoiId: draft.rois[0]?.id ?? null,
    calibration,
    ...(calibration ? { calibrationDistance: calibration.realDistanceMillimeters } : {}),
    brightness: draft.brightnessRule ?? { ...DEFAULT_BRIGHTNESS },
    currentProject: document,
    previewProject: null,
    projectName: draft.name,
    projectNotes: draft.notes,
    projectMessage: makeMessage(PROJECT_APPLIED, { revision: document.revision }),
  });
  return "applied";
}

/** Load (a library entry) or Import (a file chosen in the dialog). */
export function loadProject(context: StationContext, source: { projectId: string } | "import"): Promise<void> {
  return loadDocument(context, PROJECTS, {
    starting: { loading: false, projectMessage: LOADING_PROJECT },
    read: () => (source === "import" ? context.gateway.importProjectFile() : context.gateway.loadProject(source.projectId)),
    cancelled: PROJECT_CANCELLED,
    apply: (document, isCurrent) => applyLoadedProject(context, document, isCurrent),
    imported: source === "import" ? (document) => ({ projectMessage: makeMessage(LOADED_PROJECT_FILE, { name: document.draft.name }) }) : null,
  });
}

/** The draft a Project save sends: the name as typed, the loaded Project's mode else "basic". */
export function projectDraftOf(state: StationState): ProjectDraft | null {
  const frameSize = currentSize(state);
  if (!frameSize) return null;
  return writeProjectDraft({
    name: state.projectName,
    mode: state.currentProject?.draft.mode ?? "basic",
    requestedResolution: `${frameSize.width} x ${frameSize.height}`,
    frameSize,
    rois: state.rois,
    reference: state.reference,
    referenceComparison: state.referenceSettings,
    brightnessRule: state.brightness,
    alignment: state.alignment,
    calibration: state.calibration,
    manualMeasurements: state.measurements,
    hasAutoMeasurement: state.autoMeasurementTools.some((tool) => tool.enabled),
    notes: state.projectNotes,
  });
}

/** Save (copy false) and Save as new (copy true). */
export async function saveProject(context: StationContext, copy: boolean): Promise<void> {
  const state = context.current();
  const draft = projectDraftOf(state);
  if (!state.systemStatus || !draft) return;
  if (state.projectName.trim() === "") {
    context.update({ projectMessage: NAME_BEFORE_SAVE });
    return;
  }
  const current = state.currentProject;
  if (current && !sameSize(current.draft.frameSize, currentSize(state))) {
    context.update({ projectMessage: PROJECT_SIZE_DIFFERS });
    return;
  }
  const makesNew = savesNewProject(copy, current);
  await saveDocument(context, PROJECTS, {
    generation: "projectSaveGeneration",
    progress: copy ? SAVING_COPY : SAVING_PROJECT,
    progressTexts: [SAVING_PROJECT, SAVING_COPY],
    superseded: SAVED_SUPERSEDED,
    listFailed: SAVED_LIST_FAILED,
    send: () =>
      context.gateway.saveProject(
        writeProjectSaveRequest({
          projectId: makesNew || !current ? null : current.projectId,
          expectedRevision: makesNew || !current ? null : current.revision,
          draft,
        }),
      ),
    identify: (answer) => ({ id: answer.projectId, revision: answer.revision }),
    loaded: (latest) => (latest.currentProject ? { id: latest.currentProject.projectId, revision: latest.currentProject.revision } : null),
    takeAnswer: (answer) => ({ currentProject: answer }),
    applySaved: (answer) =>
      context.update({
        currentProject: answer,
        previewProject: null,
        projectName: answer.draft.name,
        projectNotes: answer.draft.notes,
        projectMessage: makeMessage(copy ? SAVED_COPY : SAVED_PROJECT, { revision: answer.revision }),
      }),
  });
}
