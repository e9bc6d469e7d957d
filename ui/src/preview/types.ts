// Shapes the preview view reads. They hold only the fields the canvas uses, so
// the full records of the setup can be handed over as they are.

export interface FrameSize {
  width: number;
  height: number;
}

export interface PixelPoint {
  x: number;
  y: number;
}

export interface PixelRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PreviewRoi {
  id: string;
  name: string;
  rect: PixelRect;
}

export interface PreviewRoiResult {
  roiId: string;
  decision: string;
  outOfBounds: boolean;
  alignedX: number;
  alignedY: number;
}

export interface PreviewCalibration {
  point1: PixelPoint;
  point2: PixelPoint;
  realDistanceMillimeters: number;
}

export type PreviewMeasurementGeometry =
  | { type: "line"; point1: PixelPoint; point2: PixelPoint }
  | { type: "rectangle"; rect: PixelRect }
  | { type: "angle"; pointA: PixelPoint; vertex: PixelPoint; pointC: PixelPoint }
  | { type: "circle"; point1: PixelPoint; point2: PixelPoint; point3: PixelPoint }
  | { type: "polygon"; points: readonly PixelPoint[] };

export interface PreviewMeasurement {
  id: string;
  label: string;
  geometry: PreviewMeasurementGeometry;
}

export type PreviewMeasurementMetrics =
  | { type: "line"; lengthMillimeters: number }
  | { type: "rectangle"; widthMillimeters: number; heightMillimeters: number }
  | { type: "angle"; angleDegrees: number }
  | { type: "circle"; centerX: number; centerY: number; radiusPixels: number; diameterMillimeters: number }
  | { type: "polygon"; areaMillimetersSquared: number };

export interface PreviewMeasurementResult {
  measurementId: string;
  metrics: PreviewMeasurementMetrics;
}

export interface PreviewSearchRoi {
  rect: PixelRect;
  enabled: boolean;
}

export interface PreviewAutoTool {
  id: string;
  name: string;
  searchRoi: PreviewSearchRoi | null;
}

export interface PreviewEdgePoint {
  x: number;
  y: number;
}

export interface PreviewLine {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

export type PreviewAutoGeometry =
  | { type: "none" }
  | {
      type: "edge-pair";
      firstEdge?: PreviewLine | null;
      secondEdge?: PreviewLine | null;
      edgePointsA: readonly PreviewEdgePoint[];
      edgePointsB: readonly PreviewEdgePoint[];
    }
  | { type: "circle"; centerX: number; centerY: number; radiusPixels: number }
  | { type: "rectangle"; left: number; top: number; right: number; bottom: number };

export interface PreviewAutoResult {
  toolId: string;
  status: string;
  geometry: PreviewAutoGeometry;
}

export interface PreviewEdgePreview {
  toolId: string;
  usesPairPreview: boolean;
  edgePoints: readonly PreviewEdgePoint[];
  candidateLine?: PreviewLine | null;
  firstEdge?: PreviewLine | null;
  secondEdge?: PreviewLine | null;
  edgePointsA: readonly PreviewEdgePoint[];
  edgePointsB: readonly PreviewEdgePoint[];
}

export type InteractionMode = "roi" | "roi-add" | "point" | "rectangle" | "view" | "none";
