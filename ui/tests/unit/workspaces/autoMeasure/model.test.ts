import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { renderMessage, translate } from "../../../../src/i18n";
import type { UiMessage } from "../../../../src/i18n";
import type { AutoMeasurementBatchResult, AutoMeasurementToolResult } from "../../../../src/records";
import {
  clampEdgeField,
  mergeBatch,
  newRunId,
  newTool,
  rangeText,
  retyped,
  unitChange,
  withEvaluation,
  withSearchRoi,
  withTolerance,
  wordedCoreMessage,
} from "../../../../src/workspaces/autoMeasure/model";
import {
  addTool,
  currentReceipt,
  exportRecipeName,
  previewEdge,
  runRepeatability,
  runTools,
  searchRoiDrawn,
} from "../../../../src/workspaces/autoMeasure/handlers";
import { station } from "../stationFixture";

const en = (message: UiMessage | null) => (message == null ? null : renderMessage((s, v) => translate("en", s, v), message));
const zh = (s: string, v?: Record<string, unknown>) => translate("zh-CN", s, v);

describe("tool model", () => {
  test("numbering takes the smallest free id and names by its number", () => {
    const ids = (list: string[]) => list.map((id) => ({ id }) as never);
    const cases: [string[], string, string][] = [
      [[], "auto-tool-1", "Auto Measure 1"],
      [["auto-tool-1", "auto-tool-3"], "auto-tool-2", "Auto Measure 2"],
      [["auto-tool-1", "auto-tool-2"], "auto-tool-3", "Auto Measure 3"],
      [["auto-tool-x"], "auto-tool-1", "Auto Measure 1"],
    ];
    for (const [taken, id, name] of cases) {
      const tool = newTool("width", ids(taken));
      assert.deepEqual([tool.id, tool.name], [id, name]);
    }
    const directions = (["edge-distance", "gap", "width", "height", "circle-diameter", "rectangle-width-height"] as const).map(
      (type) => newTool(type, []).direction,
    );
    assert.deepEqual(directions, ["horizontal", "horizontal", "horizontal", "vertical", "any", "any"]);
  });

  test("the Search ROI keeps its id, name and creation on redraw and follows a type change", () => {
    const drawn = withSearchRoi(newTool("circle-diameter", []), { x: 1, y: 2, width: 3, height: 4 }, 100);
    assert.deepEqual(
      [drawn.searchRoi?.id, drawn.searchRoi?.name, drawn.searchRoi?.roiType, drawn.searchRoi?.createdAtMs],
      ["auto-tool-1-search-roi", "Auto Measure 1 Search ROI", "circle", 100],
    );
    const redrawn = withSearchRoi({ ...drawn, name: "Bore" }, { x: 5, y: 5, width: 9, height: 9 }, 200);
    assert.deepEqual([redrawn.searchRoi?.name, redrawn.searchRoi?.createdAtMs, redrawn.searchRoi?.updatedAtMs], ["Auto Measure 1 Search ROI", 100, 200]);
    const width = withSearchRoi(newTool("width", []), { x: 0, y: 0, width: 10, height: 10 }, 1);
    const rectangle = retyped(width, "rectangle-width-height");
    assert.deepEqual([rectangle.direction, rectangle.searchRoi?.direction, rectangle.searchRoi?.roiType], ["any", "any", "rectangle-width-height"]);
    const checked = withEvaluation(rectangle, "tolerance-check");
    assert.equal(checked.tolerance, null);
    assert.deepEqual([checked.widthTolerance?.targetValue, checked.heightTolerance?.unit], [10, "mm"]);
  });

  test("tolerance edits overlay default, current and change; a unit change nulls the values", () => {
    const tool = withTolerance(newTool("width", []), "primary", { targetValue: 12 });
    assert.deepEqual(tool.tolerance, { enabled: true, mode: "target-plus-minus", targetValue: 12, tolerancePlus: 0.1, toleranceMinus: 0.1, minimumValue: null, maximumValue: null, unit: "mm" });
    const px = withTolerance(withTolerance(tool, "primary", { mode: "min-max", enabled: false }), "primary", unitChange("px"));
    assert.deepEqual(px.tolerance, { enabled: false, mode: "min-max", targetValue: null, tolerancePlus: null, toleranceMinus: null, minimumValue: null, maximumValue: null, unit: "px" });
  });

  test("edge setting clamps", () => {
    const cases: [Parameters<typeof clampEdgeField>[0], number, number | null][] = [
      ["threshold", 0, 1],
      ["threshold", 300.4, 255],
      ["threshold", 29.6, 30],
      ["edgeBandRatio", 0.5, 0.45],
      ["edgeBandRatio", 0.01, 0.05],
      ["edgeBandRatio", 0.333, 0.333],
      ["minimumEdgePointsPerBand", 2, 3],
      ["minimumEdgePointsPerBand", 7.5, 8],
      ["maximumEdgePoints", 15, 20],
      ["maximumEdgePoints", 5000, 2000],
      ["maximumEdgePoints", Number.NaN, null],
    ];
    for (const [field, typed, stored] of cases) assert.equal(clampEdgeField(field, typed), stored, `${field} ${typed}`);
  });
});

