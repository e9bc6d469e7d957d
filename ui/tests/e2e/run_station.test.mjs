// The Auto Measure, Recipe, Project and Run workspaces through the bridge and
// the real core on the synthetic source: an automatic tool entered by its
// coordinates, a Recipe saved with a name the core trims, a Project saved
// twice, a Batch of runs with their files on disk, and a run whose answer is
// lost and then recovered without a second physical run.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startBridge, startBrowser } from "./bridge.mjs";
import {
  LOCALES,
  appErrorAnswer,
  closeStudio,
  expectText,
  gotoWorkspace,
  holdCommand,
  keepArtifactsOnFailure,
  listBridgeFolder,
  openStudio,
  readBridgeFile,
  replaceCommand,
  requestsOf,
  screenshot,
  untranslatedTexts,
  waitForFrameCount,
  waitUntil,
} from "./studio.mjs";

const TIMEOUT = { timeout: 120_000 };
let browser;

before(async () => {
  browser = await startBrowser();
}, TIMEOUT);

after(async () => {
  await browser?.close();
});

/** A fresh bridge per test: the run folders and the Batch ledger are counted exactly. */
async function withFreshStudio(name, locale, body) {
  const bridge = await startBridge();
  try {
    const session = await openStudio(browser, bridge, { locale });
    try {
      await keepArtifactsOnFailure(session, name, "run", () => body(session, bridge));
      assert.deepEqual(session.violations, [], "no policy violation");
    } finally {
      await closeStudio(session);
    }
  } finally {
    await bridge.stop();
  }
}

/** Texts of the inspector and the stage column that overflow their box (inputs, canvases and scrolling lists aside). */
async function overflowingTexts(page) {
  return page.evaluate(() => {
    const found = [];
    for (const element of document.querySelectorAll(".inspector *, .workspace-column *")) {
      if (["INPUT", "SELECT", "TEXTAREA", "CANVAS", "OPTION"].includes(element.tagName)) continue;
      const style = getComputedStyle(element);
      if (style.overflowY === "auto" || style.overflowY === "scroll" || style.textOverflow === "ellipsis") continue;
      if (element.getClientRects().length === 0) continue;
      if (element.scrollWidth > element.clientWidth + 1 && element.clientWidth > 0) found.push(`${element.tagName}.${element.className}: ${element.textContent.slice(0, 60)}`);
    }
    return found;
  });
}

/** A screenshot of the step, after checking that no text overflows its box. */
async function shot(session, step) {
  assert.deepEqual(await overflowingTexts(session.page), [], step);
  await screenshot(session, "run_station", step);
}

const byTestId = (session, id) => session.page.locator(`[data-testid=${id}]`);

async function messageIs(session, id, source, values) {
  const expected = await expectText(session.locale, source, values);
  await waitUntil(async () => (await byTestId(session, id).innerText()).trim() === expected, `${id} to read ${expected}`);
}

async function messageMatches(session, id, pattern) {
  await waitUntil(async () => pattern.test((await byTestId(session, id).innerText()).trim()), `${id} to match ${pattern}`);
}

/** Adds a circle tool over the synthetic bore by its coordinates. */
async function addCircleTool(session, rect) {
  await gotoWorkspace(session, "Auto Measure workspace");
  const add = await expectText(session.locale, "Add {tool} tool", { tool: await expectText(session.locale, "Circle Diameter") });
  await session.page.getByRole("button", { name: add, exact: true }).click();
  for (const [key, value] of Object.entries(rect)) await byTestId(session, `search-roi-${key}`).fill(String(value));
  await byTestId(session, "search-roi-apply").click();
  await session.page.waitForSelector(`[data-auto-search-roi-count="1"]`);
}

async function saveRecipe(session, name) {
  await gotoWorkspace(session, "Recipe workspace");
  await byTestId(session, "recipe-name").fill(name);
  await byTestId(session, "recipe-save").click();
  await messageMatches(session, "recipe-message", /revision 1|版本 1/);
}

