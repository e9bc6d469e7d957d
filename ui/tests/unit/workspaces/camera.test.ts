import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { interactionModeFor } from "../../../src/app/derived";
import type { CameraControlDescriptor, CameraFormatDescriptor, NamedRoi, ReferenceAsset, RoiFrameSizeUpdateResult } from "../../../src/records";
import {
  ACCESS_REFUSED,
  APPLYING_CONTROL,
  CONTROL_NOT_APPLIED,
  applyControl,
  applyFormat,
  connectToggle,
  controlsReloadDue,
  discoverCameras,
  saveFrame,
  selectSynthetic,
  startCameraStatusPoll,
  WAIT_BEFORE_SAVING,
} from "../../../src/workspaces/camera/handlers";
import { CLEARED_FOR_CONTROL, MANUAL_SETUP_RESTORED, SOURCE_CHANGED_MEASUREMENTS, refreshPatch } from "../../../src/workspaces/camera/refresh";
import {
  NATIVE_ERROR_BADGE,
  NOT_APPLIED_CODES,
  cameraBadge,
  cameraPanelMessage,
  controlButtonLabel,
  controlChangeNotApplied,
  controlLockReason,
  controlMode,
  enumerationLabel,
  formatChangePending,
  formatControlValue,
  formatKey,
  isFixedControl,
  isValidControlValue,
  preselectedFormatKey,
} from "../../../src/workspaces/camera/rules";
import type { StudioState } from "../../../src/workspaces/camera/store";
import { CommandError, calibrationFixture, cameraStatus, deferred, harness, initialStudioState, lineDefinition, syntheticStatus } from "./harness";

const fmt = (width: number, height: number, fps: number, sourceFormat = "MJPEG"): CameraFormatDescriptor => ({ width, height, fps, sourceFormat });

function control(patch: Partial<CameraControlDescriptor> = {}): CameraControlDescriptor {
  return {
    id: "gain",
    name: "Gain",
    scope: "hardware",
    valueKind: "integer",
    value: 10,
    minimum: 0,
    maximum: 100,
    step: 1,
    bounded: true,
    defaultValue: 0,
    readOnly: false,
    readOnlyReason: null,
    automatic: false,
    allowedValues: [],
    ...patch,
  };
}

const camA = { id: "cam-a", name: "Camera A", description: "", backend: "v4l2" };
const camB = { id: "cam-b", name: "Camera B", description: "", backend: "v4l2" };
const nativeStatus = syntheticStatus({ frameSource: "native-camera" });
const running = cameraStatus({
  lifecycle: "running",
  activeCamera: camB,
  negotiatedSize: { width: 1280, height: 720 },
  negotiatedFps: 30,
  sourceFormat: "MJPEG",
});

function reference(width = 1280, height = 720): ReferenceAsset {
  return {
    id: "ref-1",
    createdAtMs: 1,
    cameraName: "Synthetic camera",
    requestedResolution: `${width} x ${height}`,
    frameSize: { width, height },
    rawImageRelativePath: "r.jpg",
    rawImageSha256: "ab",
    annotatedImageRelativePath: null,
    metadataRelativePath: null,
    rois: [],
  };
}

const roi = (n: number): NamedRoi => ({ id: `roi-${n}`, name: `Inspection ROI ${n}`, rect: { x: 10 * n, y: 10, width: 50, height: 50 }, isAlignmentRoi: false });

function roiAnswer(rois: NamedRoi[], patch: Partial<RoiFrameSizeUpdateResult> = {}): RoiFrameSizeUpdateResult {
  return {
    rois,
    previousFrameSize: null,
    newFrameSize: { width: 1280, height: 720 },
    frameSizeChanged: false,
    clearedRoiCount: 0,
    removedRoiIds: [],
    clampedRoiIds: [],
    message: "ROI coordinates remain valid for the current frame size.",
    ...patch,
  };
}

