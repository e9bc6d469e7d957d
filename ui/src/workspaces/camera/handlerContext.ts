// The handler context of the Camera, Inspect and Measure panels, made from
// what the studio frame offers the workspaces.
import { useMemo } from "react";
import { deriveValues } from "../../app/derived";
import { useFrame, type FrameActions, type RootPatch } from "../../app/frameContext";
import type { HandlerContext, StatePatch, StudioState } from "./store";

export function handlerContextOf(frame: FrameActions, now: () => number = () => Date.now()): HandlerContext {
  return {
    gateway: frame.gateway,
    counters: frame.counters,
    current: () => frame.current() as StudioState,
    // The root state holds these workspaces' items; the frame's patch type names only the shared ones.
    update: (patch: StatePatch) => frame.update(patch as RootPatch),
    derived: () => deriveValues(frame.current(), frame.setupFingerprint()),
    fingerprint: frame.setupFingerprint,
    invalidateFrames: frame.invalidateFrames,
    now,
  };
}

export function useHandlers(): HandlerContext {
  const frame = useFrame();
  return useMemo(() => handlerContextOf(frame), [frame]);
}
