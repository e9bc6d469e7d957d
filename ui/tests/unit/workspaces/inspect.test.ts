import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { DEFAULT_ALIGNMENT } from "../../../src/app/state";
import type { NamedRoi, ReferenceAsset, ReferenceInspectionResult, ReferenceRoiInspectionResult } from "../../../src/records";
import {
  addRoi,
  captureReference,
  changeAlignment,
  deleteSelectedRoi,
  exportInspectionReport,
  resetSelectedRoi,
  runInspection,
  setAlignmentEnabled,
  setAlignmentRoi,
  updateSelectedRoi,
} from "../../../src/workspaces/inspect/handlers";
import {
  clampAlignmentChange,
  defaultRoiRect,
  exportProjectName,
  inspectionSteps,
  inspectionSummary,
  isValidRect,
  nextRoi,
  resultDetails,
  roiCountBadge,
  runInspectionDisabled,
  type InspectionSummaryInputs,
} from "../../../src/workspaces/inspect/rules";
import { CommandError, deferred, harness, syntheticStatus } from "./harness";

const rect = { x: 10, y: 10, width: 50, height: 40 };
const named = (n: number, patch: Partial<NamedRoi> = {}): NamedRoi => ({ id: `roi-${n}`, name: `Inspection ROI ${n}`, rect: { ...rect, x: n * 60 }, isAlignmentRoi: false, ...patch });

function reference(rois: NamedRoi[] = [named(1)]): ReferenceAsset {
  return {
    id: "ref-1",
    createdAtMs: 1,
    cameraName: "Synthetic camera",
    requestedResolution: "1280 x 720",
    frameSize: { width: 1280, height: 720 },
    rawImageRelativePath: "references/ref-1.jpg",
    rawImageSha256: "00ff",
    annotatedImageRelativePath: null,
    metadataRelativePath: "references/ref-1.json",
    rois,
  };
}

function roiResult(id: string, decision: "ok" | "ng" | "failed", differencePercent: number, failureReason: string | null = null): ReferenceRoiInspectionResult {
  return {
    roiId: id,
    roiName: id,
    roi: rect,
    alignedX: 10,
    alignedY: 10,
    localOffsetX: 0,
    localOffsetY: 0,
    localMatchScore: null,
    localRefinementStatus: "disabled",
    differencePercent,
    thresholdPercent: 5,
    differencePixels: 0,
    totalPixels: 100,
    outOfBounds: false,
    failureReason,
    decision,
  };
}

function result(decision: "ok" | "ng" | "failed", rois: ReferenceRoiInspectionResult[], patch: Partial<ReferenceInspectionResult> = {}): ReferenceInspectionResult {
  return {
    evidenceContextId: "ctx-1",
    referenceId: "ref-1",
    frameSize: { width: 1280, height: 720 },
    decision,
    differencePercent: 1.5,
    differencePixels: 0,
    inspectedPixels: 0,
    roiCount: rois.length,
    ngCount: rois.filter((roi) => roi.decision === "ng").length,
    failedCount: rois.filter((roi) => roi.decision === "failed").length,
    comparison: { differenceThresholdPercent: 4, pixelThreshold: 30, noiseReductionEnabled: true },
    alignmentStatus: "disabled",
    alignmentOffsetX: 0,
    alignmentOffsetY: 0,
    alignmentScore: null,
    roiResults: rois,
    message: "Inspection message.",
    ...patch,
  };
}

