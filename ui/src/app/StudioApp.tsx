import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { CommandGateway, ReportKind } from "../gateway";
import { describeError, readTextSize, renderMessage, useLocale, type UiMessage, type UiTextSize } from "../i18n";
import { handleDisplayedFrame, PreviewView } from "../preview";
import type { ReportArtifactReceipt } from "../records";
import { WORKSPACES } from "../workspaces";
import { stationPreviewProps, useStationEffects } from "../workspaces/workflow/stationWiring";
import { SaveFrameAction } from "../workspaces/camera/CameraWorkspace";
import { handlerContextOf } from "../workspaces/camera/handlerContext";
import { useWorkspaceEffects, workspacePreviewProps } from "../workspaces/camera/studioWiring";
import { startBoot } from "./boot";
import type { GenerationCopies } from "./counters";
import { displayedFrameRefs, initialCounters, invalidateFrames } from "./counters";
import { deriveValues, interactionModeFor, stageFooterKeys } from "./derived";
import { fingerprintOf } from "./fingerprint";
import { FrameContext, type FrameActions, type RootPatch, type TokenSet } from "./frameContext";
import { BrandMark } from "./icons";
import { enterPatch, escapePatch, leavePatch } from "./navigation";
import { spaceTogglesPreview, togglePreview } from "./previewToggle";
import { Rail } from "./Rail";
import { initialRootState, type RootState, type WorkspaceId } from "./state";
import { StatusBar } from "./StatusBar";
import { freshToken, withoutToken, withToken } from "./tokens";
import { TopBar } from "./TopBar";
import { WorkspaceColumn } from "./WorkspaceColumn";
import "./theme.css";

export const BOOT_TEXT = "Starting ORVANEL inspection runtime…";

function BootScreen({ errorLine }: { errorLine: UiMessage | null }) {
  const { t } = useLocale();
  return (
    <div className="boot-screen" data-testid="boot-screen">
      <BrandMark />
      <p className={errorLine != null ? "boot-text boot-error" : "boot-text"} role={errorLine != null ? "alert" : "status"}>
        {errorLine != null ? renderMessage(t, errorLine) : t(BOOT_TEXT)}
      </p>
    </div>
  );
}