describe("formats", () => {
  test("keys and preselection: 1280 × 720 at 30 fps first, else the first format", () => {
    assert.equal(formatKey(fmt(1280, 720, 30)), "1280x720@30:MJPEG");
    const cases: [CameraFormatDescriptor[], string][] = [
      [[fmt(640, 480, 30), fmt(1280, 720, 30), fmt(1920, 1080, 30)], "1280x720@30:MJPEG"],
      [[fmt(640, 480, 30), fmt(1280, 720, 15)], "640x480@30:MJPEG"],
      [[fmt(1280, 720, 60, "YUYV"), fmt(1280, 720, 30, "YUYV")], "1280x720@30:YUYV"],
      [[], ""],
    ];
    for (const [formats, expected] of cases) assert.equal(preselectedFormatKey(formats), expected);
  });

  test("a format change is pending when the camera id, size, fps or source format differ", () => {
    const formats = [fmt(1280, 720, 30), fmt(1280, 720, 30, "YUYV"), fmt(640, 480, 30), fmt(1280, 720, 15)];
    const cases: [string, string, boolean, typeof nativeStatus][] = [
      ["1280x720@30:MJPEG", "cam-b", false, nativeStatus],
      ["1280x720@30:MJPEG", "cam-a", true, nativeStatus],
      ["1280x720@30:YUYV", "cam-b", true, nativeStatus],
      ["640x480@30:MJPEG", "cam-b", true, nativeStatus],
      ["1280x720@15:MJPEG", "cam-b", true, nativeStatus],
      ["", "cam-b", false, nativeStatus],
      ["640x480@30:MJPEG", "cam-b", false, syntheticStatus()],
    ];
    for (const [key, camera, expected, status] of cases) {
      assert.equal(formatChangePending(status, running, formats, key, camera), expected, `${key} ${camera}`);
    }
  });

  test("the state badge: fallback, the lifecycle upper-cased while a camera is used, else synthetic", () => {
    const cases: [typeof nativeStatus, string | null, string, string][] = [
      [syntheticStatus(), "error", NATIVE_ERROR_BADGE, "error"],
      [syntheticStatus(), "idle", "SYNTHETIC", "neutral"],
      [nativeStatus, "running", "RUNNING", "running"],
      [nativeStatus, "starting", "STARTING", "transition"],
      [nativeStatus, "stopping", "STOPPING", "transition"],
      [nativeStatus, "error", "ERROR", "error"],
      [nativeStatus, null, "RUNNING", "running"],
    ];
    for (const [system, lifecycle, text, tone] of cases) {
      const status = lifecycle ? cameraStatus({ lifecycle: lifecycle as "idle" }) : null;
      assert.deepEqual(cameraBadge(system, status), { text, tone }, `${system.frameSource} ${lifecycle}`);
    }
    const failed = cameraStatus({ lifecycle: "error", lastError: "Unable to capture a camera frame: No such device" });
    assert.equal(cameraPanelMessage(failed, "Connected"), failed.lastError);
    assert.equal(cameraPanelMessage(cameraStatus({ lifecycle: "error" }), "Connected"), "Connected");
  });
});

