// The Inspect workspace through the bridge and the real core on the synthetic
// source, in English and in Simplified Chinese: drawing, typing, selecting,
// resetting and deleting ROIs, alignment, the reference capture, the
// inspection with its details, dashboard and steps, the export and its
// folder; a capture answered after an ROI moved; and on the scripted camera,
// an inspection of its static pattern and the brightness diagnostic on its
// mid-grey and dark patches.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  LOCALES,
  PATTERN_CAMERA,
  dragFrameRect,
  expectText,
  gotoWorkspace,
  holdCommand,
  listBridgeFolder,
  readBridgeFile,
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

async function typeRect(page, rect) {
  for (const key of ["x", "y", "width", "height"]) await page.fill(`[data-testid=roi-field-${key}]`, String(rect[key]));
}

const text = (page, selector) => page.locator(selector).innerText();

/** The width and height of a baseline or progressive JPEG, from its frame header. */
function jpegSize(bytes) {
  let at = 2;
  while (at + 9 < bytes.length) {
    if (bytes[at] !== 0xff) throw new Error(`no JPEG marker at ${at}`);
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker === 0xc0 || marker === 0xc2) return { width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
    at += 2 + length;
  }
  throw new Error("no JPEG frame header");
}

// The synthetic frames change only inside columns 228–964 of rows 126–593 (and
// up to 16 pixels around); these ROIs lie outside, so every inspection is "ok".
// The first holds the plate's lower right bolt and corner: the alignment ROI.
const FIRST = { x: 985, y: 500, width: 90, height: 110 };
const SECOND = { x: 20, y: 20, width: 150, height: 80 };
const THIRD = { x: 1050, y: 20, width: 150, height: 80 };

