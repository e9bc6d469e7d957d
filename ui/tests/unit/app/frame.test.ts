import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { startBoot } from "../../../src/app/boot";
import { initialCounters, invalidateFrames, type FrameCounters } from "../../../src/app/counters";
import { enterPatch, escapePatch, leavePatch } from "../../../src/app/navigation";
import {
  PAUSED_WITH_FRAME_MESSAGE,
  PREVIEW_STOPPED_MESSAGE,
  RESUMED_MESSAGE,
  spaceTogglesPreview,
  togglePreview,
  WAITING_FOR_FRAME_MESSAGE,
  type TogglePatch,
} from "../../../src/app/previewToggle";
import { initialRootState, type RootState } from "../../../src/app/state";
import { renderMessage, translate } from "../../../src/i18n";
import type { PreviewStatus } from "../../../src/records";

function counters(patch: Partial<FrameCounters> = {}): FrameCounters {
  return { ...initialCounters(), ...patch };
}

describe("invalidateFrames", () => {
  test("raises the three generations and resets by its two flags", () => {
    const cases: [boolean, boolean | undefined, { live: string | null; ready: boolean; evidence: string | null }][] = [
      [true, undefined, { live: null, ready: false, evidence: null }],
      [true, false, { live: null, ready: false, evidence: "m" }],
      [false, undefined, { live: "e", ready: true, evidence: "m" }],
      [false, true, { live: "e", ready: true, evidence: null }],
    ];
    for (const [live, measurement, expected] of cases) {
      const c = counters({ latestEvidenceId: "e", frameReady: true, measurementEvidenceId: "m", pendingRestoration: {} });
      const effects = invalidateFrames(c, live, measurement);
      assert.deepEqual([c.setupGeneration, c.pullGeneration, c.frameGeneration], [1, 1, 1]);
      assert.deepEqual(effects.generations, { frameGeneration: 1, pullGeneration: 1 });
      assert.deepEqual(
        { live: c.latestEvidenceId, ready: c.frameReady, evidence: c.measurementEvidenceId },
        expected,
        `${live} ${measurement}`,
      );
      assert.equal(c.pendingRestoration === null, expected.evidence === null);
      assert.equal(effects.clearFrameReady, live);
    }
  });
});

