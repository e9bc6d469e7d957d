import { sourceText } from "../../i18n";
import type { InspectorProps, WorkspaceDefinition } from "../types";
import { InspectorSection } from "../panel";
import { MeasureInspector, MeasurementDashboard } from "./MeasureWorkspace";

function MeasureSection({ state }: InspectorProps) {
  return (
    <InspectorSection tone="measure" title={sourceText("Measure")}>
      <MeasureInspector state={state} />
    </InspectorSection>
  );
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
  Inspector: MeasureSection,
  StatusCard: MeasurementDashboard,
};
