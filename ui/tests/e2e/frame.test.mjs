// The studio's frame through the bridge and the real core, in English and in
// Simplified Chinese: boot, the shell, the camera state, pause and resume, the
// Space key, a failed pull, the text size, the narrow window and the seven
// workspaces.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { startBridge } from "./bridge.mjs";
import {
  LOCALES,
  appErrorAnswer,
  closeStudio,
  expectText,
  frameCount,
  gotoWorkspace,
  holdCommand,
  jsonAnswer,
  listBridgeFolder,
  openStudio,
  readBridgeFile,
  replaceCommand,
  requestsOf,
  screenshot,
  shellTextAnswer,
  studioFixture,
  untranslatedTexts,
  waitForAnsweredFrames,
  waitForFrameCount,
  waitForStudioShell,
  waitUntil,
  withOpenStudio,
} from "./studio.mjs";

const TIMEOUT = { timeout: 60_000 };
let bridge;
let browser;
studioFixture(TIMEOUT, [{}], (started, [main]) => {
  browser = started;
  bridge = main;
});

/** Opens the studio, runs the body, keeps artifacts when it fails and checks the policy held. */
function withStudio(test, locale, options, body) {
  return withOpenStudio(browser, bridge, test, { locale, ...options }, body);
}

const text = (session, selector) => session.page.locator(selector).innerText();

async function canvasImage(page) {
  return page.evaluate(() => document.querySelector("canvas").toDataURL());
}

const fabricatedCameraStatus = {
  lifecycle: "error",
  activeCamera: null,
  requestedSize: { width: 1280, height: 720 },
  requestedFps: 30,
  negotiatedSize: null,
  negotiatedFps: null,
  sourceFormat: null,
  sequence: 0,
  lastFrameAtMs: null,
  measuredFps: null,
  lastError: "The camera stopped delivering frames.",
};

