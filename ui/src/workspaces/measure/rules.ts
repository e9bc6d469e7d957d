// The Measure workspace's rules as plain functions: the tool table,
// numbering and labels, the metric texts, the typed geometry fields and the
// dashboard and workflow steps.
import type { MeasureTool } from "../../app/state";
import { makeMessage, sourceText, type UiMessage } from "../../i18n";
import type {
  CalibrationInfo,
  CalibrationQualityInfo,
  ImagePoint,
  ManualMeasurementDefinition,
  ManualMeasurementGeometry,
  ManualMeasurementMetrics,
  ManualMeasurementResult,
  ReportArtifactReceipt,
  Roi,
} from "../../records";
import type { StepState, WorkflowStep } from "../inspect/rules";
import { MEASURE_TOOL_INSTRUCTIONS } from "../../app/navigation";

export interface ToolInfo {
  /** The English name in messages and labels. */
  name: string;
  button: string;
  hint: string;
  /** Points needed; 0 for the drag of the rectangle, 3 as the least for the polygon. */
  points: number;
  instruction: string;
}

export const MEASURE_TOOLS: readonly MeasureTool[] = ["calibration", "line", "rectangle", "angle", "circle", "polygon"];

export const TOOL_TABLE: Record<MeasureTool, ToolInfo> = {
  calibration: { name: sourceText("Calibration"), button: sourceText("Calibrate"), hint: sourceText("2 points"), points: 2, instruction: MEASURE_TOOL_INSTRUCTIONS.calibration },
  line: { name: sourceText("Line"), button: sourceText("Line"), hint: sourceText("2 points"), points: 2, instruction: MEASURE_TOOL_INSTRUCTIONS.line },
  rectangle: { name: sourceText("Rectangle"), button: sourceText("Rectangle"), hint: sourceText("drag"), points: 0, instruction: MEASURE_TOOL_INSTRUCTIONS.rectangle },
  angle: { name: sourceText("Angle"), button: sourceText("Angle"), hint: sourceText("3 points"), points: 3, instruction: MEASURE_TOOL_INSTRUCTIONS.angle },
  circle: { name: sourceText("Circle"), button: sourceText("Circle"), hint: sourceText("3 points"), points: 3, instruction: MEASURE_TOOL_INSTRUCTIONS.circle },
  polygon: { name: sourceText("Polygon"), button: sourceText("Polygon"), hint: sourceText("3+ points"), points: 3, instruction: MEASURE_TOOL_INSTRUCTIONS.polygon },
};

/** The tool names lower-cased, as "Discard unfinished {tool}" shows them. */
export const TOOL_NAMES_LOWER: Record<MeasureTool, string> = {
  calibration: sourceText("calibration"),
  line: sourceText("line"),
  rectangle: sourceText("rectangle"),
  angle: sourceText("angle"),
  circle: sourceText("circle"),
  polygon: sourceText("polygon"),
};

const GEOMETRY_TOOL: Record<ManualMeasurementGeometry["type"], MeasureTool> = {
  line: "line",
  rectangle: "rectangle",
  angle: "angle",
  circle: "circle",
  polygon: "polygon",
};

/** A new definition: the smallest free n of "measurement-{n}", labelled with the tool's English name and n. */
export function nextDefinition(
  definitions: readonly ManualMeasurementDefinition[],
  geometry: ManualMeasurementGeometry,
): ManualMeasurementDefinition {
  const taken = new Set(definitions.map((definition) => definition.id));
  let n = 1;
  while (taken.has(`measurement-${n}`)) n += 1;
  return { id: `measurement-${n}`, label: `${TOOL_TABLE[GEOMETRY_TOOL[geometry.type]].name} ${n}`, geometry };
}

