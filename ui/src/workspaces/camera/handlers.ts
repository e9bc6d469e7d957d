// The Camera workspace's handlers: discovery, connecting, format changes,
// leaving the camera, the camera controls, the status poll, Save frame and
// the historical results archive.
import { describeError, errorCode, makeMessage, sourceText, type UiMessage } from "../../i18n";
import type { CameraControlDescriptor, CameraRequest, CameraRuntimeStatus } from "../../records";
import { writeCameraControlUpdate, writeCameraRequest } from "../../records/requests";
import { refreshFrameSource, runControlClearing } from "./refresh";
import {
  CONNECTED_MESSAGE,
  FORMAT_APPLIED_MESSAGE,
  RESTORED_MESSAGE,
  controlChangeNotApplied,
  controlDraft,
  controlValueTranslatable,
  formatControlValue,
  formatKey,
  isOrientationControl,
  isValidControlValue,
  negotiatedMessage,
  preselectedFormatKey,
  selectedFormat,
  usingCamera,
} from "./rules";
import type { HandlerContext, StudioState } from "./store";

export const ACCESS_REFUSED = sourceText(
  "Camera access was not granted. Enable it in the operating-system privacy settings, then select Discover again. If it still fails, restart ORVANEL Studio.",
);

class OperationFailure extends Error {
  constructor(readonly text: string) {
    super(text);
  }
}

/** The worded error of a failure: an operation's own text, else the command's. */
function worded(error: unknown): string {
  return error instanceof OperationFailure ? error.text : describeError(error);
}

async function rereadCameraStatus(context: HandlerContext): Promise<void> {
  try {
    const cameraStatus = await context.gateway.getCameraStatus();
    context.update({ cameraStatus });
  } catch {
    // The badge keeps the last status it had.
  }
}

async function startPreview(context: HandlerContext): Promise<void> {
  const answer = await context.gateway.setPreviewRunning(true);
  context.counters.previewRunning = answer.running;
  context.update({ previewRunning: answer.running });
}

export async function discoverCameras(context: HandlerContext): Promise<void> {
  const { gateway } = context;
  context.update({ cameraBusy: true, errorLine: null, cameraMessage: sourceText("Requesting camera permission…") });
  try {
    const granted = await gateway.initializeCameraAccess();
    if (!granted) throw new OperationFailure(ACCESS_REFUSED);
    context.update({ cameraMessage: sourceText("Discovering native cameras…") });
    const cameras = await gateway.listCameras();
    const previous = context.current().selectedCameraId;
    const selectedCameraId = cameras.some((camera) => camera.id === previous) ? previous : (cameras[0]?.id ?? "");
    context.update({ cameras, selectedCameraId });
    if (cameras.length === 0) {
      context.update({
        formats: [],
        selectedFormatKey: "",
        errorLine: sourceText("No native camera was found."),
        cameraMessage: sourceText("No native camera found."),
      });
      return;
    }
    const formats = await gateway.listCameraFormats(selectedCameraId);
    context.update({
      formats,
      selectedFormatKey: preselectedFormatKey(formats),
      cameraMessage: makeMessage(sourceText("Cameras ready: {cameraCount} · Formats: {formatCount}."), {
        cameraCount: cameras.length,
        formatCount: formats.length,
      }),
    });
  } catch (error) {
    const text = worded(error);
    context.update({ errorLine: text, cameraMessage: text });
  } finally {
    context.update({ cameraBusy: false });
  }
}

export async function selectCamera(context: HandlerContext, id: string): Promise<void> {
  context.update({ selectedCameraId: id, formats: [], selectedFormatKey: "" });
  if (id === "") return;
  context.update({ cameraBusy: true, errorLine: null, cameraMessage: sourceText("Enumerating camera formats…") });
  try {
    const formats = await context.gateway.listCameraFormats(id);
    context.update({
      formats,
      selectedFormatKey: preselectedFormatKey(formats),
      cameraMessage: makeMessage(sourceText("Supported camera formats ready: {count}."), { count: formats.length }),
    });
  } catch (error) {
    const text = worded(error);
    context.update({ errorLine: text, cameraMessage: text });
  } finally {
    context.update({ cameraBusy: false });
  }
}

export function selectFormat(context: HandlerContext, key: string): void {
  context.update({ selectedFormatKey: key });
}

export const CONTROLS_UNAVAILABLE = sourceText("Camera connected, but controls are unavailable: {error}");

