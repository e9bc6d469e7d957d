import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { translate } from "../../../src/i18n/locale";
import { paintPreview, type PaintCanvas, type PaintContext, type PreviewPaintInput } from "../../../src/preview/paint";

type Op = { op: string; args: unknown[]; fillStyle: unknown; strokeStyle: unknown; lineWidth: number; dash: number[]; font: string };

/** A 2-D context that records every drawing call with the state it ran under. */
function recordingContext() {
  const ops: Op[] = [];
  const state = { fillStyle: "#000" as unknown, strokeStyle: "#000" as unknown, lineWidth: 1, dash: [] as number[], font: "10px sans-serif" };
  const stack: (typeof state)[] = [];
  const record = (op: string) => (...args: unknown[]) => {
    ops.push({ op, args, fillStyle: state.fillStyle, strokeStyle: state.strokeStyle, lineWidth: state.lineWidth, dash: [...state.dash], font: state.font });
  };
  const ctx = {
    get fillStyle() {
      return state.fillStyle;
    },
    set fillStyle(v: unknown) {
      state.fillStyle = v;
    },
    get strokeStyle() {
      return state.strokeStyle;
    },
    set strokeStyle(v: unknown) {
      state.strokeStyle = v;
    },
    get lineWidth() {
      return state.lineWidth;
    },
    set lineWidth(v: number) {
      state.lineWidth = v;
    },
    get font() {
      return state.font;
    },
    set font(v: string) {
      state.font = v;
    },
    textAlign: "left",
    textBaseline: "alphabetic",
    setLineDash: (dash: number[]) => {
      state.dash = [...dash];
    },
    save: () => stack.push({ ...state, dash: [...state.dash] }),
    restore: () => Object.assign(state, stack.pop()),
    measureText: (text: string) => ({ width: text.length * 6 }),
    setTransform: record("setTransform"),
    fillRect: record("fillRect"),
    strokeRect: record("strokeRect"),
    fillText: record("fillText"),
    beginPath: record("beginPath"),
    moveTo: record("moveTo"),
    lineTo: record("lineTo"),
    closePath: record("closePath"),
    arc: record("arc"),
    stroke: record("stroke"),
    fill: record("fill"),
    drawImage: record("drawImage"),
  };
  return { ops, ctx: ctx as unknown as PaintContext };
}

function canvas(ctx: PaintContext | null): PaintCanvas & { resized: number } {
  let width = 300;
  let height = 150;
  const c = {
    resized: 0,
    get width() {
      return width;
    },
    set width(v: number) {
      width = v;
      c.resized += 1;
    },
    get height() {
      return height;
    },
    set height(v: number) {
      height = v;
      c.resized += 1;
    },
    getContext: () => ctx,
  };
  return c;
}

const frameSize = { width: 1280, height: 720 };
function input(overrides: Partial<PreviewPaintInput> = {}): PreviewPaintInput {
  return {
    viewport: { width: 640, height: 460 },
    devicePixelRatio: 2,
    frameSize,
    bitmap: null,
    dragRect: null,
    mode: "roi",
    rois: [],
    selectedRoiId: null,
    roiResults: [],
    resultStatus: null,
    calibration: null,
    measurements: [],
    measurementResults: [],
    pendingMeasurementPoints: [],
    autoMeasurementTools: [],
    autoMeasurementResults: [],
    autoMeasurementEdgePreview: null,
    selectedAutoMeasurementToolId: null,
    t: (source, values) => translate("en", source, values),
    ...overrides,
  };
}
const texts = (ops: Op[]) => ops.filter((o) => o.op === "fillText").map((o) => [o.args[0], o.fillStyle]);

