import type { ClosableBitmap, PaintedFrame } from "./pullLoop";

/** While running the candidate (else the displayed frame); while paused the displayed frame. */
export function frameToPaint<B extends ClosableBitmap>(
  running: boolean,
  candidate: PaintedFrame<B> | null,
  displayed: PaintedFrame<B> | null,
): PaintedFrame<B> | null {
  return running ? (candidate ?? displayed) : displayed;
}

export interface FrameSlots<B extends ClosableBitmap> {
  candidate: PaintedFrame<B> | null;
  displayed: PaintedFrame<B> | null;
}

/** Makes a painted frame the displayed one, releasing the previous displayed bitmap. */
export function promoteFrame<B extends ClosableBitmap>(slots: FrameSlots<B>, frame: PaintedFrame<B>): void {
  if (slots.candidate === frame) slots.candidate = null;
  const previous = slots.displayed;
  if (previous && previous !== frame && previous.bitmap !== frame.bitmap) previous.bitmap.close();
  slots.displayed = frame;
}

/** Keeps a new candidate, releasing the one it replaces. */
export function replaceCandidate<B extends ClosableBitmap>(slots: FrameSlots<B>, frame: PaintedFrame<B>): void {
  const previous = slots.candidate;
  if (previous && previous !== frame && previous !== slots.displayed) previous.bitmap.close();
  slots.candidate = frame;
}

export function discardCandidate<B extends ClosableBitmap>(slots: FrameSlots<B>): void {
  const previous = slots.candidate;
  slots.candidate = null;
  if (previous && previous !== slots.displayed) previous.bitmap.close();
}

export function releaseAll<B extends ClosableBitmap>(slots: FrameSlots<B>): void {
  discardCandidate(slots);
  slots.displayed?.bitmap.close();
  slots.displayed = null;
}

export interface PaintOutcome<B extends ClosableBitmap> {
  /** The frame drawn, when it was usable. */
  frame: PaintedFrame<B> | null;
  /** Whether it is shown for the first time and must be reported. */
  report: boolean;
}

/**
 * One paint of the stage: drops the candidate while paused, picks the frame,
 * paints it when usable (else the placeholder), and promotes a successfully
 * painted frame that was not reported yet.
 */
export function paintAndPromote<B extends ClosableBitmap>(
  slots: FrameSlots<B>,
  state: { lastReported: PaintedFrame<B> | null },
  running: boolean,
  isFrameGenerationCurrent: (generation: number) => boolean,
  paint: (bitmap: B | null) => boolean,
): PaintOutcome<B> {
  if (!running) discardCandidate(slots);
  const chosen = frameToPaint(running, slots.candidate, slots.displayed);
  const usable = chosen && isFrameGenerationCurrent(chosen.generation) ? chosen : null;
  const painted = paint(usable ? usable.bitmap : null);
  if (!painted || !usable) return { frame: null, report: false };
  if (usable === state.lastReported) return { frame: usable, report: false };
  promoteFrame(slots, usable);
  state.lastReported = usable;
  return { frame: usable, report: true };
}
