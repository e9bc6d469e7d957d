// The Run station's texts and colours: plain functions of the core's records
// and a translate function, so the panel only lays them out.
import { localizeValidationIssue, sourceText } from "../../i18n";
import type { Translate } from "../../i18n";
import type {
  AutoMeasurementToolResult,
  BatchRunItem,
  BatchSessionInfo,
  WorkflowOverview,
  WorkflowRunResult,
  WorkflowSetupStatus,
  WorkflowTreeNode,
} from "../../records";

/** The status and level words the station shows in upper case, as source texts. */
const UPPER_WORDS: Readonly<Record<string, string>> = {
  ready: sourceText("READY"),
  "needs-setup": sourceText("NEEDS SETUP"),
  "cannot-run": sourceText("CANNOT RUN"),
  "not-started": sourceText("NOT STARTED"),
  running: sourceText("RUNNING"),
  passed: sourceText("PASSED"),
  failed: sourceText("FAILED"),
  warning: sourceText("WARNING"),
  error: sourceText("ERROR"),
  skipped: sourceText("SKIPPED"),
  ok: sourceText("OK"),
  ng: sourceText("NG"),
  measured: sourceText("MEASURED"),
  "not-run": sourceText("NOT RUN"),
  "not-supported": sourceText("NOT SUPPORTED"),
  "not-evaluated": sourceText("NOT EVALUATED"),
  "not-configured": sourceText("NOT CONFIGURED"),
  disabled: sourceText("DISABLED"),
  preview: sourceText("PREVIEW"),
  good: sourceText("GOOD"),
  fair: sourceText("FAIR"),
  poor: sourceText("POOR"),
  invalid: sourceText("INVALID"),
  unknown: sourceText("UNKNOWN"),
  check: sourceText("CHECK"),
  active: sourceText("ACTIVE"),
  completed: sourceText("COMPLETED"),
  blocked: sourceText("BLOCKED"),
  inspection: sourceText("INSPECTION"),
  measurement: sourceText("MEASUREMENT"),
  mixed: sourceText("MIXED"),
  draft: sourceText("DRAFT"),
  general: sourceText("GENERAL"),
  capture: sourceText("CAPTURE"),
  calibration: sourceText("CALIBRATION"),
  report: sourceText("REPORT"),
  basic: sourceText("BASIC"),
};

/** A status or level in upper case with its hyphens as spaces, as the source text to translate. */
export function upperWord(status: string): string {
  return Object.prototype.hasOwnProperty.call(UPPER_WORDS, status)
    ? (UPPER_WORDS[status] as string)
    : status.toUpperCase().replace(/-/g, " ");
}

export type Tone = "ok" | "warning" | "danger" | "muted";

export const NO_RECIPE_PILL = sourceText("NO RECIPE");

/** The RUN STATION pill: its word and colour. */
export function readinessPill(overview: WorkflowOverview | null): { word: string; tone: Tone } {
  if (!overview) return { word: NO_RECIPE_PILL, tone: readinessTone("needs-setup") };
  return { word: upperWord(overview.readiness.status), tone: readinessTone(overview.readiness.status) };
}

export function readinessTone(status: WorkflowSetupStatus): Tone {
  return status === "ready" ? "ok" : status === "cannot-run" ? "danger" : "warning";
}

export const NO_OVERVIEW_READINESS = sourceText("Load a saved recipe to evaluate readiness.");

/** The readiness line: a validation issue that states the summary is worded as that issue. */
export function readinessLine(overview: WorkflowOverview | null, t: Translate): string {
  if (!overview) return t(NO_OVERVIEW_READINESS);
  const summary = overview.readiness.summary;
  const issue = overview.validation.issues.find((candidate) => candidate.message === summary);
  return issue ? localizeValidationIssue(issue, t) : t(summary);
}

export const ALL_WITHIN = sourceText("All {count} ROI results are within the difference threshold.");
export const SOME_EXCEED = sourceText("{ngCount} of {count} ROI results exceed the difference threshold.");
export const SOME_FAILED = sourceText("{failedCount} of {count} ROI results failed.");
export const WORKFLOW_COMPLETED = sourceText("Workflow completed.");

export function resultSummary(result: WorkflowRunResult, t: Translate): string {
  if (result.errorMessage) return result.errorMessage;
  const inspection = result.inspectionResult;
  if (!inspection) return t(WORKFLOW_COMPLETED);
  const count = inspection.roiResults.length;
  if (inspection.decision === "ok") return t(ALL_WITHIN, { count });
  if (inspection.decision === "ng") return t(SOME_EXCEED, { ngCount: inspection.ngCount, count });
  return t(SOME_FAILED, { failedCount: inspection.failedCount, count });
}

function troubledTool(result: WorkflowRunResult): AutoMeasurementToolResult | undefined {
  return result.autoMeasurementResult?.results.find((tool) => {
    const status = tool.diagnostics.trustworthiness.status;
    return status === "poor" || status === "warning";
  });
}

