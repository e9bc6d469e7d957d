import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { fitFrameRect } from "../../../src/preview/geometry";
import {
  interactionModeChanged,
  pointerCancel,
  pointerDown,
  pointerMove,
  pointerUp,
  type DragState,
  type PointerContext,
} from "../../../src/preview/pointer";
import type { InteractionMode } from "../../../src/preview/types";

// A 1280 × 720 frame in a 1280 × 920 viewport: one view pixel per frame pixel, 100px bars above and below.
const frameSize = { width: 1280, height: 720 };
const fit = fitFrameRect({ width: 1280, height: 920 }, frameSize);
const at = (x: number, y: number) => ({ x, y: y + 100 });
const rois = [
  { id: "low", name: "Low", rect: { x: 100, y: 100, width: 200, height: 200 } },
  { id: "top", name: "Top", rect: { x: 150, y: 150, width: 50, height: 50 } },
];

function harness(mode: InteractionMode) {
  const log: string[] = [];
  const context: PointerContext = {
    mode,
    fit,
    frameSize,
    rois,
    capture: (id) => log.push(`capture ${id}`),
    release: (id) => log.push(`release ${id}`),
    callbacks: {
      onInteractionStart: () => log.push("start"),
      onImagePoint: (p) => log.push(`point ${p.x},${p.y}`),
      onRoiSelect: (id) => log.push(`select ${id}`),
      onRoiCreate: (r) => log.push(`create ${r.x},${r.y},${r.width},${r.height}`),
      onRoiCommitted: (r) => log.push(`committed ${r.x},${r.y},${r.width},${r.height}`),
      onMeasurementRect: (r) => log.push(`rect ${r.x},${r.y},${r.width},${r.height}`),
    },
  };
  let drag: DragState | null = null;
  return {
    log,
    context,
    get drag() {
      return drag;
    },
    gesture(from: { x: number; y: number }, to: { x: number; y: number }) {
      drag = pointerDown(drag, context, from, 1);
      drag = pointerMove(drag, to, 1);
      drag = pointerUp(drag, context, to, 1);
      return log;
    },
    press(from: { x: number; y: number }) {
      drag = pointerDown(drag, context, from, 1);
    },
    setMode(next: InteractionMode) {
      context.mode = next;
      drag = interactionModeChanged(drag, context);
    },
    cancel() {
      drag = pointerCancel(drag, context, 1);
    },
  };
}

describe("pointer gestures", () => {
  const cases: Array<[string, InteractionMode, { x: number; y: number }, { x: number; y: number }, string[]]> = [
    ["a click on empty image in roi mode does nothing", "roi", at(600, 500), at(600, 500), ["start", "capture 1", "release 1"]],
    ["a click on an ROI selects the topmost", "roi", at(160, 160), at(160, 160), ["start", "select top"]],
    ["a press on an ROI in roi mode starts no drag even when moved", "roi", at(120, 120), at(600, 600), ["start", "select low"]],
    ["an ROI edge counts as inside", "roi", at(300, 300), at(300, 300), ["start", "select low"]],
    [
      "a drag on empty image in roi mode creates and commits",
      "roi",
      at(600, 400),
      at(700, 450),
      ["start", "capture 1", "release 1", "create 600,400,100,50", "committed 600,400,100,50"],
    ],
    [
      "a drag from an ROI in roi-add mode creates a new ROI",
      "roi-add",
      at(160, 160),
      at(400, 400),
      ["start", "capture 1", "release 1", "create 160,160,240,240", "committed 160,160,240,240"],
    ],
    ["a short drag in roi-add selects the ROI under the press", "roi-add", at(160, 160), at(165, 200), ["start", "capture 1", "release 1", "select top"]],
    ["a 7-pixel-high ROI drag creates nothing", "roi", at(600, 400), at(700, 407), ["start", "capture 1", "release 1"]],
    [
      "an 8 × 8 ROI drag is enough",
      "roi",
      at(600, 400),
      at(608, 408),
      ["start", "capture 1", "release 1", "create 600,400,8,8", "committed 600,400,8,8"],
    ],
    ["a 1 × 1 rectangle is reported", "rectangle", at(600, 400), at(601, 401), ["start", "capture 1", "release 1", "rect 600,400,1,1"]],
    ["a rectangle click reports nothing", "rectangle", at(600, 400), at(600, 400), ["start", "capture 1", "release 1"]],
    ["rectangle mode ignores ROIs under the press", "rectangle", at(160, 160), at(170, 170), ["start", "capture 1", "release 1", "rect 160,160,10,10"]],
    [
      "a drag ending outside the image is clamped to its edge",
      "roi",
      at(1200, 600),
      { x: 1500, y: 915 },
      ["start", "capture 1", "release 1", "create 1200,600,80,120", "committed 1200,600,80,120"],
    ],
    ["a press in the letterbox bar is ignored", "roi", { x: 600, y: 50 }, at(700, 300), []],
    ["point mode reports the pixel on press only", "point", at(1280, 720), at(10, 10), ["start", "point 1279,719"]],
    ["view mode takes no input", "view", at(600, 400), at(700, 500), []],
    ["none mode takes no input", "none", at(600, 400), at(700, 500), []],
  ];
  for (const [name, mode, from, to, expected] of cases) {
    it(name, () => assert.deepEqual(harness(mode).gesture(from, to), expected));
  }

  it("drops a drag when the mode changes during it, releasing the capture", () => {
    const h = harness("roi");
    h.press(at(600, 400));
    h.setMode("rectangle");
    assert.equal(h.drag, null);
    const end = pointerUp(h.drag, h.context, at(700, 500), 1);
    assert.equal(end, null);
    assert.deepEqual(h.log, ["start", "capture 1", "release 1"]);
  });

  it("reports nothing when the mode changed without the change being seen before the release", () => {
    const h = harness("roi");
    h.press(at(600, 400));
    h.context.mode = "roi-add";
    assert.equal(pointerUp(h.drag, h.context, at(700, 500), 1), null);
    assert.deepEqual(h.log, ["start", "capture 1", "release 1"]);
  });

  it("a cancel clears the drag and the press target", () => {
    const h = harness("roi-add");
    h.press(at(160, 160));
    h.cancel();
    assert.equal(h.drag, null);
    assert.equal(pointerUp(h.drag, h.context, at(165, 165), 1), null);
    assert.deepEqual(h.log, ["start", "capture 1", "release 1"]);
  });

  it("ignores the moves and releases of another pointer", () => {
    const h = harness("roi");
    h.press(at(600, 400));
    const drag = h.drag;
    assert.equal(pointerMove(drag, at(900, 600), 2), drag);
    assert.equal(pointerUp(drag, h.context, at(900, 600), 2), drag);
    assert.deepEqual(h.log, ["start", "capture 1"]);
  });

  it("hit tests use the stored rectangle", () => {
    const h = harness("roi");
    h.context.rois = [{ id: "moved", name: "M", rect: { x: 10, y: 10, width: 20, height: 20 } }];
    h.gesture(at(15, 15), at(15, 15));
    assert.deepEqual(h.log, ["start", "select moved"]);
  });
});
