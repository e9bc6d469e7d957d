// The Camera workspace through the bridge, the real core and the scripted
// camera, in English and in Simplified Chinese: discovery with its
// preselected format, connecting, both control groups with their rows, a
// software and a hardware control through the confirmation dialog, the
// orientation dialog, returning to the synthetic source with the status poll
// stopped, a start at the failing format falling back to the synthetic
// source; and a refused camera permission.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startBridge, startBrowser } from "./bridge.mjs";
import {
  LOCALES,
  appErrorAnswer,
  expectText,
  gotoWorkspace,
  listScreenshots,
  replaceCommand,
  requestsOf,
  screenshot,
  untranslatedTexts,
  waitForAnsweredFrames,
  waitUntil,
  withOpenStudio,
} from "./studio.mjs";

const TIMEOUT = { timeout: 90_000 };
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

before(async () => {
  let en;
  let zh;
  [en, zh, deniedBridge, failingBridge, browser] = await Promise.all([
    startBridge({ fakeCamera: SCRIPT }),
    startBridge({ fakeCamera: SCRIPT }),
    startBridge({ fakeCamera: { ...SCRIPT, permission: "denied" } }),
    startBridge({ fakeCamera: { ...SCRIPT, failingControl: { id: "gain", code: "camera_control_update_failed", message: "Gain is stuck." } } }),
    startBrowser(),
  ]);
  bridges.en = en;
  bridges["zh-CN"] = zh;
}, TIMEOUT);

after(async () => {
  await browser?.close();
  for (const running of [bridges.en, bridges["zh-CN"], deniedBridge, failingBridge]) {
    const stopped = await running?.stop();
    assert.deepEqual(stopped, { code: 0, signal: null });
  }
  listScreenshots();
});

function withStudio(on, name, locale, body) {
  return withOpenStudio(browser, on, name, { locale }, body);
}

const text = (page, selector) => page.locator(selector).innerText();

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
        // (The error line took the failed start's text; the scripted frames, which the page cannot decode,
        // overwrite it with the preview's own error, so the answers are read from the log.)
        assert.deepEqual(
          requestsOf(session, "start_camera").slice(-2).map((entry) => entry.answer.body.code ?? entry.answer.body.lifecycle),
          ["camera_format_unsupported", "running"],
        );
        assert.equal(await page.inputValue("[data-testid=camera-format]"), "640x480@30:MJPEG");
        assert.deepEqual(requestsOf(session, "start_camera").at(-1).args.request, { cameraId: "/dev/video3", width: 640, height: 480, fps: 30, sourceFormat: "MJPEG" });

        // Back to the synthetic source: the controls go and the poll stops.
        await page.getByRole("button", { name: await t("Return to synthetic source"), exact: true }).click();
        await page.locator("[data-testid=camera-message]", { hasText: await t("Synthetic source active.") }).waitFor();
        assert.equal(await text(page, "[data-testid=camera-badge]"), await t("SYNTHETIC"));
        assert.equal(await page.locator("[data-testid=camera-controls]").count(), 0);
        const switched = requestsOf(session, "use_synthetic_source")[0];
        const polls = () => requestsOf(session, "get_camera_status").filter((entry) => entry.at > switched.at).length;
        const framesAtSwitch = requestsOf(session, "get_preview_frame").length;
        await waitUntil(() => requestsOf(session, "get_preview_frame").length >= framesAtSwitch + 40, "more than a second of frames");
        assert.equal(polls(), 0, "no status request after the switch");

        // A start at the failing format falls back to the synthetic source.
        await page.selectOption("[data-testid=camera-format]", "1920x1080@30:MJPEG");
        await page.getByRole("button", { name: await t("Connect"), exact: true }).click();
        await page.locator("[data-testid=camera-badge]", { hasText: await t("NATIVE ERROR · SYNTHETIC FALLBACK") }).waitFor();
        assert.equal(await page.getAttribute("[data-testid=camera-badge]", "data-tone"), "error");
        assert.equal(await text(page, "[data-testid=frame-source]"), await t("Synthetic fallback · native camera error"));
        assert.equal(await text(page, "[data-testid=camera-message]"), "The camera cannot open this format.");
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

describe("Camera control outcomes", () => {
  test("a change that was not applied keeps the list; an uncertain one empties it and shows the error", TIMEOUT, async () => {
    const locale = "en";
    const t = (source, values) => expectText(locale, source, values);
    await withStudio(failingBridge, "camera", locale, async (session) => {
      const { page } = session;
      await page.getByRole("button", { name: await t("Discover"), exact: true }).click();
      await page.locator("[data-testid=camera-message]", { hasText: await t("Cameras ready: {cameraCount} · Formats: {formatCount}.", { cameraCount: 2, formatCount: 3 }) }).waitFor();
      await page.getByRole("button", { name: await t("Connect"), exact: true }).click();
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

      // A mirror change the core answers as read-only was not applied either.
      const readOnly = await replaceCommand(session, "set_camera_control", appErrorAnswer({ code: "camera_control_read_only", message: "Camera control 'software:mirror' is read-only.", recoverable: true }));
      const mirror = page.locator('[data-control-id="software:mirror"]');
      await mirror.locator("select").selectOption("1");
      await mirror.getByRole("button", { name: await t("Apply"), exact: true }).click();
      await page.getByRole("dialog").getByRole("button", { name: await t("Change orientation"), exact: true }).click();
      await page.locator("[data-testid=camera-message]", { hasText: "Camera control 'software:mirror' is read-only." }).waitFor();
      assert.equal(await page.locator("[data-control-id]").count(), 10);

      // A time-out leaves the outcome uncertain: the list is emptied and the error takes its place.
      await readOnly.stop();
      await replaceCommand(session, "set_camera_control", appErrorAnswer({ code: "camera_control_timeout", message: "The camera did not confirm the control change in time.", recoverable: true }));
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
    });
  });
});
