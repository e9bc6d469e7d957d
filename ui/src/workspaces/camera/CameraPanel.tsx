import { renderMessage, sourceText, useLocale, type UiMessage } from "../../i18n";
import type { CameraControlDescriptor, CameraDescriptor, CameraFormatDescriptor, CameraRuntimeStatus } from "../../records";
import {
  cameraBadge,
  controlButtonDisabled,
  controlButtonLabel,
  controlDraft,
  controlLockReason,
  controlMode,
  controlValueTranslatable,
  enumerationLabel,
  formatControlValue,
  formatEntry,
  formatKey,
  isControlRowLocked,
  isFixedControl,
  SCOPE_WORDS,
} from "./rules";
import type { SystemStatus } from "../../records";
import "./workspaces.css";

export interface CameraPanelProps {
  usingCamera: boolean;
  cameraBusy: boolean;
  sourceOperationBusy: boolean;
  systemStatus: SystemStatus | null;
  status: CameraRuntimeStatus | null;
  cameras: readonly CameraDescriptor[];
  selectedCameraId: string;
  formats: readonly CameraFormatDescriptor[];
  selectedFormatKey: string;
  formatChangePending: boolean;
  message: UiMessage | null;
  controls: readonly CameraControlDescriptor[];
  controlsError: UiMessage | null;
  controlDrafts: Readonly<Record<string, number>>;
  controlBusyId: string | null;
  softwareControlsExpanded: boolean;
  deviceControlsExpanded: boolean;
  onSelectCamera: (id: string) => void;
  onSelectFormat: (key: string) => void;
  onDiscover: () => void;
  onConnectToggle: () => void;
  onApplyFormat: () => void;
  onSelectSynthetic: () => void;
  onRefreshControls: () => void;
  onToggleSoftwareControls: () => void;
  onToggleDeviceControls: () => void;
  onControlDraft: (id: string, value: number) => void;
  onApplyControl: (control: CameraControlDescriptor) => void;
}

const WORKING = sourceText("Working…");

export function CameraPanel(props: CameraPanelProps) {
  const { t } = useLocale();
  const { usingCamera, cameraBusy, sourceOperationBusy, status } = props;
  const badge = cameraBadge(props.systemStatus, status);
  const hasSelection = props.selectedCameraId !== "" && props.formats.some((format) => formatKey(format) === props.selectedFormatKey);
  const detail =
    props.message != null
      ? renderMessage(t, props.message)
      : usingCamera
        ? `${status?.activeCamera?.backend || t("native")} · ${status?.sourceFormat || t("negotiated")}`
        : t("Permission is requested only when you discover devices.");
  return (
    <div className="camera-panel" data-testid="camera-panel">
      <section className="ws-section" aria-label={t("LIVE INPUT")}>
        <div className="ws-heading">
          <span>{t("LIVE INPUT")}</span>
          <span className={`ws-badge tone-${badge.tone}`} data-testid="camera-badge" data-tone={badge.tone}>
            {t(badge.text)}
          </span>
        </div>
        <label className="ws-field">
          <span>{t("DEVICE")}</span>
          <select
            data-testid="camera-device"
            value={props.selectedCameraId}
            disabled={cameraBusy || sourceOperationBusy || usingCamera || props.cameras.length === 0}
            onChange={(event) => props.onSelectCamera(event.target.value)}
          >
            {props.cameras.length === 0 ? (
              <option value="">{t("No camera discovered")}</option>
            ) : (
              props.cameras.map((camera) => (
                <option key={camera.id} value={camera.id}>
                  {camera.name}
                </option>
              ))
            )}
          </select>
        </label>
        <label className="ws-field">
          <span>{t("RESOLUTION / FPS")}</span>
          <select
            data-testid="camera-format"
            value={props.selectedFormatKey}
            disabled={cameraBusy || sourceOperationBusy || props.formats.length === 0}
            onChange={(event) => props.onSelectFormat(event.target.value)}
          >
            {props.formats.length === 0 ? (
              <option value="">{t("Select a camera to enumerate formats")}</option>
            ) : (
              props.formats.map((format) => (
                <option key={formatKey(format)} value={formatKey(format)}>
                  {renderMessage(t, formatEntry(format))}
                </option>
              ))
            )}
          </select>
        </label>
        <div className="ws-actions">
          <button type="button" className="button-secondary" disabled={cameraBusy || sourceOperationBusy || usingCamera} onClick={props.onDiscover}>
            {cameraBusy ? t(WORKING) : t("Discover")}
          </button>
          <button
            type="button"
            className="button-primary"
            disabled={cameraBusy || sourceOperationBusy || (!usingCamera && !hasSelection)}
            onClick={props.onConnectToggle}
          >
            {cameraBusy ? t(WORKING) : usingCamera ? t("Disconnect") : t("Connect")}
          </button>
          {usingCamera && props.formatChangePending && (
            <button type="button" className="button-secondary" disabled={cameraBusy || sourceOperationBusy} onClick={props.onApplyFormat}>
              {t("Apply format")}
            </button>
          )}
        </div>
        {usingCamera && (
          <>
            <p className="ws-note">
              {props.formatChangePending
                ? t("A new format is selected. Apply format will safely stop and reconnect the camera.")
                : t("Choose another supported format to reconnect without leaving Camera Setup.")}
            </p>
            <button type="button" className="ws-text-button" disabled={cameraBusy || sourceOperationBusy} onClick={props.onSelectSynthetic}>
              {t("Return to synthetic source")}
            </button>
          </>
        )}
        <p className="ws-message" data-testid="camera-message">
          {detail}
        </p>
      </section>
      {usingCamera && <CameraControlsSection {...props} />}
    </div>
  );
}

