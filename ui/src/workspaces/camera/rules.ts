// The Camera workspace's rules as plain functions: format keys and
// preselection, the derived camera flags, the state badge and the camera
// control rows.
import { makeMessage, sourceText, type UiMessage } from "../../i18n";
import type {
  CameraControlDescriptor,
  CameraFormatDescriptor,
  CameraRuntimeStatus,
  SystemStatus,
} from "../../records";

/** A format's key: 1280x720@30:MJPEG. */
export function formatKey(format: CameraFormatDescriptor): string {
  return `${format.width}x${format.height}@${format.fps}:${format.sourceFormat}`;
}

/** The first 1280 × 720 at 30 fps format, else the first format; the empty key without formats. */
export function preselectedFormatKey(formats: readonly CameraFormatDescriptor[]): string {
  const preferred = formats.find((format) => format.width === 1280 && format.height === 720 && format.fps === 30);
  const chosen = preferred ?? formats[0];
  return chosen ? formatKey(chosen) : "";
}

export const FORMAT_ENTRY = sourceText("{width} × {height} · {fps} FPS · {sourceFormat}");

export function formatEntry(format: CameraFormatDescriptor): UiMessage {
  return makeMessage(FORMAT_ENTRY, {
    width: format.width,
    height: format.height,
    fps: format.fps,
    sourceFormat: format.sourceFormat,
  });
}

export function selectedFormat(
  formats: readonly CameraFormatDescriptor[],
  key: string,
): CameraFormatDescriptor | undefined {
  return formats.find((format) => formatKey(format) === key);
}

export function usingCamera(systemStatus: SystemStatus | null): boolean {
  return systemStatus?.frameSource === "native-camera";
}

export function nativeErrorFallback(systemStatus: SystemStatus | null, cameraStatus: CameraRuntimeStatus | null): boolean {
  return !usingCamera(systemStatus) && cameraStatus?.lifecycle === "error";
}

export function formatChangePending(
  systemStatus: SystemStatus | null,
  cameraStatus: CameraRuntimeStatus | null,
  formats: readonly CameraFormatDescriptor[],
  selectedFormatKey: string,
  selectedCameraId: string,
): boolean {
  if (!usingCamera(systemStatus)) return false;
  const format = selectedFormat(formats, selectedFormatKey);
  if (!format) return false;
  const status = cameraStatus;
  if ((status?.activeCamera?.id ?? null) !== selectedCameraId) return true;
  return (
    status?.negotiatedSize?.width !== format.width ||
    status?.negotiatedSize?.height !== format.height ||
    status?.negotiatedFps !== format.fps ||
    status?.sourceFormat !== format.sourceFormat
  );
}

export type BadgeTone = "running" | "transition" | "error" | "neutral";

export interface CameraBadge {
  text: string;
  tone: BadgeTone;
}

export const NATIVE_ERROR_BADGE = sourceText("NATIVE ERROR · SYNTHETIC FALLBACK");
export const SYNTHETIC_BADGE = sourceText("SYNTHETIC");
const LIFECYCLE_WORDS: Record<string, string> = {
  idle: sourceText("IDLE"),
  starting: sourceText("STARTING"),
  running: sourceText("RUNNING"),
  stopping: sourceText("STOPPING"),
  error: sourceText("ERROR"),
};

/** The LIVE INPUT badge: its text (a source text) and its colour. */
export function cameraBadge(systemStatus: SystemStatus | null, cameraStatus: CameraRuntimeStatus | null): CameraBadge {
  if (nativeErrorFallback(systemStatus, cameraStatus)) return { text: NATIVE_ERROR_BADGE, tone: "error" };
  if (usingCamera(systemStatus)) {
    const lifecycle = cameraStatus?.lifecycle ?? "running";
    const tone: BadgeTone =
      lifecycle === "running" ? "running" : lifecycle === "error" ? "error" : lifecycle === "starting" || lifecycle === "stopping" ? "transition" : "neutral";
    return { text: LIFECYCLE_WORDS[lifecycle] ?? lifecycle.toUpperCase(), tone };
  }
  return { text: SYNTHETIC_BADGE, tone: "neutral" };
}

/** The panel's message: the camera's lastError in the error lifecycle, else the camera message. */
export function cameraPanelMessage(cameraStatus: CameraRuntimeStatus | null, cameraMessage: UiMessage | null): UiMessage | null {
  if (cameraStatus?.lifecycle === "error" && cameraStatus.lastError) return cameraStatus.lastError;
  return cameraMessage;
}

export const CONNECTED_MESSAGE = sourceText("Connected · {width} × {height} · {fps} FPS · {format}");
export const FORMAT_APPLIED_MESSAGE = sourceText("Format applied · {width} × {height} · {fps} FPS · {format}");
export const RESTORED_MESSAGE = sourceText(
  "Selected format failed and the previous format was restored · {width} × {height} · {fps} FPS · {format}",
);

/** A connect-style message from a start answer: "?" for a missing size or fps, "native" for a missing format. */
export function negotiatedMessage(source: string, status: CameraRuntimeStatus): UiMessage {
  return makeMessage(source, {
    width: status.negotiatedSize ? status.negotiatedSize.width : "?",
    height: status.negotiatedSize ? status.negotiatedSize.height : "?",
    fps: status.negotiatedFps ?? "?",
    format: status.sourceFormat ?? makeMessage(sourceText("native")),
  });
}

