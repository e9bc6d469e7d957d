// The station context of the Run, Recipe, Project and Auto Measure panels,
// made from what the studio frame offers the workspaces: the handler
// context widened by the operation tokens, the page's pending operations
// store, counters kept per frame, the locale and a timer.
import { useMemo } from "react";
import type { FrameCounters } from "../../app/counters";
import { useFrame, type FrameActions } from "../../app/frameContext";
import { useLocale } from "../../i18n";
import { pendingWorkflowStore } from "../../workflow/pendingOperations";
import { handlerContextOf } from "../camera/handlerContext";
import { initialStationRefs, stationStateOf, type StationContext, type StationPatch, type StationRefs } from "./context";

interface PerFrame {
  refs: StationRefs;
  locale: { current: string };
}

const perFrame = new WeakMap<FrameCounters, PerFrame>();

function frameOwn(frame: FrameActions): PerFrame {
  let own = perFrame.get(frame.counters);
  if (!own) {
    own = { refs: initialStationRefs(), locale: { current: "en" } };
    perFrame.set(frame.counters, own);
  }
  return own;
}

export function stationContextOf(frame: FrameActions): StationContext {
  const base = handlerContextOf(frame);
  const own = frameOwn(frame);
  return {
    ...base,
    current: () => stationStateOf(frame.current()),
    update: (patch: StationPatch) => base.update(patch as Parameters<typeof base.update>[0]),
    holdToken: frame.holdToken,
    pending: pendingWorkflowStore,
    refs: own.refs,
    locale: () => own.locale.current,
    setTimer: (callback, milliseconds) => {
      const id = setTimeout(callback, milliseconds);
      return () => clearTimeout(id);
    },
  };
}

export function useStation(): StationContext {
  const frame = useFrame();
  const { locale } = useLocale();
  frameOwn(frame).locale.current = locale;
  return useMemo(() => stationContextOf(frame), [frame]);
}