const result = (toolId: string, status: string): AutoMeasurementToolResult => ({ toolId, status, toolName: toolId }) as unknown as AutoMeasurementToolResult;
const batch = (runId: string, results: AutoMeasurementToolResult[]): AutoMeasurementBatchResult =>
  ({ runId, createdAtMs: 1, frameSize: { width: 1, height: 1 }, toolCount: 0, measuredCount: 0, okCount: 0, ngCount: 0, warningCount: 0, errorCount: 0, results }) as AutoMeasurementBatchResult;

describe("results", () => {
  test("a merge keeps first-seen order, takes the new identity and recounts", () => {
    const merged = mergeBatch(
      batch("a", [result("t1", "ok"), result("t2", "ng"), result("t3", "measured")]),
      batch("b", [result("t2", "not-supported"), result("t4", "warning")]),
    );
    assert.deepEqual(merged.results.map((r) => `${r.toolId}:${r.status}`), ["t1:ok", "t2:not-supported", "t3:measured", "t4:warning"]);
    assert.deepEqual(
      [merged.runId, merged.toolCount, merged.measuredCount, merged.okCount, merged.ngCount, merged.warningCount, merged.errorCount],
      ["b", 4, 2, 1, 0, 1, 1],
    );
  });

  test("core message patterns are worded in the current language", () => {
    const cases: [string, string][] = [
      ["Candidate points found: 42.", zh("Candidate points found: {count}.", { count: 42 })],
      [
        "Pair found. Left: 12 pts | Right: 9 pts.",
        zh("{summary} {firstLabel}: {firstCount} pts | {secondLabel}: {secondCount} pts.", { summary: zh("Pair found."), firstLabel: zh("Left"), firstCount: 12, secondLabel: zh("Right"), secondCount: 9 }),
      ],
      [
        "Only one edge found. Top: 30 pts | Bottom: 0 pts. Confirm bottom edge.",
        zh("{summary} {firstLabel}: {firstCount} pts | {secondLabel}: {secondCount} pts. Confirm {weakLabel} edge.", {
          summary: zh("Only one edge found."),
          firstLabel: zh("Top"),
          firstCount: 30,
          secondLabel: zh("Bottom"),
          secondCount: 0,
          weakLabel: zh("bottom"),
        }),
      ],
    ];
    for (const [core, worded] of cases) {
      assert.equal(wordedCoreMessage(core, zh), worded);
      assert.notEqual(worded, core);
    }
    assert.equal(wordedCoreMessage("Pair found. Left: 1 pts.", zh), "Pair found. Left: 1 pts.");
  });

  test("repeatability range text", () => {
    const summary = (patch: object) => ({ toolType: "width", range: 0.01234, stdDev: null, widthRange: null, heightRange: null, unit: "mm", ...patch }) as never;
    assert.equal(en(rangeText(summary({}))), "range 0.012 mm · σ 0.000 mm");
    assert.equal(en(rangeText(summary({ range: null }))), "range unavailable");
    assert.equal(en(rangeText(summary({ toolType: "rectangle-width-height", widthRange: 1, heightRange: 2 }))), "width range 1.000 mm · height range 2.000 mm");
    assert.equal(en(rangeText(summary({ toolType: "rectangle-width-height", widthRange: 1, range: 0.5, stdDev: 0.25 }))), "range 0.500 mm · σ 0.250 mm");
  });

  test("run ids fall back to the time without a UUID source", () => {
    assert.equal(newRunId(77, {}), "auto-77");
    assert.equal(newRunId(77, { crypto: { randomUUID: () => "u-1" } }), "u-1");
  });
});

