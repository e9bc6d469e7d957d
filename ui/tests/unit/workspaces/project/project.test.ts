import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { renderMessage, translate } from "../../../../src/i18n";
import type { UiMessage } from "../../../../src/i18n";
import type { CalibrationInfo, ProjectDocument, ProjectSaveRequest } from "../../../../src/records";
import { loadProject, projectDraftOf, saveProject } from "../../../../src/workspaces/project/handlers";
import { loadRecipe } from "../../../../src/workspaces/recipe/handlers";
import { station } from "../stationFixture";

const en = (message: UiMessage | null) => (message == null ? null : renderMessage((s, v) => translate("en", s, v), message));

const calibration = (mm: number): CalibrationInfo => ({
  point1: { x: 0, y: 0 },
  point2: { x: 100, y: 0 },
  millimetersPerPixel: mm,
  realDistanceMillimeters: 100 * mm,
  pixelDistance: 100,
  frameSize: { width: 1280, height: 720 },
  createdAtMs: 1,
});

function project(patch: Partial<ProjectDocument> = {}, draft: Partial<ProjectDocument["draft"]> = {}): ProjectDocument {
  const s = station({ projectName: "Line A" });
  return {
    schemaVersion: 1,
    projectId: "project-1",
    revision: 1,
    createdAtMs: 1,
    updatedAtMs: 1,
    draft: { ...projectDraftOf(s.state())!, ...draft },
    ...patch,
  };
}

describe("project save", () => {
  test("rename and Save overwrites the loaded Project; Save as new copies; the draft keeps the name as typed", async () => {
    const cases: [boolean, string | null, number | null, string][] = [
      [false, "project-1", 3, "Saved project · revision 4."],
      [true, null, null, "Saved project copy · revision 4."],
    ];
    for (const [copy, projectId, expectedRevision, message] of cases) {
      const s = station({ currentProject: project({ revision: 3 }), projectName: " Line B ", autoMeasurementTools: [{ enabled: true } as never] });
      s.gateway.always("listProjects", []);
      s.gateway.answer("saveProject", ([request]: unknown[]) => ({ ...project({ revision: 4 }), draft: (request as ProjectSaveRequest).draft }));
      await saveProject(s.context, copy);
      const request = s.gateway.named("saveProject")[0]?.args[0] as ProjectSaveRequest;
      assert.deepEqual([request.projectId, request.expectedRevision], [projectId, expectedRevision]);
      assert.equal(request.draft.name, " Line B ");
      assert.equal(request.draft.mode, "basic");
      assert.equal(request.draft.hasAutoMeasurement, true);
      assert.equal(en(s.state().projectMessage), message);
    }
  });

  test("guards send nothing", async () => {
    const blank = station({ projectName: "  " });
    await saveProject(blank.context, false);
    assert.equal(en(blank.state().projectMessage), "Enter a project name before saving.");
    const other = station({ projectName: "Line A", currentProject: project({}, { frameSize: { width: 640, height: 480 } }) });
    await saveProject(other.context, false);
    assert.match(en(other.state().projectMessage) ?? "", /^The loaded project uses a different frame size/);
    assert.equal(blank.gateway.calls.length + other.gateway.calls.length, 0);
  });
});

describe("project load", () => {
  test("the automatic result is cleared only when the calibration differs; tools are never touched", async () => {
    const cases: [number, boolean][] = [
      [0.05, true],
      [0.07, false],
    ];
    for (const [mm, kept] of cases) {
      const tools = [{ id: "auto-tool-1", enabled: true } as never];
      const s = station({ calibration: calibration(0.05), autoResult: {} as never, workflowResult: {} as never, autoMeasurementTools: tools, jobReport: {} as never });
      s.gateway.always("listProjects", []);
      s.gateway.answer("loadProject", project({ revision: 2 }, { calibration: calibration(mm), hasAutoMeasurement: true }));
      await loadProject(s.context, { projectId: "project-1" });
      assert.equal(s.state().autoResult != null, kept, `${mm}`);
      assert.equal(s.state().workflowResult != null, kept, `${mm}`);
      assert.equal(s.state().autoMeasurementTools, tools);
      assert.equal(s.state().jobReport, null);
      assert.equal(s.state().calibrationDistance, 100 * mm);
      assert.equal(en(s.state().projectMessage), "Loaded revision 2. Workspace settings applied.");
    }
  });

  test("a cancelled import changes nothing; a Project load ends a running Recipe load", async () => {
    const s = station();
    s.gateway.answer("importProjectFile", null);
    await loadProject(s.context, "import");
    assert.equal(en(s.state().projectMessage), "Project loading was cancelled.");
    assert.equal(s.state().currentProject, null);

    s.gateway.answer("loadRecipe", () => new Promise(() => {}));
    void loadRecipe(s.context, { recipeId: "recipe-1" });
    assert.deepEqual([s.state().loading, s.state().recipeTokens.length], [true, 1]);
    s.gateway.answer("loadProject", () => new Promise(() => {}));
    void loadProject(s.context, { projectId: "project-1" });
    assert.deepEqual([s.state().loading, s.state().recipeTokens.length, s.state().projectTokens.length], [false, 0, 1]);
  });

  test("a mismatched Project is read-only with its exact text", async () => {
    const s = station();
    s.gateway.answer("loadProject", project({ revision: 5 }, { frameSize: { width: 640, height: 480 } }));
    s.gateway.always("listProjects", []);
    await loadProject(s.context, { projectId: "project-1" });
    assert.equal(s.state().currentProject, null);
    assert.equal(
      en(s.state().projectMessage),
      "Loaded revision 5, but its 640 × 480 frame does not match the current 1280 × 720 source. Settings and report identity were not applied.",
    );
    assert.equal(s.gateway.named("listProjects").length, 1);
  });
});
