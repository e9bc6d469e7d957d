// A handler context over a plain root state, a recording fake gateway and
// the real counters, for the Camera, Inspect and Measure handler tests.
import { deriveValues } from "../../../src/app/derived";
import { initialCounters, invalidateFrames, type FrameCounters } from "../../../src/app/counters";
import { fingerprintOf } from "../../../src/app/fingerprint";
import { initialRootState } from "../../../src/app/state";
import type { CommandGateway } from "../../../src/gateway";
import type { CameraRuntimeStatus, SystemStatus } from "../../../src/records";
import { initialCameraSlice } from "../../../src/workspaces/camera/slice";
import type { HandlerContext, StatePatch, StudioState } from "../../../src/workspaces/camera/store";
import { initialInspectSlice } from "../../../src/workspaces/inspect/slice";
import { initialMeasureSlice } from "../../../src/workspaces/measure/slice";

export type Answer = unknown | ((...args: unknown[]) => unknown);

export interface Call {
  method: string;
  args: unknown[];
}

export class CommandError {
  constructor(
    readonly code: string,
    readonly message: string,
    readonly recoverable = true,
  ) {}
}

export function syntheticStatus(patch: Partial<SystemStatus> = {}): SystemStatus {
  return { appVersion: "1", frameSource: "synthetic", frameWidth: 1280, frameHeight: 720, targetFps: 30, transport: "t", ...patch };
}

export function cameraStatus(patch: Partial<CameraRuntimeStatus> = {}): CameraRuntimeStatus {
  return {
    lifecycle: "idle",
    activeCamera: null,
    requestedSize: null,
    requestedFps: null,
    negotiatedSize: null,
    negotiatedFps: null,
    sourceFormat: null,
    sequence: 0,
    lastFrameAtMs: null,
    measuredFps: null,
    lastError: null,
    ...patch,
  };
}

export function initialStudioState(patch: Partial<StudioState> = {}): StudioState {
  return {
    ...initialRootState("standard"),
    ...initialCameraSlice(),
    ...initialInspectSlice(),
    ...initialMeasureSlice(),
    systemStatus: syntheticStatus(),
    cameraStatus: cameraStatus(),
    ...patch,
  };
}

export interface Harness {
  context: HandlerContext;
  state: () => StudioState;
  counters: FrameCounters;
  calls: Call[];
  /** Names of the commands sent, in order. */
  sent: () => string[];
  /** Every state patch applied, in order, as the keys it set. */
  patches: Partial<StudioState>[];
  events: string[];
  /** Queues answers for a gateway method: a value, a thrown CommandError, or a function of the call's arguments. */
  answer: (method: string, ...answers: Answer[]) => void;
}

/** A promise whose settling the test controls. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

export function harness(initial: Partial<StudioState> = {}, counterPatch: Partial<FrameCounters> = {}): Harness {
  let state = initialStudioState(initial);
  const counters: FrameCounters = { ...initialCounters(), frameReady: true, latestEvidenceId: "evidence-1", ...counterPatch };
  const calls: Call[] = [];
  const queues = new Map<string, Answer[]>();
  const patches: Partial<StudioState>[] = [];
  const events: string[] = [];
  const gateway = new Proxy(
    {},
    {
      get(_target, method: string) {
        return (...args: unknown[]) => {
          calls.push({ method, args });
          const queue = queues.get(method) ?? [];
          if (queue.length === 0) return Promise.reject(new Error(`no answer queued for ${method}`));
          const next = queue.length > 1 ? queue.shift() : queue[0];
          try {
            const value = typeof next === "function" ? (next as (...a: unknown[]) => unknown)(...args) : next;
            if (value instanceof CommandError) return Promise.reject(value);
            return Promise.resolve(value);
          } catch (error) {
            return Promise.reject(error);
          }
        };
      },
    },
  ) as unknown as CommandGateway;
  const fingerprint = () =>
    fingerprintOf({
      name: state.recipeName,
      description: state.recipeDescription,
      notes: state.recipeNotes,
      frameSize: state.systemStatus ? { width: state.systemStatus.frameWidth, height: state.systemStatus.frameHeight } : null,
      rois: state.rois,
      reference: state.reference,
      comparison: state.referenceSettings,
      brightnessRule: state.brightness,
      alignment: state.alignment,
      calibration: state.calibration,
      manualMeasurements: state.measurements,
      autoMeasurementTools: state.autoMeasurementTools,
      reportDefinition: state.reportDefinition,
    });
  const context: HandlerContext = {
    gateway,
    counters,
    current: () => state,
    update: (patch: StatePatch) => {
      const change = typeof patch === "function" ? patch(state) : patch;
      patches.push(change);
      for (const key of Object.keys(change)) events.push(`set:${key}`);
      state = { ...state, ...change };
    },
    derived: () => deriveValues(state, fingerprint()),
    fingerprint,
    invalidateFrames: (live, evidence) => {
      events.push("invalidateFrames");
      const effects = invalidateFrames(counters, live, evidence);
      if (effects.clearFrameReady) state = { ...state, frameReady: false };
    },
    now: () => 1_000_000,
  };
  return {
    context,
    state: () => state,
    counters,
    calls,
    sent: () => calls.map((call) => call.method),
    patches,
    events,
    answer: (method, ...answers) => queues.set(method, answers),
  };
}

export function calibrationFixture(patch: Partial<import("../../../src/records").CalibrationInfo> = {}) {
  return {
    point1: { x: 100, y: 100 },
    point2: { x: 300, y: 100 },
    millimetersPerPixel: 0.05,
    realDistanceMillimeters: 10,
    pixelDistance: 200,
    frameSize: { width: 1280, height: 720 },
    createdAtMs: 1,
    ...patch,
  };
}

export function lineDefinition(n: number): import("../../../src/records").ManualMeasurementDefinition {
  return { id: `measurement-${n}`, label: `Line ${n}`, geometry: { type: "line", point1: { x: 0, y: 0 }, point2: { x: 10 * n, y: 0 } } };
}
