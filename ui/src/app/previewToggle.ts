// Pausing and resuming the preview (the heading button, the Space key and
// Measure's automatic resume).
import type { UiMessage } from "../i18n";
import { describeError, sourceText } from "../i18n";
import type { PreviewStatus } from "../records";
import type { FrameCounters, GenerationCopies } from "./counters";
import { invalidateFrames, raiseForPause } from "./counters";

export const RESUMED_MESSAGE = sourceText(
  "Live display resumed. Existing measurement evidence remains available while you continue on the live preview.",
);
export const PAUSED_WITH_FRAME_MESSAGE = sourceText(
  "Preview paused from Camera or Inspection. Open Measure to resume live video automatically.",
);
export const WAITING_FOR_FRAME_MESSAGE = sourceText("Waiting for a preview frame.");
export const PREVIEW_STOPPED_MESSAGE = sourceText(
  "Preview is stopped. Return to Camera or Inspect to resume it, then reopen Measure if automatic resume needs another attempt.",
);

export interface TogglePatch {
  previewToggleBusy?: boolean;
  previewRunning?: boolean;
  frameReady?: boolean;
  errorLine?: UiMessage | null;
  measurementMessage?: UiMessage;
}

export interface ToggleContext {
  counters: FrameCounters;
  interactionBusy: () => boolean;
  setPreviewRunning: (running: boolean) => Promise<PreviewStatus>;
  update: (patch: TogglePatch) => void;
  publishGenerations: (copies: GenerationCopies) => void;
}

/** Runs the toggle; answers false when it was refused because something is busy. */
export async function togglePreview(context: ToggleContext): Promise<boolean> {
  const { counters, update } = context;
  if (context.interactionBusy()) return false;
  const target = !counters.previewRunning;
  if (target) {
    const effects = invalidateFrames(counters, true, false);
    context.publishGenerations(effects.generations);
    update({ frameReady: false });
  } else {
    context.publishGenerations(raiseForPause(counters));
  }
  update({ previewToggleBusy: true, errorLine: null });
  try {
    const answer = await context.setPreviewRunning(target);
    counters.previewRunning = answer.running;
    if (answer.running) {
      counters.latestEvidenceId = null;
      update({ previewRunning: true, measurementMessage: RESUMED_MESSAGE });
    } else {
      update({
        previewRunning: false,
        measurementMessage: counters.latestEvidenceId ? PAUSED_WITH_FRAME_MESSAGE : WAITING_FOR_FRAME_MESSAGE,
      });
    }
  } catch (error) {
    const patch: TogglePatch = { errorLine: describeError(error) };
    if (target) patch.measurementMessage = PREVIEW_STOPPED_MESSAGE;
    update(patch);
  } finally {
    update({ previewToggleBusy: false });
  }
  return true;
}

export interface KeyEventLike {
  code: string;
  target: unknown;
}

const TYPING_TAGS = new Set(["INPUT", "TEXTAREA", "BUTTON", "SELECT"]);

/** The Space key toggles the preview in Camera and Inspect, never from a control. */
export function spaceTogglesPreview(event: KeyEventLike, workspace: string, interactionBusy: boolean): boolean {
  if (event.code !== "Space") return false;
  if (workspace !== "camera" && workspace !== "inspect") return false;
  if (interactionBusy) return false;
  const target = event.target as { tagName?: unknown } | null;
  const tag = target && typeof target.tagName === "string" ? target.tagName.toUpperCase() : "";
  return !TYPING_TAGS.has(tag);
}
