// The MEASUREMENT SUMMARY dashboard and the MEASUREMENT WORKFLOW status in
// their automatic form: tables of rules tried in order.
import { makeMessage, sourceText } from "../../i18n";
import type { UiMessage } from "../../i18n";
import type { AutoMeasurementBatchResult, AutoMeasurementTool, AutoMeasurementValue, CalibrationInfo, CalibrationQualityInfo } from "../../records";
import type { StepState, WorkflowStep } from "../inspect/rules";
import { qualityWord } from "../measure/rules";

export interface AutoSummaryInputs {
  busy: boolean;
  tools: readonly AutoMeasurementTool[];
  selectedToolId: string | null;
  result: AutoMeasurementBatchResult | null;
  manualDefinitionCount: number;
  calibration: CalibrationInfo | null;
  quality: CalibrationQualityInfo | null;
  /** A Recipe is loaded and the setup has no unsaved change. */
  recipeSaved: boolean;
}

type Outcome = { state: string; label: string; step: StepState };

/** The result's outcome by the counts, in their order of precedence. */
const OUTCOMES: readonly [(r: AutoMeasurementBatchResult) => boolean, Outcome][] = [
  [(r) => r.errorCount > 0, { state: "failed", label: sourceText("ERROR"), step: "failed" }],
  [(r) => r.ngCount > 0, { state: "ng", label: sourceText("NG"), step: "ng" }],
  [(r) => r.warningCount > 0, { state: "warning", label: sourceText("WARNING"), step: "warning" }],
  [(r) => r.okCount > 0, { state: "ok", label: sourceText("OK"), step: "ok" }],
  [(r) => r.measuredCount > 0, { state: "measured", label: sourceText("MEASURED"), step: "done" }],
];

function outcomeOf(result: AutoMeasurementBatchResult): Outcome | null {
  return OUTCOMES.find(([test]) => test(result))?.[1] ?? null;
}

function counts(inputs: AutoSummaryInputs) {
  const enabled = inputs.tools.filter((tool) => tool.enabled);
  return { e: enabled.length, m: enabled.filter((tool) => tool.searchRoi == null).length };
}

export interface AutoSummary {
  state: string;
  resultLabel: string;
  activityLabel: string;
  message: UiMessage;
  metrics: { label: string; value: UiMessage }[];
  workflowLabel: string;
}

/** "<label> <value> <unit>" for each value, joined with " · "; the core's labels are translated where shown. */
export function valuesMessage(values: readonly AutoMeasurementValue[]): UiMessage {
  const one = (value: AutoMeasurementValue) =>
    makeMessage(sourceText("{label} {value}"), { label: makeMessage(value.label), value: `${value.value.toFixed(2)} ${value.unit}` });
  return values
    .slice(0, -1)
    .reduceRight<UiMessage>((rest, value) => makeMessage(sourceText("{first} · {rest}"), { first: one(value), rest }), one(values[values.length - 1]!));
}