describe("the operator station", () => {
  for (const locale of LOCALES) {
    test(`a Project, a Recipe with a trimmed tool name, and a Batch of two runs on disk, in ${locale}`, TIMEOUT, async () => {
      const zh = locale === "zh-CN";
      const projectName = zh ? "轴承 A 线" : "Bearing line A";
      const recipeName = zh ? "轴承终检" : "Bearing final";
      await withFreshStudio("run_station", locale, async (session, bridge) => {
        const { page } = session;
        await waitForFrameCount(page, 1);

        await gotoWorkspace(session, "Project workspace");
        await byTestId(session, "project-name").fill(projectName);
        await byTestId(session, "project-save").click();
        await messageIs(session, "project-message", "Saved project · revision {revision}.", { revision: 1 });
        const [projectId] = await listBridgeFolder(bridge, "data/projects");
        const project = JSON.parse(await readBridgeFile(bridge, `data/projects/${projectId}/project.json`));
        assert.equal(project.revision, 1);
        assert.equal(project.draft.name, projectName);
        await shot(session, "project");

        await addCircleTool(session, { x: 380, y: 290, width: 140, height: 140 });
        await byTestId(session, "tool-name").fill("Bore ");
        await byTestId(session, "run-all").click();
        await messageMatches(session, "auto-message", /\//);
        await page.waitForSelector("[data-testid=auto-results] [data-chip]");
        await shot(session, "auto_measure");

        await saveRecipe(session, recipeName);
        // The core trims the tool's name on save: the workspace takes the saved tools, so nothing reads unsaved.
        await page.waitForSelector("#context-dashboard-recipe-status");
        assert.equal(
          (await page.locator("#context-dashboard-recipe-status .status-card-result").innerText()).trim(),
          await expectText(locale, "SAVED"),
        );
        const recipes = await listBridgeFolder(bridge, "data/recipes");
        assert.equal(recipes.length, 1);
        await byTestId(session, "recipe-check").click();
        await page.waitForSelector("[data-testid=recipe-validation]");
        await byTestId(session, "recipe-preview-steps").click();
        await page.waitForSelector("[data-testid=recipe-execution-preview]");
        await shot(session, "recipe");

        await gotoWorkspace(session, "Project workspace");
        await byTestId(session, "project-save").click();
        await messageIs(session, "project-message", "Saved project · revision {revision}.", { revision: 2 });
        assert.deepEqual(await listBridgeFolder(bridge, "data/projects"), [projectId]);

        await gotoWorkspace(session, "Run workspace");
        await byTestId(session, "refresh-readiness").click();
        await waitUntil(async () => !(await byTestId(session, "run-current-recipe").isDisabled()), "Run current recipe enabled");
        await byTestId(session, "start-batch").click();
        await waitUntil(() => requestsOf(session, "start_batch")[0]?.answer, "the started Batch");
        const batchId = requestsOf(session, "start_batch")[0].answer.body?.batchId;
        assert.ok(batchId);
        await messageIs(session, "batch-message", "Batch {batchId} is active.", { batchId });
        for (let run = 1; run <= 2; run += 1) {
          await byTestId(session, "run-current-recipe").click();
          await waitUntil(() => requestsOf(session, "acknowledge_workflow_operation").filter((r) => r.answer).length === run, `run ${run} acknowledged`);
          await waitUntil(async () => !(await byTestId(session, "run-current-recipe").isDisabled()), "the station idle again");
        }
        const sent = requestsOf(session, "run_workflow").map((entry) => entry.args.request);
        assert.equal(sent.length, 2);
        assert.notEqual(sent[0].operationId, sent[1].operationId);
        assert.ok(sent.every((request) => request.recoverOnly === false));
        await waitUntil(() => requestsOf(session, "run_workflow").every((entry) => entry.answer), "both run answers logged");
        const runIds = requestsOf(session, "run_workflow").map((entry) => entry.answer.body.runId);
        assert.equal((await byTestId(session, "latest-run-id").innerText()).trim(), runIds[1]);
        await page.locator("[data-testid=batch-archive] > summary").click();
        const listed = await page.locator("[data-testid=batch-run-items] [data-run-id]").evaluateAll((items) => items.map((item) => item.getAttribute("data-run-id")));
        assert.deepEqual(listed, [...runIds].reverse());
        await shot(session, "run_batch");

        await byTestId(session, "export-job-report").click();
        await waitUntil(() => requestsOf(session, "export_job_report")[0]?.answer, "the job report");
        const job = requestsOf(session, "export_job_report")[0];
        assert.equal(job.args.request.projectName, projectName);
        assert.equal(job.args.request.workflowResult.runId, runIds[1]);
        await byTestId(session, "open-job-report").click();
        await waitUntil(() => requestsOf(session, "open_report_output")[0]?.answer, "open job report");

        await byTestId(session, "end-batch").click();
        await waitUntil(() => requestsOf(session, "end_batch")[0]?.answer, "end batch");
        const ended = requestsOf(session, "end_batch")[0].answer.body;
        await messageIs(session, "batch-message", "Batch {batchId} completed with {passRate}% pass rate.", {
          batchId,
          passRate: ended.passRate.toFixed(1),
        });
        assert.equal((await byTestId(session, "last-batch-id").innerText()).trim(), batchId);
        if (zh) assert.deepEqual(await untranslatedTexts(page), []);

        const pictures = "Pictures/ORVANEL Studio";
        const runFolders = await listBridgeFolder(bridge, `${pictures}/WorkflowRuns`);
        const folders = runFolders.filter((name) => /^\d+_/.test(name));
        assert.equal(folders.length, 2, JSON.stringify(runFolders));
        for (const [index, request] of sent.entries()) {
          const folder = folders.find((name) => name.endsWith(`_${request.operationId}`));
          assert.ok(folder, `the folder of ${request.operationId}`);
          const result = JSON.parse(await readBridgeFile(bridge, `${pictures}/WorkflowRuns/${folder}/workflow_run_result.json`));
          assert.equal(result.operationId, request.operationId);
          assert.equal(result.activeBatchId, batchId);
          assert.equal(result.runId, runIds[index]);
        }
        const ledger = JSON.parse(await readBridgeFile(bridge, `${pictures}/Batches/${batchId}/batch_ledger.json`));
        assert.ok(JSON.stringify(ledger).includes(runIds[0]) && JSON.stringify(ledger).includes(runIds[1]));
        const pending = await page.evaluate(() => localStorage.getItem("orvanel.pending-workflow-operations.v2"));
        assert.ok(pending == null || JSON.parse(pending).operations.length === 0, String(pending));
      });
    });
  }

  test("a lost run answer is recovered with the same id and recoverOnly, and no second run folder", TIMEOUT, async () => {
    await withFreshStudio("run_station", "en", async (session, bridge) => {
      const { page } = session;
      await waitForFrameCount(page, 1);
      await addCircleTool(session, { x: 380, y: 290, width: 140, height: 140 });
      await saveRecipe(session, "Lost answer");
      await gotoWorkspace(session, "Run workspace");
      await waitUntil(async () => !(await byTestId(session, "run-current-recipe").isDisabled()), "Run enabled");
      const held = await holdCommand(session, "run_workflow");
      await byTestId(session, "run-current-recipe").click();
      await held.waitForRequest();
      await held.abort(1);
      await held.stop();
      await waitUntil(async () => !(await byTestId(session, "run-current-recipe").isDisabled()), "Run enabled after the lost answer");
      await byTestId(session, "run-current-recipe").click();
      await messageMatches(session, "workflow-message", /^Recovered a previous Workflow result; no new inspection ran\./);
      const [lost, retry] = requestsOf(session, "run_workflow").map((entry) => entry.args.request);
      assert.equal(retry.operationId, lost.operationId);
      assert.deepEqual([lost.recoverOnly, retry.recoverOnly], [false, true]);
      assert.equal((await byTestId(session, "latest-result-status").innerText()).trim(), "RECOVERED");
      const folders = (await listBridgeFolder(bridge, "Pictures/ORVANEL Studio/WorkflowRuns")).filter((name) => /^\d+_/.test(name));
      assert.equal(folders.length, 1, JSON.stringify(folders));
    });
  });
  test("the setup edited while a run waits, a blocked Batch change, a recovery with nothing pending, and refused job reports", TIMEOUT, async () => {
    await withFreshStudio("run_station", "en", async (session, bridge) => {
      const { page } = session;
      await waitForFrameCount(page, 1);
      await gotoWorkspace(session, "Run workspace");
      await waitUntil(async () => !(await byTestId(session, "export-job-report").isDisabled()), "the refresh done");
      await byTestId(session, "export-job-report").click();
      await messageIs(session, "workflow-message", "Run Inspection, Manual Measurement, Auto Measurement, or Workflow before exporting a Job Report.");
      assert.equal(requestsOf(session, "export_job_report").length, 0);

      await addCircleTool(session, { x: 380, y: 290, width: 140, height: 140 });
      await saveRecipe(session, "Held run");
      await gotoWorkspace(session, "Run workspace");
      await waitUntil(async () => !(await byTestId(session, "run-current-recipe").isDisabled()), "Run enabled");
      const held = await holdCommand(session, "run_workflow");
      await byTestId(session, "run-current-recipe").click();
      await held.waitForRequest();
      // The setup changes while the answer waits: the result is shown, not copied, and the overview is asked stale.
      await gotoWorkspace(session, "Recipe workspace");
      await byTestId(session, "recipe-notes").fill("changed during the run");
      await held.release();
      await held.stop();
      await gotoWorkspace(session, "Run workspace");
      await messageMatches(session, "workflow-message", /^Workflow completed using the saved Recipe; changes made during the run were not included\./);
      const overviews = requestsOf(session, "get_workflow_overview");
      assert.ok(overviews.some((entry) => entry.args.latestResultIsStale === true));
      assert.equal((await byTestId(session, "latest-result-status").innerText()).trim(), "STALE");
      // A stale result cannot be combined with the current results: the export is refused.
      assert.equal(await byTestId(session, "export-job-report").isDisabled(), true);
      assert.equal(requestsOf(session, "export_job_report").length, 0);

      // Save the change, then a fabricated blocked transition raises the recovery notice.
      await gotoWorkspace(session, "Recipe workspace");
      await byTestId(session, "recipe-save").click();
      await messageMatches(session, "recipe-message", /revision 2\.$/);
      await gotoWorkspace(session, "Run workspace");
      const blocked = await replaceCommand(
        session,
        "start_batch",
        appErrorAnswer({ code: "workflow_operation_blocks_batch_transition", message: "blocked", recoverable: true }),
      );
      await byTestId(session, "start-batch").click();
      await messageIs(
        session,
        "batch-message",
        "A previous Workflow run needs recovery before changing the Batch. Load the Recipe used for that run, then choose Recover pending run below.",
      );
      await blocked.stop();
      await byTestId(session, "recover-pending-run").click();
      await messageIs(
        session,
        "workflow-message",
        "No saved result was found for the pending run. Nothing was recovered or newly inspected. You can start a new run when ready.",
      );
      const recovery = requestsOf(session, "run_workflow").at(-1).args.request;
      assert.equal(recovery.recoverOnly, true);
      assert.equal(await page.locator("[data-testid=recover-pending-run]").count(), 0);
      const folders = (await listBridgeFolder(bridge, "Pictures/ORVANEL Studio/WorkflowRuns")).filter((name) => /^\d+_/.test(name));
      assert.equal(folders.length, 1);
    });
  });
  test("the last completed Batch of another Recipe is neither shown nor opened", TIMEOUT, async () => {
    await withFreshStudio("run_station", "en", async (session) => {
      const { page } = session;
      await waitForFrameCount(page, 1);
      await addCircleTool(session, { x: 380, y: 290, width: 140, height: 140 });
      await saveRecipe(session, "First recipe");
      await gotoWorkspace(session, "Run workspace");
      await waitUntil(async () => !(await byTestId(session, "start-batch").isDisabled()), "Start batch enabled");
      await byTestId(session, "start-batch").click();
      await waitUntil(async () => !(await byTestId(session, "end-batch").isDisabled()), "End batch enabled");
      await byTestId(session, "end-batch").click();
      await messageMatches(session, "batch-message", /^Batch .* completed with 0\.0% pass rate\.$/);
      await page.locator("[data-testid=batch-archive] > summary").click();
      const batchId = requestsOf(session, "start_batch")[0].answer.body.batchId;
      assert.equal((await byTestId(session, "last-batch-id").innerText()).trim(), batchId);
      assert.equal(await byTestId(session, "open-batch-output").isDisabled(), false);

      // A second Recipe (a new name saves a new one): the first one's Batch is not its last.
      await gotoWorkspace(session, "Recipe workspace");
      await byTestId(session, "recipe-name").fill("Second recipe");
      await byTestId(session, "recipe-save").click();
      await messageMatches(session, "recipe-message", /^Saved new recipe/);
      await gotoWorkspace(session, "Run workspace");
      await page.locator("[data-testid=batch-archive] > summary").click();
      await waitUntil(async () => (await byTestId(session, "last-batch-id").innerText()).trim() === "NONE", "no last Batch");
      assert.equal(await byTestId(session, "open-batch-output").isDisabled(), true);
      assert.equal(await page.locator("[data-testid=open-completed-output]").count(), 0);
    });
  });
});
