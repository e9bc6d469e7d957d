// The Recipe workspace's actions: the library, New, Load and Import through
// the replace guard, applying a loaded Recipe to the setup workspaces, Save
// and Save as new, Open folder, Check setup and Preview steps.
import { DEFAULT_BRIGHTNESS, DEFAULT_REPORT_DEFINITION } from "../../app/state";
import { describeError, makeMessage, sourceText, type TranslatableMessage } from "../../i18n";
import type { RecipeDocument, RecipeDraft } from "../../records";
import { writeRecipeDocument, writeRecipeSaveRequest } from "../../records";
import { documentFailure, loadDocument, refreshLibrary, restoreLoadedSetup, saveDocument, type ApplyOutcome, type DocumentSide } from "../document/actions";
import type { StationContext, StationState } from "../workflow/context";
import type { ReplaceAction } from "./slice";
import {
  currentSize,
  projectUnsaved,
  recipeUnsaved,
  sameSize,
  saveDestination,
  savesNewRecipe,
  workspaceDocumentOf,
  workspaceDraftOf,
} from "./rules";

export const NEW_RECIPE = sourceText("New setup draft. Capture size, ROI, and the current inspection rule will be saved.");
export const LOADING_RECIPE = sourceText("Loading recipe…");
export const RECIPE_CANCELLED = sourceText("Recipe loading was cancelled.");
export const LOADED_RECIPE_FILE = sourceText("Loaded recipe file · {name}.");
export const RECIPE_MISMATCH = sourceText(
  "Loaded revision {revision}, but its {width} × {height} capture does not match the current source. Settings and report identity were not applied.",
);
export const RECIPE_APPLIED = sourceText("Loaded {mode} recipe revision {revision}. Available settings were applied.");
export const WAIT_FOR_RUN = sourceText("Wait for the current Workflow run to finish before saving this Recipe.");
export const RECOVER_BEFORE_SAVE = sourceText(
  "Recover the pending Workflow result before saving this Recipe. Open Run and choose Recover pending run; recovery never starts a new inspection.",
);
export const NAME_BEFORE_SAVE = sourceText("Enter a recipe name before saving.");
export const RECIPE_SIZE_DIFFERS = sourceText(
  "The loaded recipe uses a different frame size. Switch to that resolution or start a new recipe before saving.",
);
export const SAVING_NEW = sourceText("Saving a new recipe…");
export const SAVING = sourceText("Saving recipe…");
export const SAVED_SUPERSEDED = sourceText("Recipe was saved, but the current setup changed. Reopen it from the library if needed.");
export const SAVED_NEW = sourceText("Saved new recipe · {mode} · revision {revision}.");
export const SAVED = sourceText("Saved recipe · {mode} · revision {revision}.");
export const SAVED_LIST_FAILED = sourceText(
  "Recipe saved, but the library list could not refresh. Your saved file remains available; try reloading the list.",
);
export const OPEN_FOLDER_FIRST = sourceText("Save or load a recipe before opening its folder.");
export const OPENED_FOLDER = sourceText("Opened recipe folder · {name}.");
export const NAME_BEFORE_CHECK = sourceText("Enter a recipe name before checking setup.");
export const NAME_BEFORE_PREVIEW = sourceText("Enter a recipe name before previewing steps.");
export const CHECKING = sourceText("Checking recipe setup…");
export const BUILDING_PREVIEW = sourceText("Building execution preview…");
export const CHECK_DONE = sourceText("Setup check: {severity}. Issues: {count}.");
export const PREVIEW_DONE = sourceText("Execution preview: {severity}. Steps: {count}.");
export const BOTH_UNSAVED = sourceText("Both Project and Recipe have unsaved changes. Save each one before replacing the setup.");

const RECIPES: DocumentSide = {
  kind: "recipe",
  tokens: "recipeTokens",
  message: "recipeMessage",
  list: async (context) => ({ recipes: await context.gateway.listRecipes() }),
};

/** Entering the Recipe workspace from the rail, and every library refresh. */
export function listRecipes(context: StationContext): Promise<void> {
  return refreshLibrary(context, RECIPES);
}

