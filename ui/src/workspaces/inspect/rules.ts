// The Inspect workspace's rules as plain functions: ROI numbering and the
// default rectangle, the clamps and validity of the panel's fields, the
// result details, the dashboard and the workflow steps.
import { makeMessage, sourceText, type UiMessage } from "../../i18n";
import type {
  AlignmentSettings,
  NamedRoi,
  ReferenceAsset,
  ReferenceInspectionResult,
  ReportArtifactReceipt,
  Roi,
} from "../../records";

/** The next ROI: the smallest n from 1 whose id "roi-{n}" is free. */
export function nextRoi(rois: readonly NamedRoi[], rect: Roi): NamedRoi {
  const taken = new Set(rois.map((roi) => roi.id));
  let n = 1;
  while (taken.has(`roi-${n}`)) n += 1;
  return { id: `roi-${n}`, name: `Inspection ROI ${n}`, rect: { ...rect }, isAlignmentRoi: false };
}

/** "Reset selected": the synthetic source's place when it fits, else a centred rectangle. */
export function defaultRoiRect(frameWidth: number, frameHeight: number, synthetic: boolean): Roi {
  if (synthetic && 740 + 180 <= frameWidth && 285 + 140 <= frameHeight) return { x: 740, y: 285, width: 180, height: 140 };
  const width = Math.max(8, Math.floor(0.28 * frameWidth));
  const height = Math.max(8, Math.floor(0.28 * frameHeight));
  return {
    x: Math.max(0, Math.floor((frameWidth - width) / 2)),
    y: Math.max(0, Math.floor((frameHeight - height) / 2)),
    width: Math.min(width, frameWidth),
    height: Math.min(height, frameHeight),
  };
}

