// The records the front end reads from the core and builds for it, as the
// core writes them: keys in camelCase, an empty optional as null, an
// enumeration as its kebab-case text, a variant tagged by `type`.

export type CameraLifecycle = "idle" | "starting" | "running" | "stopping" | "error";
export type FrameSourceKind = "synthetic" | "native-camera";
export type InspectionMode = "synthetic-difference" | "brightness-range";
export type CameraControlScope = "hardware" | "software";
export type CameraControlValueKind = "integer" | "float" | "boolean" | "enumeration";
export type ProjectMode = "inspection" | "measurement" | "mixed" | "basic";
export type AutoMeasurementDirection = "horizontal" | "vertical" | "any";
export type AutoMeasurementEdgePolarity = "any" | "dark-to-light" | "light-to-dark";
export type AutoMeasurementSearchRoiType = "edge-distance" | "circle" | "edge-angle" | "rectangle-width-height";
export type AutoMeasurementSearchAreaMode = "search-roi" | "full-frame";
export type AutoMeasurementEvaluationMode = "measure-only" | "tolerance-check";
export type AutoMeasurementToleranceMode = "target-plus-minus" | "min-max";
export type AutoMeasurementToolType = "edge-distance" | "width" | "height" | "gap" | "circle-diameter" | "edge-angle" | "rectangle-width-height";
export type RecipeMode = "draft" | "inspection" | "measurement" | "mixed";
export type WorkflowStepType = "capture" | "inspect" | "measure" | "report";
export type RecipeAutomationRole = "empty" | "inspection-automation" | "auto-measurement-automation" | "mixed-automation" | "manual-measurement-legacy";
export type RecipeValidationSeverity = "passed" | "warning" | "failed";
export type RecipeValidationCategory = "general" | "capture" | "inspection" | "measurement" | "calibration" | "report";
export type RecipeExecutionPreviewSeverity = "ready" | "warning" | "blocked";
export type CalibrationQualityLevel = "unknown" | "good" | "check" | "poor";
export type ReferenceInspectionDecision = "ok" | "ng" | "failed";
export type AutoMeasurementResultStatus = "not-run" | "not-supported" | "measured" | "ok" | "ng" | "warning" | "error" | "not-evaluated";
export type AutoMeasurementQualityLevel = "good" | "fair" | "poor" | "invalid";
export type AutoMeasurementConfidenceLevel = "unknown" | "good" | "check" | "poor";
export type AutoMeasurementDiagnosticStatus = "not-evaluated" | "good" | "warning" | "poor";
export type AutoMeasurementExportFormat = "json" | "csv";
export type WorkflowRunStatus = "not-started" | "running" | "passed" | "failed" | "warning" | "error" | "skipped";
export type WorkflowStepRunStatus = "not-started" | "running" | "passed" | "failed" | "warning" | "error" | "skipped";
export type WorkflowTreeNodeStatus = "ready" | "warning" | "error" | "not-configured" | "disabled" | "preview";
export type WorkflowSetupStatus = "ready" | "needs-setup" | "cannot-run";
export type BatchSessionStatus = "active" | "completed";
export type HistoricalResultKind = "workflow" | "inspection" | "measurement" | "auto_measurement" | "job";

export interface AppError {
  code: string;
  message: string;
  recoverable: boolean;
}

export interface Size {
  width: number;
  height: number;
}

