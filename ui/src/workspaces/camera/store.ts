// What the Camera, Inspect and Measure handlers run on: the root state with
// these workspaces' own items, the frame's counters, the gateway and a clock.
// The handlers are plain functions over this context, so they run the same
// in the page and in node with a fake gateway.
import type { Derived } from "../../app/derived";
import type { FrameCounters } from "../../app/counters";
import type { RootState } from "../../app/state";
import type { CommandGateway } from "../../gateway";
import type { CameraSlice } from "./slice";
import type { InspectSlice } from "../inspect/slice";
import type { MeasureSlice } from "../measure/slice";

/** The root state as these workspaces read it. */
export type StudioState = RootState & CameraSlice & InspectSlice & MeasureSlice;

export type StatePatch = Partial<StudioState> | ((state: StudioState) => Partial<StudioState>);

export interface HandlerContext {
  gateway: CommandGateway;
  counters: FrameCounters;
  /** The latest root state, also between renders and after every await. */
  current: () => StudioState;
  update: (patch: StatePatch) => void;
  /** The frame's values derived from the latest state. */
  derived: () => Derived;
  /** The setup fingerprint of the latest state. */
  fingerprint: () => string;
  /** Raises the generations, forgets the live frame and, by the second flag, the measurement evidence. */
  invalidateFrames: (resetLiveFrame: boolean, resetMeasurementEvidence?: boolean) => void;
  /** Wall-clock milliseconds (record times). */
  now: () => number;
}

/** The current frame size, or null before the first system status. */
export function currentFrameSize(state: StudioState): { width: number; height: number } | null {
  const status = state.systemStatus;
  return status ? { width: status.frameWidth, height: status.frameHeight } : null;
}