for (const locale of LOCALES) {
  const t = (source, values) => expectText(locale, source, values);
  describe(`Inspect in ${locale}`, () => {
    test("ROIs, alignment, reference, inspection, export and open output on the synthetic source", TIMEOUT, async () => {
      await withStudio("inspect", locale, async (session) => {
        const { page } = session;
        await gotoWorkspace(session, "Inspect workspace");
        await waitForFrameCount(page, 2);
        const panel = page.locator("[data-testid=inspect-panel]");

        await page.getByRole("button", { name: await t("Add another inspection ROI"), exact: true }).click();
        assert.equal(await text(page, "[data-testid=stage-message]"), await t("Draw on the preview to add a new inspection ROI."));
        await dragFrameRect(page, FRAME, FIRST);
        await waitUntil(async () => (await panel.getAttribute("data-inspection-roi-count")) === "1", "the first ROI");
        assert.equal(await text(page, "[data-testid=stage-message]"), await t("ROI ready. Capture a Reference before running Inspection."));
        assert.equal(await text(page, "[data-testid=roi-count]"), await t("{count} ROI", { count: 1 }));

        // A second and a third by coordinates: "+ Add another ROI" leaves no selection, so the form creates.
        for (const rect of [SECOND, THIRD]) {
          await page.getByRole("button", { name: await t("Add another inspection ROI"), exact: true }).click();
          await typeRect(page, rect);
          await page.getByRole("button", { name: await t("Create ROI from coordinates"), exact: true }).click();
        }
        assert.equal(await panel.getAttribute("data-inspection-roi-count"), "3");
        assert.equal(await text(page, "[data-testid=roi-count]"), await t("{count} ROIS", { count: 3 }));

        // A click on the list selects; Reset selected moves it to the default place; then it is typed back.
        await page.locator("[data-roi-id=roi-1]").click();
        assert.equal(await page.locator("[data-roi-id=roi-1]").getAttribute("aria-current"), "true");
        await page.getByRole("button", { name: await t("Reset selected"), exact: true }).click();
        // The form takes the reset rectangle in an effect after the render.
        await waitUntil(async () => (await page.inputValue("[data-testid=roi-field-x]")) === "740", "the reset rectangle in the form");
        await typeRect(page, FIRST);
        await page.getByRole("button", { name: await t("Apply ROI coordinates"), exact: true }).click();

        // Deleting the middle of three selects the ROI that moved into its place.
        await page.locator("[data-roi-id=roi-2]").click();
        await page.getByRole("button", { name: await t("Delete selected"), exact: true }).click();
        assert.equal(await panel.getAttribute("data-inspection-roi-count"), "2");
        assert.equal(await page.locator("[data-roi-id=roi-3]").getAttribute("aria-current"), "true");
        // The freed number comes back for the next ROI.
        await page.getByRole("button", { name: await t("Add another inspection ROI"), exact: true }).click();
        await typeRect(page, SECOND);
        await page.getByRole("button", { name: await t("Create ROI from coordinates"), exact: true }).click();
        assert.deepEqual(await page.locator("[data-roi-id]").evaluateAll((items) => items.map((item) => item.getAttribute("data-roi-id"))), [
          "roi-1",
          "roi-3",
          "roi-2",
        ]);

        await page.locator("[data-roi-id=roi-1]").click();
        await page.getByLabel(await t("Compensate X/Y position before comparison")).check();
        await page.getByRole("button", { name: await t("Capture reference"), exact: true }).click();
        await page.locator("[data-testid=reference-badge]", { hasText: await t("AVAILABLE") }).waitFor();
        const capture = requestsOf(session, "capture_reference")[0];
        assert.equal(capture.args.request.requestedResolution, "1280 x 720");
        assert.equal(capture.args.request.cameraName, "Synthetic camera");
        const reference = capture.answer.body;
        assert.deepEqual(capture.answer.error, null);
        for (const file of [reference.rawImageRelativePath, reference.metadataRelativePath]) {
          assert.ok((await readBridgeFile(bridge, `data/references/${file}`)).length > 0, file);
        }

        await page.getByRole("button", { name: await t("Run inspection"), exact: true }).click();
        await page.locator("[data-testid=roi-results] [data-roi-id]").first().waitFor();
        const inspection = requestsOf(session, "inspect_reference")[0];
        assert.deepEqual(inspection.args.request.reference, reference, "the reference goes back as the core answered it");
        assert.equal(inspection.answer.body.decision, "ok");
        assert.equal(await page.locator("[data-testid=roi-results] [data-roi-id]").count(), 3);
        const dashboard = page.locator("[data-testid=inspection-dashboard]");
        assert.equal(await dashboard.getAttribute("data-state"), "ok");
        assert.ok((await dashboard.innerText()).includes(await t("All {count} ROI results are within the difference threshold.", { count: 3 })));
        assert.deepEqual(
          await page.locator("[data-testid=inspection-workflow] li").evaluateAll((steps) => steps.map((step) => step.getAttribute("data-state"))),
          ["done", "done", inspection.answer.body.alignmentStatus === "success" ? "done" : "warning", "ok", "ready"],
        );
        await screenshot(session, "inspect", "result");
        if (locale === "zh-CN") assert.deepEqual(await untranslatedTexts(page), []);

        await page.getByRole("button", { name: await t("Export evidence / report"), exact: true }).click();
        await page.locator("[data-testid=inspection-report-line]").waitFor();
        const receipt = requestsOf(session, "export_inspection_report")[0].answer.body;
        assert.match(receipt.reportId, /^inspection-\d+-[0-9a-f]{8}$/);
        assert.ok(receipt.outputFolder.startsWith(`${bridge.root}/Pictures/ORVANEL Studio/`), receipt.outputFolder);
        assert.ok(receipt.outputFolder.endsWith(`/${receipt.reportId}`));
        const folder = await listBridgeFolder(bridge, receipt.outputFolder.slice(bridge.root.length + 1));
        for (const key of ["resultJsonPath", "currentRawImagePath", "referenceRawImagePath", "referenceAnnotatedImagePath", "annotatedImagePath", "csvPath", "pdfPath"]) {
          assert.ok(receipt[key], `the receipt names ${key}`);
          assert.ok(folder.includes(receipt[key].split("/").at(-1)), `${key} is in the folder`);
        }
        await page.getByRole("button", { name: await t("Open output"), exact: true }).click();
        await waitUntil(async () => (await bridge.control("open-calls")).length > 0, "the open call");
        const opened = await bridge.control("open-calls");
        assert.ok(opened.at(-1).endsWith(receipt.reportId));

        // Save frame writes the shown frame as a snapshot of the frame size.
        await page.getByRole("button", { name: await t("Save frame"), exact: true }).click();
        await waitUntil(() => requestsOf(session, "save_snapshot")[0]?.answer, "the snapshot");
        const snapshot = requestsOf(session, "save_snapshot")[0].answer.body;
        assert.match(snapshot.filename, /^orvanel-\d+-\d{6,}\.jpg$/);
        assert.deepEqual(jpegSize(await readBridgeFile(bridge, `Pictures/ORVANEL Studio/${snapshot.filename}`)), FRAME);
        assert.equal(
          await text(page, "[data-testid=stage-message]"),
          await t("Saved {filename} · {path}", { filename: snapshot.filename, path: snapshot.path }),
        );

        // The export is a historical result the Camera workspace's archive card finds and archives.
        await gotoWorkspace(session, "Camera workspace");
        await page.getByRole("button", { name: await t("Find historical results"), exact: true }).click();
        await page.locator("[data-testid=archive-items]").waitFor();
        assert.ok((await page.locator("[data-testid=archive-items] option").allInnerTexts()).length >= 1);
        await page.getByRole("button", { name: await t("Archive saved files"), exact: true }).click();
        await page.locator("[data-testid=archive-folder]").waitFor();
        const archived = requestsOf(session, "archive_historical_result")[0].answer.body;
        assert.equal(await text(page, "[data-testid=archive-folder]"), await t("Historical files archived to {path}", { path: archived.outputFolder }));
        assert.ok(archived.outputFolder.startsWith(`${bridge.root}/Pictures/ORVANEL Studio/Archives`), archived.outputFolder);
        assert.ok((await listBridgeFolder(bridge, archived.outputFolder.slice(bridge.root.length + 1))).length > 0);
        await screenshot(session, "camera", "archive");
        if (locale === "zh-CN") assert.deepEqual(await untranslatedTexts(page), []);
      });
    });
  });
}

