// New, Load and Import of the Recipe and Project workspaces, each through the
// replace guard, and the replace dialog's three answers.
import { loadProject, newProject } from "../project/handlers";
import type { StationContext } from "../workflow/context";
import { cancelReplace, goToSave, loadRecipe, newRecipe, replaceWithoutSaving, throughReplaceGuard } from "./handlers";
import type { ReplaceAction } from "./slice";

/** Runs a document action at once, without asking. */
export function runDocumentAction(context: StationContext, action: ReplaceAction): void {
  if (action.workspace === "recipe") {
    if (action.kind === "new") newRecipe(context);
    else void loadRecipe(context, action.kind === "load" ? { recipeId: action.id } : "import");
  } else if (action.kind === "new") {
    newProject(context);
  } else {
    void loadProject(context, action.kind === "load" ? { projectId: action.id } : "import");
  }
}

/** New, Load or Import as the panels ask for it: through the replace guard. */
export function requestDocumentAction(context: StationContext, action: ReplaceAction): void {
  throughReplaceGuard(context, action, (held) => runDocumentAction(context, held));
}

export const replaceDialogAnswers = (context: StationContext, onGoToSave: (workspace: "recipe" | "project") => void) => ({
  onCancel: () => cancelReplace(context),
  onReplace: () => replaceWithoutSaving(context, (held) => runDocumentAction(context, held)),
  onGoToSave: () => onGoToSave(goToSave(context)),
});
