// The Project workspace through the bridge and the real core: a renamed
// Project saved over itself, Save as new making a copy, an enabled automatic
// tool stored only as a flag, a cancelled import, the automatic result kept or
// cleared by the calibration a load brings, and a comparison setting alone
// counting as unsaved setup.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  byTestId,
  closeStudio,
  expectText,
  frameRectOnPage,
  gotoWorkspace,
  keepArtifactsOnFailure,
  openStudio,
  requestsOf,
  screenshot,
  studioFixture,
  waitForFrameCount,
  waitForTestIdText,
  waitUntil,
  withOpenStudio,
} from "./studio.mjs";

const TIMEOUT = { timeout: 90_000 };
let bridge;
let browser;
studioFixture(TIMEOUT, [{}], (started, [main]) => {
  browser = started;
  bridge = main;
});

async function saved(session, index) {
  await waitUntil(() => requestsOf(session, "save_project")[index]?.answer, `save ${index} logged`);
  return requestsOf(session, "save_project")[index];
}

describe("the Project workspace", () => {
  test("rename and Save keeps the id, Save as new copies, a tool is only a flag, and a cancelled import", TIMEOUT, async () => {
    const session = await openStudio(browser, bridge, { locale: "en" });
    try {
      await keepArtifactsOnFailure(session, "project_workspace", "run", async () => {
        const { page } = session;
        await waitForFrameCount(page, 1);
        await gotoWorkspace(session, "Auto Measure workspace");
        const add = await expectText("en", "Add {tool} tool", { tool: "Width" });
        await page.getByRole("button", { name: add, exact: true }).click();
        await byTestId(session, "search-roi-apply").click();
        await page.waitForSelector('[data-auto-search-roi-count="1"]');

        await gotoWorkspace(session, "Project workspace");
        await byTestId(session, "project-name").fill("Line A");
        await byTestId(session, "project-save").click();
        await waitForTestIdText(session, "project-message", "Saved project · revision 1.");
        const first = await saved(session, 0);
        assert.equal(first.args.request.draft.hasAutoMeasurement, true);
        const projectId = first.answer.body.projectId;

        await byTestId(session, "project-name").fill("Line A renamed");
        await byTestId(session, "project-save").click();
        await waitForTestIdText(session, "project-message", "Saved project · revision 2.");
        const renamed = await saved(session, 1);
        assert.deepEqual([renamed.args.request.projectId, renamed.args.request.expectedRevision], [projectId, 1]);
        assert.equal(renamed.answer.body.projectId, projectId);

        await byTestId(session, "project-save-as-new").click();
        await waitForTestIdText(session, "project-message", "Saved project copy · revision 1.");
        const copy = await saved(session, 2);
        assert.deepEqual([copy.args.request.projectId, copy.args.request.expectedRevision], [null, null]);
        assert.notEqual(copy.answer.body.projectId, projectId);
        await waitUntil(async () => (await page.locator("[data-testid=project-library] [data-project-id]").count()) === 2, "two Projects listed");

        // Loading the first back adds no tool: tools belong to Recipes.
        // The tool is unsaved Recipe setup, so the load asks first.
        await page.locator(`[data-testid=project-library] [data-project-id="${projectId}"]`).click();
        await page.getByRole("button", { name: "Replace without saving", exact: true }).click();
        await waitForTestIdText(session, "project-message", "Loaded revision 2. Workspace settings applied.");
        await gotoWorkspace(session, "Auto Measure workspace");
        assert.equal(await page.locator("[data-testid=auto-tool-list] [data-tool-id]").count(), 1);

        await gotoWorkspace(session, "Project workspace");
        await byTestId(session, "project-import").click();
        await page.getByRole("button", { name: "Replace without saving", exact: true }).click();
        await waitForTestIdText(session, "project-message", "Project loading was cancelled.");
        const calls = await bridge.control("dialog-calls");
        assert.equal(calls.at(-1).filters[0].name, "ORVANEL Project");
        await screenshot(session, "project_workspace", "loaded");
      });
      assert.deepEqual(session.violations, []);
    } finally {
      await closeStudio(session);
    }
  });

  test("a load keeps the automatic result under the same calibration and clears it under another", TIMEOUT, async () => {
    await withOpenStudio(browser, bridge, "project_workspace", { locale: "en" }, async (session) => {
      const { page } = session;
      const results = () => page.locator("[data-testid=auto-results] [data-tool-id]");
      await waitForFrameCount(page, 1);
      await gotoWorkspace(session, "Auto Measure workspace");
      await page.getByRole("button", { name: await expectText("en", "Add {tool} tool", { tool: "Width" }), exact: true }).click();
      await byTestId(session, "search-roi-apply").click();
      await byTestId(session, "run-all").click();
      await waitUntil(async () => (await results().count()) === 1, "the automatic result");

      await gotoWorkspace(session, "Project workspace");
      await byTestId(session, "project-name").fill("Uncalibrated");
      await byTestId(session, "project-save").click();
      await waitForTestIdText(session, "project-message", "Saved project · revision 1.");
      const { projectId } = (await saved(session, 0)).answer.body;

      // Loading it back: both lack a calibration, so the result stays.
      const entry = page.locator(`[data-testid=project-library] [data-project-id="${projectId}"]`);
      await entry.click();
      await page.getByRole("button", { name: "Replace without saving", exact: true }).click();
      await waitForTestIdText(session, "project-message", "Loaded revision 1. Workspace settings applied.");
      await gotoWorkspace(session, "Auto Measure workspace");
      assert.equal(await results().count(), 1);

      // A calibration by two clicks, a new run, then the uncalibrated Project again: the result goes.
      await gotoWorkspace(session, "Measure workspace");
      await page.getByRole("button", { name: await expectText("en", "{tool} tool", { tool: "Calibration" }), exact: true }).click();
      for (const point of [{ x: 100, y: 100 }, { x: 300, y: 100 }]) {
        const at = await frameRectOnPage(page, { width: 1280, height: 720 }, { ...point, width: 0, height: 0 });
        await page.mouse.click(at.x, at.y);
      }
      await waitUntil(() => requestsOf(session, "calibrate_measurement")[0]?.answer, "the calibration");
      assert.equal(requestsOf(session, "calibrate_measurement")[0].answer.error, null);
      // The calibration itself clears the result; a new run measures under it.
      await gotoWorkspace(session, "Auto Measure workspace");
      assert.equal(await results().count(), 0);
      await byTestId(session, "run-all").click();
      await waitUntil(async () => (await results().count()) === 1, "the calibrated result");
      await gotoWorkspace(session, "Project workspace");
      await entry.click();
      await page.getByRole("button", { name: "Replace without saving", exact: true }).click();
      await waitUntil(() => requestsOf(session, "load_project").length === 2 && requestsOf(session, "load_project")[1].answer, "the second load");
      await waitForTestIdText(session, "project-message", "Loaded revision 1. Workspace settings applied.");
      await gotoWorkspace(session, "Auto Measure workspace");
      assert.equal(await results().count(), 0);
      assert.equal(await page.locator("[data-testid=auto-tool-list] [data-tool-id]").count(), 1, "the tools stay");
    });
  });

  test("a comparison setting alone is unsaved setup: New asks through the replace dialog", TIMEOUT, async () => {
    await withOpenStudio(browser, bridge, "project_workspace", { locale: "en" }, async (session) => {
      const { page } = session;
      await waitForFrameCount(page, 1);
      await gotoWorkspace(session, "Project workspace");
      // The default setup has nothing to lose: New goes straight through.
      await byTestId(session, "project-new").click();
      await waitForTestIdText(session, "project-message", await expectText("en", "New project draft. The current frame size, ROI, and inspection rule will be saved."));
      assert.equal(await page.locator("dialog[open]").count(), 0);

      await gotoWorkspace(session, "Inspect workspace");
      await page.getByLabel(await expectText("en", "3 × 3 noise reduction")).click();
      await gotoWorkspace(session, "Project workspace");
      await byTestId(session, "project-new").click();
      await page.locator("dialog[open]").waitFor();
      await page.getByRole("button", { name: "Cancel", exact: true }).click();
      await page.locator("dialog[open]").waitFor({ state: "detached" });
      await gotoWorkspace(session, "Inspect workspace");
      await page.getByLabel(await expectText("en", "3 × 3 noise reduction")).click();
      await gotoWorkspace(session, "Project workspace");
      await byTestId(session, "project-new").click();
      assert.equal(await page.locator("dialog[open]").count(), 0, "back at the default setting nothing is unsaved");
    });
  });
});
