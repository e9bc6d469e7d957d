import { sourceText } from "../../i18n";
import type { InspectorProps, WorkspaceDefinition } from "../types";
import { InspectorSection } from "../panel";
import { CameraInspector, CameraStatusCard } from "./CameraWorkspace";

function CameraSection({ state }: InspectorProps) {
  return (
    <InspectorSection tone="camera" title={sourceText("Camera")}>
      <CameraInspector state={state} />
    </InspectorSection>
  );
}

export const cameraWorkspace: WorkspaceDefinition = {
  id: "camera",
  group: "setup",
  label: "01",
  name: sourceText("Camera"),
  subtitle: sourceText("Connect & control"),
  accessibleName: sourceText("Camera workspace"),
  eyebrow: sourceText("CAMERA / LIVE INPUT"),
  title: () => ({ text: sourceText("Camera Setup"), translatable: true }),
  Inspector: CameraSection,
  StatusCard: CameraStatusCard,
};