/** Loads the camera controls; answers whether that succeeded. */
export async function loadControls(context: HandlerContext): Promise<boolean> {
  try {
    const controls = await context.gateway.listCameraControls();
    const controlDrafts: Record<string, number> = {};
    for (const control of controls) controlDrafts[control.id] = control.value;
    context.update({ controls, controlDrafts, controlsError: null, controlsReloadPending: false });
    return true;
  } catch (error) {
    const text = describeError(error);
    context.update({
      controls: [],
      controlsError: text,
      cameraMessage: makeMessage(CONTROLS_UNAVAILABLE, { error: makeMessage(text) }),
    });
    return false;
  }
}

async function connect(context: HandlerContext): Promise<void> {
  const state = context.current();
  if (state.selectedCameraId === "") {
    context.update({ errorLine: sourceText("Discover and select a camera first.") });
    return;
  }
  context.invalidateFrames(true, true);
  context.update({ cameraBusy: true, errorLine: null, cameraMessage: sourceText("Opening camera and negotiating format…") });
  try {
    const format = selectedFormat(state.formats, state.selectedFormatKey);
    if (!format) throw new OperationFailure(sourceText("Select a supported camera resolution before connecting."));
    const started = await context.gateway.startCamera(
      writeCameraRequest({
        cameraId: state.selectedCameraId,
        width: format.width,
        height: format.height,
        fps: format.fps,
        sourceFormat: format.sourceFormat,
      }),
    );
    context.update({ cameraStatus: started });
    await startPreview(context);
    await refreshFrameSource(context, { invalidateReference: true });
    if (await loadControls(context)) context.update({ cameraMessage: negotiatedMessage(CONNECTED_MESSAGE, started) });
  } catch (error) {
    const text = worded(error);
    context.update({ errorLine: text, cameraMessage: text });
    await rereadCameraStatus(context);
  } finally {
    context.update({ cameraBusy: false });
  }
}

/** The request that reopens the camera as it runs now, or null when any part is unknown. */
export function previousRequest(status: CameraRuntimeStatus | null): CameraRequest | null {
  if (!status) return null;
  const cameraId = status.activeCamera?.id;
  const size = status.negotiatedSize ?? status.requestedSize;
  const fps = status.negotiatedFps ?? status.requestedFps;
  const sourceFormat = status.sourceFormat;
  if (cameraId == null || size == null || fps == null || sourceFormat == null) return null;
  return { cameraId, width: size.width, height: size.height, fps, sourceFormat };
}

export async function applyFormat(context: HandlerContext): Promise<void> {
  const state = context.current();
  const active = state.cameraStatus?.activeCamera;
  if (!active) {
    context.update({ errorLine: sourceText("Connect a camera before applying another format.") });
    return;
  }
  const format = selectedFormat(state.formats, state.selectedFormatKey);
  if (!format) {
    context.update({ errorLine: sourceText("Select a supported camera format before reconnecting.") });
    return;
  }
  const restore = previousRequest(state.cameraStatus);
  context.invalidateFrames(true, true);
  context.update({
    cameraBusy: true,
    errorLine: null,
    cameraMessage: sourceText("Stopping and reconnecting with the selected format…"),
  });
  try {
    try {
      const started = await context.gateway.startCamera(
        writeCameraRequest({
          cameraId: active.id,
          width: format.width,
          height: format.height,
          fps: format.fps,
          sourceFormat: format.sourceFormat,
        }),
      );
      context.update({ cameraStatus: started });
      await startPreview(context);
      await refreshFrameSource(context, { invalidateReference: true });
      if (await loadControls(context)) context.update({ cameraMessage: negotiatedMessage(FORMAT_APPLIED_MESSAGE, started) });
      return;
    } catch (error) {
      const requestedError = describeError(error);
      if (!restore) {
        context.update({ errorLine: requestedError, cameraMessage: requestedError });
        await rereadCameraStatus(context);
        return;
      }
      context.update({ cameraMessage: sourceText("Selected format failed. Restoring the previous camera format…") });
      try {
        const restored = await context.gateway.startCamera(writeCameraRequest(restore));
        context.update({ cameraStatus: restored });
        await startPreview(context);
        await refreshFrameSource(context, { invalidateReference: true, preserveManualSetup: true });
        await loadControls(context);
        context.update({
          selectedFormatKey: formatKey(restore),
          errorLine: requestedError,
          cameraMessage: makeMessage(RESTORED_MESSAGE, {
            width: restore.width,
            height: restore.height,
            fps: restore.fps,
            format: restore.sourceFormat,
          }),
        });
      } catch (restoreFailure) {
        context.update({
          errorLine: makeMessage(sourceText("{requestedError} Previous format recovery also failed: {restoreError}"), {
            requestedError: makeMessage(requestedError),
            restoreError: makeMessage(describeError(restoreFailure)),
          }),
          cameraMessage: sourceText("Camera reconnect failed. Select a format and connect again."),
        });
        await rereadCameraStatus(context);
      }
    }
  } finally {
    context.update({ cameraBusy: false });
  }
}

