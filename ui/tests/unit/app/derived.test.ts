import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  deriveValues,
  frameSourceBlock,
  frameSourceLabel,
  interactionModeFor,
  paddedFrameCount,
  stageFooterKeys,
  statusCardId,
  topBarMode,
  topBarWorkspaceName,
  type InteractionInputs,
} from "../../../src/app/derived";
import { fingerprintOf, savedRecipeFingerprint } from "../../../src/app/fingerprint";
import { initialRootState, type RootState, type WorkspaceId } from "../../../src/app/state";
import type { CameraRuntimeStatus, RecipeDocument, SystemStatus, WorkflowRunResult } from "../../../src/records";

const system = (frameSource: SystemStatus["frameSource"]): SystemStatus => ({
  appVersion: "1.0.4",
  frameSource,
  frameWidth: 1280,
  frameHeight: 720,
  targetFps: 12,
  transport: "binary-ipc",
});

const camera = (lifecycle: CameraRuntimeStatus["lifecycle"], name?: string): CameraRuntimeStatus => ({
  lifecycle,
  activeCamera: name ? { id: "/dev/video0", name, description: "USB", backend: "v4l2" } : null,
  requestedSize: null,
  requestedFps: null,
  negotiatedSize: null,
  negotiatedFps: null,
  sourceFormat: null,
  sequence: 0,
  lastFrameAtMs: null,
  measuredFps: null,
  lastError: null,
});

function state(patch: Partial<RootState> = {}): RootState {
  return { ...initialRootState("standard"), systemStatus: system("synthetic"), cameraStatus: camera("idle"), ...patch };
}

function fingerprintOfState(s: RootState): string {
  return fingerprintOf({
    name: s.recipeName,
    description: s.recipeDescription,
    notes: s.recipeNotes,
    frameSize: s.systemStatus ? { width: s.systemStatus.frameWidth, height: s.systemStatus.frameHeight } : null,
    rois: s.rois,
    reference: s.reference,
    comparison: s.referenceSettings,
    brightnessRule: s.brightness,
    alignment: s.alignment,
    calibration: s.calibration,
    manualMeasurements: s.measurements,
    autoMeasurementTools: s.autoMeasurementTools,
    reportDefinition: s.reportDefinition,
  });
}

const recipe = (revision: number, name = "Bracket"): RecipeDocument => ({
  schemaVersion: 1,
  recipeId: "recipe-1",
  revision,
  createdAtMs: 1,
  updatedAtMs: 2,
  softwareVersion: "1.0.4",
  draft: {
    name,
    mode: "draft",
    description: "",
    notes: "",
    workflowSteps: ["capture", "report"],
    capture: { enabled: true, requestedResolution: "1280 x 720", frameSize: { width: 1280, height: 720 } },
    inspection: {
      enabled: false,
      rois: [],
      reference: null,
      comparison: { differenceThresholdPercent: 5, pixelThreshold: 30, noiseReductionEnabled: true },
      brightnessRule: null,
      alignment: initialRootState("standard").alignment,
    },
    manualMeasurement: { enabled: false, measurements: [], calibration: null },
    autoMeasurement: { tools: [], selectedToolId: null },
    report: { enabled: true, includePdf: true, includeCsv: true, includeAnnotatedImage: true },
  },
});

const result = (recipeRevision: number, frameSource = "Synthetic camera") =>
  ({ recipeId: "recipe-1", recipeRevision, frameSource }) as unknown as WorkflowRunResult;

describe("the frame source", () => {
  test("label and top-bar block", () => {
    const cases: [SystemStatus["frameSource"] | null, CameraRuntimeStatus | null, string, string, string][] = [
      ["synthetic", camera("idle"), "Synthetic camera", "Synthetic camera", "muted"],
      ["synthetic", camera("error"), "Synthetic camera", "Synthetic fallback · native camera error", "danger"],
      ["native-camera", camera("running", "Bench camera"), "Bench camera", "Bench camera", "accent"],
      ["native-camera", camera("running"), "Native camera", "Native camera", "accent"],
      // An error while the native camera is the source is not the fallback.
      ["native-camera", camera("error"), "Native camera", "Native camera", "accent"],
      [null, null, "Native camera", "Synthetic camera", "muted"],
    ];
    for (const [source, status, label, block, tone] of cases) {
      const sys = source ? system(source) : null;
      assert.equal(frameSourceLabel(sys, status), label, `${source} ${status?.lifecycle}`);
      assert.deepEqual(
        [frameSourceBlock(sys, status).label, frameSourceBlock(sys, status).tone],
        [block, tone],
        `${source} ${status?.lifecycle}`,
      );
    }
  });
});