describe("control rows", () => {
  test("fixed, mode, lock reason and button label", () => {
    const cases: [string, Partial<CameraControlDescriptor>, boolean, string, string | null, string][] = [
      ["adjustable", {}, false, "ADJUSTABLE", null, "Apply"],
      ["automatic", { automatic: true }, false, "AUTO", null, "Apply"],
      ["read-only with reason", { readOnly: true, readOnlyReason: "Disabled by the camera driver." }, false, "LOCKED", "Disabled by the camera driver.", "Locked"],
      ["one-value enumeration", { valueKind: "enumeration", bounded: false, allowedValues: [1] }, true, "FIXED MODE", "Fixed by the camera driver; no alternative value is available.", "Fixed"],
      ["two-value enumeration", { valueKind: "enumeration", bounded: false, allowedValues: [0, 1] }, false, "ADJUSTABLE", null, "Apply"],
      ["empty range", { minimum: 5, maximum: 5 }, true, "FIXED MODE", "Fixed by the camera driver; no alternative value is available.", "Fixed"],
      ["infinite bound", { maximum: Number.POSITIVE_INFINITY }, true, "FIXED MODE", "Fixed by the camera driver; no alternative value is available.", "Fixed"],
      ["unbounded with NaN bounds", { bounded: false, minimum: Number.NaN, maximum: Number.NaN }, false, "ADJUSTABLE", null, "Apply"],
    ];
    for (const [name, patch, fixed, mode, reason, label] of cases) {
      const row = control(patch);
      assert.equal(isFixedControl(row), fixed, name);
      assert.equal(controlMode(row), mode, name);
      assert.equal(controlLockReason(row), reason, name);
      assert.equal(controlButtonLabel(row, null), label, name);
    }
    assert.equal(controlButtonLabel(control(), "gain"), "Applying…");
  });

  test("values: On at 0.5 and above, floats with two decimals, others rounded", () => {
    const cases: [CameraControlDescriptor["valueKind"], number, string][] = [
      ["boolean", 0.5, "On"],
      ["boolean", 0.49, "Off"],
      ["boolean", 1, "On"],
      ["float", 1, "1.00"],
      ["float", 0.255, "0.26"],
      ["integer", 2.5, "3"],
      ["integer", -7.4, "-7"],
      ["enumeration", 2, "2"],
    ];
    for (const [valueKind, value, text] of cases) assert.equal(formatControlValue({ valueKind }, value), text, `${valueKind} ${value}`);
  });

  test("enumeration labels by control id, other values as their number", () => {
    const cases: [string, number, string, boolean][] = [
      ["exposure", 0, "Locked", true],
      ["exposure", 3, "Custom", true],
      ["focus", 2, "Continuous Auto", true],
      ["focus", 3, "3", false],
      ["white-balance", 1, "Auto", true],
      ["gain", 1, "1", false],
    ];
    for (const [id, value, text, translatable] of cases) assert.deepEqual(enumerationLabel(id, value), { text, translatable });
  });

  test("valid values: finite, 0 or 1 for booleans, within a bounded range", () => {
    const cases: [Partial<CameraControlDescriptor>, number, boolean][] = [
      [{ valueKind: "boolean", minimum: 0, maximum: 1 }, 2, false],
      [{ valueKind: "boolean", minimum: 0, maximum: 1 }, 1, true],
      [{}, -1, false],
      [{}, 100, true],
      [{}, 101, false],
      [{}, Number.NaN, false],
      [{ bounded: false }, 5000, true],
    ];
    for (const [patch, value, valid] of cases) assert.equal(isValidControlValue(control(patch), value), valid, `${JSON.stringify(patch)} ${value}`);
  });

  test("exactly the ten codes mean the change was not applied", () => {
    assert.equal(NOT_APPLIED_CODES.length, 10);
    for (const code of NOT_APPLIED_CODES) assert.equal(controlChangeNotApplied(code), true, code);
    for (const code of ["camera_control_timeout", "camera_control_refresh_failed", "frame_source_changed", "camera_control", undefined]) {
      assert.equal(controlChangeNotApplied(code), false, String(code));
    }
  });
});

