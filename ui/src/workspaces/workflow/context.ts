// What the Run, Recipe and Project handlers run on: the handler context of
// the setup workspaces widened by these workspaces' own state, the operation
// tokens, the pending operations store, the counters kept outside render
// state, the locale and a timer.
import type { TokenSet } from "../../app/frameContext";
import type { PendingWorkflowStore } from "../../workflow/pendingOperations";
import type { HandlerContext, StudioState } from "../camera/store";
import { initialAutoSlice, type AutoSlice } from "../autoMeasure/slice";
import { initialRecipeSlice, type RecipeSlice } from "../recipe/slice";
import { initialRunSlice, type RunSlice } from "./slice";

export type StationState = StudioState & RunSlice & RecipeSlice & AutoSlice;

/** The root state with these workspaces' items, their starting values standing in for any the root does not hold yet. */
export function stationStateOf(root: object): StationState {
  return { ...initialRunSlice(), ...initialRecipeSlice(), ...initialAutoSlice(), ...root } as StationState;
}

export type StationPatch = Partial<StationState> | ((state: StationState) => Partial<StationState>);

/** Counters the handlers read after every await; they never cause a render. */
export interface StationRefs {
  /** A workflow run is between its start and its end. */
  runInFlight: boolean;
  /** Raised by every Project or Recipe load or import: an older load's answers are ignored. */
  loadGeneration: number;
  recipeSaveGeneration: number;
  projectSaveGeneration: number;
  /** The token release of the running Recipe load and of the running Project load. */
  recipeLoadRelease: (() => void) | null;
  projectLoadRelease: (() => void) | null;
  /** Raised by every change the debounced overview follows, and by leaving Run. */
  overviewChange: number;
}

export function initialStationRefs(): StationRefs {
  return {
    runInFlight: false,
    loadGeneration: 0,
    recipeSaveGeneration: 0,
    projectSaveGeneration: 0,
    recipeLoadRelease: null,
    projectLoadRelease: null,
    overviewChange: 0,
  };
}

export interface StationContext extends Omit<HandlerContext, "current" | "update"> {
  current: () => StationState;
  update: (patch: StationPatch) => void;
  holdToken: (set: TokenSet) => () => void;
  pending: PendingWorkflowStore;
  refs: StationRefs;
  /** The current locale tag, for the few texts formatted when they are made. */
  locale: () => string;
  /** Calls back after the delay unless cancelled first. */
  setTimer: (callback: () => void, milliseconds: number) => () => void;
}
