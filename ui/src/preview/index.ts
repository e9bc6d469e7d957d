export { decodePreviewPacket } from "./packet";
export type { PreviewFramePacket } from "./packet";
export type { PreviewViewProps } from "./props";
export type * from "./types";
export { PreviewView, canvasLabel, defaultHint, liveWord } from "./PreviewView";
export { usePreviewFrames, decodeJpeg } from "./usePreviewFrames";
export type { PreviewFrames, UsePreviewFramesOptions } from "./usePreviewFrames";
export { startPullLoop, pullErrorMessage, PREVIEW_DECODE_FAILED, PREVIEW_READ_FAILED } from "./pullLoop";
export type { ClosableBitmap, Clock, PaintedFrame, PullLoopHandle, PullLoopOptions, Timers } from "./pullLoop";
export {
  displayedRoiRect,
  fitFrameRect,
  framePointToView,
  frameRectToView,
  pointInRect,
  viewDragToFrameRect,
  viewPointToFrame,
} from "./geometry";
export type { ViewRect, ViewSize } from "./geometry";
export {
  paintAutoMeasurementLayer,
  paintEmphasisedRect,
  paintMeasurementLayer,
  paintPolyline,
  paintPreview,
  paintRoiLayer,
} from "./paint";
export { frameToPaint, paintAndPromote, promoteFrame } from "./promotion";
export { handleDisplayedFrame } from "./frameRoot";
export type { DisplayedFrameActions, DisplayedFrameRefs } from "./frameRoot";
export {
  dragFrameRect,
  interactionModeChanged,
  pointerCancel,
  pointerDown,
  pointerMove,
  pointerUp,
  MINIMUM_ROI_SIDE,
} from "./pointer";
export type { DragState, PointerCallbacks, PointerContext } from "./pointer";
