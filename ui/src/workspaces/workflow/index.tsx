import { sourceText } from "../../i18n";
import type { WorkspaceDefinition } from "../types";
import { InspectorSection } from "../panel";

function RunInspector() {
  return <InspectorSection tone="run" title={sourceText("Run")} />;
}

export const workflowWorkspace: WorkspaceDefinition = {
  id: "workflow",
  group: "run",
  label: "▶",
  name: sourceText("Run"),
  subtitle: sourceText("Operator station"),
  accessibleName: sourceText("Run workspace"),
  eyebrow: sourceText("RUN / OPERATOR STATION"),
  title: (state) =>
    state.currentRecipe ? { text: state.currentRecipe.draft.name, translatable: false } : { text: sourceText("Run Station"), translatable: true },
  Inspector: RunInspector,
};
