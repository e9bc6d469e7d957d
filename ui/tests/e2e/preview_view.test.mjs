// PreviewView on the test-only page: painting at device-pixel ratio 2, a
// stale frame replaced by the placeholder, and pointer drags turned into
// frame rectangles.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startBridge, startBrowser } from "./bridge.mjs";
import { routeTestPage, watchPolicy } from "./test_page.mjs";

let bridge;
let browser;
let context;
let page;
let violations;

const TIMEOUT = { timeout: 60_000 };

before(async () => {
  bridge = await startBridge();
  browser = await startBrowser();
  // The stage is 640 × 400 CSS pixels; a 1280 × 720 frame fits at 640 × 360 from y 20.
  context = await browser.newContext({ viewport: { width: 900, height: 600 }, deviceScaleFactor: 2, locale: "en-US" });
  violations = await watchPolicy(context);
  const url = await routeTestPage(context, bridge.origin);
  page = await context.newPage();
  await page.goto(url);
  await waitForFrames(1);
}, TIMEOUT);

after(async () => {
  await browser?.close();
  await bridge?.stop();
});

function frames() {
  return page.evaluate(() => window.__previewPage.events.filter((e) => e.type === "frame"));
}

async function waitForFrames(count) {
  await page.waitForFunction(
    (n) => window.__previewPage.events.filter((e) => e.type === "frame").length >= n,
    count,
    { timeout: 20_000 },
  );
}

/** The colour of the backing store at a CSS-pixel point of the canvas. */
function pixel(x, y) {
  return page.evaluate(
    ([px, py]) => {
      const canvas = document.querySelector("canvas");
      const ratio = canvas.width / canvas.getBoundingClientRect().width;
      const [r, g, b] = canvas.getContext("2d").getImageData(Math.round(px * ratio), Math.round(py * ratio), 1, 1).data;
      return { r, g, b };
    },
    [x, y],
  );
}

const near = (actual, expected, slack = 24) =>
  Math.abs(actual.r - expected.r) <= slack && Math.abs(actual.g - expected.g) <= slack && Math.abs(actual.b - expected.b) <= slack;

async function events(run) {
  await page.evaluate(() => window.__previewPage.events.splice(0));
  await run();
  return page.evaluate(() => window.__previewPage.events.filter((e) => e.type !== "frame" && e.type !== "error"));
}

async function mouseTo(x, y) {
  const point = await page.evaluate(([fx, fy]) => window.__previewPage.frameToClient(fx, fy), [x, y]);
  await page.mouse.move(point.x, point.y);
}

describe("painting", () => {
  test("paints the frame at device-pixel ratio 2 into a backing store of the stage's size", TIMEOUT, async () => {
    const canvas = await page.evaluate(() => {
      const element = document.querySelector("canvas");
      return {
        width: element.width,
        height: element.height,
        label: element.getAttribute("aria-label"),
        counts: [
          element.dataset.inspectionRoiCount,
          element.dataset.calibrationCount,
          element.dataset.manualMeasurementCount,
          element.dataset.autoSearchRoiCount,
          element.dataset.pendingMeasurementPointCount,
        ],
        live: document.querySelector(".preview-view__live")?.textContent,
      };
    });
    assert.deepEqual(canvas, {
      width: 1280,
      height: 800,
      label: "Inspection preview. Drag to define a region of interest.",
      counts: ["0", "0", "0", "0", "0"],
      live: "LIVE",
    });
    assert.ok(near(await pixel(320, 200), { r: 255, g: 0, b: 0 }), "the red frame fills the fit rectangle");
    assert.ok(near(await pixel(320, 10), { r: 5, g: 9, b: 12 }, 2), "the letterbox bar is the stage colour");
    const reported = await frames();
    assert.ok(reported.every((frame) => /^[0-9a-f]{32}$/.test(frame.evidenceId) && frame.generation === 0));
    assert.equal(new Set(reported.map((frame) => frame.evidenceId)).size, reported.length, "each frame is reported once");
  });

  test("replaces a stale frame by the placeholder until a current frame arrives", TIMEOUT, async () => {
    await page.evaluate(() => {
      window.__previewPage.hold();
      window.__previewPage.setColour("#0000ff");
      window.__previewPage.events.splice(0);
      window.__previewPage.set({ frameGeneration: 1, pullGeneration: 1 });
    });
    await page.waitForFunction(() => window.__previewPage.getFrameCalls > 0);
    assert.ok(near(await pixel(20, 40), { r: 0x11, g: 0x1a, b: 0x20 }, 2), "the placeholder fills the fit rectangle");
    assert.deepEqual(await frames(), [], "nothing is reported while the pull is held");
    await page.evaluate(() => window.__previewPage.release());
    await waitForFrames(1);
    const reported = await frames();
    assert.ok(reported.length >= 1 && reported.every((frame) => frame.generation === 1), JSON.stringify(reported));
    await page.waitForFunction(() => {
      const canvas = document.querySelector("canvas");
      const [r, , b] = canvas.getContext("2d").getImageData(640, 400, 1, 1).data;
      return b > 200 && r < 40;
    });
  });

  test("keeps the displayed frame while paused, without reporting it again", TIMEOUT, async () => {
    await page.evaluate(() => window.__previewPage.set({ running: false }));
    await page.waitForFunction(() => document.querySelector(".preview-view__live")?.textContent === "PAUSED");
    await page.evaluate(() => window.__previewPage.events.splice(0));
    await page.evaluate(() => window.__previewPage.set({ tick: 1 }));
    assert.ok(near(await pixel(320, 200), { r: 0, g: 0, b: 255 }));
    assert.deepEqual(await frames(), []);
    await page.evaluate(() => window.__previewPage.set({ running: true }));
  });
});

