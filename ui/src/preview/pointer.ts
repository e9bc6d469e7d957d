import { pointInRect, viewDragToFrameRect, viewPointToFrame, type ViewRect } from "./geometry";
import type { FrameSize, InteractionMode, PixelPoint, PixelRect, PreviewRoi } from "./types";

export const MINIMUM_ROI_SIDE = 8;

/** A drag in progress, in view coordinates. */
export interface DragState {
  start: PixelPoint;
  end: PixelPoint;
  pointerId: number;
  mode: InteractionMode;
  /** The ROI under the press point ("roi-add" only). */
  pressTarget: string | null;
}

export interface PointerCallbacks {
  onInteractionStart?: () => void;
  onImagePoint?: (point: PixelPoint) => void;
  onRoiSelect?: (roiId: string) => void;
  onRoiCreate?: (rect: PixelRect) => void;
  onRoiCommitted?: (rect: PixelRect) => void;
  onMeasurementRect?: (rect: PixelRect) => void;
}

export interface PointerContext {
  mode: InteractionMode;
  fit: ViewRect;
  frameSize: FrameSize;
  rois: readonly PreviewRoi[];
  callbacks: PointerCallbacks;
  capture: (pointerId: number) => void;
  release: (pointerId: number) => void;
}

/** The topmost ROI whose stored rectangle holds the frame pixel. */
function roiAt(rois: readonly PreviewRoi[], pixel: PixelPoint): PreviewRoi | undefined {
  for (let i = rois.length - 1; i >= 0; i -= 1) {
    const roi = rois[i]!;
    if (pointInRect(pixel, roi.rect)) return roi;
  }
  return undefined;
}

/** Pointer down; answers the drag that starts, or none. */
export function pointerDown(
  drag: DragState | null,
  context: PointerContext,
  point: PixelPoint,
  pointerId: number,
): DragState | null {
  const { mode, fit, frameSize, callbacks } = context;
  if (drag) return drag;
  if (mode === "view" || mode === "none") return null;
  if (fit.width <= 0 || fit.height <= 0 || !pointInRect(point, fit)) return null;
  callbacks.onInteractionStart?.();
  if (mode === "point") {
    callbacks.onImagePoint?.(viewPointToFrame(point, fit, frameSize));
    return null;
  }
  let pressTarget: string | null = null;
  if (mode === "roi" || mode === "roi-add") {
    const target = roiAt(context.rois, viewPointToFrame(point, fit, frameSize));
    if (target && mode === "roi") {
      callbacks.onRoiSelect?.(target.id);
      return null;
    }
    if (target && mode === "roi-add") pressTarget = target.id;
  }
  context.capture(pointerId);
  return { start: point, end: point, pointerId, mode, pressTarget };
}

export function pointerMove(drag: DragState | null, point: PixelPoint, pointerId: number): DragState | null {
  if (!drag || drag.pointerId !== pointerId) return drag;
  return { ...drag, end: point };
}

/** Pointer up; always answers no drag. */
export function pointerUp(drag: DragState | null, context: PointerContext, point: PixelPoint, pointerId: number): DragState | null {
  if (!drag || drag.pointerId !== pointerId) return drag;
  const { fit, frameSize, callbacks } = context;
  const rect = viewDragToFrameRect(drag.start, point, fit, frameSize);
  context.release(pointerId);
  if (context.mode !== drag.mode) return null;
  if (drag.mode === "rectangle") {
    if (rect.width > 0 && rect.height > 0) callbacks.onMeasurementRect?.(rect);
    return null;
  }
  if (rect.width < MINIMUM_ROI_SIDE || rect.height < MINIMUM_ROI_SIDE) {
    if (drag.pressTarget !== null) callbacks.onRoiSelect?.(drag.pressTarget);
    return null;
  }
  callbacks.onRoiCreate?.(rect);
  callbacks.onRoiCommitted?.(rect);
  return null;
}

export function pointerCancel(drag: DragState | null, context: PointerContext, pointerId: number): DragState | null {
  if (!drag || drag.pointerId !== pointerId) return drag;
  context.release(pointerId);
  return null;
}

/** A change of interaction mode drops a drag in progress and releases its capture. */
export function interactionModeChanged(drag: DragState | null, context: PointerContext): DragState | null {
  if (drag && drag.mode !== context.mode) {
    context.release(drag.pointerId);
    return null;
  }
  return drag;
}

/** The dragged rectangle in frame pixels. */
export function dragFrameRect(drag: DragState, fit: ViewRect, frameSize: FrameSize): PixelRect {
  return viewDragToFrameRect(drag.start, drag.end, fit, frameSize);
}