for (const locale of LOCALES) {
  const other = locale === "en" ? "zh-CN" : "en";
  const t = (source, values) => expectText(locale, source, values);

  describe(`the frame in ${locale}`, () => {
    test("boots past the boot screen into the shell, with both statuses asked once and the count growing from 000000", TIMEOUT, async () => {
      let system;
      let frames;
      await withStudio(
        "boot",
        locale,
        {
          waitForShell: false,
          beforeLoad: async (session) => {
            system = await holdCommand(session, "get_system_status");
            frames = await holdCommand(session, "get_preview_frame");
          },
        },
        async (session) => {
          const { page } = session;
          await system.waitForRequest();
          await waitUntil(() => requestsOf(session, "get_camera_status").length === 1, "the camera status request");
          await page.waitForSelector("[data-testid=boot-screen]");
          assert.equal(await text(session, ".boot-text"), await t("Starting ORVANEL inspection runtime…"));
          assert.equal(await text(session, ".boot-screen .brand-mark"), "O");
          assert.equal(await page.locator("[data-testid=studio-shell]").count(), 0);
          await screenshot(session, "frame", "boot");

          await system.release();
          await waitForStudioShell(page);
          assert.equal(await page.getAttribute("html", "lang"), locale);
          assert.equal(await text(session, ".brand-name"), "ORVANEL");
          assert.equal(await text(session, ".brand-tagline"), await t("INSPECTION STUDIO"));
          assert.equal(await page.locator(".rail-item").count(), 7);
          assert.equal(await text(session, "[data-testid=app-version]"), "ORVANEL Studio v1.0.4");
          assert.equal(await text(session, "[data-testid=camera-state]"), await t("Ready"));
          assert.equal(await text(session, "[data-testid=error-line]"), await t("No active warnings"));
          assert.equal(await text(session, "[data-testid=frame-count]"), "000000");
          assert.equal(await text(session, "[data-testid=frame-source]"), await t("Synthetic camera"));
          for (const [name, label] of [
            ["Setup workspaces", 6],
            ["Run workspace", 1],
          ]) {
            const group = page.getByRole("navigation", { name: await t(name), exact: true });
            assert.equal(await group.getByRole("button").count(), label);
          }

          await frames.stop();
          await frames.release();
          await waitForAnsweredFrames(session, 2);
          await waitForFrameCount(page, 2);
          assert.equal(requestsOf(session, "get_system_status").length, 1);
          assert.equal(requestsOf(session, "get_camera_status").length, 1);
        },
      );
    });

    test("a failed boot request keeps the boot screen with the worded error and is not retried", TIMEOUT, async () => {
      const failure = { code: "system_status_failed", message: "The core could not report its status.", recoverable: false };
      await withStudio(
        "boot",
        locale,
        {
          waitForShell: false,
          beforeLoad: (session) => replaceCommand(session, "get_system_status", appErrorAnswer(failure)),
        },
        async (session) => {
          const { page } = session;
          await page.waitForSelector(".boot-error");
          assert.equal(await text(session, ".boot-error"), failure.message);
          await waitUntil(() => requestsOf(session, "get_camera_status")[0]?.answer, "the camera status answer");
          await screenshot(session, "frame", "boot-failed");
          assert.equal(await page.locator("[data-testid=studio-shell]").count(), 0);
          assert.equal(requestsOf(session, "get_system_status").length, 1);
          assert.equal(requestsOf(session, "get_camera_status").length, 1);
        },
      );
    });

    test("a camera status in error shows the camera needs attention and the synthetic fallback", TIMEOUT, async () => {
      await withStudio(
        "frame",
        locale,
        { beforeLoad: (session) => replaceCommand(session, "get_camera_status", jsonAnswer(fabricatedCameraStatus)) },
        async (session) => {
          const { page } = session;
          assert.equal(await text(session, "[data-testid=camera-state]"), await t("Camera needs attention"));
          assert.equal(
            await text(session, "[data-testid=frame-source]"),
            await t("Synthetic fallback · native camera error"),
          );
          const colours = await page.evaluate(() => ({
            dot: getComputedStyle(document.querySelector(".status-left .dot")).backgroundColor,
            source: getComputedStyle(document.querySelector("[data-testid=frame-source]")).color,
          }));
          assert.deepEqual(colours, { dot: "rgb(255, 103, 94)", source: "rgb(255, 103, 94)" });
        },
      );
    });

    test("pausing keeps the image and drops the frame in flight; resuming waits for a new frame", TIMEOUT, async () => {
      await withStudio("frame", locale, {}, async (session) => {
        const { page } = session;
        await waitForFrameCount(page, 2);
        const frames = await holdCommand(session, "get_preview_frame");
        await frames.waitForRequest();
        const shown = await canvasImage(page);
        const countAtPause = await frameCount(page);

        await page.getByRole("button", { name: await t("Pause preview"), exact: true }).click();
        await page.getByRole("button", { name: await t("Resume preview"), exact: true }).waitFor();
        assert.deepEqual(requestsOf(session, "set_preview_running").map((r) => r.args), [{ running: false }]);
        // The frame that was in flight at the pause arrives, and is not shown.
        const inFlight = requestsOf(session, "get_preview_frame").at(-1);
        await frames.release();
        await waitUntil(() => inFlight.answer, "the answer of the frame in flight");
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        assert.equal(await canvasImage(page), shown, "the paused image stays");
        assert.equal(await frameCount(page), countAtPause);
        const pulls = requestsOf(session, "get_preview_frame").length;

        await page.getByRole("button", { name: await t("Resume preview"), exact: true }).click();
        await frames.waitForRequest();
        assert.deepEqual(requestsOf(session, "set_preview_running").map((r) => r.args), [{ running: false }, { running: true }]);
        assert.equal(requestsOf(session, "get_preview_frame").length, pulls + 1, "no pull while paused");
        // Until a new frame comes, the old one is not shown as live.
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        assert.notEqual(await canvasImage(page), shown);
        await frames.stop();
        await frames.release();
        await waitForFrameCount(page, countAtPause + 1);
        assert.equal(await text(session, "[data-testid=error-line]"), await t("No active warnings"));
      });
    });

    test("the Space key toggles the preview in Camera and Inspect only, and types a space in a text field", TIMEOUT, async () => {
      await withStudio("frame", locale, {}, async (session) => {
        const { page } = session;
        const toggles = () => requestsOf(session, "set_preview_running").map((r) => r.args.running);
        await page.locator(".workspace-heading").click();
        await page.keyboard.press("Space");
        await waitUntil(() => toggles().length === 1, "the pause");
        await page.getByRole("button", { name: await t("Resume preview"), exact: true }).waitFor();
        await gotoWorkspace(session, "Inspect workspace");
        await page.locator(".workspace-heading").click();
        await page.keyboard.press("Space");
        await waitUntil(() => toggles().length === 2, "the resume");
        await page.getByRole("button", { name: await t("Pause preview"), exact: true }).waitFor();
        assert.deepEqual(toggles(), [false, true]);

        // A text field takes the space as typed text.
        await page.evaluate(() => {
          const input = document.createElement("input");
          input.id = "typed";
          document.querySelector(".inspector").append(input);
        });
        await page.locator("#typed").focus();
        await page.keyboard.type("a b");
        assert.equal(await page.locator("#typed").inputValue(), "a b");

        for (const workspace of ["Measure workspace", "Auto Measure workspace", "Recipe workspace", "Project workspace", "Run workspace"]) {
          await gotoWorkspace(session, workspace);
          await page.locator(".workspace-heading").click();
          await page.keyboard.press("Space");
        }
        // A toggle answers quickly; by the time the frame count moves on, none was sent.
        await waitForFrameCount(page, (await frameCount(page)) + 1);
        assert.deepEqual(toggles(), [false, true]);
      });
    });

    test("a failed pull is worded in the status bar, follows a language switch and is cleared by the next count", TIMEOUT, async () => {
      await withStudio("frame", locale, {}, async (session) => {
        const { page } = session;
        await waitForFrameCount(page, 1);
        const failing = await replaceCommand(session, "get_preview_frame", shellTextAnswer("Command interrupted"));
        const line = page.locator("[data-testid=error-line]");
        await waitUntil(async () => (await line.innerText()) === (await t("Unable to read the preview frame.")), "the pull error");
        assert.equal(await line.getAttribute("role"), "alert");

        const languageSelect = page.getByRole("combobox", { name: await t("Language"), exact: true });
        await languageSelect.selectOption(other);
        await waitUntil(
          async () => (await line.innerText()) === (await expectText(other, "Unable to read the preview frame.")),
          "the pull error in the other language",
        );
        await failing.stop();
        await waitUntil(async () => (await line.innerText()) === (await expectText(other, "No active warnings")), "the cleared line");
      });
    });
  });
}