describe("the frame-source refresh", () => {
  const mirrorOn = control({ id: "software:mirror", scope: "software", valueKind: "boolean", value: 1, minimum: 0, maximum: 1 });
  const flipOff = control({ id: "software:flip", scope: "software", valueKind: "boolean", value: 0, minimum: 0, maximum: 1 });
  test("drops the reference and its report on each of the four conditions", () => {
    const cases: [string, Partial<StudioState>, boolean, number, boolean][] = [
      ["kept", { controls: [flipOff] }, false, 1280, false],
      ["invalidateReference", { controls: [flipOff] }, true, 1280, true],
      ["empty control list", { controls: [] }, false, 1280, true],
      ["mirror on", { controls: [mirrorOn] }, false, 1280, true],
      ["frame size differs", { controls: [flipOff] }, false, 640, true],
    ];
    for (const [name, patch, invalidate, width, dropped] of cases) {
      const state = initialStudioState({ ...patch, reference: reference(), inspectionReport: { reportId: "r" } as never });
      const result = refreshPatch(state, syntheticStatus({ frameWidth: width }), roiAnswer([]), { invalidateReference: invalidate });
      assert.equal("reference" in result, dropped, name);
      assert.equal("inspectionReport" in result, dropped, name);
    }
  });

  test("clears the results of the old source; keeps calibration and definitions only with preserveManualSetup", () => {
    const state = initialStudioState({
      rois: [roi(1), roi(2)],
      selectedRoiId: "roi-2",
      alignment: { ...initialStudioState().alignment, enabled: true, alignmentRoiId: "roi-2" },
      calibration: calibrationFixture(),
      measurements: [lineDefinition(1)],
      manualMeasurementResults: [{} as never],
      pendingMeasurementPoints: [{ x: 1, y: 1 }],
      measurementReport: {} as never,
      brightnessResult: {} as never,
      referenceResult: {} as never,
      autoResult: {} as never,
      edgePreview: {} as never,
      pendingToolType: "caliper" as never,
      redrawingToolId: "tool-1",
      workflowResult: {} as never,
      frameCount: 50,
    });
    const answer = roiAnswer([roi(1)], { removedRoiIds: ["roi-2"], message: "0 ROI(s) clamped and 1 invalid ROI(s) removed for the current frame size." });
    const plain = refreshPatch(state, syntheticStatus(), answer, {});
    for (const key of ["brightnessResult", "referenceResult", "autoResult", "edgePreview", "pendingToolType", "redrawingToolId", "workflowResult", "measurementReport"] as const) {
      assert.equal(plain[key], null, key);
    }
    assert.deepEqual([plain.manualMeasurementResults, plain.pendingMeasurementPoints, plain.measurements], [[], [], []]);
    assert.equal(plain.calibration, null);
    assert.equal(plain.frameCount, 0);
    assert.equal(plain.selectedRoiId, "roi-1");
    assert.equal(plain.alignment?.alignmentRoiId, null);
    assert.equal(plain.alignment?.enabled, true);
    assert.equal(plain.stageMessage, answer.message);
    assert.equal(plain.measurementMessage, SOURCE_CHANGED_MEASUREMENTS);
    const kept = refreshPatch(state, syntheticStatus(), roiAnswer([roi(1), roi(2)]), { preserveManualSetup: true });
    assert.equal("calibration" in kept, false);
    assert.equal("measurements" in kept, false);
    assert.equal(kept.selectedRoiId, "roi-2");
    assert.equal("stageMessage" in kept, false);
    assert.equal(kept.measurementMessage, MANUAL_SETUP_RESTORED);
  });
});