/** The metric text of a result. */
export function metricText(metrics: ManualMeasurementMetrics): string {
  const f2 = (value: number) => value.toFixed(2);
  switch (metrics.type) {
    case "line":
      return `${f2(metrics.lengthMillimeters)} mm · ${f2(metrics.pixelDistance)} px`;
    case "rectangle":
      return `${f2(metrics.widthMillimeters)} × ${f2(metrics.heightMillimeters)} mm · ${f2(metrics.areaMillimetersSquared)} mm²`;
    case "angle":
      return `${metrics.angleDegrees.toFixed(1)}°`;
    case "circle":
      return `D ${f2(metrics.diameterMillimeters)} mm · R ${f2(metrics.radiusMillimeters)} mm · A ${f2(metrics.areaMillimetersSquared)} mm²`;
    case "polygon":
      return `P ${f2(metrics.perimeterMillimeters)} mm · A ${f2(metrics.areaMillimetersSquared)} mm²`;
  }
}

/** The known distance as stored: clamped to 0.000001..1000000, non-finite as the least. */
export function clampDistance(value: number): number {
  if (!Number.isFinite(value)) return 0.000001;
  return Math.min(1000000, Math.max(0.000001, value));
}

/** Whether a committed distance is already the calibration's, within double-precision epsilon. */
export function distanceAlreadyApplied(distance: number, calibration: CalibrationInfo): boolean {
  return Math.abs(distance - calibration.realDistanceMillimeters) <= Number.EPSILON;
}

export type TypedGeometry = { kind: "rect"; rect: Roi } | { kind: "points"; points: ImagePoint[] };

/** The typed-geometry fields' starting values for a tool on a frame. */
export function typedDefaults(tool: MeasureTool, width: number, height: number): TypedGeometry {
  if (tool === "rectangle") {
    return { kind: "rect", rect: { x: 0, y: 0, width: Math.max(1, Math.floor(width / 4)), height: Math.max(1, Math.floor(height / 4)) } };
  }
  const all: ImagePoint[] = [
    { x: Math.floor(0.25 * width), y: Math.floor(0.25 * height) },
    { x: Math.floor(0.75 * width), y: Math.floor(0.25 * height) },
    { x: Math.floor(0.5 * width), y: Math.floor(0.75 * height) },
  ];
  return { kind: "points", points: all.slice(0, TOOL_TABLE[tool].points) };
}

export function typedValid(entry: TypedGeometry, width: number, height: number): boolean {
  if (entry.kind === "rect") {
    const { x, y, width: w, height: h } = entry.rect;
    if (![x, y, w, h].every(Number.isInteger)) return false;
    return x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= width && y + h <= height;
  }
  return entry.points.every(
    (point) => Number.isInteger(point.x) && Number.isInteger(point.y) && point.x >= 0 && point.x < width && point.y >= 0 && point.y < height,
  );
}

const QUALITY_WORDS: Record<string, string> = {
  good: sourceText("GOOD"),
  check: sourceText("CHECK"),
  poor: sourceText("POOR"),
};

export function qualityWord(quality: string): string {
  return QUALITY_WORDS[quality] ?? quality.toUpperCase();
}

export interface MeasurementBadge {
  text: string;
  tone: "good" | "check" | "poor" | "neutral";
}

export function calibrationBadge(calibration: CalibrationInfo | null, quality: CalibrationQualityInfo | null): MeasurementBadge {
  if (!calibration) return { text: sourceText("NOT SET"), tone: "neutral" };
  if (!quality) return { text: sourceText("CHECKING"), tone: "neutral" };
  const tone = quality.quality === "good" || quality.quality === "check" || quality.quality === "poor" ? quality.quality : "neutral";
  return { text: qualityWord(quality.quality), tone };
}

export function pointCount(count: number): UiMessage {
  return makeMessage(count === 1 ? sourceText("{count} point") : sourceText("{count} points"), { count });
}

export function measurementReportLine(report: ReportArtifactReceipt): string {
  return `${report.reportId} · evidence JPEG · JSON${report.csvPath ? " · CSV" : ""}${report.pdfPath ? " · PDF" : ""}`;
}

export interface MeasurementSummaryInputs {
  busy: boolean;
  previewRunning: boolean;
  results: readonly ManualMeasurementResult[];
  definitionCount: number;
  autoToolCount: number;
  calibration: CalibrationInfo | null;
  quality: CalibrationQualityInfo | null;
  report: ReportArtifactReceipt | null;
}

