// The Camera workspace's own items of the root state, with their starting values.
import type { UiMessage } from "../../i18n";
import type {
  AutoMeasurementEdgePreviewResult,
  CameraControlDescriptor,
  CameraDescriptor,
  CameraFormatDescriptor,
  HistoricalArchiveItem,
} from "../../records";

export interface CameraSlice {
  cameras: CameraDescriptor[];
  selectedCameraId: string;
  formats: CameraFormatDescriptor[];
  selectedFormatKey: string;
  controls: CameraControlDescriptor[];
  controlDrafts: Record<string, number>;
  controlsError: UiMessage | null;
  controlsReloadPending: boolean;
  softwareControlsExpanded: boolean;
  deviceControlsExpanded: boolean;
  pendingControl: CameraControlDescriptor | null;
  /** Auto Measure's edge preview, cleared with every source change. */
  edgePreview: AutoMeasurementEdgePreviewResult | null;
  // The historical results archive card.
  archiveItems: HistoricalArchiveItem[];
  archiveSelected: number;
  archiveSearched: boolean;
  archiveBusy: boolean;
  archiveFolder: string | null;
  archiveError: UiMessage | null;
}

export function initialCameraSlice(): CameraSlice {
  return {
    cameras: [],
    selectedCameraId: "",
    formats: [],
    selectedFormatKey: "",
    controls: [],
    controlDrafts: {},
    controlsError: null,
    controlsReloadPending: false,
    softwareControlsExpanded: false,
    deviceControlsExpanded: false,
    pendingControl: null,
    edgePreview: null,
    archiveItems: [],
    archiveSelected: 0,
    archiveSearched: false,
    archiveBusy: false,
    archiveFolder: null,
    archiveError: null,
  };
}
