// A fake station for the Run, Recipe and Project handlers: the root state in
// a variable, a gateway that answers from a table and logs each call, a
// pending operations store in memory, and a timer driven by the test.
import { initialCounters } from "../../../src/app/counters";
import { deriveValues } from "../../../src/app/derived";
import { savedRecipeFingerprint } from "../../../src/app/fingerprint";
import { initialRootState } from "../../../src/app/state";
import { withToken, withoutToken } from "../../../src/app/tokens";
import type { CommandGateway } from "../../../src/gateway";
import type { RecipeDocument, SystemStatus, WorkflowRunResult } from "../../../src/records";
import { writeRecipeDraft } from "../../../src/records";
import { initialCameraSlice } from "../../../src/workspaces/camera/slice";
import { initialInspectSlice } from "../../../src/workspaces/inspect/slice";
import { initialMeasureSlice } from "../../../src/workspaces/measure/slice";
import { initialRecipeSlice } from "../../../src/workspaces/recipe/slice";
import { initialStationRefs, type StationContext, type StationState } from "../../../src/workspaces/workflow/context";
import { initialRunSlice } from "../../../src/workspaces/workflow/slice";
import { initialAutoSlice } from "../../../src/workspaces/autoMeasure/slice";
import type { PendingWorkflowStore, RecipeIdentitySource } from "../../../src/workflow/pendingOperations";
import { recipeIdentity } from "../../../src/workflow/pendingOperations";

export const STATUS: SystemStatus = {
  appVersion: "1.0.0",
  frameSource: "synthetic",
  frameWidth: 1280,
  frameHeight: 720,
  targetFps: 30,
} as unknown as SystemStatus;

export function recipeDocument(patch: Partial<RecipeDocument> = {}, name = "Bearing"): RecipeDocument {
  return {
    schemaVersion: 1,
    recipeId: "recipe-1",
    revision: 1,
    createdAtMs: 1,
    updatedAtMs: 2,
    softwareVersion: "1.0.0",
    draft: writeRecipeDraft({
      name,
      mode: "inspection",
      description: "",
      notes: "",
      workflowSteps: ["capture", "inspect", "report"],
      capture: { enabled: true, requestedResolution: "1280 x 720", frameSize: { width: 1280, height: 720 } },
      inspection: {
        enabled: true,
        rois: [],
        reference: null,
        comparison: { differenceThresholdPercent: 5, pixelThreshold: 30, noiseReductionEnabled: true },
        brightnessRule: { minimumBrightness: 40, maximumBrightness: 220, maximumAffectedPercent: 5 },
        alignment: {
          enabled: false,
          alignmentRoiId: null,
          maximumSearchRangePixels: 150,
          minimumScore: 0.7,
          localRefinementEnabled: true,
          localSearchRangePixels: 10,
          minimumLocalMatchScore: 0.65,
        },
      },
      manualMeasurement: { enabled: false, measurements: [], calibration: null },
      autoMeasurement: { tools: [], selectedToolId: null },
      report: { enabled: true, includePdf: true, includeCsv: true, includeAnnotatedImage: true },
    }),
    ...patch,
  };
}

export function runResult(patch: Partial<WorkflowRunResult> = {}): WorkflowRunResult {
  return {
    schemaVersion: 1,
    operationId: "op-1",
    runId: "run-1",
    startedAtMs: 1000,
    finishedAtMs: 2500,
    recipeId: "recipe-1",
    recipeRevision: 1,
    recipeName: "Bearing",
    recipeMode: "inspection",
    configurationFingerprint: "",
    batchBindingKnown: true,
    activeBatchId: null,
    referenceContentSha256: null,
    overallStatus: "passed",
    frameSource: "Synthetic camera",
    outputFolder: "/out/run-1",
    resultJsonPath: "/out/run-1/workflow_run_result.json",
    stepResults: [],
    validationResult: { severity: "passed", issues: [], summaryLines: [] },
    executionPreview: null,
    inspectionResult: null,
    autoMeasurementResult: null,
    reportArtifacts: null,
    errorMessage: null,
    ...patch,
  };
}

export type Answer = unknown | ((args: unknown[]) => unknown);

export interface Call {
  name: string;
  args: unknown[];
}

/** Answers a gateway call: a value, an `Error`-like object to reject with (under `reject`), or a function of the arguments. */
export class FakeGateway {
  calls: Call[] = [];
  answers = new Map<string, Answer[]>();
  defaults = new Map<string, Answer>();

  answer(name: string, ...values: Answer[]): this {
    this.answers.set(name, [...(this.answers.get(name) ?? []), ...values]);
    return this;
  }

  always(name: string, value: Answer): this {
    this.defaults.set(name, value);
    return this;
  }

  named(name: string): Call[] {
    return this.calls.filter((call) => call.name === name);
  }