describe("runs", () => {
  const tools = () => {
    const one = withSearchRoi(newTool("width", []), { x: 0, y: 0, width: 9, height: 9 }, 1);
    const two = { ...withSearchRoi(newTool("height", [one]), { x: 0, y: 0, width: 9, height: 9 }, 1), enabled: false };
    return [one, two];
  };

  test("guards in order", async () => {
    const cases: [string, Parameters<typeof station>[0], (c: ReturnType<typeof station>["context"]) => Promise<void>, string][] = [
      ["run selected on a disabled tool", { autoMeasurementTools: tools(), selectedToolId: "auto-tool-2", frameCount: 5 }, (c) => runTools(c, false), "Select an automatic tool first."],
      ["run all without tools", { frameCount: 5 }, (c) => runTools(c, true), "Add and enable at least one automatic tool."],
      ["no frame yet, even when not live", { autoMeasurementTools: tools(), frameCount: 0, frameReady: false }, (c) => runTools(c, true), "Wait for a preview frame before running."],
      ["not live", { autoMeasurementTools: tools(), frameCount: 5, frameReady: false }, (c) => runTools(c, true), "Wait for the resumed live frame before running Auto Measurement."],
      ["edge preview without a Search ROI", { autoMeasurementTools: [newTool("width", [])], selectedToolId: "auto-tool-1", frameCount: 5 }, previewEdge, "Draw a Search ROI before previewing edges."],
      ["repeatability not live", { autoMeasurementTools: tools(), selectedToolId: "auto-tool-1", frameCount: 5, frameReady: false }, runRepeatability, "Wait for the resumed live frame before testing repeatability."],
    ];
    for (const [name, patch, action, message] of cases) {
      const s = station(patch);
      await action(s.context);
      assert.equal(s.gateway.calls.length, 0, name);
      assert.equal(en(s.state().autoMeasureMessage), message, name);
    }
  });

  test("run selected merges and shows the answer's own counts; a late answer is dropped", async () => {
    const s = station({ autoMeasurementTools: tools(), selectedToolId: "auto-tool-1", frameCount: 5, autoResult: mergeBatch(null, batch("a", [result("auto-tool-1", "ng"), result("auto-tool-2", "ok")])) });
    s.gateway.answer("runAutoMeasurement", batch("b", [result("auto-tool-1", "ok")]));
    await runTools(s.context, false);
    assert.deepEqual([s.state().autoResult?.okCount, s.state().autoResult?.toolCount], [2, 2]);
    assert.equal(en(s.state().autoMeasureMessage), "0/0 measured · 0 OK · 0 NG · 0 warning · 0 error.");
    const request = s.gateway.named("runAutoMeasurement")[0]?.args[0] as { tools: { id: string }[] };
    assert.deepEqual(request.tools.map((t) => t.id), ["auto-tool-1"]);
    s.gateway.answer("runAutoMeasurement", () => {
      s.setFingerprint("moved");
      return batch("c", []);
    });
    await runTools(s.context, true);
    assert.equal(s.state().autoResult?.runId, "b");
    assert.equal(s.state().autoMeasurementBusy, false);
  });

  test("a drawn Search ROI creates the pending tool, and otherwise says what to do", () => {
    const s = station();
    searchRoiDrawn(s.context, { x: 1, y: 1, width: 20, height: 30 });
    assert.equal(en(s.state().autoMeasureMessage), "Choose a tool type, then draw its Search ROI.");
    addTool(s.context, "circle-diameter");
    searchRoiDrawn(s.context, { x: 1, y: 1, width: 20, height: 30 });
    assert.equal(en(s.state().autoMeasureMessage), "Auto Measure 1 created with a 20 × 30 px Search ROI.");
    searchRoiDrawn(s.context, { x: 1, y: 1, width: 20, height: 30 });
    assert.equal(en(s.state().autoMeasureMessage), "Select “Redraw Search ROI” before drawing on the image.");
    assert.equal(s.state().autoMeasurementTools.length, 1);
  });

  test("the export names its Recipe and its receipt is offered only for its own result", () => {
    assert.equal(exportRecipeName("  Line  ", "Saved"), "Line");
    assert.equal(exportRecipeName("  ", "Saved"), "Saved");
    assert.equal(exportRecipeName("", undefined), "Ad hoc Auto Measurement");
    const receipt = { runId: "a" } as never;
    assert.equal(currentReceipt(station({ autoExportReceipt: receipt, autoResult: batch("a", []) }).state()), receipt);
    assert.equal(currentReceipt(station({ autoExportReceipt: receipt, autoResult: batch("b", []) }).state()), null);
  });
});
