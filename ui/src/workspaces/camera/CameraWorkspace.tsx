// The Camera workspace's inspector, heading action and status card, over the
// root state and the handler context.
import type { Derived } from "../../app/derived";
import { WorkspaceStatusCard } from "../../app/WorkspaceStatusCard";
import { makeMessage, sourceText, useLocale } from "../../i18n";
import type { InspectorProps } from "../types";
import { ArchiveCard } from "./ArchiveCard";
import { CameraPanel } from "./CameraPanel";
import { ControlDialog } from "./ControlDialog";
import { useHandlers } from "./handlerContext";
import {
  applyControl,
  applyFormat,
  archiveSelectedResult,
  cancelControl,
  confirmControl,
  connectToggle,
  discoverCameras,
  findHistoricalResults,
  refreshControls,
  requestControl,
  saveFrame,
  saveFrameDisabled,
  selectCamera,
  selectFormat,
  selectSynthetic,
  setControlDraft,
} from "./handlers";
import { cameraPanelMessage, formatChangePending, usingCamera } from "./rules";
import type { HandlerContext, StudioState } from "./store";

export function CameraInspector({ state: root }: InspectorProps) {
  const context = useHandlers();
  const state = root as StudioState;
  const derived = context.derived();
  const camera = usingCamera(state.systemStatus);
  const run = (action: (context: HandlerContext) => unknown) => () => void action(context);
  return (
    <>
      <CameraPanel
        usingCamera={camera}
        cameraBusy={state.cameraBusy}
        sourceOperationBusy={derived.anyBusy || derived.activeBatch != null}
        systemStatus={state.systemStatus}
        status={state.cameraStatus}
        cameras={state.cameras}
        selectedCameraId={state.selectedCameraId}
        formats={state.formats}
        selectedFormatKey={state.selectedFormatKey}
        formatChangePending={formatChangePending(state.systemStatus, state.cameraStatus, state.formats, state.selectedFormatKey, state.selectedCameraId)}
        message={cameraPanelMessage(state.cameraStatus, state.cameraMessage)}
        controls={state.controls}
        controlsError={state.controlsError}
        controlDrafts={state.controlDrafts}
        controlBusyId={state.controlInFlight}
        softwareControlsExpanded={state.softwareControlsExpanded}
        deviceControlsExpanded={state.deviceControlsExpanded}
        onSelectCamera={(id) => void selectCamera(context, id)}
        onSelectFormat={(key) => selectFormat(context, key)}
        onDiscover={run(discoverCameras)}
        onConnectToggle={run(connectToggle)}
        onApplyFormat={run(applyFormat)}
        onSelectSynthetic={run(selectSynthetic)}
        onRefreshControls={run(refreshControls)}
        onToggleSoftwareControls={() => context.update((s) => ({ softwareControlsExpanded: !s.softwareControlsExpanded }))}
        onToggleDeviceControls={() => context.update((s) => ({ deviceControlsExpanded: !s.deviceControlsExpanded }))}
        onControlDraft={(id, value) => setControlDraft(context, id, value)}
        onApplyControl={(control) => requestControl(context, control)}
      />
      <ArchiveCard
        items={state.archiveItems}
        selected={state.archiveSelected}
        searched={state.archiveSearched}
        busy={state.archiveBusy}
        folder={state.archiveFolder}
        error={state.archiveError}
        onFind={run(findHistoricalResults)}
        onSelect={(index) => context.update({ archiveSelected: index })}
        onArchive={run(archiveSelectedResult)}
      />
      {state.pendingControl != null && (
        <ControlDialog control={state.pendingControl} onCancel={() => cancelControl(context)} onConfirm={() => void confirmControl(context)} />
      )}
    </>
  );
}

/** "Save frame", in the heading of every workspace. */
export function SaveFrameAction({ state }: InspectorProps) {
  const context = useHandlers();
  return (
    <SaveFrameButton
      disabled={saveFrameDisabled(state as StudioState, context.derived().currentFrameReady)}
      onSave={() => void saveFrame(context)}
    />
  );
}

export function SaveFrameButton({ disabled, onSave }: { disabled: boolean; onSave: () => void }) {
  const { t } = useLocale();
  return (
    <button type="button" className="button-secondary" data-testid="save-frame" disabled={disabled} onClick={onSave}>
      {t("Save frame")}
    </button>
  );
}

export function cameraStatusCardProps(state: StudioState, derived: Derived) {
  const camera = usingCamera(state.systemStatus);
  const status = state.systemStatus;
  const fps = state.cameraStatus?.measuredFps;
  return {
    title: sourceText("CAMERA STATUS"),
    state: camera ? ("ok" as const) : ("ready" as const),
    resultLabel: camera ? sourceText("CONNECTED") : sourceText("SETUP"),
    message: camera
      ? makeMessage(sourceText("{source} is supplying live frames."), { source: makeMessage(derived.frameSourceLabel) })
      : sourceText("Discover and connect a camera, or continue with the synthetic source."),
    metrics: [
      { label: sourceText("Source"), value: derived.frameSourceLabel },
      { label: sourceText("Format"), value: status ? `${status.frameWidth} × ${status.frameHeight} @ ${status.targetFps} FPS` : "—" },
      { label: sourceText("Capture"), value: `${fps != null && Number.isFinite(fps) ? fps.toFixed(1) : "—"} FPS` },
    ],
  };
}

export function CameraStatusCard({ state }: InspectorProps) {
  const context = useHandlers();
  const { t } = useLocale();
  const props = cameraStatusCardProps(state as StudioState, context.derived());
  // The source is a source text or a camera's own name; the catalogue leaves a name as it is.
  const metrics = props.metrics.map((metric, index) => (index === 0 ? { ...metric, value: t(metric.value) } : metric));
  return <WorkspaceStatusCard {...props} metrics={metrics} />;
}
