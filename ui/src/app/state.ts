// The root state of the studio: what more than one workspace reads, with its
// starting values, and the Recipe fields that feed the setup fingerprint.
import type { UiMessage, UiTextSize } from "../i18n";
import { sourceText } from "../i18n";
import { initialCameraSlice, type CameraSlice } from "../workspaces/camera/slice";
import { initialInspectSlice, type InspectSlice } from "../workspaces/inspect/slice";
import { initialMeasureSlice, type MeasureSlice } from "../workspaces/measure/slice";
import { initialAutoSlice, type AutoSlice } from "../workspaces/autoMeasure/slice";
import { initialRecipeSlice, type RecipeSlice } from "../workspaces/recipe/slice";
import { initialRunSlice, type RunSlice } from "../workspaces/workflow/slice";
import type {
  AlignmentSettings,
  AutoMeasurementBatchResult,
  AutoMeasurementTool,
  AutoMeasurementToolType,
  BatchWorkspace,
  BrightnessInspectionSettings,
  CalibrationInfo,
  CameraRuntimeStatus,
  ImagePoint,
  ManualMeasurementDefinition,
  ManualMeasurementResult,
  NamedRoi,
  ProjectDocument,
  RecipeDocument,
  ReferenceAsset,
  ReferenceComparisonSettings,
  ReferenceInspectionResult,
  ReportArtifactReceipt,
  ReportDefinition,
  SystemStatus,
  WorkflowRunResult,
} from "../records";

export type WorkspaceId = "camera" | "inspect" | "measure" | "autoMeasure" | "recipe" | "project" | "workflow";

export const WORKSPACE_IDS: readonly WorkspaceId[] = [
  "camera",
  "inspect",
  "measure",
  "autoMeasure",
  "recipe",
  "project",
  "workflow",
];

/** Measure's tools; the frame reads the active one for the interaction mode and the entry message. */
export type MeasureTool = "calibration" | "line" | "rectangle" | "angle" | "circle" | "polygon";

export const MEASUREMENT_MESSAGE_START = sourceText("Select a tool, then place points on the image.");

export interface RootState extends CameraSlice, InspectSlice, MeasureSlice, RunSlice, RecipeSlice, AutoSlice {
  uiTextSize: UiTextSize;
  systemStatus: SystemStatus | null;
  cameraStatus: CameraRuntimeStatus | null;
  workspace: WorkspaceId;
  previewRunning: boolean;
  frameReady: boolean;
  frameCount: number;
  errorLine: UiMessage | null;
  stageMessage: UiMessage | null;
  measurementMessage: UiMessage;
  cameraMessage: UiMessage | null;
  rois: NamedRoi[];
  selectedRoiId: string | null;
  reference: ReferenceAsset | null;
  referenceSettings: ReferenceComparisonSettings;
  alignment: AlignmentSettings;
  brightness: BrightnessInspectionSettings;
  calibration: CalibrationInfo | null;
  measurements: ManualMeasurementDefinition[];
  manualMeasurementResults: ManualMeasurementResult[];
  referenceResult: ReferenceInspectionResult | null;
  inspectionReport: ReportArtifactReceipt | null;
  measurementReport: ReportArtifactReceipt | null;
  autoMeasurementTools: AutoMeasurementTool[];
  selectedToolId: string | null;
  autoResult: AutoMeasurementBatchResult | null;
  currentRecipe: RecipeDocument | null;
  currentProject: ProjectDocument | null;
  batchWorkspace: BatchWorkspace | null;
  workflowResult: WorkflowRunResult | null;
  /** Set by Run when the shown result was recovered rather than run now. */
  workflowResultRecovered: boolean;
  batchRecoveryNeeded: boolean;
  inspectionBusy: boolean;
  measurementBusy: boolean;
  autoMeasurementBusy: boolean;
  batchBusy: boolean;
  cameraBusy: boolean;
  previewToggleBusy: boolean;
  /** The operation tokens of Project, Recipe and workflow operations; busy while any is held. */
  projectTokens: readonly string[];
  recipeTokens: readonly string[];
  workflowTokens: readonly string[];
  /** Id of the camera control being applied. */
  controlInFlight: string | null;
  // The Recipe workspace's own fields that the setup fingerprint reads.
  recipeName: string;
  recipeDescription: string;
  recipeNotes: string;
  reportDefinition: ReportDefinition;
  // Pending pointer input of the workspaces, which leaving a workspace and
  // Escape cancel: Inspect's add-ROI mode, Measure's tool and placed points,
  // Auto Measure's pending tool type and Search ROI redraw, and its message.
  inspectAddingRoi: boolean;
  measureTool: MeasureTool;
  pendingMeasurementPoints: ImagePoint[];
  pendingToolType: AutoMeasurementToolType | null;
  redrawingToolId: string | null;
  autoMeasureMessage: UiMessage | null;
}

