// The Camera workspace through the bridge, the real core and the scripted
// camera, in English and in Simplified Chinese: discovery with its
// preselected format, connecting with the camera's frames painted, both
// control groups with their rows, a software and a hardware control through
// the confirmation dialog, the orientation dialog, format changes (a failed
// one keeping the calibration and measurements), returning to the synthetic
// source with the status poll stopped, a start at the failing format falling
// back to the synthetic source, an unplugged camera; a refused camera
// permission; an undecodable frame; and the outcomes of control changes that
// were not applied or whose outcome is uncertain.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  LOCALES,
  answersOf,
  appErrorAnswer,
  chooseTool,
  clickFramePoint,
  expectText,
  frameCount,
  framePixelGreys,
  gotoWorkspace,
  holdCommand,
  replaceCommand,
  requestsOf,
  screenshot,
  studioFixture,
  untranslatedTexts,
  waitForAnsweredFrames,
  waitForFrameCount,
  waitUntil,
  withOpenStudio,
} from "./studio.mjs";

const TIMEOUT = { timeout: 90_000 };
const FRAME = { width: 1280, height: 720 };
const FORMATS = [
  { width: 1280, height: 720, fps: 30, sourceFormat: "MJPEG" },
  { width: 640, height: 480, fps: 30, sourceFormat: "MJPEG" },
  { width: 1920, height: 1080, fps: 30, sourceFormat: "MJPEG" },
];
const SCRIPT = {
  cameras: [
    { id: "/dev/video2", name: "Bench camera A", description: "USB" },
    { id: "/dev/video3", name: "Bench camera B", description: "USB" },
  ],
  formats: FORMATS,
  controls: [
    { id: "gain", name: "Gain", value: 10, minimum: 0, maximum: 100, step: 1 },
    { id: "backlight-compensation", name: "BacklightComp", valueKind: "boolean", value: 0, minimum: 0, maximum: 1, step: 1 },
    { id: "white-balance", name: "WhiteBalance", valueKind: "enumeration", value: 1, allowedValues: [0, 1, 2], automatic: true },
    { id: "exposure", name: "Exposure", value: 100, minimum: 1, maximum: 1000, step: 1, automatic: true },
    { id: "zoom", name: "Zoom", value: 1, minimum: 1, maximum: 4, step: 1, readOnly: true, readOnlyReason: "Read-only in the camera's current operating mode." },
  ],
  frameSizeFollowsRequest: true,
  failingFormat: FORMATS[2],
};

// One bridge per locale, so each walk starts on the synthetic source.
const bridges = {};
let deniedBridge;
let failingBridge;
let browser;

const FAILING_SCRIPT = {
  ...SCRIPT,
  failingControl: { id: "gain", code: "camera_control_update_failed", message: "Gain is stuck." },
  controlTimeout: "backlight-compensation",
};
studioFixture(
  TIMEOUT,
  [SCRIPT, SCRIPT, { ...SCRIPT, permission: "denied" }, FAILING_SCRIPT].map((fakeCamera) => ({ fakeCamera })),
  (started, [en, zh, denied, failing]) => {
    browser = started;
    bridges.en = en;
    bridges["zh-CN"] = zh;
    deniedBridge = denied;
    failingBridge = failing;
  },
);

function withStudio(on, name, locale, body) {
  return withOpenStudio(browser, on, name, { locale }, body);
}

const text = (page, selector) => page.locator(selector).innerText();
const readout = (page) => page.locator(".preview-view__readout span").first().innerText();

/** Waits until the footer's frame count has moved past what it shows now. */
async function waitForFrameCountToGrow(page) {
  const shown = await frameCount(page);
  await waitForFrameCount(page, Math.max(shown, 1) + 1);
}

// The scripted picture's static patches, as fractions of the frame, and their grey levels.
const PATCHES = [
  { x: 0.25, y: 0.625, grey: 128 },
  { x: 0.7, y: 0.625, grey: 24 },
  { x: 0.5, y: 0.85, grey: 235 },
];

