// One canonical writer per record the front end sends or fingerprints. Each
// returns a fresh object with the keys in the order the core declares them,
// nested records written by their own writers and an empty optional as null,
// so that JSON.stringify of the result reads as the core's compact form
// (numbers aside: the core writes an f64 5 as 5.0). Keys a record does not
// declare are dropped.
import type {
  AlignmentSettings,
  AutoMeasurementConfiguration,
  AutoMeasurementEdgeSettings,
  AutoMeasurementSearchRoi,
  AutoMeasurementTolerance,
  AutoMeasurementTool,
  BrightnessInspectionSettings,
  CalibrationInfo,
  CaptureDefinition,
  ImagePoint,
  InspectionDefinition,
  ManualMeasurementConfiguration,
  ManualMeasurementDefinition,
  ManualMeasurementGeometry,
  NamedRoi,
  ProjectDocument,
  ProjectDraft,
  ProjectSaveRequest,
  RecipeDocument,
  RecipeDraft,
  RecipeSaveRequest,
  ReferenceAsset,
  ReferenceComparisonSettings,
  ReportDefinition,
  Roi,
  Size,
} from "./types";
export function writeSize(value: Size): Size {
  return {
    width: value.width,
    height: value.height,
  };
}

export function writeRoi(value: Roi): Roi {
  return {
    x: value.x,
    y: value.y,
    width: value.width,
    height: value.height,
  };
}

export function writeImagePoint(value: ImagePoint): ImagePoint {
  return {
    x: value.x,
    y: value.y,
  };
}

export function writeNamedRoi(value: NamedRoi): NamedRoi {
  return {
    id: value.id,
    name: value.name,
    rect: writeRoi(value.rect),
    isAlignmentRoi: value.isAlignmentRoi,
  };
}

export function writeReferenceAsset(value: ReferenceAsset): ReferenceAsset {
  return {
    id: value.id,
    createdAtMs: value.createdAtMs,
    cameraName: value.cameraName,
    requestedResolution: value.requestedResolution,
    frameSize: writeSize(value.frameSize),
    rawImageRelativePath: value.rawImageRelativePath,
    rawImageSha256: value.rawImageSha256,
    annotatedImageRelativePath: value.annotatedImageRelativePath ?? null,
    metadataRelativePath: value.metadataRelativePath ?? null,
    rois: value.rois.map(writeNamedRoi),
  };
}

export function writeReferenceComparisonSettings(value: ReferenceComparisonSettings): ReferenceComparisonSettings {
  return {
    differenceThresholdPercent: value.differenceThresholdPercent,
    pixelThreshold: value.pixelThreshold,
    noiseReductionEnabled: value.noiseReductionEnabled,
  };
}

export function writeBrightnessInspectionSettings(value: BrightnessInspectionSettings): BrightnessInspectionSettings {
  return {
    minimumBrightness: value.minimumBrightness,
    maximumBrightness: value.maximumBrightness,
    maximumAffectedPercent: value.maximumAffectedPercent,
  };
}

export function writeAlignmentSettings(value: AlignmentSettings): AlignmentSettings {
  return {
    enabled: value.enabled,
    alignmentRoiId: value.alignmentRoiId ?? null,
    maximumSearchRangePixels: value.maximumSearchRangePixels,
    minimumScore: value.minimumScore,
    localRefinementEnabled: value.localRefinementEnabled,
    localSearchRangePixels: value.localSearchRangePixels,
    minimumLocalMatchScore: value.minimumLocalMatchScore,
  };
}

export function writeCalibrationInfo(value: CalibrationInfo): CalibrationInfo {
  return {
    point1: writeImagePoint(value.point1),
    point2: writeImagePoint(value.point2),
    millimetersPerPixel: value.millimetersPerPixel,
    realDistanceMillimeters: value.realDistanceMillimeters,
    pixelDistance: value.pixelDistance,
    frameSize: writeSize(value.frameSize),
    createdAtMs: value.createdAtMs,
  };
}