describe("discover, connect and leave", () => {
  test("discover keeps a still-listed camera, else the first; preselects its format", async () => {
    const cases: [string, string][] = [
      ["cam-b", "cam-b"],
      ["gone", "cam-a"],
    ];
    for (const [previous, expected] of cases) {
      const h = harness({ selectedCameraId: previous });
      h.answer("initializeCameraAccess", true);
      h.answer("listCameras", [camA, camB]);
      h.answer("listCameraFormats", [fmt(640, 480, 30), fmt(1280, 720, 30), fmt(1920, 1080, 30)]);
      await discoverCameras(h.context);
      assert.equal(h.state().selectedCameraId, expected);
      assert.deepEqual(h.calls.find((call) => call.method === "listCameraFormats")?.args, [expected]);
      assert.equal(h.state().selectedFormatKey, "1280x720@30:MJPEG");
      assert.deepEqual(h.state().cameraMessage, { source: "Cameras ready: {cameraCount} · Formats: {formatCount}.", values: { cameraCount: 2, formatCount: 3 } });
      assert.equal(h.state().cameraBusy, false);
    }
  });

  test("discover without a camera, and refused access", async () => {
    const none = harness({ formats: [fmt(640, 480, 30)], selectedFormatKey: "640x480@30:MJPEG" });
    none.answer("initializeCameraAccess", true);
    none.answer("listCameras", []);
    await discoverCameras(none.context);
    assert.deepEqual([none.state().formats, none.state().selectedFormatKey], [[], ""]);
    assert.equal(none.state().errorLine, "No native camera was found.");
    assert.equal(none.state().cameraMessage, "No native camera found.");
    const refused = harness();
    refused.answer("initializeCameraAccess", false);
    await discoverCameras(refused.context);
    assert.equal(refused.state().errorLine, ACCESS_REFUSED);
    assert.deepEqual(refused.sent(), ["initializeCameraAccess"]);
  });

  test("connect invalidates frames before the busy flag, then starts, resumes, refreshes and loads the controls", async () => {
    const h = harness({ cameras: [camA, camB], selectedCameraId: "cam-b", formats: [fmt(1280, 720, 30)], selectedFormatKey: "1280x720@30:MJPEG", reference: reference(), controls: [control()] });
    h.answer("startCamera", running);
    h.answer("setPreviewRunning", { running: true, lastSequence: 0 });
    h.answer("getSystemStatus", nativeStatus);
    h.answer("updateRoisForFrameSize", roiAnswer([]));
    h.answer("listCameraControls", [control()]);
    await connectToggle(h.context);
    assert.ok(h.events.indexOf("invalidateFrames") < h.events.indexOf("set:cameraBusy"));
    assert.deepEqual(h.sent(), ["startCamera", "setPreviewRunning", "getSystemStatus", "updateRoisForFrameSize", "listCameraControls"]);
    assert.deepEqual(h.calls[0]!.args, [{ cameraId: "cam-b", width: 1280, height: 720, fps: 30, sourceFormat: "MJPEG" }]);
    assert.equal(h.state().reference, null);
    assert.deepEqual(h.state().cameraMessage, { source: "Connected · {width} × {height} · {fps} FPS · {format}", values: { width: 1280, height: 720, fps: 30, format: "MJPEG" } });
    assert.equal(h.counters.previewRunning, true);
  });

  test("a failed start re-reads the camera status, so the fallback badge shows", async () => {
    const h = harness({ cameras: [camA], selectedCameraId: "cam-a", formats: [fmt(1920, 1080, 30)], selectedFormatKey: "1920x1080@30:MJPEG" });
    h.answer("startCamera", new CommandError("camera_format_unsupported", "The camera does not support 1920 × 1080."));
    h.answer("getCameraStatus", cameraStatus({ lifecycle: "error", lastError: "The camera does not support 1920 × 1080." }));
    await connectToggle(h.context);
    assert.deepEqual(h.sent(), ["startCamera", "getCameraStatus"]);
    assert.equal(h.state().errorLine, "The camera does not support 1920 × 1080.");
    assert.equal(cameraBadge(h.state().systemStatus, h.state().cameraStatus).text, NATIVE_ERROR_BADGE);
    assert.equal(h.state().cameraBusy, false);
  });

  test("a failing format is restored with the previous request: calibration and definitions kept, reference dropped", async () => {
    const definition = { id: "measurement-1", label: "Line 1", geometry: { type: "line", point1: { x: 0, y: 0 }, point2: { x: 9, y: 9 } } } as const;
    const h = harness({
      systemStatus: nativeStatus,
      cameraStatus: running,
      selectedCameraId: "cam-b",
      formats: [fmt(1280, 720, 30), fmt(1920, 1080, 30)],
      selectedFormatKey: "1920x1080@30:MJPEG",
      reference: reference(),
      controls: [control()],
      calibration: calibrationFixture(),
      measurements: [definition],
    });
    h.answer("startCamera", new CommandError("camera_format_unsupported", "Format refused."), running);
    h.answer("setPreviewRunning", { running: true, lastSequence: 0 });
    h.answer("getSystemStatus", nativeStatus);
    h.answer("updateRoisForFrameSize", roiAnswer([]));
    h.answer("listCameraControls", [control()]);
    await applyFormat(h.context);
    const starts = h.calls.filter((call) => call.method === "startCamera").map((call) => call.args[0]);
    assert.deepEqual(starts[1], { cameraId: "cam-b", width: 1280, height: 720, fps: 30, sourceFormat: "MJPEG" });
    assert.equal(h.state().selectedFormatKey, "1280x720@30:MJPEG");
    assert.equal(h.state().errorLine, "Format refused.");
    assert.equal((h.state().cameraMessage as { source: string }).source, "Selected format failed and the previous format was restored · {width} × {height} · {fps} FPS · {format}");
    assert.deepEqual(h.state().measurements, [definition]);
    assert.notEqual(h.state().calibration, null);
    assert.equal(h.state().reference, null);
    assert.equal(h.state().measurementMessage, MANUAL_SETUP_RESTORED);
  });

  test("a failed restore joins both errors; a missing part of the previous request means no restore", async () => {
    const h = harness({ systemStatus: nativeStatus, cameraStatus: running, formats: [fmt(640, 480, 30)], selectedFormatKey: "640x480@30:MJPEG" });
    h.answer("startCamera", new CommandError("a", "First."), new CommandError("b", "Second."));
    h.answer("getCameraStatus", running);
    await applyFormat(h.context);
    assert.deepEqual(h.state().errorLine, {
      source: "{requestedError} Previous format recovery also failed: {restoreError}",
      values: { requestedError: { source: "First." }, restoreError: { source: "Second." } },
    });
    assert.equal(h.state().cameraMessage, "Camera reconnect failed. Select a format and connect again.");
    const noRestore = harness({
      systemStatus: nativeStatus,
      cameraStatus: { ...running, sourceFormat: null },
      formats: [fmt(640, 480, 30)],
      selectedFormatKey: "640x480@30:MJPEG",
    });
    noRestore.answer("startCamera", new CommandError("a", "First."));
    noRestore.answer("getCameraStatus", running);
    await applyFormat(noRestore.context);
    assert.deepEqual(noRestore.sent(), ["startCamera", "getCameraStatus"]);
    assert.equal(noRestore.state().errorLine, "First.");
  });

  test("return to synthetic source empties and collapses the controls and drops the reference", async () => {
    const h = harness({
      systemStatus: nativeStatus,
      cameraStatus: running,
      controls: [control({ id: "software:flip", value: 0 })],
      controlDrafts: { gain: 3 },
      softwareControlsExpanded: true,
      deviceControlsExpanded: true,
      reference: reference(),
    });
    h.answer("useSyntheticSource", cameraStatus());
    h.answer("getSystemStatus", syntheticStatus());
    h.answer("updateRoisForFrameSize", roiAnswer([]));
    await selectSynthetic(h.context);
    const state = h.state();
    assert.deepEqual([state.controls, state.controlDrafts, state.softwareControlsExpanded, state.deviceControlsExpanded], [[], {}, false, false]);
    assert.equal(state.reference, null);
    assert.equal(state.cameraMessage, "Synthetic source active.");
    assert.equal(state.systemStatus?.frameSource, "synthetic");
  });
});