  asGateway(): CommandGateway {
    return new Proxy(
      {},
      {
        get: (_target, property: string) => (...args: unknown[]) => {
          this.calls.push({ name: property, args });
          const queued = this.answers.get(property);
          const next = queued && queued.length > 0 ? queued.shift() : this.defaults.get(property);
          const value = typeof next === "function" ? (next as (a: unknown[]) => unknown)(args) : next;
          if (value instanceof Rejection) return Promise.reject(value.error);
          return Promise.resolve(value === undefined ? null : value);
        },
      },
    ) as CommandGateway;
  }
}

export class Rejection {
  constructor(readonly error: unknown) {}
}

export function reject(code: string, message = `core says ${code}`): Rejection {
  return new Rejection({ code, message, recoverable: true });
}

/** The pending store in memory, with ids handed out in order and scripted failures. */
export class FakeStore implements PendingWorkflowStore {
  entries = new Map<string, string>();
  log: string[] = [];
  issued = 0;
  failReserve: Error | null = null;
  failRelease = false;
  workflowOperationLock = { runExclusive: <T,>(callback: () => Promise<T> | T) => Promise.resolve(callback()) };

  async reserveWorkflowOperation(recipe: RecipeIdentitySource) {
    if (this.failReserve) throw this.failReserve;
    const identity = recipeIdentity(recipe);
    const existing = this.entries.get(identity);
    if (existing) {
      this.log.push(`reserve ${existing} reused`);
      return { operationId: existing, reused: true };
    }
    this.issued += 1;
    const operationId = `op-${this.issued}`;
    this.entries.set(identity, operationId);
    this.log.push(`reserve ${operationId}`);
    return { operationId, reused: false };
  }

  async releaseWorkflowOperation(operationId: string) {
    if (this.failRelease) throw new Error("release failed");
    this.log.push(`release ${operationId}`);
    for (const [identity, id] of this.entries) if (id === operationId) this.entries.delete(identity);
  }

  findPendingWorkflowOperation(recipe: RecipeIdentitySource) {
    return this.entries.get(recipeIdentity(recipe));
  }

  newOperationId() {
    this.issued += 1;
    return `op-${this.issued}`;
  }
}

export interface Station {
  context: StationContext;
  state: () => StationState;
  gateway: FakeGateway;
  store: FakeStore;
  timers: { callback: () => void; at: number; cancelled: boolean }[];
  /** Overrides the setup fingerprint; by default it equals the loaded Recipe's, so the Recipe is clean. */
  setFingerprint: (value: string | null) => void;
  tick: (milliseconds: number) => void;
}

export function station(patch: Partial<StationState> = {}): Station {
  let state: StationState = {
    ...initialRootState("standard"),
    ...initialCameraSlice(),
    ...initialInspectSlice(),
    ...initialMeasureSlice(),
    ...initialRunSlice(),
    ...initialRecipeSlice(),
    ...initialAutoSlice(),
    systemStatus: STATUS,
    frameReady: true,
    ...patch,
  };
  let fingerprint: string | null = null;
  let clock = 0;
  const gateway = new FakeGateway();
  const store = new FakeStore();
  const timers: Station["timers"] = [];
  const counters = initialCounters();
  const currentFingerprint = () =>
    fingerprint ?? (state.currentRecipe ? savedRecipeFingerprint(state.currentRecipe) : "workspace");
  let token = 0;
  const context: StationContext = {
    gateway: gateway.asGateway(),
    counters,
    current: () => state,
    update: (change) => {
      state = { ...state, ...(typeof change === "function" ? change(state) : change) };
    },
    derived: () => deriveValues(state, currentFingerprint()),
    fingerprint: currentFingerprint,
    invalidateFrames: () => {
      counters.setupGeneration += 1;
      counters.frameGeneration += 1;
      counters.pullGeneration += 1;
    },
    now: () => 1_700_000_000_000,
    holdToken: (set) => {
      token += 1;
      const held = `t${token}`;
      state = { ...state, [set]: withToken(state[set], held) };
      return () => {
        state = { ...state, [set]: withoutToken(state[set], held) };
      };
    },
    pending: store,
    refs: initialStationRefs(),
    locale: () => "en",
    setTimer: (callback, milliseconds) => {
      const timer = { callback, at: clock + milliseconds, cancelled: false };
      timers.push(timer);
      return () => {
        timer.cancelled = true;
      };
    },
  };
  return {
    context,
    state: () => state,
    gateway,
    store,
    timers,
    setFingerprint: (value) => {
      fingerprint = value;
    },
    tick: (milliseconds) => {
      clock += milliseconds;
      for (const timer of timers) {
        if (!timer.cancelled && timer.at <= clock) {
          timer.cancelled = true;
          timer.callback();
        }
      }
    },
  };
}
