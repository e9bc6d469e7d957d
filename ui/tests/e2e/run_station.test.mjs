// The Auto Measure, Recipe, Project and Run workspaces through the bridge and
// the real core on the synthetic source: an automatic tool entered by its
// coordinates, a Recipe saved with a name the core trims, a Project saved
// twice, a Batch of runs with their files on disk, and a run whose answer is
// lost and then recovered without a second physical run.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { startBridge, startBrowser } from "./bridge.mjs";
import {
  LOCALES,
  appErrorAnswer,
  byTestId,
  closeStudio,
  dragFrameRect,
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
  waitForTestIdText,
  waitUntil,
} from "./studio.mjs";

const TIMEOUT = { timeout: 120_000 };
const FRAME = { width: 1280, height: 720 };
const run = promisify(execFile);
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

/** The result line of a workspace's status card. */
async function statusCardResult(page, card) {
  return (await page.locator(`#context-dashboard-${card} .status-card-result`).innerText()).trim();
}

/** The counts of the first Batch card shown, by their source labels. */
async function batchCardCounts(page) {
  const card = page.locator("[data-testid=batch-card]").first();
  const values = await card.locator("dl > div").evaluateAll((cells) => cells.map((cell) => cell.querySelector("dd").textContent.trim()));
  const labels = ["TOTAL", "PASS", "FAIL", "WARNING", "ERROR", "PASS RATE"];
  return Object.fromEntries(labels.map((label, index) => [label, values[index]]));
}

/** The families fontconfig offers for Chinese text. */
async function cjkFonts() {
  const { stdout } = await run("fc-list", [":lang=zh", "family"]);
  return stdout.split("\n").filter((line) => line.trim() !== "");
}

/** The text of a PDF, as poppler's pdftotext reads it. */
async function pdfText(file) {
  const { stdout } = await run("pdftotext", ["-enc", "UTF-8", file, "-"]);
  return stdout;
}

async function messageIs(session, id, source, values) {
  await waitForTestIdText(session, id, await expectText(session.locale, source, values));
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
  await waitForTestIdText(session, "recipe-message", /revision 1|版本 1/);
}