describe("the text size and the window", () => {
  const sizes = [
    ["large", "232px", "420px", "16.25px"],
    ["small", "188px", "320px", "13px"],
    ["standard", "200px", "350px", "13px"],
  ];

  test("the text size sets the page root, the tokens and the column widths, and survives a reload", TIMEOUT, async () => {
    await withStudio("frame", "en", {}, async (session) => {
      const { page } = session;
      const measure = () =>
        page.evaluate(() => ({
          size: document.documentElement.dataset.uiTextSize,
          rail: document.querySelector(".rail").getBoundingClientRect().width + "px",
          inspector: document.querySelector(".inspector").getBoundingClientRect().width + "px",
          railName: getComputedStyle(document.querySelector(".rail-name")).fontSize,
        }));
      assert.deepEqual(await measure(), { size: "standard", rail: "200px", inspector: "350px", railName: "13px" });
      for (const [size, rail, inspector, railName] of sizes) {
        await page.getByRole("combobox", { name: "Text size", exact: true }).selectOption(size);
        assert.deepEqual(await measure(), { size, rail, inspector, railName });
        if (size === "large") {
          await screenshot(session, "frame", "text-size-large");
          await page.reload();
          await waitForStudioShell(page);
          assert.deepEqual(await measure(), { size, rail, inspector, railName });
        }
      }
    });
  });

  test("a stored Traditional Chinese locale gives English", TIMEOUT, async () => {
    await withStudio("frame", "en", { storage: { "orvanel.studio.locale": "zh-TW" } }, async (session) => {
      assert.equal(await session.page.getAttribute("html", "lang"), "en");
      await session.page.getByRole("button", { name: "Camera workspace", exact: true }).waitFor();
    });
  });

  test("a window narrower than 1160px keeps three columns with the narrow widths", TIMEOUT, async () => {
    await withStudio("frame", "en", { viewport: { width: 1100, height: 760 } }, async (session) => {
      const { page } = session;
      const layout = await page.evaluate(() => {
        const box = (selector) => document.querySelector(selector).getBoundingClientRect();
        return {
          rail: box(".rail").width,
          column: box(".workspace-column").width,
          inspector: box(".inspector").width,
          workspaceBlock: getComputedStyle(document.querySelector(".workspace-block")).display,
          padding: getComputedStyle(document.querySelector(".workspace-column")).paddingLeft,
        };
      });
      assert.deepEqual(layout, { rail: 152, column: 1100 - 152 - 250, inspector: 250, workspaceBlock: "none", padding: "12px" });
      await screenshot(session, "frame", "narrow");
    });
  });
});

