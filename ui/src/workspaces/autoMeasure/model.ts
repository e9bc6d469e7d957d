// The automatic tool model: the addable types, a new tool's numbering and
// defaults, its Search ROI, the editor's type, evaluation, tolerance and edge
// setting rules, merging result batches, and the wording of the core's
// result messages.
import { makeMessage, sourceText } from "../../i18n";
import type { Translate, UiMessage } from "../../i18n";
import type {
  AutoMeasurementBatchResult,
  AutoMeasurementDirection,
  AutoMeasurementEdgeSettings,
  AutoMeasurementRepeatabilitySummary,
  AutoMeasurementSearchRoi,
  AutoMeasurementSearchRoiType,
  AutoMeasurementTolerance,
  AutoMeasurementTool,
  AutoMeasurementToolResult,
  AutoMeasurementToolType,
  Roi,
} from "../../records";
import { upperWord } from "../workflow/rules";

/** The addable types in menu order, with their labels. */
export const ADDABLE_TYPES: readonly AutoMeasurementToolType[] = [
  "edge-distance",
  "gap",
  "width",
  "height",
  "circle-diameter",
  "rectangle-width-height",
];

export const TYPE_LABELS: Readonly<Record<AutoMeasurementToolType, string>> = {
  "edge-distance": sourceText("Edge Distance"),
  gap: sourceText("Gap"),
  width: sourceText("Width"),
  height: sourceText("Height"),
  "circle-diameter": sourceText("Circle Diameter"),
  "rectangle-width-height": sourceText("Width / Height"),
  "edge-angle": sourceText("Edge Angle"),
};

export function isEdgeType(type: AutoMeasurementToolType): boolean {
  return type === "edge-distance" || type === "gap" || type === "width" || type === "height";
}

export function defaultDirection(type: AutoMeasurementToolType): AutoMeasurementDirection {
  if (type === "height") return "vertical";
  if (type === "edge-distance" || type === "gap" || type === "width") return "horizontal";
  return "any";
}

export function searchRoiType(type: AutoMeasurementToolType): AutoMeasurementSearchRoiType {
  if (type === "circle-diameter") return "circle";
  if (type === "rectangle-width-height") return "rectangle-width-height";
  if (type === "edge-angle") return "edge-angle";
  return "edge-distance";
}

export const DEFAULT_EDGE_SETTINGS: AutoMeasurementEdgeSettings = {
  threshold: 30,
  smoothingEnabled: true,
  maximumEdgePoints: 200,
  edgeBandRatio: 0.25,
  minimumEdgePointsPerBand: 8,
};

export const DEFAULT_TOLERANCE: AutoMeasurementTolerance = {
  enabled: true,
  mode: "target-plus-minus",
  targetValue: 10,
  tolerancePlus: 0.1,
  toleranceMinus: 0.1,
  minimumValue: null,
  maximumValue: null,
  unit: "mm",
};

/** The smallest free "auto-tool-{n}". */
export function nextToolId(tools: readonly AutoMeasurementTool[]): string {
  const taken = new Set(tools.map((tool) => tool.id));
  let n = 1;
  while (taken.has(`auto-tool-${n}`)) n += 1;
  return `auto-tool-${n}`;
}

/** "Auto Measure {n}" with the number after the id's last hyphen, 1 when that is no number. */
export function toolNameFor(id: string): string {
  const tail = id.slice(id.lastIndexOf("-") + 1);
  const n = /^\d+$/.test(tail) ? Number(tail) : 1;
  return `Auto Measure ${n}`;
}

export function newTool(type: AutoMeasurementToolType, tools: readonly AutoMeasurementTool[]): AutoMeasurementTool {
  const id = nextToolId(tools);
  return {
    id,
    name: toolNameFor(id),
    toolType: type,
    enabled: true,
    searchRoi: null,
    edgeSettings: { ...DEFAULT_EDGE_SETTINGS },
    direction: defaultDirection(type),
    polarity: "any",
    evaluationMode: "measure-only",
    tolerance: null,
    widthTolerance: null,
    heightTolerance: null,
  };
}

/** The tool with its Search ROI set to the rectangle; an existing Search ROI keeps its id, name and creation time. */
export function withSearchRoi(tool: AutoMeasurementTool, rect: Roi, now: number): AutoMeasurementTool {
  const existing = tool.searchRoi;
  const searchRoi: AutoMeasurementSearchRoi = {
    id: existing?.id ?? `${tool.id}-search-roi`,
    name: existing?.name ?? `${tool.name} Search ROI`,
    roiType: searchRoiType(tool.toolType),
    rect: { x: rect.x, y: rect.y, width: rect.width, height: rect.height },
    direction: tool.direction,
    polarity: tool.polarity,
    enabled: true,
    searchAreaMode: "search-roi",
    linkedToolId: tool.id,
    createdAtMs: existing?.createdAtMs ?? now,
    updatedAtMs: now,
  };
  return { ...tool, searchRoi };
}

