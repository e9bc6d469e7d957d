// The steps the Recipe and Project workspaces share: the library refresh,
// a load or import on the shared load generation, the restoration of a
// loaded setup's measurement definitions, and a save with its superseded
// answer and the library refresh after it. Each workspace names its own
// token set, message line, library and texts in a `DocumentSide`.
import type { TokenSet } from "../../app/frameContext";
import { describeError } from "../../i18n";
import type { CalibrationInfo, ManualMeasurementDefinition, Size } from "../../records";
import { restoreDefinitions } from "../measure/evidence";
import type { StationContext, StationState } from "../workflow/context";

type MessageKey = "recipeMessage" | "projectMessage";

export interface DocumentSide {
  kind: "recipe" | "project";
  tokens: TokenSet;
  message: MessageKey;
  /** Reads the library and answers the patch that shows it. */
  list: (context: StationContext) => Promise<Partial<StationState>>;
}

/** A failure in the error line and in the document's own message line. */
export function documentFailure(context: StationContext, side: DocumentSide, error: unknown): void {
  const text = describeError(error);
  context.update({ errorLine: text, [side.message]: text });
}

/** Entering the workspace from the rail, and every library refresh. */
export async function refreshLibrary(context: StationContext, side: DocumentSide): Promise<void> {
  const release = context.holdToken(side.tokens);
  context.update({ errorLine: null });
  try {
    context.update(await side.list(context));
  } catch (error) {
    documentFailure(context, side, error);
  } finally {
    release();
  }
}

/** The start of every Project or Recipe load: the newer load wins, the older ones give up their tokens. */
export function beginDocumentLoad(context: StationContext, kind: "recipe" | "project"): { generation: number; release: () => void } {
  const { refs } = context;
  refs.loadGeneration += 1;
  refs.recipeLoadRelease?.();
  refs.recipeLoadRelease = null;
  refs.projectLoadRelease?.();
  refs.projectLoadRelease = null;
  const release = context.holdToken(kind === "recipe" ? "recipeTokens" : "projectTokens");
  if (kind === "recipe") refs.recipeLoadRelease = release;
  else refs.projectLoadRelease = release;
  return {
    generation: refs.loadGeneration,
    release: () => {
      release();
      if (kind === "recipe" && refs.recipeLoadRelease === release) refs.recipeLoadRelease = null;
      if (kind === "project" && refs.projectLoadRelease === release) refs.projectLoadRelease = null;
    },
  };
}

export type ApplyOutcome = "applied" | "read-only" | "abandoned";

export interface DocumentLoad<D> {
  /** The patch shown while the document is read. */
  starting: Partial<StationState>;
  read: () => Promise<D | null>;
  cancelled: string;
  apply: (document: D, isCurrent: () => boolean) => Promise<ApplyOutcome>;
  /** The message of an import that was applied, in place of the apply's own. */
  imported: ((document: D) => Partial<StationState>) | null;
  /** Runs last, while the load is still the current one. */
  finished?: () => Partial<StationState>;
}

/** Load (a library entry) or Import (a file chosen in the dialog) of either document. */
export async function loadDocument<D>(context: StationContext, side: DocumentSide, load: DocumentLoad<D>): Promise<void> {
  if (!context.current().systemStatus) return;
  const started = beginDocumentLoad(context, side.kind);
  const isCurrent = () => context.refs.loadGeneration === started.generation;
  context.update({ errorLine: null, ...load.starting });
  try {
    const document = await load.read();
    if (!isCurrent()) return;
    if (document == null) {
      context.update({ [side.message]: load.cancelled });
      return;
    }
    const outcome = await load.apply(document, isCurrent);
    if (outcome === "abandoned") return;
    try {
      const patch = await side.list(context);
      if (isCurrent()) context.update(patch);
    } catch (error) {
      if (isCurrent()) documentFailure(context, side, error);
    }
    if (load.imported && outcome === "applied" && isCurrent()) context.update(load.imported(document));
  } catch (error) {
    if (isCurrent()) documentFailure(context, side, error);
  } finally {
    started.release();
    if (load.finished && isCurrent()) context.update(load.finished());
  }
}

/**
 * Restores a loaded setup's measurement definitions on the next epoch and,
 * when that completed while the load is current, raises both save
 * generations, the setup generation and the epoch. Answers whether the caller
 * may apply the rest of the document.
 */
export async function restoreLoadedSetup(
  context: StationContext,
  setup: { definitions: readonly ManualMeasurementDefinition[]; calibration: CalibrationInfo | null; frameSize: Size },
  isCurrent: () => boolean,
): Promise<boolean> {
  const { counters, refs } = context;
  const epoch = counters.measurementEpoch;
  const completed = await restoreDefinitions(context, {
    definitions: setup.definitions,
    calibration: setup.calibration,
    frameSize: setup.frameSize,
    latestEvidenceOnly: true,
    epoch: epoch + 1,
    isCurrent: () => isCurrent() && counters.measurementEpoch === epoch,
  });
  if (!completed || !isCurrent()) return false;
  refs.projectSaveGeneration += 1;
  refs.recipeSaveGeneration += 1;
  counters.setupGeneration += 1;
  counters.measurementEpoch = epoch + 1;
  return true;
}

/** What a saved document answers: its id and revision, compared with the loaded one's. */
export interface SavedDocument {
  id: string;
  revision: number;
}

export interface DocumentSave<A> {
  generation: "recipeSaveGeneration" | "projectSaveGeneration";
  progress: string;
  /** Both progress texts: a superseded answer replaces either. */
  progressTexts: readonly string[];
  superseded: string;
  listFailed: string;
  send: () => Promise<A>;
  identify: (answer: A) => SavedDocument;
  /** The loaded document of the latest state, and the patch that makes the answer the loaded one. */
  loaded: (state: StationState) => SavedDocument | null;
  takeAnswer: (answer: A) => Partial<StationState>;
  /** A current save's answer. */
  applySaved: (answer: A) => void;
}

/** Save and Save as new of either document, after the workspace's own guards. */
export async function saveDocument<A>(context: StationContext, side: DocumentSide, save: DocumentSave<A>): Promise<void> {
  const release = context.holdToken(side.tokens);
  const generation = ++context.refs[save.generation];
  context.update({ errorLine: null, [side.message]: save.progress });
  try {
    const answer = await save.send();
    if (context.refs[save.generation] !== generation) {
      // A newer save, New or a load came in between: the answer only moves
      // the loaded document's revision on, and says the setup moved on.
      const saved = save.identify(answer);
      context.update((latest) => {
        const loaded = save.loaded(latest);
        const patch: Partial<StationState> =
          loaded && loaded.id === saved.id && saved.revision > loaded.revision ? save.takeAnswer(answer) : {};
        const message = latest[side.message];
        if (typeof message === "string" && save.progressTexts.includes(message)) patch[side.message] = save.superseded;
        return patch;
      });
      return;
    }
    save.applySaved(answer);
    try {
      context.update(await side.list(context));
    } catch {
      context.update({ [side.message]: save.listFailed });
    }
  } catch (error) {
    if (context.refs[save.generation] === generation) documentFailure(context, side, error);
  } finally {
    release();
  }
}
