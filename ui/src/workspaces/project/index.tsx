import { sourceText } from "../../i18n";
import type { WorkspaceDefinition } from "../types";
import { InspectorSection } from "../panel";

function ProjectInspector() {
  return <InspectorSection tone="project" title={sourceText("Project")} />;
}

export const projectWorkspace: WorkspaceDefinition = {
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
};
