import type { UiMessage } from "../i18n/types";
import type { PreviewFramePacket } from "./packet";
import type {
  FrameSize,
  InteractionMode,
  PixelPoint,
  PixelRect,
  PreviewAutoResult,
  PreviewAutoTool,
  PreviewCalibration,
  PreviewEdgePreview,
  PreviewMeasurement,
  PreviewMeasurementResult,
  PreviewRoi,
  PreviewRoiResult,
} from "./types";

export interface PreviewViewProps {
  frameSize: FrameSize;
  running: boolean;
  /** Default true. */
  frameAvailable?: boolean;
  targetFps: number;
  /** Default 0. */
  frameGeneration?: number;
  isFrameGenerationCurrent: (generation: number) => boolean;
  /** Default 0. */
  pullGeneration?: number;
  isPullGenerationCurrent: (generation: number) => boolean;
  /** Default none. */
  captureFps?: number | null;
  rois: readonly PreviewRoi[];
  selectedRoiId: string | null | undefined;
  /** Default empty. */
  roiResults?: readonly PreviewRoiResult[];
  /** Default "roi". */
  interactionMode?: InteractionMode;
  /** Default none. */
  calibration?: PreviewCalibration | null;
  measurements?: readonly PreviewMeasurement[];
  measurementResults?: readonly PreviewMeasurementResult[];
  pendingMeasurementPoints?: readonly PixelPoint[];
  autoMeasurementTools?: readonly PreviewAutoTool[];
  autoMeasurementResults?: readonly PreviewAutoResult[];
  autoMeasurementEdgePreview?: PreviewEdgePreview | null;
  selectedAutoMeasurementToolId?: string | null;
  resultStatus?: string | null;
  interactionHint?: UiMessage | null;
  getFrame: () => Promise<PreviewFramePacket>;
  onFrame: (evidenceId: string, generation: number) => void;
  onError: (message: UiMessage) => void;
  onRoiCreate?: (rect: PixelRect) => void;
  onRoiSelect?: (roiId: string) => void;
  onRoiCommitted?: (rect: PixelRect) => void;
  onInteractionStart?: () => void;
  onImagePoint?: (point: PixelPoint) => void;
  onMeasurementRect?: (rect: PixelRect) => void;
}