function CameraControlsSection(props: CameraPanelProps) {
  const { t } = useLocale();
  const sourceRunning = props.cameraBusy || props.sourceOperationBusy;
  const software = props.controls.filter((control) => control.scope === "software");
  const hardware = props.controls.filter((control) => control.scope !== "software");
  return (
    <section className="ws-section" aria-label={t("CAMERA CONTROLS")} data-testid="camera-controls">
      <div className="ws-heading">
        <span>{t("CAMERA CONTROLS")}</span>
        <button
          type="button"
          className="button-secondary"
          disabled={sourceRunning || props.controlBusyId != null}
          onClick={props.onRefreshControls}
        >
          {t("Refresh")}
        </button>
      </div>
      {props.controls.length === 0 ? (
        <p className="ws-note" data-testid="controls-empty">
          {props.controlsError != null ? renderMessage(t, props.controlsError) : t("This device or OS backend exposes no adjustable controls.")}
        </p>
      ) : (
        <>
          {software.length > 0 && (
            <ControlGroup
              heading={sourceText("IMAGE POST-PROCESSING")}
              accessibleName={sourceText("Image post-processing controls")}
              testId="software-controls"
              expanded={props.softwareControlsExpanded}
              onToggle={props.onToggleSoftwareControls}
              notes={[
                sourceText(
                  "Cross-platform processing after capture. Brightness is an additive -100…100 offset; contrast and saturation are multipliers where 1.00 is neutral. Changes affect preview, snapshots, and analysis without changing the camera driver.",
                ),
                sourceText(
                  "Mirror and flip affect preview, snapshots, and analysis. Both On rotates the image 180°. They reset to Off when the camera reconnects. Capture a new reference and recalibrate after changing orientation.",
                ),
              ]}
              controls={software}
              panel={props}
              sourceRunning={sourceRunning}
            />
          )}
          {hardware.length > 0 && (
            <ControlGroup
              heading={sourceText("CAMERA HARDWARE CONTROLS")}
              accessibleName={sourceText("Camera hardware controls")}
              testId="hardware-controls"
              expanded={props.deviceControlsExpanded}
              onToggle={props.onToggleDeviceControls}
              notes={[
                sourceText(
                  "Camera/driver controls applied before capture. Units, ranges, automatic modes, and availability come from this device and operating-system backend; hardware changes can invalidate calibration.",
                ),
              ]}
              controls={hardware}
              panel={props}
              sourceRunning={sourceRunning}
            />
          )}
        </>
      )}
    </section>
  );
}

