import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { translate } from "../../../../src/i18n";
import type { AutoMeasurementToolResult, BatchRunItem, WorkflowOverview } from "../../../../src/records";
import {
  batchItemLine,
  durationText,
  lastBatchOfRecipe,
  mainIssue,
  nextAction,
  readinessLine,
  readinessPill,
  reportLine,
  resultSummary,
  timingProfile,
  toolLine,
  treeRows,
  treeTooltip,
  wordedCoreLine,
} from "../../../../src/workspaces/workflow/rules";
import { runResult } from "../stationFixture";

const en = (source: string, values?: Record<string, unknown>) => translate("en", source, values);
const zh = (source: string, values?: Record<string, unknown>) => translate("zh-CN", source, values);

function tool(patch: Partial<AutoMeasurementToolResult> & { trust?: string; mainIssue?: string; next?: string } = {}): AutoMeasurementToolResult {
  const { trust = "good", mainIssue: issue = "Edge contrast is low.", next = "Increase lighting.", ...rest } = patch;
  return {
    toolId: "auto-tool-1",
    toolName: "Width 1",
    toolType: "width",
    evaluationMode: "tolerance-check",
    status: "ok",
    quality: { level: "good", score: 0.876 },
    message: "Measured.",
    values: [],
    diagnostics: { confidence: { level: "good" }, trustworthiness: { status: trust, mainIssue: issue, nextAction: next } },
    ...rest,
  } as unknown as AutoMeasurementToolResult;
}

describe("readiness", () => {
  test("pill and line", () => {
    const overview = (status: string, summary: string, issues: { code: string; message: string }[] = []) =>
      ({ readiness: { status, summary, nextAction: "" }, validation: { severity: "passed", issues, summaryLines: [] } }) as unknown as WorkflowOverview;
    assert.deepEqual(readinessPill(null), { word: "NO RECIPE", tone: "warning" });
    assert.deepEqual(readinessPill(overview("cannot-run", "x")), { word: "CANNOT RUN", tone: "danger" });
    assert.deepEqual(readinessPill(overview("needs-setup", "x")), { word: "NEEDS SETUP", tone: "warning" });
    assert.equal(readinessLine(null, en), "Load a saved recipe to evaluate readiness.");
    const mismatch = "Current frame 640 × 480 differs from recipe capture 1280 × 720.";
    assert.equal(
      readinessLine(overview("cannot-run", mismatch, [{ code: "capture_frame_mismatch", message: mismatch }]), zh),
      zh("Current frame {currentWidth} × {currentHeight} differs from recipe capture {recipeWidth} × {recipeHeight}.", {
        currentWidth: "640",
        currentHeight: "480",
        recipeWidth: "1280",
        recipeHeight: "720",
      }),
    );
  });
});

describe("result texts", () => {
  const inspection = (decision: string, ngCount: number, failedCount: number) =>
    ({ decision, ngCount, failedCount, roiResults: [{}, {}, {}] }) as never;
  test("summary, main issue and next action", () => {
    const cases: [string, Parameters<typeof runResult>[0], boolean, string, string, string][] = [
      ["error wins", { errorMessage: "Camera lost.", overallStatus: "error" }, false, "Camera lost.", "Camera lost.", "Correct the main issue and run again."],
      ["ok decision", { inspectionResult: inspection("ok", 0, 0) }, false, "All 3 ROI results are within the difference threshold.", "-", "Continue or review saved outputs."],
      [
        "ng decision, failing step",
        { inspectionResult: inspection("ng", 2, 0), overallStatus: "failed", stepResults: [{ status: "passed", message: "fine" }, { status: "failed", message: "ROI NG." }] as never },
        false,
        "2 of 3 ROI results exceed the difference threshold.",
        "ROI NG.",
        "Correct the main issue and run again.",
      ],
      ["failed decision", { inspectionResult: inspection("failed", 0, 1), overallStatus: "warning" }, false, "1 of 3 ROI results failed.", "-", "Review warnings before the next run."],
      [
        "troubled tool",
        { overallStatus: "warning", autoMeasurementResult: { results: [tool(), tool({ trust: "poor" })] } as never },
        false,
        "Workflow completed.",
        "Edge contrast is low.",
        "Increase lighting.",
      ],
      ["stale", { overallStatus: "passed" }, true, "Workflow completed.", "-", "Run Workflow again."],
    ];
    for (const [name, patch, stale, summary, issue, next] of cases) {
      const result = runResult(patch);
      assert.equal(resultSummary(result, en), summary, name);
      assert.equal(mainIssue(result, en), issue, name);
      assert.equal(nextAction(result, stale, en), next, name);
    }
  });

  test("durations, timing profile and report line", () => {
    const cases: [number | null, number[], string, string][] = [
      [2500, [400, -50, 600], "1.50 s", "TIMING PROFILE · steps 1000 ms · native overhead 500 ms"],
      [1200, [300], "0.20 s", "TIMING PROFILE · steps 300 ms · native overhead 0 ms"],
      [null, [], "IN PROGRESS", "TIMING PROFILE · in progress"],
      [900, [], "IN PROGRESS", "TIMING PROFILE · in progress"],
    ];
    for (const [finishedAtMs, durations, duration, profile] of cases) {
      const result = runResult({ finishedAtMs, stepResults: durations.map((durationMs) => ({ durationMs })) as never });
      assert.equal(durationText(result, en), duration);
      assert.equal(timingProfile(result, en), profile);
    }
    assert.equal(reportLine(runResult(), en), null);
    assert.equal(reportLine(runResult({ reportArtifacts: { csvPath: "a", pdfPath: null, annotatedImagePath: "b" } as never }), en), "REPORT · JSON · CSV · EVIDENCE");
  });

  test("tool line", () => {
    const measured = tool({
      values: [
        { label: "W", value: 1, unit: "mm", tolerance: { configured: true, lowerLimit: 9.5, upperLimit: null, unit: "mm", status: "ok" } },
        { label: "H", value: 1, unit: "mm", tolerance: { configured: false, lowerLimit: null, upperLimit: null, unit: "mm", status: "not-evaluated" } },
      ] as never,
    });
    assert.equal(toolLine(measured, en), "QUALITY GOOD 0.88 · W 9.500…- mm OK · CONFIDENCE GOOD · TRUST GOOD");
    assert.equal(toolLine(tool(), en), "QUALITY GOOD 0.88 · MEASURE ONLY · CONFIDENCE GOOD · TRUST GOOD");
  });
});

