// The test-only page: PreviewView alone with a scripted frame source, and the
// pending workflow operations store, driven by the browser tests through
// window.__previewPage and window.__pending. Bundled by test_page.mjs and served
// on the bridge origin through routing; never embedded in the application.
import { StrictMode, useCallback, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { LocaleProvider, translate, useLocale } from "../../../src/i18n";
import { decodePreviewPacket, fitFrameRect, PreviewView, type PreviewFramePacket } from "../../../src/preview";
import type { InteractionMode, PreviewRoi } from "../../../src/preview";
import {
  findPendingWorkflowOperation,
  newOperationId,
  PENDING_OPERATIONS_KEY,
  releaseWorkflowOperation,
  reserveWorkflowOperation,
  workflowOperationLock,
} from "../../../src/workflow/pendingOperations";
import "./preview_page.css";

interface PageSettings {
  running: boolean;
  frameGeneration: number;
  pullGeneration: number;
  interactionMode: InteractionMode;
  rois: PreviewRoi[];
  selectedRoiId: string | null;
  frameSize: { width: number; height: number };
  targetFps: number;
  tick: number;
}

type PageEvent = { type: string; [key: string]: unknown };

const events: PageEvent[] = [];
let colour = "#ff0000";
let holding = false;
const held: Array<() => void> = [];
let getFrameCalls = 0;
let sequence = 0;
// The root's current generations, as the frame keeps them in refs.
const current = { frameGeneration: 0, pullGeneration: 0 };
let update: ((change: Partial<PageSettings>) => void) | null = null;

async function scriptedPacket(size: { width: number; height: number }): Promise<PreviewFramePacket> {
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext("2d")!;
  ctx.fillStyle = colour;
  ctx.fillRect(0, 0, size.width, size.height);
  const blob = await new Promise<Blob>((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error("no JPEG"))), "image/jpeg", 0.95),
  );
  const jpeg = new Uint8Array(await blob.arrayBuffer());
  sequence += 1;
  const id = sequence.toString(16).padStart(32, "0");
  const bytes = new Uint8Array(40 + jpeg.length);
  bytes.set(new TextEncoder().encode(`ORVXPF01${id}`));
  bytes.set(jpeg, 40);
  return decodePreviewPacket(bytes.buffer);
}

function Page() {
  const [settings, setSettings] = useState<PageSettings>({
    running: true,
    frameGeneration: 0,
    pullGeneration: 0,
    interactionMode: "roi",
    rois: [],
    selectedRoiId: null,
    frameSize: { width: 1280, height: 720 },
    targetFps: 20,
    tick: 0,
  });
  update = (change) => setSettings((previous) => ({ ...previous, ...change }));
  const sizeRef = useRef(settings.frameSize);
  sizeRef.current = settings.frameSize;
  const { t } = useLocale();

  const getFrame = useCallback(async () => {
    getFrameCalls += 1;
    if (holding) await new Promise<void>((resolve) => held.push(resolve));
    return scriptedPacket(sizeRef.current);
  }, []);
  const isFrameGenerationCurrent = useCallback((g: number) => g === current.frameGeneration, []);
  const isPullGenerationCurrent = useCallback((g: number) => g === current.pullGeneration, []);
  const onFrame = useCallback((evidenceId: string, generation: number) => {
    events.push({ type: "frame", evidenceId, generation });
  }, []);
  const onError = useCallback((message: unknown) => void events.push({ type: "error", message }), []);

  return (
    <div className="test-stage" data-locale-probe={t("LIVE")}>
      <PreviewView
        frameSize={settings.frameSize}
        running={settings.running}
        targetFps={settings.targetFps}
        frameGeneration={settings.frameGeneration}
        isFrameGenerationCurrent={isFrameGenerationCurrent}
        pullGeneration={settings.pullGeneration}
        isPullGenerationCurrent={isPullGenerationCurrent}
        rois={settings.rois}
        selectedRoiId={settings.selectedRoiId}
        interactionMode={settings.interactionMode}
        getFrame={getFrame}
        onFrame={onFrame}
        onError={onError}
        onInteractionStart={() => events.push({ type: "start" })}
        onImagePoint={(point) => events.push({ type: "point", ...point })}
        onRoiSelect={(roiId) => events.push({ type: "select", roiId })}
        onRoiCreate={(rect) => events.push({ type: "create", ...rect })}
        onRoiCommitted={(rect) => events.push({ type: "committed", ...rect })}
        onMeasurementRect={(rect) => events.push({ type: "rect", ...rect })}
      />
    </div>
  );
}