describe("the seven workspaces", () => {
  const workspaces = [
    ["camera", "Camera workspace", "CAMERA / LIVE INPUT", "Camera Setup"],
    ["inspect", "Inspect workspace", "LIVE INSPECTION / STATION 01", "Surface Difference"],
    ["measure", "Measure workspace", "MANUAL MEASUREMENT / STATION 01", "Calibrated Measurement"],
    ["autoMeasure", "Auto Measure workspace", "AUTOMATIC MEASUREMENT / CURRENT FRAME", "Automatic Measurement"],
    ["recipe", "Recipe workspace", "RECIPE / SETUP DRAFT", "Recipe Setup"],
    ["project", "Project workspace", "PROJECT / WORKSPACE", "Project Workspace"],
    ["workflow", "Run workspace", "RUN / OPERATOR STATION", "Run Station"],
  ];
  for (const locale of LOCALES) {
    test(`each has its rail entry, heading and footer, in ${locale}, with every text translated`, TIMEOUT, async () => {
      await withStudio("workspaces", locale, {}, async (session) => {
        const { page } = session;
        await waitForFrameCount(page, 1);
        for (const [id, accessibleName, eyebrow, title] of workspaces) {
          await gotoWorkspace(session, accessibleName);
          await page.waitForSelector(`[data-workspace=${id}]`);
          const active = page.locator(".rail-item.active");
          assert.equal(await active.getAttribute("aria-label"), await expectText(locale, accessibleName));
          assert.equal(await text(session, ".heading-eyebrow"), await expectText(locale, eyebrow));
          assert.equal(await text(session, ".heading-title"), await expectText(locale, title));
          const bar = await page.evaluate(() => {
            const style = getComputedStyle(document.querySelector(".rail-item.active"), "::before");
            return { width: style.width, colour: style.backgroundColor };
          });
          assert.deepEqual(bar, { width: "2px", colour: "rgb(94, 229, 208)" });
          const toggles = await page.getByRole("button", { name: await expectText(locale, "Pause preview"), exact: true }).count();
          assert.equal(toggles, id === "camera" || id === "inspect" ? 1 : 0, id);
          if (locale === "zh-CN") assert.deepEqual(await untranslatedTexts(page), [], id);
          await screenshot(session, "workspaces", id);
        }
      });
    });
  }
});

describe("the harness", () => {
  test("starts a bridge over a scripted camera and reads its folders", TIMEOUT, async () => {
    const camera = { id: "/dev/video7", name: "Bench camera", description: "USB", backend: "v4l2" };
    const scripted = await startBridge({ fakeCamera: { cameras: [camera], frameSize: { width: 64, height: 48 } } });
    try {
      const session = await openStudio(browser, scripted, { locale: "en" });
      try {
        const listed = await session.page.evaluate(() => window.__ORVANEL__.invoke("list_cameras"));
        assert.deepEqual(listed, [camera]);
        await waitUntil(() => requestsOf(session, "list_cameras")[0]?.answer, "the logged answer");
        assert.deepEqual(requestsOf(session, "list_cameras").map((r) => r.answer.body), [[camera]]);
        assert.deepEqual(session.violations, []);
      } finally {
        await closeStudio(session);
      }
      const data = await listBridgeFolder(scripted, "data");
      for (const folder of ["projects", "recipes", "references"]) assert.ok(data.includes(folder), JSON.stringify(data));
      assert.deepEqual(await listBridgeFolder(scripted, "data/projects"), []);
      assert.deepEqual(await listBridgeFolder(scripted, "no/such/folder"), []);
      assert.equal(JSON.parse(await readBridgeFile(scripted, "fake-camera.json")).cameras[0].name, "Bench camera");
    } finally {
      assert.deepEqual(await scripted.stop(), { code: 0, signal: null });
    }
  });
});