/** Whether the setup has changes a replacement would discard. */
export function setupUnsaved(context: StationContext): { recipe: boolean; project: boolean } {
  const state = context.current();
  return { recipe: recipeUnsaved(state, context.derived().recipeDirty), project: projectUnsaved(state) };
}

/**
 * New, Load and Import of both document workspaces: at once when the setup is
 * saved, else held in `replaceRequest` for the replace dialog.
 */
export function throughReplaceGuard(context: StationContext, action: ReplaceAction, run: (action: ReplaceAction) => void): void {
  const unsaved = setupUnsaved(context);
  if (!unsaved.recipe && !unsaved.project) {
    run(action);
    return;
  }
  context.update({ replaceRequest: action });
}

export function cancelReplace(context: StationContext): void {
  context.update({ replaceRequest: null });
}

export function replaceWithoutSaving(context: StationContext, run: (action: ReplaceAction) => void): void {
  const action = context.current().replaceRequest;
  context.update({ replaceRequest: null });
  if (action) run(action);
}

/** "Go to Save": the document to save first (the caller switches to it), with the both-unsaved note in its message line. */
export function goToSave(context: StationContext): "recipe" | "project" {
  const unsaved = setupUnsaved(context);
  const destination = saveDestination(unsaved.project, unsaved.recipe, context.current().workspace);
  const patch: Partial<StationState> = { replaceRequest: null };
  if (destination.bothUnsaved) {
    if (destination.workspace === "project") patch.projectMessage = BOTH_UNSAVED;
    else patch.recipeMessage = BOTH_UNSAVED;
  }
  context.update(patch);
  return destination.workspace;
}

export function newRecipe(context: StationContext): void {
  const { refs } = context;
  refs.loadGeneration += 1;
  refs.projectSaveGeneration += 1;
  refs.recipeSaveGeneration += 1;
  context.update({
    currentRecipe: null,
    previewRecipe: null,
    recipeName: "",
    recipeDescription: "",
    recipeNotes: "",
    reportDefinition: { ...DEFAULT_REPORT_DEFINITION },
    validation: null,
    preview: null,
    autoMeasurementTools: [],
    selectedToolId: null,
    pendingToolType: null,
    redrawingToolId: null,
    autoResult: null,
    edgePreview: null,
    batchMessage: null,
    recipeMessage: NEW_RECIPE,
  });
}

/** Applies a loaded Recipe to the setup workspaces while `isCurrent` holds. */
export async function applyLoadedRecipe(context: StationContext, document: RecipeDocument, isCurrent: () => boolean): Promise<ApplyOutcome> {
  const state = context.current();
  const frameSize = currentSize(state);
  if (!frameSize || !isCurrent()) return "abandoned";
  const draft = document.draft;
  const capture = draft.capture.frameSize;
  if (!sameSize(capture, frameSize)) {
    context.update({
      previewRecipe: document,
      recipeMessage: makeMessage(RECIPE_MISMATCH, { revision: document.revision, width: capture.width, height: capture.height }),
    });
    return "read-only";
  }
  const restored = await restoreLoadedSetup(
    context,
    { definitions: draft.manualMeasurement.measurements, calibration: draft.manualMeasurement.calibration, frameSize: capture },
    isCurrent,
  );
  if (!restored) return "abandoned";
  const tools = draft.autoMeasurement.tools;
  const selectedToolId =
    draft.autoMeasurement.selectedToolId != null && tools.some((tool) => tool.id === draft.autoMeasurement.selectedToolId)
      ? draft.autoMeasurement.selectedToolId
      : (tools[0]?.id ?? null);
  const calibration = draft.manualMeasurement.calibration;
  context.update({
    brightnessResult: null,
    referenceResult: null,
    inspectionReport: null,
    measurementReport: null,
    autoResult: null,
    edgePreview: null,
    workflowResult: null,
    workflowResultRecovered: false,
    batchMessage: null,
    jobReport: null,
    validation: null,
    preview: null,
    pendingToolType: null,
    redrawingToolId: null,
    autoMeasurementTools: tools,
    selectedToolId,
    reference: draft.inspection.reference,
    referenceSettings: draft.inspection.comparison,
    alignment: draft.inspection.alignment,
    rois: draft.inspection.rois,
    selectedRoiId: draft.inspection.rois[0]?.id ?? null,
    calibration,
    ...(calibration ? { calibrationDistance: calibration.realDistanceMillimeters } : {}),
    brightness: draft.inspection.brightnessRule ?? { ...DEFAULT_BRIGHTNESS },
    currentRecipe: document,
    previewRecipe: null,
    recipeName: draft.name,
    recipeDescription: draft.description,
    recipeNotes: draft.notes,
    reportDefinition: draft.report,
    recipeMessage: makeMessage(RECIPE_APPLIED, { mode: coreWord(draft.mode), revision: document.revision }),
  });
  return "applied";
}

