// What the frame needs of a workspace: its rail entry, its heading and its
// inspector panel, and the hooks the frame calls when it is entered or left
// and on Escape.
import type { ComponentType } from "react";
import type { RootState, WorkspaceId } from "../app/state";

export interface WorkspaceHeading {
  text: string;
  /** A document's own name is shown as it is, not translated. */
  translatable: boolean;
}

export interface InspectorProps {
  state: RootState;
}

export interface WorkspaceDefinition {
  id: WorkspaceId;
  group: "setup" | "run";
  /** "01" … "06", or "▶" for Run. */
  label: string;
  name: string;
  subtitle: string;
  accessibleName: string;
  eyebrow: string;
  title: (state: RootState) => WorkspaceHeading;
  Inspector: ComponentType<InspectorProps>;
}
