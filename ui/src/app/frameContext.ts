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
  /** The setup fingerprint of now, for handlers that compare it after an await. */
  setupFingerprint: () => string;
  /** Raises the three generations and forgets the live frame and measurement evidence by the flags. */
  invalidateFrames: (resetLiveFrame: boolean, resetMeasurementEvidence?: boolean) => void;
  /** Holds a fresh operation token in a token set until the returned function is called. */
  holdToken: (set: TokenSet) => () => void;
}

export type TokenSet = "projectTokens" | "recipeTokens" | "workflowTokens";

export const FrameContext = createContext<FrameActions | null>(null);

export function useFrame(): FrameActions {
  const frame = useContext(FrameContext);
  if (!frame) throw new Error("useFrame outside the studio frame");
  return frame;
}