/** The selection after the ROI at `index` was removed from `before`. */
export function selectionAfterDelete(remaining: readonly NamedRoi[], index: number): string | null {
  return remaining[index]?.id ?? remaining[remaining.length - 1]?.id ?? null;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/** Field clamps of the alignment settings; NaN keeps the stored value. */
export function clampAlignmentChange(change: Partial<AlignmentSettings>, current: AlignmentSettings): Partial<AlignmentSettings> {
  const out: Partial<AlignmentSettings> = { ...change };
  const fix = (key: keyof AlignmentSettings, make: (value: number) => number) => {
    const value = change[key];
    if (typeof value === "number") (out as Record<string, unknown>)[key] = Number.isFinite(value) ? make(value) : current[key];
  };
  fix("maximumSearchRangePixels", (value) => clamp(Math.round(value), 10, 1000));
  fix("localSearchRangePixels", (value) => clamp(Math.round(value), 0, 50));
  fix("minimumScore", (value) => clamp(value, 0, 1));
  fix("minimumLocalMatchScore", (value) => clamp(value, 0, 1));
  return out;
}

/** Whether four typed coordinates make a rectangle inside the frame. */
export function isValidRect(rect: Roi, frameWidth: number, frameHeight: number): boolean {
  const { x, y, width, height } = rect;
  if (![x, y, width, height].every((value) => Number.isInteger(value))) return false;
  return x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= frameWidth && y + height <= frameHeight;
}

export const ROI_COUNT_ONE = sourceText("{count} ROI");
export const ROI_COUNT_MANY = sourceText("{count} ROIS");

export function roiCountBadge(count: number): UiMessage {
  return makeMessage(count === 1 ? ROI_COUNT_ONE : ROI_COUNT_MANY, { count });
}

export function selectedCoverage(rect: Roi, frameWidth: number, frameHeight: number): string {
  return ((rect.width * rect.height * 100) / (frameWidth * frameHeight)).toFixed(1) + "%";
}

export function signed(value: number): string {
  return (value >= 0 ? "+" : "") + value.toFixed(2);
}

export function signedWhole(value: number): string {
  const text = Number.isInteger(value) ? String(value) : value.toFixed(2);
  return (value >= 0 ? "+" : "") + text;
}

export interface ResultDetails {
  highest: string;
  threshold: string;
  barPercent: number;
  failure: string | null;
}

/** The RESULT DETAILS card: highest ROI difference over non-failed ROIs, the threshold and the bar. */
export function resultDetails(result: ReferenceInspectionResult | null, thresholdSetting: number): ResultDetails {
  const threshold = result ? result.comparison.differenceThresholdPercent : thresholdSetting;
  let highest: number | null = null;
  if (result && result.decision !== "failed") {
    for (const roi of result.roiResults) {
      if (roi.decision === "failed") continue;
      highest = highest == null ? roi.differencePercent : Math.max(highest, roi.differencePercent);
    }
  }
  const barPercent = highest == null ? 0 : Math.min(100, (highest / Math.max(threshold, 0.01)) * 50);
  let failure: string | null = null;
  if (result && result.failedCount > 0) {
    const reasons = result.roiResults
      .filter((roi) => roi.decision === "failed")
      .map((roi) => roi.failureReason ?? result.message);
    failure = (reasons.length > 0 ? reasons : [result.message]).join("; ");
  }
  return { highest: highest == null ? "—" : highest.toFixed(2), threshold: threshold.toFixed(2), barPercent, failure };
}

export interface InspectionSummaryInputs {
  busy: boolean;
  roiCount: number;
  alignment: AlignmentSettings;
  reference: ReferenceAsset | null;
  result: ReferenceInspectionResult | null;
  report: ReportArtifactReceipt | null;
}

export type StepState = "done" | "current" | "ready" | "running" | "warning" | "ok" | "ng" | "failed" | "pending" | "optional";

export interface InspectionSummary {
  state: string;
  resultLabel: UiMessage;
  activityLabel: string;
  message: UiMessage;
  metrics: { label: string; value: UiMessage }[];
  workflowLabel: string;
}

const DECISION_WORDS: Record<string, string> = {
  ok: sourceText("OK"),
  ng: sourceText("NG"),
  failed: sourceText("FAILED"),
};

export function decisionWord(decision: string): string {
  return DECISION_WORDS[decision] ?? decision.toUpperCase();
}

function alignmentMetric(inputs: InspectionSummaryInputs): UiMessage {
  const { alignment, roiCount, result } = inputs;
  if (!alignment.enabled) return sourceText("Disabled");
  if (alignment.alignmentRoiId == null || roiCount === 0) return sourceText("Not configured");
  if (!result) return sourceText("Ready");
  if (result.alignmentStatus === "success") {
    return makeMessage(sourceText("Success · {x}, {y} px"), {
      x: signedWhole(result.alignmentOffsetX),
      y: signedWhole(result.alignmentOffsetY),
    });
  }
  return makeMessage(result.alignmentStatus.replace(/-/g, " "));
}

/** The INSPECTION RESULT dashboard and the INSPECTION WORKFLOW label, rule by rule in priority order. */
export function inspectionSummary(inputs: InspectionSummaryInputs): InspectionSummary {
  const { busy, roiCount: n, reference, result, report } = inputs;
  const state = result ? result.decision : busy ? "analyzing" : n > 0 ? "ready" : "idle";
  const resultLabel: UiMessage = result
    ? decisionWord(result.decision)
    : busy
      ? sourceText("ANALYZING")
      : n > 0
        ? reference
          ? sourceText("READY")
          : sourceText("ROI READY")
        : sourceText("WAITING");
  const activityLabel = busy ? (result ? sourceText("UPDATING") : sourceText("ANALYZING")) : sourceText("LATEST RESULT");
  let message: UiMessage;
  if (result) {
    if (result.decision === "ok") message = makeMessage(sourceText("All {count} ROI results are within the difference threshold."), { count: result.roiCount });
    else if (result.decision === "ng")
      message = makeMessage(sourceText("{ngCount} of {count} ROI results exceed the difference threshold."), {
        ngCount: result.ngCount,
        count: result.roiCount,
      });
    else
      message = makeMessage(sourceText("{failedCount} of {count} ROI results failed."), {
        failedCount: result.failedCount,
        count: result.roiCount,
      });
  } else if (busy) message = sourceText("Inspecting the current frame…");
  else if (n === 0) message = sourceText("Draw at least one ROI before running inspection.");
  else if (reference) message = sourceText("Reference captured. Ready to compare the current frame.");
  else message = sourceText("ROI ready. Capture a Reference before running Inspection.");
  const runResult: UiMessage = result
    ? makeMessage(sourceText("Complete · {decision} · {ok}/{count} ROI OK"), {
        decision: makeMessage(decisionWord(result.decision)),
        ok: Math.max(0, result.roiCount - result.ngCount - result.failedCount),
        count: result.roiCount,
      })
    : busy
      ? sourceText("In progress")
      : sourceText("Not run");
  const workflowLabel = result
    ? sourceText("COMPLETE")
    : busy
      ? sourceText("RUNNING")
      : n === 0
        ? sourceText("NEEDS SETUP")
        : reference
          ? sourceText("READY")
          : sourceText("NEEDS REFERENCE");
  return {
    state,
    resultLabel,
    activityLabel,
    message,
    metrics: [
      { label: sourceText("ROI count"), value: String(n) },
      {
        label: sourceText("Reference"),
        value: reference
          ? makeMessage(sourceText("Captured ({count} ROI)"), { count: reference.rois.length })
          : sourceText("Not captured"),
      },
      { label: sourceText("Alignment"), value: alignmentMetric(inputs) },
      { label: sourceText("Run / result"), value: runResult },
    ],
    workflowLabel,
  };
}

export interface WorkflowStep {
  label: string;
  status: string;
  state: StepState;
}

/** The five steps of the INSPECTION WORKFLOW status. */
export function inspectionSteps(inputs: InspectionSummaryInputs): WorkflowStep[] {
  const { busy, roiCount: n, alignment, reference, result, report } = inputs;
  const step = (label: string, status: string, state: StepState): WorkflowStep => ({ label, status, state });
  const alignmentStep = !alignment.enabled
    ? step(sourceText("Alignment"), sourceText("OPTIONAL"), "optional")
    : alignment.alignmentRoiId == null || n === 0
      ? step(sourceText("Alignment"), sourceText("WARNING"), "warning")
      : !result
        ? step(sourceText("Alignment"), sourceText("READY"), "ready")
        : result.alignmentStatus === "success"
          ? step(sourceText("Alignment"), sourceText("DONE"), "done")
          : step(sourceText("Alignment"), sourceText("WARNING"), "warning");
  const inspectStep =
    busy && !result
      ? step(sourceText("Inspect"), sourceText("RUNNING"), "running")
      : result
        ? step(sourceText("Inspect"), decisionWord(result.decision), result.decision as StepState)
        : reference
          ? step(sourceText("Inspect"), sourceText("CURRENT"), "current")
          : step(sourceText("Inspect"), sourceText("PENDING"), "pending");
  return [
    n > 0 ? step(sourceText("ROI Setup"), sourceText("DONE"), "done") : step(sourceText("ROI Setup"), sourceText("CURRENT"), "current"),
    reference ? step(sourceText("Reference"), sourceText("DONE"), "done") : step(sourceText("Reference"), sourceText("CURRENT"), "current"),
    alignmentStep,
    inspectStep,
    report
      ? step(sourceText("Report"), sourceText("DONE"), "done")
      : result
        ? step(sourceText("Report"), sourceText("READY"), "ready")
        : step(sourceText("Report"), sourceText("PENDING"), "pending"),
  ];
}

export const RUN_TOOLTIP_ONE = sourceText("Compare the current frame with the captured reference in this ROI.");
export const RUN_TOOLTIP_MANY = sourceText("Compare the current frame with the captured reference across all {count} ROIs.");
export const RUN_TOOLTIP_NO_REFERENCE = sourceText("Capture a Reference before running Inspection.");

export function runInspectionTooltip(reference: ReferenceAsset | null, roiCount: number): UiMessage {
  if (!reference) return RUN_TOOLTIP_NO_REFERENCE;
  return roiCount === 1 ? RUN_TOOLTIP_ONE : makeMessage(RUN_TOOLTIP_MANY, { count: roiCount });
}

export function runInspectionDisabled(
  inspectionBusy: boolean,
  currentFrameReady: boolean,
  selectedRoiId: string | null,
  reference: ReferenceAsset | null,
): boolean {
  return inspectionBusy || !currentFrameReady || selectedRoiId == null || reference == null;
}

/** The export's Project name: the loaded Project's, else the loaded Recipe's, else the typed field, else "Unsaved Project". */
export function exportProjectName(projectName: string | null | undefined, recipeName: string | null | undefined, field: string): string {
  if (projectName) return projectName;
  if (recipeName) return recipeName;
  const trimmed = field.trim();
  return trimmed !== "" ? trimmed : "Unsaved Project";
}
