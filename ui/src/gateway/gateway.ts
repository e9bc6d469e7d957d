// CommandGateway: the front end's one object with a method per command. Each
// method sends its command with the argument keys the core's command table
// reads, and answers the promise of that command.
import { decodePreviewPacket } from "../preview";
import type { PreviewFramePacket } from "../preview";
import type {
  AutoMeasurementBatchResult,
  AutoMeasurementEdgePreviewRequest,
  AutoMeasurementEdgePreviewResult,
  AutoMeasurementExportReceipt,
  AutoMeasurementExportRequest,
  AutoMeasurementRepeatabilityRequest,
  AutoMeasurementRepeatabilityRunResult,
  AutoMeasurementRunRequest,
  BatchSessionInfo,
  BatchStartRequest,
  BatchWorkspace,
  BrightnessInspectionSettings,
  CalibrationInfo,
  CalibrationQualityInfo,
  CalibrationRequest,
  CameraControlDescriptor,
  CameraControlUpdate,
  CameraDescriptor,
  CameraFormatDescriptor,
  CameraRequest,
  CameraRuntimeStatus,
  HistoricalArchiveItem,
  HistoricalArchiveReceipt,
  HistoricalResultKind,
  InspectionReportExportRequest,
  InspectionResult,
  JobReportExportRequest,
  ManualMeasurementEvaluationRequest,
  ManualMeasurementReportExportRequest,
  ManualMeasurementResult,
  PreviewStatus,
  ProjectDocument,
  ProjectSaveRequest,
  ProjectSummary,
  RecipeDocument,
  RecipeExecutionPreview,
  RecipeSaveRequest,
  RecipeSummary,
  RecipeValidationResult,
  ReferenceAsset,
  ReferenceCaptureRequest,
  ReferenceInspectionRequest,
  ReferenceInspectionResult,
  ReportArtifactReceipt,
  Roi,
  RoiFrameSizeUpdateRequest,
  RoiFrameSizeUpdateResult,
  Size,
  SnapshotReceipt,
  SystemStatus,
  WorkflowOperationAcknowledgementRequest,
  WorkflowOperationReconciliationReceipt,
  WorkflowOperationReconciliationRequest,
  WorkflowOverview,
  WorkflowRunHistoryItem,
  WorkflowRunRequest,
  WorkflowRunResult,
} from "../records";
import { invokeCommand, openFileDialog } from "./invoke";
import type { CommandArgs, FileDialogOptions } from "./invoke";

/** The report folders `openReportOutput` opens. */
export type ReportKind = "inspection" | "measurement" | "job";

/** The export formats of an Auto Measure result. */
export type AutoMeasurementExportFormat = string;

export interface GatewayTransport {
  invoke: (name: string, args?: CommandArgs) => Promise<unknown>;
  openFileDialog: (options: FileDialogOptions) => Promise<string | null>;
}

const shellTransport: GatewayTransport = { invoke: invokeCommand, openFileDialog };

export class CommandGateway {
  readonly #transport: GatewayTransport;

  constructor(transport: GatewayTransport = shellTransport) {
    this.#transport = transport;
  }

