import type { FrameSize, PixelPoint, PixelRect, PreviewRoi, PreviewRoiResult } from "./types";

/** A rectangle in view coordinates (CSS pixels); sides may be fractional. */
export interface ViewRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ViewSize {
  width: number;
  height: number;
}

const EMPTY: ViewRect = { x: 0, y: 0, width: 0, height: 0 };

/** Where a frame of size `frame` is drawn, letterboxed and centred, in a viewport. */
export function fitFrameRect(viewport: ViewSize, frame: FrameSize): ViewRect {
  if (viewport.width <= 0 || viewport.height <= 0 || frame.width <= 0 || frame.height <= 0) return { ...EMPTY };
  const scale = Math.min(viewport.width / frame.width, viewport.height / frame.height);
  const width = frame.width * scale;
  const height = frame.height * scale;
  return { x: (viewport.width - width) / 2, y: (viewport.height - height) / 2, width, height };
}

export function framePointToView(point: PixelPoint, fit: ViewRect, frame: FrameSize): PixelPoint {
  return {
    x: fit.x + (point.x / frame.width) * fit.width,
    y: fit.y + (point.y / frame.height) * fit.height,
  };
}

export function frameRectToView(rect: PixelRect, fit: ViewRect, frame: FrameSize): ViewRect {
  const corner = framePointToView(rect, fit, frame);
  return {
    x: corner.x,
    y: corner.y,
    width: rect.width * (fit.width / frame.width),
    height: rect.height * (fit.height / frame.height),
  };
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}

function clampIntoRect(point: PixelPoint, fit: ViewRect): PixelPoint {
  return { x: clamp(point.x, fit.x, fit.x + fit.width), y: clamp(point.y, fit.y, fit.y + fit.height) };
}

// View-to-frame mapping multiplies before it divides: (d / w) · W rounds a
// pixel boundary such as 81.25 / 562.5 · 720 to 103.999…, which floors and
// ceils to the wrong pixel.

/** The frame pixel under a view point; the last column and row map to W − 1 and H − 1. */
export function viewPointToFrame(point: PixelPoint, fit: ViewRect, frame: FrameSize): PixelPoint {
  const inside = clampIntoRect(point, fit);
  const x = fit.width > 0 ? Math.floor(((inside.x - fit.x) * frame.width) / fit.width) : 0;
  const y = fit.height > 0 ? Math.floor(((inside.y - fit.y) * frame.height) / fit.height) : 0;
  return { x: clamp(x, 0, Math.max(0, frame.width - 1)), y: clamp(y, 0, Math.max(0, frame.height - 1)) };
}

/** The frame rectangle covered by a drag between two view points, clamped to the image. */
export function viewDragToFrameRect(a: PixelPoint, b: PixelPoint, fit: ViewRect, frame: FrameSize): PixelRect {
  const p = clampIntoRect(a, fit);
  const q = clampIntoRect(b, fit);
  const toFrameX = (x: number) => (fit.width > 0 ? ((x - fit.x) * frame.width) / fit.width : 0);
  const toFrameY = (y: number) => (fit.height > 0 ? ((y - fit.y) * frame.height) / fit.height : 0);
  const left = Math.floor(toFrameX(Math.min(p.x, q.x)));
  const top = Math.floor(toFrameY(Math.min(p.y, q.y)));
  const right = Math.ceil(toFrameX(Math.max(p.x, q.x)));
  const bottom = Math.ceil(toFrameY(Math.max(p.y, q.y)));
  const x = clamp(left, 0, frame.width);
  const y = clamp(top, 0, frame.height);
  return {
    x,
    y,
    width: Math.max(0, Math.min(right, frame.width) - left),
    height: Math.max(0, Math.min(bottom, frame.height) - top),
  };
}

/** Edges included. */
export function pointInRect(point: PixelPoint, rect: { x: number; y: number; width: number; height: number }): boolean {
  return point.x >= rect.x && point.x <= rect.x + rect.width && point.y >= rect.y && point.y <= rect.y + rect.height;
}

/** The ROI's stored rectangle, moved to its aligned position when its result has a usable one. */
export function displayedRoiRect(roi: PreviewRoi, results: readonly PreviewRoiResult[]): PixelRect {
  const result = results.find((entry) => entry.roiId === roi.id);
  if (result && !result.outOfBounds && result.alignedX >= 0 && result.alignedY >= 0) {
    return { ...roi.rect, x: result.alignedX, y: result.alignedY };
  }
  return roi.rect;
}