describe("pointer input", () => {
  test("a drag in roi mode creates and commits the frame rectangle", TIMEOUT, async () => {
    const seen = await events(async () => {
      await mouseTo(100, 100);
      await page.mouse.down();
      await mouseTo(200, 180);
      await mouseTo(300, 250);
      await page.mouse.up();
    });
    const rect = { x: 100, y: 100, width: 200, height: 150 };
    assert.deepEqual(seen, [{ type: "start" }, { type: "create", ...rect }, { type: "committed", ...rect }]);
  });

  test("a drag ending outside the image is clamped to its edge", TIMEOUT, async () => {
    const seen = await events(async () => {
      await mouseTo(1200, 600);
      await page.mouse.down();
      await page.mouse.move(700, 470);
      await page.mouse.up();
    });
    const rect = { x: 1200, y: 600, width: 80, height: 120 };
    assert.deepEqual(seen, [{ type: "start" }, { type: "create", ...rect }, { type: "committed", ...rect }]);
  });

  test("a press in the letterbox bar is ignored; a click on an ROI selects it", TIMEOUT, async () => {
    await page.evaluate(() =>
      window.__previewPage.set({ rois: [{ id: "r1", name: "Left", rect: { x: 100, y: 100, width: 200, height: 150 } }] }),
    );
    const seen = await events(async () => {
      await page.mouse.click(300, 10);
      await mouseTo(150, 150);
      await page.mouse.down();
      await page.mouse.up();
    });
    assert.deepEqual(seen, [{ type: "start" }, { type: "select", roiId: "r1" }]);
  });

  test("a 1 × 1 rectangle is reported and a point on the last column maps to W − 1", TIMEOUT, async () => {
    await page.evaluate(() => window.__previewPage.set({ interactionMode: "rectangle", rois: [] }));
    const rect = await events(async () => {
      await mouseTo(100, 100);
      await page.mouse.down();
      await mouseTo(101, 101);
      await page.mouse.up();
    });
    assert.deepEqual(rect, [{ type: "start" }, { type: "rect", x: 100, y: 100, width: 1, height: 1 }]);
    await page.evaluate(() => window.__previewPage.set({ interactionMode: "point" }));
    const point = await events(async () => {
      await mouseTo(1279.9, 0);
      await page.mouse.down();
      await page.mouse.up();
    });
    assert.deepEqual(point, [{ type: "start" }, { type: "point", x: 1279, y: 0 }]);
    await page.evaluate(() => window.__previewPage.set({ interactionMode: "roi" }));
  });

  test("no policy violation", () => {
    assert.deepEqual(violations, []);
  });
});

describe("in Simplified Chinese", () => {
  test("the canvas label and the live word are translated", TIMEOUT, async () => {
    const zh = await browser.newContext({ viewport: { width: 900, height: 600 }, locale: "zh-CN" });
    try {
      const zhViolations = await watchPolicy(zh);
      const zhPage = await zh.newPage();
      await zhPage.goto(await routeTestPage(zh, bridge.origin));
      await zhPage.waitForFunction(() => window.__previewPage?.events.some((e) => e.type === "frame"));
      const shown = await zhPage.evaluate(() => {
        const t = (source) => window.__previewPage.translate("zh-CN", source);
        return {
          lang: document.documentElement.lang,
          label: document.querySelector("canvas").getAttribute("aria-label"),
          expectedLabel: t("Inspection preview. Drag to define a region of interest."),
          live: document.querySelector(".preview-view__live").textContent,
          expectedLive: t("LIVE"),
        };
      });
      assert.equal(shown.lang, "zh-CN");
      assert.equal(shown.label, shown.expectedLabel);
      assert.notEqual(shown.label, "Inspection preview. Drag to define a region of interest.");
      assert.equal(shown.live, shown.expectedLive);
      assert.deepEqual(zhViolations, []);
    } finally {
      await zh.close();
    }
  });
});
