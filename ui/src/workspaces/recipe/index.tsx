import { sourceText } from "../../i18n";
import type { WorkspaceDefinition } from "../types";
import { InspectorSection } from "../panel";

function RecipeInspector() {
  return <InspectorSection tone="recipe" title={sourceText("Recipe")} />;
}

export const recipeWorkspace: WorkspaceDefinition = {
  id: "recipe",
  group: "setup",
  label: "05",
  name: sourceText("Recipe"),
  subtitle: sourceText("Reusable setup"),
  accessibleName: sourceText("Recipe workspace"),
  eyebrow: sourceText("RECIPE / SETUP DRAFT"),
  title: (state) =>
    state.currentRecipe ? { text: state.currentRecipe.draft.name, translatable: false } : { text: sourceText("Recipe Setup"), translatable: true },
  Inspector: RecipeInspector,
};
