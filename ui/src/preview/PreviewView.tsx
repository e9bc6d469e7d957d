import { useCallback, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { renderMessage } from "../i18n/locale";
import { useLocale } from "../i18n/LocaleProvider";
import { sourceText } from "../i18n/source";
import { fitFrameRect, type ViewSize } from "./geometry";
import { paintPreview, type PaintCanvas } from "./paint";
import {
  dragFrameRect,
  interactionModeChanged,
  pointerCancel,
  pointerDown,
  pointerMove,
  pointerUp,
  type DragState,
  type PointerContext,
} from "./pointer";
import { paintAndPromote } from "./promotion";
import type { PreviewViewProps } from "./props";
import type { PaintedFrame } from "./pullLoop";
import type { InteractionMode } from "./types";
import { usePreviewFrames } from "./usePreviewFrames";
import "./preview.css";

const NO_ITEMS: readonly never[] = [];

export function canvasLabel(mode: InteractionMode): string {
  switch (mode) {
    case "view":
      return sourceText("Live camera preview.");
    case "none":
      return sourceText("Live workflow preview.");
    case "point":
      return sourceText("Measurement preview. Click to place a measurement point.");
    case "rectangle":
      return sourceText("Measurement preview. Drag to define a measurement rectangle.");
    default:
      return sourceText("Inspection preview. Drag to define a region of interest.");
  }
}

export function defaultHint(mode: InteractionMode, hasSelectedRoi: boolean): string {
  switch (mode) {
    case "none":
      return sourceText("Workflow uses the current frame without changing the setup");
    case "view":
      return sourceText("Connect and configure the camera from the right panel");
    case "point":
      return sourceText("Click on the image to place the next measurement point");
    case "rectangle":
      return sourceText("Drag on the image to measure a rectangle");
    default:
      return hasSelectedRoi
        ? sourceText("Click an ROI to select it, or drag in empty space to add one")
        : sourceText("Add mode: drag on the image to add an ROI");
  }
}

export function liveWord(running: boolean, frameAvailable: boolean): string {
  if (!running) return sourceText("PAUSED");
  return frameAvailable ? sourceText("LIVE") : sourceText("WAITING FOR FRAME");
}

function rate(value: number | null | undefined): string {
  return value === null || value === undefined || !Number.isFinite(value) ? "—" : value.toFixed(1);
}

/** The stage: the letterboxed preview frame with its overlays, turning pointer input into frame pixels. */
export function PreviewView(props: PreviewViewProps) {
  const {
    frameSize,
    running,
    frameAvailable = true,
    targetFps,
    frameGeneration = 0,
    isFrameGenerationCurrent,
    pullGeneration = 0,
    isPullGenerationCurrent,
    captureFps = null,
    rois,
    selectedRoiId,
    roiResults = NO_ITEMS,
    interactionMode = "roi",
    calibration = null,
    measurements = NO_ITEMS,
    measurementResults = NO_ITEMS,
    pendingMeasurementPoints = NO_ITEMS,
    autoMeasurementTools = NO_ITEMS,
    autoMeasurementResults = NO_ITEMS,
    autoMeasurementEdgePreview = null,
    selectedAutoMeasurementToolId = null,
    resultStatus,
    interactionHint,
    getFrame,
    onFrame,
    onError,
  } = props;
  const { t } = useLocale();
  const hostRef = useRef<HTMLDivElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const [viewport, setViewport] = useState<ViewSize>({ width: 0, height: 0 });
  const [drag, setDrag] = useState<DragState | null>(null);
  const dragRef = useRef<DragState | null>(null);
  const lastReportedRef = useRef<{ lastReported: PaintedFrame | null }>({ lastReported: null });

  const frames = usePreviewFrames({
    running,
    targetFps,
    frameGeneration,
    isFrameGenerationCurrent,
    pullGeneration,
    isPullGenerationCurrent,
    getFrame,
    onError,
  });

  useLayoutEffect(() => {
    const host = hostRef.current;
    if (!host || typeof ResizeObserver === "undefined") return undefined;
    const measure = (width: number, height: number) =>
      setViewport((current) => {
        const next = { width: Math.max(1, width), height: Math.max(1, height) };
        return current.width === next.width && current.height === next.height ? current : next;
      });
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1]?.contentRect;
      if (box) measure(box.width, box.height);
    });
    observer.observe(host);
    const box = host.getBoundingClientRect();
    if (box.width > 0 || box.height > 0) measure(box.width, box.height);
    return () => observer.disconnect();
  }, []);

  const fit = fitFrameRect(viewport, frameSize);

  const setDragState = useCallback((next: DragState | null) => {
    dragRef.current = next;
    setDrag(next);
  }, []);

  const pointerContext = (): PointerContext => ({
    mode: interactionMode,
    fit,
    frameSize,
    rois,
    callbacks: props,
    capture: (pointerId) => {
      try {
        canvasRef.current?.setPointerCapture(pointerId);
      } catch {
        // The pointer may be gone already.
      }
    },
    release: (pointerId) => {
      const canvas = canvasRef.current;
      try {
        if (canvas?.hasPointerCapture(pointerId)) canvas.releasePointerCapture(pointerId);
      } catch {
        // The pointer may be gone already.
      }
    },
  });
  const contextRef = useRef(pointerContext);
  contextRef.current = pointerContext;

  // Before the paint below, so a drag dropped by a mode change is never painted in the new mode.
  useLayoutEffect(() => {
    const next = interactionModeChanged(dragRef.current, contextRef.current());
    if (next !== dragRef.current) setDragState(next);
  }, [interactionMode, setDragState]);

  const viewPoint = (event: ReactPointerEvent<HTMLCanvasElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    return { x: event.clientX - box.left, y: event.clientY - box.top };
  };

  const dragRect = drag ? dragFrameRect(drag, fit, frameSize) : null;

  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || viewport.width <= 0 || viewport.height <= 0) return;
    const slots = { candidate: frames.candidateFrameRef.current, displayed: frames.displayedFrameRef.current };
    const outcome = paintAndPromote(slots, lastReportedRef.current, running, isFrameGenerationCurrent, (bitmap) =>
      paintPreview(canvas as unknown as PaintCanvas, {
        viewport,
        devicePixelRatio: typeof window === "undefined" ? 1 : window.devicePixelRatio || 1,
        frameSize,
        bitmap,
        dragRect,
        mode: interactionMode,
        rois,
        selectedRoiId,
        roiResults,
        resultStatus,
        calibration,
        measurements,
        measurementResults,
        pendingMeasurementPoints,
        autoMeasurementTools,
        autoMeasurementResults,
        autoMeasurementEdgePreview,
        selectedAutoMeasurementToolId,
        t,
      }),
    );
    frames.candidateFrameRef.current = slots.candidate;
    frames.displayedFrameRef.current = slots.displayed;
    if (outcome.report && outcome.frame) onFrame(outcome.frame.evidenceId, outcome.frame.generation);
  });

  const live = running && frameAvailable;
  const hint = interactionHint ? renderMessage(t, interactionHint) : t(defaultHint(interactionMode, Boolean(selectedRoiId)));

  return (
    <div className="preview-view" ref={hostRef}>
      <canvas
        ref={canvasRef}
        className="preview-view__canvas"
        role="img"
        aria-label={t(canvasLabel(interactionMode))}
        data-inspection-roi-count={rois.length}
        data-calibration-count={calibration ? 1 : 0}
        data-manual-measurement-count={measurements.length}
        data-auto-search-roi-count={autoMeasurementTools.filter((tool) => tool.searchRoi != null).length}
        data-pending-measurement-point-count={pendingMeasurementPoints.length}
        onPointerDown={(event) => {
          const next = pointerDown(dragRef.current, contextRef.current(), viewPoint(event), event.pointerId);
          if (next !== dragRef.current) setDragState(next);
        }}
        onPointerMove={(event) => {
          if (!dragRef.current) return;
          setDragState(pointerMove(dragRef.current, viewPoint(event), event.pointerId));
        }}
        onPointerUp={(event) => {
          if (!dragRef.current) return;
          setDragState(pointerUp(dragRef.current, contextRef.current(), viewPoint(event), event.pointerId));
        }}
        onPointerCancel={(event) => {
          if (!dragRef.current) return;
          setDragState(pointerCancel(dragRef.current, contextRef.current(), event.pointerId));
        }}
      />
      <div className="preview-view__live" data-live={live ? "true" : "false"}>
        <span className="preview-view__dot" aria-hidden="true" />
        <span>{t(liveWord(running, frameAvailable))}</span>
      </div>
      <div className="preview-view__readout">
        <span>
          {frameSize.width} × {frameSize.height}
        </span>
        <span>
          {t("{capture} capture · {render} render · {target} target FPS", {
            capture: rate(captureFps),
            render: rate(frames.renderedFps),
            target: targetFps,
          })}
        </span>
      </div>
      <div className="preview-view__hint">{hint}</div>
    </div>
  );
}
