// The Recipe workspace as the frame shows it: inspector, layer bar and status card.
import { useFrame } from "../../app/frameContext";
import { WorkspaceStatusCard } from "../../app/WorkspaceStatusCard";
import { sourceText, useLocale } from "../../i18n";
import { listProjects } from "../project/handlers";
import type { InspectorProps, WorkspaceDefinition } from "../types";
import { stationStateOf, type StationContext, type StationState } from "../workflow/context";
import { useStation } from "../workflow/stationHandlers";
import { stationContextOf } from "../workflow/stationHandlers";
import { replaceDialogAnswers, requestDocumentAction } from "./documentActions";
import { checkRecipe, listRecipes, openRecipeFolder, saveRecipe, setReportEnabled, setReportOption } from "./handlers";
import { LayerBarView, RecipePanel, ReplaceDialog } from "./RecipePanel";
import { RECIPE_CLEAN_DESCRIPTION, RECIPE_DIRTY_DESCRIPTION, recipeConfiguration, workspaceDocumentOf, workspaceDraftOf } from "./rules";

/** The replace dialog, shown by the Recipe and Project inspectors while an action waits in it. */
export function PendingReplaceDialog({ state }: { state: StationState }) {
  const context = useStation();
  if (!state.replaceRequest) return null;
  const answers = replaceDialogAnswers(context, (workspace) => switchToDocument(context, workspace));
  return <ReplaceDialog onCancel={answers.onCancel} onGoToSave={answers.onGoToSave} onReplace={answers.onReplace} />;
}

/** Opens the Recipe or Project workspace as the rail does, with its library refresh. */
export function switchToDocument(context: StationContext, workspace: "recipe" | "project"): void {
  if (context.current().workspace !== workspace) context.update({ workspace });
  void (workspace === "recipe" ? listRecipes(context) : listProjects(context));
}

function RecipeInspector({ state: root }: InspectorProps) {
  const context = useStation();
  const frame = useFrame();
  const state = stationStateOf(root);
  const derived = context.derived();
  const draft = workspaceDraftOf(state);
  const activeBatch = derived.activeBatch;
  return (
    <>
      <RecipePanel
        busy={derived.recipeBusy}
        saveBlockedWhileRunning={derived.workflowBusy}
        loading={state.loading}
        batchActive={activeBatch != null}
        activeBatchId={activeBatch?.batchId ?? null}
        activeBatchRecipeName={activeBatch?.recipeName ?? null}
        name={state.recipeName}
        description={state.recipeDescription}
        notes={state.recipeNotes}
        currentRecipe={state.currentRecipe}
        previewOnly={state.previewRecipe != null}
        recipeDirty={derived.recipeDirty}
        workspaceRoiCount={state.rois.length}
        reportDefinition={state.reportDefinition}
        workspaceRecipeAvailable={workspaceDocumentOf(state, draft) != null}
        message={state.recipeMessage}
        validation={state.validation}
        preview={state.preview}
        recipes={state.recipes}
        onNew={() => requestDocumentAction(context, { kind: "new", workspace: "recipe" })}
        onNameChange={(recipeName) => context.update({ recipeName })}
        onDescriptionChange={(recipeDescription) => context.update({ recipeDescription })}
        onNotesChange={(recipeNotes) => context.update({ recipeNotes })}
        onReportEnabledChange={(enabled) => setReportEnabled(context, enabled)}
        onReportOptionChange={(key, value) => setReportOption(context, key, value)}
        onSave={(saveAsNew) => void saveRecipe(context, saveAsNew)}
        onOpenFolder={() => void openRecipeFolder(context)}
        onCheckSetup={() => void checkRecipe(context, "check")}
        onPreviewSteps={() => void checkRecipe(context, "preview")}
        onLoad={(id) => requestDocumentAction(context, { kind: "load", workspace: "recipe", id })}
        onImport={() => requestDocumentAction(context, { kind: "import", workspace: "recipe" })}
        onOpenRun={frame.goToRun}
      />
      <PendingReplaceDialog state={state} />
    </>
  );
}

function RecipeLayerBar({ state: root }: InspectorProps) {
  const context = useStation();
  const state = stationStateOf(root);
  const configuration = recipeConfiguration(state, workspaceDraftOf(state));
  if (!configuration) return null;
  const description = configuration.mismatch ?? (context.derived().recipeDirty ? RECIPE_DIRTY_DESCRIPTION : RECIPE_CLEAN_DESCRIPTION);
  return (
    <LayerBarView
      description={description}
      counts={configuration.counts}
      visibility={state.layerVisibility}
      layers={["inspection", "calibration", "manualMeasurement", "autoMeasurement"]}
      onToggle={(key, value) => context.update((latest) => ({ layerVisibility: { ...latest.layerVisibility, [key]: value } }))}
    />
  );
}

function RecipeStatusCard({ state: root }: InspectorProps) {
  const context = useStation();
  const { t } = useLocale();
  const state = stationStateOf(root);
  const dirty = context.derived().recipeDirty;
  const recipe = state.currentRecipe;
  const card = dirty
    ? { state: "warning" as const, label: sourceText("UNSAVED"), message: sourceText("The current setup differs from the saved Recipe.") }
    : recipe
      ? { state: "ok" as const, label: sourceText("SAVED"), message: sourceText("The saved Recipe is loaded across the configured workspaces.") }
      : { state: "ready" as const, label: sourceText("DRAFT"), message: sourceText("Name and save this setup to create a reusable Recipe.") };
  return (
    <WorkspaceStatusCard
      title={sourceText("RECIPE STATUS")}
      state={card.state}
      resultLabel={card.label}
      message={card.message}
      metrics={[
        { label: sourceText("Recipe"), value: recipe?.draft.name ?? t("Not saved") },
        { label: sourceText("Revision"), value: recipe ? String(recipe.revision) : "—" },
        { label: sourceText("Inspection ROIs"), value: String(state.rois.length) },
        { label: sourceText("Auto tools"), value: String(state.autoMeasurementTools.length) },
      ]}
    />
  );
}

/** The Recipe workspace once the station context is provided. */
export const recipeStationWorkspace: WorkspaceDefinition = {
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
  LayerBar: RecipeLayerBar,
  StatusCard: RecipeStatusCard,
  onEnter: (frame) => void listRecipes(stationContextOf(frame)),
};
