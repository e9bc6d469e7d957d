import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { ManualMeasurementDefinition, ManualMeasurementMetrics, ManualMeasurementResult } from "../../../src/records";
import {
  CALIBRATION_MISMATCH,
  DEFINITIONS_LOADED,
  GEOMETRY_INVALID,
  NOT_EVALUATED,
  frameGenerationCurrent,
  onMeasurementFrame,
  restorationFailureText,
  restoreDefinitions,
} from "../../../src/workspaces/measure/evidence";
import {
  AUTO_CALIBRATION_CLEARED,
  addMeasurement,
  clearCalibration,
  commitCalibrationDistance,
  deleteMeasurement,
  placePoint,
  refreshCalibrationQuality,
  WAIT_FOR_FRAME,
} from "../../../src/workspaces/measure/handlers";
import {
  clampDistance,
  measurementReportLine,
  measurementSteps,
  measurementSummary,
  metricText,
  nextDefinition,
  typedDefaults,
  typedValid,
  type MeasurementSummaryInputs,
} from "../../../src/workspaces/measure/rules";
import { CommandError, calibrationFixture, deferred, harness, lineDefinition } from "./harness";

function measured(definition: ManualMeasurementDefinition, evidenceId = "evidence-1"): ManualMeasurementResult {
  return {
    measurementId: definition.id,
    label: definition.label,
    geometry: definition.geometry,
    metrics: { type: "line", pixelDistance: 10, lengthMillimeters: 0.5 },
    evidenceId,
    frameSource: "Synthetic camera",
    frameSequence: 1,
    capturedAtMs: 1,
    frameHash: "ff",
  };
}