  #call<T>(name: string, args: CommandArgs = {}): Promise<T> {
    return this.#transport.invoke(name, args) as Promise<T>;
  }

  // System and preview.
  getSystemStatus = () => this.#call<SystemStatus>("get_system_status");
  openUserManual = () => this.#call<null>("open_user_manual");
  setPreviewRunning = (running: boolean) => this.#call<PreviewStatus>("set_preview_running", { running });
  getPreviewFrame = async (): Promise<PreviewFramePacket> =>
    decodePreviewPacket(await this.#call<ArrayBuffer>("get_preview_frame"));

  // Camera.
  getCameraStatus = () => this.#call<CameraRuntimeStatus>("get_camera_status");
  initializeCameraAccess = () => this.#call<boolean>("initialize_camera_access");
  listCameras = () => this.#call<CameraDescriptor[]>("list_cameras");
  listCameraFormats = (cameraId: string) =>
    this.#call<CameraFormatDescriptor[]>("list_camera_formats", { cameraId });
  startCamera = (request: CameraRequest) => this.#call<CameraRuntimeStatus>("start_camera", { request });
  stopCamera = () => this.#call<CameraRuntimeStatus>("stop_camera");
  useSyntheticSource = () => this.#call<CameraRuntimeStatus>("use_synthetic_source");
  listCameraControls = () => this.#call<CameraControlDescriptor[]>("list_camera_controls");
  setCameraControl = (update: CameraControlUpdate) =>
    this.#call<CameraControlDescriptor>("set_camera_control", { update });
  saveSnapshot = () => this.#call<SnapshotReceipt>("save_snapshot");

  // ROI inspection and reference.
  evaluateRoi = (roi: Roi, settings: BrightnessInspectionSettings) =>
    this.#call<InspectionResult>("evaluate_roi", { roi, settings });
  updateRoisForFrameSize = (request: RoiFrameSizeUpdateRequest) =>
    this.#call<RoiFrameSizeUpdateResult>("update_rois_for_frame_size", { request });
  captureReference = (request: ReferenceCaptureRequest) =>
    this.#call<ReferenceAsset>("capture_reference", { request });
  inspectReference = (request: ReferenceInspectionRequest) =>
    this.#call<ReferenceInspectionResult>("inspect_reference", { request });
  exportInspectionReport = (request: InspectionReportExportRequest) =>
    this.#call<ReportArtifactReceipt>("export_inspection_report", { request });

  // Manual measurement and calibration.
  calibrateMeasurement = (request: CalibrationRequest) =>
    this.#call<CalibrationInfo>("calibrate_measurement", { request });
  evaluateManualMeasurement = (request: ManualMeasurementEvaluationRequest) =>
    this.#call<ManualMeasurementResult>("evaluate_manual_measurement", { request });
  getCalibrationQuality = (calibration: CalibrationInfo | null, currentFrameSize: Size) =>
    this.#call<CalibrationQualityInfo>("get_calibration_quality", { calibration, currentFrameSize });
  exportManualMeasurementReport = (request: ManualMeasurementReportExportRequest) =>
    this.#call<ReportArtifactReceipt>("export_manual_measurement_report", { request });

  // Auto measurement.
  runAutoMeasurement = (request: AutoMeasurementRunRequest) =>
    this.#call<AutoMeasurementBatchResult>("run_auto_measurement", { request });
  previewAutoMeasurementEdge = (request: AutoMeasurementEdgePreviewRequest) =>
    this.#call<AutoMeasurementEdgePreviewResult>("preview_auto_measurement_edge", { request });
  runAutoMeasurementRepeatability = (request: AutoMeasurementRepeatabilityRequest) =>
    this.#call<AutoMeasurementRepeatabilityRunResult>("run_auto_measurement_repeatability", { request });
  exportAutoMeasurement = (request: AutoMeasurementExportRequest, format: AutoMeasurementExportFormat) =>
    this.#call<AutoMeasurementExportReceipt>("export_auto_measurement", { request, format });
  openAutoMeasurementOutput = (runId: string) => this.#call<null>("open_auto_measurement_output", { runId });

  // Projects.
  listProjects = () => this.#call<ProjectSummary[]>("list_projects");
  loadProject = (projectId: string) => this.#call<ProjectDocument>("load_project", { projectId });
  importProjectFile = async (): Promise<ProjectDocument | null> => {
    const root = await this.#call<string>("project_file_picker_root");
    const projectPath = await this.#transport.openFileDialog({ defaultPath: root, filterName: "ORVANEL Project" });
    if (projectPath === null) return null;
    return this.#call<ProjectDocument>("import_project_file", { projectPath });
  };
  saveProject = (request: ProjectSaveRequest) => this.#call<ProjectDocument>("save_project", { request });

  // Recipes.
  listRecipes = () => this.#call<RecipeSummary[]>("list_recipes");
  loadRecipe = (recipeId: string) => this.#call<RecipeDocument>("load_recipe", { recipeId });
  importRecipeFile = async (): Promise<RecipeDocument | null> => {
    const root = await this.#call<string>("recipe_file_picker_root");
    const recipePath = await this.#transport.openFileDialog({ defaultPath: root, filterName: "ORVANEL Recipe" });
    if (recipePath === null) return null;
    return this.#call<RecipeDocument>("import_recipe_file", { recipePath });
  };
  openRecipeFolder = (recipeId: string) => this.#call<null>("open_recipe_folder", { recipeId });
  saveRecipe = (request: RecipeSaveRequest) => this.#call<RecipeDocument>("save_recipe", { request });
  validateRecipeSetup = (recipe: RecipeDocument) =>
    this.#call<RecipeValidationResult>("validate_recipe_setup", { recipe });
  previewRecipeExecution = (recipe: RecipeDocument) =>
    this.#call<RecipeExecutionPreview>("preview_recipe_execution", { recipe });

  // Workflow runs.
  getWorkflowOverview = (recipe: RecipeDocument, latestResultIsStale: boolean) =>
    this.#call<WorkflowOverview>("get_workflow_overview", { recipe, latestResultIsStale });
  runWorkflow = (request: WorkflowRunRequest) => this.#call<WorkflowRunResult>("run_workflow", { request });
  acknowledgeWorkflowOperation = (request: WorkflowOperationAcknowledgementRequest) =>
    this.#call<null>("acknowledge_workflow_operation", { request });
  reconcileWorkflowOperation = (request: WorkflowOperationReconciliationRequest) =>
    this.#call<WorkflowOperationReconciliationReceipt>("reconcile_workflow_operation", { request });
  listWorkflowRunHistory = () => this.#call<WorkflowRunHistoryItem[]>("list_workflow_run_history");
  openWorkflowRunOutput = (runId: string) => this.#call<null>("open_workflow_run_output", { runId });

  // Batches.
  getBatchWorkspace = () => this.#call<BatchWorkspace>("get_batch_workspace");
  startBatch = (request: BatchStartRequest) => this.#call<BatchSessionInfo>("start_batch", { request });
  endBatch = () => this.#call<BatchSessionInfo | null>("end_batch");
  openBatchOutput = (batchId: string) => this.#call<null>("open_batch_output", { batchId });
  openBatchRunOutput = (batchId: string, runId: string) =>
    this.#call<null>("open_batch_run_output", { batchId, runId });

  // Reports and archive.
  exportJobReport = (request: JobReportExportRequest) =>
    this.#call<ReportArtifactReceipt>("export_job_report", { request });
  openReportOutput = (reportKind: ReportKind, reportId: string) =>
    this.#call<null>("open_report_output", { reportKind, reportId });
  listHistoricalArchives = () => this.#call<HistoricalArchiveItem[]>("list_historical_archives");
  archiveHistoricalResult = (kind: HistoricalResultKind, id: string) =>
    this.#call<HistoricalArchiveReceipt>("archive_historical_result", { kind, id });
}
