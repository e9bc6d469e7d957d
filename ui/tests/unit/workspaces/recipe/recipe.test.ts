import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { savedRecipeFingerprint } from "../../../../src/app/fingerprint";
import { renderMessage, translate } from "../../../../src/i18n";
import type { UiMessage } from "../../../../src/i18n";
import type { AutoMeasurementTool, NamedRoi, RecipeDocument } from "../../../../src/records";
import {
  checkRecipe,
  goToSave,
  loadRecipe,
  newRecipe,
  saveRecipe,
  throughReplaceGuard,
} from "../../../../src/workspaces/recipe/handlers";
import {
  projectUnsaved,
  recipeConfiguration,
  recipeUnsaved,
  saveDestination,
  savesNewProject,
  savesNewRecipe,
  workspaceDocumentOf,
  workspaceDraftOf,
} from "../../../../src/workspaces/recipe/rules";
import { recipeDocument, reject, station, type Station } from "../stationFixture";

const en = (message: UiMessage | null) => (message == null ? null : renderMessage((s, v) => translate("en", s, v), message));
const zh = (message: UiMessage | null) => (message == null ? null : renderMessage((s, v) => translate("zh-CN", s, v), message));

const roi = (id: string, name: string): NamedRoi => ({ id, name, rect: { x: 10, y: 10, width: 50, height: 40 }, isAlignmentRoi: false });

function tool(id: string, name: string): AutoMeasurementTool {
  return {
    id,
    name,
    toolType: "width",
    enabled: true,
    searchRoi: {
      id: `${id}-roi`,
      name,
      roiType: "edge-distance",
      rect: { x: 640, y: 225, width: 260, height: 260 },
      direction: "horizontal",
      polarity: "any",
      enabled: true,
      searchAreaMode: "search-roi",
      linkedToolId: id,
      createdAtMs: 5,
      updatedAtMs: 5,
    },
    edgeSettings: { threshold: 30, smoothingEnabled: true, maximumEdgePoints: 200, edgeBandRatio: 0.2, minimumEdgePointsPerBand: 8 },
    direction: "horizontal",
    polarity: "any",
    evaluationMode: "measure-only",
    tolerance: null,
    widthTolerance: null,
    heightTolerance: null,
  };
}

/** A station whose fingerprint follows the real workspace draft, as the frame's does. */
function live(patch: Parameters<typeof station>[0] = {}): Station {
  const s = station(patch);
  s.context.fingerprint = () => {
    const state = s.state();
    const draft = workspaceDraftOf(state)!;
    return savedRecipeFingerprint({ ...recipeDocument(), draft });
  };
  const derive = s.context.derived;
  s.context.derived = () => {
    const base = derive();
    const recipe = s.state().currentRecipe;
    return { ...base, recipeDirty: recipe != null && savedRecipeFingerprint(recipe) !== s.context.fingerprint() };
  };
  s.gateway.always("listRecipes", []);
  return s;
}

