import assert from "node:assert/strict";
import { test } from "node:test";
import { renderMessage, translate } from "../../../../src/i18n";
import type { UiMessage } from "../../../../src/i18n";
import { autoSteps, autoSummary, type AutoSummaryInputs } from "../../../../src/workspaces/autoMeasure/dashboard";

const en = (message: UiMessage) => renderMessage((s, v) => translate("en", s, v), message);
const tool = (id: string, enabled: boolean, roi: boolean) => ({ id, enabled, searchRoi: roi ? {} : null }) as never;
const counts = (ok: number, ng: number, warning: number, error: number, measured: number, values = false) =>
  ({
    toolCount: 2,
    measuredCount: measured,
    okCount: ok,
    ngCount: ng,
    warningCount: warning,
    errorCount: error,
    results: [{ toolId: "a", toolName: "Bore", values: values ? [{ label: "D", value: 12.3456, unit: "mm" }] : [] }],
  }) as never;

function inputs(patch: Partial<AutoSummaryInputs>): AutoSummaryInputs {
  return { busy: false, tools: [], selectedToolId: "a", result: null, manualDefinitionCount: 0, calibration: null, quality: null, recipeSaved: false, ...patch };
}

test("the automatic summary follows its priority table", () => {
  const ready = [tool("a", true, true)];
  const cases: [string, Partial<AutoSummaryInputs>, string, string, string, string, string][] = [
    ["no tools", {}, "idle", "SETUP", "Add and enable an Auto Measurement tool to begin.", "NEEDS SETUP", "PENDING"],
    ["tools without ROI", { tools: [tool("a", true, false), tool("b", true, false), tool("c", false, false)] }, "idle", "NEEDS ROI", "Define Search ROI for 2 enabled tools.", "NEEDS SETUP", "PENDING"],
    ["ready", { tools: ready }, "ready", "READY", "All enabled tools have Search ROIs and are ready to run.", "READY", "CURRENT"],
    ["busy", { tools: ready, busy: true }, "analyzing", "MEASURING", "Running the configured automatic measurement tools…", "RUNNING", "RUNNING"],
    ["error beats ng", { tools: ready, result: counts(1, 1, 0, 1, 2) }, "failed", "ERROR", "2/2 tools measured · 1 OK · 1 NG · 0 warning · 1 error.", "COMPLETE", "ERROR"],
    ["ng beats warning", { tools: ready, result: counts(0, 1, 1, 0, 1) }, "ng", "NG", "1/2 tools measured · 0 OK · 1 NG · 1 warning · 0 error.", "COMPLETE", "NG"],
    ["measure only", { tools: ready, result: counts(0, 0, 0, 0, 2) }, "measured", "MEASURED", "2/2 tools measured · Measure Only does not produce an OK/NG decision.", "COMPLETE", "MEASURED"],
    ["values of the shown tool", { tools: ready, result: counts(1, 0, 0, 0, 1, true) }, "ok", "OK", "Bore · D 12.35 mm · 1/2 tools measured.", "COMPLETE", "OK"],
  ];
  for (const [name, patch, state, label, message, workflow, runStep] of cases) {
    const summary = autoSummary(inputs(patch));
    assert.deepEqual([summary.state, summary.resultLabel, en(summary.message), summary.workflowLabel], [state, label, message, workflow], name);
    assert.equal(autoSteps(inputs(patch))[3]?.status, runStep, name);
  }
});

test("the workflow steps", () => {
  const steps = (patch: Partial<AutoSummaryInputs>) => autoSteps(inputs(patch)).map((step) => step.status);
  assert.deepEqual(steps({}), ["OPTIONAL", "CURRENT", "PENDING", "PENDING", "PENDING"]);
  assert.deepEqual(steps({ tools: [tool("a", true, false)] }), ["OPTIONAL", "DONE", "CURRENT", "PENDING", "PENDING"]);
  assert.deepEqual(steps({ tools: [tool("a", true, true)], calibration: {} as never }), ["DONE", "DONE", "DONE", "CURRENT", "READY"]);
  assert.deepEqual(steps({ tools: [tool("a", true, true)], recipeSaved: true }), ["OPTIONAL", "DONE", "DONE", "CURRENT", "DONE"]);
});