/** MAIN ISSUE: the error, the first troubled step's message, a troubled tool's main issue, else "-". */
export function mainIssue(result: WorkflowRunResult, t: Translate): string {
  if (result.errorMessage) return result.errorMessage;
  const step = result.stepResults.find((candidate) => candidate.status === "failed" || candidate.status === "error" || candidate.status === "warning");
  if (step?.message) return t(step.message);
  const tool = troubledTool(result);
  if (tool) return t(tool.diagnostics.trustworthiness.mainIssue);
  return "-";
}

export const NEXT_RUN_AGAIN = sourceText("Run Workflow again.");
export const NEXT_CONTINUE = sourceText("Continue or review saved outputs.");
export const NEXT_REVIEW_WARNINGS = sourceText("Review warnings before the next run.");
export const NEXT_CORRECT = sourceText("Correct the main issue and run again.");

export function nextAction(result: WorkflowRunResult, stale: boolean, t: Translate): string {
  if (stale) return t(NEXT_RUN_AGAIN);
  if (result.overallStatus === "passed") return t(NEXT_CONTINUE);
  const tool = troubledTool(result);
  if (tool) return t(tool.diagnostics.trustworthiness.nextAction);
  return t(result.overallStatus === "warning" ? NEXT_REVIEW_WARNINGS : NEXT_CORRECT);
}

export const IN_PROGRESS = sourceText("IN PROGRESS");

function unfinished(result: { startedAtMs: number; finishedAtMs: number | null }): boolean {
  return result.finishedAtMs == null || result.finishedAtMs < result.startedAtMs;
}

/** "x.xx s", or the source text "IN PROGRESS". */
export function durationText(result: { startedAtMs: number; finishedAtMs: number | null }, t: Translate): string {
  if (unfinished(result)) return t(IN_PROGRESS);
  return `${(((result.finishedAtMs as number) - result.startedAtMs) / 1000).toFixed(2)} s`;
}

export const TIMING_IN_PROGRESS = sourceText("TIMING PROFILE · in progress");
export const TIMING_PROFILE = sourceText("TIMING PROFILE · steps {profiled} ms · native overhead {overhead} ms");

export function timingProfile(result: WorkflowRunResult, t: Translate): string {
  if (unfinished(result)) return t(TIMING_IN_PROGRESS);
  const total = (result.finishedAtMs as number) - result.startedAtMs;
  const profiled = result.stepResults.reduce((sum, step) => sum + Math.max(0, step.durationMs), 0);
  return t(TIMING_PROFILE, { profiled, overhead: Math.max(0, total - profiled) });
}

/** The REPORT line: "REPORT · JSON", then CSV, PDF and EVIDENCE for each present path. */
export function reportLine(result: WorkflowRunResult, t: Translate): string | null {
  const artifacts = result.reportArtifacts;
  if (!artifacts) return null;
  let line = `${t("REPORT")} · JSON`;
  if (artifacts.csvPath) line += " · CSV";
  if (artifacts.pdfPath) line += " · PDF";
  if (artifacts.annotatedImagePath) line += ` · ${t("EVIDENCE")}`;
  return line;
}

const fixed3 = (value: number) => value.toFixed(3);

export const NO_INSPECTION = sourceText("No inspection");
export const AUTO_COUNTS = sourceText("Auto {ok} OK · {ng} NG · {warning} warning · {error} error");
export const NO_AUTO = sourceText("No auto measurement");
export const MEASUREMENT_WORD = sourceText("Measurement");
export const NOT_EVALUATED = sourceText("Not evaluated");
export const NO_QUALITY = sourceText("No quality");

/** Texts the core writes for "nothing" in a Batch run item. */
function present(text: string): boolean {
  return text.trim() !== "" && text !== "-";
}

export function batchItemLine(item: BatchRunItem, t: Translate): string {
  const parts: string[] = [];
  parts.push(present(item.inspectionResult) ? t(item.inspectionResult) : t(NO_INSPECTION));
  parts.push(
    item.autoMeasurementToolCount > 0
      ? t(AUTO_COUNTS, {
          ok: item.autoMeasurementOkCount,
          ng: item.autoMeasurementNgCount,
          warning: item.autoMeasurementWarningCount,
          error: item.autoMeasurementErrorCount,
        })
      : t(NO_AUTO),
  );
  if (item.firstMeasurementValue == null) {
    if (item.message) parts.push(t(item.message));
  } else {
    const tool = present(item.firstToolName) ? item.firstToolName : t(MEASUREMENT_WORD);
    const status = present(item.firstMeasurementStatus) ? t(item.firstMeasurementStatus) : t(NOT_EVALUATED);
    const quality = present(item.firstMeasurementQuality) ? t(item.firstMeasurementQuality) : t(NO_QUALITY);
    parts.push(`${tool} ${fixed3(item.firstMeasurementValue)} ${item.firstMeasurementUnit}`.replace(/\s+$/, ""), status, quality);
  }
  return parts.filter((part) => part !== "").join(" · ");
}

export const MEASURE_ONLY = sourceText("MEASURE ONLY");

