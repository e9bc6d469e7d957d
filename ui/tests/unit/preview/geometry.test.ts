import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  displayedRoiRect,
  fitFrameRect,
  framePointToView,
  frameRectToView,
  pointInRect,
  viewDragToFrameRect,
  viewPointToFrame,
} from "../../../src/preview/geometry";

const frame = { width: 1280, height: 720 };
// A 1000 × 1000 viewport letterboxes the frame: scale 0.78125, 1000 × 562.5 at y 218.75.
const fit = fitFrameRect({ width: 1000, height: 1000 }, frame);

describe("fitFrameRect", () => {
  const cases: Array<[string, { width: number; height: number }, { width: number; height: number }, object]> = [
    ["tall viewport", { width: 1000, height: 1000 }, frame, { x: 0, y: 218.75, width: 1000, height: 562.5 }],
    ["wide viewport", { width: 2000, height: 720 }, frame, { x: 360, y: 0, width: 1280, height: 720 }],
    ["exact", { width: 640, height: 360 }, frame, { x: 0, y: 0, width: 640, height: 360 }],
    ["zero viewport", { width: 0, height: 500 }, frame, { x: 0, y: 0, width: 0, height: 0 }],
    ["zero frame", { width: 500, height: 500 }, { width: 0, height: 720 }, { x: 0, y: 0, width: 0, height: 0 }],
    ["negative", { width: -5, height: 500 }, frame, { x: 0, y: 0, width: 0, height: 0 }],
  ];
  for (const [name, viewport, size, expected] of cases) {
    it(name, () => assert.deepEqual(fitFrameRect(viewport, size), expected));
  }
});

describe("frame to view", () => {
  it("maps points and rectangles by the fit", () => {
    assert.deepEqual(framePointToView({ x: 640, y: 360 }, fit, frame), { x: 500, y: 500 });
    assert.deepEqual(frameRectToView({ x: 128, y: 72, width: 256, height: 144 }, fit, frame), {
      x: 100,
      y: 275,
      width: 200,
      height: 112.5,
    });
  });
});

describe("viewPointToFrame", () => {
  const cases: Array<[string, { x: number; y: number }, { x: number; y: number }]> = [
    ["the top-left corner", { x: 0, y: 218.75 }, { x: 0, y: 0 }],
    ["the right edge maps to W − 1", { x: 1000, y: 500 }, { x: 1279, y: 360 }],
    ["the bottom edge maps to H − 1", { x: 500, y: 781.25 }, { x: 640, y: 719 }],
    ["a point in the letterbox above clamps to row 0", { x: 10, y: 5 }, { x: 12, y: 0 }],
    ["a point beyond every edge clamps to the last pixel", { x: 5000, y: 5000 }, { x: 1279, y: 719 }],
    ["fractions floor", { x: 0.78, y: 219.5 }, { x: 0, y: 0 }],
    ["just past a pixel boundary", { x: 0.79, y: 219.54 }, { x: 1, y: 1 }],
  ];
  for (const [name, point, expected] of cases) {
    it(name, () => assert.deepEqual(viewPointToFrame(point, fit, frame), expected));
  }
});

describe("viewDragToFrameRect", () => {
  const cases: Array<[string, { x: number; y: number }, { x: number; y: number }, object]> = [
    ["a drag in either direction", { x: 200, y: 400 }, { x: 100, y: 300 }, { x: 128, y: 104, width: 128, height: 128 }],
    ["floors the smaller, ceils the larger side", { x: 0.5, y: 219 }, { x: 1.6, y: 220.6 }, { x: 0, y: 0, width: 3, height: 3 }],
    ["clamps a drag ending outside the image", { x: 900, y: 700 }, { x: 1500, y: 1000 }, { x: 1152, y: 616, width: 128, height: 104 }],
    ["a click is empty", { x: 300, y: 400 }, { x: 300, y: 400 }, { x: 384, y: 232, width: 0, height: 0 }],
    ["a drag wholly in the letterbox is empty at the edge", { x: 100, y: 10 }, { x: 300, y: 100 }, { x: 128, y: 0, width: 256, height: 0 }],
  ];
  for (const [name, a, b, expected] of cases) {
    it(name, () => assert.deepEqual(viewDragToFrameRect(a, b, fit, frame), expected));
  }
});

describe("hit tests and displayed ROIs", () => {
  it("includes the edges", () => {
    const rect = { x: 10, y: 10, width: 5, height: 5 };
    assert.equal(pointInRect({ x: 10, y: 10 }, rect), true);
    assert.equal(pointInRect({ x: 15, y: 15 }, rect), true);
    assert.equal(pointInRect({ x: 16, y: 15 }, rect), false);
    assert.equal(pointInRect({ x: 9, y: 12 }, rect), false);
  });
  const roi = { id: "a", name: "A", rect: { x: 10, y: 20, width: 30, height: 40 } };
  const cases: Array<[string, object[], object]> = [
    ["no result", [], roi.rect],
    ["an aligned result", [{ roiId: "a", decision: "ok", outOfBounds: false, alignedX: 12, alignedY: 25 }], { x: 12, y: 25, width: 30, height: 40 }],
    ["an out-of-bounds result", [{ roiId: "a", decision: "failed", outOfBounds: true, alignedX: 12, alignedY: 25 }], roi.rect],
    ["a negative aligned x", [{ roiId: "a", decision: "ok", outOfBounds: false, alignedX: -1, alignedY: 25 }], roi.rect],
    ["another ROI's result", [{ roiId: "b", decision: "ok", outOfBounds: false, alignedX: 0, alignedY: 0 }], roi.rect],
    ["aligned to the origin", [{ roiId: "a", decision: "ok", outOfBounds: false, alignedX: 0, alignedY: 0 }], { x: 0, y: 0, width: 30, height: 40 }],
  ];
  for (const [name, results, expected] of cases) {
    it(`displays ${name}`, () => assert.deepEqual(displayedRoiRect(roi, results as never), expected));
  }
});
