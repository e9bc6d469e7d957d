import { useEffect, useState } from "react";
import type { MeasureTool } from "../../app/state";
import { renderMessage, sourceText, useLocale, type UiMessage } from "../../i18n";
import type {
  CalibrationInfo,
  CalibrationQualityInfo,
  ManualMeasurementDefinition,
  ManualMeasurementResult,
  ReportArtifactReceipt,
} from "../../records";
import {
  MEASURE_TOOLS,
  TOOL_NAMES_LOWER,
  TOOL_TABLE,
  calibrationBadge,
  clampDistance,
  measurementReportLine,
  metricText,
  pointCount,
  typedDefaults,
  typedValid,
  type TypedGeometry,
} from "./rules";
import "../camera/workspaces.css";

export interface MeasurePanelProps {
  busy: boolean;
  previewRunning: boolean;
  frameWidth: number;
  frameHeight: number;
  tool: MeasureTool;
  calibration: CalibrationInfo | null;
  calibrationQuality: CalibrationQualityInfo | null;
  calibrationDistance: number;
  pendingPointCount: number;
  message: UiMessage;
  measurements: readonly ManualMeasurementDefinition[];
  results: readonly ManualMeasurementResult[];
  restorationFailures: Readonly<Record<string, string>>;
  report: ReportArtifactReceipt | null;
  onSelectTool: (tool: MeasureTool) => void;
  onNumericGeometry: (tool: MeasureTool, entry: TypedGeometry) => void;
  onCalibrationDistanceChange: (value: number) => void;
  onCalibrationDistanceCommit: (value: number) => void;
  onClearCalibration: () => void;
  onFinishPolygon: () => void;
  onCancelInput: () => void;
  onClearMeasurements: () => void;
  onDeleteMeasurement: (id: string) => void;
  onExport: () => void;
  onOpenOutput: () => void;
}

const PREVIEW_STOPPED_TEXT = sourceText(
  "Preview is stopped. Return to Camera or Inspect to resume it, then reopen Measure if automatic resume needs another attempt.",
);