describe("ROI rules", () => {
  test("numbers are the smallest free n, so they are reused", () => {
    const cases: [string[], string][] = [
      [[], "roi-1"],
      [["roi-1", "roi-2"], "roi-3"],
      [["roi-2"], "roi-1"],
      [["roi-1", "roi-3"], "roi-2"],
    ];
    for (const [ids, expected] of cases) {
      const made = nextRoi(ids.map((id) => ({ ...named(1), id })), rect);
      assert.equal(made.id, expected);
      assert.equal(made.name, `Inspection ROI ${expected.slice(4)}`);
      assert.equal(made.isAlignmentRoi, false);
    }
  });

  test("the default rectangle: the synthetic place where it fits, else centred", () => {
    const cases: [number, number, boolean, { x: number; y: number; width: number; height: number }][] = [
      [1280, 720, true, { x: 740, y: 285, width: 180, height: 140 }],
      [920, 425, true, { x: 740, y: 285, width: 180, height: 140 }],
      [640, 480, true, { x: 230, y: 173, width: 179, height: 134 }],
      [1280, 720, false, { x: 461, y: 259, width: 358, height: 201 }],
      [20, 10, false, { x: 6, y: 1, width: 8, height: 8 }],
      [5, 5, false, { x: 0, y: 0, width: 5, height: 5 }],
    ];
    for (const [w, h, synthetic, expected] of cases) assert.deepEqual(defaultRoiRect(w, h, synthetic), expected, `${w}x${h} ${synthetic}`);
  });

  test("alignment clamps: search rounded into 10..1000, local into 0..50, scores into 0..1", () => {
    const cases: [Partial<typeof DEFAULT_ALIGNMENT>, Partial<typeof DEFAULT_ALIGNMENT>][] = [
      [{ maximumSearchRangePixels: 5 }, { maximumSearchRangePixels: 10 }],
      [{ maximumSearchRangePixels: 2000 }, { maximumSearchRangePixels: 1000 }],
      [{ maximumSearchRangePixels: 150.6 }, { maximumSearchRangePixels: 151 }],
      [{ localSearchRangePixels: 0.8 }, { localSearchRangePixels: 1 }],
      [{ localSearchRangePixels: -3 }, { localSearchRangePixels: 0 }],
      [{ localSearchRangePixels: 51 }, { localSearchRangePixels: 50 }],
      [{ minimumScore: 1.4 }, { minimumScore: 1 }],
      [{ minimumLocalMatchScore: -0.2 }, { minimumLocalMatchScore: 0 }],
      [{ minimumScore: Number.NaN }, { minimumScore: 0.7 }],
      [{ localRefinementEnabled: false }, { localRefinementEnabled: false }],
    ];
    for (const [change, expected] of cases) assert.deepEqual(clampAlignmentChange(change, DEFAULT_ALIGNMENT), expected, JSON.stringify(change));
  });

  test("coordinate validity: whole numbers inside the frame with a positive size", () => {
    const cases: [{ x: number; y: number; width: number; height: number }, boolean][] = [
      [{ x: 0, y: 0, width: 1280, height: 720 }, true],
      [{ x: 1, y: 0, width: 1280, height: 720 }, false],
      [{ x: 0, y: 0, width: 0, height: 10 }, false],
      [{ x: -1, y: 0, width: 10, height: 10 }, false],
      [{ x: 0.5, y: 0, width: 10, height: 10 }, false],
      [{ x: 0, y: Number.NaN, width: 10, height: 10 }, false],
      [{ x: 1270, y: 710, width: 10, height: 10 }, true],
    ];
    for (const [candidate, valid] of cases) assert.equal(isValidRect(candidate, 1280, 720), valid, JSON.stringify(candidate));
  });

  test("the count badge", () => {
    assert.deepEqual(roiCountBadge(1), { source: "{count} ROI", values: { count: 1 } });
    assert.deepEqual(roiCountBadge(2), { source: "{count} ROIS", values: { count: 2 } });
    assert.deepEqual(roiCountBadge(0), { source: "{count} ROIS", values: { count: 0 } });
  });
});