export interface Roi {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface BrightnessInspectionSettings {
  minimumBrightness: number;
  maximumBrightness: number;
  maximumAffectedPercent: number;
}

export interface CameraDescriptor {
  id: string;
  name: string;
  description: string;
  backend: string;
}

export interface CameraFormatDescriptor {
  width: number;
  height: number;
  fps: number;
  sourceFormat: string;
}

export interface CameraRequest {
  cameraId: string;
  width: number;
  height: number;
  fps: number;
  sourceFormat: string;
}

export interface CameraControlDescriptor {
  id: string;
  name: string;
  scope: CameraControlScope;
  valueKind: CameraControlValueKind;
  value: number;
  minimum: number;
  maximum: number;
  step: number;
  bounded: boolean;
  defaultValue: number;
  readOnly: boolean;
  readOnlyReason: string | null;
  automatic: boolean;
  allowedValues: number[];
}

export interface CameraControlUpdate {
  id: string;
  value: number;
}

export interface CameraRuntimeStatus {
  lifecycle: CameraLifecycle;
  activeCamera: CameraDescriptor | null;
  requestedSize: Size | null;
  requestedFps: number | null;
  negotiatedSize: Size | null;
  negotiatedFps: number | null;
  sourceFormat: string | null;
  sequence: number;
  lastFrameAtMs: number | null;
  measuredFps: number | null;
  lastError: string | null;
}

export interface PreviewStatus {
  running: boolean;
  lastSequence: number;
}

export interface SnapshotReceipt {
  path: string;
  filename: string;
  size: Size;
  sequence: number;
  capturedAtMs: number;
  sourceFormat: string;
}

export interface SystemStatus {
  appVersion: string;
  frameSource: FrameSourceKind;
  frameWidth: number;
  frameHeight: number;
  targetFps: number;
  transport: string;
}

export interface InspectionResult {
  mode: InspectionMode;
  status: string;
  differencePercent: number;
  thresholdPercent: number;
  affectedPixels: number;
  inspectedPixels: number;
  averageBrightness: number | null;
  message: string;
  roi: Roi;
}

export interface RoiFrameSizeUpdateRequest {
  rois: NamedRoi[];
  previousFrameSize: Size | null;
  newFrameSize: Size;
}

export interface RoiFrameSizeUpdateResult {
  rois: NamedRoi[];
  previousFrameSize: Size | null;
  newFrameSize: Size;
  frameSizeChanged: boolean;
  clearedRoiCount: number;
  removedRoiIds: string[];
  clampedRoiIds: string[];
  message: string;
}

export interface ImagePoint {
  x: number;
  y: number;
}

export interface NamedRoi {
  id: string;
  name: string;
  rect: Roi;
  isAlignmentRoi: boolean;
}

export interface CalibrationInfo {
  point1: ImagePoint;
  point2: ImagePoint;
  millimetersPerPixel: number;
  realDistanceMillimeters: number;
  pixelDistance: number;
  frameSize: Size;
  createdAtMs: number;
}

export interface ReferenceAsset {
  id: string;
  createdAtMs: number;
  cameraName: string;
  requestedResolution: string;
  frameSize: Size;
  rawImageRelativePath: string;
  rawImageSha256: string;
  annotatedImageRelativePath: string | null;
  metadataRelativePath: string | null;
  rois: NamedRoi[];
}

export interface ReferenceCaptureRequest {
  cameraName: string;
  requestedResolution: string;
  rois: NamedRoi[];
}

export interface ReferenceComparisonSettings {
  differenceThresholdPercent: number;
  pixelThreshold: number;
  noiseReductionEnabled: boolean;
}

export interface AlignmentSettings {
  enabled: boolean;
  alignmentRoiId: string | null;
  maximumSearchRangePixels: number;
  minimumScore: number;
  localRefinementEnabled: boolean;
  localSearchRangePixels: number;
  minimumLocalMatchScore: number;
}

export type ManualMeasurementGeometry =
  | { type: "line"; point1: ImagePoint; point2: ImagePoint; }
  | { type: "rectangle"; rect: Roi; }
  | { type: "angle"; pointA: ImagePoint; vertex: ImagePoint; pointC: ImagePoint; }
  | { type: "circle"; point1: ImagePoint; point2: ImagePoint; point3: ImagePoint; }
  | { type: "polygon"; points: ImagePoint[]; };

export interface ManualMeasurementDefinition {
  id: string;
  label: string;
  geometry: ManualMeasurementGeometry;
}

export interface ProjectDraft {
  name: string;
  mode: ProjectMode;
  requestedResolution: string;
  frameSize: Size;
  rois: NamedRoi[];
  reference: ReferenceAsset | null;
  referenceComparison: ReferenceComparisonSettings;
  brightnessRule: BrightnessInspectionSettings | null;
  alignment: AlignmentSettings;
  calibration: CalibrationInfo | null;
  manualMeasurements: ManualMeasurementDefinition[];
  hasAutoMeasurement: boolean;
  notes: string;
}

export interface ProjectDocument {
  schemaVersion: number;
  projectId: string;
  revision: number;
  createdAtMs: number;
  updatedAtMs: number;
  draft: ProjectDraft;
}

export interface ProjectSaveRequest {
  projectId: string | null;
  expectedRevision: number | null;
  draft: ProjectDraft;
}

export interface ProjectSummary {
  projectId: string;
  name: string;
  mode: ProjectMode;
  revision: number;
  updatedAtMs: number;
  frameSize: Size;
  roiCount: number;
  hasReference: boolean;
  hasCalibration: boolean;
  manualMeasurementCount: number;
  unreadable: boolean;
}

export interface AutoMeasurementSearchRoi {
  id: string;
  name: string;
  roiType: AutoMeasurementSearchRoiType;
  rect: Roi;
  direction: AutoMeasurementDirection;
  polarity: AutoMeasurementEdgePolarity;
  enabled: boolean;
  searchAreaMode: AutoMeasurementSearchAreaMode;
  linkedToolId: string;
  createdAtMs: number | null;
  updatedAtMs: number | null;
}

export interface AutoMeasurementEdgeSettings {
  threshold: number;
  smoothingEnabled: boolean;
  maximumEdgePoints: number;
  edgeBandRatio: number;
  minimumEdgePointsPerBand: number;
}

export interface AutoMeasurementTolerance {
  enabled: boolean;
  mode: AutoMeasurementToleranceMode;
  targetValue: number | null;
  tolerancePlus: number | null;
  toleranceMinus: number | null;
  minimumValue: number | null;
  maximumValue: number | null;
  unit: string;
}

export interface AutoMeasurementTool {
  id: string;
  name: string;
  toolType: AutoMeasurementToolType;
  enabled: boolean;
  searchRoi: AutoMeasurementSearchRoi | null;
  edgeSettings: AutoMeasurementEdgeSettings;
  direction: AutoMeasurementDirection;
  polarity: AutoMeasurementEdgePolarity;
  evaluationMode: AutoMeasurementEvaluationMode;
  tolerance: AutoMeasurementTolerance | null;
  widthTolerance: AutoMeasurementTolerance | null;
  heightTolerance: AutoMeasurementTolerance | null;
}

export interface AutoMeasurementConfiguration {
  tools: AutoMeasurementTool[];
  selectedToolId: string | null;
}

export interface CaptureDefinition {
  enabled: boolean;
  requestedResolution: string;
  frameSize: Size;
}

export interface InspectionDefinition {
  enabled: boolean;
  rois: NamedRoi[];
  reference: ReferenceAsset | null;
  comparison: ReferenceComparisonSettings;
  brightnessRule: BrightnessInspectionSettings | null;
  alignment: AlignmentSettings;
}

export interface ManualMeasurementConfiguration {
  enabled: boolean;
  measurements: ManualMeasurementDefinition[];
  calibration: CalibrationInfo | null;
}

export interface ReportDefinition {
  enabled: boolean;
  includePdf: boolean;
  includeCsv: boolean;
  includeAnnotatedImage: boolean;
}

export interface RecipeDraft {
  name: string;
  mode: RecipeMode;
  description: string;
  notes: string;
  workflowSteps: WorkflowStepType[];
  capture: CaptureDefinition;
  inspection: InspectionDefinition;
  manualMeasurement: ManualMeasurementConfiguration;
  autoMeasurement: AutoMeasurementConfiguration;
  report: ReportDefinition;
}

export interface RecipeDocument {
  schemaVersion: number;
  recipeId: string;
  revision: number;
  createdAtMs: number;
  updatedAtMs: number;
  softwareVersion: string;
  draft: RecipeDraft;
}

export interface RecipeSaveRequest {
  recipeId: string | null;
  expectedRevision: number | null;
  draft: RecipeDraft;
}

export interface RecipeSummary {
  recipeId: string;
  name: string;
  mode: RecipeMode;
  automationRole: RecipeAutomationRole;
  revision: number;
  updatedAtMs: number;
  frameSize: Size;
  inspectionRoiCount: number;
  hasReference: boolean;
  manualMeasurementCount: number;
  autoMeasurementToolCount: number;
  unreadable: boolean;
}

export interface RecipeValidationIssue {
  severity: RecipeValidationSeverity;
  category: RecipeValidationCategory;
  code: string;
  message: string;
  nextAction: string | null;
}

export interface RecipeValidationResult {
  severity: RecipeValidationSeverity;
  issues: RecipeValidationIssue[];
  summaryLines: string[];
}

export interface RecipeExecutionPreviewStep {
  stepIndex: number;
  stepType: WorkflowStepType;
  title: string;
  detailLines: string[];
  severity: RecipeExecutionPreviewSeverity;
  statusText: string;
}

export interface RecipeExecutionPreview {
  severity: RecipeExecutionPreviewSeverity;
  steps: RecipeExecutionPreviewStep[];
  summaryLines: string[];
}

export interface CalibrationRequest {
  evidenceId: string;
  point1: ImagePoint;
  point2: ImagePoint;
  realDistanceMillimeters: number;
  frameSize: Size;
  createdAtMs: number;
}

export interface CalibrationQualityInfo {
  quality: CalibrationQualityLevel;
  message: string;
  reason: string;
  pixelDistance: number | null;
  millimetersPerPixel: number | null;
  savedFrameSize: Size | null;
  currentFrameSize: Size | null;
  isFrameSizeMatched: boolean;
}

export interface ManualMeasurementEvaluationRequest {
  evidenceId: string;
  definition: ManualMeasurementDefinition;
  calibration: CalibrationInfo | null;
  frameSize: Size;
}

export type ManualMeasurementMetrics =
  | { type: "line"; pixelDistance: number; lengthMillimeters: number; }
  | { type: "rectangle"; widthPixels: number; heightPixels: number; areaPixelsSquared: number; widthMillimeters: number; heightMillimeters: number; areaMillimetersSquared: number; }
  | { type: "angle"; angleDegrees: number; }
  | { type: "circle"; centerX: number; centerY: number; radiusPixels: number; radiusMillimeters: number; diameterMillimeters: number; circumferenceMillimeters: number; areaMillimetersSquared: number; }
  | { type: "polygon"; pointCount: number; perimeterPixels: number; areaPixelsSquared: number; perimeterMillimeters: number; areaMillimetersSquared: number; };

export interface ManualMeasurementResult {
  measurementId: string;
  label: string;
  geometry: ManualMeasurementGeometry;
  metrics: ManualMeasurementMetrics;
  evidenceId: string;
  frameSource: string;
  frameSequence: number;
  capturedAtMs: number;
  frameHash: string;
}

export interface ReferenceInspectionRequest {
  reference: ReferenceAsset;
  rois: NamedRoi[];
  comparison: ReferenceComparisonSettings;
  alignment: AlignmentSettings;
}

export interface ReferenceRoiInspectionResult {
  roiId: string;
  roiName: string;
  roi: Roi;
  alignedX: number;
  alignedY: number;
  localOffsetX: number;
  localOffsetY: number;
  localMatchScore: number | null;
  localRefinementStatus: string;
  differencePercent: number;
  thresholdPercent: number;
  differencePixels: number;
  totalPixels: number;
  outOfBounds: boolean;
  failureReason: string | null;
  decision: ReferenceInspectionDecision;
}

export interface ReferenceInspectionResult {
  evidenceContextId: string;
  referenceId: string;
  frameSize: Size;
  decision: ReferenceInspectionDecision;
  differencePercent: number;
  differencePixels: number;
  inspectedPixels: number;
  roiCount: number;
  ngCount: number;
  failedCount: number;
  comparison: ReferenceComparisonSettings;
  alignmentStatus: string;
  alignmentOffsetX: number;
  alignmentOffsetY: number;
  alignmentScore: number | null;
  roiResults: ReferenceRoiInspectionResult[];
  message: string;
}

export interface AutoMeasurementToleranceResult {
  configured: boolean;
  status: AutoMeasurementResultStatus;
  mode: AutoMeasurementToleranceMode | null;
  lowerLimit: number | null;
  upperLimit: number | null;
  unit: string;
  message: string;
}

export interface AutoMeasurementValue {
  label: string;
  pixels: number;
  millimeters: number | null;
  value: number;
  unit: string;
  tolerance: AutoMeasurementToleranceResult;
}

export interface AutoMeasurementEdgePairQuality {
  edgeAPresent: boolean;
  edgeBPresent: boolean;
  edgeAScore: number;
  edgeBScore: number;
  edgeAPointCount: number;
  edgeBPointCount: number;
  edgeAOutlierRatio: number;
  edgeBOutlierRatio: number;
}

export interface AutoMeasurementQuality {
  level: AutoMeasurementQualityLevel;
  score: number;
  message: string;
  pointCount: number;
  supportRatio: number;
  residualPixels: number | null;
  coverage: number | null;
  edgePair?: AutoMeasurementEdgePairQuality | null;
}

export interface AutoMeasurementEdgePoint {
  x: number;
  y: number;
  strength: number;
}

export interface AutoMeasurementCandidateLine {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  angleDegrees: number;
  score: number;
}

export type AutoMeasurementGeometry =
  | { type: "none";  }
  | { type: "edge-pair"; direction: AutoMeasurementDirection; firstPosition: number; secondPosition: number; firstEdge?: AutoMeasurementCandidateLine | null; secondEdge?: AutoMeasurementCandidateLine | null; edgePointsA: AutoMeasurementEdgePoint[]; edgePointsB: AutoMeasurementEdgePoint[]; }
  | { type: "circle"; centerX: number; centerY: number; radiusPixels: number; edgePoints: AutoMeasurementEdgePoint[]; }
  | { type: "rectangle"; left: number; top: number; right: number; bottom: number; };

export interface AutoMeasurementRoiQuality {
  status: AutoMeasurementDiagnosticStatus;
  message: string;
  reason: string;
  brightnessMean: number | null;
  brightnessMinimum: number | null;
  brightnessMaximum: number | null;
  brightnessRange: number | null;
  contrastScore: number | null;
  edgeQuality: AutoMeasurementQualityLevel | null;
  edgePointCount: number;
}

export interface AutoMeasurementImageQuality {
  status: AutoMeasurementDiagnosticStatus;
  message: string;
  brightnessStatus: AutoMeasurementDiagnosticStatus;
  contrastStatus: AutoMeasurementDiagnosticStatus;
  edgeStrengthStatus: AutoMeasurementDiagnosticStatus;
  sharpnessStatus: AutoMeasurementDiagnosticStatus;
  brightnessMean: number | null;
  nearWhiteRatio: number | null;
  contrastStandardDeviation: number | null;
  edgeStrength: number | null;
  sharpness: number | null;
}

export interface AutoMeasurementRoiGuidance {
  status: AutoMeasurementDiagnosticStatus;
  message: string;
  sizeStatus: AutoMeasurementDiagnosticStatus;
  boundaryStatus: AutoMeasurementDiagnosticStatus;
  coverageStatus: AutoMeasurementDiagnosticStatus;
  shapeStatus: AutoMeasurementDiagnosticStatus;
  roiWidth: number | null;
  roiHeight: number | null;
  boundaryClearancePixels: number | null;
  targetClearancePixels: number | null;
}

export interface AutoMeasurementRepeatabilitySummary {
  toolId: string;
  toolName: string;
  toolType: AutoMeasurementToolType;
  source: string;
  runsRequested: number;
  runsCompleted: number;
  runs: number;
  validRuns: number;
  average: number | null;
  mean: number | null;
  minimum: number | null;
  maximum: number | null;
  range: number | null;
  standardDeviation: number | null;
  stdDev: number | null;
  unit: string;
  quality: AutoMeasurementDiagnosticStatus;
  message: string;
  values: number[];
  widthRange: number | null;
  heightRange: number | null;
  widthStandardDeviation: number | null;
  heightStandardDeviation: number | null;
  widthValues: number[] | null;
  heightValues: number[] | null;
  timestampMs: number;
}

export interface AutoMeasurementConfidence {
  level: AutoMeasurementConfidenceLevel;
  message: string;
  reason: string;
  calibrationQuality: string;
  roiQuality: AutoMeasurementDiagnosticStatus;
  featureQuality: AutoMeasurementQualityLevel;
  resultStatus: AutoMeasurementResultStatus;
}

export interface AutoMeasurementTrustworthiness {
  status: AutoMeasurementDiagnosticStatus;
  message: string;
  mainIssue: string;
  nextAction: string;
  evaluatedIndicatorCount: number;
}

export interface AutoMeasurementDiagnostics {
  roiQuality: AutoMeasurementRoiQuality;
  imageQuality: AutoMeasurementImageQuality;
  roiGuidance: AutoMeasurementRoiGuidance;
  confidence: AutoMeasurementConfidence;
  trustworthiness: AutoMeasurementTrustworthiness;
  repeatability: AutoMeasurementRepeatabilitySummary | null;
}

export interface AutoMeasurementRunRequest {
  runId: string;
  createdAtMs: number;
  tools: AutoMeasurementTool[];
  calibration: CalibrationInfo | null;
}

export interface AutoMeasurementToolResult {
  toolId: string;
  toolName: string;
  toolType: AutoMeasurementToolType;
  evaluationMode: AutoMeasurementEvaluationMode;
  status: AutoMeasurementResultStatus;
  quality: AutoMeasurementQuality;
  message: string;
  values: AutoMeasurementValue[];
  geometry: AutoMeasurementGeometry;
  diagnostics: AutoMeasurementDiagnostics;
}

export interface AutoMeasurementBatchResult {
  runId: string;
  createdAtMs: number;
  frameSize: Size;
  toolCount: number;
  measuredCount: number;
  okCount: number;
  ngCount: number;
  warningCount: number;
  errorCount: number;
  results: AutoMeasurementToolResult[];
}

export interface AutoMeasurementRepeatabilityRequest {
  runId: string;
  createdAtMs: number;
  tool: AutoMeasurementTool;
  calibration: CalibrationInfo | null;
  runsRequested: number;
}

export interface AutoMeasurementRepeatabilityRunResult {
  runId: string;
  createdAtMs: number;
  frameSize: Size;
  summary: AutoMeasurementRepeatabilitySummary;
  latestResult: AutoMeasurementToolResult;
}

export interface AutoMeasurementEdgePreviewRequest {
  tool: AutoMeasurementTool;
}

export interface AutoMeasurementEdgePreviewResult {
  toolId: string;
  searchRoiId: string;
  roiName: string;
  toolType: AutoMeasurementToolType;
  direction: AutoMeasurementDirection;
  polarity: AutoMeasurementEdgePolarity;
  threshold: number;
  edgePointCount: number;
  edgePoints: AutoMeasurementEdgePoint[];
  candidateLine: AutoMeasurementCandidateLine | null;
  usesPairPreview: boolean;
  firstEdge: AutoMeasurementCandidateLine | null;
  secondEdge: AutoMeasurementCandidateLine | null;
  edgePointCountA: number;
  edgePointCountB: number;
  edgePointsA: AutoMeasurementEdgePoint[];
  edgePointsB: AutoMeasurementEdgePoint[];
  edgeQuality: AutoMeasurementQualityLevel;
  status: AutoMeasurementResultStatus;
  message: string;
}

export interface AutoMeasurementExportRequest {
  recipeName: string;
  frameSource: string;
  result: AutoMeasurementBatchResult;
}

export interface AutoMeasurementExportReceipt {
  format: AutoMeasurementExportFormat;
  path: string;
  filename: string;
  runId: string;
  createdAtMs: number;
}

export interface WorkflowStepRunResult {
  stepIndex: number;
  stepName: string;
  status: WorkflowStepRunStatus;
  startedAtMs: number;
  finishedAtMs: number | null;
  durationMs: number;
  message: string | null;
  detailLines: string[];
}

export interface WorkflowRunResult {
  schemaVersion: number;
  operationId: string;
  runId: string;
  startedAtMs: number;
  finishedAtMs: number | null;
  recipeId: string;
  recipeRevision: number;
  recipeName: string;
  recipeMode: RecipeMode;
  configurationFingerprint: string;
  batchBindingKnown: boolean;
  activeBatchId: string | null;
  referenceContentSha256: string | null;
  overallStatus: WorkflowRunStatus;
  frameSource: string;
  outputFolder: string;
  resultJsonPath: string;
  stepResults: WorkflowStepRunResult[];
  validationResult: RecipeValidationResult;
  executionPreview: RecipeExecutionPreview | null;
  inspectionResult: ReferenceInspectionResult | null;
  autoMeasurementResult: AutoMeasurementBatchResult | null;
  reportArtifacts: ReportArtifactReceipt | null;
  errorMessage: string | null;
}

export interface WorkflowRunHistoryItem {
  operationId: string;
  runId: string;
  startedAtMs: number;
  finishedAtMs: number | null;
  recipeId: string;
  recipeName: string;
  recipeRevision: number;
  recipeMode: RecipeMode;
  workflowStatus: WorkflowRunStatus;
  inspectionResult: string;
  roiCount: number;
  ngCount: number;
  outputFolder: string;
  resultJsonPath: string;
  message: string;
}

export interface WorkflowRunRequest {
  operationId: string;
  recipe: RecipeDocument;
  recoverOnly: boolean;
}

export interface WorkflowOperationAcknowledgementRequest {
  operationId: string;
  recipe: RecipeDocument;
}

export interface WorkflowOperationReconciliationRequest {
  operationId: string;
  recipe: RecipeDocument;
}

export interface WorkflowOperationReconciliationReceipt {
  operationId: string;
  reconciledAtMs: number;
}

export interface WorkflowTreeNode {
  nodeId: string;
  title: string;
  status: WorkflowTreeNodeStatus;
  description: string;
  message: string;
  parameters: string[];
  children: WorkflowTreeNode[];
}

export interface WorkflowTreeResult {
  roots: WorkflowTreeNode[];
  selectedNodeId: string | null;
}

export interface WorkflowSetupReadiness {
  status: WorkflowSetupStatus;
  nextAction: string;
  summary: string;
}

export interface WorkflowOverview {
  validation: RecipeValidationResult;
  preview: RecipeExecutionPreview;
  tree: WorkflowTreeResult;
  readiness: WorkflowSetupReadiness;
}

export interface BatchStartRequest {
  recipe: RecipeDocument;
}

export interface BatchRunItem {
  operationId: string;
  runId: string;
  startedAtMs: number;
  workflowStatus: WorkflowRunStatus;
  recipeName: string;
  recipeMode: RecipeMode;
  inspectionResult: string;
  roiCount: number;
  ngCount: number;
  autoMeasurementToolCount: number;
  autoMeasurementMeasuredCount: number;
  autoMeasurementOkCount: number;
  autoMeasurementNgCount: number;
  autoMeasurementWarningCount: number;
  autoMeasurementErrorCount: number;
  firstToolName: string;
  firstMeasurementValue: number | null;
  firstMeasurementUnit: string;
  firstMeasurementStatus: string;
  firstMeasurementQuality: string;
  outputFolder: string;
  resultJsonPath: string;
  message: string;
}

export interface BatchAutoMeasurementSummary {
  runCount: number;
  measuredCount: number;
  okCount: number;
  ngCount: number;
  warningCount: number;
  errorCount: number;
  okRate: number | null;
  ngRate: number | null;
  averageValue: number | null;
  minimumValue: number | null;
  maximumValue: number | null;
  unit: string;
  goodQualityCount: number;
  fairQualityCount: number;
  poorQualityCount: number;
  invalidQualityCount: number;
}

export interface BatchSessionInfo {
  schemaVersion: number;
  batchId: string;
  recipeId: string;
  recipeRevision: number;
  recipeName: string;
  recipeMode: RecipeMode;
  configurationFingerprint: string;
  startedAtMs: number;
  finishedAtMs: number | null;
  status: BatchSessionStatus;
  outputFolder: string;
  exports: string[];
  totalCount: number;
  passCount: number;
  failCount: number;
  warningCount: number;
  errorCount: number;
  passRate: number;
  autoMeasurementSummary: BatchAutoMeasurementSummary;
  runItems: BatchRunItem[];
}

export interface BatchSessionSummary {
  batchId: string;
  recipeId: string;
  recipeRevision: number;
  recipeName: string;
  recipeMode: RecipeMode;
  startedAtMs: number;
  finishedAtMs: number | null;
  status: BatchSessionStatus;
  outputFolder: string;
  totalCount: number;
  passCount: number;
  failCount: number;
  warningCount: number;
  errorCount: number;
  passRate: number;
}

export interface BatchWorkspace {
  activeBatch: BatchSessionInfo | null;
  lastBatch: BatchSessionInfo | null;
  recentBatches: BatchSessionSummary[];
}

export interface ReportArtifactReceipt {
  schemaVersion: number;
  reportId: string;
  createdAtMs: number;
  outputFolder: string;
  resultJsonPath: string;
  currentRawImagePath: string | null;
  referenceRawImagePath: string | null;
  referenceAnnotatedImagePath: string | null;
  annotatedImagePath: string | null;
  csvPath: string | null;
  pdfPath: string | null;
}

export interface InspectionReportExportRequest {
  projectName: string;
  frameSource: string;
  reference: ReferenceAsset;
  result: ReferenceInspectionResult;
  includePdf: boolean;
  includeCsv: boolean;
  includeAnnotatedImage: boolean;
}

export interface ManualMeasurementReportExportRequest {
  projectName: string;
  frameSource: string;
  frameSize: Size;
  calibration: CalibrationInfo | null;
  results: ManualMeasurementResult[];
  includePdf: boolean;
  includeCsv: boolean;
  includeAnnotatedImage: boolean;
}

export interface JobWorkflowResultSummary {
  runId: string;
  recipeName: string;
  overallStatus: string;
  outputFolder: string;
  reportId: string | null;
}

export interface JobReportExportRequest {
  projectName: string;
  frameSource: string;
  inspectionResult: ReferenceInspectionResult | null;
  manualMeasurementResults: ManualMeasurementResult[];
  autoMeasurementResult: AutoMeasurementBatchResult | null;
  workflowResult: JobWorkflowResultSummary | null;
  inspectionArtifacts: ReportArtifactReceipt | null;
  manualMeasurementArtifacts: ReportArtifactReceipt | null;
  includePdf: boolean;
  includeCsv: boolean;
}

export interface HistoricalArchiveItem {
  kind: HistoricalResultKind;
  id: string;
  createdAtMs: number;
}

export interface HistoricalArchiveReceipt {
  outputFolder: string;
  fileCount: number;
}