/** Load (a library entry) or Import (a file chosen in the dialog). */
export function loadRecipe(context: StationContext, source: { recipeId: string } | "import"): Promise<void> {
  return loadDocument(context, RECIPES, {
    starting: { loading: true, ...(source === "import" ? {} : { recipeMessage: LOADING_RECIPE }) },
    read: () => (source === "import" ? context.gateway.importRecipeFile() : context.gateway.loadRecipe(source.recipeId)),
    cancelled: RECIPE_CANCELLED,
    apply: (document, isCurrent) => applyLoadedRecipe(context, document, isCurrent),
    imported: source === "import" ? (document) => ({ recipeMessage: makeMessage(LOADED_RECIPE_FILE, { name: document.draft.name }) }) : null,
    finished: () => ({ loading: false }),
  });
}

function keepSelection<T extends { id: string }>(items: readonly T[], selected: string | null, fallback: string | null): string | null {
  return selected != null && items.some((item) => item.id === selected) ? selected : fallback;
}

/** Save (saveAsNew false) and Save as new. */
export async function saveRecipe(context: StationContext, saveAsNew: boolean): Promise<void> {
  const state = context.current();
  const draft = workspaceDraftOf(state);
  if (!state.systemStatus || !draft) return;
  if (context.derived().workflowBusy) {
    context.update({ recipeMessage: WAIT_FOR_RUN });
    return;
  }
  const current = state.currentRecipe;
  if (current) {
    let pending: string | undefined;
    try {
      pending = context.pending.findPendingWorkflowOperation(current);
    } catch (error) {
      context.update({ recipeMessage: describeError(error) });
      return;
    }
    if (pending !== undefined) {
      context.update({ batchRecoveryNeeded: true, recipeMessage: RECOVER_BEFORE_SAVE });
      return;
    }
  }
  if (state.recipeName.trim() === "") {
    context.update({ recipeMessage: NAME_BEFORE_SAVE });
    return;
  }
  if (current && !sameSize(current.draft.capture.frameSize, currentSize(state))) {
    context.update({ recipeMessage: RECIPE_SIZE_DIFFERS });
    return;
  }
  const makesNew = savesNewRecipe(saveAsNew, current, state.recipeName);
  await saveDocument(context, RECIPES, {
    generation: "recipeSaveGeneration",
    progress: makesNew ? SAVING_NEW : SAVING,
    progressTexts: [SAVING, SAVING_NEW],
    superseded: SAVED_SUPERSEDED,
    listFailed: SAVED_LIST_FAILED,
    send: () =>
      context.gateway.saveRecipe(
        writeRecipeSaveRequest({
          recipeId: makesNew || !current ? null : current.recipeId,
          expectedRevision: makesNew || !current ? null : current.revision,
          draft,
        }),
      ),
    identify: (answer) => ({ id: answer.recipeId, revision: answer.revision }),
    loaded: (latest) => (latest.currentRecipe ? { id: latest.currentRecipe.recipeId, revision: latest.currentRecipe.revision } : null),
    takeAnswer: (answer) => ({ currentRecipe: answer }),
    applySaved: (answer) => applySavedRecipe(context, answer, makesNew),
  });
}

/**
 * Takes a current save's answer. Besides the text fields the workspace takes
 * the answer's automatic tools, inspection ROIs and alignment, which the core
 * normalises on save (trimmed ids and names, the alignment ROI flag, a Search
 * ROI's direction and polarity, the selected tool): otherwise the workspace
 * would differ from the saved draft at once and read as unsaved.
 */
