// The Recipe workspace through the bridge and the real core: a renamed Recipe
// saved as a second one beside the untouched first, the check without a name,
// an import through a queued dialog answer and a cancelled one, the replace
// dialog with its three buttons and its destination, and a Recipe of another
// capture size shown read-only.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { describe, test } from "node:test";
import {
  byTestId,
  expectText,
  gotoWorkspace,
  listBridgeFolder,
  readBridgeFile,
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

function withStudio(name, body) {
  return withOpenStudio(browser, bridge, name, { locale: "en" }, body);
}

describe("the Recipe workspace", () => {
  test("check setup without a name sends nothing; a renamed Recipe saves as a second one and leaves the first file as it was", TIMEOUT, async () => {
    await withStudio("recipe_workspace", async (session) => {
      await waitForFrameCount(session.page, 1);
      await gotoWorkspace(session, "Recipe workspace");
      await byTestId(session, "recipe-name").fill("   ");
      assert.equal(await byTestId(session, "recipe-check").isDisabled(), true);
      await byTestId(session, "recipe-save").click();
      await waitForTestIdText(session, "recipe-message", "Enter a recipe name before saving.");
      assert.equal(requestsOf(session, "validate_recipe_setup").length + requestsOf(session, "save_recipe").length, 0);

      await byTestId(session, "recipe-name").fill("Rename first");
      await byTestId(session, "recipe-save").click();
      await waitForTestIdText(session, "recipe-message", /^Saved new recipe · .* · revision 1\.$/);
      await waitUntil(() => requestsOf(session, "save_recipe")[0]?.answer, "the first save logged");
      const first = requestsOf(session, "save_recipe")[0].answer.body;
      let firstFolder = null;
      for (const name of await listBridgeFolder(bridge, "data/recipes")) {
        const stored = JSON.parse(await readFile(path.join(bridge.root, "data", "recipes", name, "recipe.json"), "utf8").catch(() => "{}"));
        if (stored.recipeId === first.recipeId) firstFolder = name;
      }
      const folder = path.join(bridge.root, "data", "recipes", firstFolder);
      const files = await listBridgeFolder(bridge, `data/recipes/${firstFolder}`);
      assert.ok(files.includes("recipe.json"), JSON.stringify(files));
      const before = await Promise.all(files.map((file) => readFile(path.join(folder, file))));

      await byTestId(session, "recipe-name").fill("Rename second");
      await byTestId(session, "recipe-save").click();
      await waitUntil(() => requestsOf(session, "save_recipe")[1]?.answer, "the second save");
      const second = requestsOf(session, "save_recipe")[1];
      assert.deepEqual([second.args.request.recipeId, second.args.request.expectedRevision], [null, null]);
      assert.notEqual(second.answer.body.recipeId, first.recipeId);
      const after = await Promise.all(files.map((file) => readFile(path.join(folder, file))));
      assert.deepEqual(after, before);
      await waitUntil(async () => (await session.page.locator("[data-testid=recipe-library] [data-recipe-id]").count()) >= 2, "both in the library");

      await byTestId(session, "recipe-check").click();
      await session.page.waitForSelector("[data-testid=recipe-validation]");
      await byTestId(session, "recipe-preview-steps").click();
      await session.page.waitForSelector("[data-testid=recipe-execution-preview]");
      await screenshot(session, "recipe_workspace", "saved");
    });
  });

  test("import through a queued dialog answer, a cancelled import, and the replace dialog", TIMEOUT, async () => {
    await withStudio("recipe_workspace", async (session) => {
      const { page } = session;
      await waitForFrameCount(page, 1);
      await gotoWorkspace(session, "Recipe workspace");
      await byTestId(session, "recipe-name").fill("Import source");
      await byTestId(session, "recipe-save").click();
      await waitForTestIdText(session, "recipe-message", /revision 1\.$/);
      await waitUntil(() => requestsOf(session, "save_recipe").at(-1)?.answer, "the save logged");
      const saved = requestsOf(session, "save_recipe").at(-1).answer.body;
      const folders = await listBridgeFolder(bridge, "data/recipes");
      let folder = null;
      for (const name of folders) {
        const stored = JSON.parse(await readFile(path.join(bridge.root, "data", "recipes", name, "recipe.json"), "utf8").catch(() => "{}"));
        if (stored.recipeId === saved.recipeId) folder = name;
      }
      const file = path.join(bridge.root, "data", "recipes", folder, "recipe.json");
      assert.ok((await listBridgeFolder(bridge, `data/recipes/${folder}`)).includes("recipe.json"), JSON.stringify(folders));

      await bridge.control("dialog-answers", { method: "POST", body: JSON.stringify(file) });
      await byTestId(session, "recipe-import").click();
      await waitForTestIdText(session, "recipe-message", `Loaded recipe file · Import source.`);
      const calls = await bridge.control("dialog-calls");
      const root = requestsOf(session, "recipe_file_picker_root")[0].answer.body;
      assert.equal(calls.at(-1).defaultPath, root);
      assert.equal(calls.at(-1).filters[0].name, "ORVANEL Recipe");

      await byTestId(session, "recipe-import").click();
      await waitForTestIdText(session, "recipe-message", "Recipe loading was cancelled.");

      // An unsaved change asks first: Cancel, then Go to Save, then Replace without saving.
      await byTestId(session, "recipe-notes").fill("changed");
      await byTestId(session, "recipe-new").click();
      const dialog = page.locator("dialog[open]");
      await dialog.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), await expectText("en", "Cancel"));
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await byTestId(session, "recipe-new").click();
      await page.getByRole("button", { name: "Go to Save", exact: true }).click();
      await page.waitForSelector("[data-workspace=recipe]");
      await byTestId(session, "recipe-new").click();
      await page.getByRole("button", { name: "Replace without saving", exact: true }).click();
      await waitForTestIdText(session, "recipe-message", "New setup draft. Capture size, ROI, and the current inspection rule will be saved.");
      assert.equal(await byTestId(session, "recipe-notes").inputValue(), "");
    });
  });

  test("a Recipe saved for a 640 × 480 capture is shown read-only, with no spatial layer and Save disabled", TIMEOUT, async () => {
    await withStudio("recipe_workspace", async (session) => {
      const { page } = session;
      await waitForFrameCount(page, 1);
      // An ROI and a Search ROI that fit both frame sizes, so the file is sound for either.
      await gotoWorkspace(session, "Inspect workspace");
      for (const [key, value] of Object.entries({ x: 20, y: 20, width: 150, height: 80 })) await page.fill(`[data-testid=roi-field-${key}]`, String(value));
      await page.getByRole("button", { name: "Create ROI from coordinates", exact: true }).click();
      await gotoWorkspace(session, "Auto Measure workspace");
      await page.getByRole("button", { name: await expectText("en", "Add {tool} tool", { tool: "Width" }), exact: true }).click();
      for (const [key, value] of Object.entries({ x: 200, y: 120, width: 120, height: 120 })) await byTestId(session, `search-roi-${key}`).fill(String(value));
      await byTestId(session, "search-roi-apply").click();
      await page.waitForSelector('[data-auto-search-roi-count="1"]');

      await gotoWorkspace(session, "Recipe workspace");
      await byTestId(session, "recipe-name").fill("Full size");
      await byTestId(session, "recipe-save").click();
      await waitForTestIdText(session, "recipe-message", /revision 1\.$/);
      await waitUntil(() => requestsOf(session, "save_recipe").at(-1)?.answer, "the save logged");
      const saved = requestsOf(session, "save_recipe").at(-1).answer.body;
      let stored = null;
      for (const name of await listBridgeFolder(bridge, "data/recipes")) {
        const file = JSON.parse(await readBridgeFile(bridge, `data/recipes/${name}/recipe.json`).catch(() => "{}"));
        if (file.recipeId === saved.recipeId) stored = file;
      }
      assert.ok(stored, "the saved file");
      assert.equal(stored.draft.inspection.rois.length, 1);

      // The same Recipe as another camera would have saved it: its own id, a 640 × 480 capture.
      const small = structuredClone(stored);
      small.recipeId = `recipe-${randomUUID().replaceAll("-", "")}`;
      small.draft.name = "Small camera";
      small.draft.capture.frameSize = { width: 640, height: 480 };
      small.draft.capture.requestedResolution = "640 x 480";
      const folder = path.join(bridge.root, "incoming", small.recipeId);
      await mkdir(folder, { recursive: true });
      await writeFile(path.join(folder, "recipe.json"), JSON.stringify(small, null, 2));
      await bridge.control("dialog-answers", { method: "POST", body: JSON.stringify(path.join(folder, "recipe.json")) });
      await byTestId(session, "recipe-import").click();
      await waitForTestIdText(
        session,
        "recipe-message",
        await expectText("en", "Loaded revision {revision}, but its {width} × {height} capture does not match the current source. Settings and report identity were not applied.", {
          revision: small.revision,
          width: 640,
          height: 480,
        }),
      );
      await byTestId(session, "recipe-read-only").waitFor();
      // The preview draws none of its layers: every layer count on the canvas reads 0.
      const canvas = page.locator("canvas[data-inspection-roi-count]");
      for (const layer of ["inspection-roi", "calibration", "manual-measurement", "auto-search-roi"]) {
        assert.equal(await canvas.getAttribute(`data-${layer}-count`), "0", layer);
      }
      assert.equal(
        (await byTestId(session, "layer-bar-description").innerText()).trim(),
        await expectText("en", "Read-only · saved {configuration} uses {savedWidth} × {savedHeight}; spatial layers are hidden because the current source is {currentWidth} × {currentHeight}", {
          configuration: "Recipe",
          savedWidth: 640,
          savedHeight: 480,
          currentWidth: 1280,
          currentHeight: 720,
        }),
      );
      assert.equal(await byTestId(session, "recipe-save").isDisabled(), true);
      assert.equal(await byTestId(session, "recipe-save-as-new").isDisabled(), true);
      // Shown, not applied: the library lists it, the workspace keeps its own setup.
      await page.locator(`[data-testid=recipe-library] [data-recipe-id="${small.recipeId}"]`).waitFor();
      assert.equal((await byTestId(session, "recipe-name").inputValue()), "Full size");
      await gotoWorkspace(session, "Auto Measure workspace");
      assert.equal(await page.locator("canvas").getAttribute("data-auto-search-roi-count"), "1");
      await gotoWorkspace(session, "Recipe workspace");
      await screenshot(session, "recipe_workspace", "read_only");
    });
  });

  test("with only the Recipe unsaved, Go to Save opens the Recipe workspace even from the Project workspace", TIMEOUT, async () => {
    await withStudio("recipe_workspace", async (session) => {
      const { page } = session;
      await waitForFrameCount(page, 1);
      // An automatic tool is Recipe setup only: the Project has nothing unsaved.
      await gotoWorkspace(session, "Auto Measure workspace");
      await page.getByRole("button", { name: await expectText("en", "Add {tool} tool", { tool: "Width" }), exact: true }).click();
      await byTestId(session, "search-roi-apply").click();
      await page.waitForSelector('[data-auto-search-roi-count="1"]');
      await gotoWorkspace(session, "Project workspace");
      await byTestId(session, "project-new").click();
      await page.getByRole("button", { name: "Go to Save", exact: true }).click();
      await page.waitForSelector("[data-testid=studio-shell][data-workspace=recipe]");
      assert.equal(await page.locator("dialog[open]").count(), 0);
    });
  });
});
