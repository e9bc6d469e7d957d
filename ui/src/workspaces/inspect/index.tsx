import { sourceText } from "../../i18n";
import type { InspectorProps, WorkspaceDefinition } from "../types";
import { InspectorSection } from "../panel";
import { InspectHeadingActions, InspectInspector, InspectionDashboard } from "./InspectWorkspace";

function InspectSection({ state }: InspectorProps) {
  return (
    <InspectorSection tone="inspect" title={sourceText("Inspect")}>
      <InspectInspector state={state} />
    </InspectorSection>
  );
}

export const inspectWorkspace: WorkspaceDefinition = {
  id: "inspect",
  group: "setup",
  label: "02",
  name: sourceText("Inspect"),
  subtitle: sourceText("Live ROI"),
  accessibleName: sourceText("Inspect workspace"),
  eyebrow: sourceText("LIVE INSPECTION / STATION 01"),
  title: (state) => ({
    text: state.systemStatus?.frameSource === "native-camera" ? sourceText("Camera Preview") : sourceText("Surface Difference"),
    translatable: true,
  }),
  Inspector: InspectSection,
  HeadingActions: InspectHeadingActions,
  StatusCard: InspectionDashboard,
};