describe("the operator station", () => {
  for (const locale of LOCALES) {
    test(`the operator's path: a Project, a Recipe with a trimmed tool name, a Batch of three runs and a job report on disk, in ${locale}`, TIMEOUT, async () => {
      const zh = locale === "zh-CN";
      const t = (source, values) => expectText(locale, source, values);
      const projectName = zh ? "轴承 A 线" : "Bearing line A";
      const recipeName = zh ? "轴承终检" : "Bearing final";
      if (zh) assert.ok((await cjkFonts()).length > 0, "fontconfig offers a CJK font for the Chinese screenshots");
      await withFreshStudio("run_station", locale, async (session, bridge) => {
        const { page } = session;
        await waitForFrameCount(page, 1);
        await gotoWorkspace(session, "Camera workspace");
        await shot(session, "camera");

        // 1. The Project, named and saved.
        await gotoWorkspace(session, "Project workspace");
        await byTestId(session, "project-name").fill(projectName);
        await byTestId(session, "project-save").click();
        await messageIs(session, "project-message", "Saved project · revision {revision}.", { revision: 1 });
        const [projectId] = await listBridgeFolder(bridge, "data/projects");
        const project = JSON.parse(await readBridgeFile(bridge, `data/projects/${projectId}/project.json`));
        assert.equal(project.revision, 1);
        assert.equal(project.draft.name, projectName);
        assert.equal(await statusCardResult(page, "project-status"), await t("LOADED"));
        await page.locator(`[data-testid=project-library] [data-project-id="${projectId}"]`, { hasText: projectName }).waitFor();

        // 2. Inspect: two ROIs outside the scan line and a reference; Measure as it stands.
        await gotoWorkspace(session, "Inspect workspace");
        for (const rect of [{ x: 985, y: 500, width: 90, height: 110 }, { x: 20, y: 20, width: 150, height: 80 }]) {
          await page.getByRole("button", { name: await t("Add another inspection ROI"), exact: true }).click();
          for (const [key, value] of Object.entries(rect)) await page.fill(`[data-testid=roi-field-${key}]`, String(value));
          await page.getByRole("button", { name: await t("Create ROI from coordinates"), exact: true }).click();
        }
        await waitUntil(async () => (await page.locator("[data-testid=inspect-panel]").getAttribute("data-inspection-roi-count")) === "2", "two ROIs");
        await page.getByRole("button", { name: await t("Capture reference"), exact: true }).click();
        await page.locator("[data-testid=reference-badge]", { hasText: await t("AVAILABLE") }).waitFor();
        await page.getByRole("button", { name: await t("Run inspection"), exact: true }).click();
        await page.locator("[data-testid=roi-results] [data-roi-id]").first().waitFor();
        await shot(session, "inspect");
        await gotoWorkspace(session, "Measure workspace");
        await shot(session, "measure");

        // Auto Measure: a circle dragged over the bore, an edge tool typed over the pocket.
        await gotoWorkspace(session, "Auto Measure workspace");
        await page.getByRole("button", { name: await t("Add {tool} tool", { tool: await t("Circle Diameter") }), exact: true }).click();
        // The bore's edge (radius 82 about (450, 360)) lies inside, the rim's (radius 100) outside.
        await dragFrameRect(page, FRAME, { x: 360, y: 270, width: 180, height: 180 });
        await page.waitForSelector(`[data-auto-search-roi-count="1"]`);
        await byTestId(session, "tool-name").fill("Bore ");
        await page.getByRole("button", { name: await t("Add {tool} tool", { tool: await t("Width") }), exact: true }).click();
        for (const [key, value] of Object.entries({ x: 640, y: 225, width: 260, height: 260 })) await byTestId(session, `search-roi-${key}`).fill(String(value));
        await byTestId(session, "search-roi-apply").click();
        await page.waitForSelector(`[data-auto-search-roi-count="2"]`);
        await byTestId(session, "run-all").click();
        await waitForTestIdText(session, "auto-message", /(^| )\d+\/2 /);
        await page.waitForSelector("[data-testid=auto-results] [data-chip]");
        assert.equal(await page.locator("[data-testid=auto-results] [data-tool-id]").count(), 2);
        await shot(session, "auto_measure");

        // The Recipe, named and saved: the core trims the tool's name, the workspace takes the saved tools, nothing reads unsaved.
        await gotoWorkspace(session, "Recipe workspace");
        await byTestId(session, "recipe-name").fill(recipeName);
        await byTestId(session, "recipe-save").click();
        await waitUntil(() => requestsOf(session, "save_recipe")[0]?.answer, "the Recipe save");
        const recipe = requestsOf(session, "save_recipe")[0].answer.body;
        assert.equal(recipe.revision, 1);
        assert.equal(recipe.draft.autoMeasurement.tools[0].name, "Bore");
        await messageIs(session, "recipe-message", "Saved new recipe · {mode} · revision {revision}.", { mode: await t(recipe.draft.mode), revision: 1 });
        assert.equal(await statusCardResult(page, "recipe-status"), await t("SAVED"));
        assert.match((await byTestId(session, "workspace-mode").innerText()).trim(), new RegExp(`${await t("REV")} 1$`));
        const recipeFolders = await listBridgeFolder(bridge, "data/recipes");
        assert.equal(recipeFolders.length, 1);
        assert.deepEqual(JSON.parse(await readBridgeFile(bridge, `data/recipes/${recipeFolders[0]}/recipe.json`)), recipe);
        await waitUntil(() => requestsOf(session, "list_recipes").at(-1)?.answer?.body?.some?.((entry) => entry.recipeId === recipe.recipeId), "the listed Recipe");
        const listed = requestsOf(session, "list_recipes").at(-1).answer.body.find((entry) => entry.recipeId === recipe.recipeId);
        assert.equal(listed.automationRole, "mixed-automation");
        await page.locator(`[data-testid=recipe-library] [data-recipe-id="${recipe.recipeId}"]`, { hasText: await t("MIXED AUTO") }).waitFor();
        await byTestId(session, "recipe-check").click();
        await page.waitForSelector("[data-testid=recipe-validation]");
        await byTestId(session, "recipe-preview-steps").click();
        await page.waitForSelector("[data-testid=recipe-execution-preview]");
        await shot(session, "recipe");

        // The Project saved again: revision 2 of the same Project.
        await gotoWorkspace(session, "Project workspace");
        await byTestId(session, "project-save").click();
        await messageIs(session, "project-message", "Saved project · revision {revision}.", { revision: 2 });
        assert.deepEqual(await listBridgeFolder(bridge, "data/projects"), [projectId]);
        assert.equal(JSON.parse(await readBridgeFile(bridge, `data/projects/${projectId}/project.json`)).revision, 2);
        await shot(session, "project");

        // 3. Run: readiness, a Batch, three runs.
        await gotoWorkspace(session, "Run workspace");
        assert.equal(await page.locator("canvas").getAttribute("aria-label"), await t("Live workflow preview."));
        await byTestId(session, "refresh-readiness").click();
        await waitUntil(async () => !(await byTestId(session, "run-current-recipe").isDisabled()), "Run current recipe enabled");
        await byTestId(session, "start-batch").click();
        await waitUntil(() => requestsOf(session, "start_batch")[0]?.answer, "the started Batch");
        const batchId = requestsOf(session, "start_batch")[0].answer.body?.batchId;
        assert.ok(batchId);
        await messageIs(session, "batch-message", "Batch {batchId} is active.", { batchId });
        const RUNS = 3;
        for (let run = 1; run <= RUNS; run += 1) {
          await byTestId(session, "run-current-recipe").click();
          await waitUntil(() => requestsOf(session, "acknowledge_workflow_operation").filter((r) => r.answer).length === run, `run ${run} acknowledged`);
          await waitUntil(async () => !(await byTestId(session, "run-current-recipe").isDisabled()), "the station idle again");
        }
        const sent = requestsOf(session, "run_workflow").map((entry) => entry.args.request);
        assert.equal(sent.length, RUNS);
        assert.equal(new Set(sent.map((request) => request.operationId)).size, RUNS);
        assert.ok(sent.every((request) => request.recoverOnly === false));
        await waitUntil(() => requestsOf(session, "run_workflow").every((entry) => entry.answer), "every run answer logged");
        const results = requestsOf(session, "run_workflow").map((entry) => entry.answer.body);
        const runIds = results.map((result) => result.runId);
        const last = results.at(-1);
        const status = await t(last.overallStatus.toUpperCase().replace(/-/g, " "));
        assert.equal((await byTestId(session, "latest-run-id").innerText()).trim(), last.runId);
        assert.equal((await byTestId(session, "latest-result-status").innerText()).trim(), status);
        assert.equal(await statusCardResult(page, "run-status"), status);
        await page.locator("[data-testid=run-diagnostics] > summary").click();
        assert.equal(await page.locator("[data-testid=step-list] li").count(), last.stepResults.length);
        await waitUntil(async () => (await page.locator("[data-testid=recent-runs] [data-run-id]").count()) === RUNS, "three recent runs");
        const recent = await page.locator("[data-testid=recent-runs] [data-run-id]").evaluateAll((items) => items.map((item) => item.getAttribute("data-run-id")));
        assert.deepEqual([...recent].sort(), [...runIds].sort());
        await page.locator("[data-testid=batch-archive] > summary").click();
        const batchItems = () => page.locator("[data-testid=batch-run-items] [data-run-id]").evaluateAll((items) => items.map((item) => item.getAttribute("data-run-id")));
        assert.deepEqual(await batchItems(), [...runIds].reverse());
        const activeCounts = await batchCardCounts(page);
        assert.equal(activeCounts.TOTAL, String(RUNS));
        await shot(session, "run_batch");

        // The job report of the last run, opened; then the Batch ended and its output opened.
        await byTestId(session, "export-job-report").click();
        await waitUntil(() => requestsOf(session, "export_job_report")[0]?.answer, "the job report");
        const job = requestsOf(session, "export_job_report")[0];
        assert.equal(job.args.request.projectName, projectName);
        assert.equal(job.args.request.workflowResult.runId, last.runId);
        const receipt = job.answer.body;
        assert.equal(job.answer.error, null, JSON.stringify(receipt));
        await byTestId(session, "open-job-report").click();
        await waitUntil(() => requestsOf(session, "open_report_output")[0]?.answer, "open job report");
        assert.deepEqual(requestsOf(session, "open_report_output")[0].args, { reportKind: "job", reportId: receipt.reportId });
        await waitUntil(async () => (await bridge.control("open-calls")).some((call) => JSON.stringify(call).includes(receipt.reportId)), "the job report opened");

        await byTestId(session, "end-batch").click();
        await waitUntil(() => requestsOf(session, "end_batch")[0]?.answer, "end batch");
        const ended = requestsOf(session, "end_batch")[0].answer.body;
        await messageIs(session, "batch-message", "Batch {batchId} completed with {passRate}% pass rate.", {
          batchId,
          passRate: ended.passRate.toFixed(1),
        });
        assert.equal((await byTestId(session, "last-batch-id").innerText()).trim(), batchId);
        const shownCounts = await batchCardCounts(page);
        assert.deepEqual(await batchItems(), [...runIds].reverse());
        const opened = (await bridge.control("open-calls")).length;
        await byTestId(session, "open-completed-output").click();
        await waitUntil(() => requestsOf(session, "open_batch_output")[0]?.answer, "open completed output");
        assert.equal(requestsOf(session, "open_batch_output")[0].args.batchId, batchId);
        await waitUntil(async () => (await bridge.control("open-calls")).length > opened, "the Batch folder opened");
        assert.ok(JSON.stringify((await bridge.control("open-calls")).at(-1)).includes(batchId));
        await shot(session, "run_completed");
        if (zh) assert.deepEqual(await untranslatedTexts(page), []);
        const pending = await page.evaluate(() => localStorage.getItem("orvanel.pending-workflow-operations.v2"));
        assert.equal(pending, null);

        // 4. The files: three run folders, the history, the Batch ledger with its projections, the job report.
        const pictures = "Pictures/ORVANEL Studio";
        const runFolders = await listBridgeFolder(bridge, `${pictures}/WorkflowRuns`);
        const folders = runFolders.filter((name) => /^\d+_/.test(name));
        assert.equal(folders.length, RUNS, JSON.stringify(runFolders));
        for (const [index, request] of sent.entries()) {
          const folder = folders.find((name) => name.endsWith(`_${request.operationId}`));
          assert.ok(folder, `the folder of ${request.operationId}`);
          const files = await listBridgeFolder(bridge, `${pictures}/WorkflowRuns/${folder}`);
          for (const file of ["workflow_run_result.json", "inspection_result.json", "auto_measurement_result.json", "workflow_report.pdf", "workflow_results.csv", "workflow_annotated.jpg", "result_manifest.json"]) {
            assert.ok(files.includes(file), `${folder} holds ${file}: ${JSON.stringify(files)}`);
          }
          const result = JSON.parse(await readBridgeFile(bridge, `${pictures}/WorkflowRuns/${folder}/workflow_run_result.json`));
          assert.equal(result.operationId, request.operationId);
          assert.equal(result.activeBatchId, batchId);
          assert.equal(result.runId, runIds[index]);
          assert.deepEqual([result.recipeId, result.recipeRevision], [recipe.recipeId, recipe.revision]);
          assert.equal(folder, `${result.startedAtMs}_${request.operationId}`);
        }
        const history = JSON.parse(await readBridgeFile(bridge, `${pictures}/WorkflowRuns/workflow_run_history.json`));
        const historyItems = Array.isArray(history) ? history : history.items ?? history.entries ?? history.runs;
        assert.equal(historyItems.length, RUNS, JSON.stringify(history).slice(0, 300));
        assert.deepEqual(historyItems.map((item) => item.runId).sort(), [...runIds].sort());

        const batchFolder = `${pictures}/Batches/${batchId}`;
        const ledger = JSON.parse(await readBridgeFile(bridge, `${batchFolder}/batch_ledger.json`));
        assert.deepEqual(ledger.runs.map((run) => run.runId), runIds);
        assert.deepEqual(ledger.runs.map((run) => run.overallStatus), results.map((result) => result.overallStatus));
        assert.ok((await listBridgeFolder(bridge, batchFolder)).includes("batch_summary.json"));
        const session_ = JSON.parse(await readBridgeFile(bridge, `${batchFolder}/batch_session.json`));
        assert.equal(session_.status, "completed");
        assert.equal(session_.batchId, batchId);
        assert.deepEqual(session_.runItems.map((item) => item.runId), runIds);
        assert.deepEqual(
          { TOTAL: shownCounts.TOTAL, PASS: shownCounts.PASS, FAIL: shownCounts.FAIL, WARNING: shownCounts.WARNING, ERROR: shownCounts.ERROR },
          {
            TOTAL: String(session_.totalCount),
            PASS: String(session_.passCount),
            FAIL: String(session_.failCount),
            WARNING: String(session_.warningCount),
            ERROR: String(session_.errorCount),
          },
        );
        assert.equal(session_.totalCount, RUNS);
        assert.equal(session_.passRate, ended.passRate);
        assert.equal(session_.passCount, results.filter((result) => result.overallStatus === "passed").length);
        const summary = JSON.parse(await readBridgeFile(bridge, `${batchFolder}/batch_summary.json`));
        assert.deepEqual([summary.batchId, summary.totalCount, summary.passRate], [batchId, RUNS, ended.passRate]);
        const csvLines = async (file) => String(await readBridgeFile(bridge, `${batchFolder}/${file}`)).trim().split(/\r?\n/);
        assert.ok((await csvLines("batch_summary.csv")).join("\n").includes(batchId));
        const runLines = await csvLines("batch_runs.csv");
        assert.equal(runLines.length, 1 + RUNS, runLines.join("\n"));
        runIds.forEach((runId, index) => assert.ok(runLines[index + 1].includes(runId), `row ${index + 1} of batch_runs.csv is ${runId}`));
        const toolLines = await csvLines("batch_tool_results.csv");
        assert.equal(toolLines.length, 1 + RUNS * 2, toolLines.join("\n"));

        const reportFolder = `${pictures}/JobReports/${receipt.reportId}`;
        const report = JSON.parse(await readBridgeFile(bridge, `${reportFolder}/job_report.json`));
        assert.equal(report.reportId, receipt.reportId);
        assert.equal(report.request.projectName, projectName);
        assert.equal(report.request.workflowResult.runId, last.runId);
        assert.ok(String(await readBridgeFile(bridge, `${reportFolder}/job_results.csv`)).length > 0);
        const pdf = path.join(bridge.root, reportFolder, "job_report.pdf");
        assert.equal(String(await readBridgeFile(bridge, `${reportFolder}/job_report.pdf`)).slice(0, 5), "%PDF-");
        assert.ok((await pdfText(pdf)).includes(projectName), "the PDF's text names the Project");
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
      await waitForTestIdText(session, "workflow-message", /^Recovered a previous Workflow result; no new inspection ran\./);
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
      // Back in Run before the answer: entering Run refreshes the readiness line, which a run in flight skips;
      // a refresh after the run had ended would replace the run's message.
      await gotoWorkspace(session, "Run workspace");
      await held.release();
      await held.stop();
      await waitForTestIdText(session, "workflow-message", /^Workflow completed using the saved Recipe; changes made during the run were not included\./);
      await waitUntil(
        () => requestsOf(session, "get_workflow_overview").some((entry) => entry.args.latestResultIsStale === true),
        "an overview asked for a stale result",
      );
      assert.equal((await byTestId(session, "latest-result-status").innerText()).trim(), "STALE");
      // A stale result cannot be combined with the current results: the export is refused.
      assert.equal(await byTestId(session, "export-job-report").isDisabled(), true);
      assert.equal(requestsOf(session, "export_job_report").length, 0);

      // Save the change, then a fabricated blocked transition raises the recovery notice.
      await gotoWorkspace(session, "Recipe workspace");
      await byTestId(session, "recipe-save").click();
      await waitForTestIdText(session, "recipe-message", /revision 2\.$/);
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
      await waitForTestIdText(session, "batch-message", /^Batch .* completed with 0\.0% pass rate\.$/);
      await page.locator("[data-testid=batch-archive] > summary").click();
      const batchId = requestsOf(session, "start_batch")[0].answer.body.batchId;
      assert.equal((await byTestId(session, "last-batch-id").innerText()).trim(), batchId);
      assert.equal(await byTestId(session, "open-batch-output").isDisabled(), false);

      // A second Recipe (a new name saves a new one): the first one's Batch is not its last.
      await gotoWorkspace(session, "Recipe workspace");
      await byTestId(session, "recipe-name").fill("Second recipe");
      await byTestId(session, "recipe-save").click();
      await waitForTestIdText(session, "recipe-message", /^Saved new recipe/);
      await gotoWorkspace(session, "Run workspace");
      await page.locator("[data-testid=batch-archive] > summary").click();
      await waitUntil(async () => (await byTestId(session, "last-batch-id").innerText()).trim() === "NONE", "no last Batch");
      assert.equal(await byTestId(session, "open-batch-output").isDisabled(), true);
      assert.equal(await page.locator("[data-testid=open-completed-output]").count(), 0);
    });
  });
});
