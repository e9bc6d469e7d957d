import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { fingerprintOf, savedRecipeFingerprint, workspaceRecipeDraft, type SetupParts } from "../../../src/app/fingerprint";
import { DEFAULT_ALIGNMENT, DEFAULT_BRIGHTNESS, DEFAULT_REFERENCE_SETTINGS, DEFAULT_REPORT_DEFINITION } from "../../../src/app/state";
import type { RecipeDocument } from "../../../src/records";

const calibration = {
  point1: { x: 10, y: 20 },
  point2: { x: 110, y: 20 },
  millimetersPerPixel: 0.25,
  realDistanceMillimeters: 25,
  pixelDistance: 100,
  frameSize: { width: 1280, height: 720 },
  createdAtMs: 1767000000000,
};

const parts: SetupParts = {
  name: "Bracket",
  description: "Line 3",
  notes: "",
  frameSize: { width: 1280, height: 720 },
  rois: [{ id: "roi-1", name: "Edge", rect: { x: 1, y: 2, width: 30, height: 40 }, isAlignmentRoi: false }],
  reference: null,
  comparison: DEFAULT_REFERENCE_SETTINGS,
  brightnessRule: DEFAULT_BRIGHTNESS,
  alignment: DEFAULT_ALIGNMENT,
  calibration,
  manualMeasurements: [],
  autoMeasurementTools: [],
  reportDefinition: DEFAULT_REPORT_DEFINITION,
};

// A stored Recipe as it comes back from the core: keys in another order than
// the UI built them, and without a brightness rule.
function reversed<T>(value: T): T {
  if (Array.isArray(value)) return value.map(reversed) as T;
  if (value === null || typeof value !== "object") return value;
  return Object.fromEntries(Object.entries(value).reverse().map(([k, v]) => [k, reversed(v)])) as T;
}

function savedFrom(draftParts: SetupParts, brightnessRule: SetupParts["brightnessRule"] | null): RecipeDocument {
  const draft = workspaceRecipeDraft({ ...draftParts, frameSize: draftParts.frameSize!, selectedToolId: null });
  draft.inspection.brightnessRule = brightnessRule;
  return reversed({
    schemaVersion: 1,
    recipeId: "recipe-1",
    revision: 1,
    createdAtMs: 0,
    updatedAtMs: 0,
    softwareVersion: "1.0.4",
    draft,
  });
}

describe("the setup fingerprint", () => {
  test("keys in their order, the calibration cut to six keys", () => {
    const parsed = JSON.parse(fingerprintOf(parts)) as Record<string, unknown>;
    assert.deepEqual(Object.keys(parsed), [
      "name",
      "description",
      "notes",
      "frameSize",
      "rois",
      "reference",
      "comparison",
      "brightnessRule",
      "alignment",
      "calibration",
      "manualMeasurements",
      "autoMeasurementTools",
      "reportDefinition",
    ]);
    assert.deepEqual(Object.keys(parsed.calibration as object), [
      "point1",
      "point2",
      "millimetersPerPixel",
      "realDistanceMillimeters",
      "pixelDistance",
      "frameSize",
    ]);
  });

  test("a saved Recipe of the same setup reads as clean whatever its key order; the default rule stands for an absent one", () => {
    assert.equal(savedRecipeFingerprint(savedFrom(parts, DEFAULT_BRIGHTNESS)), fingerprintOf(parts));
    assert.equal(savedRecipeFingerprint(savedFrom(parts, null)), fingerprintOf(parts));
    // A calibration made at another moment is the same calibration.
    assert.equal(
      savedRecipeFingerprint(savedFrom({ ...parts, calibration: { ...calibration, createdAtMs: 5 } }, null)),
      fingerprintOf(parts),
    );
  });

  test("any edit of the setup reads as a change", () => {
    const edits: Partial<SetupParts>[] = [
      { name: "Bracket 2" },
      { notes: "x" },
      { frameSize: { width: 640, height: 480 } },
      { rois: [] },
      { brightnessRule: { ...DEFAULT_BRIGHTNESS, minimumBrightness: 41 } },
      { alignment: { ...DEFAULT_ALIGNMENT, alignmentRoiId: "roi-1" } },
      { calibration: null },
      { reportDefinition: { ...DEFAULT_REPORT_DEFINITION, includeCsv: false } },
    ];
    const saved = savedRecipeFingerprint(savedFrom(parts, null));
    for (const edit of edits) assert.notEqual(fingerprintOf({ ...parts, ...edit }), saved, JSON.stringify(edit));
  });

  test("the workspace draft's steps and mode", () => {
    const draft = workspaceRecipeDraft({ ...parts, frameSize: parts.frameSize!, selectedToolId: null });
    assert.deepEqual(draft.workflowSteps, ["capture", "inspect", "report"]);
    assert.equal(draft.mode, "inspection");
    assert.equal(draft.capture.requestedResolution, "1280 x 720");
    assert.equal(draft.manualMeasurement.enabled, false);
  });
});
