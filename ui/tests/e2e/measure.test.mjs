// The Measure workspace through the bridge and the real core on the synthetic
// source, in English and in Simplified Chinese: a refused line before the
// calibration, a two-click calibration, a line, a rectangle, a circle and a
// typed polygon with their metric texts, a new known distance, the export and
// its folder, and clearing; entering Measure with the preview paused resumes
// it once; a known distance equal to the calibrated one sends nothing; and a
// calibration with a line on the scripted camera's frames.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  LOCALES,
  PATTERN_CAMERA,
  answersOf,
  chooseTool,
  clickFramePoint,
  dragFrameRect,
  expectText,
  gotoWorkspace,
  listBridgeFolder,
  requestsOf,
  screenshot,
  studioFixture,
  untranslatedTexts,
  waitForFrameCount,
  waitUntil,
  withOpenStudio,
} from "./studio.mjs";

const TIMEOUT = { timeout: 90_000 };
const FRAME = { width: 1280, height: 720 };
let bridge;
let cameraBridge;
let browser;
studioFixture(TIMEOUT, [{}, { fakeCamera: PATTERN_CAMERA }], (started, [synthetic, camera]) => {
  browser = started;
  bridge = synthetic;
  cameraBridge = camera;
});

function withStudio(name, locale, body, on = bridge) {
  return withOpenStudio(browser, on, name, { locale }, body);
}

const text = (page, selector) => page.locator(selector).innerText();

