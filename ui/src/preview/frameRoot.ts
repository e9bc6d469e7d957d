import { PREVIEW_READ_FAILED } from "./pullLoop";
import type { UiMessage } from "../i18n/types";

interface Ref<T> {
  current: T;
}

/** The root's counters and mirrors that a displayed frame updates. */
export interface DisplayedFrameRefs {
  frameGeneration: Ref<number>;
  latestEvidenceId: Ref<string | null>;
  previewRunning: Ref<boolean>;
  frameReady: Ref<boolean>;
  /** Frames displayed so far. */
  displayedFrameCount: Ref<number>;
  /** When `frameCount` was last published, or none. */
  lastFrameCountPublishedAt: Ref<number | null>;
}

export interface DisplayedFrameActions {
  setFrameReady: (ready: true) => void;
  setFrameCount: (count: number) => void;
  setErrorLine: (update: (current: UiMessage | null) => UiMessage | null) => void;
  /** Hands the frame to Measure's deferred restoration of measurement definitions. */
  onMeasurementFrame: (evidenceId: string, generation: number) => void;
  /** Monotonic milliseconds. */
  now: () => number;
}

/** The root's handling of a frame the preview view has just shown. */
export function handleDisplayedFrame(
  refs: DisplayedFrameRefs,
  actions: DisplayedFrameActions,
  evidenceId: string,
  generation: number,
): void {
  if (generation !== refs.frameGeneration.current) return;
  refs.latestEvidenceId.current = evidenceId;
  if (refs.previewRunning.current && !refs.frameReady.current) {
    refs.frameReady.current = true;
    actions.setFrameReady(true);
  }
  actions.onMeasurementFrame(evidenceId, generation);
  refs.displayedFrameCount.current += 1;
  const now = actions.now();
  const last = refs.lastFrameCountPublishedAt.current;
  if (refs.displayedFrameCount.current === 1 || last === null || now - last >= 1000) {
    actions.setFrameCount(refs.displayedFrameCount.current);
    refs.lastFrameCountPublishedAt.current = now;
    actions.setErrorLine((current) => (current === PREVIEW_READ_FAILED ? null : current));
  }
}