describe("measure rules", () => {
  test("numbering reuses the smallest free n; labels are the English tool name and n", () => {
    const cases: [string[], ManualMeasurementDefinition["geometry"], string, string][] = [
      [[], { type: "line", point1: { x: 0, y: 0 }, point2: { x: 1, y: 1 } }, "measurement-1", "Line 1"],
      [["measurement-1", "measurement-3"], { type: "rectangle", rect: { x: 0, y: 0, width: 2, height: 2 } }, "measurement-2", "Rectangle 2"],
      [["measurement-1"], { type: "polygon", points: [] }, "measurement-2", "Polygon 2"],
      [["measurement-2"], { type: "angle", pointA: { x: 0, y: 0 }, vertex: { x: 1, y: 0 }, pointC: { x: 1, y: 1 } }, "measurement-1", "Angle 1"],
    ];
    for (const [ids, geometry, id, label] of cases) {
      const made = nextDefinition(ids.map((taken) => ({ ...lineDefinition(9), id: taken })), geometry);
      assert.deepEqual([made.id, made.label], [id, label]);
    }
  });

  test("metric texts", () => {
    const cases: [ManualMeasurementMetrics, string][] = [
      [{ type: "line", pixelDistance: 200, lengthMillimeters: 10 }, "10.00 mm · 200.00 px"],
      [{ type: "rectangle", widthPixels: 0, heightPixels: 0, areaPixelsSquared: 0, widthMillimeters: 3.456, heightMillimeters: 2, areaMillimetersSquared: 6.912 }, "3.46 × 2.00 mm · 6.91 mm²"],
      [{ type: "angle", angleDegrees: 89.96 }, "90.0°"],
      [{ type: "circle", centerX: 0, centerY: 0, radiusPixels: 0, radiusMillimeters: 1.5, diameterMillimeters: 3, circumferenceMillimeters: 0, areaMillimetersSquared: 7.0686 }, "D 3.00 mm · R 1.50 mm · A 7.07 mm²"],
      [{ type: "polygon", pointCount: 3, perimeterPixels: 0, areaPixelsSquared: 0, perimeterMillimeters: 12, areaMillimetersSquared: 6 }, "P 12.00 mm · A 6.00 mm²"],
    ];
    for (const [metrics, text] of cases) assert.equal(metricText(metrics), text);
  });

  test("the known distance clamp", () => {
    const cases: [number, number][] = [
      [10, 10],
      [0, 0.000001],
      [-5, 0.000001],
      [2_000_000, 1_000_000],
      [Number.NaN, 0.000001],
      [Number.POSITIVE_INFINITY, 0.000001],
    ];
    for (const [value, stored] of cases) assert.equal(clampDistance(value), stored, String(value));
  });

  test("typed geometry defaults and validity", () => {
    assert.deepEqual(typedDefaults("angle", 1280, 720), { kind: "points", points: [{ x: 320, y: 180 }, { x: 960, y: 180 }, { x: 640, y: 540 }] });
    assert.deepEqual(typedDefaults("line", 1280, 720), { kind: "points", points: [{ x: 320, y: 180 }, { x: 960, y: 180 }] });
    assert.deepEqual(typedDefaults("polygon", 1280, 720), { kind: "points", points: [{ x: 320, y: 180 }, { x: 960, y: 180 }, { x: 640, y: 540 }] });
    assert.deepEqual(typedDefaults("rectangle", 1280, 720), { kind: "rect", rect: { x: 0, y: 0, width: 320, height: 180 } });
    assert.deepEqual(typedDefaults("rectangle", 3, 2), { kind: "rect", rect: { x: 0, y: 0, width: 1, height: 1 } });
    const cases: [Parameters<typeof typedValid>[0], boolean][] = [
      [{ kind: "rect", rect: { x: 0, y: 0, width: 1280, height: 720 } }, true],
      [{ kind: "rect", rect: { x: 1, y: 0, width: 1280, height: 720 } }, false],
      [{ kind: "rect", rect: { x: 0, y: 0, width: 0, height: 1 } }, false],
      [{ kind: "points", points: [{ x: 1279, y: 719 }] }, true],
      [{ kind: "points", points: [{ x: 1280, y: 0 }] }, false],
      [{ kind: "points", points: [{ x: 1.5, y: 0 }] }, false],
      [{ kind: "points", points: [{ x: -1, y: 0 }] }, false],
    ];
    for (const [entry, valid] of cases) assert.equal(typedValid(entry, 1280, 720), valid, JSON.stringify(entry));
  });

  const summaryInputs = (patch: Partial<MeasurementSummaryInputs>): MeasurementSummaryInputs => ({
    busy: false,
    previewRunning: true,
    results: [],
    definitionCount: 0,
    autoToolCount: 0,
    calibration: null,
    quality: null,
    report: null,
    ...patch,
  });

  test("the dashboard and the steps by priority", () => {
    const one = [measured(lineDefinition(1))];
    const cases: [Partial<MeasurementSummaryInputs>, string, string, string, string[]][] = [
      [{}, "idle", "LIVE PREVIEW", "LIVE", ["LIVE", "OPTIONAL", "CURRENT", "PENDING", "PENDING"]],
      [{ previewRunning: false }, "idle", "PREVIEW STOPPED", "STOPPED", ["STOPPED", "OPTIONAL", "CURRENT", "PENDING", "PENDING"]],
      [{ busy: true }, "analyzing", "MEASURING", "RUNNING", ["LIVE", "OPTIONAL", "RUNNING", "PENDING", "PENDING"]],
      [{ results: one, calibration: calibrationFixture() }, "measured", "MEASURED", "COMPLETE", ["LIVE", "DONE", "DONE", "DONE", "READY"]],
      [{ results: one, report: {} as never }, "measured", "MEASURED", "COMPLETE", ["LIVE", "OPTIONAL", "DONE", "DONE", "DONE"]],
    ];
    for (const [patch, state, label, workflow, steps] of cases) {
      const inputs = summaryInputs(patch);
      const summary = measurementSummary(inputs);
      assert.deepEqual([summary.state, summary.resultLabel, summary.workflowLabel], [state, label, workflow], JSON.stringify(patch));
      assert.deepEqual(measurementSteps(inputs).map((step) => step.status), steps);
    }
    const full = measurementSummary(summaryInputs({ results: one, definitionCount: 1, autoToolCount: 2, calibration: calibrationFixture(), quality: { quality: "check" } as never }));
    assert.equal(full.message, "Line 1 · 0.50 mm · 10.00 px");
    assert.deepEqual(full.metrics.map((metric) => metric.value), [
      "Manual + Auto",
      { source: "{quality} · {scale} mm/px", values: { quality: { source: "CHECK" }, scale: "0.050000" } },
      { source: "{count} result", values: { count: 1 } },
      "Ready to export",
    ]);
    const branches: [number, number, string][] = [
      [1, 0, "Manual"],
      [0, 1, "Auto"],
      [0, 0, "Not configured"],
    ];
    for (const [manual, auto, text] of branches) {
      assert.equal(measurementSummary(summaryInputs({ definitionCount: manual, autoToolCount: auto })).metrics[0]!.value, text);
    }
    assert.deepEqual(measurementSummary(summaryInputs({ calibration: calibrationFixture() })).metrics[1]!.value, {
      source: "{quality} · {scale} mm/px",
      values: { quality: { source: "CALIBRATED" }, scale: "0.050000" },
    });
  });

  test("the report line names the CSV and PDF only when the receipt has them", () => {
    const base = { reportId: "measurement-1-abcd0123", csvPath: null, pdfPath: null } as never;
    assert.equal(measurementReportLine(base), "measurement-1-abcd0123 · evidence JPEG · JSON");
    assert.equal(measurementReportLine({ ...(base as object), csvPath: "a.csv", pdfPath: "a.pdf" } as never), "measurement-1-abcd0123 · evidence JPEG · JSON · CSV · PDF");
  });
});