/** The tool line under a tool result: quality, tolerances, confidence and trust. */
export function toolLine(tool: AutoMeasurementToolResult, t: Translate): string {
  const limit = (value: number | null) => (value == null ? "-" : fixed3(value));
  const tolerances = tool.values
    .filter((value) => value.tolerance.configured)
    .map((value) =>
      `${t(value.label)} ${limit(value.tolerance.lowerLimit)}…${limit(value.tolerance.upperLimit)} ${value.tolerance.unit} ${t(upperWord(value.tolerance.status))}`,
    );
  return [
    `${t("QUALITY")} ${t(upperWord(tool.quality.level))} ${tool.quality.score.toFixed(2)}`,
    tolerances.length > 0 ? tolerances.join(" · ") : t(MEASURE_ONLY),
    `${t("CONFIDENCE")} ${t(upperWord(tool.diagnostics.confidence.level))}`,
    `${t("TRUST")} ${t(upperWord(tool.diagnostics.trustworthiness.status))}`,
  ].join(" · ");
}

/** A tool result's values, "<label> <value> <unit>" joined, or its message. */
export function toolValues(tool: AutoMeasurementToolResult, t: Translate): string {
  if (tool.values.length === 0) return t(tool.message);
  return tool.values.map((value) => `${t(value.label)} ${fixed3(value.value)} ${value.unit}`).join(" · ");
}

export function toolRowTone(status: string): Tone {
  if (status === "ng" || status === "error") return "danger";
  if (status === "warning" || status === "not-supported") return "warning";
  return "ok";
}

/** Left edge of the result card. */
export function resultTone(result: WorkflowRunResult, stale: boolean, recovered: boolean): Tone {
  if (stale || recovered || result.overallStatus === "warning") return "warning";
  if (result.overallStatus === "failed" || result.overallStatus === "error") return "danger";
  return "ok";
}

export function statusTone(status: string): Tone {
  if (status === "passed" || status === "ok" || status === "ready" || status === "preview" || status === "active" || status === "completed") return "ok";
  if (status === "warning" || status === "skipped") return "warning";
  if (status === "failed" || status === "error" || status === "ng") return "danger";
  return "muted";
}

export function treeTone(status: string): Tone {
  if (status === "ready" || status === "preview") return "ok";
  if (status === "warning") return "warning";
  if (status === "error") return "danger";
  return "muted";
}

export interface TreeRow {
  node: WorkflowTreeNode;
  depth: number;
}

/** The tree in display order: each node followed by its children, one depth deeper. */
export function treeRows(roots: readonly WorkflowTreeNode[], depth = 0): TreeRow[] {
  return roots.flatMap((node) => [{ node, depth }, ...treeRows(node.children, depth + 1)]);
}

const LABELLED_LINE = /^([A-Z][A-Za-z /()-]*): (.+)$/;

/**
 * A core line in the current language: a catalogued text as a whole, else a
 * "Label: value" line by its label's template, the value translated where it
 * is a catalogued word (sizes, counts and names stay as they are).
 */
export function wordedCoreLine(text: string, t: Translate): string {
  const whole = t(text);
  if (whole !== text) return whole;
  const labelled = LABELLED_LINE.exec(text);
  if (!labelled) return whole;
  return t(`${labelled[1]}: {value}`, { value: t(labelled[2] ?? "") });
}

export function treeTooltip(node: WorkflowTreeNode, t: Translate): string {
  return [t(node.description), ...node.parameters.map((parameter) => wordedCoreLine(parameter, t))].join("\n");
}

export const PASS_RATE = sourceText("PASS RATE");

/** A rate already in percent, with one decimal. */
export function percent(rate: number): string {
  return `${rate.toFixed(1)}%`;
}

/** The last completed Batch, only when it belongs to the current Recipe (the core's last Batch may be the active one). */
export function lastBatchOfRecipe(lastBatch: BatchSessionInfo | null, recipeId: string | null): BatchSessionInfo | null {
  return lastBatch != null && lastBatch.status === "completed" && recipeId != null && lastBatch.recipeId === recipeId ? lastBatch : null;
}

/** The two-digit step index as stored. */
export function stepIndexText(index: number): string {
  return String(index).padStart(2, "0");
}

export interface RunStatusCardInputs {
  result: WorkflowRunResult | null;
  stale: boolean;
  recovered: boolean;
}

export function runStatusCard(inputs: RunStatusCardInputs) {
  const { result, stale, recovered } = inputs;
  if (!result) {
    return { state: "ready" as const, label: sourceText("READY"), message: sourceText("Run a saved Recipe and review its latest result here.") };
  }
  if (stale) return { state: "warning" as const, label: sourceText("STALE"), message: sourceText("Setup changed after the latest Workflow run.") };
  if (recovered) {
    return {
      state: "warning" as const,
      label: sourceText("RECOVERED"),
      message: sourceText("Previous Workflow result recovered; no new inspection ran."),
    };
  }
  const status = result.overallStatus;
  return {
    state: status === "passed" ? ("ok" as const) : status === "failed" || status === "error" ? ("failed" as const) : ("warning" as const),
    label: upperWord(status),
    message: result.errorMessage ?? sourceText("Run a saved Recipe and review its latest result here."),
  };
}
