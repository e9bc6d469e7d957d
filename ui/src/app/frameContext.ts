// What the frame offers the workspaces: the gateway, the counters, the state
// setter and the shared handlers.
import { createContext, useContext } from "react";
import type { CommandGateway, ReportKind } from "../gateway";
import type { ReportArtifactReceipt } from "../records";
import type { FrameCounters } from "./counters";
import type { RootState } from "./state";

export type RootPatch = Partial<RootState> | ((state: RootState) => Partial<RootState>);

export interface FrameActions {
  gateway: CommandGateway;
  counters: FrameCounters;
  /** The latest root state, also between renders. */
  current: () => RootState;
  update: (patch: RootPatch) => void;
  openReportFolder: (kind: ReportKind, receipt: ReportArtifactReceipt) => Promise<void>;
  openUserManual: () => Promise<void>;
  goToRun: () => void;
  togglePreview: () => Promise<boolean>;
}

export const FrameContext = createContext<FrameActions | null>(null);

export function useFrame(): FrameActions {
  const frame = useContext(FrameContext);
  if (!frame) throw new Error("useFrame outside the studio frame");
  return frame;
}
