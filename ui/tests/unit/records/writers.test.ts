import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";
import * as writers from "../../../src/records/writers";
import type {
  AutoMeasurementTool,
  CalibrationInfo,
  ManualMeasurementDefinition,
  NamedRoi,
  ProjectDraft,
  RecipeDraft,
  ReferenceAsset,
} from "../../../src/records";

// Each fixture goes to the writer and to the core (record_echo) with its keys
// in reverse order and an undeclared key at every level; both must give the
// same keys in the same order, and the same values. Numbers are compared as
// values: the core writes an f64 5 as 5.0.

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

function scrambled(value: Json): Json {
  if (Array.isArray(value)) return value.map(scrambled);
  if (value === null || typeof value !== "object") return value;
  const out: { [key: string]: Json } = { undeclaredKey: "ignored" };
  for (const key of Object.keys(value).reverse()) out[key] = scrambled(value[key] ?? null);
  return out;
}

function keyPaths(value: unknown, at = "$"): string[] {
  if (Array.isArray(value)) return value.flatMap((v, i) => keyPaths(v, `${at}[${i}]`));
  if (value === null || typeof value !== "object") return [];
  return Object.entries(value).flatMap(([k, v]) => [`${at}.${k}`, ...keyPaths(v, `${at}.${k}`)]);
}

function echo(type: string, input: string): string {
  const program = process.env.ORVANEL_RECORD_ECHO;
  assert.ok(program, "ORVANEL_RECORD_ECHO names record_echo");
  // The tree reader where the type offers it, else the streaming one.
  for (const form of ["tree", "stream"]) {
    try {
      return execFileSync(program, [type, form], { input, encoding: "utf8" });
    } catch (error) {
      if (form === "stream") throw error;
    }
  }
  throw new Error("unreachable");
}

const point = (x: number, y: number) => ({ x, y });
const rect = { x: 12, y: 8, width: 64, height: 48 };
const roi: NamedRoi = { id: "roi-1", name: "Left edge", rect, isAlignmentRoi: true };
const reference: ReferenceAsset = {
  id: "reference-0123456789abcdef0123456789abcdef",
  createdAtMs: 1767000000000,
  cameraName: "Bench camera",
  requestedResolution: "1280 × 720",
  frameSize: { width: 1280, height: 720 },
  rawImageRelativePath: "reference/raw.jpg",
  rawImageSha256: "ab".repeat(32),
  annotatedImageRelativePath: null,
  metadataRelativePath: "reference/metadata.json",
  rois: [roi],
};
const comparison = { differenceThresholdPercent: 5, pixelThreshold: 30, noiseReductionEnabled: true };
const brightness = { minimumBrightness: 40, maximumBrightness: 220, maximumAffectedPercent: 5 };
const alignment = {
  enabled: false,
  alignmentRoiId: null,
  maximumSearchRangePixels: 150,
  minimumScore: 0.7,
  localRefinementEnabled: true,
  localSearchRangePixels: 10,
  minimumLocalMatchScore: 0.65,
};
const calibration: CalibrationInfo = {
  point1: point(10, 20),
  point2: point(110, 20),
  millimetersPerPixel: 0.25,
  realDistanceMillimeters: 25,
  pixelDistance: 100,
  frameSize: { width: 1280, height: 720 },
  createdAtMs: 1767000000001,
};
const measurements: ManualMeasurementDefinition[] = [
  { id: "m-1", label: "Line", geometry: { type: "line", point1: point(1, 2), point2: point(3, 4) } },
  { id: "m-2", label: "Box", geometry: { type: "rectangle", rect } },
  { id: "m-3", label: "Angle", geometry: { type: "angle", pointA: point(0, 0), vertex: point(5, 5), pointC: point(9, 0) } },
  { id: "m-4", label: "Hole", geometry: { type: "circle", point1: point(0, 5), point2: point(5, 0), point3: point(10, 5) } },
  { id: "m-5", label: "Outline", geometry: { type: "polygon", points: [point(0, 0), point(9, 0), point(9, 9)] } },
];
const tolerance = {
  enabled: true,
  mode: "target-plus-minus" as const,
  targetValue: 10,
  tolerancePlus: 0.5,
  toleranceMinus: 0.25,
  minimumValue: null,
  maximumValue: null,
  unit: "mm",
};
const searchRoi = {
  id: "search-1",
  name: "Search ROI 1",
  roiType: "rectangle-width-height" as const,
  rect,
  direction: "any" as const,
  polarity: "dark-to-light" as const,
  enabled: true,
  searchAreaMode: "search-roi" as const,
  linkedToolId: "tool-1",
  createdAtMs: 1767000000002,
  updatedAtMs: null,
};
const edgeSettings = {
  threshold: 24,
  smoothingEnabled: true,
  maximumEdgePoints: 400,
  edgeBandRatio: 0.25,
  minimumEdgePointsPerBand: 3,
};
const tool: AutoMeasurementTool = {
  id: "tool-1",
  name: "Part size",
  toolType: "rectangle-width-height",
  enabled: true,
  searchRoi,
  edgeSettings,
  direction: "horizontal",
  polarity: "any",
  evaluationMode: "tolerance-check",
  tolerance: null,
  widthTolerance: tolerance,
  heightTolerance: { ...tolerance, mode: "min-max", minimumValue: 4, maximumValue: 6.5, unit: "px" },
};
const autoMeasurement = { tools: [tool], selectedToolId: "tool-1" };
const capture = { enabled: true, requestedResolution: "1280 × 720", frameSize: { width: 1280, height: 720 } };
const inspection = { enabled: true, rois: [roi], reference, comparison, brightnessRule: null, alignment };
const manualMeasurement = { enabled: true, measurements, calibration };
const report = { enabled: true, includePdf: true, includeCsv: false, includeAnnotatedImage: true };
const recipeDraft: RecipeDraft = {
  name: "Bracket 7 — 检查",
  mode: "mixed",
  description: "Line 3",
  notes: "",
  workflowSteps: ["capture", "inspect", "measure", "report", "measure"],
  capture,
  inspection,
  manualMeasurement,
  autoMeasurement,
  report,
};
const projectDraft: ProjectDraft = {
  name: "Bracket 7",
  mode: "mixed",
  requestedResolution: "1280 × 720",
  frameSize: { width: 1280, height: 720 },
  rois: [roi],
  reference: null,
  referenceComparison: comparison,
  brightnessRule: brightness,
  alignment: { ...alignment, enabled: true, alignmentRoiId: "roi-1" },
  calibration: null,
  manualMeasurements: measurements,
  hasAutoMeasurement: true,
  notes: "Checked \"twice\"",
};

