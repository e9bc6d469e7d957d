import { sourceText } from "../../i18n";
import type { WorkspaceDefinition } from "../types";
import { InspectorSection } from "../panel";

function CameraInspector() {
  return <InspectorSection tone="camera" title={sourceText("Camera")} />;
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
  Inspector: CameraInspector,
};
