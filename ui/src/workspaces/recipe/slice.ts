// The Recipe and Project workspaces' own items of the root state, with their
// starting values. The layer visibility is shared by both.
import type { UiMessage } from "../../i18n";
import type { ProjectDocument, ProjectSummary, RecipeDocument, RecipeExecutionPreview, RecipeSummary, RecipeValidationResult } from "../../records";

export interface LayerVisibility {
  inspection: boolean;
  calibration: boolean;
  manualMeasurement: boolean;
  autoMeasurement: boolean;
}

/** The action the replace dialog holds back until the operator decides. */
export type ReplaceAction =
  | { kind: "new"; workspace: "recipe" | "project" }
  | { kind: "load"; workspace: "recipe" | "project"; id: string }
  | { kind: "import"; workspace: "recipe" | "project" };

export interface RecipeSlice {
  recipes: RecipeSummary[];
  previewRecipe: RecipeDocument | null;
  recipeMessage: UiMessage | null;
  validation: RecipeValidationResult | null;
  preview: RecipeExecutionPreview | null;
  loading: boolean;
  layerVisibility: LayerVisibility;
  replaceRequest: ReplaceAction | null;
  // The Project workspace.
  projects: ProjectSummary[];
  previewProject: ProjectDocument | null;
  projectName: string;
  projectNotes: string;
  projectMessage: UiMessage | null;
}

export function initialRecipeSlice(): RecipeSlice {
  return {
    recipes: [],
    previewRecipe: null,
    recipeMessage: null,
    validation: null,
    preview: null,
    loading: false,
    layerVisibility: { inspection: true, calibration: true, manualMeasurement: true, autoMeasurement: true },
    replaceRequest: null,
    projects: [],
    previewProject: null,
    projectName: "",
    projectNotes: "",
    projectMessage: null,
  };
}
