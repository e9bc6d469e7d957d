// The Project workspace as the frame shows it: inspector, layer bar and status card.
import { useFrame } from "../../app/frameContext";
import { WorkspaceStatusCard } from "../../app/WorkspaceStatusCard";
import { sourceText, useLocale } from "../../i18n";
import { requestDocumentAction } from "../recipe/documentActions";
import { LayerBarView } from "../recipe/RecipePanel";
import { PendingReplaceDialog } from "../recipe/workspace";
import type { InspectorProps, WorkspaceDefinition } from "../types";
import { stationStateOf } from "../workflow/context";
import { upperWord } from "../workflow/rules";
import { useStation } from "../workflow/stationHandlers";
import { stationContextOf } from "../workflow/stationHandlers";
import { listProjects, saveProject } from "./handlers";
import { PROJECT_CURRENT_DESCRIPTION, PROJECT_DRAFT_DESCRIPTION, projectConfiguration } from "./rules";
import { ProjectPanel } from "./ProjectPanel";

function ProjectInspector({ state: root }: InspectorProps) {
  const context = useStation();
  const frame = useFrame();
  const state = stationStateOf(root);
  const derived = context.derived();
  const activeBatch = derived.activeBatch;
  return (
    <>
      <ProjectPanel
        busy={derived.projectBusy || activeBatch != null}
        batchActive={activeBatch != null}
        activeBatchId={activeBatch?.batchId ?? null}
        activeBatchRecipeName={activeBatch?.recipeName ?? null}
        name={state.projectName}
        notes={state.projectNotes}
        currentProject={state.currentProject}
        previewOnly={state.previewProject != null}
        projects={state.projects}
        frameWidth={state.systemStatus?.frameWidth ?? 0}
        frameHeight={state.systemStatus?.frameHeight ?? 0}
        roiCount={state.rois.length}
        measurementCount={state.measurements.length}
        message={state.projectMessage}
        onNew={() => requestDocumentAction(context, { kind: "new", workspace: "project" })}
        onNameChange={(projectName) => context.update({ projectName })}
        onNotesChange={(projectNotes) => context.update({ projectNotes })}
        onSave={(copy) => void saveProject(context, copy)}
        onLoad={(id) => requestDocumentAction(context, { kind: "load", workspace: "project", id })}
        onImport={() => requestDocumentAction(context, { kind: "import", workspace: "project" })}
        onOpenRun={frame.goToRun}
      />
      <PendingReplaceDialog state={state} />
    </>
  );
}

function ProjectLayerBar({ state: root }: InspectorProps) {
  const context = useStation();
  const state = stationStateOf(root);
  const configuration = projectConfiguration(state);
  const description = configuration.mismatch ?? (state.currentProject ? PROJECT_CURRENT_DESCRIPTION : PROJECT_DRAFT_DESCRIPTION);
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

function ProjectStatusCard({ state: root }: InspectorProps) {
  const { t } = useLocale();
  const state = stationStateOf(root);
  const project = state.currentProject;
  const configuration = projectConfiguration(state);
  return (
    <WorkspaceStatusCard
      title={sourceText("PROJECT STATUS")}
      state={project ? "ok" : "ready"}
      resultLabel={project ? sourceText("LOADED") : sourceText("DRAFT")}
      message={
        project
          ? sourceText("Project workspace data is loaded and ready to save or export.")
          : sourceText("Save the workspace to preserve its setup and references.")
      }
      metrics={[
        { label: sourceText("Project"), value: project?.draft.name || state.projectName || t("Untitled") },
        { label: sourceText("Mode"), value: t(project ? upperWord(project.draft.mode) : upperWord("basic")) },
        { label: sourceText("Inspection ROIs"), value: String(configuration.counts.inspection) },
        { label: sourceText("Measurements"), value: String(configuration.counts.manualMeasurement) },
      ]}
    />
  );
}

/** The Project workspace once the station context is provided. */
export const projectStationWorkspace: WorkspaceDefinition = {
  id: "project",
  group: "setup",
  label: "06",
  name: sourceText("Project"),
  subtitle: sourceText("Workspace files"),
  accessibleName: sourceText("Project workspace"),
  eyebrow: sourceText("PROJECT / WORKSPACE"),
  title: (state) =>
    state.currentProject ? { text: state.currentProject.draft.name, translatable: false } : { text: sourceText("Project Workspace"), translatable: true },
  Inspector: ProjectInspector,
  LayerBar: ProjectLayerBar,
  StatusCard: ProjectStatusCard,
  onEnter: (frame) => void listProjects(stationContextOf(frame)),
};