// Camera controls.

export const ORIENTATION_CONTROL_IDS: readonly string[] = ["software:mirror", "software:flip"];

export function isOrientationControl(id: string): boolean {
  return ORIENTATION_CONTROL_IDS.includes(id);
}

/** No alternative value: an enumeration with at most one value, or a bounded range that is empty or not finite. */
export function isFixedControl(control: CameraControlDescriptor): boolean {
  if (control.valueKind === "enumeration" && control.allowedValues.length <= 1) return true;
  if (control.bounded) {
    if (!Number.isFinite(control.minimum) || !Number.isFinite(control.maximum)) return true;
    if (control.minimum >= control.maximum) return true;
  }
  return false;
}

export const FIXED_REASON = sourceText("Fixed by the camera driver; no alternative value is available.");

export function controlLockReason(control: CameraControlDescriptor): string | null {
  if (control.readOnlyReason) return control.readOnlyReason;
  return isFixedControl(control) ? FIXED_REASON : null;
}

export function isControlRowLocked(control: CameraControlDescriptor, sourceOperationRunning: boolean, anyControlBusy: boolean): boolean {
  return control.readOnly || isFixedControl(control) || sourceOperationRunning || anyControlBusy;
}

export const MODE_LOCKED = sourceText("LOCKED");
export const MODE_FIXED = sourceText("FIXED MODE");
export const MODE_AUTO = sourceText("AUTO");
export const MODE_ADJUSTABLE = sourceText("ADJUSTABLE");

export function controlMode(control: CameraControlDescriptor): string {
  if (control.readOnly) return MODE_LOCKED;
  if (isFixedControl(control)) return MODE_FIXED;
  if (control.automatic) return MODE_AUTO;
  return MODE_ADJUSTABLE;
}

export const SCOPE_WORDS: Record<string, string> = {
  software: sourceText("SOFTWARE"),
  hardware: sourceText("HARDWARE"),
};

export const ON = sourceText("On");
export const OFF = sourceText("Off");

/** A control value as the row shows it: On/Off, two decimals for floats, else a rounded whole number. */
export function formatControlValue(control: Pick<CameraControlDescriptor, "valueKind">, value: number): string {
  if (control.valueKind === "boolean") return value >= 0.5 ? ON : OFF;
  if (control.valueKind === "float") return value.toFixed(2);
  return String(Math.round(value));
}

/** Whether the formatted value is a source text (On, Off) rather than a number. */
export function controlValueTranslatable(control: Pick<CameraControlDescriptor, "valueKind">): boolean {
  return control.valueKind === "boolean";
}

const ENUMERATION_LABELS: Record<string, readonly string[]> = {
  exposure: [sourceText("Locked"), sourceText("Auto"), sourceText("Continuous Auto"), sourceText("Custom")],
  focus: [sourceText("Locked"), sourceText("Auto"), sourceText("Continuous Auto")],
  "white-balance": [sourceText("Locked"), sourceText("Auto"), sourceText("Continuous Auto")],
};

/** The label of one enumeration value: a source text from the table, else the number itself. */
export function enumerationLabel(controlId: string, value: number): { text: string; translatable: boolean } {
  const labels = ENUMERATION_LABELS[controlId];
  const label = labels && Number.isInteger(value) ? labels[value] : undefined;
  return label ? { text: label, translatable: true } : { text: String(value), translatable: false };
}

export const APPLYING = sourceText("Applying…");
export const LOCKED_BUTTON = sourceText("Locked");
export const FIXED_BUTTON = sourceText("Fixed");
export const APPLY_BUTTON = sourceText("Apply");

export function controlButtonLabel(control: CameraControlDescriptor, controlBusyId: string | null): string {
  if (controlBusyId === control.id) return APPLYING;
  if (control.readOnly) return LOCKED_BUTTON;
  if (isFixedControl(control)) return FIXED_BUTTON;
  return APPLY_BUTTON;
}

export function controlDraft(control: CameraControlDescriptor, drafts: Readonly<Record<string, number>>): number {
  const draft = drafts[control.id];
  return draft === undefined ? control.value : draft;
}

export function controlButtonDisabled(
  control: CameraControlDescriptor,
  drafts: Readonly<Record<string, number>>,
  rowLocked: boolean,
): boolean {
  return rowLocked || controlDraft(control, drafts) === control.value;
}

/** A value the operator may send: finite, 0 or 1 for booleans, within a bounded range. */
export function isValidControlValue(control: CameraControlDescriptor, value: number): boolean {
  if (!Number.isFinite(value)) return false;
  if (control.valueKind === "boolean" && value !== 0 && value !== 1) return false;
  if (control.bounded && (value < control.minimum || value > control.maximum)) return false;
  return true;
}

/** The failure codes that mean the control change was not applied. */
export const NOT_APPLIED_CODES: readonly string[] = [
  "camera_control_unsupported",
  "camera_control_unavailable",
  "camera_control_read_only",
  "camera_control_update_failed",
  "camera_not_running",
  "camera_worker_unavailable",
  "camera_control_batch_active",
  "camera_backend_unavailable",
  "invalid_camera_control",
  "invalid_camera_control_value",
];

export function controlChangeNotApplied(code: string | undefined): boolean {
  return code !== undefined && NOT_APPLIED_CODES.includes(code);
}