describe("the preview toggle", () => {
  function harness(answer: () => Promise<PreviewStatus>, c: FrameCounters, busy = false) {
    const patches: TogglePatch[] = [];
    const sent: boolean[] = [];
    const published: unknown[] = [];
    const run = togglePreview({
      counters: c,
      interactionBusy: () => busy,
      setPreviewRunning: (running) => {
        sent.push(running);
        return answer();
      },
      update: (patch) => patches.push(patch),
      publishGenerations: (copies) => published.push(copies),
    });
    return { run, patches, sent, published, merged: () => Object.assign({}, ...patches) as TogglePatch };
  }

  test("pausing raises only the setup and pull generations and keeps the image and its evidence", async () => {
    const c = counters({ latestEvidenceId: "abc", frameReady: true });
    const h = harness(async () => ({ running: false, lastSequence: 9 }), c);
    assert.equal(await h.run, true);
    assert.deepEqual(h.sent, [false]);
    assert.deepEqual([c.setupGeneration, c.pullGeneration, c.frameGeneration], [1, 1, 0]);
    assert.equal(c.latestEvidenceId, "abc");
    assert.equal(c.frameReady, true);
    assert.equal(c.previewRunning, false);
    assert.deepEqual(h.patches[0], { previewToggleBusy: true, errorLine: null });
    assert.deepEqual(h.merged(), {
      previewToggleBusy: false,
      errorLine: null,
      previewRunning: false,
      measurementMessage: PAUSED_WITH_FRAME_MESSAGE,
    });
  });

  test("pausing without a frame on screen says it waits for one", async () => {
    const h = harness(async () => ({ running: false, lastSequence: 0 }), counters());
    await h.run;
    assert.equal(h.merged().measurementMessage, WAITING_FOR_FRAME_MESSAGE);
  });

  test("resuming invalidates the live frame but keeps the measurement evidence", async () => {
    const c = counters({ previewRunning: false, latestEvidenceId: "abc", frameReady: true, measurementEvidenceId: "m" });
    const h = harness(async () => ({ running: true, lastSequence: 3 }), c);
    await h.run;
    assert.deepEqual(h.sent, [true]);
    assert.deepEqual([c.setupGeneration, c.pullGeneration, c.frameGeneration], [1, 1, 1]);
    assert.equal(c.latestEvidenceId, null);
    assert.equal(c.frameReady, false);
    assert.equal(c.measurementEvidenceId, "m");
    assert.deepEqual(h.published, [{ frameGeneration: 1, pullGeneration: 1 }]);
    assert.equal(h.merged().frameReady, false);
    assert.equal(h.merged().previewRunning, true);
    assert.equal(h.merged().measurementMessage, RESUMED_MESSAGE);
  });

  test("a failed resume words the error and says the preview is stopped; a failed pause only the error", async () => {
    const failure = { code: "camera_failed", message: "The camera stopped.", recoverable: true };
    for (const [running, message] of [
      [false, PREVIEW_STOPPED_MESSAGE],
      [true, undefined],
    ] as const) {
      const c = counters({ previewRunning: running });
      const h = harness(async () => {
        throw failure;
      }, c);
      await h.run;
      assert.equal(c.previewRunning, running);
      const merged = h.merged();
      assert.equal(merged.errorLine, "The camera stopped.");
      assert.equal(merged.measurementMessage, message);
      assert.equal(merged.previewToggleBusy, false);
    }
  });

  test("nothing happens while the interaction is busy", async () => {
    const c = counters();
    const h = harness(async () => ({ running: false, lastSequence: 0 }), c, true);
    assert.equal(await h.run, false);
    assert.deepEqual([h.sent, h.patches, c.setupGeneration], [[], [], 0]);
  });

  test("the Space key by its code, in Camera and Inspect, never from a control", () => {
    const el = (tagName: string) => ({ tagName });
    const cases: [string, unknown, string, boolean, boolean][] = [
      ["Space", el("DIV"), "camera", false, true],
      ["Space", el("CANVAS"), "inspect", false, true],
      ["Space", el("BODY"), "inspect", false, true],
      ["Space", el("INPUT"), "camera", false, false],
      ["Space", el("textarea"), "camera", false, false],
      ["Space", el("BUTTON"), "camera", false, false],
      ["Space", el("SELECT"), "inspect", false, false],
      ["Space", el("DIV"), "measure", false, false],
      ["Space", el("DIV"), "workflow", false, false],
      ["Space", el("DIV"), "camera", true, false],
      ["KeyP", el("DIV"), "camera", false, false],
    ];
    for (const [code, target, workspace, busy, toggles] of cases) {
      assert.equal(spaceTogglesPreview({ code, target }, workspace, busy), toggles, `${code} ${JSON.stringify(target)} ${workspace} ${busy}`);
    }
  });
});

