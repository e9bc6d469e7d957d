// The counters and mirrors the root keeps outside render state: handlers read
// them after every await, so a late answer is measured against the values of
// now, not of the render that started it.
import type { DisplayedFrameRefs } from "../preview";

export interface FrameCounters {
  setupGeneration: number;
  frameGeneration: number;
  pullGeneration: number;
  previewRunning: boolean;
  frameReady: boolean;
  latestEvidenceId: string | null;
  /** Measure's frozen evidence, its pending definition restoration and its epoch. */
  measurementEvidenceId: string | null;
  pendingRestoration: unknown;
  measurementEpoch: number;
  /** Displayed frames since start, and when the count was last published. */
  displayedFrames: number;
  lastPublishedAt: number | null;
}

export function initialCounters(): FrameCounters {
  return {
    setupGeneration: 0,
    frameGeneration: 0,
    pullGeneration: 0,
    previewRunning: true,
    frameReady: false,
    latestEvidenceId: null,
    measurementEvidenceId: null,
    pendingRestoration: null,
    measurementEpoch: 0,
    displayedFrames: 0,
    lastPublishedAt: null,
  };
}

/** The render copies of the two generations the preview view is handed. */
export interface GenerationCopies {
  frameGeneration: number;
  pullGeneration: number;
}

export interface InvalidateEffects {
  generations: GenerationCopies;
  /** The live frame was forgotten: `frameReady` is to be cleared in state too. */
  clearFrameReady: boolean;
}

/**
 * Raises the setup, pull and frame generations; forgets the live frame and,
 * by the second flag (the first by default), the measurement evidence.
 */
export function invalidateFrames(
  counters: FrameCounters,
  resetLiveFrame: boolean,
  resetMeasurementEvidence: boolean = resetLiveFrame,
): InvalidateEffects {
  counters.setupGeneration += 1;
  counters.pullGeneration += 1;
  counters.frameGeneration += 1;
  if (resetLiveFrame) {
    counters.latestEvidenceId = null;
    counters.frameReady = false;
  }
  if (resetMeasurementEvidence) {
    counters.measurementEvidenceId = null;
    counters.pendingRestoration = null;
  }
  return {
    generations: { frameGeneration: counters.frameGeneration, pullGeneration: counters.pullGeneration },
    clearFrameReady: resetLiveFrame,
  };
}

/** Pausing the preview: the image and its evidence stay, late frames and answers are dropped. */
export function raiseForPause(counters: FrameCounters): GenerationCopies {
  counters.setupGeneration += 1;
  counters.pullGeneration += 1;
  return { frameGeneration: counters.frameGeneration, pullGeneration: counters.pullGeneration };
}

/** The counters seen as the separate refs the preview's frame handling reads and writes. */
export function displayedFrameRefs(counters: FrameCounters): DisplayedFrameRefs {
  const ref = <K extends keyof FrameCounters>(key: K) => ({
    get current(): FrameCounters[K] {
      return counters[key];
    },
    set current(value: FrameCounters[K]) {
      counters[key] = value;
    },
  });
  return {
    frameGeneration: ref("frameGeneration"),
    latestEvidenceId: ref("latestEvidenceId"),
    previewRunning: ref("previewRunning"),
    frameReady: ref("frameReady"),
    displayedFrameCount: ref("displayedFrames"),
    lastFrameCountPublishedAt: ref("lastPublishedAt"),
  };
}