/** Adds an ROI in Inspect by its coordinates, captures a reference and comes back to Camera. */
async function captureReference(session, rect) {
  const t = (source, values) => expectText(session.locale, source, values);
  const { page } = session;
  await gotoWorkspace(session, "Inspect workspace");
  await page.getByRole("button", { name: await t("Add another inspection ROI"), exact: true }).click();
  for (const [key, value] of Object.entries(rect)) await page.fill(`[data-testid=roi-field-${key}]`, String(value));
  await page.getByRole("button", { name: await t("Create ROI from coordinates"), exact: true }).click();
  await page.getByRole("button", { name: await t("Capture reference"), exact: true }).click();
  await page.locator("[data-testid=reference-badge]", { hasText: await t("AVAILABLE") }).waitFor();
  await gotoWorkspace(session, "Camera workspace");
}

/** In Measure: a two-click calibration over the default known distance and one line; back to Camera. */
async function calibrateAndMeasureLine(session, frameSize) {
  const { page } = session;
  await gotoWorkspace(session, "Measure workspace");
  const calibrations = requestsOf(session, "calibrate_measurement").length;
  const evaluations = requestsOf(session, "evaluate_manual_measurement").length;
  await chooseTool(session, "Calibration");
  await clickFramePoint(page, frameSize, { x: frameSize.width * 0.1, y: frameSize.height * 0.3 });
  await clickFramePoint(page, frameSize, { x: frameSize.width * 0.4, y: frameSize.height * 0.3 });
  const [calibration] = (await answersOf(session, "calibrate_measurement", calibrations + 1)).slice(-1);
  assert.equal(calibration.error, null, JSON.stringify(calibration.body));
  await chooseTool(session, "Line");
  await clickFramePoint(page, frameSize, { x: frameSize.width * 0.1, y: frameSize.height * 0.4 });
  await clickFramePoint(page, frameSize, { x: frameSize.width * 0.6, y: frameSize.height * 0.4 });
  const [line] = (await answersOf(session, "evaluate_manual_measurement", evaluations + 1)).slice(-1);
  assert.equal(line.error, null, JSON.stringify(line.body));
  const canvas = page.locator("canvas").first();
  await waitUntil(async () => (await canvas.getAttribute("data-manual-measurement-count")) === "1", "the line");
  await gotoWorkspace(session, "Camera workspace");
}

