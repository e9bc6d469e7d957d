// The Project workspace through the bridge and the real core: a renamed
// Project saved over itself, Save as new making a copy, an enabled automatic
// tool stored only as a flag, and a cancelled import.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startBridge, startBrowser } from "./bridge.mjs";
import {
  closeStudio,
  expectText,
  gotoWorkspace,
  keepArtifactsOnFailure,
  openStudio,
  requestsOf,
  screenshot,
  waitForFrameCount,
  waitUntil,
} from "./studio.mjs";

const TIMEOUT = { timeout: 90_000 };
let bridge;
let browser;

before(async () => {
  [bridge, browser] = await Promise.all([startBridge(), startBrowser()]);
}, TIMEOUT);

after(async () => {
  await browser?.close();
  await bridge?.stop();
});

const byTestId = (session, id) => session.page.locator(`[data-testid=${id}]`);

async function messageIs(session, text) {
  await waitUntil(async () => (await byTestId(session, "project-message").innerText()).trim() === text, `the message to read ${text}`).catch(async (error) => {
    throw new Error(`${error.message}; it reads ${JSON.stringify(await byTestId(session, "project-message").innerText())}`);
  });
}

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
        await messageIs(session, "Saved project · revision 1.");
        const first = await saved(session, 0);
        assert.equal(first.args.request.draft.hasAutoMeasurement, true);
        const projectId = first.answer.body.projectId;

        await byTestId(session, "project-name").fill("Line A renamed");
        await byTestId(session, "project-save").click();
        await messageIs(session, "Saved project · revision 2.");
        const renamed = await saved(session, 1);
        assert.deepEqual([renamed.args.request.projectId, renamed.args.request.expectedRevision], [projectId, 1]);
        assert.equal(renamed.answer.body.projectId, projectId);

        await byTestId(session, "project-save-as-new").click();
        await messageIs(session, "Saved project copy · revision 1.");
        const copy = await saved(session, 2);
        assert.deepEqual([copy.args.request.projectId, copy.args.request.expectedRevision], [null, null]);
        assert.notEqual(copy.answer.body.projectId, projectId);
        await waitUntil(async () => (await page.locator("[data-testid=project-library] [data-project-id]").count()) === 2, "two Projects listed");

        // Loading the first back adds no tool: tools belong to Recipes.
        // The tool is unsaved Recipe setup, so the load asks first.
        await page.locator(`[data-testid=project-library] [data-project-id="${projectId}"]`).click();
        await page.getByRole("button", { name: "Replace without saving", exact: true }).click();
        await messageIs(session, "Loaded revision 2. Workspace settings applied.");
        await gotoWorkspace(session, "Auto Measure workspace");
        assert.equal(await page.locator("[data-testid=auto-tool-list] [data-tool-id]").count(), 1);

        await gotoWorkspace(session, "Project workspace");
        await byTestId(session, "project-import").click();
        await page.getByRole("button", { name: "Replace without saving", exact: true }).click();
        await messageIs(session, "Project loading was cancelled.");
        const calls = await bridge.control("dialog-calls");
        assert.equal(calls.at(-1).filters[0].name, "ORVANEL Project");
        await screenshot(session, "project_workspace", "loaded");
      });
      assert.deepEqual(session.violations, []);
    } finally {
      await closeStudio(session);
    }
  });
});