export function renamed(tool: AutoMeasurementTool, name: string): AutoMeasurementTool {
  return { ...tool, name, searchRoi: tool.searchRoi ? { ...tool.searchRoi, name: `${name} Search ROI` } : null };
}

/** A type change moves the direction to the new type's default; the Search ROI's type and direction follow. */
export function retyped(tool: AutoMeasurementTool, toolType: AutoMeasurementToolType): AutoMeasurementTool {
  const direction = defaultDirection(toolType);
  return {
    ...tool,
    toolType,
    direction,
    searchRoi: tool.searchRoi ? { ...tool.searchRoi, roiType: searchRoiType(toolType), direction } : null,
  };
}

export function withDirection(tool: AutoMeasurementTool, direction: AutoMeasurementDirection): AutoMeasurementTool {
  return { ...tool, direction, searchRoi: tool.searchRoi ? { ...tool.searchRoi, direction } : null };
}

export function withPolarity(tool: AutoMeasurementTool, polarity: AutoMeasurementTool["polarity"]): AutoMeasurementTool {
  return { ...tool, polarity, searchRoi: tool.searchRoi ? { ...tool.searchRoi, polarity } : null };
}

/** Switching the evaluation fills only the missing tolerances of the tool's type. */
export function withEvaluation(tool: AutoMeasurementTool, evaluationMode: AutoMeasurementTool["evaluationMode"]): AutoMeasurementTool {
  const next = { ...tool, evaluationMode };
  if (tool.toolType === "rectangle-width-height") {
    next.widthTolerance = tool.widthTolerance ?? { ...DEFAULT_TOLERANCE };
    next.heightTolerance = tool.heightTolerance ?? { ...DEFAULT_TOLERANCE };
  } else {
    next.tolerance = tool.tolerance ?? { ...DEFAULT_TOLERANCE };
  }
  return next;
}

export type ToleranceWhich = "primary" | "width" | "height";

const TOLERANCE_KEY = { primary: "tolerance", width: "widthTolerance", height: "heightTolerance" } as const;

/** A tolerance edit: the default, overlaid with the current tolerance, then with the changed keys. */
export function withTolerance(tool: AutoMeasurementTool, which: ToleranceWhich, change: Partial<AutoMeasurementTolerance>): AutoMeasurementTool {
  const key = TOLERANCE_KEY[which];
  return { ...tool, [key]: { ...DEFAULT_TOLERANCE, ...(tool[key] ?? {}), ...change } };
}

/** A unit change nulls the five values; mode and enabled stay. */
export function unitChange(unit: string): Partial<AutoMeasurementTolerance> {
  return { unit, targetValue: null, tolerancePlus: null, toleranceMinus: null, minimumValue: null, maximumValue: null };
}