for (const locale of LOCALES) {
  const t = (source, values) => expectText(locale, source, values);
  describe(`Measure in ${locale}`, () => {
    test("calibrate, measure four shapes, change the known distance, export and clear", TIMEOUT, async () => {
      await withStudio("measure", locale, async (session) => {
        const { page } = session;
        await gotoWorkspace(session, "Measure workspace");
        await waitForFrameCount(page, 2);
        const list = () => page.locator("[data-testid=measurement-list] [data-measurement-id]");

        // A line before any calibration is refused by the core; nothing is added.
        await chooseTool(session, "Line");
        await clickFramePoint(page, FRAME, { x: 100, y: 400 });
        await clickFramePoint(page, FRAME, { x: 500, y: 400 });
        const [refused] = await answersOf(session, "evaluate_manual_measurement", 1);
        assert.equal(refused.error, "app");
        assert.equal(refused.body.code, "measurement_calibration_required");
        await page.locator("[data-testid=measurement-message]", { hasText: await t(refused.body.message) }).waitFor();
        assert.equal(await list().count(), 0);

        // Two clicks calibrate over the known distance (10 mm over 200 px).
        await chooseTool(session, "Calibration");
        await clickFramePoint(page, FRAME, { x: 100, y: 100 });
        await clickFramePoint(page, FRAME, { x: 300, y: 100 });
        const [calibration] = await answersOf(session, "calibrate_measurement", 1);
        const request = requestsOf(session, "calibrate_measurement")[0].args.request;
        // The evidence frozen by the refused line was freed: the calibration takes the latest frame.
        assert.notEqual(request.evidenceId, requestsOf(session, "evaluate_manual_measurement")[0].args.request.evidenceId);
        assert.equal(request.realDistanceMillimeters, 10);
        const scale = 10 / Math.hypot(request.point2.x - request.point1.x, request.point2.y - request.point1.y);
        assert.ok(Math.abs(calibration.body.millimetersPerPixel - scale) < 1e-9);
        await page.locator("[data-testid=calibration-scale]", { hasText: `${scale.toFixed(6)} mm/px` }).waitFor();

        await chooseTool(session, "Line");
        await clickFramePoint(page, FRAME, { x: 100, y: 400 });
        await clickFramePoint(page, FRAME, { x: 500, y: 400 });
        await waitUntil(async () => (await list().count()) === 1, "the line");
        await chooseTool(session, "Rectangle");
        await dragFrameRect(page, FRAME, { x: 800, y: 100, width: 200, height: 100 });
        await waitUntil(async () => (await list().count()) === 2, "the rectangle");
        await chooseTool(session, "Circle");
        for (const point of [{ x: 640, y: 300 }, { x: 740, y: 400 }, { x: 640, y: 500 }]) await clickFramePoint(page, FRAME, point);
        await waitUntil(async () => (await list().count()) === 3, "the circle");
        await chooseTool(session, "Polygon");
        await page.getByRole("button", { name: await t("Measure from coordinates"), exact: true }).click();
        await waitUntil(async () => (await list().count()) === 4, "the typed polygon");
        const labels = await list().evaluateAll((rows) => rows.map((row) => row.querySelector(".ws-row-head span").textContent));
        assert.deepEqual(labels, ["Line 1", "Rectangle 2", "Circle 3", "Polygon 4"]);
        const metrics = await list().evaluateAll((rows) => rows.map((row) => row.querySelector("[data-testid=measurement-metrics]").textContent));
        assert.match(metrics[0], /^\d+\.\d\d mm · \d+\.\d\d px$/);
        assert.match(metrics[1], /^\d+\.\d\d × \d+\.\d\d mm · \d+\.\d\d mm²$/);
        assert.match(metrics[2], /^D \d+\.\d\d mm · R \d+\.\d\d mm · A \d+\.\d\d mm²$/);
        assert.match(metrics[3], /^P \d+\.\d\d mm · A \d+\.\d\d mm²$/);
        const lineBefore = Number(metrics[0].split(" ")[0]);

        // The same known distance sends nothing; a new one recalculates every measurement.
        const calibrations = requestsOf(session, "calibrate_measurement").length;
        await page.fill("[data-testid=known-distance]", "10");
        await page.press("[data-testid=known-distance]", "Enter");
        assert.equal(requestsOf(session, "calibrate_measurement").length, calibrations);
        await page.fill("[data-testid=known-distance]", "20");
        await page.press("[data-testid=known-distance]", "Enter");
        await answersOf(session, "calibrate_measurement", calibrations + 1);
        await waitUntil(async () => Number((await list().first().locator("[data-testid=measurement-metrics]").textContent()).split(" ")[0]) !== lineBefore, "the recalculated line");
        const lineAfter = Number((await list().first().locator("[data-testid=measurement-metrics]").textContent()).split(" ")[0]);
        assert.ok(Math.abs(lineAfter - 2 * lineBefore) < 0.02, `${lineAfter} is twice ${lineBefore}`);
        await screenshot(session, "measure", "calibrated");
        if (locale === "zh-CN") assert.deepEqual(await untranslatedTexts(page), []);

        await page.getByRole("button", { name: await t("Export JSON / CSV / PDF"), exact: true }).click();
        await page.locator("[data-testid=measurement-report-line]").waitFor();
        const receipt = requestsOf(session, "export_manual_measurement_report")[0].answer.body;
        assert.match(receipt.reportId, /^measurement-\d+-[0-9a-f]{8}$/);
        assert.ok(receipt.outputFolder.startsWith(`${bridge.root}/Pictures/ORVANEL Studio/`), receipt.outputFolder);
        const folder = await listBridgeFolder(bridge, receipt.outputFolder.slice(bridge.root.length + 1));
        for (const key of ["resultJsonPath", "currentRawImagePath", "annotatedImagePath", "csvPath", "pdfPath"]) {
          assert.ok(receipt[key], `the receipt names ${key}`);
          assert.ok(folder.includes(receipt[key].split("/").at(-1)), `${key} is in the folder`);
        }
        assert.equal(
          await text(page, "[data-testid=measurement-report-line]"),
          `${receipt.reportId} · evidence JPEG · JSON · CSV · PDF`,
        );

        await page.getByRole("button", { name: await t("Clear calibration and measurements"), exact: true }).click();
        assert.equal(
          await text(page, "[data-testid=measurement-message]"),
          await t("Shared calibration cleared with {count} dependent measurements. Set a new calibration before measuring physical dimensions.", { count: 4 }),
        );
        const calibrate = page.getByRole("button", { name: await t("{tool} tool", { tool: await t("Calibration") }), exact: true });
        assert.equal(await calibrate.getAttribute("aria-pressed"), "true");
        assert.equal(await list().count(), 0);
      });
    });
  });
}

describe("Measure entry", () => {
  test("entering Measure with the preview paused resumes it once", TIMEOUT, async () => {
    const locale = "en";
    const t = (source) => expectText(locale, source);
    await withStudio("measure", locale, async (session) => {
      const { page } = session;
      await waitForFrameCount(page, 1);
      await page.getByRole("button", { name: await t("Pause preview"), exact: true }).click();
      await page.getByRole("button", { name: await t("Resume preview"), exact: true }).waitFor();
      await gotoWorkspace(session, "Measure workspace");
      await waitUntil(() => requestsOf(session, "set_preview_running").length === 2, "the automatic resume");
      assert.deepEqual(requestsOf(session, "set_preview_running").map((entry) => entry.args), [{ running: false }, { running: true }]);
      await waitUntil(() => requestsOf(session, "set_preview_running")[1].answer, "the resume answer");
      // Paused again in Measure, the preview stays paused until Measure is left and entered again.
      await page.keyboard.press("Escape");
      const frames = requestsOf(session, "get_preview_frame").length;
      await waitUntil(() => requestsOf(session, "get_preview_frame").length >= frames + 3, "frames after the resume");
      assert.equal(requestsOf(session, "set_preview_running").length, 2, "only once per visit");
    });
  });
});