export interface MeasurementSummary {
  state: string;
  resultLabel: string;
  activityLabel: string;
  message: UiMessage;
  metrics: { label: string; value: UiMessage }[];
  workflowLabel: string;
}

/** The MEASUREMENT SUMMARY dashboard and the MEASUREMENT WORKFLOW label in the manual form. */
export function measurementSummary(inputs: MeasurementSummaryInputs): MeasurementSummary {
  const { busy, previewRunning, results, calibration, quality, report } = inputs;
  const latest = results[results.length - 1];
  const state = latest ? "measured" : busy ? "analyzing" : "idle";
  const resultLabel = latest
    ? sourceText("MEASURED")
    : busy
      ? sourceText("MEASURING")
      : previewRunning
        ? sourceText("LIVE PREVIEW")
        : sourceText("PREVIEW STOPPED");
  const activityLabel = busy ? (latest ? sourceText("UPDATING") : sourceText("MEASURING")) : sourceText("LATEST RESULT");
  const message: UiMessage = latest
    ? `${latest.label} · ${metricText(latest.metrics)}`
    : busy
      ? sourceText("Evaluating the current manual measurement…")
      : previewRunning
        ? sourceText(
            "Select a tool, then click or drag directly on the live preview. Video remains active while evidence stays traceable.",
          )
        : sourceText(
            "Return to Camera or Inspect to resume the preview, then reopen Measure if automatic resume needs another attempt.",
          );
  const manual = inputs.definitionCount > 0;
  const auto = inputs.autoToolCount > 0;
  const branch = manual && auto ? sourceText("Manual + Auto") : manual ? sourceText("Manual") : auto ? sourceText("Auto") : sourceText("Not configured");
  const calibrationValue: UiMessage = calibration
    ? makeMessage(sourceText("{quality} · {scale} mm/px"), {
        quality: makeMessage(quality ? qualityWord(quality.quality) : sourceText("CALIBRATED")),
        scale: calibration.millimetersPerPixel.toFixed(6),
      })
    : sourceText("Not calibrated");
  const count = results.length;
  return {
    state,
    resultLabel,
    activityLabel,
    message,
    metrics: [
      { label: sourceText("Measurement branch"), value: branch },
      { label: sourceText("Calibration"), value: calibrationValue },
      {
        label: sourceText("Current results"),
        value: makeMessage(count === 1 ? sourceText("{count} result") : sourceText("{count} results"), { count }),
      },
      {
        label: sourceText("Output"),
        value: report ? sourceText("Report saved") : count > 0 ? sourceText("Ready to export") : sourceText("Not run"),
      },
    ],
    workflowLabel: count > 0 ? sourceText("COMPLETE") : busy ? sourceText("RUNNING") : previewRunning ? sourceText("LIVE") : sourceText("STOPPED"),
  };
}

export function measurementSteps(inputs: MeasurementSummaryInputs): WorkflowStep[] {
  const step = (label: string, status: string, state: StepState): WorkflowStep => ({ label, status, state });
  const has = inputs.results.length > 0;
  return [
    inputs.previewRunning
      ? step(sourceText("Evidence Frame"), sourceText("LIVE"), "current")
      : step(sourceText("Evidence Frame"), sourceText("STOPPED"), "warning"),
    inputs.calibration
      ? step(sourceText("Calibration"), sourceText("DONE"), "done")
      : step(sourceText("Calibration"), sourceText("OPTIONAL"), "optional"),
    has
      ? step(sourceText("Measure"), sourceText("DONE"), "done")
      : inputs.busy
        ? step(sourceText("Measure"), sourceText("RUNNING"), "running")
        : step(sourceText("Measure"), sourceText("CURRENT"), "current"),
    has ? step(sourceText("Results"), sourceText("DONE"), "done") : step(sourceText("Results"), sourceText("PENDING"), "pending"),
    inputs.report
      ? step(sourceText("Export"), sourceText("DONE"), "done")
      : has
        ? step(sourceText("Export"), sourceText("READY"), "ready")
        : step(sourceText("Export"), sourceText("PENDING"), "pending"),
  ];
}