interface ControlGroupProps {
  heading: string;
  accessibleName: string;
  testId: string;
  expanded: boolean;
  onToggle: () => void;
  notes: readonly string[];
  controls: readonly CameraControlDescriptor[];
  panel: CameraPanelProps;
  sourceRunning: boolean;
}

function ControlGroup({ heading, accessibleName, testId, expanded, onToggle, notes, controls, panel, sourceRunning }: ControlGroupProps) {
  const { t } = useLocale();
  return (
    <div className="ws-list" data-testid={testId}>
      <button type="button" className="ws-toggle" aria-expanded={expanded} aria-label={t(accessibleName)} onClick={onToggle}>
        <span>{t(heading)}</span>
        <span>
          {controls.length} · {expanded ? t("Collapse") : t("Expand")}
        </span>
      </button>
      {expanded && (
        <>
          {notes.map((note) => (
            <p key={note} className="ws-note">
              {t(note)}
            </p>
          ))}
          {controls.map((control) => (
            <ControlRow key={control.id} control={control} panel={panel} sourceRunning={sourceRunning} />
          ))}
        </>
      )}
    </div>
  );
}

function ControlRow({ control, panel, sourceRunning }: { control: CameraControlDescriptor; panel: CameraPanelProps; sourceRunning: boolean }) {
  const { t } = useLocale();
  const locked = isControlRowLocked(control, sourceRunning, panel.controlBusyId != null);
  const draft = controlDraft(control, panel.controlDrafts);
  const value = formatControlValue(control, control.value);
  const reason = controlLockReason(control);
  const editorDisabled = locked;
  let editor;
  if (control.valueKind === "boolean") {
    editor = (
      <select aria-label={t(control.name)} value={String(draft)} disabled={editorDisabled} onChange={(event) => panel.onControlDraft(control.id, Number(event.target.value))}>
        {draft !== 0 && draft !== 1 && <option value={String(draft)}>{String(draft)}</option>}
        <option value="1">{t("On")}</option>
        <option value="0">{t("Off")}</option>
      </select>
    );
  } else if (control.valueKind === "enumeration") {
    const values = control.allowedValues.includes(draft) ? control.allowedValues : [draft, ...control.allowedValues];
    editor = (
      <select aria-label={t(control.name)} value={String(draft)} disabled={editorDisabled} onChange={(event) => panel.onControlDraft(control.id, Number(event.target.value))}>
        {values.map((allowed) => {
          const label = enumerationLabel(control.id, allowed);
          return (
            <option key={allowed} value={String(allowed)}>
              {label.translatable ? t(label.text) : label.text}
            </option>
          );
        })}
      </select>
    );
  } else {
    editor = (
      <input
        type="number"
        aria-label={t(control.name)}
        step={control.step > 0 ? control.step : "any"}
        min={control.bounded && !isFixedControl(control) ? control.minimum : undefined}
        max={control.bounded && !isFixedControl(control) ? control.maximum : undefined}
        value={Number.isFinite(draft) ? draft : ""}
        disabled={editorDisabled}
        onChange={(event) => panel.onControlDraft(control.id, event.target.value === "" ? Number.NaN : Number(event.target.value))}
      />
    );
  }
  return (
    <div className="ws-row" data-testid={`control-${control.id}`} data-control-id={control.id}>
      <div className="ws-row-head">
        <span>{t(control.name)}</span>
      </div>
      <span className="ws-row-meta" data-testid="control-meta">
        {[t(SCOPE_WORDS[control.scope] ?? control.scope.toUpperCase()), t(controlMode(control)), controlValueTranslatable(control) ? t(value) : value].join(" · ")}
      </span>
      {reason != null && <span className="ws-note">{t(reason)}</span>}
      <div className="ws-row-editor">
        {editor}
        <button
          type="button"
          className="button-secondary"
          disabled={controlButtonDisabled(control, panel.controlDrafts, locked)}
          onClick={() => panel.onApplyControl(control)}
        >
          {t(controlButtonLabel(control, panel.controlBusyId))}
        </button>
      </div>
    </div>
  );
}