export function MeasurePanel(props: MeasurePanelProps) {
  const { t } = useLocale();
  const { busy, tool, calibration, calibrationQuality: quality, frameWidth, frameHeight } = props;
  const [entry, setEntry] = useState<TypedGeometry>(() => typedDefaults(tool, frameWidth, frameHeight));
  useEffect(() => setEntry(typedDefaults(tool, frameWidth, frameHeight)), [tool, frameWidth, frameHeight]);
  const [distanceText, setDistanceText] = useState(String(props.calibrationDistance));
  const parseDistance = (value: string) => (value.trim() === "" ? Number.NaN : Number(value));
  // The field follows the stored distance unless it already reads as that distance (a half-typed "0." does).
  useEffect(() => {
    setDistanceText((shown) => (clampDistance(parseDistance(shown)) === props.calibrationDistance ? shown : String(props.calibrationDistance)));
  }, [props.calibrationDistance]);
  const badge = calibrationBadge(calibration, quality);
  const info = TOOL_TABLE[tool];
  const fieldsDisabled = busy || !props.previewRunning;
  const valid = typedValid(entry, frameWidth, frameHeight);
  const resultOf = (id: string) => props.results.find((result) => result.measurementId === id);
  const readDistance = () => parseDistance(distanceText);
  return (
    <div className="measure-panel" data-testid="measure-panel">
      <section className="ws-section" aria-label={t("MANUAL MEASUREMENT")}>
        <div className="ws-heading">
          <span>{t("MANUAL MEASUREMENT")}</span>
          <span className={`ws-badge tone-${badge.tone}`} data-testid="calibration-badge">
            {t(badge.text)}
          </span>
        </div>
        <div className="ws-heading">
          <span>{t("MEASUREMENT PREVIEW")}</span>
          <span className={`ws-badge${props.previewRunning ? " tone-accent" : " tone-warning"}`}>
            {props.previewRunning ? t("LIVE") : t("STOPPED")}
          </span>
        </div>
        <p className="ws-note">
          {props.previewRunning
            ? t(
                "Click or drag directly on the live preview. Measurements and reports remain bound to one traceable evidence frame without pausing the video.",
              )
            : t(PREVIEW_STOPPED_TEXT)}
        </p>
        <div className="ws-tools" role="group">
          {MEASURE_TOOLS.map((candidate) => (
            <button
              key={candidate}
              type="button"
              className="ws-tool"
              aria-pressed={candidate === tool}
              aria-label={t("{tool} tool", { tool: t(TOOL_TABLE[candidate].name) })}
              data-tool={candidate}
              disabled={busy}
              onClick={() => props.onSelectTool(candidate)}
            >
              <span>{t(TOOL_TABLE[candidate].button)}</span>
              <span className="ws-tool-hint">{t(TOOL_TABLE[candidate].hint)}</span>
            </button>
          ))}
        </div>
      </section>

      <section className="ws-section">
        <p className="ws-note">{t("Enter pixel coordinates to make a measurement without using the preview.")}</p>
        <form
          className="ws-list"
          onSubmit={(event) => {
            event.preventDefault();
            if (!fieldsDisabled && valid) props.onNumericGeometry(tool, entry);
          }}
        >
          {entry.kind === "rect" ? (
            <div className="ws-grid-4">
              {(
                [
                  ["x", sourceText("X"), 0, frameWidth],
                  ["y", sourceText("Y"), 0, frameHeight],
                  ["width", sourceText("W"), 1, frameWidth],
                  ["height", sourceText("H"), 1, frameHeight],
                ] as const
              ).map(([key, label, min, max]) => (
                <label key={key} className="ws-field">
                  <span>{t(label)}</span>
                  <input
                    type="number"
                    data-testid={`measure-field-${key}`}
                    step={1}
                    min={min}
                    max={max}
                    disabled={fieldsDisabled}
                    value={Number.isFinite(entry.rect[key]) ? entry.rect[key] : ""}
                    onChange={(event) =>
                      setEntry({ kind: "rect", rect: { ...entry.rect, [key]: event.target.value === "" ? Number.NaN : Number(event.target.value) } })
                    }
                  />
                </label>
              ))}
            </div>
          ) : (
            <div className="ws-grid">
              {entry.points.map((point, index) =>
                (["x", "y"] as const).map((axis) => (
                  <label key={`${index}-${axis}`} className="ws-field">
                    <span>
                      {t("Point {n} {axis} (px)", { n: index + 1, axis: axis.toUpperCase() })}
                    </span>
                    <input
                      type="number"
                      data-testid={`measure-point-${index + 1}-${axis}`}
                      step={1}
                      min={0}
                      max={axis === "x" ? frameWidth : frameHeight}
                      disabled={fieldsDisabled}
                      value={Number.isFinite(point[axis]) ? point[axis] : ""}
                      onChange={(event) => {
                        const points = entry.points.map((candidate, position) =>
                          position === index
                            ? { ...candidate, [axis]: event.target.value === "" ? Number.NaN : Number(event.target.value) }
                            : candidate,
                        );
                        setEntry({ kind: "points", points });
                      }}
                    />
                  </label>
                )),
              )}
            </div>
          )}
          <button type="submit" className="button-secondary" data-testid="measure-from-coordinates" disabled={fieldsDisabled || !valid}>
            {t("Measure from coordinates")}
          </button>
        </form>
      </section>

      <section className="ws-section" aria-label={t("CALIBRATION")}>
        <div className="ws-heading">
          <span>{t("CALIBRATION")}</span>
          <span className="mono" data-testid="calibration-scale">
            {calibration ? `${calibration.millimetersPerPixel.toFixed(6)} mm/px` : t("Not calibrated")}
          </span>
        </div>
        <label className="ws-field">
          <span>{t("KNOWN DISTANCE MM")}</span>
          <input
            type="number"
            data-testid="known-distance"
            min={0.000001}
            max={1000000}
            step={0.1}
            disabled={busy}
            value={distanceText}
            onChange={(event) => {
              setDistanceText(event.target.value);
              props.onCalibrationDistanceChange(parseDistance(event.target.value));
            }}
            onBlur={() => props.onCalibrationDistanceCommit(readDistance())}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                props.onCalibrationDistanceCommit(readDistance());
              }
            }}
          />
        </label>
        <button
          type="button"
          className="button-secondary"
          aria-label={t("Clear calibration and measurements")}
          title={t("Clears the shared calibration and all dependent manual measurement results")}
          disabled={busy || !calibration}
          onClick={props.onClearCalibration}
        >
          {t("Clear calibration & measurements")}
        </button>
        <p className="ws-note" data-testid="calibration-quality">
          {calibration && quality
            ? `${t(quality.message)} ${t(quality.reason)}`
            : t(
                "No shared calibration is active. Manual and Auto Measurement can still report pixels; physical dimensions require calibration.",
              )}
        </p>
      </section>

      <section className="ws-section">
        <p className="ws-note" data-testid="measure-progress">
          {t(info.name)} · {renderMessage(t, pointCount(props.pendingPointCount))}
        </p>
        <p className="ws-message" data-testid="measurement-message">
          {renderMessage(t, props.message)}
        </p>
        <div className="ws-actions">
          {tool === "polygon" && (
            <button type="button" className="button-secondary" disabled={busy || props.pendingPointCount < 3} onClick={props.onFinishPolygon}>
              {t("Finish polygon")}
            </button>
          )}
          {props.pendingPointCount > 0 && (
            <button type="button" className="button-secondary" onClick={props.onCancelInput}>
              {t("Discard unfinished {tool}", { tool: t(TOOL_NAMES_LOWER[tool]) })}
            </button>
          )}
          <button type="button" className="button-secondary" disabled={busy || props.measurements.length === 0} onClick={props.onClearMeasurements}>
            {t("Clear all")}
          </button>
        </div>
      </section>

      <section className="ws-section" aria-label={t("MEASUREMENTS")}>
        <div className="ws-heading">
          <span>{t("MEASUREMENTS")}</span>
          <span className="ws-badge" data-testid="measurement-count">
            {props.measurements.length}
          </span>
        </div>
        {props.measurements.length === 0 ? (
          <p className="ws-note">{t("No measurements yet.")}</p>
        ) : (
          <div className="ws-list" data-testid="measurement-list">
            {props.measurements.map((definition) => {
              const result = resultOf(definition.id);
              const failure = props.restorationFailures[definition.id];
              return (
                <div key={definition.id} className="ws-row" data-measurement-id={definition.id}>
                  <div className="ws-row-head">
                    <span>{definition.label}</span>
                    <button type="button" className="ws-text-button" disabled={busy} onClick={() => props.onDeleteMeasurement(definition.id)}>
                      {t("Remove")}
                    </button>
                  </div>
                  <span className="ws-row-meta" data-testid="measurement-metrics">
                    {result ? metricText(result.metrics) : failure ? t(failure) : t("Not evaluated yet")}
                  </span>
                </div>
              );
            })}
          </div>
        )}
        <div className="ws-actions">
          <button type="button" className="button-primary" disabled={busy || props.results.length === 0} onClick={props.onExport}>
            {t("Export JSON / CSV / PDF")}
          </button>
          <button type="button" className="button-secondary" disabled={busy || !props.report} onClick={props.onOpenOutput}>
            {t("Open output")}
          </button>
        </div>
        {props.report && (
          <p className="ws-message" data-testid="measurement-report-line">
            {measurementReportLine(props.report)}
          </p>
        )}
      </section>
    </div>
  );
}