describe("unsaved rules and the replace guard", () => {
  test("the Recipe is unsaved when dirty, or without a Recipe when its own fields or tools were entered", () => {
    const cases: [string, Parameters<typeof station>[0], boolean, boolean][] = [
      ["empty workspace", {}, false, false],
      ["a typed name", { recipeName: " x " }, false, true],
      ["a tool", { autoMeasurementTools: [tool("auto-tool-1", "W")] }, false, true],
      ["a report option", { reportDefinition: { enabled: true, includePdf: false, includeCsv: true, includeAnnotatedImage: true } }, false, true],
      ["ROIs alone are the Project's", { rois: [roi("r1", "A")] }, false, false],
      ["a loaded clean Recipe with a name", { currentRecipe: recipeDocument(), recipeName: "Bearing" }, false, false],
      ["a loaded dirty Recipe", { currentRecipe: recipeDocument() }, true, true],
    ];
    for (const [name, patch, dirty, unsaved] of cases) assert.equal(recipeUnsaved(station(patch).state(), dirty), unsaved, name);
  });

  test("the Project rule is not the Recipe's mirror: workspace setup counts only with no Recipe loaded", () => {
    const cases: [string, Parameters<typeof station>[0], boolean][] = [
      ["empty", {}, false],
      ["ROIs, nothing loaded", { rois: [roi("r1", "A")] }, true],
      ["ROIs under a loaded Recipe", { rois: [roi("r1", "A")], currentRecipe: recipeDocument() }, false],
      ["a comparison setting alone", { referenceSettings: { differenceThresholdPercent: 7, pixelThreshold: 30, noiseReductionEnabled: true } }, true],
      ["notes under a loaded Recipe", { projectNotes: "fixture B", currentRecipe: recipeDocument() }, true],
      ["a tool is no Project setup", { autoMeasurementTools: [tool("auto-tool-1", "W")] }, false],
    ];
    for (const [name, patch, unsaved] of cases) assert.equal(projectUnsaved(station(patch).state()), unsaved, name);
  });

  test("Go to Save goes to the unsaved document, preferring the one shown", () => {
    const cases: [boolean, boolean, string, string, boolean][] = [
      [true, false, "recipe", "project", false],
      [false, true, "project", "recipe", false],
      [true, true, "project", "project", true],
      [true, true, "recipe", "recipe", true],
      [true, true, "camera", "recipe", true],
      [false, false, "project", "project", false],
      [false, false, "recipe", "recipe", false],
    ];
    for (const [project, recipe, workspace, expected, both] of cases) {
      assert.deepEqual(saveDestination(project, recipe, workspace), { workspace: expected, bothUnsaved: both }, `${project} ${recipe} ${workspace}`);
    }
  });

  test("the guard runs a saved setup's action at once and holds an unsaved one; both unsaved leaves the note", () => {
    const clean = live();
    const ran: string[] = [];
    throughReplaceGuard(clean.context, { kind: "new", workspace: "recipe" }, (action) => ran.push(action.kind));
    assert.deepEqual(ran, ["new"]);
    const both = live({ recipeName: "Draft", rois: [roi("r1", "A")], workspace: "project" });
    throughReplaceGuard(both.context, { kind: "import", workspace: "project" }, (action) => ran.push(action.kind));
    assert.deepEqual(both.state().replaceRequest, { kind: "import", workspace: "project" });
    assert.equal(goToSave(both.context), "project");
    assert.equal(both.state().replaceRequest, null);
    assert.equal(en(both.state().projectMessage), "Both Project and Recipe have unsaved changes. Save each one before replacing the setup.");
  });

  test("save decisions: a renamed Recipe is new, a renamed Project is overwritten", () => {
    const doc = recipeDocument();
    assert.equal(savesNewRecipe(false, doc, "  Bearing "), false);
    assert.equal(savesNewRecipe(false, doc, "Bearing 2"), true);
    assert.equal(savesNewRecipe(true, doc, "Bearing"), true);
    assert.equal(savesNewRecipe(false, null, "Bearing"), true);
    assert.equal(savesNewProject(false, {} as never), false);
    assert.equal(savesNewProject(true, {} as never), true);
    assert.equal(savesNewProject(false, null), true);
  });
});