/** The root of the studio: all operator state, the frame and the current workspace. */
export function StudioApp({ gateway }: { gateway: CommandGateway }) {
  const { t } = useLocale();
  const [state, setState] = useState<RootState>(() => initialRootState(readTextSize()));
  const stateRef = useRef(state);
  stateRef.current = state;
  const countersRef = useRef(initialCounters());
  const counters = countersRef.current;
  const [generations, setGenerations] = useState<GenerationCopies>({ frameGeneration: 0, pullGeneration: 0 });

  const update = useCallback((patch: RootPatch) => {
    setState((previous) => {
      const next = { ...previous, ...(typeof patch === "function" ? patch(previous) : patch) };
      stateRef.current = next;
      return next;
    });
  }, []);

  useLayoutEffect(() => {
    document.documentElement.setAttribute("data-ui-text-size", state.uiTextSize);
  }, [state.uiTextSize]);

  useEffect(
    () =>
      startBoot(gateway, {
        onReady: (systemStatus, cameraStatus) => update({ systemStatus, cameraStatus }),
        onError: (error) => update({ errorLine: describeError(error) }),
      }),
    [gateway, update],
  );

  const setupFingerprint = useMemo(
    () =>
      fingerprintOf({
        name: state.recipeName,
        description: state.recipeDescription,
        notes: state.recipeNotes,
        frameSize: state.systemStatus
          ? { width: state.systemStatus.frameWidth, height: state.systemStatus.frameHeight }
          : null,
        rois: state.rois,
        reference: state.reference,
        comparison: state.referenceSettings,
        brightnessRule: state.brightness,
        alignment: state.alignment,
        calibration: state.calibration,
        manualMeasurements: state.measurements,
        autoMeasurementTools: state.autoMeasurementTools,
        reportDefinition: state.reportDefinition,
      }),
    [
      state.recipeName,
      state.recipeDescription,
      state.recipeNotes,
      state.systemStatus,
      state.rois,
      state.reference,
      state.referenceSettings,
      state.brightness,
      state.alignment,
      state.calibration,
      state.measurements,
      state.autoMeasurementTools,
      state.reportDefinition,
    ],
  );
  const fingerprintRef = useRef(setupFingerprint);
  fingerprintRef.current = setupFingerprint;
  const derived = useMemo(() => deriveValues(state, setupFingerprint), [state, setupFingerprint]);
  const derivedRef = useRef(derived);
  derivedRef.current = derived;

  const isFrameGenerationCurrent = useCallback((generation: number) => generation === counters.frameGeneration, [counters]);
  const isPullGenerationCurrent = useCallback((generation: number) => generation === counters.pullGeneration, [counters]);

  // Measure's deferred restoration of measurement definitions takes each shown frame.
  const measurementFrameHook = useRef<(evidenceId: string, generation: number) => void>(() => {});
  const onFrame = useCallback(
    (evidenceId: string, generation: number) =>
      handleDisplayedFrame(
        displayedFrameRefs(counters),
        {
          setFrameReady: () => update({ frameReady: true }),
          setFrameCount: (frameCount) => update({ frameCount }),
          setErrorLine: (change) => update((previous) => ({ errorLine: change(previous.errorLine) })),
          onMeasurementFrame: (id, shownGeneration) => measurementFrameHook.current(id, shownGeneration),
          now: () => performance.now(),
        },
        evidenceId,
        generation,
      ),
    [counters, update],
  );
  const onPreviewError = useCallback((message: UiMessage) => update({ errorLine: message }), [update]);

  const runToggle = useCallback(
    () =>
      togglePreview({
        counters,
        interactionBusy: () => derivedRef.current.interactionBusy,
        setPreviewRunning: gateway.setPreviewRunning,
        update,
        publishGenerations: setGenerations,
      }),
    [counters, gateway, update],
  );


  const frame = useMemo<FrameActions>(
    () => ({
      gateway,
      counters,
      current: () => stateRef.current,
      update,
      openReportFolder: async (kind: ReportKind, receipt: ReportArtifactReceipt) => {
        try {
          await gateway.openReportOutput(kind, receipt.reportId);
        } catch (error) {
          update({ errorLine: describeError(error) });
        }
      },
      openUserManual: async () => {
        try {
          await gateway.openUserManual();
        } catch (error) {
          update({ errorLine: describeError(error) });
        }
      },
      goToRun: () =>
        update((previous) => ({ ...(previous.workspace !== "workflow" ? leavePatch(previous.workspace) : {}), workspace: "workflow" })),
      togglePreview: runToggle,
      setupFingerprint: () => fingerprintRef.current,
      invalidateFrames: (resetLiveFrame: boolean, resetMeasurementEvidence?: boolean) => {
        const effects = invalidateFrames(counters, resetLiveFrame, resetMeasurementEvidence ?? resetLiveFrame);
        setGenerations(effects.generations);
        if (effects.clearFrameReady) update({ frameReady: false });
      },
      holdToken: (set: TokenSet) => {
        const token = freshToken(set);
        update((previous) => ({ [set]: withToken(previous[set], token) }));
        return () => update((previous) => ({ [set]: withoutToken(previous[set], token) }));
      },
    }),
    [gateway, counters, update, runToggle],
  );

  // Camera, Inspect and Measure: the status poll, the control reload, calibration quality, Measure's
  // automatic resume and the deferred restoration of measurement definitions on each shown frame.
  measurementFrameHook.current = useWorkspaceEffects(state, frame, derived);
  const workspaceHandlers = useMemo(() => handlerContextOf(frame), [frame]);

  // Auto Measure, Recipe, Project and Run: the check and preview a setup change makes stale, Run's debounced overview.
  const station = useStationEffects(state, frame, setupFingerprint, derived);

  const selectWorkspace = useCallback(
    (to: WorkspaceId) => {
      const from = stateRef.current.workspace;
      update((previous) => {
        const left = { ...previous, ...(previous.workspace !== to ? leavePatch(previous.workspace) : {}) };
        return { ...left, ...enterPatch(to, left), workspace: to };
      });
      if (from !== to) WORKSPACES.find((entry) => entry.id === from)?.onLeave?.(frame);
      WORKSPACES.find((entry) => entry.id === to)?.onEnter?.(frame);
    },
    [update, frame],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const current = stateRef.current;
      // A modal dialog takes the keyboard for itself (Escape cancels it).
      if (current.systemStatus == null || document.querySelector("dialog[open]")) return;
      if (event.code === "Escape") {
        const patch = escapePatch(current);
        if (patch) update(patch);
        return;
      }
      if (spaceTogglesPreview(event, current.workspace, derivedRef.current.interactionBusy)) {
        event.preventDefault();
        void runToggle();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [runToggle, update]);

  const onTextSize = useCallback((size: UiTextSize) => update({ uiTextSize: size }), [update]);

  if (state.systemStatus == null) return <BootScreen errorLine={state.errorLine} />;

  const workspace = WORKSPACES.find((entry) => entry.id === state.workspace) ?? WORKSPACES[0]!;
  const interactionMode = interactionModeFor({
    workspace: state.workspace,
    activeBatch: derived.activeBatch != null,
    autoMeasureDrawing: state.pendingToolType != null || state.redrawingToolId != null,
    inspectAddingRoi: state.inspectAddingRoi,
    measureRectangleTool: state.measureTool === "rectangle",
  });
  const { Inspector, HeadingActions, LayerBar, StatusCard } = workspace;
  return (
    <FrameContext.Provider value={frame}>
      <div className="studio-shell" data-testid="studio-shell" data-workspace={state.workspace}>
        <TopBar state={state} derived={derived} onTextSize={onTextSize} />
        <Rail workspace={state.workspace} onSelect={selectWorkspace} onUserManual={() => void frame.openUserManual()} />
        <WorkspaceColumn
          state={state}
          workspace={workspace}
          interactionBusy={derived.interactionBusy}
          onTogglePreview={() => void runToggle()}
          footerKeys={stageFooterKeys(state.workspace, interactionMode, state.previewRunning)}
          headingActions={
            <>
              <SaveFrameAction state={state} />
              {HeadingActions && <HeadingActions state={state} />}
            </>
          }
          layerBar={LayerBar && <LayerBar state={state} />}
          statusCard={StatusCard && <StatusCard state={state} />}
          stage={
            <PreviewView
              frameSize={{ width: state.systemStatus.frameWidth, height: state.systemStatus.frameHeight }}
              running={state.previewRunning && !derived.previewPullPaused}
              frameAvailable={state.frameReady}
              targetFps={state.systemStatus.targetFps}
              frameGeneration={generations.frameGeneration}
              isFrameGenerationCurrent={isFrameGenerationCurrent}
              pullGeneration={generations.pullGeneration}
              isPullGenerationCurrent={isPullGenerationCurrent}
              captureFps={state.cameraStatus?.measuredFps ?? null}
              rois={state.rois}
              selectedRoiId={state.selectedRoiId}
              interactionMode={interactionMode}
              calibration={state.calibration}
              getFrame={gateway.getPreviewFrame}
              onFrame={onFrame}
              onError={onPreviewError}
              {...workspacePreviewProps(state, workspaceHandlers)}
              {...stationPreviewProps(state, station)}
            />
          }
        />
        <aside className="inspector" aria-label={t("Inspector")}>
          <Inspector state={state} />
        </aside>
        <StatusBar state={state} />
      </div>
    </FrameContext.Provider>
  );
}