describe("workspace switching", () => {
  const t = (source: string, values?: Record<string, unknown>) => translate("en", source, values);

  function state(patch: Partial<RootState>): RootState {
    return { ...initialRootState("standard"), ...patch };
  }

  test("entering Measure clears its points and words the active tool's instruction, or that the preview is stopped", () => {
    const point = { x: 1, y: 2 };
    const cases: [Partial<RootState>, string][] = [
      [{ measureTool: "calibration" }, "Live preview stays active. Click two points spanning the known physical distance."],
      [{ measureTool: "angle" }, "Live preview stays active. Click point A, the vertex, then point C."],
      [{ measureTool: "line", previewRunning: false }, PREVIEW_STOPPED_MESSAGE],
    ];
    for (const [patch, text] of cases) {
      const entered = enterPatch("measure", state({ ...patch, pendingMeasurementPoints: [point] }));
      assert.deepEqual(entered.pendingMeasurementPoints, []);
      assert.equal(renderMessage(t, entered.measurementMessage!), text);
    }
  });

  test("entering Auto Measure words what to do next", () => {
    const cases: [Partial<RootState>, string][] = [
      [{ pendingToolType: "width", selectedToolId: "t" }, "Drag one Search ROI to create the pending tool."],
      [{ selectedToolId: "t" }, "Run the current setup, or choose Redraw Search ROI to change its search area."],
      [{}, "Choose a tool type, then drag its Search ROI to create it."],
    ];
    for (const [patch, text] of cases) assert.equal(enterPatch("autoMeasure", state(patch)).autoMeasureMessage, text);
  });

  test("leaving a workspace cancels its pending pointer input; Escape cancels with its message", () => {
    assert.deepEqual(leavePatch("inspect"), { inspectAddingRoi: false });
    assert.deepEqual(leavePatch("measure"), { pendingMeasurementPoints: [] });
    assert.deepEqual(leavePatch("autoMeasure"), { pendingToolType: null, redrawingToolId: null });
    assert.deepEqual(leavePatch("camera"), {});
    assert.deepEqual(escapePatch(state({ workspace: "inspect", inspectAddingRoi: true })), {
      inspectAddingRoi: false,
      stageMessage: "Inspection ROI add mode cancelled.",
    });
    assert.equal(escapePatch(state({ workspace: "inspect" })), null);
    assert.equal(escapePatch(state({ workspace: "camera" })), null);
    assert.deepEqual(escapePatch(state({ workspace: "autoMeasure", redrawingToolId: "t" })), {
      pendingToolType: null,
      redrawingToolId: null,
      autoMeasureMessage: "Search ROI editing cancelled.",
    });
    assert.deepEqual(escapePatch(state({ workspace: "measure", pendingMeasurementPoints: [{ x: 1, y: 1 }] })), {
      pendingMeasurementPoints: [],
      measurementMessage: "Measurement input cancelled.",
    });
  });
});

describe("boot", () => {
  function deferred<T>() {
    let resolve!: (value: T) => void;
    let reject!: (error: unknown) => void;
    const promise = new Promise<T>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  }
  const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

  test("asks both statuses together and stores them only when both answered", async () => {
    const system = deferred<never>();
    const camera = deferred<never>();
    const asked: string[] = [];
    const seen: unknown[] = [];
    startBoot(
      {
        getSystemStatus: () => (asked.push("system"), system.promise),
        getCameraStatus: () => (asked.push("camera"), camera.promise),
      },
      { onReady: (s, c) => seen.push(["ready", s, c]), onError: (e) => seen.push(["error", e]) },
    );
    assert.deepEqual(asked, ["system", "camera"]);
    system.resolve("S" as never);
    await tick();
    assert.deepEqual(seen, []);
    camera.resolve("C" as never);
    await tick();
    assert.deepEqual(seen, [["ready", "S", "C"]]);
  });

  test("a failure of either is reported once, and answers after the end are ignored", async () => {
    const seen: unknown[] = [];
    const outcome = { onReady: () => seen.push("ready"), onError: (e: unknown) => seen.push(e) };
    startBoot({ getSystemStatus: async () => "S" as never, getCameraStatus: async () => Promise.reject("no camera") }, outcome);
    await tick();
    assert.deepEqual(seen, ["no camera"]);

    const late = deferred<never>();
    const stop = startBoot({ getSystemStatus: () => late.promise, getCameraStatus: () => late.promise }, outcome);
    stop();
    late.resolve("S" as never);
    await tick();
    assert.deepEqual(seen, ["no camera"]);
  });
});

describe("operation tokens", () => {
  test("overlapping operations keep the set busy until the last one ends; an unknown token changes nothing", async () => {
    const { freshToken, withToken, withoutToken } = await import("../../../src/app/tokens");
    const first = freshToken("recipeTokens");
    const second = freshToken("recipeTokens");
    assert.notEqual(first, second);
    let held: readonly string[] = [];
    held = withToken(withToken(held, first), second);
    assert.deepEqual(held, [first, second]);
    held = withoutToken(held, first);
    assert.equal(held.length > 0, true);
    const unchanged = withoutToken(held, "recipeTokens-unknown");
    assert.equal(unchanged, held);
    held = withoutToken(held, second);
    assert.deepEqual(held, []);
    assert.equal(withToken(withToken([], first), first).length, 1);
  });
});