for (const locale of LOCALES) {
  const t = (source, values) => expectText(locale, source, values);
  describe(`Camera in ${locale}`, () => {
    test("discover, connect, controls, return to synthetic and the failing format", TIMEOUT, async () => {
      await withStudio(bridges[locale], "camera", locale, async (session) => {
        const { page } = session;
        await waitForAnsweredFrames(session, 2);
        assert.equal(await text(page, "[data-testid=camera-badge]"), await t("SYNTHETIC"));
        assert.equal(await text(page, "#context-dashboard-camera-status .status-card-result"), await t("SETUP"));
        await screenshot(session, "camera", "synthetic");
        if (locale === "zh-CN") assert.deepEqual(await untranslatedTexts(page), []);

        await page.getByRole("button", { name: await t("Discover"), exact: true }).click();
        await page.locator("[data-testid=camera-message]", { hasText: await t("Cameras ready: {cameraCount} · Formats: {formatCount}.", { cameraCount: 2, formatCount: 3 }) }).waitFor();
        assert.deepEqual(await page.locator("[data-testid=camera-device] option").allInnerTexts(), ["Bench camera A", "Bench camera B"]);
        assert.equal(await page.inputValue("[data-testid=camera-format]"), "1280x720@30:MJPEG");
        assert.equal(await page.locator("[data-testid=camera-format] option").count(), 3);

        // An ROI on the synthetic source, to see it refitted by the format changes below.
        await gotoWorkspace(session, "Inspect workspace");
        for (const [key, value] of Object.entries({ x: 1000, y: 600, width: 200, height: 100 })) {
          await page.fill(`[data-testid=roi-field-${key}]`, String(value));
        }
        await page.getByRole("button", { name: await t("Create ROI from coordinates"), exact: true }).click();
        await gotoWorkspace(session, "Camera workspace");

        await page.selectOption("[data-testid=camera-device]", "/dev/video3");
        await page.locator("[data-testid=camera-message]", { hasText: await t("Supported camera formats ready: {count}.", { count: 3 }) }).waitFor();
        await page.getByRole("button", { name: await t("Connect"), exact: true }).click();
        await page
          .locator("[data-testid=camera-message]", {
            hasText: await t("Connected · {width} × {height} · {fps} FPS · {format}", { width: 1280, height: 720, fps: 30, format: "MJPEG" }),
          })
          .waitFor();
        assert.deepEqual(requestsOf(session, "start_camera")[0].args.request, { cameraId: "/dev/video3", width: 1280, height: 720, fps: 30, sourceFormat: "MJPEG" });
        assert.equal(await text(page, "[data-testid=camera-badge]"), await t("RUNNING"));
        assert.equal(await page.getAttribute("[data-testid=camera-badge]", "data-tone"), "running");
        const card = page.locator("#context-dashboard-camera-status");
        assert.equal(await card.locator(".status-card-result").innerText(), await t("CONNECTED"));
        assert.equal(await card.locator(".status-card-metric").count(), 3);
        assert.ok((await card.innerText()).includes(await t("{source} is supplying live frames.", { source: "Bench camera B" })));
        assert.equal(await text(page, "[data-testid=frame-source]"), "Bench camera B");
        assert.equal(await page.getByRole("button", { name: await t("Apply format"), exact: true }).count(), 0, "the open format is the selected one");
        await waitUntil(() => requestsOf(session, "get_camera_status").length >= 3, "the status poll");
        // The camera's own frames are painted: the count grows and the canvas shows the scripted patches.
        await waitForFrameCountToGrow(page);
        assert.equal(await readout(page), "1280 × 720");
        const greys = await framePixelGreys(page, { width: 1280, height: 720 }, PATCHES.map((patch) => ({ x: patch.x * 1280, y: patch.y * 720 })));
        greys.forEach((grey, index) => assert.ok(Math.abs(grey - PATCHES[index].grey) <= 8, `patch ${index}: ${grey} for ${PATCHES[index].grey}`));

        await page.getByRole("button", { name: await t("Image post-processing controls"), exact: true }).click();
        await page.getByRole("button", { name: await t("Camera hardware controls"), exact: true }).click();
        const rows = await page.locator("[data-control-id]").evaluateAll((items) => items.map((item) => item.getAttribute("data-control-id")));
        assert.deepEqual(rows, [
          "software:mirror",
          "software:flip",
          "software:brightness",
          "software:contrast",
          "software:saturation",
          "gain",
          "backlight-compensation",
          "white-balance",
          "exposure",
          "zoom",
        ]);
        const meta = async (id) => page.locator(`[data-control-id="${id}"] [data-testid=control-meta]`).innerText();
        assert.equal(await meta("white-balance"), [await t("HARDWARE"), await t("AUTO"), "1"].join(" · "));
        assert.equal(await meta("zoom"), [await t("HARDWARE"), await t("LOCKED"), "1"].join(" · "));
        assert.equal(await meta("software:mirror"), [await t("SOFTWARE"), await t("ADJUSTABLE"), await t("Off")].join(" · "));
        assert.deepEqual(
          await page.locator('[data-control-id="white-balance"] select option').allInnerTexts(),
          [await t("Locked"), await t("Auto"), await t("Continuous Auto")],
        );
        // Both groups in sight: the end of the software rows and the hardware rows below them.
        await page.locator('[data-control-id="software:saturation"]').evaluate((row) => row.scrollIntoView({ block: "start" }));
        await screenshot(session, "camera", "connected-controls");
        if (locale === "zh-CN") assert.deepEqual(await untranslatedTexts(page), []);

        // A software control: its own row is replaced.
        const brightness = page.locator('[data-control-id="software:brightness"]');
        await brightness.locator("input").fill("10");
        await brightness.getByRole("button", { name: await t("Apply"), exact: true }).click();
        await page.getByRole("dialog").getByRole("button", { name: await t("Apply control"), exact: true }).click();
        await page.locator("[data-testid=camera-message]", { hasText: await t("{name} set to {value}", { name: await t("Software Brightness"), value: "10.00" }) }).waitFor();
        assert.equal(await meta("software:brightness"), [await t("SOFTWARE"), await t("ADJUSTABLE"), "10.00"].join(" · "));
        const listsAfterSoftware = requestsOf(session, "list_camera_controls").length;

        // A hardware control: the whole list is read again, with the kept value.
        const gain = page.locator('[data-control-id="gain"]');
        await gain.locator("input").fill("20");
        await gain.getByRole("button", { name: await t("Apply"), exact: true }).click();
        await page.getByRole("dialog").getByRole("button", { name: await t("Apply control"), exact: true }).click();
        await waitUntil(() => requestsOf(session, "list_camera_controls").length === listsAfterSoftware + 1, "the reloaded list");
        await page.locator('[data-control-id="gain"] [data-testid=control-meta]', { hasText: "20" }).waitFor();
        assert.equal(await meta("gain"), [await t("HARDWARE"), await t("ADJUSTABLE"), "20"].join(" · "));

        // The orientation dialog: Cancel is focused and Escape closes it without a change.
        const changes = requestsOf(session, "set_camera_control").length;
        const mirror = page.locator('[data-control-id="software:mirror"]');
        await mirror.locator("select").selectOption("1");
        await mirror.getByRole("button", { name: await t("Apply"), exact: true }).click();
        const dialog = page.getByRole("dialog");
        assert.equal(await dialog.locator("h2").innerText(), await t("Change image orientation?"));
        assert.equal(await page.evaluate(() => document.activeElement?.textContent), await t("Cancel"));
        await screenshot(session, "camera", "orientation-dialog");
        if (locale === "zh-CN") assert.deepEqual(await untranslatedTexts(page), []);
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        assert.equal(requestsOf(session, "set_camera_control").length, changes);

        // Another format: the camera reopens at 640 × 480 and the ROIs follow the frame size.
        await page.selectOption("[data-testid=camera-format]", "640x480@30:MJPEG");
        await page.getByRole("button", { name: await t("Apply format"), exact: true }).click();
        await page
          .locator("[data-testid=camera-message]", {
            hasText: await t("Format applied · {width} × {height} · {fps} FPS · {format}", { width: 640, height: 480, fps: 30, format: "MJPEG" }),
          })
          .waitFor();
        const refit = requestsOf(session, "update_rois_for_frame_size").at(-1);
        assert.deepEqual([refit.args.request.previousFrameSize, refit.args.request.newFrameSize], [{ width: 1280, height: 720 }, { width: 640, height: 480 }]);
        assert.equal(await text(page, "[data-testid=stage-message]"), await t(refit.answer.body.message));
        assert.ok((await card.innerText()).includes("640 × 480 @ 30 FPS"));
        await waitForFrameCountToGrow(page);
        assert.equal(await readout(page), "640 × 480");

        // A reference and a calibration with one line at this format, to see what a failed format change keeps.
        await captureReference(session, { x: 60, y: 240, width: 200, height: 100 });
        await calibrateAndMeasureLine(session, { width: 640, height: 480 });

        // A format that fails to open: the previous one is restored, with both messages.
        await page.selectOption("[data-testid=camera-format]", "1920x1080@30:MJPEG");
        await page.getByRole("button", { name: await t("Apply format"), exact: true }).click();
        await page
          .locator("[data-testid=camera-message]", {
            hasText: await t("Selected format failed and the previous format was restored · {width} × {height} · {fps} FPS · {format}", {
              width: 640,
              height: 480,
              fps: 30,
              format: "MJPEG",
            }),
          })
          .waitFor();
        const [failedStart, restoredStart] = requestsOf(session, "start_camera").slice(-2);
        assert.deepEqual(
          [failedStart.answer.body.code, restoredStart.answer.body.lifecycle],
          ["camera_format_unsupported", "running"],
        );
        // The error line keeps the failed start's text while the restored camera's frames come in.
        await waitForFrameCountToGrow(page);
        assert.equal(await text(page, "[data-testid=error-line]"), await t(failedStart.answer.body.message));
        if (locale === "zh-CN") assert.deepEqual(await untranslatedTexts(page), []);
        assert.equal(await page.inputValue("[data-testid=camera-format]"), "640x480@30:MJPEG");
        assert.deepEqual(restoredStart.args.request, { cameraId: "/dev/video3", width: 640, height: 480, fps: 30, sourceFormat: "MJPEG" });
        // The calibration and the line are kept for a recheck; the reference went with the reopened camera.
        await gotoWorkspace(session, "Measure workspace");
        const canvas = page.locator("canvas").first();
        assert.deepEqual(
          [await canvas.getAttribute("data-calibration-count"), await canvas.getAttribute("data-manual-measurement-count")],
          ["1", "1"],
        );
        await gotoWorkspace(session, "Inspect workspace");
        assert.equal(await text(page, "[data-testid=reference-badge]"), await t("MISSING"));
        await gotoWorkspace(session, "Camera workspace");

        // Back to the synthetic source: the controls go and the poll stops.
        await page.getByRole("button", { name: await t("Return to synthetic source"), exact: true }).click();
        await page.locator("[data-testid=camera-message]", { hasText: await t("Synthetic source active.") }).waitFor();
        assert.equal(await text(page, "[data-testid=camera-badge]"), await t("SYNTHETIC"));
        assert.equal(await page.locator("[data-testid=camera-controls]").count(), 0);
        // A poll tick may still go out while the switch is under way (the camera is then "stopping");
        // once the synthetic source is active none does.
        const switched = requestsOf(session, "use_synthetic_source")[0];
        assert.ok(switched.answer, "the switch is answered");
        const pollsAtSwitch = requestsOf(session, "get_camera_status").length;
        assert.ok(requestsOf(session, "get_camera_status").filter((entry) => entry.at > switched.at).length <= 1, "at most the tick during the switch");
        const framesAtSwitch = requestsOf(session, "get_preview_frame").length;
        await waitUntil(() => requestsOf(session, "get_preview_frame").length >= framesAtSwitch + 40, "more than a second of frames");
        assert.equal(requestsOf(session, "get_camera_status").length, pollsAtSwitch, "no status request after the switch");
        assert.equal(await text(page, "[data-testid=frame-source]"), await t("Synthetic camera"));

        // A start at the failing format falls back to the synthetic source.
        await page.selectOption("[data-testid=camera-format]", "1920x1080@30:MJPEG");
        await page.getByRole("button", { name: await t("Connect"), exact: true }).click();
        await page.locator("[data-testid=camera-badge]", { hasText: await t("NATIVE ERROR · SYNTHETIC FALLBACK") }).waitFor();
        assert.equal(await page.getAttribute("[data-testid=camera-badge]", "data-tone"), "error");
        assert.equal(await text(page, "[data-testid=frame-source]"), await t("Synthetic fallback · native camera error"));
        assert.equal(await text(page, "[data-testid=camera-message]"), "The camera cannot open this format.");

        // The connected camera is unplugged: its reads fail and the controller ends in "error".
        await page.selectOption("[data-testid=camera-format]", "1280x720@30:MJPEG");
        await page.getByRole("button", { name: await t("Connect"), exact: true }).click();
        await page.locator("[data-testid=camera-badge]", { hasText: await t("RUNNING") }).waitFor();
        // The groups the return to the synthetic source collapsed stay collapsed for the new connection.
        await page.locator("[data-testid=hardware-controls]").waitFor();
        for (const group of ["software-controls", "hardware-controls"]) {
          assert.equal(await page.getAttribute(`[data-testid=${group}] .ws-toggle`, "aria-expanded"), "false", group);
        }
        assert.equal(await page.locator("[data-control-id]").count(), 0);
        assert.equal(await session.bridge.control("camera-unplug", { method: "POST", body: JSON.stringify("/dev/video3") }), null);
        await page.locator("[data-testid=camera-badge]", { hasText: new RegExp(`^${await t("ERROR")}$`) }).waitFor();
        assert.equal(await page.getAttribute("[data-testid=camera-badge]", "data-tone"), "error");
        const lastError = requestsOf(session, "get_camera_status").at(-1).answer.body.lastError;
        assert.equal(lastError, "Unable to capture a camera frame: No such device");
        assert.equal(await text(page, "[data-testid=camera-message]"), await t(lastError));
        assert.equal(await text(page, "[data-testid=camera-state]"), await t("Camera needs attention"));
        if (locale === "zh-CN") assert.deepEqual(await untranslatedTexts(page), []);

        // Back on the synthetic source, discovery lists and selects the camera that is left.
        await page.getByRole("button", { name: await t("Return to synthetic source"), exact: true }).click();
        await page.locator("[data-testid=camera-badge]", { hasText: await t("SYNTHETIC") }).waitFor();
        await page.getByRole("button", { name: await t("Discover"), exact: true }).click();
        await page.locator("[data-testid=camera-message]", { hasText: await t("Cameras ready: {cameraCount} · Formats: {formatCount}.", { cameraCount: 1, formatCount: 3 }) }).waitFor();
        assert.deepEqual(await page.locator("[data-testid=camera-device] option").allInnerTexts(), ["Bench camera A"]);
        assert.equal(await page.inputValue("[data-testid=camera-device]"), "/dev/video2");
      });
    });
  });
}