describe("paintPreview", () => {
  it("sizes the backing store at the pixel ratio, once, and draws in CSS pixels", () => {
    const { ops, ctx } = recordingContext();
    const c = canvas(ctx);
    const bitmap = {} as CanvasImageSource;
    assert.equal(paintPreview(c, input({ viewport: { width: 640.4, height: 460.2 }, bitmap })), true);
    assert.deepEqual([c.width, c.height], [1281, 920]);
    assert.deepEqual(ops[0]?.args, [2, 0, 0, 2, 0, 0]);
    assert.deepEqual(ops.find((o) => o.op === "fillRect")?.args, [0, 0, 640.4, 460.2]);
    // 640.4 wide at scale 0.5003: the frame is 640.4 × 360.225, centred vertically.
    const draw = ops.find((o) => o.op === "drawImage")!;
    assert.equal(draw.args[0], bitmap);
    assert.ok(Math.abs((draw.args[2] as number) - (460.2 - 360.225) / 2) < 1e-9);
    const resized = c.resized;
    paintPreview(c, input({ viewport: { width: 640.4, height: 460.2 }, bitmap }));
    assert.equal(c.resized, resized, "an unchanged viewport keeps the backing store");
  });

  it("paints nothing and reports no frame without a 2-D context", () => {
    const c = canvas(null);
    assert.equal(paintPreview(c, input({ bitmap: {} as CanvasImageSource })), false);
    assert.deepEqual([c.width, c.height], [300, 150]);
  });

  it("shows the translated placeholder without a usable frame", () => {
    const { ops, ctx } = recordingContext();
    const zh = (source: string, values?: Record<string, unknown>) => translate("zh-CN", source, values);
    assert.equal(paintPreview(canvas(ctx), input({ t: zh })), false);
    assert.deepEqual(texts(ops), [["正在等待第一帧二进制图像…", "#7d919d"]]);
    assert.ok(ops.some((o) => o.op === "fillRect" && o.fillStyle === "#111a20"));
    assert.match(ops.find((o) => o.op === "fillText")!.font, /^500 13px /);
  });

  it("draws ROIs at their displayed rectangle in their decision colour, the selected one emphasised", () => {
    const { ops, ctx } = recordingContext();
    paintPreview(
      canvas(ctx),
      input({
        viewport: { width: 1280, height: 720 },
        rois: [
          { id: "a", name: "Left", rect: { x: 100, y: 100, width: 50, height: 40 } },
          { id: "b", name: "Right", rect: { x: 400, y: 100, width: 50, height: 40 } },
          { id: "c", name: "Sel", rect: { x: 700, y: 300, width: 60, height: 30 } },
        ],
        selectedRoiId: "c",
        roiResults: [
          { roiId: "a", decision: "ok", outOfBounds: false, alignedX: 110, alignedY: 105 },
          { roiId: "b", decision: "ng", outOfBounds: true, alignedX: 999, alignedY: 999 },
          { roiId: "c", decision: "failed", outOfBounds: false, alignedX: 700, alignedY: 300 },
        ],
      }),
    );
    const strokes = ops.filter((o) => o.op === "strokeRect").map((o) => [o.args, o.strokeStyle, o.lineWidth, o.dash]);
    assert.deepEqual(strokes, [
      [[110, 105, 50, 40], "#56d7aa", 1, [4, 3]],
      [[400, 100, 50, 40], "#ff675e", 1, [4, 3]],
      [[700, 300, 60, 30], "#ff675e", 2, []],
    ]);
    assert.deepEqual(texts(ops).slice(1), [
      ["Left", "#56d7aa"],
      ["Right", "#ff675e"],
      ["Sel  60 × 30 px", "#ff675e"],
    ]);
    assert.ok(ops.some((o) => o.op === "fillRect" && o.fillStyle === "rgba(255, 103, 94, 0.1)"));
  });

  const emphasis: Array<[string, Partial<PreviewPaintInput>, string, string]> = [
    ["a drag labelled NEW ROI in the accent colour", { dragRect: { x: 10, y: 20, width: 30, height: 40 } }, "NEW ROI  30 × 40 px", "#5ee5d0"],
    ["a rectangle drag in violet", { mode: "rectangle", dragRect: { x: 10, y: 20, width: 1, height: 1 } }, "RECTANGLE  1 × 1 px", "#d47cff"],
    [
      "a selected ROI without a name, by the result status",
      { rois: [{ id: "x", name: "", rect: { x: 0, y: 0, width: 9, height: 9 } }], selectedRoiId: "x", resultStatus: "ok" },
      "ROI  9 × 9 px",
      "#56d7aa",
    ],
  ];
  for (const [name, overrides, label, colour] of emphasis) {
    it(`emphasises ${name}`, () => {
      const { ops, ctx } = recordingContext();
      paintPreview(canvas(ctx), input({ viewport: { width: 1280, height: 720 }, ...overrides }));
      const last = ops.filter((o) => o.op === "fillText").at(-1)!;
      assert.deepEqual([last.args[0], last.fillStyle], [label, colour]);
      const outline = ops.filter((o) => o.op === "strokeRect").at(-1)!;
      assert.deepEqual(outline.dash, overrides.dragRect ? [6, 4] : []);
      const box = ops.find((o) => o.op === "fillRect" && o.fillStyle === "rgba(7, 13, 17, 0.88)")!;
      assert.ok((box.args[1] as number) >= 6, "the label box stays inside the image top");
      assert.equal(box.args[3], 22);
    });
  }

  it("keeps measurement labels 16px from the top and writes the figures", () => {
    const { ops, ctx } = recordingContext();
    paintPreview(
      canvas(ctx),
      input({
        viewport: { width: 1280, height: 720 },
        calibration: { point1: { x: 10, y: 5 }, point2: { x: 200, y: 5 }, realDistanceMillimeters: 25 },
        measurements: [
          { id: "m1", label: "Gap", geometry: { type: "line", point1: { x: 100, y: 300 }, point2: { x: 200, y: 300 } } },
          { id: "m2", label: "Corner", geometry: { type: "angle", pointA: { x: 0, y: 0 }, vertex: { x: 50, y: 400 }, pointC: { x: 90, y: 0 } } },
        ],
        measurementResults: [{ measurementId: "m1", metrics: { type: "line", lengthMillimeters: 12.345 } }],
      }),
    );
    assert.deepEqual(
      ops.filter((o) => o.op === "fillText").map((o) => o.args).slice(1),
      [
        ["25.00 mm calibration", 17, 16],
        ["12.35 mm", 107, 293],
        ["Corner", 57, 393],
      ],
    );
  });
});