export function writeManualMeasurementGeometry(value: ManualMeasurementGeometry): ManualMeasurementGeometry {
  switch (value.type) {
    case "line":
      return { type: "line", point1: writeImagePoint(value.point1), point2: writeImagePoint(value.point2) };
    case "rectangle":
      return { type: "rectangle", rect: writeRoi(value.rect) };
    case "angle":
      return { type: "angle", pointA: writeImagePoint(value.pointA), vertex: writeImagePoint(value.vertex), pointC: writeImagePoint(value.pointC) };
    case "circle":
      return { type: "circle", point1: writeImagePoint(value.point1), point2: writeImagePoint(value.point2), point3: writeImagePoint(value.point3) };
    case "polygon":
      return { type: "polygon", points: value.points.map(writeImagePoint) };
  }
}

export function writeManualMeasurementDefinition(value: ManualMeasurementDefinition): ManualMeasurementDefinition {
  return {
    id: value.id,
    label: value.label,
    geometry: writeManualMeasurementGeometry(value.geometry),
  };
}

export function writeAutoMeasurementSearchRoi(value: AutoMeasurementSearchRoi): AutoMeasurementSearchRoi {
  return {
    id: value.id,
    name: value.name,
    roiType: value.roiType,
    rect: writeRoi(value.rect),
    direction: value.direction,
    polarity: value.polarity,
    enabled: value.enabled,
    searchAreaMode: value.searchAreaMode,
    linkedToolId: value.linkedToolId,
    createdAtMs: value.createdAtMs ?? null,
    updatedAtMs: value.updatedAtMs ?? null,
  };
}

export function writeAutoMeasurementEdgeSettings(value: AutoMeasurementEdgeSettings): AutoMeasurementEdgeSettings {
  return {
    threshold: value.threshold,
    smoothingEnabled: value.smoothingEnabled,
    maximumEdgePoints: value.maximumEdgePoints,
    edgeBandRatio: value.edgeBandRatio,
    minimumEdgePointsPerBand: value.minimumEdgePointsPerBand,
  };
}

export function writeAutoMeasurementTolerance(value: AutoMeasurementTolerance): AutoMeasurementTolerance {
  return {
    enabled: value.enabled,
    mode: value.mode,
    targetValue: value.targetValue ?? null,
    tolerancePlus: value.tolerancePlus ?? null,
    toleranceMinus: value.toleranceMinus ?? null,
    minimumValue: value.minimumValue ?? null,
    maximumValue: value.maximumValue ?? null,
    unit: value.unit,
  };
}

export function writeAutoMeasurementTool(value: AutoMeasurementTool): AutoMeasurementTool {
  return {
    id: value.id,
    name: value.name,
    toolType: value.toolType,
    enabled: value.enabled,
    searchRoi: value.searchRoi == null ? null : writeAutoMeasurementSearchRoi(value.searchRoi),
    edgeSettings: writeAutoMeasurementEdgeSettings(value.edgeSettings),
    direction: value.direction,
    polarity: value.polarity,
    evaluationMode: value.evaluationMode,
    tolerance: value.tolerance == null ? null : writeAutoMeasurementTolerance(value.tolerance),
    widthTolerance: value.widthTolerance == null ? null : writeAutoMeasurementTolerance(value.widthTolerance),
    heightTolerance: value.heightTolerance == null ? null : writeAutoMeasurementTolerance(value.heightTolerance),
  };
}

export function writeAutoMeasurementConfiguration(value: AutoMeasurementConfiguration): AutoMeasurementConfiguration {
  return {
    tools: value.tools.map(writeAutoMeasurementTool),
    selectedToolId: value.selectedToolId ?? null,
  };
}

export function writeCaptureDefinition(value: CaptureDefinition): CaptureDefinition {
  return {
    enabled: value.enabled,
    requestedResolution: value.requestedResolution,
    frameSize: writeSize(value.frameSize),
  };
}

