import type { Translate } from "../i18n/types";
import { displayedRoiRect, fitFrameRect, framePointToView, frameRectToView, type ViewRect, type ViewSize } from "./geometry";
import type {
  FrameSize,
  InteractionMode,
  PixelPoint,
  PixelRect,
  PreviewAutoResult,
  PreviewAutoTool,
  PreviewCalibration,
  PreviewEdgePreview,
  PreviewLine,
  PreviewMeasurement,
  PreviewMeasurementResult,
  PreviewRoi,
  PreviewRoiResult,
} from "./types";

export const STAGE_BACKGROUND = "#05090c";
export const PLACEHOLDER_FILL = "#111a20";
export const PLACEHOLDER_TEXT = "#7d919d";
export const ACCENT = "#5ee5d0";
export const DANGER = "#ff675e";
export const SUCCESS = "#56d7aa";
export const AMBER = "#ffbe5c";
export const NEUTRAL_ROI = "#6784a5";
export const RECTANGLE_COLOUR = "#d47cff";
const FONT_FAMILY = "Inter, ui-sans-serif, -apple-system, BlinkMacSystemFont, Segoe UI, sans-serif";
const LABEL_FONT = `600 10px ${FONT_FAMILY}`;

/** The part of a 2-D context the painters use. */
export type PaintContext = Pick<
  CanvasRenderingContext2D,
  | "setTransform"
  | "fillRect"
  | "strokeRect"
  | "fillText"
  | "measureText"
  | "beginPath"
  | "moveTo"
  | "lineTo"
  | "closePath"
  | "arc"
  | "stroke"
  | "fill"
  | "setLineDash"
  | "drawImage"
  | "save"
  | "restore"
> & {
  fillStyle: string | CanvasGradient | CanvasPattern;
  strokeStyle: string | CanvasGradient | CanvasPattern;
  lineWidth: number;
  font: string;
  textAlign: CanvasTextAlign;
  textBaseline: CanvasTextBaseline;
};

/** Maps frame pixels into the fit rectangle. */
export interface FrameMapping {
  fit: ViewRect;
  frameSize: FrameSize;
}

function toView(mapping: FrameMapping, point: PixelPoint): PixelPoint {
  return framePointToView(point, mapping.fit, mapping.frameSize);
}

function scaleX(mapping: FrameMapping): number {
  return mapping.fit.width / mapping.frameSize.width;
}