describe("Inspect with held answers", () => {
  test("a capture answered after an ROI moved is discarded with its text", TIMEOUT, async () => {
    const locale = "zh-CN";
    const t = (source, values) => expectText(locale, source, values);
    await withStudio("inspect", locale, async (session) => {
      const { page } = session;
      await gotoWorkspace(session, "Inspect workspace");
      await waitForFrameCount(page, 2);
      await typeRect(page, FIRST);
      await page.getByRole("button", { name: await t("Create ROI from coordinates"), exact: true }).click();
      const held = await holdCommand(session, "capture_reference");
      await page.getByRole("button", { name: await t("Capture reference"), exact: true }).click();
      await held.waitForRequest();
      // While the capture is out, a drag on the preview adds a second ROI: the setup moved on.
      await dragFrameRect(page, FRAME, SECOND);
      await waitUntil(async () => (await page.locator("[data-testid=inspect-panel]").getAttribute("data-inspection-roi-count")) === "2", "the second ROI");
      await held.release();
      await page
        .locator("[data-testid=stage-message]", {
          hasText: await t("Reference capture finished for an older configuration and was discarded. Capture again."),
        })
        .waitFor();
      assert.equal(await text(page, "[data-testid=reference-badge]"), await t("MISSING"));
    });
  });
});

