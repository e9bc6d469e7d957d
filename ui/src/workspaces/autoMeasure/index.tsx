import { sourceText } from "../../i18n";
import type { WorkspaceDefinition } from "../types";
import { InspectorSection } from "../panel";

function AutoMeasureInspector() {
  return <InspectorSection tone="auto" title={sourceText("Auto Measure")} />;
}

export const autoMeasureWorkspace: WorkspaceDefinition = {
  id: "autoMeasure",
  group: "setup",
  label: "04",
  name: sourceText("Auto Measure"),
  subtitle: sourceText("Recipe tools"),
  accessibleName: sourceText("Auto Measure workspace"),
  eyebrow: sourceText("AUTOMATIC MEASUREMENT / CURRENT FRAME"),
  title: () => ({ text: sourceText("Automatic Measurement"), translatable: true }),
  Inspector: AutoMeasureInspector,
};