describe("applying a camera control", () => {
  const setup = (patch: Partial<StudioState> = {}) =>
    harness(
      {
        systemStatus: nativeStatus,
        cameraStatus: running,
        controls: [control(), control({ id: "software:mirror", name: "Horizontal mirror (left/right)", scope: "software", valueKind: "boolean", value: 0, minimum: 0, maximum: 1 })],
        controlDrafts: { gain: 20, "software:mirror": 1 },
        reference: reference(),
        calibration: calibrationFixture(),
        measurements: [lineDefinition(1)],
        ...patch,
      },
      { measurementEvidenceId: "evidence-0", pendingRestoration: { configurationEpoch: 0 } },
    );

  test("refused before anything is sent while busy, under a Batch or with an invalid value", async () => {
    const cases: [string, Partial<StudioState>, string, boolean][] = [
      ["busy", { inspectionBusy: true }, "gain", false],
      ["batch", { batchWorkspace: { activeBatch: { recipeName: "R" } } as never }, "gain", false],
      ["boolean 2", { controlDrafts: { "software:mirror": 2 } }, "software:mirror", true],
      ["below minimum", { controlDrafts: { gain: -1 } }, "gain", true],
    ];
    for (const [name, patch, id, message] of cases) {
      const h = setup(patch);
      await applyControl(h.context, h.state().controls.find((row) => row.id === id)!);
      assert.deepEqual(h.sent(), [], name);
      assert.equal(h.state().errorLine === "Enter a valid camera setting within its allowed range.", message, name);
    }
  });

  test("an active Batch also puts the setup workspaces' preview in view mode", () => {
    for (const workspace of ["inspect", "measure", "autoMeasure"] as const) {
      assert.equal(interactionModeFor({ workspace, activeBatch: true, autoMeasureDrawing: true, inspectAddingRoi: true, measureRectangleTool: true }), "view");
    }
  });

  test("a software success replaces its row; a hardware success reloads the whole list", async () => {
    const soft = setup();
    soft.answer("setCameraControl", { ...soft.state().controls[1]!, value: 1 });
    await applyControl(soft.context, soft.state().controls[1]!);
    assert.deepEqual(soft.sent(), ["setCameraControl"]);
    assert.equal(soft.state().controls[1]!.value, 1);
    assert.equal(soft.state().calibration, null, "orientation clears calibration");
    assert.equal(soft.state().cameraMessage, "Image orientation changed. Capture a new reference, recalibrate, and review ROI positions before measuring.");
    const hard = setup();
    hard.answer("setCameraControl", control({ value: 20 }));
    hard.answer("listCameraControls", [control({ value: 20 }), control({ id: "zoom", name: "Zoom" })]);
    await applyControl(hard.context, hard.state().controls[0]!);
    assert.deepEqual(hard.sent(), ["setCameraControl", "listCameraControls"]);
    assert.equal(hard.state().controls.length, 2);
    assert.equal(hard.state().calibration, null);
    assert.equal(hard.state().reference, null);
    assert.equal(hard.state().stageMessage, CLEARED_FOR_CONTROL);
    assert.deepEqual(hard.state().cameraMessage, { source: "{name} set to {value}", values: { name: { source: "Gain" }, value: "20" } });
    assert.equal(hard.state().controlInFlight, null);
  });

  test("a not-applied failure keeps the setup and drops only the evidence; any other failure clears it", async () => {
    const kept = setup();
    kept.answer("setCameraControl", new CommandError("camera_control_read_only", "Camera control 'software:mirror' is read-only."));
    await applyControl(kept.context, kept.state().controls[1]!);
    assert.notEqual(kept.state().reference, null);
    assert.notEqual(kept.state().calibration, null);
    assert.equal(kept.state().measurements.length, 1);
    assert.equal(kept.state().controls.length, 2);
    assert.equal(kept.counters.measurementEvidenceId, null);
    assert.equal(kept.counters.pendingRestoration, null);
    assert.equal(kept.state().stageMessage, CONTROL_NOT_APPLIED);
    assert.equal(kept.state().errorLine, "Camera control 'software:mirror' is read-only.");

    const cases: [string, boolean][] = [
      ["camera_control_timeout", true],
      ["camera_control_refresh_failed", false],
    ];
    for (const [code, reload] of cases) {
      const h = setup();
      h.answer("setCameraControl", new CommandError(code, "Outcome unknown."));
      await applyControl(h.context, h.state().controls[0]!);
      const state = h.state();
      assert.equal(state.reference, null, code);
      assert.equal(state.calibration, null, code);
      assert.deepEqual([state.controls, state.controlDrafts, state.measurements], [[], {}, []], code);
      assert.equal(state.controlsError, "Outcome unknown.", code);
      assert.equal(state.controlsReloadPending, reload, code);
      assert.equal(state.stageMessage, CLEARED_FOR_CONTROL, code);
    }
  });

  test("the applying message comes with the frame invalidation that keeps the evidence", async () => {
    const h = setup();
    const held = deferred<CameraControlDescriptor>();
    h.answer("setCameraControl", () => held.promise);
    const running = applyControl(h.context, h.state().controls[0]!);
    assert.equal(h.state().stageMessage, APPLYING_CONTROL);
    assert.equal(h.state().controlInFlight, "gain");
    assert.equal(h.counters.measurementEvidenceId, "evidence-0");
    assert.equal(h.counters.latestEvidenceId, null);
    held.reject(new CommandError("camera_control_unsupported", "No."));
    await running;
    assert.equal(h.state().controlInFlight, null);
  });

  test("a pending reload runs once a live frame is back, nothing is in flight and the camera supplies frames", () => {
    const base = initialStudioState({ systemStatus: nativeStatus, controlsReloadPending: true });
    const cases: [Partial<StudioState>, boolean, boolean][] = [
      [{}, true, true],
      [{}, false, false],
      [{ controlInFlight: "gain" }, true, false],
      [{ systemStatus: syntheticStatus() }, true, false],
      [{ controlsReloadPending: false }, true, false],
    ];
    for (const [patch, ready, due] of cases) assert.equal(controlsReloadDue({ ...base, ...patch }, ready), due, JSON.stringify(patch));
  });
});

