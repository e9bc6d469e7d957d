import { errorCode } from "../i18n/errors";
import { sourceText } from "../i18n/source";
import type { PreviewFramePacket } from "./packet";

export const PREVIEW_READ_FAILED = sourceText("Unable to read the preview frame.");
/**
 * A frame the platform's image decoder refused. The decoder's own message is
 * engine-specific English, so the loop reports this text in its place.
 */
export const PREVIEW_DECODE_FAILED = sourceText("The source image could not be decoded.");

const SILENT_CODES = new Set(["camera_frame_pending", "preview_stopped"]);

/** A decoded image that must be released explicitly. */
export interface ClosableBitmap {
  close(): void;
}

export interface PaintedFrame<B extends ClosableBitmap = ImageBitmap> {
  bitmap: B;
  evidenceId: string;
  /** The frame generation the loop was started with. */
  generation: number;
}

export interface Clock {
  /** Monotonic milliseconds. */
  now(): number;
}

export interface Timers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface PullLoopOptions<B extends ClosableBitmap> {
  targetFps: number;
  frameGeneration: number;
  isFrameGenerationCurrent: (generation: number) => boolean;
  pullGeneration: number;
  isPullGenerationCurrent: (generation: number) => boolean;
  getFrame: () => Promise<PreviewFramePacket>;
  decode: (jpeg: Uint8Array) => Promise<B>;
  onCandidate: (frame: PaintedFrame<B>) => void;
  onError: (message: string) => void;
  onRenderedFps: (fps: number) => void;
  clock: Clock;
  timers: Timers;
}

export interface PullLoopHandle {
  cancel(): void;
}

class DecodeFailure extends Error {}

/** The text a failed pull shows, or none for the silent codes. */
export function pullErrorMessage(error: unknown): string | null {
  const code = errorCode(error);
  if (code !== undefined && SILENT_CODES.has(code)) return null;
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  return PREVIEW_READ_FAILED;
}

/**
 * Pulls frames one at a time, paced by the target frame rate less the time each
 * pull took. A cancelled or stale loop releases what it decoded and stops.
 */
export function startPullLoop<B extends ClosableBitmap>(options: PullLoopOptions<B>): PullLoopHandle {
  const { clock, timers } = options;
  const interval = 1000 / Math.max(1, options.targetFps);
  let cancelled = false;
  let timer: unknown = null;
  let frameCount = 0;
  let windowStart = clock.now();

  const stale = () =>
    cancelled ||
    !options.isFrameGenerationCurrent(options.frameGeneration) ||
    !options.isPullGenerationCurrent(options.pullGeneration);

  async function pull(): Promise<void> {
    timer = null;
    const started = clock.now();
    try {
      const packet = await options.getFrame();
      if (stale()) return;
      let bitmap: B;
      try {
        bitmap = await options.decode(packet.jpeg);
      } catch {
        throw new DecodeFailure();
      }
      if (stale()) {
        bitmap.close();
        return;
      }
      options.onCandidate({ bitmap, evidenceId: packet.evidenceId, generation: options.frameGeneration });
      frameCount += 1;
      const now = clock.now();
      if (now - windowStart >= 1000) {
        options.onRenderedFps((frameCount * 1000) / (now - windowStart));
        frameCount = 0;
        windowStart = now;
      }
    } catch (error) {
      if (cancelled) return;
      const message = error instanceof DecodeFailure ? PREVIEW_DECODE_FAILED : pullErrorMessage(error);
      if (message !== null) options.onError(message);
    }
    if (cancelled) return;
    timer = timers.setTimeout(() => void pull(), Math.max(0, interval - (clock.now() - started)));
  }

  void pull();
  return {
    cancel() {
      cancelled = true;
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
    },
  };
}
