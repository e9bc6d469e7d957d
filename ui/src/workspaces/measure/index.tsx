import { sourceText } from "../../i18n";
import type { WorkspaceDefinition } from "../types";
import { InspectorSection } from "../panel";

function MeasureInspector() {
  return <InspectorSection tone="measure" title={sourceText("Measure")} />;
}

export const measureWorkspace: WorkspaceDefinition = {
  id: "measure",
  group: "setup",
  label: "03",
  name: sourceText("Measure"),
  subtitle: sourceText("Manual tools"),
  accessibleName: sourceText("Measure workspace"),
  eyebrow: sourceText("MANUAL MEASUREMENT / STATION 01"),
  title: () => ({ text: sourceText("Calibrated Measurement"), translatable: true }),
  Inspector: MeasureInspector,
};