describe("the status poll and Save frame", () => {
  test("polls at once and every second; answers after the stop are dropped", async () => {
    const h = harness({ systemStatus: nativeStatus });
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    h.answer("getCameraStatus", () => first.promise, () => second.promise);
    let tick: (() => void) | null = null;
    let cleared = false;
    const stop = startCameraStatusPoll(h.context, {
      setInterval: (run, ms) => {
        assert.equal(ms, 1000);
        tick = run;
        return 1;
      },
      clearInterval: () => {
        cleared = true;
      },
    });
    assert.equal(h.calls.length, 1);
    first.resolve(running);
    await first.promise;
    await Promise.resolve();
    assert.equal(h.state().cameraStatus, running);
    tick!();
    stop();
    second.resolve(cameraStatus({ lifecycle: "error" }));
    await second.promise;
    await Promise.resolve();
    assert.equal(h.state().cameraStatus, running);
    assert.equal(cleared, true);
  });

  test("Save frame without a live frame only asks to wait; with one it names the file", async () => {
    const waiting = harness({ frameReady: false }, { frameReady: false });
    await saveFrame(waiting.context);
    assert.equal(waiting.state().stageMessage, WAIT_BEFORE_SAVING);
    assert.deepEqual(waiting.sent(), []);
    const h = harness({ frameReady: true });
    h.answer("saveSnapshot", { path: "/p/orvanel-1-000001.jpg", filename: "orvanel-1-000001.jpg", size: { width: 1, height: 1 }, sequence: 1, capturedAtMs: 1, sourceFormat: "MJPEG" });
    await saveFrame(h.context);
    assert.deepEqual(h.state().stageMessage, { source: "Saved {filename} · {path}", values: { filename: "orvanel-1-000001.jpg", path: "/p/orvanel-1-000001.jpg" } });
    assert.equal(h.state().inspectionBusy, false);
  });
});
