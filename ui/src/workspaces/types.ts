// What the frame needs of a workspace: its rail entry, its heading and its
// inspector panel, and the hooks the frame calls when it is entered or left
// and on Escape.
import type { ComponentType } from "react";
import type { FrameActions } from "../app/frameContext";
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
  /** Heading actions beside the frame's own ("Save frame", "Run inspection"). */
  HeadingActions?: ComponentType<InspectorProps>;
  /** The Recipe/Project layer bar and the workspace status card under the stage. */
  LayerBar?: ComponentType<InspectorProps>;
  StatusCard?: ComponentType<InspectorProps>;
  /** Called when the rail enters the workspace (list fetches, the Run refresh). */
  onEnter?: (frame: FrameActions) => void;
  /** Called when the workspace is left (cancelling pending pointer input). */
  onLeave?: (frame: FrameActions) => void;
}