export function writeInspectionDefinition(value: InspectionDefinition): InspectionDefinition {
  return {
    enabled: value.enabled,
    rois: value.rois.map(writeNamedRoi),
    reference: value.reference == null ? null : writeReferenceAsset(value.reference),
    comparison: writeReferenceComparisonSettings(value.comparison),
    brightnessRule: value.brightnessRule == null ? null : writeBrightnessInspectionSettings(value.brightnessRule),
    alignment: writeAlignmentSettings(value.alignment),
  };
}

export function writeManualMeasurementConfiguration(value: ManualMeasurementConfiguration): ManualMeasurementConfiguration {
  return {
    enabled: value.enabled,
    measurements: value.measurements.map(writeManualMeasurementDefinition),
    calibration: value.calibration == null ? null : writeCalibrationInfo(value.calibration),
  };
}

export function writeReportDefinition(value: ReportDefinition): ReportDefinition {
  return {
    enabled: value.enabled,
    includePdf: value.includePdf,
    includeCsv: value.includeCsv,
    includeAnnotatedImage: value.includeAnnotatedImage,
  };
}

export function writeRecipeDraft(value: RecipeDraft): RecipeDraft {
  return {
    name: value.name,
    mode: value.mode,
    description: value.description,
    notes: value.notes,
    workflowSteps: [...value.workflowSteps],
    capture: writeCaptureDefinition(value.capture),
    inspection: writeInspectionDefinition(value.inspection),
    manualMeasurement: writeManualMeasurementConfiguration(value.manualMeasurement),
    autoMeasurement: writeAutoMeasurementConfiguration(value.autoMeasurement),
    report: writeReportDefinition(value.report),
  };
}

export function writeRecipeDocument(value: RecipeDocument): RecipeDocument {
  return {
    schemaVersion: value.schemaVersion,
    recipeId: value.recipeId,
    revision: value.revision,
    createdAtMs: value.createdAtMs,
    updatedAtMs: value.updatedAtMs,
    softwareVersion: value.softwareVersion,
    draft: writeRecipeDraft(value.draft),
  };
}

export function writeRecipeSaveRequest(value: RecipeSaveRequest): RecipeSaveRequest {
  return {
    recipeId: value.recipeId ?? null,
    expectedRevision: value.expectedRevision ?? null,
    draft: writeRecipeDraft(value.draft),
  };
}

export function writeProjectDraft(value: ProjectDraft): ProjectDraft {
  return {
    name: value.name,
    mode: value.mode,
    requestedResolution: value.requestedResolution,
    frameSize: writeSize(value.frameSize),
    rois: value.rois.map(writeNamedRoi),
    reference: value.reference == null ? null : writeReferenceAsset(value.reference),
    referenceComparison: writeReferenceComparisonSettings(value.referenceComparison),
    brightnessRule: value.brightnessRule == null ? null : writeBrightnessInspectionSettings(value.brightnessRule),
    alignment: writeAlignmentSettings(value.alignment),
    calibration: value.calibration == null ? null : writeCalibrationInfo(value.calibration),
    manualMeasurements: value.manualMeasurements.map(writeManualMeasurementDefinition),
    hasAutoMeasurement: value.hasAutoMeasurement,
    notes: value.notes,
  };
}

export function writeProjectDocument(value: ProjectDocument): ProjectDocument {
  return {
    schemaVersion: value.schemaVersion,
    projectId: value.projectId,
    revision: value.revision,
    createdAtMs: value.createdAtMs,
    updatedAtMs: value.updatedAtMs,
    draft: writeProjectDraft(value.draft),
  };
}

export function writeProjectSaveRequest(value: ProjectSaveRequest): ProjectSaveRequest {
  return {
    projectId: value.projectId ?? null,
    expectedRevision: value.expectedRevision ?? null,
    draft: writeProjectDraft(value.draft),
  };
}