export function autoSummary(inputs: AutoSummaryInputs): AutoSummary {
  const { busy, result: r } = inputs;
  const { e, m } = counts(inputs);
  const outcome = r ? outcomeOf(r) : null;
  const state = outcome?.state ?? (busy ? "analyzing" : e > 0 && m === 0 ? "ready" : "idle");
  const resultLabel =
    outcome?.label ?? (busy ? sourceText("MEASURING") : e === 0 ? sourceText("SETUP") : m > 0 ? sourceText("NEEDS ROI") : sourceText("READY"));
  const activityLabel = busy ? (r ? sourceText("UPDATING") : sourceText("MEASURING")) : sourceText("LATEST RESULT");
  let message: UiMessage;
  if (r) {
    const shown = r.results.find((result) => result.toolId === inputs.selectedToolId) ?? r.results[r.results.length - 1];
    const decided = r.okCount + r.ngCount + r.warningCount + r.errorCount;
    if (shown && shown.values.length > 0) {
      message = makeMessage(sourceText("{tool} · {values} · {measured}/{total} tools measured."), {
        tool: shown.toolName,
        values: valuesMessage(shown.values),
        measured: r.measuredCount,
        total: r.toolCount,
      });
    } else if (r.measuredCount > 0 && decided === 0) {
      message = makeMessage(sourceText("{measured}/{total} tools measured · Measure Only does not produce an OK/NG decision."), {
        measured: r.measuredCount,
        total: r.toolCount,
      });
    } else {
      message = makeMessage(sourceText("{measured}/{total} tools measured · {ok} OK · {ng} NG · {warning} warning · {error} error."), {
        measured: r.measuredCount,
        total: r.toolCount,
        ok: r.okCount,
        ng: r.ngCount,
        warning: r.warningCount,
        error: r.errorCount,
      });
    }
  } else if (busy) message = sourceText("Running the configured automatic measurement tools…");
  else if (e === 0) message = sourceText("Add and enable an Auto Measurement tool to begin.");
  else if (m > 0) {
    message = makeMessage(m === 1 ? sourceText("Define Search ROI for {count} enabled tool.") : sourceText("Define Search ROI for {count} enabled tools."), {
      count: m,
    });
  } else message = sourceText("All enabled tools have Search ROIs and are ready to run.");
  const manual = inputs.manualDefinitionCount > 0;
  const auto = inputs.tools.length > 0;
  const branch = manual && auto ? sourceText("Manual + Auto") : manual ? sourceText("Manual") : auto ? sourceText("Auto") : sourceText("Not configured");
  const calibrationValue: UiMessage = inputs.calibration
    ? makeMessage(sourceText("{quality} · {scale} mm/px"), {
        quality: makeMessage(inputs.quality ? qualityWord(inputs.quality.quality) : sourceText("CALIBRATED")),
        scale: inputs.calibration.millimetersPerPixel.toFixed(6),
      })
    : sourceText("Not calibrated");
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
        value: r
          ? makeMessage(sourceText("{measured}/{total} measured"), { measured: r.measuredCount, total: r.toolCount })
          : makeMessage(e === 1 ? sourceText("{count} enabled tool") : sourceText("{count} enabled tools"), { count: e }),
      },
      { label: sourceText("Output"), value: r ? sourceText("JSON / CSV ready") : sourceText("Not run") },
    ],
    workflowLabel: r ? sourceText("COMPLETE") : busy ? sourceText("RUNNING") : e > 0 && m === 0 ? sourceText("READY") : sourceText("NEEDS SETUP"),
  };
}

export function autoSteps(inputs: AutoSummaryInputs): WorkflowStep[] {
  const { e, m } = counts(inputs);
  const step = (label: string, status: string, state: StepState): WorkflowStep => ({ label, status, state });
  const ready = e > 0 && m === 0;
  const outcome = inputs.result ? outcomeOf(inputs.result) : null;
  return [
    inputs.calibration ? step(sourceText("Calibration"), sourceText("DONE"), "done") : step(sourceText("Calibration"), sourceText("OPTIONAL"), "optional"),
    e > 0 ? step(sourceText("Tool Setup"), sourceText("DONE"), "done") : step(sourceText("Tool Setup"), sourceText("CURRENT"), "current"),
    e === 0
      ? step(sourceText("Search ROI"), sourceText("PENDING"), "pending")
      : m > 0
        ? step(sourceText("Search ROI"), sourceText("CURRENT"), "current")
        : step(sourceText("Search ROI"), sourceText("DONE"), "done"),
    outcome
      ? step(sourceText("Run"), outcome.label, outcome.step)
      : inputs.busy
        ? step(sourceText("Run"), sourceText("RUNNING"), "running")
        : ready
          ? step(sourceText("Run"), sourceText("CURRENT"), "current")
          : step(sourceText("Run"), sourceText("PENDING"), "pending"),
    inputs.recipeSaved
      ? step(sourceText("Save Recipe"), sourceText("DONE"), "done")
      : ready
        ? step(sourceText("Save Recipe"), sourceText("READY"), "ready")
        : step(sourceText("Save Recipe"), sourceText("PENDING"), "pending"),
  ];
}