async function leaveCamera(context: HandlerContext, disconnect: boolean): Promise<void> {
  context.invalidateFrames(true, true);
  context.update({
    cameraBusy: true,
    errorLine: null,
    cameraMessage: disconnect ? sourceText("Stopping native camera…") : sourceText("Switching to synthetic source…"),
  });
  try {
    const cameraStatus = disconnect ? await context.gateway.stopCamera() : await context.gateway.useSyntheticSource();
    context.update({
      cameraStatus,
      controls: [],
      controlDrafts: {},
      softwareControlsExpanded: false,
      deviceControlsExpanded: false,
    });
    await refreshFrameSource(context);
    context.update({
      cameraMessage: disconnect ? sourceText("Native camera stopped.") : sourceText("Synthetic source active."),
    });
  } catch (error) {
    const text = describeError(error);
    context.update({ errorLine: text, cameraMessage: text });
    if (disconnect) await rereadCameraStatus(context);
  } finally {
    context.update({ cameraBusy: false });
  }
}

/** Connect, or Disconnect while a camera supplies the frames. */
export function connectToggle(context: HandlerContext): Promise<void> {
  return usingCamera(context.current().systemStatus) ? leaveCamera(context, true) : connect(context);
}

export function selectSynthetic(context: HandlerContext): Promise<void> {
  return leaveCamera(context, false);
}

// Camera controls.

export const INVALID_CONTROL_VALUE = sourceText("Enter a valid camera setting within its allowed range.");
export const APPLYING_CONTROL = sourceText("Applying image setting. Wait for a fresh preview frame before inspecting.");
export const ORIENTATION_CHANGED = sourceText(
  "Image orientation changed. Capture a new reference, recalibrate, and review ROI positions before measuring.",
);
export const DEVICE_CONTROLS_CHANGED = sourceText(
  "Device controls changed. Manual measurements and calibration were cleared because their frozen camera evidence is no longer current.",
);
export const SOFTWARE_CONTROLS_CHANGED = sourceText(
  "Software controls changed. Manual measurements were cleared because their frozen frame evidence is no longer current.",
);
export const CONTROL_SET = sourceText("{name} set to {value}");
export const CONTROL_NOT_APPLIED = sourceText(
  "The camera setting was not applied. Your setup is unchanged; wait for a fresh preview frame before inspecting.",
);

export function requestControl(context: HandlerContext, control: CameraControlDescriptor): void {
  context.update({ pendingControl: control });
}

export function cancelControl(context: HandlerContext): void {
  context.update({ pendingControl: null });
}

export function confirmControl(context: HandlerContext): Promise<void> {
  const control = context.current().pendingControl;
  context.update({ pendingControl: null });
  return control ? applyControl(context, control) : Promise.resolve();
}

export function setControlDraft(context: HandlerContext, id: string, value: number): void {
  context.update((state) => ({ controlDrafts: { ...state.controlDrafts, [id]: value } }));
}

function controlValueMessage(control: CameraControlDescriptor): UiMessage {
  const text = formatControlValue(control, control.value);
  return makeMessage(CONTROL_SET, {
    name: makeMessage(control.name),
    value: controlValueTranslatable(control) ? makeMessage(text) : text,
  });
}