const cases: [string, (value: never) => unknown, unknown][] = [
  ["Size", writers.writeSize, { width: 640, height: 480 }],
  ["Roi", writers.writeRoi, rect],
  ["ImagePoint", writers.writeImagePoint, point(7, 9)],
  ["NamedRoi", writers.writeNamedRoi, roi],
  ["ReferenceAsset", writers.writeReferenceAsset, reference],
  ["ReferenceComparisonSettings", writers.writeReferenceComparisonSettings, comparison],
  ["BrightnessInspectionSettings", writers.writeBrightnessInspectionSettings, brightness],
  ["AlignmentSettings", writers.writeAlignmentSettings, alignment],
  ["CalibrationInfo", writers.writeCalibrationInfo, calibration],
  ["ManualMeasurementDefinition", writers.writeManualMeasurementDefinition, measurements[2]!],
  ["AutoMeasurementSearchRoi", writers.writeAutoMeasurementSearchRoi, searchRoi],
  ["AutoMeasurementEdgeSettings", writers.writeAutoMeasurementEdgeSettings, edgeSettings],
  ["AutoMeasurementTolerance", writers.writeAutoMeasurementTolerance, tolerance],
  ["AutoMeasurementTool", writers.writeAutoMeasurementTool, tool],
  ["AutoMeasurementConfiguration", writers.writeAutoMeasurementConfiguration, autoMeasurement],
  ["CaptureDefinition", writers.writeCaptureDefinition, capture],
  ["InspectionDefinition", writers.writeInspectionDefinition, inspection],
  ["ManualMeasurementConfiguration", writers.writeManualMeasurementConfiguration, manualMeasurement],
  ["ReportDefinition", writers.writeReportDefinition, report],
  ["RecipeDraft", writers.writeRecipeDraft, recipeDraft],
  [
    "RecipeDocument",
    writers.writeRecipeDocument,
    {
      schemaVersion: 1,
      recipeId: "recipe-0123456789abcdef0123456789abcdef",
      revision: 3,
      createdAtMs: 1767000000000,
      updatedAtMs: 1767000000500,
      softwareVersion: "1.0.4",
      draft: recipeDraft,
    },
  ],
  [
    "RecipeSaveRequest",
    writers.writeRecipeSaveRequest,
    { recipeId: null, expectedRevision: null, draft: recipeDraft },
  ],
  ["ProjectDraft", writers.writeProjectDraft, projectDraft],
  [
    "ProjectDocument",
    writers.writeProjectDocument,
    {
      schemaVersion: 1,
      projectId: "project-0123456789abcdef0123456789abcdef",
      revision: 2,
      createdAtMs: 1767000000000,
      updatedAtMs: 1767000000900,
      draft: projectDraft,
    },
  ],
  [
    "ProjectSaveRequest",
    writers.writeProjectSaveRequest,
    { projectId: "project-0123456789abcdef0123456789abcdef", expectedRevision: 2, draft: projectDraft },
  ],
];

describe("the canonical writers", () => {
  for (const [type, write, fixture] of cases) {
    test(`${type} keys and values as the core writes them`, () => {
      const input = scrambled(fixture as Json);
      const core = JSON.parse(echo(type, JSON.stringify(input))) as Json;
      const ours = JSON.parse(JSON.stringify(write(input as never))) as Json;
      assert.deepEqual(keyPaths(ours), keyPaths(core));
      assert.deepEqual(ours, core);
      assert.deepEqual(ours, fixture);
    });
  }

  test("every geometry of a manual measurement keeps its type tag first", () => {
    for (const definition of measurements) {
      const input = scrambled(definition as unknown as Json);
      const core = JSON.parse(echo("ManualMeasurementDefinition", JSON.stringify(input))) as Json;
      const ours = JSON.parse(JSON.stringify(writers.writeManualMeasurementDefinition(input as never))) as Json;
      assert.deepEqual(keyPaths(ours), keyPaths(core), definition.label);
      assert.equal(Object.keys((ours as { geometry: object }).geometry)[0], "type");
    }
  });
});