describe("measuring and calibrating", () => {
  test("a refused first measurement leaves the lists unchanged and frees the evidence", async () => {
    const h = harness({ measureTool: "line" });
    h.answer("evaluateManualMeasurement", new CommandError("measurement_calibration_required", "Calibrate before measuring line dimensions."));
    await placePoint(h.context, { x: 10, y: 10 });
    await placePoint(h.context, { x: 110, y: 10 });
    assert.deepEqual(h.sent(), ["evaluateManualMeasurement"]);
    assert.deepEqual([h.state().measurements, h.state().manualMeasurementResults], [[], []]);
    assert.equal(h.counters.measurementEvidenceId, null);
    assert.equal(h.state().errorLine, "Calibrate before measuring line dimensions.");
    const request = h.calls[0]!.args[0] as { evidenceId: string; definition: ManualMeasurementDefinition };
    assert.equal(request.evidenceId, "evidence-1");
    assert.deepEqual(request.definition, { id: "measurement-1", label: "Line 1", geometry: { type: "line", point1: { x: 10, y: 10 }, point2: { x: 110, y: 10 } } });
  });

  test("without a painted frame a point only asks to wait", async () => {
    const h = harness({ measureTool: "line" }, { latestEvidenceId: null });
    await placePoint(h.context, { x: 1, y: 1 });
    assert.equal(h.state().measurementMessage, WAIT_FOR_FRAME);
    assert.deepEqual(h.state().pendingMeasurementPoints, []);
  });

  test("the first success freezes the evidence; later measurements use it", async () => {
    const h = harness({ measureTool: "rectangle", calibration: calibrationFixture() });
    h.answer("evaluateManualMeasurement", (request: unknown) => {
      const { definition, evidenceId } = (request as { definition: ManualMeasurementDefinition; evidenceId: string });
      return measured(definition, evidenceId);
    });
    await addMeasurement(h.context, { type: "rectangle", rect: { x: 0, y: 0, width: 10, height: 10 } });
    h.counters.latestEvidenceId = "evidence-2";
    await addMeasurement(h.context, { type: "rectangle", rect: { x: 0, y: 0, width: 20, height: 10 } });
    assert.deepEqual(h.calls.map((call) => (call.args[0] as { evidenceId: string }).evidenceId), ["evidence-1", "evidence-1"]);
    assert.deepEqual(h.state().measurements.map((definition) => definition.label), ["Rectangle 1", "Rectangle 2"]);
  });

  test("a calibration answer is dropped when the epoch moved; otherwise it restores the definitions", async () => {
    const held = deferred<unknown>();
    const h = harness({ measureTool: "calibration" });
    h.answer("calibrateMeasurement", () => held.promise);
    await placePoint(h.context, { x: 100, y: 100 });
    const calibrating = placePoint(h.context, { x: 300, y: 100 });
    h.counters.measurementEpoch += 1;
    held.resolve(calibrationFixture());
    await calibrating;
    assert.equal(h.state().calibration, null);
    assert.equal(h.state().measurementBusy, false);

    const ok = harness({ measureTool: "calibration", measurements: [lineDefinition(1)], autoResult: {} as never });
    ok.answer("calibrateMeasurement", calibrationFixture());
    ok.answer("evaluateManualMeasurement", measured(lineDefinition(1)));
    await placePoint(ok.context, { x: 100, y: 100 });
    await placePoint(ok.context, { x: 300, y: 100 });
    assert.deepEqual(ok.sent(), ["calibrateMeasurement", "evaluateManualMeasurement"]);
    assert.deepEqual((ok.calls[0]!.args[0] as { realDistanceMillimeters: number }).realDistanceMillimeters, 10);
    assert.equal(ok.state().autoResult, null);
    assert.equal(ok.counters.measurementEvidenceId, "evidence-1");
    assert.deepEqual(ok.state().measurementMessage, { source: "Calibrated · {scale} mm/px over {pixels} px.", values: { scale: "0.050000", pixels: "200.0" } });
  });

  test("a known distance equal to the calibrated one sends nothing; another one recalibrates", async () => {
    const h = harness({ calibration: calibrationFixture({ realDistanceMillimeters: 10 }) });
    await commitCalibrationDistance(h.context, 10 + Number.EPSILON);
    assert.deepEqual(h.sent(), []);
    assert.deepEqual(h.state().measurementMessage, { source: "Known distance {distance} mm is already applied to the current calibration.", values: { distance: 10 + Number.EPSILON } });
    h.answer("calibrateMeasurement", calibrationFixture({ realDistanceMillimeters: 20, millimetersPerPixel: 0.1 }));
    await commitCalibrationDistance(h.context, 20);
    const request = h.calls[0]!.args[0] as Record<string, unknown>;
    assert.deepEqual([request.point1, request.point2, request.realDistanceMillimeters], [{ x: 100, y: 100 }, { x: 300, y: 100 }, 20]);
    assert.deepEqual(h.state().measurementMessage, {
      source: "Calibration updated to {distance} mm · {scale} mm/px. Existing measurements were recalculated.",
      values: { distance: 20, scale: "0.100000" },
    });
    const noEvidence = harness({ calibration: calibrationFixture() }, { latestEvidenceId: null });
    await commitCalibrationDistance(noEvidence.context, 30);
    assert.equal(noEvidence.state().errorLine, "Wait for the live preview to display a frame before updating the known distance.");
    assert.deepEqual(noEvidence.sent(), []);
  });

  test("clearing the calibration: singular, plural and zero texts, tool back to Calibrate", () => {
    const cases: [number, string][] = [
      [1, "Shared calibration cleared with {count} dependent measurement. Set a new calibration before measuring physical dimensions."],
      [2, "Shared calibration cleared with {count} dependent measurements. Set a new calibration before measuring physical dimensions."],
      [0, "Shared calibration cleared. Set a new calibration before measuring physical dimensions."],
    ];
    for (const [count, text] of cases) {
      const definitions = Array.from({ length: count }, (_, index) => lineDefinition(index + 1));
      const h = harness({ calibration: calibrationFixture(), measurements: definitions, measureTool: "circle" }, { measurementEvidenceId: "evidence-0" });
      const epoch = h.counters.measurementEpoch;
      clearCalibration(h.context);
      const message = h.state().measurementMessage;
      assert.equal(typeof message === "string" ? message : message.source, text);
      assert.equal(h.state().measureTool, "calibration");
      assert.equal(h.state().autoMeasureMessage, AUTO_CALIBRATION_CLEARED);
      assert.equal(h.counters.measurementEpoch, epoch + 1);
      assert.equal(h.counters.measurementEvidenceId, null);
    }
  });

  test("removing the last definition frees the evidence and the pending restoration", () => {
    const h = harness({ measurements: [lineDefinition(1), lineDefinition(2)], restorationFailures: { "measurement-2": GEOMETRY_INVALID } }, { measurementEvidenceId: "e", pendingRestoration: {} });
    deleteMeasurement(h.context, "measurement-2");
    assert.deepEqual(h.state().restorationFailures, {});
    assert.equal(h.counters.measurementEvidenceId, "e");
    assert.equal(h.counters.pendingRestoration, null);
    deleteMeasurement(h.context, "measurement-1");
    assert.equal(h.counters.measurementEvidenceId, null);
  });

  test("an overtaken calibration quality answer is ignored", async () => {
    const first = deferred<unknown>();
    const h = harness({ calibration: calibrationFixture() });
    h.answer("getCalibrationQuality", () => first.promise, { quality: "good" });
    const older = refreshCalibrationQuality(h.context);
    await refreshCalibrationQuality(h.context);
    first.resolve({ quality: "poor" });
    await older;
    assert.deepEqual(h.state().calibrationQuality, { quality: "good" });
  });
});