/** A free decimal field: empty is null, anything unreadable too. */
export function decimalField(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

export type EdgeField = "threshold" | "edgeBandRatio" | "minimumEdgePointsPerBand" | "maximumEdgePoints";

/** The editor's clamps: the stored value for a typed one; null leaves the setting as it is. */
export function clampEdgeField(field: EdgeField, typed: number): number | null {
  if (!Number.isFinite(typed)) return null;
  switch (field) {
    case "threshold":
      return clamp(Math.round(typed), 1, 255);
    case "edgeBandRatio":
      return clamp(typed, 0.05, 0.45);
    case "minimumEdgePointsPerBand":
      return clamp(Math.round(typed), 3, 200);
    case "maximumEdgePoints":
      return clamp(Math.round(typed), 20, 2000);
  }
}

/** Which edge fields the type uses: all for edge types, the threshold for circles, none for rectangles. */
export function edgeFieldEnabled(type: AutoMeasurementToolType, field: EdgeField | "smoothingEnabled"): boolean {
  if (isEdgeType(type)) return true;
  return type === "circle-diameter" && field === "threshold";
}

export const RECTANGLE_NOTE = sourceText("Rectangle detection uses fixed edge processing; the edge tuning fields do not affect this tool.");
export const CIRCLE_NOTE = sourceText("Circle detection uses Edge Threshold only; the other edge tuning fields do not affect this tool.");

const MEASURED = new Set(["measured", "ok", "ng"]);

/** Merges a new batch into the current result by tool, recounting everything. */
export function mergeBatch(current: AutoMeasurementBatchResult | null, batch: AutoMeasurementBatchResult): AutoMeasurementBatchResult {
  const results: AutoMeasurementToolResult[] = [...(current?.results ?? [])];
  for (const result of batch.results) {
    const index = results.findIndex((held) => held.toolId === result.toolId);
    if (index >= 0) results[index] = result;
    else results.push(result);
  }
  return countedBatch(batch, results);
}

export function countedBatch(
  identity: Pick<AutoMeasurementBatchResult, "runId" | "createdAtMs" | "frameSize">,
  results: AutoMeasurementToolResult[],
): AutoMeasurementBatchResult {
  const count = (test: (status: string) => boolean) => results.filter((result) => test(result.status)).length;
  return {
    runId: identity.runId,
    createdAtMs: identity.createdAtMs,
    frameSize: identity.frameSize,
    toolCount: results.length,
    measuredCount: count((status) => MEASURED.has(status)),
    okCount: count((status) => status === "ok"),
    ngCount: count((status) => status === "ng"),
    warningCount: count((status) => status === "warning"),
    errorCount: count((status) => status === "error" || status === "not-supported"),
    results,
  };
}

export const RUN_MESSAGE = sourceText("{measuredCount}/{toolCount} measured · {okCount} OK · {ngCount} NG · {warningCount} warning · {errorCount} error.");

export function runMessage(batch: AutoMeasurementBatchResult): UiMessage {
  return makeMessage(RUN_MESSAGE, {
    measuredCount: batch.measuredCount,
    toolCount: batch.toolCount,
    okCount: batch.okCount,
    ngCount: batch.ngCount,
    warningCount: batch.warningCount,
    errorCount: batch.errorCount,
  });
}

export const RANGE_UNAVAILABLE = sourceText("range unavailable");
export const RANGE_TEXT = sourceText("range {range} {unit} · σ {stdDev} {unit}");
export const RANGE_RECTANGLE = sourceText("width range {width} {unit} · height range {height} {unit}");

export function rangeText(summary: AutoMeasurementRepeatabilitySummary): UiMessage {
  const f3 = (value: number) => value.toFixed(3);
  const unit = summary.unit;
  if (summary.toolType === "rectangle-width-height" && summary.widthRange != null && summary.heightRange != null) {
    return makeMessage(RANGE_RECTANGLE, { width: f3(summary.widthRange), height: f3(summary.heightRange), unit });
  }
  if (summary.range == null) return RANGE_UNAVAILABLE;
  return makeMessage(RANGE_TEXT, { range: f3(summary.range), stdDev: f3(summary.stdDev ?? 0), unit });
}

export const REPEATABILITY_MESSAGE = sourceText("Repeatability {quality} · {valid}/{requested} valid · {range}. {message}");

export function repeatabilityMessage(summary: AutoMeasurementRepeatabilitySummary): UiMessage {
  return makeMessage(REPEATABILITY_MESSAGE, {
    quality: makeMessage(upperWord(summary.quality)),
    valid: summary.validRuns,
    requested: summary.runsRequested,
    range: rangeText(summary),
    message: makeMessage(summary.message),
  });
}

const CANDIDATES = /^Candidate points found: (\d+)\.$/;
const PAIR = /^(Not enough points on one edge|Pair found|Only one edge found)\. (Left|Top): (\d+) pts \| (Right|Bottom): (\d+) pts(?:\. Confirm (left|right|top|bottom) edge)?\.$/;

export const CANDIDATES_TEXT = sourceText("Candidate points found: {count}.");
export const PAIR_TEXT = sourceText("{summary} {firstLabel}: {firstCount} pts | {secondLabel}: {secondCount} pts.");
export const PAIR_CONFIRM_TEXT = sourceText("{summary} {firstLabel}: {firstCount} pts | {secondLabel}: {secondCount} pts. Confirm {weakLabel} edge.");

const PAIR_WORDS: Readonly<Record<string, string>> = {
  "Not enough points on one edge": sourceText("Not enough points on one edge."),
  "Pair found": sourceText("Pair found."),
  "Only one edge found": sourceText("Only one edge found."),
  Left: sourceText("Left"),
  Top: sourceText("Top"),
  Right: sourceText("Right"),
  Bottom: sourceText("Bottom"),
  left: sourceText("left"),
  right: sourceText("right"),
  top: sourceText("top"),
  bottom: sourceText("bottom"),
};

/** A result's or edge preview's message in the current language, by its pattern. */
export function wordedCoreMessage(text: string, t: Translate): string {
  const candidates = CANDIDATES.exec(text);
  if (candidates) return t(CANDIDATES_TEXT, { count: candidates[1] });
  const pair = PAIR.exec(text);
  if (pair) {
    const word = (key: string | undefined) => t(PAIR_WORDS[key ?? ""] ?? key ?? "");
    const values = {
      summary: word(pair[1]),
      firstLabel: word(pair[2]),
      firstCount: pair[3],
      secondLabel: word(pair[4]),
      secondCount: pair[5],
    };
    return pair[6] ? t(PAIR_CONFIRM_TEXT, { ...values, weakLabel: word(pair[6]) }) : t(PAIR_TEXT, values);
  }
  return t(text);
}

/** A run id: a random UUID where the platform offers one, else "auto-" and the time. */
export function newRunId(now: number, scope: { crypto?: { randomUUID?: () => string } } = globalThis as never): string {
  const uuid = scope.crypto?.randomUUID;
  return typeof uuid === "function" ? uuid.call(scope.crypto) : `auto-${now}`;
}