describe("Camera permission", () => {
  test("a refused permission shows the refusal and lists nothing", TIMEOUT, async () => {
    const locale = "zh-CN";
    const t = (source, values) => expectText(locale, source, values);
    await withStudio(deniedBridge, "camera", locale, async (session) => {
      const { page } = session;
      await page.getByRole("button", { name: await t("Discover"), exact: true }).click();
      const refusal = await t(
        "Camera access was not granted. Enable it in the operating-system privacy settings, then select Discover again. If it still fails, restart ORVANEL Studio.",
      );
      await page.locator("[data-testid=camera-message]", { hasText: refusal }).waitFor();
      assert.equal(requestsOf(session, "list_cameras").length, 0);
    });
  });
});

describe("Camera frames the page cannot decode", () => {
  test("a frame the image decoder refuses shows the preview's own text in Simplified Chinese", TIMEOUT, async () => {
    const locale = "zh-CN";
    const t = (source, values) => expectText(locale, source, values);
    await withStudio(deniedBridge, "camera", locale, async (session) => {
      const { page } = session;
      await waitForFrameCount(page, 1);
      // A well-formed packet around bytes that are no JPEG.
      const packet = Buffer.concat([Buffer.from(`ORVXPF01${"ab".repeat(16)}`, "latin1"), Buffer.from([0xff, 0xd8, 1, 2, 3, 4, 5, 6])]);
      const broken = await replaceCommand(session, "get_preview_frame", {
        status: 200,
        contentType: "application/octet-stream",
        headers: { "Cache-Control": "no-store" },
        body: packet,
      });
      const decodeFailed = await t("The source image could not be decoded.");
      assert.notEqual(decodeFailed, "The source image could not be decoded.");
      await page.locator("[data-testid=error-line]", { hasText: decodeFailed }).waitFor();
      assert.equal(await text(page, "[data-testid=error-line]"), decodeFailed);
      await broken.stop();
      await waitForFrameCountToGrow(page);
    });
  });
});