describe("Measure on the scripted camera", () => {
  test("a calibration and a line on the camera's frames, with the metric text from the clicked pixels", TIMEOUT, async () => {
    const locale = "en";
    const t = (source, values) => expectText(locale, source, values);
    await withStudio(
      "measure-camera",
      locale,
      async (session) => {
        const { page } = session;
        await page.getByRole("button", { name: await t("Discover"), exact: true }).click();
        await page.locator("[data-testid=camera-message]", { hasText: await t("Cameras ready: {cameraCount} · Formats: {formatCount}.", { cameraCount: 1, formatCount: 1 }) }).waitFor();
        await page.getByRole("button", { name: await t("Connect"), exact: true }).click();
        await page.locator("[data-testid=camera-badge]", { hasText: await t("RUNNING") }).waitFor();
        await gotoWorkspace(session, "Measure workspace");
        await waitForFrameCount(page, 2);

        // The bright bar's straight edges, 12.5 mm apart, calibrate; a line spans the mid-grey patch.
        await page.fill("[data-testid=known-distance]", "12.5");
        await page.press("[data-testid=known-distance]", "Tab");
        await chooseTool(session, "Calibration");
        const clicked = [{ x: 128, y: 612 }, { x: 1152, y: 612 }];
        for (const point of clicked) await clickFramePoint(page, FRAME, point);
        const [calibration] = await answersOf(session, "calibrate_measurement", 1);
        assert.equal(calibration.error, null, JSON.stringify(calibration.body));
        const request = requestsOf(session, "calibrate_measurement")[0].args.request;
        assert.equal(request.realDistanceMillimeters, 12.5);
        [request.point1, request.point2].forEach((point, index) => {
          assert.ok(Math.hypot(point.x - clicked[index].x, point.y - clicked[index].y) <= 1.5, `${JSON.stringify(point)} is the clicked pixel`);
        });
        const pixels = Math.hypot(request.point2.x - request.point1.x, request.point2.y - request.point1.y);
        const scale = 12.5 / pixels;
        assert.ok(Math.abs(calibration.body.millimetersPerPixel - scale) < 1e-9);
        assert.deepEqual(calibration.body.frameSize, FRAME);
        await page.locator("[data-testid=calibration-scale]", { hasText: `${scale.toFixed(6)} mm/px` }).waitFor();

        await chooseTool(session, "Line");
        for (const point of [{ x: 128, y: 450 }, { x: 512, y: 450 }]) await clickFramePoint(page, FRAME, point);
        const [line] = await answersOf(session, "evaluate_manual_measurement", 1);
        assert.equal(line.error, null, JSON.stringify(line.body));
        const geometry = requestsOf(session, "evaluate_manual_measurement")[0].args.request.definition.geometry;
        const linePixels = Math.hypot(geometry.point2.x - geometry.point1.x, geometry.point2.y - geometry.point1.y);
        const row = page.locator("[data-testid=measurement-list] [data-measurement-id]");
        await row.first().waitFor();
        assert.equal(await row.count(), 1);
        assert.equal(await row.locator(".ws-row-head span").first().innerText(), "Line 1");
        assert.equal(
          await row.locator("[data-testid=measurement-metrics]").innerText(),
          `${(linePixels * scale).toFixed(2)} mm · ${linePixels.toFixed(2)} px`,
        );

        // The report carries the camera's frame as its evidence.
        await page.getByRole("button", { name: await t("Export JSON / CSV / PDF"), exact: true }).click();
        await page.locator("[data-testid=measurement-report-line]").waitFor();
        const receipt = requestsOf(session, "export_manual_measurement_report")[0].answer.body;
        assert.equal(requestsOf(session, "export_manual_measurement_report")[0].args.request.frameSource, "Pattern camera");
        const folder = await listBridgeFolder(cameraBridge, receipt.outputFolder.slice(cameraBridge.root.length + 1));
        for (const key of ["resultJsonPath", "currentRawImagePath", "annotatedImagePath"]) {
          assert.ok(folder.includes(receipt[key].split("/").at(-1)), `${key} is in the folder`);
        }
      },
      cameraBridge,
    );
  });
});