describe("workspace document", () => {
  test("none without a trimmed name; the stand-in carries the app version; a loaded Recipe keeps its identity", () => {
    assert.equal(workspaceDocumentOf(station({ recipeName: "   " }).state()), null);
    const draft = workspaceDocumentOf(station({ recipeName: "New" }).state());
    assert.deepEqual([draft?.recipeId, draft?.revision, draft?.softwareVersion, draft?.draft.capture.requestedResolution], ["workspace-draft", 0, "1.0.0", "1280 x 720"]);
    const loaded = workspaceDocumentOf(station({ recipeName: "Bearing", currentRecipe: recipeDocument({ revision: 4 }) }).state());
    assert.deepEqual([loaded?.recipeId, loaded?.revision], ["recipe-1", 4]);
  });

  test("check setup without a name sends nothing", async () => {
    const s = live();
    await checkRecipe(s.context, "check");
    await checkRecipe(s.context, "preview");
    assert.equal(s.gateway.calls.length, 0);
    assert.equal(en(s.state().recipeMessage), "Enter a recipe name before previewing steps.");
  });

  test("a check answer after a setup change is ignored", async () => {
    const s = live({ recipeName: "Bearing" });
    s.gateway.answer("validateRecipeSetup", () => {
      s.context.update({ recipeNotes: "edited" });
      return { severity: "passed", issues: [], summaryLines: [] };
    });
    await checkRecipe(s.context, "check");
    assert.equal(s.state().validation, null);
    s.gateway.answer("validateRecipeSetup", { severity: "warning", issues: [{}], summaryLines: [] });
    await checkRecipe(s.context, "check");
    assert.equal(en(s.state().recipeMessage), "Setup check: warning. Issues: 1.");
    // The core's severity word is translated with the message around it.
    assert.equal(zh(s.state().recipeMessage), "设置检查：警告。问题：1。");
    const sent = s.gateway.named("validateRecipeSetup")[1]?.args[0] as RecipeDocument;
    assert.equal(sent.recipeId, "workspace-draft");
  });
});