describe("batch texts", () => {
  const item = (patch: Partial<BatchRunItem>): BatchRunItem =>
    ({
      inspectionResult: "-",
      autoMeasurementToolCount: 0,
      autoMeasurementOkCount: 0,
      autoMeasurementNgCount: 0,
      autoMeasurementWarningCount: 0,
      autoMeasurementErrorCount: 0,
      firstMeasurementValue: null,
      firstToolName: "",
      firstMeasurementUnit: "",
      firstMeasurementStatus: "",
      firstMeasurementQuality: "",
      message: "",
      ...patch,
    }) as BatchRunItem;
  test("the item line reads the core's empty markers as absent", () => {
    const cases: [Partial<BatchRunItem>, string][] = [
      [{}, "No inspection · No auto measurement"],
      [{ inspectionResult: "OK", message: "Workflow completed." }, "OK · No auto measurement · Workflow completed."],
      [
        { autoMeasurementToolCount: 2, autoMeasurementOkCount: 1, autoMeasurementNgCount: 1, firstMeasurementValue: 12.34567, firstMeasurementUnit: "mm" },
        "No inspection · Auto 1 OK · 1 NG · 0 warning · 0 error · Measurement 12.346 mm · Not evaluated · No quality",
      ],
      [
        { firstMeasurementValue: 3, firstToolName: "Bore", firstMeasurementUnit: "px", firstMeasurementStatus: "ok", firstMeasurementQuality: "good" },
        "No inspection · No auto measurement · Bore 3.000 px · ok · good",
      ],
    ];
    for (const [patch, line] of cases) assert.equal(batchItemLine(item(patch), en), line);
  });

  test("only a last Batch of the current Recipe is offered", () => {
    const batch = { recipeId: "recipe-1", status: "completed" } as never;
    assert.equal(lastBatchOfRecipe(batch, "recipe-1"), batch);
    assert.equal(lastBatchOfRecipe({ recipeId: "recipe-1", status: "active" } as never, "recipe-1"), null);
    assert.equal(lastBatchOfRecipe(batch, "recipe-2"), null);
    assert.equal(lastBatchOfRecipe(batch, null), null);
  });
});

test("tree rows follow their parents one depth deeper, with description and parameters as tooltip", () => {
  const node = (nodeId: string, children: unknown[] = []) =>
    ({ nodeId, title: nodeId, status: "ready", description: `about ${nodeId}`, message: "", parameters: ["a=1", "b=2"], children }) as never;
  const rows = treeRows([node("root", [node("child", [node("leaf")]), node("sibling")]), node("second")]);
  assert.deepEqual(rows.map((row) => [row.node.nodeId, row.depth]), [["root", 0], ["child", 1], ["leaf", 2], ["sibling", 1], ["second", 0]]);
  assert.equal(treeTooltip(rows[0]!.node, en), "about root\na=1\nb=2");
});

test("core lines are worded whole, else by their label with the value kept", () => {
  const cases: [string, string][] = [
    ["Recipe workflow is ready.", zh("Recipe workflow is ready.")],
    ["Recipe capture size: 1280 × 720", zh("Recipe capture size: {value}", { value: "1280 × 720" })],
    ["Calibration required: Missing", zh("Calibration required: {value}", { value: zh("Missing") })],
    ["Unknown label: 3", "Unknown label: 3"],
    ["no label here", "no label here"],
  ];
  for (const [core, worded] of cases) assert.equal(wordedCoreLine(core, zh), worded);
  assert.notEqual(wordedCoreLine("Recipe capture size: 1280 × 720", zh), "Recipe capture size: 1280 × 720");
  assert.equal(wordedCoreLine("Recipe capture size: 1280 × 720", en), "Recipe capture size: 1280 × 720");
});
