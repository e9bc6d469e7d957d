import { useCallback, useEffect, useRef, useState, type MutableRefObject } from "react";
import type { UiMessage } from "../i18n/types";
import type { PreviewFramePacket } from "./packet";
import { discardCandidate, promoteFrame, releaseAll, replaceCandidate, type FrameSlots } from "./promotion";
import { startPullLoop, type Clock, type PaintedFrame, type Timers } from "./pullLoop";

export interface UsePreviewFramesOptions {
  running: boolean;
  targetFps: number;
  frameGeneration: number;
  isFrameGenerationCurrent: (generation: number) => boolean;
  /** Default 0. */
  pullGeneration?: number;
  isPullGenerationCurrent: (generation: number) => boolean;
  getFrame: () => Promise<PreviewFramePacket>;
  onError: (message: UiMessage) => void;
  /** Defaults to the platform's image-bitmap decoder of a JPEG blob. */
  decode?: (jpeg: Uint8Array) => Promise<ImageBitmap>;
  clock?: Clock;
  timers?: Timers;
}

export interface PreviewFrames {
  candidateFrameRef: MutableRefObject<PaintedFrame | null>;
  displayedFrameRef: MutableRefObject<PaintedFrame | null>;
  discardCandidateFrame: () => void;
  paintVersion: number;
  promotePaintedFrame: (frame: PaintedFrame) => void;
  /** Frames per second decoded by the loop, or none. */
  renderedFps: number | null;
}

export function decodeJpeg(jpeg: Uint8Array): Promise<ImageBitmap> {
  return createImageBitmap(new Blob([jpeg as Uint8Array<ArrayBuffer>], { type: "image/jpeg" }));
}

const pageClock: Clock = { now: () => performance.now() };
const pageTimers: Timers = {
  setTimeout: (callback, ms) => window.setTimeout(callback, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

/** Runs the pull loop for the current inputs and keeps the candidate and displayed frames. */
export function usePreviewFrames(options: UsePreviewFramesOptions): PreviewFrames {
  const {
    running,
    targetFps,
    frameGeneration,
    isFrameGenerationCurrent,
    pullGeneration = 0,
    isPullGenerationCurrent,
    getFrame,
    onError,
  } = options;
  const decode = options.decode ?? decodeJpeg;
  const clock = options.clock ?? pageClock;
  const timers = options.timers ?? pageTimers;
  const candidateFrameRef = useRef<PaintedFrame | null>(null);
  const displayedFrameRef = useRef<PaintedFrame | null>(null);
  const [paintVersion, setPaintVersion] = useState(0);
  const [renderedFps, setRenderedFps] = useState<number | null>(null);

  const slots = useCallback(
    (): FrameSlots<ImageBitmap> => ({ candidate: candidateFrameRef.current, displayed: displayedFrameRef.current }),
    [],
  );
  const store = useCallback((next: FrameSlots<ImageBitmap>) => {
    candidateFrameRef.current = next.candidate;
    displayedFrameRef.current = next.displayed;
  }, []);

  useEffect(() => {
    setRenderedFps(null);
    if (!running) return undefined;
    const loop = startPullLoop<ImageBitmap>({
      targetFps,
      frameGeneration,
      isFrameGenerationCurrent,
      pullGeneration,
      isPullGenerationCurrent,
      getFrame,
      decode,
      clock,
      timers,
      onCandidate: (frame) => {
        const next = slots();
        replaceCandidate(next, frame);
        store(next);
        setPaintVersion((version) => version + 1);
      },
      onError,
      onRenderedFps: setRenderedFps,
    });
    return () => {
      loop.cancel();
      setRenderedFps(null);
    };
    // decode, clock and timers are fixed for the life of a view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [running, targetFps, frameGeneration, isFrameGenerationCurrent, pullGeneration, isPullGenerationCurrent, getFrame, onError]);

  useEffect(
    () => () => {
      const next = slots();
      releaseAll(next);
      store(next);
    },
    [slots, store],
  );

  const discardCandidateFrame = useCallback(() => {
    const next = slots();
    discardCandidate(next);
    store(next);
  }, [slots, store]);

  const promotePaintedFrame = useCallback(
    (frame: PaintedFrame) => {
      const next = slots();
      promoteFrame(next, frame);
      store(next);
    },
    [slots, store],
  );

  return { candidateFrameRef, displayedFrameRef, discardCandidateFrame, paintVersion, promotePaintedFrame, renderedFps };
}