describe("ROI editing", () => {
  test("deleting selects the ROI now at the same place, else the last, else none", () => {
    const three = [named(1), named(2), named(3)];
    const cases: [NamedRoi[], string, string | null][] = [
      [three, "roi-2", "roi-3"],
      [three, "roi-3", "roi-2"],
      [three, "roi-1", "roi-2"],
      [[named(1)], "roi-1", null],
    ];
    for (const [rois, selected, expected] of cases) {
      const h = harness({ rois, selectedRoiId: selected });
      deleteSelectedRoi(h.context);
      assert.equal(h.state().selectedRoiId, expected, selected);
      assert.equal(h.state().rois.length, rois.length - 1);
    }
  });

  test("deleting the alignment ROI disables alignment; any ROI change drops the reference and both results", () => {
    const h = harness({
      rois: [named(1, { isAlignmentRoi: true }), named(2)],
      selectedRoiId: "roi-1",
      alignment: { ...DEFAULT_ALIGNMENT, enabled: true, alignmentRoiId: "roi-1" },
      reference: reference(),
      referenceResult: result("ok", []),
      brightnessResult: {} as never,
    });
    const generation = h.counters.setupGeneration;
    deleteSelectedRoi(h.context);
    assert.deepEqual([h.state().alignment.enabled, h.state().alignment.alignmentRoiId], [false, null]);
    assert.equal(h.state().reference, null);
    assert.equal(h.state().referenceResult, null);
    assert.equal(h.state().brightnessResult, null);
    assert.equal(h.state().stageMessage, "ROI changed. The previous reference was cleared; capture a new reference.");
    assert.equal(h.counters.setupGeneration, generation + 1);
  });

  test("adding reuses numbers; updating a vanished selection appends; Reset selected uses the default rectangle", () => {
    const h = harness({ rois: [named(2)], selectedRoiId: null, inspectAddingRoi: true, systemStatus: syntheticStatus({ frameWidth: 640, frameHeight: 480 }) });
    addRoi(h.context, rect);
    assert.deepEqual(h.state().rois.map((roi) => roi.id), ["roi-2", "roi-1"]);
    assert.equal(h.state().selectedRoiId, "roi-1");
    assert.equal(h.state().inspectAddingRoi, false);
    resetSelectedRoi(h.context);
    assert.deepEqual(h.state().rois[1]!.rect, { x: 230, y: 173, width: 179, height: 134 });
    h.context.update({ selectedRoiId: "roi-9" });
    updateSelectedRoi(h.context, rect);
    assert.deepEqual(h.state().rois.map((roi) => roi.id), ["roi-2", "roi-1", "roi-3"]);
    assert.equal(h.state().selectedRoiId, "roi-3");
  });

  test("enabling alignment picks the current alignment ROI, else the selected, else the first", () => {
    const cases: [string | null, string | null, string][] = [
      ["roi-2", "roi-3", "roi-2"],
      ["roi-9", "roi-3", "roi-3"],
      [null, null, "roi-1"],
    ];
    for (const [current, selected, expected] of cases) {
      const h = harness({ rois: [named(1), named(2), named(3)], selectedRoiId: selected, alignment: { ...DEFAULT_ALIGNMENT, alignmentRoiId: current }, referenceResult: result("ok", []) });
      setAlignmentEnabled(h.context, true);
      assert.equal(h.state().alignment.alignmentRoiId, expected);
      assert.equal(h.state().alignment.enabled, true);
      assert.deepEqual(h.state().rois.filter((roi) => roi.isAlignmentRoi).map((roi) => roi.id), [expected]);
      assert.equal(h.state().referenceResult, null);
    }
    const h = harness({ rois: [named(1), named(2)] });
    const generation = h.counters.setupGeneration;
    setAlignmentRoi(h.context, "roi-2");
    assert.equal(h.counters.setupGeneration, generation + 1);
    changeAlignment(h.context, { maximumSearchRangePixels: 5 });
    assert.equal(h.state().alignment.maximumSearchRangePixels, 10);
  });
});