describe("restoring definitions", () => {
  test("failures are classified by their code", () => {
    const cases: [string | undefined, string][] = [
      ["measurement_calibration_required", CALIBRATION_MISMATCH],
      ["measurement_geometry_invalid", GEOMETRY_INVALID],
      ["calibration_points_too_close", CALIBRATION_MISMATCH],
      ["measurement_point_outside", GEOMETRY_INVALID],
      ["measurement_circle_collinear", NOT_EVALUATED],
      [undefined, NOT_EVALUATED],
    ];
    for (const [code, text] of cases) assert.equal(restorationFailureText(code), text, String(code));
  });

  test("one of three invalid: two restored, one skipped with its text; all failing leaves no evidence frozen", async () => {
    const definitions = [lineDefinition(1), lineDefinition(2), lineDefinition(3)];
    const partial = harness();
    partial.answer("evaluateManualMeasurement", measured(definitions[0]!), new CommandError("measurement_geometry_invalid", "Bad."), measured(definitions[2]!));
    assert.equal(await restoreDefinitions(partial.context, { definitions, calibration: null, frameSize: { width: 1280, height: 720 } }), true);
    assert.deepEqual(partial.state().restorationFailures, { "measurement-2": GEOMETRY_INVALID });
    assert.deepEqual(partial.state().manualMeasurementResults.map((result) => result.measurementId), ["measurement-1", "measurement-3"]);
    assert.deepEqual(partial.state().measurementMessage, {
      source: "Measurements restored: {restored}; could not evaluate: {skipped}. Review each affected item below.",
      values: { restored: 2, skipped: 1 },
    });
    assert.equal(partial.counters.measurementEvidenceId, "evidence-1");

    const none = harness();
    none.answer("evaluateManualMeasurement", new CommandError("measurement_calibration_required", "No."));
    await restoreDefinitions(none.context, { definitions, calibration: null, frameSize: { width: 1280, height: 720 } });
    assert.equal(none.counters.measurementEvidenceId, null);
    assert.equal(Object.keys(none.state().restorationFailures).length, 3);
    assert.deepEqual(none.state().measurements, definitions);
  });

  test("a failed currency test after an answer abandons the whole run", async () => {
    const definitions = [lineDefinition(1), lineDefinition(2)];
    const h = harness({ measurements: [] });
    let current = true;
    h.answer("evaluateManualMeasurement", () => {
      current = false;
      return measured(definitions[0]!);
    });
    const completed = await restoreDefinitions(h.context, { definitions, calibration: null, frameSize: { width: 1280, height: 720 }, isCurrent: () => current });
    assert.equal(completed, false);
    assert.deepEqual(h.sent(), ["evaluateManualMeasurement"]);
    assert.deepEqual(h.state().measurements, []);
  });

  test("before the first frame the run is deferred, then runs on the first painted frame of the generation", async () => {
    const definitions = [lineDefinition(1), lineDefinition(2), lineDefinition(3)];
    const h = harness({}, { latestEvidenceId: null, frameReady: false });
    await restoreDefinitions(h.context, { definitions, calibration: null, frameSize: { width: 1280, height: 720 } });
    assert.equal(h.state().measurementMessage, DEFINITIONS_LOADED);
    assert.deepEqual(h.state().measurements, definitions);
    assert.deepEqual(h.sent(), []);
    h.answer("evaluateManualMeasurement", (request: unknown) => measured((request as { definition: ManualMeasurementDefinition }).definition, "evidence-9"));
    await onMeasurementFrame(h.context, "evidence-9", h.counters.frameGeneration + 1);
    assert.deepEqual(h.sent(), [], "a frame of another generation does not run it");
    h.counters.latestEvidenceId = "evidence-9";
    await onMeasurementFrame(h.context, "evidence-9", h.counters.frameGeneration);
    assert.deepEqual(h.sent(), ["evaluateManualMeasurement", "evaluateManualMeasurement", "evaluateManualMeasurement"]);
    assert.deepEqual(h.state().measurementMessage, { source: "Measurements restored: {count}.", values: { count: 3 } });
    assert.equal(h.state().measurementBusy, false);
    assert.equal(h.counters.pendingRestoration, null);
  });

  test("a deferred run whose epoch moved is dropped", async () => {
    const h = harness({}, { latestEvidenceId: null });
    await restoreDefinitions(h.context, { definitions: [lineDefinition(1)], calibration: null, frameSize: { width: 1280, height: 720 } });
    h.counters.measurementEpoch += 1;
    h.counters.latestEvidenceId = "evidence-2";
    await onMeasurementFrame(h.context, "evidence-2", h.counters.frameGeneration);
    assert.deepEqual(h.sent(), []);
  });

  test("the frame generation check passes while paused on the same evidence", () => {
    const h = harness({}, { previewRunning: false, latestEvidenceId: "e" });
    assert.equal(frameGenerationCurrent(h.counters, 0, "e"), true);
    assert.equal(frameGenerationCurrent(h.counters, 0, "other"), false);
    assert.equal(frameGenerationCurrent(h.counters, 1, "e"), false);
    h.counters.previewRunning = true;
    assert.equal(frameGenerationCurrent(h.counters, 0, "other"), true);
  });
});