/** Joins the mapped points by a path (closed when asked with 3 points or more), then dots each point. */
export function paintPolyline(
  ctx: PaintContext,
  mapping: FrameMapping,
  points: readonly PixelPoint[],
  colour: string,
  options: { closed?: boolean; dash?: readonly number[]; lineWidth?: number } = {},
): void {
  if (points.length === 0) return;
  const mapped = points.map((point) => toView(mapping, point));
  ctx.save();
  ctx.strokeStyle = colour;
  ctx.fillStyle = colour;
  ctx.lineWidth = options.lineWidth ?? 2;
  ctx.setLineDash([...(options.dash ?? [])]);
  ctx.beginPath();
  mapped.forEach((point, index) => (index === 0 ? ctx.moveTo(point.x, point.y) : ctx.lineTo(point.x, point.y)));
  if (options.closed && mapped.length >= 3) ctx.closePath();
  ctx.stroke();
  ctx.setLineDash([]);
  for (const point of mapped) {
    ctx.beginPath();
    ctx.arc(point.x, point.y, 3.5, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.restore();
}

function paintLabel(ctx: PaintContext, anchor: PixelPoint, text: string, colour: string): void {
  ctx.save();
  ctx.font = LABEL_FONT;
  ctx.fillStyle = colour;
  ctx.textAlign = "left";
  ctx.textBaseline = "alphabetic";
  ctx.fillText(text, anchor.x + 7, Math.max(16, anchor.y - 7));
  ctx.restore();
}

export interface MeasurementLayer {
  calibration: PreviewCalibration | null | undefined;
  measurements: readonly PreviewMeasurement[];
  measurementResults: readonly PreviewMeasurementResult[];
  pendingMeasurementPoints: readonly PixelPoint[];
}

const MEASUREMENT_COLOURS = {
  line: "#f2ce5c",
  rectangle: "#d47cff",
  angle: "#ff9f5a",
  circle: "#65a7ff",
  polygon: "#65d989",
} as const;

function measurementFigure(result: PreviewMeasurementResult | undefined, t: Translate): string | null {
  const metrics = result?.metrics;
  if (!metrics) return null;
  switch (metrics.type) {
    case "line":
      return t("{length} mm", { length: metrics.lengthMillimeters.toFixed(2) });
    case "rectangle":
      return t("{width} × {height} mm", {
        width: metrics.widthMillimeters.toFixed(2),
        height: metrics.heightMillimeters.toFixed(2),
      });
    case "angle":
      return `${metrics.angleDegrees.toFixed(1)}°`;
    case "circle":
      return t("D {diameter} mm", { diameter: metrics.diameterMillimeters.toFixed(2) });
    case "polygon":
      return t("A {area} mm²", { area: metrics.areaMillimetersSquared.toFixed(2) });
    default:
      return null;
  }
}

/** The calibration line, the manual measurements with their labels and the pending points. */
export function paintMeasurementLayer(ctx: PaintContext, mapping: FrameMapping, layer: MeasurementLayer, t: Translate): void {
  const { calibration } = layer;
  if (calibration) {
    paintPolyline(ctx, mapping, [calibration.point1, calibration.point2], "#51d9e8");
    paintLabel(
      ctx,
      toView(mapping, calibration.point1),
      t("{distance} mm calibration", { distance: calibration.realDistanceMillimeters.toFixed(2) }),
      "#dce7eb",
    );
  }
  for (const measurement of layer.measurements) {
    const geometry = measurement.geometry;
    const result = layer.measurementResults.find((entry) => entry.measurementId === measurement.id);
    let anchor: PixelPoint | undefined;
    switch (geometry.type) {
      case "line":
        paintPolyline(ctx, mapping, [geometry.point1, geometry.point2], MEASUREMENT_COLOURS.line);
        anchor = geometry.point1;
        break;
      case "rectangle": {
        const { x, y, width, height } = geometry.rect;
        paintPolyline(
          ctx,
          mapping,
          [
            { x, y },
            { x: x + width, y },
            { x: x + width, y: y + height },
            { x, y: y + height },
          ],
          MEASUREMENT_COLOURS.rectangle,
          { closed: true },
        );
        anchor = { x, y };
        break;
      }
      case "angle":
        paintPolyline(ctx, mapping, [geometry.pointA, geometry.vertex, geometry.pointC], MEASUREMENT_COLOURS.angle);
        anchor = geometry.vertex;
        break;
      case "circle": {
        const metrics = result?.metrics;
        if (metrics && metrics.type === "circle") {
          const centre = toView(mapping, { x: metrics.centerX, y: metrics.centerY });
          ctx.save();
          ctx.strokeStyle = MEASUREMENT_COLOURS.circle;
          ctx.lineWidth = 2;
          ctx.setLineDash([]);
          ctx.beginPath();
          ctx.arc(centre.x, centre.y, metrics.radiusPixels * scaleX(mapping), 0, Math.PI * 2);
          ctx.stroke();
          ctx.restore();
        }
        paintPolyline(ctx, mapping, [geometry.point1, geometry.point2, geometry.point3], MEASUREMENT_COLOURS.circle);
        anchor = geometry.point1;
        break;
      }
      case "polygon":
        paintPolyline(ctx, mapping, geometry.points, MEASUREMENT_COLOURS.polygon, { closed: true });
        anchor = geometry.points[0];
        break;
      default:
        break;
    }
    if (anchor) {
      // The operator's own label is shown as it stands.
      paintLabel(ctx, toView(mapping, anchor), measurementFigure(result, t) ?? measurement.label, "#dce7eb");
    }
  }
  if (layer.pendingMeasurementPoints.length > 0) {
    paintPolyline(ctx, mapping, layer.pendingMeasurementPoints, "#ffffff", { dash: [5, 4] });
  }
}

export interface AutoMeasurementLayer {
  tools: readonly PreviewAutoTool[];
  results: readonly PreviewAutoResult[];
  edgePreview: PreviewEdgePreview | null | undefined;
  selectedToolId: string | null | undefined;
}

function resultColour(status: string): string {
  if (status === "ng" || status === "error") return DANGER;
  if (status === "warning" || status === "not-supported") return AMBER;
  return SUCCESS;
}

function strokeLine(ctx: PaintContext, mapping: FrameMapping, line: PreviewLine, colour: string, width: number): void {
  const a = toView(mapping, { x: line.x1, y: line.y1 });
  const b = toView(mapping, { x: line.x2, y: line.y2 });
  ctx.save();
  ctx.strokeStyle = colour;
  ctx.lineWidth = width;
  ctx.setLineDash([]);
  ctx.beginPath();
  ctx.moveTo(a.x, a.y);
  ctx.lineTo(b.x, b.y);
  ctx.stroke();
  ctx.restore();
}

function lineThrough(points: readonly PixelPoint[]): PreviewLine | null {
  if (points.length < 2) return null;
  const first = points[0]!;
  const last = points[points.length - 1]!;
  return { x1: first.x, y1: first.y, x2: last.x, y2: last.y };
}

function paintDots(ctx: PaintContext, mapping: FrameMapping, points: readonly PixelPoint[], colour: string): void {
  ctx.save();
  ctx.fillStyle = colour;
  for (const point of points) {
    const p = toView(mapping, point);
    ctx.fillRect(p.x - 1.5, p.y - 1.5, 3, 3);
  }
  ctx.restore();
}

/** Search ROIs of the tools, the tools' detected geometry and the selected tool's edge preview. */
export function paintAutoMeasurementLayer(ctx: PaintContext, mapping: FrameMapping, layer: AutoMeasurementLayer): void {
  for (const tool of layer.tools) {
    const searchRoi = tool.searchRoi;
    if (!searchRoi || !searchRoi.enabled) continue;
    const selected = tool.id === layer.selectedToolId;
    const rect = frameRectToView(searchRoi.rect, mapping.fit, mapping.frameSize);
    ctx.save();
    ctx.fillStyle = selected ? "rgba(255, 190, 92, 0.08)" : "rgba(255, 190, 92, 0.025)";
    ctx.fillRect(rect.x, rect.y, rect.width, rect.height);
    ctx.strokeStyle = selected ? AMBER : "rgba(255, 190, 92, 0.58)";
    ctx.lineWidth = selected ? 2 : 1;
    ctx.setLineDash([6, 4]);
    ctx.strokeRect(rect.x, rect.y, rect.width, rect.height);
    ctx.setLineDash([]);
    ctx.font = LABEL_FONT;
    ctx.textAlign = "left";
    ctx.textBaseline = "alphabetic";
    ctx.fillStyle = selected ? AMBER : "rgba(255, 190, 92, 0.8)";
    ctx.fillText(tool.name, rect.x + 5, rect.y + 14);
    ctx.restore();
  }
  for (const result of layer.results) {
    const colour = resultColour(result.status);
    const geometry = result.geometry;
    if (geometry.type === "edge-pair") {
      const first = geometry.firstEdge ?? lineThrough(geometry.edgePointsA);
      const second = geometry.secondEdge ?? lineThrough(geometry.edgePointsB);
      if (first) strokeLine(ctx, mapping, first, colour, 2);
      if (second) strokeLine(ctx, mapping, second, colour, 2);
    } else if (geometry.type === "circle") {
      const centre = toView(mapping, { x: geometry.centerX, y: geometry.centerY });
      ctx.save();
      ctx.strokeStyle = colour;
      ctx.fillStyle = colour;
      ctx.lineWidth = 2;
      ctx.setLineDash([]);
      ctx.beginPath();
      ctx.arc(centre.x, centre.y, geometry.radiusPixels * scaleX(mapping), 0, Math.PI * 2);
      ctx.stroke();
      ctx.fillRect(centre.x - 2, centre.y - 2, 4, 4);
      ctx.restore();
    } else if (geometry.type === "rectangle") {
      const a = toView(mapping, { x: geometry.left, y: geometry.top });
      const b = toView(mapping, { x: geometry.right, y: geometry.bottom });
      ctx.save();
      ctx.strokeStyle = colour;
      ctx.lineWidth = 2;
      ctx.setLineDash([]);
      ctx.strokeRect(a.x, a.y, b.x - a.x, b.y - a.y);
      ctx.restore();
    }
  }
  const preview = layer.edgePreview;
  if (preview && layer.selectedToolId != null && preview.toolId === layer.selectedToolId) {
    if (preview.usesPairPreview) {
      paintDots(ctx, mapping, preview.edgePointsA, "#51d9e8");
      paintDots(ctx, mapping, preview.edgePointsB, "#f3df62");
      if (preview.firstEdge) strokeLine(ctx, mapping, preview.firstEdge, "#51d9e8", 2);
      if (preview.secondEdge) strokeLine(ctx, mapping, preview.secondEdge, "#f3df62", 2);
    } else {
      paintDots(ctx, mapping, preview.edgePoints, "#51d9e8");
      if (preview.candidateLine) strokeLine(ctx, mapping, preview.candidateLine, "#f3df62", 2);
    }
  }
}

export function decisionColour(decision: string | null | undefined): string {
  if (decision === "ok") return SUCCESS;
  if (decision === "ng" || decision === "failed") return DANGER;
  return NEUTRAL_ROI;
}

export interface RoiLayer {
  rois: readonly PreviewRoi[];
  selectedRoiId: string | null | undefined;
  roiResults: readonly PreviewRoiResult[];
  dragging: boolean;
}

/** Every ROI but the selected one (that one too during a drag), at its displayed position. */
export function paintRoiLayer(ctx: PaintContext, mapping: FrameMapping, layer: RoiLayer): void {
  for (const roi of layer.rois) {
    if (roi.id === layer.selectedRoiId && !layer.dragging) continue;
    const rect = frameRectToView(displayedRoiRect(roi, layer.roiResults), mapping.fit, mapping.frameSize);
    const colour = decisionColour(layer.roiResults.find((entry) => entry.roiId === roi.id)?.decision);
    ctx.save();
    ctx.fillStyle = "rgba(103, 154, 255, 0.045)";
    ctx.fillRect(rect.x, rect.y, rect.width, rect.height);
    ctx.strokeStyle = colour;
    ctx.lineWidth = 1;
    ctx.setLineDash([4, 3]);
    ctx.strokeRect(rect.x, rect.y, rect.width, rect.height);
    ctx.setLineDash([]);
    ctx.font = LABEL_FONT;
    ctx.textAlign = "left";
    ctx.textBaseline = "alphabetic";
    ctx.fillStyle = colour;
    ctx.fillText(roi.name, rect.x + 5, rect.y + 14);
    ctx.restore();
  }
}

export interface EmphasisInput {
  mode: InteractionMode;
  /** The dragged rectangle in frame pixels while a drag is in progress. */
  dragRect: PixelRect | null;
  rois: readonly PreviewRoi[];
  selectedRoiId: string | null | undefined;
  roiResults: readonly PreviewRoiResult[];
  resultStatus: string | null | undefined;
}

/** The emphasised rectangle: the drag, else the selected ROI; with its handles and label. */
export function paintEmphasisedRect(ctx: PaintContext, mapping: FrameMapping, input: EmphasisInput, t: Translate): void {
  const selected = input.rois.find((roi) => roi.id === input.selectedRoiId);
  const frameRect = input.dragRect ?? (selected ? displayedRoiRect(selected, input.roiResults) : null);
  if (!frameRect) return;
  const decision =
    (selected ? input.roiResults.find((entry) => entry.roiId === selected.id)?.decision : undefined) ?? input.resultStatus;
  const failed = decision === "ng" || decision === "failed";
  const colour =
    input.mode === "rectangle" ? RECTANGLE_COLOUR : failed ? DANGER : decision === "ok" ? SUCCESS : ACCENT;
  const rect = frameRectToView(frameRect, mapping.fit, mapping.frameSize);
  const dragging = input.dragRect !== null;
  ctx.save();
  ctx.fillStyle = failed ? "rgba(255, 103, 94, 0.1)" : "rgba(94, 229, 208, 0.08)";
  ctx.fillRect(rect.x, rect.y, rect.width, rect.height);
  ctx.strokeStyle = colour;
  ctx.lineWidth = 2;
  ctx.setLineDash(dragging ? [6, 4] : []);
  ctx.strokeRect(rect.x, rect.y, rect.width, rect.height);
  ctx.setLineDash([]);
  ctx.fillStyle = colour;
  for (const [cx, cy] of [
    [rect.x, rect.y],
    [rect.x + rect.width, rect.y],
    [rect.x, rect.y + rect.height],
    [rect.x + rect.width, rect.y + rect.height],
  ] as const) {
    ctx.fillRect(cx - 3, cy - 3, 6, 6);
  }
  const name =
    input.mode === "rectangle" ? t("RECTANGLE") : dragging ? t("NEW ROI") : selected?.name ? selected.name : t("ROI");
  const text = `${name}  ${t("{width} × {height} px", { width: frameRect.width, height: frameRect.height })}`;
  ctx.font = `600 11px ${FONT_FAMILY}`;
  const boxWidth = ctx.measureText(text).width + 18;
  const boxTop = Math.max(mapping.fit.y + 6, rect.y - 22 - 4);
  ctx.fillStyle = "rgba(7, 13, 17, 0.88)";
  ctx.fillRect(rect.x, boxTop, boxWidth, 22);
  ctx.fillStyle = colour;
  ctx.textAlign = "left";
  ctx.textBaseline = "middle";
  ctx.fillText(text, rect.x + 9, boxTop + 11);
  ctx.restore();
}

export interface PaintCanvas {
  width: number;
  height: number;
  getContext(kind: "2d"): PaintContext | null;
}

export interface PreviewPaintInput extends MeasurementLayer, Omit<EmphasisInput, "dragRect"> {
  viewport: ViewSize;
  devicePixelRatio: number;
  frameSize: FrameSize;
  /** The usable frame to draw, or none for the placeholder. */
  bitmap: CanvasImageSource | null;
  dragRect: PixelRect | null;
  autoMeasurementTools: readonly PreviewAutoTool[];
  autoMeasurementResults: readonly PreviewAutoResult[];
  autoMeasurementEdgePreview: PreviewEdgePreview | null | undefined;
  selectedAutoMeasurementToolId: string | null | undefined;
  t: Translate;
}

/**
 * Paints the stage in full at device-pixel resolution. Answers whether a
 * frame bitmap was drawn; without a 2-D context nothing is painted.
 */
export function paintPreview(canvas: PaintCanvas, input: PreviewPaintInput): boolean {
  const { viewport, t } = input;
  const ratio = input.devicePixelRatio > 0 ? input.devicePixelRatio : 1;
  const backingWidth = Math.max(1, Math.round(viewport.width * ratio));
  const backingHeight = Math.max(1, Math.round(viewport.height * ratio));
  const ctx = canvas.getContext("2d");
  if (!ctx) return false;
  if (canvas.width !== backingWidth) canvas.width = backingWidth;
  if (canvas.height !== backingHeight) canvas.height = backingHeight;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.setLineDash([]);
  ctx.fillStyle = STAGE_BACKGROUND;
  ctx.fillRect(0, 0, viewport.width, viewport.height);
  const fit = fitFrameRect(viewport, input.frameSize);
  const mapping: FrameMapping = { fit, frameSize: input.frameSize };
  let drewFrame = false;
  if (input.bitmap) {
    ctx.drawImage(input.bitmap, fit.x, fit.y, fit.width, fit.height);
    drewFrame = true;
  } else {
    ctx.fillStyle = PLACEHOLDER_FILL;
    ctx.fillRect(fit.x, fit.y, fit.width, fit.height);
    ctx.fillStyle = PLACEHOLDER_TEXT;
    ctx.font = `500 13px ${FONT_FAMILY}`;
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    ctx.fillText(t("Waiting for the first binary frame…"), fit.x + fit.width / 2, fit.y + fit.height / 2);
  }
  if (fit.width > 0 && fit.height > 0) {
    paintMeasurementLayer(ctx, mapping, input, t);
    paintAutoMeasurementLayer(ctx, mapping, {
      tools: input.autoMeasurementTools,
      results: input.autoMeasurementResults,
      edgePreview: input.autoMeasurementEdgePreview,
      selectedToolId: input.selectedAutoMeasurementToolId,
    });
    paintRoiLayer(ctx, mapping, {
      rois: input.rois,
      selectedRoiId: input.selectedRoiId,
      roiResults: input.roiResults,
      dragging: input.dragRect !== null,
    });
    paintEmphasisedRect(ctx, mapping, input, t);
  }
  return drewFrame;
}