describe("capture, inspection and export", () => {
  test("capture guards go to the error line; the request names the camera and the resolution", async () => {
    const noFrame = harness({ rois: [named(1)] }, { frameReady: false });
    await captureReference(noFrame.context);
    assert.equal(noFrame.state().errorLine, "Wait for the resumed live frame before capturing a reference.");
    const noRoi = harness();
    await captureReference(noRoi.context);
    assert.equal(noRoi.state().errorLine, "Draw at least one inspection ROI before capturing a reference.");
    assert.deepEqual([...noFrame.sent(), ...noRoi.sent()], []);
    const h = harness({ rois: [named(1)] });
    h.answer("captureReference", reference());
    await captureReference(h.context);
    assert.deepEqual(h.calls[0]!.args[0], { cameraName: "Synthetic camera", requestedResolution: "1280 x 720", rois: [named(1)] });
    assert.deepEqual(h.state().stageMessage, { source: "Reference captured · {id} · {width} × {height}", values: { id: "ref-1", width: 1280, height: 720 } });
  });

  test("a capture answered after an ROI moved is discarded with its text; a late failure shows nothing", async () => {
    for (const fails of [false, true]) {
      const h = harness({ rois: [named(1)], selectedRoiId: "roi-1" });
      const held = deferred<ReferenceAsset>();
      h.answer("captureReference", () => held.promise);
      const capture = captureReference(h.context);
      updateSelectedRoi(h.context, { x: 0, y: 0, width: 30, height: 30 });
      h.context.update({ stageMessage: null });
      if (fails) held.reject(new CommandError("reference_capture_failed", "Failed."));
      else held.resolve(reference());
      await capture;
      assert.equal(h.state().reference, null);
      assert.equal(h.state().errorLine, null);
      assert.equal(
        h.state().stageMessage,
        fails ? null : "Reference capture finished for an older configuration and was discarded. Capture again.",
      );
      assert.equal(h.state().inspectionBusy, false);
    }
  });

  test("inspection sends the reference as received; a failure clears both results", async () => {
    const received = { ...reference(), extraCoreKey: "kept" } as ReferenceAsset;
    const h = harness({ rois: [named(1)], selectedRoiId: "roi-1", reference: received, brightnessResult: {} as never, referenceResult: result("ok", []) });
    h.answer("inspectReference", new CommandError("inspection_failed", "No."));
    await runInspection(h.context);
    const request = h.calls[0]!.args[0] as { reference: ReferenceAsset };
    assert.equal(request.reference, received);
    assert.equal(h.state().referenceResult, null);
    assert.equal(h.state().brightnessResult, null);
    assert.equal(h.state().errorLine, "No.");
    const guard = harness({ rois: [named(1)] });
    await runInspection(guard.context);
    assert.equal(guard.state().stageMessage, "Capture a Reference before running the primary Inspection workflow.");
  });

  test("Run inspection's disabled rule", () => {
    const cases: [boolean, boolean, string | null, boolean, boolean][] = [
      [false, true, "roi-1", true, false],
      [true, true, "roi-1", true, true],
      [false, false, "roi-1", true, true],
      [false, true, null, true, true],
      [false, true, "roi-1", false, true],
    ];
    for (const [busy, ready, selected, hasReference, disabled] of cases) {
      assert.equal(runInspectionDisabled(busy, ready, selected, hasReference ? reference() : null), disabled);
    }
  });

  test("the export names the Project, else the Recipe, else the field, else Unsaved Project", async () => {
    const cases: [string | undefined, string | undefined, string, string][] = [
      ["P", "R", "F", "P"],
      [undefined, "R", "F", "R"],
      [undefined, undefined, "  F  ", "F"],
      [undefined, undefined, "   ", "Unsaved Project"],
    ];
    for (const [project, recipe, field, expected] of cases) assert.equal(exportProjectName(project, recipe, field), expected);
    const h = harness({ reference: reference(), referenceResult: result("ok", [roiResult("roi-1", "ok", 1)]) });
    h.answer("exportInspectionReport", { reportId: "inspection-1-abcdef01", outputFolder: "/out/inspection-1-abcdef01" });
    await exportInspectionReport(h.context);
    const request = h.calls[0]!.args[0] as Record<string, unknown>;
    assert.equal(request.projectName, "Unsaved Project");
    assert.equal(request.frameSource, "Synthetic camera");
    assert.equal(request.result, h.state().referenceResult);
    assert.deepEqual([request.includePdf, request.includeCsv, request.includeAnnotatedImage], [true, true, true]);
    assert.deepEqual(h.state().stageMessage, { source: "Inspection report saved · {path}", values: { path: "/out/inspection-1-abcdef01" } });
  });
});