describe("load and save", () => {
  test("a mismatched Recipe is shown read-only and changes nothing; its layers are hidden", async () => {
    const s = live({ rois: [roi("r1", "Mine")] });
    const other = recipeDocument({ revision: 3 });
    other.draft.capture.frameSize = { width: 640, height: 480 };
    other.draft.inspection.rois = [roi("r9", "Theirs")];
    s.gateway.answer("loadRecipe", other);
    await loadRecipe(s.context, { recipeId: "recipe-1" });
    assert.equal(s.state().previewRecipe, other);
    assert.equal(s.state().currentRecipe, null);
    assert.deepEqual(s.state().rois.map((r) => r.name), ["Mine"]);
    assert.equal(
      en(s.state().recipeMessage),
      "Loaded revision 3, but its 640 × 480 capture does not match the current source. Settings and report identity were not applied.",
    );
    const preview = recipeConfiguration(s.state(), workspaceDraftOf(s.state()))!;
    assert.equal(preview.matches, false);
    assert.deepEqual([preview.rois.length, preview.counts.inspection], [0, 1]);
    assert.equal(s.gateway.named("listRecipes").length, 1);
    assert.equal(s.state().loading, false);
  });

  test("a matching load applies the setup; a cancelled import and a superseded load change nothing", async () => {
    const s = live({ workflowResult: {} as never, jobReport: {} as never, batchMessage: "x" });
    const doc = recipeDocument({ revision: 2 });
    doc.draft.inspection.rois = [roi("r1", "A"), roi("r2", "B")];
    doc.draft.autoMeasurement = { tools: [tool("auto-tool-1", "W")], selectedToolId: null };
    s.gateway.answer("loadRecipe", doc);
    await loadRecipe(s.context, { recipeId: "recipe-1" });
    const state = s.state();
    assert.equal(state.currentRecipe, doc);
    assert.equal(state.selectedRoiId, "r1");
    assert.equal(state.selectedToolId, "auto-tool-1");
    assert.deepEqual([state.workflowResult, state.jobReport, state.batchMessage], [null, null, null]);
    assert.equal(s.context.counters.measurementEpoch, 1);
    assert.equal(en(state.recipeMessage), "Loaded inspection recipe revision 2. Available settings were applied.");
    assert.equal(s.context.derived().recipeDirty, false);

    s.gateway.answer("importRecipeFile", null);
    await loadRecipe(s.context, "import");
    assert.equal(en(s.state().recipeMessage), "Recipe loading was cancelled.");
    assert.equal(s.state().currentRecipe, doc);

    s.gateway.answer("loadRecipe", () => {
      void loadRecipe(s.context, { recipeId: "newer" });
      return recipeDocument({ recipeId: "older" });
    });
    s.gateway.answer("loadRecipe", () => new Promise(() => {}));
    await loadRecipe(s.context, { recipeId: "older" });
    assert.equal(s.state().currentRecipe, doc);
    assert.equal(s.state().loading, true);
    assert.equal(s.state().recipeTokens.length, 1);
  });

  test("after Save the workspace takes the core's normalised tools and ROIs, so it is not dirty", async () => {
    const s = live({ recipeName: "Bearing", rois: [roi(" r1 ", " Bore ")], selectedRoiId: " r1 ", autoMeasurementTools: [tool("auto-tool-1", "Width 1 ")], selectedToolId: "auto-tool-1" });
    s.gateway.answer("saveRecipe", ([request]: unknown[]) => {
      const { draft } = request as { draft: RecipeDocument["draft"] };
      const normalised = structuredClone(draft);
      normalised.inspection.rois = normalised.inspection.rois.map((r) => ({ ...r, id: r.id.trim(), name: r.name.trim() }));
      normalised.autoMeasurement.tools = normalised.autoMeasurement.tools.map((t) => ({
        ...t,
        name: t.name.trim(),
        searchRoi: t.searchRoi && { ...t.searchRoi, name: t.searchRoi.name.trim() },
      }));
      return { ...recipeDocument({ recipeId: "recipe-7", revision: 1 }), draft: normalised };
    });
    await saveRecipe(s.context, false);
    const request = s.gateway.named("saveRecipe")[0]?.args[0] as { recipeId: unknown; expectedRevision: unknown };
    assert.deepEqual([request.recipeId, request.expectedRevision], [null, null]);
    assert.equal(en(s.state().recipeMessage), "Saved new recipe · mixed · revision 1.");
    assert.equal(zh(s.state().recipeMessage), "已保存新配方 · 混合 · 版本 1。");
    assert.equal(s.state().selectedRoiId, "r1");
    assert.equal(s.state().autoMeasurementTools[0]?.name, "Width 1");
    assert.equal(s.context.derived().recipeDirty, false);
  });

  test("save guards and a superseded save", async () => {
    const running = live({ recipeName: "Bearing", workflowTokens: ["t"] });
    await saveRecipe(running.context, false);
    assert.equal(en(running.state().recipeMessage), "Wait for the current Workflow run to finish before saving this Recipe.");

    const pending = live({ recipeName: "Bearing", currentRecipe: recipeDocument() });
    pending.store.entries.set("1:recipe-1:1", "op-1");
    await saveRecipe(pending.context, false);
    assert.equal(pending.state().batchRecoveryNeeded, true);
    assert.match(en(pending.state().recipeMessage) ?? "", /^Recover the pending Workflow result before saving/);

    const unreadable = live({ recipeName: "Bearing", currentRecipe: recipeDocument() });
    unreadable.store.findPendingWorkflowOperation = () => {
      throw new Error("Workflow retry storage is unavailable. No physical run was started.");
    };
    await saveRecipe(unreadable.context, false);
    assert.equal(en(unreadable.state().recipeMessage), "Workflow retry storage is unavailable. No physical run was started.");
    assert.equal(unreadable.gateway.named("saveRecipe").length, 0);

    const superseded = live({ recipeName: "Bearing", currentRecipe: recipeDocument() });
    superseded.gateway.answer("saveRecipe", () => {
      newRecipe(superseded.context);
      return recipeDocument({ revision: 2 });
    });
    await saveRecipe(superseded.context, false);
    assert.equal(superseded.state().currentRecipe, null);
    assert.equal(en(superseded.state().recipeMessage), "New setup draft. Capture size, ROI, and the current inspection rule will be saved.");

    const failing = live({ recipeName: "Bearing" });
    failing.gateway.answer("saveRecipe", reject("recipe_write_failed"));
    await saveRecipe(failing.context, false);
    assert.match(en(failing.state().recipeMessage) ?? "", /^Recipe could not be saved safely/);
    assert.deepEqual(failing.state().recipeTokens, []);
  });
});
