// The Auto Measure workspace through the bridge and the real core on the
// synthetic source: tools made by dragging and by coordinates, Run all and
// Run selected with their counts, Edge Preview, Repeatability 3×, the JSON and
// CSV exports with their folder, and Escape cancelling a pending tool.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  byTestId,
  closeStudio,
  dragFrameRect,
  expectText,
  gotoWorkspace,
  keepArtifactsOnFailure,
  listBridgeFolder,
  openStudio,
  requestsOf,
  screenshot,
  studioFixture,
  waitForFrameCount,
  waitForTestIdText,
  waitUntil,
} from "./studio.mjs";

const TIMEOUT = { timeout: 90_000 };
let bridge;
let browser;
studioFixture(TIMEOUT, [{}], (started, [main]) => {
  browser = started;
  bridge = main;
});

async function addTool(session, type) {
  const name = await expectText("en", "Add {tool} tool", { tool: await expectText("en", type) });
  await session.page.getByRole("button", { name, exact: true }).click();
}

describe("the Auto Measure workspace", () => {
  test("tools by dragging and by coordinates, runs, edge preview, repeatability, exports and Escape", TIMEOUT, async () => {
    const session = await openStudio(browser, bridge, { locale: "en" });
    try {
      await keepArtifactsOnFailure(session, "auto_measure", "run", async () => {
        const { page } = session;
        await waitForFrameCount(page, 1);
        await gotoWorkspace(session, "Auto Measure workspace");

        // A circle over the bore, dragged on the stage.
        await addTool(session, "Circle Diameter");
        await dragFrameRect(page, { width: 1280, height: 720 }, { x: 380, y: 290, width: 140, height: 140 });
        await page.waitForSelector('[data-auto-search-roi-count="1"]');
        await waitForTestIdText(session, "auto-message", /^Auto Measure 1 created with a \d+ × \d+ px Search ROI\.$/);

        // An edge tool over the pocket, by its coordinates.
        await addTool(session, "Width");
        for (const [key, value] of Object.entries({ x: 640, y: 225, width: 260, height: 260 })) await byTestId(session, `search-roi-${key}`).fill(String(value));
        await byTestId(session, "search-roi-apply").click();
        await page.waitForSelector('[data-auto-search-roi-count="2"]');

        await byTestId(session, "run-all").click();
        await waitForTestIdText(session, "auto-message", /^\d+\/2 measured · \d+ OK · \d+ NG · \d+ warning · \d+ error\.$/);
        await page.waitForSelector("[data-testid=auto-results] [data-tool-id=auto-tool-1] [data-chip]");
        assert.equal(await page.locator("[data-testid=auto-results] [data-tool-id]").count(), 2);

        await byTestId(session, "export-json").click();
        await waitForTestIdText(session, "auto-message", /^JSON exported · /);
        await waitUntil(() => requestsOf(session, "export_auto_measurement")[0]?.answer, "the JSON receipt");
        const receipt = requestsOf(session, "export_auto_measurement")[0].answer.body;
        assert.equal(requestsOf(session, "export_auto_measurement")[0].args.format, "json");
        await byTestId(session, "export-csv").click();
        await waitForTestIdText(session, "auto-message", /^CSV exported · /);
        const exported = await listBridgeFolder(bridge, `Pictures/ORVANEL Studio/AutoMeasurements/${receipt.runId}`);
        assert.ok(exported.some((name) => name.endsWith(".json")) && exported.some((name) => name.endsWith(".csv")), JSON.stringify(exported));
        await byTestId(session, "open-auto-output").click();
        await waitUntil(() => requestsOf(session, "open_auto_measurement_output")[0]?.answer, "open output");
        assert.equal(requestsOf(session, "open_auto_measurement_output")[0].args.runId, receipt.runId);

        // Run selected keeps the other tool's result; a newer run waits for its own export.
        await page.locator("[data-testid=auto-tool-list] [data-tool-id=auto-tool-2]").click();
        await byTestId(session, "run-selected").click();
        await waitForTestIdText(session, "auto-message", /^\d+\/1 measured · /);
        assert.equal(await page.locator("[data-testid=auto-results] [data-tool-id]").count(), 2);
        await waitUntil(async () => await byTestId(session, "open-auto-output").isDisabled(), "Open output waits for the new export");

        await byTestId(session, "edge-preview").click();
        await page.waitForSelector("[data-testid=edge-preview-block]");
        await byTestId(session, "repeatability").click();
        await waitForTestIdText(session, "auto-message", /^Repeatability [A-Z ]+ · \d\/3 valid · /);
        await page.waitForSelector('[data-testid=auto-results] [data-tool-id=auto-tool-2] [data-chip=REPEAT]');
        await page.waitForSelector("[data-testid=auto-measurement-dashboard]");
        await screenshot(session, "auto_measure", "results");

        await addTool(session, "Gap");
        await page.waitForSelector("[data-testid=pending-tool]");
        await page.keyboard.press("Escape");
        await waitForTestIdText(session, "auto-message", /^Search ROI editing cancelled\.$/);
        assert.equal(await page.locator("[data-testid=pending-tool]").count(), 0);
        await addTool(session, "Gap");
        await gotoWorkspace(session, "Recipe workspace");
        await gotoWorkspace(session, "Auto Measure workspace");
        assert.equal(await page.locator("[data-testid=pending-tool]").count(), 0);
      });
      assert.deepEqual(session.violations, []);
    } finally {
      await closeStudio(session);
    }
  });
});