describe("Inspect on the scripted camera", () => {
  test("the static pattern inspects OK and the brightness diagnostic tells the mid-grey patch from the dark one", TIMEOUT, async () => {
    const locale = "zh-CN";
    const t = (source, values) => expectText(locale, source, values);
    await withStudio(
      "inspect-camera",
      locale,
      async (session) => {
        const { page } = session;
        await gotoWorkspace(session, "Inspect workspace");
        assert.equal(await page.locator("[data-testid=brightness-rule]").count(), 0, "no brightness rule on the synthetic source");
        await gotoWorkspace(session, "Camera workspace");
        await page.getByRole("button", { name: await t("Discover"), exact: true }).click();
        await page.locator("[data-testid=camera-message]", { hasText: await t("Cameras ready: {cameraCount} · Formats: {formatCount}.", { cameraCount: 1, formatCount: 1 }) }).waitFor();
        await page.getByRole("button", { name: await t("Connect"), exact: true }).click();
        await page.locator("[data-testid=camera-badge]", { hasText: await t("RUNNING") }).waitFor();
        await gotoWorkspace(session, "Inspect workspace");
        await waitForFrameCount(page, 2);

        // The grid, the two patches and the bar's right end, all below the moving band.
        const rois = [
          { x: 40, y: 150, width: 300, height: 150 },
          { x: 160, y: 380, width: 300, height: 130 },
          { x: 740, y: 380, width: 300, height: 130 },
          { x: 1080, y: 560, width: 140, height: 110 },
        ];
        for (const rect of rois) {
          await page.getByRole("button", { name: await t("Add another inspection ROI"), exact: true }).click();
          await typeRect(page, rect);
          await page.getByRole("button", { name: await t("Create ROI from coordinates"), exact: true }).click();
        }
        await page.getByRole("button", { name: await t("Capture reference"), exact: true }).click();
        await page.locator("[data-testid=reference-badge]", { hasText: await t("AVAILABLE") }).waitFor();
        assert.equal(requestsOf(session, "capture_reference")[0].args.request.cameraName, "Pattern camera");
        // Later frames differ in the band only, so every ROI matches its reference.
        await waitForFrameCount(page, 3);
        await page.getByRole("button", { name: await t("Run inspection"), exact: true }).click();
        await page.locator("[data-testid=roi-results] [data-roi-id]").first().waitFor();
        const inspection = requestsOf(session, "inspect_reference")[0].answer.body;
        assert.equal(inspection.decision, "ok");
        assert.deepEqual(
          await page.locator("[data-testid=roi-results] [data-roi-id]").evaluateAll((rows) => rows.map((row) => row.getAttribute("data-decision"))),
          ["ok", "ok", "ok", "ok"],
        );
        for (const row of await page.locator("[data-testid=roi-results] [data-roi-id] .ws-value-ok").allInnerTexts()) {
          assert.ok(row.startsWith(`${await t("OK")} · `), row);
        }
        assert.equal(await page.locator("[data-testid=inspection-dashboard]").getAttribute("data-state"), "ok");
        // The export holds the camera's current and reference frames.
        await page.getByRole("button", { name: await t("Export evidence / report"), exact: true }).click();
        await page.locator("[data-testid=inspection-report-line]").waitFor();
        const exported = requestsOf(session, "export_inspection_report")[0];
        assert.equal(exported.args.request.frameSource, "Pattern camera");
        const receipt = exported.answer.body;
        const folder = await listBridgeFolder(cameraBridge, receipt.outputFolder.slice(cameraBridge.root.length + 1));
        for (const key of ["currentRawImagePath", "referenceRawImagePath", "annotatedImagePath"]) {
          assert.deepEqual(jpegSize(await readBridgeFile(cameraBridge, receipt[key].slice(cameraBridge.root.length + 1))), FRAME, key);
          assert.ok(folder.includes(receipt[key].split("/").at(-1)), `${key} is in the folder`);
        }

        // The brightness rule 60–220: the mid-grey patch lies inside it, the dark patch below it.
        const rule = page.locator("[data-testid=brightness-rule]");
        await rule.getByLabel(await t("MIN"), { exact: true }).fill("60");
        const diagnostics = [
          { roi: "roi-2", status: "ok", word: "OK", percent: "0.00" },
          { roi: "roi-3", status: "ng", word: "NG", percent: "100.00" },
        ];
        for (const [index, expected] of diagnostics.entries()) {
          await page.locator(`[data-testid=inspect-panel] [data-roi-id=${expected.roi}]`).first().click();
          await rule.getByRole("button", { name: await t("Run brightness diagnostic"), exact: true }).click();
          const statusLine = await t("Brightness diagnostic {status} · {percent}% outside the configured range.", {
            status: await t(expected.word),
            percent: expected.percent,
          });
          await page.locator("[data-testid=stage-message]", { hasText: statusLine }).waitFor();
          const evaluation = requestsOf(session, "evaluate_roi")[index];
          assert.deepEqual(evaluation.args.roi, rois[Number(expected.roi.slice(4)) - 1]);
          assert.equal(evaluation.args.settings.minimumBrightness, 60);
          assert.equal(evaluation.answer.body.status, expected.status);
          const shown = await text(page, "[data-testid=brightness-result]");
          assert.ok(shown.startsWith(await t(expected.word)), shown);
          assert.equal(
            await page.locator(`[data-testid=brightness-result] .ws-value-${expected.status}`).count(),
            1,
            `the ${expected.word} colour`,
          );
        }
        await screenshot(session, "inspect", "camera-brightness");
        assert.deepEqual(await untranslatedTexts(page), []);
      },
      cameraBridge,
    );
  });
});