export const DEFAULT_REFERENCE_SETTINGS: ReferenceComparisonSettings = {
  differenceThresholdPercent: 5,
  pixelThreshold: 30,
  noiseReductionEnabled: true,
};

export const DEFAULT_ALIGNMENT: AlignmentSettings = {
  enabled: false,
  alignmentRoiId: null,
  maximumSearchRangePixels: 150,
  minimumScore: 0.7,
  localRefinementEnabled: true,
  localSearchRangePixels: 10,
  minimumLocalMatchScore: 0.65,
};

export const DEFAULT_BRIGHTNESS: BrightnessInspectionSettings = {
  minimumBrightness: 40,
  maximumBrightness: 220,
  maximumAffectedPercent: 5,
};

export const DEFAULT_REPORT_DEFINITION: ReportDefinition = {
  enabled: true,
  includePdf: true,
  includeCsv: true,
  includeAnnotatedImage: true,
};

export function initialRootState(uiTextSize: UiTextSize): RootState {
  return {
    ...initialCameraSlice(),
    ...initialInspectSlice(),
    ...initialMeasureSlice(),
    uiTextSize,
    systemStatus: null,
    cameraStatus: null,
    workspace: "camera",
    previewRunning: true,
    frameReady: false,
    frameCount: 0,
    errorLine: null,
    stageMessage: null,
    measurementMessage: MEASUREMENT_MESSAGE_START,
    cameraMessage: null,
    rois: [],
    selectedRoiId: null,
    reference: null,
    referenceSettings: { ...DEFAULT_REFERENCE_SETTINGS },
    alignment: { ...DEFAULT_ALIGNMENT },
    brightness: { ...DEFAULT_BRIGHTNESS },
    calibration: null,
    measurements: [],
    manualMeasurementResults: [],
    referenceResult: null,
    inspectionReport: null,
    measurementReport: null,
    autoMeasurementTools: [],
    selectedToolId: null,
    autoResult: null,
    currentRecipe: null,
    currentProject: null,
    batchWorkspace: null,
    workflowResult: null,
    workflowResultRecovered: false,
    batchRecoveryNeeded: false,
    inspectionBusy: false,
    measurementBusy: false,
    autoMeasurementBusy: false,
    batchBusy: false,
    cameraBusy: false,
    previewToggleBusy: false,
    projectTokens: [],
    recipeTokens: [],
    workflowTokens: [],
    controlInFlight: null,
    recipeName: "",
    recipeDescription: "",
    recipeNotes: "",
    reportDefinition: { ...DEFAULT_REPORT_DEFINITION },
    inspectAddingRoi: false,
    measureTool: "calibration",
    pendingMeasurementPoints: [],
    pendingToolType: null,
    redrawingToolId: null,
    autoMeasureMessage: null,
    ...initialRunSlice(),
    ...initialRecipeSlice(),
    ...initialAutoSlice(),
  };
}