declare global {
  interface Window {
    __previewPage: unknown;
    __pending: unknown;
  }
}

window.__previewPage = {
  events,
  translate: (locale: string, source: string, values?: Record<string, unknown>) => translate(locale, source, values),
  get getFrameCalls() {
    return getFrameCalls;
  },
  setColour(value: string) {
    colour = value;
  },
  hold() {
    holding = true;
  },
  release() {
    holding = false;
    for (const resume of held.splice(0)) resume();
  },
  /** Changes the view's inputs; generations move the root's current ones with them. */
  set(change: Partial<PageSettings>) {
    if (change.frameGeneration !== undefined) current.frameGeneration = change.frameGeneration;
    if (change.pullGeneration !== undefined) current.pullGeneration = change.pullGeneration;
    update?.(change);
  },
  /** Makes the root's frame generation move on without the view being told, as a late render would. */
  staleFrames() {
    current.frameGeneration += 1;
    update?.({ tick: Date.now() });
  },
  /** The client point of a frame pixel, by the view's own fit. */
  frameToClient(x: number, y: number, size = { width: 1280, height: 720 }) {
    const canvas = document.querySelector("canvas")!;
    const box = canvas.getBoundingClientRect();
    const fit = fitFrameRect({ width: box.width, height: box.height }, size);
    return { x: box.left + fit.x + (x * fit.width) / size.width, y: box.top + fit.y + (y * fit.height) / size.height };
  },
};

const recipe = (revision: number) => ({ schemaVersion: 1, recipeId: "recipe-e2e", revision });
window.__pending = {
  key: PENDING_OPERATIONS_KEY,
  raw: () => localStorage.getItem(PENDING_OPERATIONS_KEY),
  newOperationId: () => newOperationId(),
  hasLocks: () => typeof navigator.locks?.request === "function",
  hasRandomUUID: () => typeof crypto.randomUUID === "function",
  async run(steps: Array<{ op: "reserve" | "release" | "find"; revision?: number; id?: string }>) {
    const answer = async (step: (typeof steps)[number]) => {
      try {
        if (step.op === "reserve") return { value: await reserveWorkflowOperation(recipe(step.revision ?? 1)) };
        if (step.op === "release") return { value: await releaseWorkflowOperation(step.id ?? "") };
        return { value: findPendingWorkflowOperation(recipe(step.revision ?? 1)) ?? null };
      } catch (error) {
        return { error: error instanceof Error ? error.message : String(error) };
      }
    };
    return Promise.all(steps.map(answer));
  },
  /** Runs overlapping callbacks through the lock and answers the order they ran in. */
  async order() {
    const log: string[] = [];
    const slow = workflowOperationLock.runExclusive(async () => {
      log.push("a start");
      await new Promise((resolve) => setTimeout(resolve, 50));
      log.push("a end");
    });
    const failing = workflowOperationLock.runExclusive(async () => {
      log.push("b");
      throw new Error("b failed");
    });
    const last = workflowOperationLock.runExclusive(async () => {
      log.push("c");
    });
    const settled = await Promise.allSettled([slow, failing, last]);
    return { log, settled: settled.map((entry) => entry.status) };
  },
};

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <LocaleProvider>
      <Page />
    </LocaleProvider>
  </StrictMode>,
);