describe("result details, dashboard and steps", () => {
  test("the highest difference skips failed ROIs and is a dash when the decision failed", () => {
    const cases: [ReferenceInspectionResult | null, string, string, number, string | null][] = [
      [null, "—", "5.00", 0, null],
      [result("ng", [roiResult("a", "ok", 2), roiResult("b", "ng", 6), roiResult("c", "failed", 99, "Aligned ROI is out of image bounds.")]), "6.00", "4.00", 75, "Aligned ROI is out of image bounds."],
      [result("ok", [roiResult("a", "ok", 20)]), "20.00", "4.00", 100, null],
      [result("failed", [roiResult("a", "failed", 0, null)], { message: "Alignment failed." }), "—", "4.00", 0, "Alignment failed."],
    ];
    for (const [candidate, highest, threshold, bar, failure] of cases) {
      assert.deepEqual(resultDetails(candidate, 5), { highest, threshold, barPercent: bar, failure });
    }
  });

  const inputs = (patch: Partial<InspectionSummaryInputs>): InspectionSummaryInputs => ({
    busy: false,
    roiCount: 0,
    alignment: DEFAULT_ALIGNMENT,
    reference: null,
    result: null,
    report: null,
    ...patch,
  });

  test("the dashboard by priority", () => {
    const ng = result("ng", [roiResult("a", "ng", 9), roiResult("b", "ok", 1)]);
    const cases: [string, Partial<InspectionSummaryInputs>, string, string, string, string][] = [
      ["idle", {}, "idle", "WAITING", "Draw at least one ROI before running inspection.", "NEEDS SETUP"],
      ["roi ready", { roiCount: 2 }, "ready", "ROI READY", "ROI ready. Capture a Reference before running Inspection.", "NEEDS REFERENCE"],
      ["reference", { roiCount: 2, reference: reference() }, "ready", "READY", "Reference captured. Ready to compare the current frame.", "READY"],
      ["busy", { roiCount: 2, reference: reference(), busy: true }, "analyzing", "ANALYZING", "Inspecting the current frame…", "RUNNING"],
      ["ng", { roiCount: 2, reference: reference(), result: ng }, "ng", "NG", "{ngCount} of {count} ROI results exceed the difference threshold.", "COMPLETE"],
    ];
    for (const [name, patch, state, label, message, workflow] of cases) {
      const summary = inspectionSummary(inputs(patch));
      assert.equal(summary.state, name === "ng" ? "ng" : state, name);
      assert.equal(summary.resultLabel, label, name);
      assert.equal(typeof summary.message === "string" ? summary.message : summary.message.source, message, name);
      assert.equal(summary.workflowLabel, workflow, name);
    }
    const done = inspectionSummary(inputs({ roiCount: 2, reference: reference([named(1), named(2)]), result: ng }));
    assert.deepEqual(done.metrics.map((metric) => metric.value), [
      "2",
      { source: "Captured ({count} ROI)", values: { count: 2 } },
      "Disabled",
      { source: "Complete · {decision} · {ok}/{count} ROI OK", values: { decision: { source: "NG" }, ok: 1, count: 2 } },
    ]);
    assert.equal(inspectionSummary(inputs({ busy: true, result: ng })).activityLabel, "UPDATING");
  });

  test("the alignment metric and the five steps", () => {
    const on = { ...DEFAULT_ALIGNMENT, enabled: true, alignmentRoiId: "roi-1" };
    const success = result("ok", [roiResult("a", "ok", 1)], { alignmentStatus: "success", alignmentOffsetX: 3, alignmentOffsetY: -2 });
    const failedAlignment = result("failed", [roiResult("a", "failed", 0)], { alignmentStatus: "failed" });
    const cases: [Partial<InspectionSummaryInputs>, unknown, string[]][] = [
      [{}, "Disabled", ["CURRENT", "CURRENT", "OPTIONAL", "PENDING", "PENDING"]],
      [{ roiCount: 1, alignment: { ...on, alignmentRoiId: null } }, "Not configured", ["DONE", "CURRENT", "WARNING", "PENDING", "PENDING"]],
      [{ roiCount: 1, alignment: on, reference: reference() }, "Ready", ["DONE", "DONE", "READY", "CURRENT", "PENDING"]],
      [{ roiCount: 1, alignment: on, reference: reference(), busy: true }, "Ready", ["DONE", "DONE", "READY", "RUNNING", "PENDING"]],
      [{ roiCount: 1, alignment: on, reference: reference(), result: success }, { source: "Success · {x}, {y} px", values: { x: "+3", y: "-2" } }, ["DONE", "DONE", "DONE", "OK", "READY"]],
      [{ roiCount: 1, alignment: on, reference: reference(), result: failedAlignment, report: {} as never }, { source: "failed" }, ["DONE", "DONE", "WARNING", "FAILED", "DONE"]],
    ];
    for (const [patch, alignment, steps] of cases) {
      const all = inputs(patch);
      assert.deepEqual(inspectionSummary(all).metrics[2]!.value, alignment, JSON.stringify(steps));
      assert.deepEqual(inspectionSteps(all).map((step) => step.status), steps);
    }
    assert.deepEqual(inspectionSteps(inputs({})).map((step) => step.label), ["ROI Setup", "Reference", "Alignment", "Inspect", "Report"]);
  });
});