describe("Camera control outcomes", () => {
  test("a change that was not applied keeps the list and the setup; an uncertain one empties the list until the next frame", TIMEOUT, async () => {
    const locale = "en";
    const t = (source, values) => expectText(locale, source, values);
    await withStudio(failingBridge, "camera", locale, async (session) => {
      const { page } = session;
      await page.getByRole("button", { name: await t("Discover"), exact: true }).click();
      await page.locator("[data-testid=camera-message]", { hasText: await t("Cameras ready: {cameraCount} · Formats: {formatCount}.", { cameraCount: 2, formatCount: 3 }) }).waitFor();
      await page.getByRole("button", { name: await t("Connect"), exact: true }).click();
      await page.locator("[data-testid=camera-badge]", { hasText: await t("RUNNING") }).waitFor();
      await waitForFrameCountToGrow(page);

      // A setup on the camera's frames: an ROI with its reference, a calibration and a line.
      await captureReference(session, { x: 100, y: 400, width: 300, height: 120 });
      await calibrateAndMeasureLine(session, FRAME);
      // The first line froze its frame as the evidence of the measurements.
      const frozen = requestsOf(session, "evaluate_manual_measurement")[0].args.request.evidenceId;
      const setupKept = async (measurements) => {
        await gotoWorkspace(session, "Inspect workspace");
        assert.equal(await text(page, "[data-testid=reference-badge]"), await t("AVAILABLE"));
        const canvas = page.locator("canvas").first();
        assert.deepEqual(
          [await canvas.getAttribute("data-calibration-count"), await canvas.getAttribute("data-manual-measurement-count")],
          ["1", String(measurements)],
        );
        await gotoWorkspace(session, "Camera workspace");
      };
      /** Adds a line in Measure once a live frame is back; its evidence id. */
      const lineEvidence = async (count) => {
        await gotoWorkspace(session, "Measure workspace");
        await page.locator(".preview-view__live[data-live=true]").waitFor();
        const evaluations = requestsOf(session, "evaluate_manual_measurement").length;
        await chooseTool(session, "Line");
        await clickFramePoint(page, FRAME, { x: 200, y: 150 + 40 * count });
        await clickFramePoint(page, FRAME, { x: 900, y: 150 + 40 * count });
        const [line] = (await answersOf(session, "evaluate_manual_measurement", evaluations + 1)).slice(-1);
        assert.equal(line.error, null, JSON.stringify(line.body));
        await waitUntil(async () => (await page.locator("canvas").first().getAttribute("data-manual-measurement-count")) === String(count), `line ${count}`);
        await gotoWorkspace(session, "Camera workspace");
        return requestsOf(session, "evaluate_manual_measurement").at(-1).args.request.evidenceId;
      };
      await page.getByRole("button", { name: await t("Camera hardware controls"), exact: true }).click();
      await page.getByRole("button", { name: await t("Image post-processing controls"), exact: true }).click();

      // The scripted camera refuses every change of gain with a code that means "not applied".
      const gain = page.locator('[data-control-id="gain"]');
      await gain.locator("input").fill("30");
      await gain.getByRole("button", { name: await t("Apply"), exact: true }).click();
      await page.getByRole("dialog").getByRole("button", { name: await t("Apply control"), exact: true }).click();
      await page
        .locator("[data-testid=stage-message]", {
          hasText: await t("The camera setting was not applied. Your setup is unchanged; wait for a fresh preview frame before inspecting."),
        })
        .waitFor();
      assert.equal(await text(page, "[data-testid=camera-message]"), "Gain is stuck.");
      assert.equal(await page.locator("[data-control-id]").count(), 10, "the list stays");
      await setupKept(1);
      // Only the frozen evidence went: the next line measures a newer frame.
      const afterGain = await lineEvidence(2);
      assert.notEqual(afterGain, frozen);

      // A mirror change the core answers as read-only was not applied either.
      const readOnly = await replaceCommand(session, "set_camera_control", appErrorAnswer({ code: "camera_control_read_only", message: "Camera control 'software:mirror' is read-only.", recoverable: true }));
      const mirror = page.locator('[data-control-id="software:mirror"]');
      await mirror.locator("select").selectOption("1");
      await mirror.getByRole("button", { name: await t("Apply"), exact: true }).click();
      await page.getByRole("dialog").getByRole("button", { name: await t("Change orientation"), exact: true }).click();
      await page.locator("[data-testid=camera-message]", { hasText: "Camera control 'software:mirror' is read-only." }).waitFor();
      assert.equal(await page.locator("[data-control-id]").count(), 10);
      assert.equal(
        await text(page, "[data-testid=stage-message]"),
        await t("The camera setting was not applied. Your setup is unchanged; wait for a fresh preview frame before inspecting."),
      );
      await setupKept(2);
      assert.notEqual(await lineEvidence(3), afterGain);

      // A time-out leaves the outcome uncertain: the list is emptied and the error takes its place.
      await readOnly.stop();
      const timedOut = await replaceCommand(session, "set_camera_control", appErrorAnswer({ code: "camera_control_timeout", message: "The camera did not confirm the control change in time.", recoverable: true }));
      // The reload that follows is held, so the emptied list can be seen.
      const listsBefore = requestsOf(session, "list_camera_controls").length;
      const heldList = await holdCommand(session, "list_camera_controls");
      const flip = page.locator('[data-control-id="software:flip"]');
      await flip.locator("select").selectOption("1");
      await flip.getByRole("button", { name: await t("Apply"), exact: true }).click();
      await page.getByRole("dialog").getByRole("button", { name: await t("Change orientation"), exact: true }).click();
      await page.locator("[data-testid=controls-empty]", { hasText: "The camera did not confirm the control change in time." }).waitFor();
      assert.equal(await page.locator("[data-control-id]").count(), 0);
      assert.equal(
        await text(page, "[data-testid=stage-message]"),
        await t("Camera image settings changed or their outcome is uncertain. Capture a new reference before inspecting."),
      );
      // Once a live frame is back the list is read again.
      await heldList.waitForRequest();
      assert.equal(requestsOf(session, "list_camera_controls").length, listsBefore + 1);
      await heldList.release();
      await heldList.stop();
      await waitUntil(async () => (await page.locator("[data-control-id]").count()) === 10, "the reloaded rows");
      assert.equal(await page.locator("[data-testid=controls-empty]").count(), 0);

      // The camera's own time-out: the change outlasts the core's wait and lands later; the list
      // read once frames are back shows the value it took.
      await timedOut.stop();
      const listsBeforeCamera = requestsOf(session, "list_camera_controls").length;
      const backlight = page.locator('[data-control-id="backlight-compensation"]');
      await backlight.locator("select").selectOption("1");
      await backlight.getByRole("button", { name: await t("Apply"), exact: true }).click();
      await page.getByRole("dialog").getByRole("button", { name: await t("Apply control"), exact: true }).click();
      await waitUntil(() => requestsOf(session, "set_camera_control").at(-1).answer, "the timed-out change", 10_000);
      const answer = requestsOf(session, "set_camera_control").at(-1).answer;
      assert.deepEqual([answer.error, answer.body.code], ["app", "camera_control_timeout"]);
      await waitUntil(() => requestsOf(session, "list_camera_controls").length === listsBeforeCamera + 1, "the reload after the next frame");
      await page.locator('[data-control-id="backlight-compensation"] [data-testid=control-meta]', { hasText: await t("On") }).waitFor();
      assert.equal(
        await page.locator('[data-control-id="backlight-compensation"] [data-testid=control-meta]').innerText(),
        [await t("HARDWARE"), await t("ADJUSTABLE"), await t("On")].join(" · "),
      );
    });
  });
});