export function applySavedRecipe(context: StationContext, answer: RecipeDocument, makesNew: boolean): void {
  const draft: RecipeDraft = answer.draft;
  context.update((state) => {
    const tools = draft.autoMeasurement.tools;
    const rois = draft.inspection.rois;
    return {
      currentRecipe: answer,
      previewRecipe: null,
      recipeName: draft.name,
      recipeDescription: draft.description,
      recipeNotes: draft.notes,
      reportDefinition: draft.report,
      autoMeasurementTools: tools,
      selectedToolId: keepSelection(tools, state.selectedToolId, draft.autoMeasurement.selectedToolId),
      rois,
      selectedRoiId: keepSelection(rois, state.selectedRoiId, rois[0]?.id ?? null),
      alignment: draft.inspection.alignment,
      validation: null,
      preview: null,
      recipeMessage: makeMessage(makesNew ? SAVED_NEW : SAVED, { mode: coreWord(draft.mode), revision: answer.revision }),
    };
  });
}

export async function openRecipeFolder(context: StationContext): Promise<void> {
  const current = context.current().currentRecipe;
  if (!current) {
    context.update({ recipeMessage: OPEN_FOLDER_FIRST });
    return;
  }
  const release = context.holdToken("recipeTokens");
  context.update({ errorLine: null });
  try {
    await context.gateway.openRecipeFolder(current.recipeId);
    context.update({ recipeMessage: makeMessage(OPENED_FOLDER, { name: current.draft.name }) });
  } catch (error) {
    documentFailure(context, RECIPES, error);
  } finally {
    release();
  }
}

/** A core word (a severity, a Recipe mode) inside a message: kept as the core wrote it, translated where it is shown. */
function coreWord(word: string): TranslatableMessage {
  return makeMessage(word);
}

/** Check setup (kind "check") and Preview steps (kind "preview"). */
export async function checkRecipe(context: StationContext, kind: "check" | "preview"): Promise<void> {
  const document = workspaceDocumentOf(context.current());
  if (!document) {
    context.update({ recipeMessage: kind === "check" ? NAME_BEFORE_CHECK : NAME_BEFORE_PREVIEW });
    return;
  }
  const fingerprint = context.fingerprint();
  const generation = context.counters.setupGeneration;
  const isCurrent = () => context.fingerprint() === fingerprint && context.counters.setupGeneration === generation;
  const release = context.holdToken("recipeTokens");
  context.update({ errorLine: null, recipeMessage: kind === "check" ? CHECKING : BUILDING_PREVIEW });
  const sent = writeRecipeDocument(document);
  try {
    if (kind === "check") {
      const validation = await context.gateway.validateRecipeSetup(sent);
      if (!isCurrent()) return;
      context.update({
        validation,
        preview: null,
        recipeMessage: makeMessage(CHECK_DONE, { severity: coreWord(validation.severity), count: validation.issues.length }),
      });
    } else {
      const preview = await context.gateway.previewRecipeExecution(sent);
      if (!isCurrent()) return;
      context.update({ preview, recipeMessage: makeMessage(PREVIEW_DONE, { severity: coreWord(preview.severity), count: preview.steps.length }) });
    }
  } catch (error) {
    if (isCurrent()) documentFailure(context, RECIPES, error);
  } finally {
    release();
  }
}

/** The "Enabled" box sets all four outputs; each option its own. */
export function setReportEnabled(context: StationContext, enabled: boolean): void {
  context.update({ reportDefinition: { enabled, includePdf: enabled, includeCsv: enabled, includeAnnotatedImage: enabled } });
}

export function setReportOption(context: StationContext, key: "includePdf" | "includeCsv" | "includeAnnotatedImage", value: boolean): void {
  context.update((state) => ({ reportDefinition: { ...state.reportDefinition, [key]: value } }));
}

/** Clears the check and the preview; called whenever the setup fingerprint changes. */
export function fingerprintChanged(context: StationContext): void {
  const state = context.current();
  if (state.validation || state.preview) context.update({ validation: null, preview: null });
}