describe("derived values", () => {
  test("busy flags: token sets, control in flight, and what blocks the toggle or pauses the pull", () => {
    const cases: [Partial<RootState>, { anyBusy: boolean; interactionBusy: boolean; previewPullPaused: boolean; documentBusy: boolean }][] = [
      [{}, { anyBusy: false, interactionBusy: false, previewPullPaused: false, documentBusy: false }],
      [{ projectTokens: ["p-1"] }, { anyBusy: true, interactionBusy: true, previewPullPaused: false, documentBusy: true }],
      [{ recipeTokens: ["r-1", "r-2"] }, { anyBusy: true, interactionBusy: true, previewPullPaused: false, documentBusy: true }],
      [{ workflowTokens: ["w-1"] }, { anyBusy: true, interactionBusy: true, previewPullPaused: false, documentBusy: false }],
      [{ inspectionBusy: true }, { anyBusy: true, interactionBusy: true, previewPullPaused: false, documentBusy: false }],
      [{ controlInFlight: "exposure" }, { anyBusy: true, interactionBusy: true, previewPullPaused: true, documentBusy: false }],
      [{ cameraBusy: true }, { anyBusy: false, interactionBusy: true, previewPullPaused: true, documentBusy: false }],
      [{ previewToggleBusy: true }, { anyBusy: false, interactionBusy: true, previewPullPaused: true, documentBusy: false }],
    ];
    for (const [patch, expected] of cases) {
      const s = state(patch);
      const d = deriveValues(s, fingerprintOfState(s));
      assert.deepEqual(
        { anyBusy: d.anyBusy, interactionBusy: d.interactionBusy, previewPullPaused: d.previewPullPaused, documentBusy: d.documentBusy },
        expected,
        JSON.stringify(patch),
      );
    }
  });

  test("a live frame is ready only while the preview runs", () => {
    for (const [previewRunning, frameReady, ready] of [
      [true, true, true],
      [false, true, false],
      [true, false, false],
    ] as const) {
      const s = state({ previewRunning, frameReady });
      assert.equal(deriveValues(s, fingerprintOfState(s)).currentFrameReady, ready);
    }
  });

  test("recipe dirty, result stale and the top bar's mark in its order", () => {
    const saved = recipe(3);
    const clean = state({ currentRecipe: saved, recipeName: "Bracket" });
    assert.equal(savedRecipeFingerprint(saved), fingerprintOfState(clean));
    const cases: [string, RootState, boolean, boolean, string | null][] = [
      ["nothing loaded", state(), false, false, null],
      ["saved and unchanged", clean, false, false, "revision 3"],
      ["renamed", { ...clean, recipeName: "Bracket 2" }, true, false, "unsaved"],
      ["result of this revision", { ...clean, workflowResult: result(3) }, false, false, "revision 3"],
      ["result of another revision", { ...clean, workflowResult: result(2) }, false, true, "stale"],
      ["result on another source", { ...clean, workflowResult: result(3, "Bench camera") }, false, true, "stale"],
      ["result and unsaved edits", { ...clean, recipeName: "x", workflowResult: result(3) }, true, true, "stale"],
      ["result without a Recipe", state({ workflowResult: result(3) }), false, true, "stale"],
    ];
    for (const [name, s, dirty, stale, mark] of cases) {
      const d = deriveValues(s, fingerprintOfState(s));
      assert.equal(d.recipeDirty, dirty, name);
      assert.equal(d.resultIsStale, stale, name);
      const shown = topBarMode(s, d).mark;
      const text = shown === null ? null : shown.kind === "revision" ? `revision ${shown.revision}` : shown.kind;
      assert.equal(text, mark, name);
    }
  });

  test("the top bar's mode word follows the workspace draft", () => {
    const roi = { id: "r", name: "r", rect: { x: 0, y: 0, width: 9, height: 9 }, isAlignmentRoi: false };
    const line = { id: "m", label: "Line 1", geometry: { type: "line" as const, point1: { x: 0, y: 0 }, point2: { x: 1, y: 1 } } };
    const cases: [Partial<RootState>, string][] = [
      [{}, "DRAFT"],
      [{ rois: [roi] }, "INSPECTION"],
      [{ measurements: [line] }, "MEASUREMENT"],
      [{ rois: [roi], measurements: [line] }, "MIXED"],
      [{ rois: [roi], systemStatus: null }, "DRAFT"],
    ];
    for (const [patch, word] of cases) {
      const s = state(patch);
      assert.equal(topBarMode(s, deriveValues(s, fingerprintOfState(s))).mode, word, JSON.stringify(patch));
    }
  });

  test("the top bar's workspace name", () => {
    const project = { draft: { name: "Line 3" } } as RootState["currentProject"];
    const cases: [WorkspaceId, Partial<RootState>, string][] = [
      ["recipe", {}, "Unsaved recipe"],
      ["recipe", { currentRecipe: recipe(1, "Bracket") }, "Bracket"],
      ["workflow", {}, "No workflow recipe"],
      ["workflow", { currentRecipe: recipe(1, "Bracket") }, "Bracket"],
      ["camera", { currentRecipe: recipe(1, "Bracket") }, "Unsaved workspace"],
      ["measure", { currentProject: project }, "Line 3"],
    ];
    for (const [workspace, patch, name] of cases) {
      assert.equal(topBarWorkspaceName(state({ workspace, ...patch })).text, name, workspace);
    }
  });
});

