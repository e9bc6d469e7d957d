// Canonical writers of the requests the Camera, Inspect and Measure
// workspaces send. Keys in the order the core declares them; records the core
// answered (a captured reference, an inspection result, measurement results)
// go back exactly as they were received, every key kept, since the core checks
// their hashes and evidence ids against what it registered.
import type {
  CalibrationInfo,
  CalibrationRequest,
  CameraControlUpdate,
  CameraRequest,
  InspectionReportExportRequest,
  ManualMeasurementEvaluationRequest,
  ManualMeasurementReportExportRequest,
  ReferenceCaptureRequest,
  ReferenceInspectionRequest,
  RoiFrameSizeUpdateRequest,
} from "./types";
import {
  writeAlignmentSettings,
  writeCalibrationInfo,
  writeImagePoint,
  writeManualMeasurementDefinition,
  writeNamedRoi,
  writeReferenceComparisonSettings,
  writeSize,
} from "./writers";

export function writeCameraRequest(value: CameraRequest): CameraRequest {
  return {
    cameraId: value.cameraId,
    width: value.width,
    height: value.height,
    fps: value.fps,
    sourceFormat: value.sourceFormat,
  };
}

export function writeCameraControlUpdate(value: CameraControlUpdate): CameraControlUpdate {
  return { id: value.id, value: value.value };
}

export function writeRoiFrameSizeUpdateRequest(value: RoiFrameSizeUpdateRequest): RoiFrameSizeUpdateRequest {
  return {
    rois: value.rois.map(writeNamedRoi),
    previousFrameSize: value.previousFrameSize ? writeSize(value.previousFrameSize) : null,
    newFrameSize: writeSize(value.newFrameSize),
  };
}

export function writeReferenceCaptureRequest(value: ReferenceCaptureRequest): ReferenceCaptureRequest {
  return {
    cameraName: value.cameraName,
    requestedResolution: value.requestedResolution,
    rois: value.rois.map(writeNamedRoi),
  };
}

export function writeReferenceInspectionRequest(value: ReferenceInspectionRequest): ReferenceInspectionRequest {
  return {
    reference: value.reference,
    rois: value.rois.map(writeNamedRoi),
    comparison: writeReferenceComparisonSettings(value.comparison),
    alignment: writeAlignmentSettings(value.alignment),
  };
}

export function writeInspectionReportExportRequest(value: InspectionReportExportRequest): InspectionReportExportRequest {
  return {
    projectName: value.projectName,
    frameSource: value.frameSource,
    reference: value.reference,
    result: value.result,
    includePdf: value.includePdf,
    includeCsv: value.includeCsv,
    includeAnnotatedImage: value.includeAnnotatedImage,
  };
}

export function writeCalibrationRequest(value: CalibrationRequest): CalibrationRequest {
  return {
    evidenceId: value.evidenceId,
    point1: writeImagePoint(value.point1),
    point2: writeImagePoint(value.point2),
    realDistanceMillimeters: value.realDistanceMillimeters,
    frameSize: writeSize(value.frameSize),
    createdAtMs: value.createdAtMs,
  };
}

function writeOptionalCalibration(value: CalibrationInfo | null): CalibrationInfo | null {
  return value ? writeCalibrationInfo(value) : null;
}

export function writeManualMeasurementEvaluationRequest(
  value: ManualMeasurementEvaluationRequest,
): ManualMeasurementEvaluationRequest {
  return {
    evidenceId: value.evidenceId,
    definition: writeManualMeasurementDefinition(value.definition),
    calibration: writeOptionalCalibration(value.calibration),
    frameSize: writeSize(value.frameSize),
  };
}

export function writeManualMeasurementReportExportRequest(
  value: ManualMeasurementReportExportRequest,
): ManualMeasurementReportExportRequest {
  return {
    projectName: value.projectName,
    frameSource: value.frameSource,
    frameSize: writeSize(value.frameSize),
    calibration: writeOptionalCalibration(value.calibration),
    results: value.results,
    includePdf: value.includePdf,
    includeCsv: value.includeCsv,
    includeAnnotatedImage: value.includeAnnotatedImage,
  };
}