export async function applyControl(context: HandlerContext, control: CameraControlDescriptor): Promise<void> {
  const derived = context.derived();
  if (derived.anyBusy || derived.activeBatch != null) return;
  const value = controlDraft(control, context.current().controlDrafts);
  if (!isValidControlValue(control, value)) {
    context.update({ errorLine: INVALID_CONTROL_VALUE, cameraMessage: INVALID_CONTROL_VALUE });
    return;
  }
  context.invalidateFrames(true, false);
  context.update({ stageMessage: APPLYING_CONTROL, controlInFlight: control.id, errorLine: null });
  try {
    const answer = await context.gateway.setCameraControl(writeCameraControlUpdate({ id: control.id, value }));
    runControlClearing(context, control.id, answer.scope);
    const orientation = isOrientationControl(answer.id);
    context.update({
      measurementMessage: orientation
        ? ORIENTATION_CHANGED
        : answer.scope === "hardware"
          ? DEVICE_CONTROLS_CHANGED
          : SOFTWARE_CONTROLS_CHANGED,
    });
    if (answer.scope === "hardware") {
      if (!(await loadControls(context))) return;
    } else {
      context.update((state) => ({
        controls: state.controls.map((row) => (row.id === answer.id ? answer : row)),
        controlDrafts: { ...state.controlDrafts, [answer.id]: answer.value },
      }));
    }
    context.update({ cameraMessage: orientation ? ORIENTATION_CHANGED : controlValueMessage(answer) });
  } catch (error) {
    const text = describeError(error);
    const code = errorCode(error);
    if (controlChangeNotApplied(code)) {
      context.counters.measurementEvidenceId = null;
      context.counters.pendingRestoration = null;
      context.update({ stageMessage: CONTROL_NOT_APPLIED });
    } else {
      runControlClearing(context, control.id, control.scope);
      context.update({
        controls: [],
        controlDrafts: {},
        controlsError: text,
        ...(code === "camera_control_timeout" ? { controlsReloadPending: true } : {}),
      });
    }
    context.update({ errorLine: text, cameraMessage: text });
  } finally {
    context.update({ controlInFlight: null });
  }
}

/** A pending reload runs once a live frame is back, no control is in flight and the camera supplies frames. */
export function controlsReloadDue(state: StudioState, currentFrameReady: boolean): boolean {
  return state.controlsReloadPending && currentFrameReady && state.controlInFlight == null && usingCamera(state.systemStatus);
}

export async function refreshControls(context: HandlerContext): Promise<void> {
  await loadControls(context);
}

// The camera status poll.

export interface PollTimers {
  setInterval: (run: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

export const POLL_INTERVAL_MS = 1000;

/** Polls the camera status at once and then every second; the returned function stops it and drops late answers. */
export function startCameraStatusPoll(context: HandlerContext, timers: PollTimers): () => void {
  let live = true;
  const tick = () => {
    context.gateway.getCameraStatus().then(
      (cameraStatus) => {
        if (live) context.update({ cameraStatus });
      },
      (error: unknown) => {
        if (live) context.update({ cameraMessage: describeError(error) });
      },
    );
  };
  tick();
  const handle = timers.setInterval(tick, POLL_INTERVAL_MS);
  return () => {
    live = false;
    timers.clearInterval(handle);
  };
}

// Save frame.

export const WAIT_BEFORE_SAVING = sourceText("Wait for the resumed live frame before saving.");

export function saveFrameDisabled(state: StudioState, currentFrameReady: boolean): boolean {
  return state.inspectionBusy || !currentFrameReady;
}

export async function saveFrame(context: HandlerContext): Promise<void> {
  if (!context.derived().currentFrameReady || !context.counters.frameReady) {
    context.update({ stageMessage: WAIT_BEFORE_SAVING });
    return;
  }
  context.update({ inspectionBusy: true, errorLine: null, stageMessage: sourceText("Saving current frame…") });
  try {
    const receipt = await context.gateway.saveSnapshot();
    context.update({
      stageMessage: makeMessage(sourceText("Saved {filename} · {path}"), { filename: receipt.filename, path: receipt.path }),
    });
  } catch (error) {
    const text = describeError(error);
    context.update({ errorLine: text, stageMessage: text });
  } finally {
    context.update({ inspectionBusy: false });
  }
}

// The historical results archive.

export async function findHistoricalResults(context: HandlerContext): Promise<void> {
  context.update({ archiveBusy: true, archiveFolder: null, archiveError: null });
  try {
    const archiveItems = await context.gateway.listHistoricalArchives();
    context.update({ archiveItems, archiveSelected: 0, archiveSearched: true });
  } catch (error) {
    context.update({ archiveError: describeError(error) });
  } finally {
    context.update({ archiveBusy: false });
  }
}

export async function archiveSelectedResult(context: HandlerContext): Promise<void> {
  const state = context.current();
  const item = state.archiveItems[state.archiveSelected];
  if (!item) return;
  context.update({ archiveBusy: true, archiveFolder: null, archiveError: null });
  try {
    const receipt = await context.gateway.archiveHistoricalResult(item.kind, item.id);
    context.update({ archiveFolder: receipt.outputFolder });
  } catch (error) {
    context.update({ archiveError: describeError(error) });
  } finally {
    context.update({ archiveBusy: false });
  }
}