describe("the stage", () => {
  test("interaction mode, first match", () => {
    const base: InteractionInputs = {
      workspace: "camera",
      activeBatch: false,
      autoMeasureDrawing: false,
      inspectAddingRoi: false,
      measureRectangleTool: false,
    };
    const cases: [Partial<InteractionInputs>, string][] = [
      [{ workspace: "camera" }, "view"],
      [{ workspace: "workflow" }, "none"],
      [{ workspace: "workflow", activeBatch: true }, "none"],
      [{ workspace: "autoMeasure" }, "view"],
      [{ workspace: "autoMeasure", autoMeasureDrawing: true }, "rectangle"],
      [{ workspace: "autoMeasure", autoMeasureDrawing: true, activeBatch: true }, "view"],
      [{ workspace: "inspect" }, "roi"],
      [{ workspace: "inspect", inspectAddingRoi: true }, "roi-add"],
      [{ workspace: "inspect", inspectAddingRoi: true, activeBatch: true }, "view"],
      [{ workspace: "recipe" }, "view"],
      [{ workspace: "project", activeBatch: true }, "view"],
      [{ workspace: "measure" }, "point"],
      [{ workspace: "measure", measureRectangleTool: true }, "rectangle"],
      [{ workspace: "measure", activeBatch: true }, "view"],
    ];
    for (const [patch, mode] of cases) assert.equal(interactionModeFor({ ...base, ...patch }), mode, JSON.stringify(patch));
  });

  test("footer keys per workspace and mode", () => {
    const cases: [WorkspaceId, Parameters<typeof stageFooterKeys>[1], boolean, string[]][] = [
      ["camera", "view", true, ["LIVE Live camera preview", "SPACE Pause / resume"]],
      ["inspect", "roi", true, ["DRAG Define ROI", "SPACE Pause / resume"]],
      ["inspect", "view", true, ["LIVE Define ROI", "SPACE Pause / resume"]],
      ["measure", "point", true, ["CLICK Place point", "LIVE Measurements bind evidence without pausing video"]],
      ["measure", "rectangle", false, ["DRAG Measure rectangle", "STOPPED Resume preview from Camera or Inspect"]],
      ["autoMeasure", "rectangle", true, ["DRAG Define Search ROI", "LIVE Runs use the latest frame"]],
      ["recipe", "view", true, ["LIVE Define ROI"]],
      ["workflow", "none", true, ["RUN Use current frame"]],
    ];
    for (const [workspace, mode, running, keys] of cases) {
      assert.deepEqual(
        stageFooterKeys(workspace, mode, running).map((k) => `${k.cap} ${k.text}`),
        keys,
        `${workspace} ${mode}`,
      );
    }
  });

  test("the frame count has six digits at least", () => {
    assert.deepEqual([0, 7, 123456, 1234567].map(paddedFrameCount), ["000000", "000007", "123456", "1234567"]);
  });

  test("the status card id comes from the English title", () => {
    assert.equal(statusCardId("Camera Status"), "context-dashboard-camera-status");
    assert.equal(statusCardId("Run · Batch (3)"), "context-dashboard-run-batch-3-");
    assert.equal(statusCardId("Recipe  --  Check"), "context-dashboard-recipe-check");
  });
});
